// A run of connections a listener could not take (no descriptor, no
// memory), told once when it begins and once when it has ended, a second
// after the last failure, not once per connection. Used on the listener's
// thread only.
#pragma once

#include <chrono>

namespace tobrelio_server {

class AcceptFailures {
 public:
  // True for the first failure of a run: the caller tells of it.
  bool Failed() {
    last_ = std::chrono::steady_clock::now();
    return failed_++ == 0;
  }
  // After a connection was taken: how many the run that has just ended
  // could not serve, for the caller to tell; 0 while none ended.
  unsigned Served() {
    if (failed_ == 0 || std::chrono::steady_clock::now() - last_ < std::chrono::seconds(1)) return 0;
    const unsigned failed = failed_;
    failed_ = 0;
    return failed;
  }

 private:
  unsigned failed_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace tobrelio_server
