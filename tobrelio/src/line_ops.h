// The four operations on the lines of an open board. Each is exactly one
// request/reply exchange on the slot's session: nothing is retried or cached,
// and a failed exchange leaves the board open.
#pragma once

#include <cstdint>

#include "board_table.h"
#include "platform.h"
#include "tobrelio.h"

namespace tobrelio {

BoardStatus WriteOutputs(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                         std::uint8_t outputs);
BoardStatus ReadInputs(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                       std::uint8_t *inputs);
BoardStatus SetEdgeDetection(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                             std::uint8_t edgeMask, std::uint8_t edgeParam);
BoardStatus ReadEdgeDetection(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                              std::uint8_t *edgeState);

}  // namespace tobrelio
