// Sixteen boards in memory behind BoardAccess, for the tests and the
// benchmark. Every line operation is recorded, in a form a table row can
// name ("WriteOutputs 1 0f 05": board, mask, values). Boards in `down` are
// not open (State 6); a line operation on a board in `failing` fails, and
// the board then reports Status_TransferFailed, as the board manager's do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board_access.h"

namespace tobrelio_server {

class FakeBoards : public BoardAccess {
 public:
  struct Board {
    std::uint16_t state = 0;
    bool failing = false;
    std::uint8_t inputs = 0;
    std::uint8_t outputs = 0;
    std::uint8_t edgeState = 0;
    std::uint16_t edgeSetting = 0;
  };
  Board boards[ServedBoards];
  std::vector<std::string> calls;
  bool record = true;

  std::uint16_t State(int board) override { return boards[board].state; }

  BoardStatus ReadInputs(int board, std::uint8_t &inputs) override {
    Note("ReadInputs %d", board);
    return Read(board, boards[board].inputs, inputs);
  }
  BoardStatus ReadEdgeState(int board, std::uint8_t &state) override {
    Note("ReadEdgeState %d", board);
    return Read(board, boards[board].edgeState, state);
  }
  BoardStatus ReadOutputs(int board, std::uint8_t &outputs) override {
    Note("ReadOutputs %d", board);
    return Read(board, boards[board].outputs, outputs);
  }
  BoardStatus WriteOutputs(int board, std::uint8_t mask, std::uint8_t values) override {
    Note("WriteOutputs %d %02x %02x", board, mask, values);
    if (!Works(board)) return Status_TransferFailed;
    Board &b = boards[board];
    b.outputs = static_cast<std::uint8_t>((b.outputs & ~mask) | (values & mask));
    return Status_Ok;
  }
  BoardStatus SetEdgeDetection(int board, std::uint8_t mask, std::uint8_t param) override {
    Note("SetEdgeDetection %d %02x %02x", board, mask, param);
    if (!Works(board)) return Status_TransferFailed;
    boards[board].edgeSetting = static_cast<std::uint16_t>(param << 8 | mask);
    return Status_Ok;
  }
  std::uint16_t EdgeSetting(int board) override { return boards[board].edgeSetting; }

 private:
  template <typename... Args>
  void Note(const char *format, Args... args) {
    if (!record) return;
    char text[48];
    std::snprintf(text, sizeof text, format, args...);
    calls.push_back(text);
  }
  // A line operation on a board that is not open and answering is a fault of
  // the caller: the handler checks State first.
  bool Works(int board) {
    Board &b = boards[board];
    if (b.state != 0) {
      calls.push_back("line operation on a board in state " + std::to_string(b.state));
      return false;
    }
    if (b.failing) b.state = Status_TransferFailed;
    return !b.failing;
  }
  BoardStatus Read(int board, std::uint8_t value, std::uint8_t &out) {
    if (!Works(board)) return Status_TransferFailed;
    out = value;
    return Status_Ok;
  }
};

}  // namespace tobrelio_server
