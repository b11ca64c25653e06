// A run of clients the server could not serve for want of memory, told
// once when it begins and once when it is over (a client served a second
// after the last failure), from any thread. The lines are made beforehand:
// a report that needs memory of its own would go unsaid.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "event_log.h"
#include "tobrelio_common/mutex.h"

namespace tobrelio_server {

class ShortageReport {
 public:
  explicit ShortageReport(EventLog &log) : log_(log) {}

  // A client could not be served (closed, or not taken) for want of memory.
  void Failed() noexcept {
    bool first = false;
    {
      std::lock_guard<tobrelio::common::Mutex> locked(mutex_);
      last_ = std::chrono::steady_clock::now();
      ++failed_;
      first = !running_.exchange(true);
    }
    if (first) Tell(outOfMemory_);
  }

  // A client was served: the end of a run, told once.
  void Served() noexcept {
    if (!running_.load(std::memory_order_relaxed)) return;
    unsigned failed = 0;
    {
      std::lock_guard<tobrelio::common::Mutex> locked(mutex_);
      if (!running_ || std::chrono::steady_clock::now() - last_ < std::chrono::seconds(1)) return;
      running_ = false;
      failed = failed_;
      failed_ = 0;
    }
    try {
      Tell("serving clients again; " + std::to_string(failed) + " could not be served for want of memory");
    } catch (...) {
      Tell(overNoCount_);
    }
  }

 private:
  void Tell(const std::string &line) noexcept {
    try {
      log_.Event(line);
    } catch (...) {
    }
  }

  EventLog &log_;
  const std::string outOfMemory_ = "cannot serve a client: out of memory";
  const std::string overNoCount_ = "serving clients again after a shortage of memory";
  tobrelio::common::Mutex mutex_;
  std::atomic<bool> running_{false};
  unsigned failed_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tobrelio_server
