// The event number and level of each kind of line the server tells.
#include "log_events.h"

#include <gtest/gtest.h>

namespace tobrelio_server {
namespace {

// Runs sample log lines through ClassifyLine and compares the event number and level derived from
// the text alone. The wording of a line is therefore part of the contract: rewording a message
// where it is logged can change its event without a compile error.
TEST(LogEvents, EachLineHasItsNumberAndLevel) {
  using L = EventLevel;
  struct Row {
    const char *line;
    EventId id;
    EventLevel level;
  };
  // Near matches sit side by side. A board line that ends in "; closing it" is BoardLost, while a
  // failed switch-off without that ending is only BoardOther at Information level. "cannot listen"
  // is an Error that prevents serving, but "cannot accept" is a Warning about resources. Board
  // numbers of one and two digits are covered; 123 falls through to Other, as do unknown text and
  // the empty line.
  const Row rows[] = {
      {"listening on 127.0.0.1:502", EventId::Serving, L::Information},
      {"listening on [::1]:1502", EventId::Serving, L::Information},
      {"panel at http://127.0.0.1:8080/", EventId::Serving, L::Information},
      {"stopped", EventId::Stopped, L::Information},
      {"warning: listening on 0.0.0.0:502, which other machines may reach, and any client is allowed: Modbus "
       "has "
       "no authentication; limit the clients with --allow",
       EventId::Warning, L::Warning},
      {"warning: HTTP writes are refused on 0.0.0.0:80: it is not a loopback address and no "
       "--http-token-file is "
       "given",
       EventId::Warning, L::Warning},
      {"cannot listen on 127.0.0.1:502: Address already in use", EventId::CannotServe, L::Error},
      {"cannot read the system's random source for the HTTP token", EventId::CannotServe, L::Error},
      {"--http-token-file: 'C:\\t.txt': the token is shorter than 16 characters", EventId::CannotServe,
       L::Error},
      {"board 3: reading its inputs failed: the board did not answer; closing it", EventId::BoardLost,
       L::Warning},
      {"board 15: switching its outputs off failed: device gone; closing it", EventId::BoardLost, L::Warning},
      {"board 3: opened at position 0, outputs off", EventId::BoardOpened, L::Information},
      {"board 12: not opened: too many interfaces", EventId::BoardNotOpened, L::Warning},
      {"board 3: closed", EventId::BoardOther, L::Information},
      {"board 3: switching its outputs off at position 1 failed: the board did not answer",
       EventId::BoardOther, L::Information},
      {"cannot accept a client: Too many open files; closing such connections until it can",
       EventId::ShortOfResources, L::Warning},
      {"cannot accept an HTTP client: Too many open files; closing such connections until it can",
       EventId::ShortOfResources, L::Warning},
      {"cannot serve a new HTTP client: std::bad_alloc", EventId::ShortOfResources, L::Warning},
      {"accepting clients again; 412 connection attempts could not be served", EventId::ResourcesBack,
       L::Information},
      {"accepting HTTP clients again; 3 connection attempts could not be served", EventId::ResourcesBack,
       L::Information},
      {"I/O thread: std::bad_alloc", EventId::ThreadFailed, L::Error},
      {"client 127.0.0.1:40112 connected (1 of 16)", EventId::Client, L::Information},
      {"HTTP client [::1]:40112 closed", EventId::Client, L::Information},
      // Not a board's line: no number, or no ": " after it.
      {"board: x; closing it", EventId::Other, L::Information},
      {"board 123: x; closing it", EventId::Other, L::Information},
      {"boards 3; closing it", EventId::Other, L::Information},
      {"something new", EventId::Other, L::Information},
      {"", EventId::Other, L::Information},
  };
  // The checks do not stop at a mismatch, so one run shows all the rows that a changed wording or
  // rule has broken.
  for (const Row &row : rows) {
    LogEvent event = ClassifyLine(row.line);
    // Compared as integers, so a mismatch prints the two event numbers; the line itself is added
    // because the rows have no name.
    EXPECT_EQ(static_cast<unsigned>(event.id), static_cast<unsigned>(row.id)) << row.line;
    EXPECT_EQ(static_cast<int>(event.level), static_cast<int>(row.level)) << row.line;
  }
}

}  // namespace
}  // namespace tobrelio_server
