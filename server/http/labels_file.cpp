/*
 * Reads the names in one bounded read and hands them to ParseLabels, and writes them back through
 * a temporary file that a rename puts in place. Both functions report a failure as false with a
 * text in `why`, and leave `why` alone on success.
 */
#include "labels_file.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "json_text.h"

namespace tobrelio_server {

namespace {

constexpr std::size_t LongestFile = 1024 * 1024;  // 256 names of 64 characters fit many times

}  // namespace

bool LoadLabels(const std::string &file, Labels *labels, std::string *why) {
  std::error_code error;
  // An error from exists is not taken for a missing file: the code goes on to open it, and a
  // failure there is reported.
  if (!std::filesystem::exists(file, error) && !error) {
    *labels = Labels{};
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  // One byte more than the limit, so that a file of 1048577 bytes or more fills the buffer and is
  // refused below, while a shorter one ends in eof, which is no failure.
  std::string text(LongestFile + 1, '\0');
  if (in) in.read(&text[0], static_cast<std::streamsize>(text.size()));
  if (!in && !in.eof()) {
    *why = "--labels: cannot read '" + file + "'";
    return false;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > LongestFile) {
    *why = "--labels: '" + file + "' is larger than " + std::to_string(LongestFile) + " bytes";
    return false;
  }
  std::string reason;
  if (!ParseLabels(text, labels, &reason)) {
    *why = "--labels: '" + file + "': " + reason;
    return false;
  }
  return true;
}

bool SaveLabels(const std::string &file, const Labels &labels, std::string *why) {
  const std::string temporary = file + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << LabelsJson(labels) << '\n';
    out.flush();
    // Tested after the flush, so that text still in the stream's buffer has been written or has
    // failed before the rename can replace the old file.
    if (!out) {
      *why = "cannot write '" + temporary + "'";
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code error;
  // Replaces `file` where it exists, on Windows as on POSIX systems.
  std::filesystem::rename(temporary, file, error);
  if (error) {
    *why = "cannot rename '" + temporary + "' to '" + file + "': " + error.message();
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tobrelio_server
