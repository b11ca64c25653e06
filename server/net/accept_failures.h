// A run of connections a listener could not take (no descriptor, no
// memory), told once when it begins and once when it has ended, a second
// after the last failure, not once per connection. Each listener (Modbus,
// HTTP) has its own. Used on the listener's thread only.
#pragma once

#include <chrono>

namespace tobrelio_server {

class AcceptFailures {
 public:
  // A try to take a connection failed: true for the first failure of a run,
  // which the caller tells of.
  bool Failed() {
    last_ = std::chrono::steady_clock::now();
    if (running_) return false;
    running_ = true;
    return true;
  }
  // A client was closed unserved during the run: one connection attempt,
  // however many tries failed on it.
  void Closed() { ++closed_; }
  // After a connection was taken: true once, when the run has ended, with
  // the clients it closed unserved in `closed`.
  bool Served(unsigned &closed) {
    if (!running_ || std::chrono::steady_clock::now() - last_ < std::chrono::seconds(1)) return false;
    closed = closed_;
    running_ = false;
    closed_ = 0;
    return true;
  }

 private:
  bool running_ = false;
  unsigned closed_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tobrelio_server
