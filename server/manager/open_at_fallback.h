// Until the core declares OpenBoardAt in discovery.h.
#pragma once

#include "discovery.h"

namespace tobrelio {
BoardStatus OpenBoardAt(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                        const DevicePath &path, std::uint32_t position);
}  // namespace tobrelio
