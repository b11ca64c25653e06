// The launcher's logic: choose the driver package installer for the running system, start it from
// the launcher's own folder, wait for it and report each step. Portable; every system call goes
// through the Platform table.
#pragma once

#include <cstdint>

#include "platform.h"

namespace install {

enum class Bitness : std::uint8_t { k32, k64 };

// Longest own-file path the launcher accepts, in UTF-16 units with the terminator: the longest path
// that the system's wide-character calls take.
inline constexpr std::uint32_t OwnFileNameCapacity = 32768;

// Asks whether the (32-bit) launcher runs on a 64-bit Windows.
Bitness DecideBitness(const Platform &platform);

// Prints the calling thread's last error with `label`, or nothing when the system has no text for it.
void ReportLastError(const Platform &platform, const char16_t *label);

// The whole run; returns the process exit status, which is 0 on every path.
int RunLauncher(const Platform &platform);

}  // namespace install
