// Lines on standard error, "tobrelio-server: " first, whole lines at a time.
#pragma once

#include <cstdio>
#include <string>

#include "event_log.h"
#include "mutex.h"

namespace tobrelio_server {

class ConsoleLog : public EventLog {
 public:
  void Event(const std::string &line) override {
    std::string text = "tobrelio-server: " + line + "\n";
    Locked locked(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

 private:
  Mutex mutex_;
};

}  // namespace tobrelio_server
