/*
 * Forwards lock() and unlock() to an exclusive SRWLOCK, which is not recursive and needs no
 * cleanup call.
 */
#include <windows.h>

#include "sim_lock.h"

namespace tobrelio::sim {

struct Lock::Impl {
  SRWLOCK srw = SRWLOCK_INIT;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;
void Lock::lock() { AcquireSRWLockExclusive(&impl_->srw); }
void Lock::unlock() { ReleaseSRWLockExclusive(&impl_->srw); }

}  // namespace tobrelio::sim
