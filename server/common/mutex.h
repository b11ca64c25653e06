// A mutex for the server's own locks. MinGW-w64's win32 thread model has no
// std::mutex, so the build picks the implementation: mutex_std.cpp natively,
// mutex_win32.cpp (an SRW lock) for Windows.
#pragma once

#include <memory>

namespace tobrelio_server {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock();
  void unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Locked {
 public:
  explicit Locked(Mutex &mutex) : mutex_(mutex) { mutex_.lock(); }
  ~Locked() { mutex_.unlock(); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  Mutex &mutex_;
};

}  // namespace tobrelio_server
