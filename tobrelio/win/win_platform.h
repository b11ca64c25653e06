// The platform table that forwards to the real SetupAPI, WinUSB and kernel32.
#pragma once

#include "platform.h"

namespace tobrelio {

const Platform &WindowsPlatform();

}  // namespace tobrelio
