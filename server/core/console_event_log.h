// The server's events on the console: one line each on standard error,
// "tobrelio-server: " first, as every host prints them.
#pragma once

#include <string>

#include "event_log.h"
#include "tobrelio_common/console_log.h"

namespace tobrelio_server {

class ConsoleEventLog : public EventLog {
 public:
  void Event(const std::string &line) override { console_.Line(line); }

 private:
  tobrelio::common::ConsoleLog console_{"tobrelio-server"};
};

}  // namespace tobrelio_server
