// Counts calls of the global operator new in this process.
#pragma once

#include <cstdint>

namespace tobrelio::bench {

std::uint64_t Allocations();

}  // namespace tobrelio::bench
