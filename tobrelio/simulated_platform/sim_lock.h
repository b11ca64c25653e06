// The simulator's one mutex. MinGW-w64's win32 thread model has no
// std::mutex, so the build picks the implementation file: sim_lock_std.cpp
// natively, sim_lock_win32.cpp for Windows.
#pragma once

#include <memory>

namespace tobrelio::sim {

class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
  void lock();
  void unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Guard {
 public:
  explicit Guard(Lock &lock) : lock_(lock) { lock_.lock(); }
  ~Guard() { lock_.unlock(); }
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

 private:
  Lock &lock_;
};

}  // namespace tobrelio::sim
