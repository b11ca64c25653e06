// The launcher's Platform table over kernel32 and the C runtime.
#pragma once

#include "platform.h"

namespace install {

Platform WindowsPlatform();

}  // namespace install
