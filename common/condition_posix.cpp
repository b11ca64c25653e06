#include <pthread.h>

#include "mutex_std.h"
#include "tobrelio_common/condition.h"

namespace tobrelio::common {

// A pthread condition variable on the std::mutex's own: libstdc++'s
// condition_variable::wait would need a newer libstdc++ than the Linux
// archive asks its users for.
struct Condition::Impl {
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  ~Impl() { pthread_cond_destroy(&condition); }
};

Condition::Condition() : impl_(std::make_unique<Impl>()) {}
Condition::~Condition() = default;

// The caller's lock is let go for the wait and held again after it.
void Condition::Wait(Mutex &held) { pthread_cond_wait(&impl_->condition, held.impl_->mutex.native_handle()); }

void Condition::NotifyOne() { pthread_cond_signal(&impl_->condition); }
void Condition::NotifyAll() { pthread_cond_broadcast(&impl_->condition); }

}  // namespace tobrelio::common
