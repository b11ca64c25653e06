// The SRW lock inside a Mutex, for the Condition that waits with it.
#pragma once

#include <windows.h>

#include "tobrelio_common/mutex.h"

namespace tobrelio::common {

struct Mutex::Impl {
  SRWLOCK srw = SRWLOCK_INIT;
};

}  // namespace tobrelio::common
