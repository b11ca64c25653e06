#include <condition_variable>
#include <mutex>

#include "mutex_std.h"
#include "tobrelio_common/condition.h"

namespace tobrelio::common {

struct Condition::Impl {
  std::condition_variable condition;
};

Condition::Condition() : impl_(std::make_unique<Impl>()) {}
Condition::~Condition() = default;

// The caller's lock is taken over for the wait and handed back held.
void Condition::Wait(Mutex &held) {
  std::unique_lock<std::mutex> lock(held.impl_->mutex, std::adopt_lock);
  impl_->condition.wait(lock);
  lock.release();
}

void Condition::NotifyOne() { impl_->condition.notify_one(); }
void Condition::NotifyAll() { impl_->condition.notify_all(); }

}  // namespace tobrelio::common
