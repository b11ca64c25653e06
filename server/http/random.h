// The system's source of random bytes, fit for secrets: random_posix.cpp
// (getrandom, or /dev/urandom where the kernel lacks it) and
// random_win32.cpp (RtlGenRandom, exported by ADVAPI32, which the program
// imports anyway).
#pragma once

#include <cstddef>

namespace tobrelio_server {

// Fills `count` bytes; false when the source cannot be read.
bool SystemRandom(void *bytes, std::size_t count);

}  // namespace tobrelio_server
