// The four operations on the lines of an open board. Each is one
// request/reply exchange on the slot's session, bounded by the time-out that
// Open set on its pipes: nothing is retried or cached, and a failed exchange
// leaves the board open. After a failed exchange the next one first clears
// the reply pipe ("Waiting" in tobrelio.h).
#pragma once

#include <cstdint>

#include "board_table.h"
#include "platform.h"
#include "tobrelio.h"

namespace tobrelio {

BoardStatus WriteOutputs(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                         std::uint8_t outputs);
BoardStatus ReadInputs(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                       std::uint8_t *inputs);
BoardStatus SetEdgeDetection(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                             std::uint8_t edgeMask, std::uint8_t edgeParam);
BoardStatus ReadEdgeDetection(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                              std::uint8_t *edgeState);

}  // namespace tobrelio
