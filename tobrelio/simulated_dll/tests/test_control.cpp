// Every control function, with the calls it refuses; a refused call changes
// nothing that the control interface or the application can see.
#include <climits>
#include <string>

#include "simlib_tests.h"

namespace simlib_tests {

namespace {

// The id 3 is one past the last that ThreeBoards hands out, so a bound that is off by one shows
// here. It stays unknown only while the set-up adds exactly three boards.
const std::int32_t unknownIds[] = {-1, 3, 1000, INT32_MIN, INT32_MAX};  // with boards 0 to 2

// Three boards, the first open as board 4 with outputs and edge detection set.
void ThreeBoards() {
  // The ids are checked because the tests below use them as literals: control calls take the ids
  // 0, 1 and 2, application calls the board numbers 4, 7 and 9.
  Fresh();
  CHECK_EQ(Add(4), 0);
  CHECK_EQ(Add(7, TOBRELSIM_HELD), 1);
  CHECK_EQ(Add(9), 2);
  CHECK_EQ(Tobrel_Device_Open(4), Status_Ok);
  // Write and EdgeSet need the board open, so they follow the Open. The five values all differ, so
  // that a value stored in the wrong place is noticed.
  CHECK_EQ(Tobrel_Write(4, 0x3C), Status_Ok);
  CHECK_EQ(Tobrel_EdgeSet(4, 0x81, 0x02), Status_Ok);
  CHECK_EQ(TobrelSim_SetInputs(0, 0x42), SimStatus_Ok);
  CHECK_EQ(TobrelSim_SetEdgeState(0, 0x24), SimStatus_Ok);
}

// What ThreeBoards set up is all still there, and nothing more.
void ExpectThreeBoardsUnchanged(const Snapshot &before) {
  // The comparison comes first, because the Opens and the Add further down change the state
  // themselves.
  CHECK(Take() == before);
  std::uint8_t inputs = 0, edges = 0;
  // These reads use the session ThreeBoards opened, so Status_Ok also shows that no refused call
  // closed board 4.
  CHECK_EQ(Tobrel_Read(4, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0x42);
  CHECK_EQ(Tobrel_EdgeRead(4, &edges), Status_Ok);
  CHECK_EQ(edges, 0x24);
  CHECK_EQ(Tobrel_Device_Open(7), Status_NotFound);  // still held
  CHECK_EQ(Tobrel_Device_Open(9), Status_Ok);        // still plugged
  Tobrel_Device_Close(9);
  // This leaves a fourth board behind, so the helper fits once after each ThreeBoards: a second
  // call would get id 4 here.
  CHECK_EQ(Add(1), 3);  // the next id follows on
}

}  // namespace

void TestControl() {
  Context("a fresh board: inputs, outputs and edge detection all off");
  Fresh();
  int board = Add(2);
  CHECK_EQ(board, 0);
  CHECK_EQ(Outputs(board), 0);
  // Filled with a value other than the expected 0, so that a getter that returns Ok without
  // writing is caught.
  std::uint8_t mask = 0xEE, param = 0xEE;
  CHECK_EQ(TobrelSim_GetEdgeDetection(board, &mask, &param), SimStatus_Ok);
  CHECK_EQ(mask, 0);
  CHECK_EQ(param, 0);
  CHECK_EQ(Tobrel_Device_Open(2), Status_Ok);
  std::uint8_t inputs = 0xAA, edges = 0xAA;
  CHECK_EQ(Tobrel_Read(2, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0);
  CHECK_EQ(Tobrel_EdgeRead(2, &edges), Status_Ok);
  CHECK_EQ(edges, 0);

  Context("Reset closes the open boards and forgets every board");
  CHECK_EQ(TobrelSim_Reset(), SimStatus_Ok);
  // A forgotten board gives BadBoard, unlike an unplugged one, which keeps its slot and gives
  // TransferFailed.
  CHECK_EQ(Tobrel_Write(2, 0x01), Status_BadBoard);
  CHECK_EQ(Tobrel_Device_Open(2), Status_NotFound);
  std::uint8_t outputs = 0xAA;
  CHECK_EQ(TobrelSim_GetOutputs(0, &outputs), SimStatus_UnknownBoard);
  CHECK_EQ(outputs, 0xAA);
  CHECK_EQ(Add(2), 0);  // ids start at 0 again
  CHECK_EQ(Tobrel_Device_Open(2), Status_Ok);
  CHECK_EQ(TobrelSim_Reset(), SimStatus_Ok);
  CHECK_EQ(TobrelSim_Reset(), SimStatus_Ok);  // with nothing to reset

  Context("Reset closes every board number, the lowest and the highest too");
  for (std::int16_t number = 0; number < 16; ++number) {
    Add(number);
    CHECK_EQ(Tobrel_Device_Open(number), Status_Ok);
  }
  CHECK_EQ(TobrelSim_Reset(), SimStatus_Ok);
  for (std::int16_t number = 0; number < 16; ++number) {
    Context("after Reset, board " + std::to_string(number));
    CHECK_EQ(Tobrel_Write(number, 0x01), Status_BadBoard);  // no longer open
    // Reset forgot the boards, so each is added again; otherwise Open would find no board and
    // could not show that the slot is free. At most 16 are present, which Open still accepts.
    Add(number);
    CHECK_EQ(Tobrel_Device_Open(number), Status_Ok);  // not AlreadyOpen
  }
  Fresh();

  Context("AddBoard refuses bad numbers and flags");
  ThreeBoards();
  Snapshot before = Take();
  // Each loop gets one argument wrong: the numbers go with flags 0, the flags with the valid
  // number 5, so the status names the argument that was refused.
  for (std::int32_t number : {-1, 16, 255, INT32_MIN, INT32_MAX})
    CHECK_EQ(TobrelSim_AddBoard(number, 0), SimStatus_BadNumber);
  for (std::uint32_t flags : {0x4u, 0x80000000u, 0xFFFFFFFFu})
    CHECK_EQ(TobrelSim_AddBoard(5, flags), SimStatus_BadArgument);
  ExpectThreeBoardsUnchanged(before);

  Context("AddBoard refuses a 21st interface, plugged or unplugged");
  Fresh();
  // Numbers stop at 15 but may repeat: ids 16 to 19 get the numbers 0 to 3 again.
  for (int i = 0; i < 20; ++i) CHECK_EQ(Add(i % 16), i);
  // With one board unplugged only 19 are present, yet the next add is refused, because the limit
  // counts every board that has an id.
  CHECK_EQ(TobrelSim_Unplug(19), SimStatus_Ok);
  before = Take();
  CHECK_EQ(TobrelSim_AddBoard(3, 0), SimStatus_TooManyBoards);
  CHECK(Take() == before);
  std::uint8_t byte = 0xAA;
  CHECK_EQ(TobrelSim_GetOutputs(20, &byte), SimStatus_UnknownBoard);
  CHECK_EQ(TobrelSim_Replug(19), SimStatus_Ok);  // a replug adds no interface of its own
  CHECK_EQ(TobrelSim_AddBoard(3, 0), SimStatus_TooManyBoards);

  Context("unknown ids are refused by every call");
  ThreeBoards();
  before = Take();
  for (std::int32_t id : unknownIds) {
    Context("unknown id " + std::to_string(id));
    // Refilled for each id, so that a stray write is reported under the id that caused it.
    byte = 0xAA;
    mask = param = 0xAA;
    CHECK_EQ(TobrelSim_SetInputs(id, 0xFF), SimStatus_UnknownBoard);
    CHECK_EQ(TobrelSim_GetOutputs(id, &byte), SimStatus_UnknownBoard);
    CHECK_EQ(TobrelSim_GetEdgeDetection(id, &mask, &param), SimStatus_UnknownBoard);
    // 0xFF differs from the inputs 0x42 and the edge state 0x24 of board 0, so a setter that
    // reached it in spite of the refusal would show in the final check.
    CHECK_EQ(TobrelSim_SetEdgeState(id, 0xFF), SimStatus_UnknownBoard);
    CHECK_EQ(TobrelSim_Unplug(id), SimStatus_UnknownBoard);
    CHECK_EQ(TobrelSim_Replug(id), SimStatus_UnknownBoard);
    CHECK_EQ(byte, 0xAA);
    CHECK_EQ(mask, 0xAA);
    CHECK_EQ(param, 0xAA);
  }
  Context("unknown ids change nothing");
  ExpectThreeBoardsUnchanged(before);

  Context("null addresses");
  ThreeBoards();
  before = Take();
  mask = param = 0xAA;
  CHECK_EQ(TobrelSim_GetOutputs(0, nullptr), SimStatus_BadArgument);
  // With one address null, the other must stay unwritten too: the arguments are checked before
  // either byte is stored.
  CHECK_EQ(TobrelSim_GetEdgeDetection(0, nullptr, &param), SimStatus_BadArgument);
  CHECK_EQ(TobrelSim_GetEdgeDetection(0, &mask, nullptr), SimStatus_BadArgument);
  CHECK_EQ(TobrelSim_GetEdgeDetection(0, nullptr, nullptr), SimStatus_BadArgument);
  CHECK_EQ(mask, 0xAA);
  CHECK_EQ(param, 0xAA);
  ExpectThreeBoardsUnchanged(before);

  Context("the control getters report line bytes as the application wrote them");
  ThreeBoards();
  CHECK_EQ(Outputs(0), 0x3C);
  CHECK_EQ(TobrelSim_GetEdgeDetection(0, &mask, &param), SimStatus_Ok);
  CHECK_EQ(mask, 0x81);
  CHECK_EQ(param, 0x02);
  CHECK_EQ(Outputs(2), 0);  // other boards got nothing

  Context("Unplug twice, Replug of a plugged board");
  ThreeBoards();
  before = Take();
  CHECK_EQ(TobrelSim_Replug(2), SimStatus_WrongState);
  CHECK_EQ(TobrelSim_Replug(0), SimStatus_WrongState);
  ExpectThreeBoardsUnchanged(before);
  // The helper above added a board with number 1. That leaves id 2 as the one board numbered 9, so
  // the Opens below depend on its state alone.
  CHECK_EQ(TobrelSim_Unplug(2), SimStatus_Ok);
  CHECK_EQ(TobrelSim_Unplug(2), SimStatus_WrongState);
  CHECK_EQ(Tobrel_Device_Open(9), Status_NotFound);  // still unplugged
  CHECK_EQ(TobrelSim_Replug(2), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(9), Status_Ok);
  Tobrel_Device_Close(9);

  Context("an unplugged board keeps its id and can be driven");
  ThreeBoards();
  CHECK_EQ(TobrelSim_Unplug(0), SimStatus_Ok);
  // Both values differ from those of ThreeBoards, so the reads after the replug show that the
  // changes made while unplugged were kept.
  CHECK_EQ(TobrelSim_SetInputs(0, 0x99), SimStatus_Ok);
  CHECK_EQ(TobrelSim_SetEdgeState(0, 0x66), SimStatus_Ok);
  CHECK_EQ(Outputs(0), 0x3C);
  // The session from before the unplug still holds the slot; without this Close the Open below
  // would return AlreadyOpen.
  Tobrel_Device_Close(4);
  CHECK_EQ(TobrelSim_Replug(0), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(4), Status_Ok);
  CHECK_EQ(Tobrel_Read(4, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0x99);
  CHECK_EQ(Tobrel_EdgeRead(4, &edges), Status_Ok);
  CHECK_EQ(edges, 0x66);
  CHECK_EQ(Outputs(0), 0x3C);  // the lines and settings it had
  CHECK_EQ(TobrelSim_GetEdgeDetection(0, &mask, &param), SimStatus_Ok);
  CHECK_EQ(mask, 0x81);
  CHECK_EQ(param, 0x02);
  Tobrel_Device_Close(4);

  Context("a replugged board comes back at the end of the enumeration");
  Fresh();
  // Both boards have number 8, and Open takes the first that answers in enumeration order.
  // Unplugging and replugging the first turns the order into second, first, so 0x77 must land on
  // the second.
  int first = Add(8);
  int second = Add(8);
  CHECK_EQ(TobrelSim_Unplug(first), SimStatus_Ok);
  CHECK_EQ(TobrelSim_Replug(first), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(8), Status_Ok);
  CHECK_EQ(Tobrel_Write(8, 0x77), Status_Ok);
  CHECK_EQ(Outputs(second), 0x77);
  CHECK_EQ(Outputs(first), 0);
  Tobrel_Device_Close(8);

  Context("flags survive a replug");
  Fresh();
  int held = Add(10, TOBRELSIM_HELD);
  CHECK_EQ(TobrelSim_Unplug(held), SimStatus_Ok);
  CHECK_EQ(TobrelSim_Replug(held), SimStatus_Ok);
  // Had the replug dropped the held flag, this Open would succeed.
  CHECK_EQ(Tobrel_Device_Open(10), Status_NotFound);
}

}  // namespace simlib_tests
