/*
 * Sorts one line of the server's output into an event number and a level by its wording alone.
 * ClassifyLine tries a table of fixed beginnings in order, then the "board N: " form, whose
 * remainder is judged by its ending first and its beginning second. A line that fits neither
 * becomes Other at Information level, so rewording a message elsewhere can move it to another
 * event.
 */
#include "log_events.h"

#include <cstddef>

namespace tobrelio_server {

namespace {

bool StartsWith(const std::string &line, const char *prefix) { return line.rfind(prefix, 0) == 0; }

// "board N: " with N one or two digits: the length of that prefix, or 0.
std::size_t BoardPrefix(const std::string &line) {
  if (!StartsWith(line, "board ")) return 0;
  // Index 6 is just past "board ", and the bound of 8 leaves room for two digits. "board 12: x"
  // stops at 8 and returns 10; "board 123: x" also stops at 8, finds "3:" instead of ": " and
  // returns 0.
  std::size_t i = 6;
  while (i < line.size() && i < 8 && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 6 || line.compare(i, 2, ": ") != 0) return 0;
  return i + 2;
}

}  // namespace

LogEvent ClassifyLine(const std::string &line) {
  struct Prefix {
    const char *text;
    LogEvent event;
  };
  // The first that matches; the shortage lines before the other "cannot".
  static const Prefix prefixes[] = {
      {"listening on ", {EventId::Serving, EventLevel::Information}},
      {"panel at ", {EventId::Serving, EventLevel::Information}},
      {"stopped", {EventId::Stopped, EventLevel::Information}},
      {"warning: ", {EventId::Warning, EventLevel::Warning}},
      {"cannot accept ", {EventId::ShortOfResources, EventLevel::Warning}},
      {"cannot serve a new ", {EventId::ShortOfResources, EventLevel::Warning}},
      {"accepting clients again", {EventId::ResourcesBack, EventLevel::Information}},
      {"accepting HTTP clients again", {EventId::ResourcesBack, EventLevel::Information}},
      {"I/O thread: ", {EventId::ThreadFailed, EventLevel::Error}},
      {"client ", {EventId::Client, EventLevel::Information}},
      {"HTTP client ", {EventId::Client, EventLevel::Information}},
      {"cannot ", {EventId::CannotServe, EventLevel::Error}},
      {"--http-token-file: ", {EventId::CannotServe, EventLevel::Error}},
  };
  // Prefixes match at the start of the line only, so "HTTP client " needs its own row beside
  // "client ".
  for (const Prefix &prefix : prefixes) {
    if (StartsWith(line, prefix.text)) return prefix.event;
  }
  if (std::size_t after = BoardPrefix(line)) {
    std::string rest = line.substr(after);
    static const std::string closing = "; closing it";
    // The strict size test keeps the subtraction from wrapping when the rest is shorter than the
    // ending.
    if (rest.size() > closing.size() &&
        rest.compare(rest.size() - closing.size(), closing.size(), closing) == 0)
      return {EventId::BoardLost, EventLevel::Warning};
    if (StartsWith(rest, "opened ")) return {EventId::BoardOpened, EventLevel::Information};
    if (StartsWith(rest, "not opened")) return {EventId::BoardNotOpened, EventLevel::Warning};
    return {EventId::BoardOther, EventLevel::Information};
  }
  return {EventId::Other, EventLevel::Information};
}

}  // namespace tobrelio_server
