/*
 * Takes the SRW lock exclusively; it is not recursive, so relocking while held deadlocks.
 */
#include "mutex_win32.h"

namespace tobrelio::common {

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(&impl_->srw); }
void Mutex::unlock() { ReleaseSRWLockExclusive(&impl_->srw); }

}  // namespace tobrelio::common
