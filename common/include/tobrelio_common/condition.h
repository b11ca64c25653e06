// Waiting under a Mutex until another thread says that something changed,
// with no memory taken for it. MinGW-w64's win32 thread model has no
// std::condition_variable either, so the build picks the implementation:
// condition_posix.cpp (a pthread condition variable) natively,
// condition_win32.cpp (a condition variable on the Mutex's SRW lock) for
// Windows.
#pragma once

#include <memory>

#include "tobrelio_common/mutex.h"

namespace tobrelio::common {

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition &) = delete;
  Condition &operator=(const Condition &) = delete;

  // `held` is locked by the caller: it is let go while the thread sleeps and
  // held again when the call returns. It may return without a notification,
  // so callers wait in a loop on what they wait for.
  void Wait(Mutex &held);
  // Need not be called with the lock held.
  void NotifyOne();
  void NotifyAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio::common
