#include "mutex_win32.h"
#include "tobrelio_common/condition.h"

namespace tobrelio::common {

struct Condition::Impl {
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Condition::Condition() : impl_(std::make_unique<Impl>()) {}
Condition::~Condition() = default;

// With no time limit it fails only on a misuse of the lock; the caller looks
// at what it waits for either way.
void Condition::Wait(Mutex &held) {
  SleepConditionVariableSRW(&impl_->condition, &held.impl_->srw, INFINITE, 0);
}

void Condition::NotifyOne() { WakeConditionVariable(&impl_->condition); }
void Condition::NotifyAll() { WakeAllConditionVariable(&impl_->condition); }

}  // namespace tobrelio::common
