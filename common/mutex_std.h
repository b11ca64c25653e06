// The std::mutex inside a Mutex, for the Condition that waits with it.
#pragma once

#include <mutex>

#include "tobrelio_common/mutex.h"

namespace tobrelio::common {

struct Mutex::Impl {
  std::mutex mutex;
};

}  // namespace tobrelio::common
