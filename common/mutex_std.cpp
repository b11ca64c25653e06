/*
 * Forwards locking to an owned std::mutex, which Condition reaches through impl_ too.
 */
#include "mutex_std.h"

namespace tobrelio::common {

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { impl_->mutex.lock(); }
void Mutex::unlock() { impl_->mutex.unlock(); }

}  // namespace tobrelio::common
