// The one mutex of the server's locks and the simulator's: BasicLockable, so
// it is held through std::lock_guard. MinGW-w64's win32 thread model has no
// std::mutex, so the build picks the implementation: mutex_std.cpp natively,
// mutex_win32.cpp (an SRW lock) for Windows.
#pragma once

#include <memory>
#include <mutex>  // std::lock_guard, the way to hold it

namespace tobrelio::common {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock();
  void unlock();

 private:
  friend class Condition;  // waits with the lock itself
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio::common
