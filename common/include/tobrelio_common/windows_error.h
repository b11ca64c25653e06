// The system's message for a Win32 error code. Built for Windows only: the
// simulated platforms' codes are Win32 codes that other systems have no
// messages for.
#pragma once

#include <cstdint>
#include <string>

namespace tobrelio::common {

// The message in UTF-8, without the line break the system ends it with;
// "unknown error" when the system has none for `error`.
std::string WindowsErrorText(std::uint32_t error);

}  // namespace tobrelio::common
