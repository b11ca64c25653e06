// A platform table that holds a request of one command on its way to the
// board, as a board slow to take it would, until the test lets it go: a
// test acts at that very step of an open or a probe, not at a moment it
// guesses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform_forward.h"

namespace tobrelio_server {

class HeldRequests : public tobrelio::PlatformForwarder {
 public:
  HeldRequests(const tobrelio::Platform &inner, std::uint8_t command)
      : PlatformForwarder(inner), command_(command) {
    table_.winUsbWritePipe = Write;
  }
  ~HeldRequests() { Release(); }

  // From now on, holds the next request of the command.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }

  // Until a request is held; false when none came (the bound only ends a
  // failing test: nothing is measured).
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
  }
  // Lets the held request go on, and every later one.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // A request was let go by the bound, not by Release: the test is failing.
  bool ForcedOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return forcedOpen_;
  }

 private:
  static tobrelio::Bool Write(void *context, tobrelio::UsbHandle session, std::uint8_t pipe,
                              std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred) {
    HeldRequests &self = From<HeldRequests>(context);
    if (length > 0 && buffer[0] == self.command_) {
      std::unique_lock<std::mutex> lock(self.mutex_);
      if (self.holding_ && !self.released_) {
        self.held_ = true;
        self.changed_.notify_all();
        if (!self.changed_.wait_for(lock, std::chrono::seconds(30), [&self] { return self.released_; }))
          self.forcedOpen_ = true;
      }
    }
    const tobrelio::Platform &inner = self.inner();
    return inner.winUsbWritePipe(inner.context, session, pipe, buffer, length, transferred);
  }

  const std::uint8_t command_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool held_ = false;
  bool released_ = false;
  bool forcedOpen_ = false;
};

}  // namespace tobrelio_server
