/*
 * Makes, reads and keeps the token that HTTP writes must carry. MakeToken either draws random
 * bytes or reads a file and passes its text to TokenFromText, which holds the rules for a valid
 * token. KeepToken builds on MakeToken twice: once for a fresh token to store, and once to read a
 * file that is already there. Failures return false with the reason in why.
 */
#include "token.h"

#include <fstream>

#include "private_file.h"
#include "random.h"

namespace tobrelio_server {

namespace {

constexpr std::size_t RandomBytes = 16;     // 128 bits: 32 hexadecimal digits
constexpr std::size_t ShortestToken = 16;   // characters
constexpr std::size_t LongestFile = 65536;  // a token file is one short line

// The line feed is missing because the line has already been cut there.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool TokenFromText(const std::string &text, std::string *token, std::string *why) {
  // Without a line feed, find gives npos and substr takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  std::size_t begin = 0, end = line.size();
  while (begin < end && Blank(line[begin])) ++begin;
  while (end > begin && Blank(line[end - 1])) --end;
  line = line.substr(begin, end - begin);
  if (line.empty()) {
    *why = "the first line is empty";
    return false;
  }
  if (line.size() < ShortestToken) {
    *why = "the token is shorter than " + std::to_string(ShortestToken) + " characters";
    return false;
  }
  for (char c : line) {
    // Bytes above 0x7f are refused whether char is signed or not: they are either negative, so
    // below the space, or greater than '~'.
    if (c <= ' ' || c > '~') {
      *why = "the token may hold only printable ASCII characters, without spaces";
      return false;
    }
  }
  *token = line;
  return true;
}

bool MakeToken(const std::string &file, std::string *token, std::string *why) {
  if (file.empty()) {
    unsigned char bytes[RandomBytes];
    if (!SystemRandom(bytes, sizeof bytes)) {
      *why = "cannot read the system's random source for the HTTP token";
      return false;
    }
    static const char digits[] = "0123456789abcdef";
    token->clear();
    // High digit first: the byte 0xA7 becomes "a7".
    for (unsigned char byte : bytes) {
      *token += digits[byte >> 4];
      *token += digits[byte & 0x0F];
    }
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text(LongestFile, '\0');
  if (in) in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets both the fail and end-of-file bits, which is the normal
  // case. Failure without end of file means that it could not be opened or read.
  if (!in && !in.eof()) {
    *why = "--http-token-file: cannot read '" + file + "'";
    return false;
  }
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string reason;
  if (!TokenFromText(text, token, &reason)) {
    *why = "--http-token-file: '" + file + "': " + reason;
    return false;
  }
  return true;
}

bool KeepToken(const std::string &file, std::string *token, bool *made, std::string *why) {
  *made = false;
  std::string fresh, reason;
  // Drawn before knowing whether it is needed, since the new file must be written with its
  // contents; it is dropped when a file exists.
  if (!MakeToken("", &fresh, why)) return false;
  // Made only where no file is: one that exists, even one made a moment
  // ago by another start, is read.
  if (WriteNewPrivateFile(file, fresh + "\n", &reason)) {
    *token = fresh;
    *made = true;
    return true;
  }
  // Nothing could be created and nothing can be opened, so the reason from the creation is the
  // useful one.
  if (!std::ifstream(file)) {
    *why = "the panel's token file: " + reason;
    return false;
  }
  // MakeToken's message starts with the option's name, which would mislead here. The text after
  // the first colon and space is kept, so "--http-token-file: 'a': ..." becomes "the panel's token
  // file 'a': ...".
  if (!MakeToken(file, token, why)) {
    *why = "the panel's token file " + why->substr(why->find(':') + 2);
    return false;
  }
  return true;
}

std::string TokenFileBeside(const std::string &config) {
  std::size_t slash = config.find_last_of("/\\");
  // The separator stays with the folder: "Z:/tmp/a.conf" gives "Z:/tmp/" before the name is added.
  return (slash == std::string::npos ? "" : config.substr(0, slash + 1)) + "tobrelio-server.token";
}

}  // namespace tobrelio_server
