#include <windows.h>

#include "tobrelio_common/mutex.h"

namespace tobrelio::common {

struct Mutex::Impl {
  SRWLOCK srw = SRWLOCK_INIT;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { AcquireSRWLockExclusive(&impl_->srw); }
void Mutex::unlock() { ReleaseSRWLockExclusive(&impl_->srw); }

}  // namespace tobrelio::common
