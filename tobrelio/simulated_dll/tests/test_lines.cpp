// The line operations through the exports: the shared table of cases, seen
// as the application and the control interface see them, then the failures.
#include <string>

#include "line_cases.h"
#include "simlib_tests.h"

namespace simlib_tests {

namespace {

using line_cases::LineOp;

// Number + 1 must also be a valid board number, because the failure test uses it as one that is in
// range but not open.
constexpr std::int16_t Number = 6;
const LineOp ops[] = {LineOp::Write, LineOp::Read, LineOp::EdgeSet, LineOp::EdgeRead};

// Takes the arguments of every operation at once, so that the tests can loop over them: the reads
// ignore a and b, the writes ignore byte.
BoardStatus Call(LineOp op, std::int16_t number, std::uint8_t a, std::uint8_t b, std::uint8_t *byte) {
  switch (op) {
    case LineOp::Write:
      return Tobrel_Write(number, a);
    case LineOp::Read:
      return Tobrel_Read(number, byte);
    case LineOp::EdgeSet:
      return Tobrel_EdgeSet(number, a, b);
    case LineOp::EdgeRead:
      return Tobrel_EdgeRead(number, byte);
  }
  return 0xFFFF;
}

bool Reads(LineOp op) { return op == LineOp::Read || op == LineOp::EdgeRead; }

// The caller's byte with a guard byte on each side.
struct Guarded {
  // Only the middle byte is handed to the library. A store wider than one byte damages a guard,
  // and a refused call must leave all three as they are.
  std::uint8_t bytes[3] = {0x5A, 0xAA, 0xA5};
  std::uint8_t *value() { return &bytes[1]; }
  bool untouched() const { return bytes[0] == 0x5A && bytes[1] == 0xAA && bytes[2] == 0xA5; }
  bool guardsKept() const { return bytes[0] == 0x5A && bytes[2] == 0xA5; }
};

}  // namespace

// One board stays open for the whole table, so each row runs on the state the rows before it left.
// Arguments are checked from the control side, results from the application side.
void TestLineTable() {
  Context("line table: open");
  Fresh();
  int board = Add(Number);
  CHECK_EQ(Tobrel_Device_Open(Number), Status_Ok);
  int row = 0;
  for (const line_cases::LineCase &c : line_cases::lineCases) {
    Context("line table row " + std::to_string(row++));
    // What the board is to report, in line bytes: the value the application must read.
    CHECK_EQ(TobrelSim_SetInputs(board, c.result), SimStatus_Ok);
    // Inputs and edge state get the same value, so the rows cannot tell whether a read took the
    // wrong one; the block after the loop uses 0x01 and 0x80 for that.
    CHECK_EQ(TobrelSim_SetEdgeState(board, c.result), SimStatus_Ok);
    Guarded byte;
    CHECK_EQ(Call(c.op, Number, c.arg1, c.arg2, byte.value()), Status_Ok);
    CHECK(byte.guardsKept());
    std::uint8_t mask = 0xEE, param = 0xEE;
    CHECK_EQ(TobrelSim_GetEdgeDetection(board, &mask, &param), SimStatus_Ok);
    switch (c.op) {
      case LineOp::Write:
        CHECK_EQ(Outputs(board), c.arg1);
        break;
      case LineOp::EdgeSet:
        CHECK_EQ(mask, c.arg1);
        CHECK_EQ(param, c.arg2);
        break;
      case LineOp::Read:
      case LineOp::EdgeRead:
        CHECK_EQ(*byte.value(), c.result);
        break;
    }
  }

  Context("inputs and edge state are told apart");
  CHECK_EQ(TobrelSim_SetInputs(board, 0x01), SimStatus_Ok);
  CHECK_EQ(TobrelSim_SetEdgeState(board, 0x80), SimStatus_Ok);
  std::uint8_t inputs = 0, edges = 0;
  CHECK_EQ(Tobrel_Read(Number, &inputs), Status_Ok);
  CHECK_EQ(Tobrel_EdgeRead(Number, &edges), Status_Ok);
  CHECK_EQ(inputs, 0x01);
  CHECK_EQ(edges, 0x80);
  Tobrel_Device_Close(Number);
}

void TestLineFailures() {
  for (LineOp op : ops) {
    Context("refused without an open board, op " + std::to_string(static_cast<int>(op)));
    Fresh();
    int board = Add(Number);
    CHECK_EQ(Tobrel_Device_Open(Number), Status_Ok);
    // The marker for the checks below: the refused calls pass 0xFF, so a write that got through
    // would replace 0x5A.
    CHECK_EQ(Tobrel_Write(Number, 0x5A), Status_Ok);
    // -1 and 16 lie just outside the range 0 to 15, and the extremes of the type far outside; 0
    // and 7 are in range but not open.
    for (std::int16_t number : {std::int16_t(-32768), std::int16_t(-1), std::int16_t(16), std::int16_t(32767),
                                std::int16_t(0), std::int16_t(Number + 1)}) {
      Guarded byte;
      CHECK_EQ(Call(op, number, 0xFF, 0xFF, byte.value()), Status_BadBoard);
      CHECK(byte.untouched());
    }
    // The board is open here, so the null address alone causes the refusal. The writes take no
    // address and are left out.
    if (Reads(op)) CHECK_EQ(Call(op, Number, 0, 0, nullptr), Status_BadBoard);
    CHECK_EQ(Outputs(board), 0x5A);

    Context("an unplugged board fails the transfer and stays open, op " +
            std::to_string(static_cast<int>(op)));
    CHECK_EQ(TobrelSim_Unplug(board), SimStatus_Ok);
    Guarded byte;
    CHECK_EQ(Call(op, Number, 0xFF, 0xFF, byte.value()), Status_TransferFailed);
    CHECK(byte.untouched());
    CHECK_EQ(Outputs(board), 0x5A);
    // The slot stays taken until Close, even with its device gone.
    CHECK_EQ(Tobrel_Device_Open(Number), Status_AlreadyOpen);
    // A replugged board is a new device: the old session stays dead.
    CHECK_EQ(TobrelSim_Replug(board), SimStatus_Ok);
    CHECK_EQ(Call(op, Number, 0xFF, 0xFF, byte.value()), Status_TransferFailed);
    CHECK(byte.untouched());
    CHECK_EQ(Outputs(board), 0x5A);  // the replugged board kept its lines

    Context("closed, the board is refused again; opened anew it works, op " +
            std::to_string(static_cast<int>(op)));
    // Only a Close gets rid of the dead session; after it, Open can reach the replugged board.
    Tobrel_Device_Close(Number);
    CHECK_EQ(Call(op, Number, 0xFF, 0xFF, byte.value()), Status_BadBoard);
    CHECK(byte.untouched());
    CHECK_EQ(Tobrel_Device_Open(Number), Status_Ok);
    // Both states get 0x0F, so one expected value serves whichever read is under test.
    CHECK_EQ(TobrelSim_SetInputs(board, 0x0F), SimStatus_Ok);
    CHECK_EQ(TobrelSim_SetEdgeState(board, 0x0F), SimStatus_Ok);
    CHECK_EQ(Call(op, Number, 0x0F, 0x00, byte.value()), Status_Ok);
    if (Reads(op)) CHECK_EQ(*byte.value(), 0x0F);
    Tobrel_Device_Close(Number);
  }
}

}  // namespace simlib_tests
