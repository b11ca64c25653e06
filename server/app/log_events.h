// What each line the server tells is, for a log that files events by number
// and level (the Windows event log): the console has only the text.
#pragma once

#include <string>

namespace tobrelio_server {

enum class EventLevel { Information, Warning, Error };

// The numbers are the message table's (win/messages.mc): an administrator's
// filter or alert names them, so a number keeps its meaning for good.
enum class EventId : unsigned {
  Serving = 1,       // "listening on ADDRESS", "panel at URL"
  Stopped = 2,       // a clean stop
  Warning = 3,       // "warning: ...", told at start
  CannotServe = 4,   // what ended the start: an address, the token, ...
  BadConfig = 5,     // a bad configuration file or command line
  BoardLost = 10,    // a board failed and is being closed
  BoardOpened = 11,  // a board opened, at start or when it is back
  BoardNotOpened = 12,
  BoardOther = 13,        // --verbose: a board closed, a probe failed
  ShortOfResources = 20,  // a client refused for want of descriptors or memory
  ResourcesBack = 21,     // clients accepted again
  ThreadFailed = 22,      // an I/O thread caught what a handler threw
  Client = 30,            // --verbose: a connection's line
  Other = 99,
};

struct LogEvent {
  EventId id;
  EventLevel level;
};

// `line` as Event() gets it (no program name, no line break).
LogEvent ClassifyLine(const std::string &line);

}  // namespace tobrelio_server
