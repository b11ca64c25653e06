/*
 * Forwards lock() and unlock() to a std::mutex, which one thread must not lock twice.
 */
#include <mutex>

#include "sim_lock.h"

namespace tobrelio::sim {

struct Lock::Impl {
  std::mutex mutex;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;
void Lock::lock() { impl_->mutex.lock(); }
void Lock::unlock() { impl_->mutex.unlock(); }

}  // namespace tobrelio::sim
