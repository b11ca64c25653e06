// What the Modbus request handler needs of the boards. The server's board
// manager implements it over the library's core; tests and the fuzzer fake it.
#pragma once

#include <cstdint>

#include "tobrelio.h"

namespace tobrelio_server {

constexpr int ServedBoards = 16;  // board numbers 0 to 15

// Every call may come from several connection threads at once. Calls for one
// board are atomic: WriteOutputs reads, changes and writes the outputs as one
// step, so two clients that write different lines of one board both keep
// their lines.
class BoardAccess {
 public:
  virtual ~BoardAccess() = default;

  // 0 while the board is open and answering, otherwise the BoardStatus of its
  // last failure (Status_NotFound while it has not been found). Never blocks
  // on a board.
  virtual std::uint16_t State(int board) = 0;

  // The line operations: Status_Ok, or the failure that made the board stop
  // being open and answering. A byte is written only on Status_Ok.
  virtual BoardStatus ReadInputs(int board, std::uint8_t &inputs) = 0;
  virtual BoardStatus ReadEdgeState(int board, std::uint8_t &state) = 0;
  // Sets the lines in `mask` to their bits in `values`; the other lines keep
  // what they have.
  virtual BoardStatus WriteOutputs(int board, std::uint8_t mask, std::uint8_t values) = 0;
  // The outputs as the server last wrote them (all off once it has opened
  // the board), with Status_Ok while the board is open and answering.
  virtual BoardStatus ReadOutputs(int board, std::uint8_t &outputs) = 0;
  virtual BoardStatus SetEdgeDetection(int board, std::uint8_t mask, std::uint8_t param) = 0;
  // The edge detection setting last written through the server: the mask in
  // the low byte, the parameter in the high byte; 0 before any.
  virtual std::uint16_t EdgeSetting(int board) = 0;
};

}  // namespace tobrelio_server
