// What the Modbus request handler needs of the boards. The server's board
// service gives it; tests and the fuzzer fake it.
#pragma once

#include <cstdint>

#include "board_call.h"
#include "tobrelio.h"

namespace tobrelio_server {

// What the server knows of the boards without an exchange. Never blocks.
class BoardView {
 public:
  virtual ~BoardView() = default;

  // 0 while the board is open and answering, otherwise the BoardStatus of its
  // last failure (Status_NotFound while it has not been found).
  virtual std::uint16_t State(int board) = 0;
  // The outputs as the server last wrote them (all off once it has opened
  // the board), with Status_Ok while the board is open and answering.
  virtual BoardStatus ReadOutputs(int board, std::uint8_t &outputs) = 0;
  // The edge detection setting last written through the server: the mask in
  // the low byte, the parameter in the high byte; 0 before any.
  virtual std::uint16_t EdgeSetting(int board) = 0;
};

// The view and the calls that take an exchange, made one after another.
// Calls for one board are atomic: WriteOutputs reads, changes and writes the
// outputs as one step, so two clients that write different lines of one
// board both keep their lines.
class BoardAccess : public BoardView {
 public:
  // Status_Ok, or the failure that made the board stop being open and
  // answering. A byte is written only on Status_Ok.
  virtual BoardStatus ReadInputs(int board, std::uint8_t &inputs) = 0;
  virtual BoardStatus ReadEdgeState(int board, std::uint8_t &state) = 0;
  // Sets the lines in `mask` to their bits in `values`; the other lines keep
  // what they have.
  virtual BoardStatus WriteOutputs(int board, std::uint8_t mask, std::uint8_t values) = 0;
  virtual BoardStatus SetEdgeDetection(int board, std::uint8_t mask, std::uint8_t param) = 0;
};

// Runs one call on `boards` (its board is the call's): marks it ran, with
// its status and the byte read.
inline void RunCall(BoardAccess &boards, BoardCall &call) {
  call.ran = true;
  switch (call.op) {
    case BoardOp::ReadInputs:
      call.status = boards.ReadInputs(call.board, call.value);
      break;
    case BoardOp::ReadEdgeState:
      call.status = boards.ReadEdgeState(call.board, call.value);
      break;
    case BoardOp::WriteOutputs:
      call.status = boards.WriteOutputs(call.board, call.mask, call.values);
      break;
    case BoardOp::SetEdgeDetection:
      call.status = boards.SetEdgeDetection(call.board, call.mask, call.values);
      break;
  }
}

}  // namespace tobrelio_server
