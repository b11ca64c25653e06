// Where the server reports its events: one line each (connections, boards).
#pragma once

#include <string>

namespace tobrelio_server {

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Called from any thread; `line` has no line break.
  virtual void Event(const std::string &line) = 0;
};

}  // namespace tobrelio_server
