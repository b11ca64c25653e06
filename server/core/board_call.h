// One call that needs an exchange with a board: what the Modbus handler and
// the HTTP API ask of the board service, and what comes back.
#pragma once

#include <cstdint>

#include "tobrelio.h"

namespace tobrelio_server {

constexpr int ServedBoards = 16;  // board numbers 0 to 15

enum class BoardOp : std::uint8_t {
  ReadInputs,        // value: the inputs, bit n for line n
  ReadEdgeState,     // value: the edge detection state (reading may clear the board's latch)
  WriteOutputs,      // the lines in `mask` to their bits in `values`; the others keep theirs
  SetEdgeDetection,  // mask `mask`, parameter `values`
};

struct BoardCall {
  int board = 0;
  BoardOp op = BoardOp::ReadInputs;
  std::uint8_t mask = 0;
  std::uint8_t values = 0;
  // After the call has run: Status_Ok, or the failure that made the board
  // stop being open and answering. `ran` stays false for a call that never
  // ran because one before it failed.
  BoardStatus status = Status_Ok;
  std::uint8_t value = 0;
  bool ran = false;
};

}  // namespace tobrelio_server
