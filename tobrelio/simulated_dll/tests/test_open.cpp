// Open and Close through the exports: the rows of open_cases.h that the
// control interface can set up, then what Close leaves and what only this
// library shows (its own limit on boards).
#include <algorithm>
#include <string>

#include "open_cases.h"
#include "simlib_tests.h"

namespace simlib_tests {

namespace {

using open_cases::Behaviour;
using open_cases::Fault;
using open_cases::OpenCase;
using open_cases::Outcome;

// Which board an open number reaches: write a pattern and see who got it.
bool Reaches(std::int16_t number, int board) {
  static std::uint8_t pattern = 0x11;
  pattern = static_cast<std::uint8_t>(pattern * 3 + 1);
  return Tobrel_Write(number, pattern) == Status_Ok && Outputs(board) == pattern;
}

// The flags of TobrelSim_AddBoard for a behaviour; false when it has none.
bool FlagsOf(Behaviour behaviour, std::uint32_t *flags) {
  switch (behaviour) {
    case Behaviour::Answers:
      *flags = 0;
      return true;
    case Behaviour::Silent:
      *flags = TOBRELSIM_SILENT;
      return true;
    case Behaviour::Held:
      *flags = TOBRELSIM_HELD;
      return true;
    case Behaviour::SilentAndHeld:
      *flags = TOBRELSIM_SILENT | TOBRELSIM_HELD;
      return true;
    default:
      return false;
  }
}

// TobrelSim_AddBoard takes numbers 0 to 15 and at most 20 boards; the
// control interface makes no fault around the boards.
bool CanSetUp(const OpenCase &row) {
  if (row.fault != Fault::None || row.boards.size() > 20) return false;
  for (const open_cases::Board &board : row.boards) {
    std::uint32_t flags = 0;
    if (board.number != open_cases::AskedNumber && (board.number < 0 || board.number > 15)) return false;
    if (!FlagsOf(board.behaviour, &flags)) return false;
  }
  return true;
}

bool InRange(std::int16_t number) { return number >= 0 && number < 16; }

// Close does nothing, and the line operations refuse and change nothing.
void ExpectClosed(std::int16_t number) {
  Snapshot before = Take();
  std::uint8_t byte = 0xAA;
  Tobrel_Device_Close(number);
  CHECK_EQ(Tobrel_Write(number, 0xFF), Status_BadBoard);
  CHECK_EQ(Tobrel_Read(number, &byte), Status_BadBoard);
  CHECK_EQ(Tobrel_EdgeSet(number, 0xFF, 1), Status_BadBoard);
  CHECK_EQ(Tobrel_EdgeRead(number, &byte), Status_BadBoard);
  CHECK_EQ(byte, 0xAA);
  CHECK(Take() == before);
}

// One row, asked for one number. After Fresh() a board's id is its position.
struct RowRun {
  const OpenCase &row;
  std::int16_t asked;

  std::int16_t NumberAt(int position) const {
    return static_cast<std::int16_t>(open_cases::NumberOf(row.boards[position], asked));
  }

  void Arrange() {
    Fresh();
    for (const open_cases::Board &board : row.boards) {
      std::uint32_t flags = 0;
      CHECK(FlagsOf(board.behaviour, &flags));
      Add(open_cases::NumberOf(board, asked), flags);
    }
    for (int position : row.openFirst) CHECK_EQ(Tobrel_Device_Open(NumberAt(position)), Status_Ok);
    if (row.unplugOpenFirst) {
      for (int position : row.openFirst) CHECK_EQ(TobrelSim_Unplug(position), SimStatus_Ok);
    }
  }

  BoardStatus OpenAndCheck(const Outcome &expected) {
    Snapshot before = Take();
    BoardStatus status = Tobrel_Device_Open(asked);
    CHECK_EQ(status, expected.status);
    if (expected.status == Status_BadBoard || expected.status == Status_AlreadyOpen) CHECK(Take() == before);

    std::vector<int> holds(16, -1);
    for (int position : row.openFirst) holds[NumberAt(position)] = position;
    if (status == Status_Ok && expected.status == Status_Ok && InRange(asked)) holds[asked] = expected.opens;
    for (std::int16_t number = 0; number < 16; ++number) {
      if (holds[number] < 0) {
        ExpectClosed(number);
      } else if (row.unplugOpenFirst) {
        CHECK_EQ(Tobrel_Write(number, 0x01), Status_TransferFailed);
      } else {
        CHECK(Reaches(number, holds[number]));
      }
    }
    if (!InRange(asked)) ExpectClosed(asked);
    // No write reached a board that no slot holds.
    for (int board = 0; board < static_cast<int>(row.boards.size()); ++board)
      if (std::find(holds.begin(), holds.end(), board) == holds.end()) CHECK_EQ(Outputs(board), 0);
    return status;
  }

  // The row from its start: the Open, then the same Open once more.
  void Run() {
    std::string name = std::string(row.name) + " asking " + std::to_string(asked);
    Context(name);
    Arrange();
    BoardStatus status = OpenAndCheck(row.outcome);
    Context(name + ", again");
    if (status == Status_Ok) Tobrel_Device_Close(asked);
    OpenAndCheck(row.again);
    for (std::int16_t number = 0; number < 16; ++number) Tobrel_Device_Close(number);
  }
};

}  // namespace

void TestOpenClose() {
  int run = 0;
  for (const OpenCase &row : open_cases::openCases) {
    if (!CanSetUp(row)) continue;
    for (std::int16_t asked : row.asked) {
      RowRun{row, asked}.Run();
      ++run;
    }
  }
  Context("rows of the table");
  CHECK(run > 0);

  Context("every board starts closed");
  Fresh();
  Add(0);
  for (std::int16_t number = 0; number < 16; ++number) {
    std::uint8_t byte = 0xAA;
    CHECK_EQ(Tobrel_Write(number, 0xFF), Status_BadBoard);
    CHECK_EQ(Tobrel_Read(number, &byte), Status_BadBoard);
    CHECK_EQ(byte, 0xAA);
    Tobrel_Device_Close(number);
  }

  Context("Close releases an unplugged board");
  RowRun unplugged{open_cases::OpenCaseNamed("already open, the board since unplugged"), 2};
  unplugged.Arrange();
  CHECK_EQ(unplugged.OpenAndCheck(unplugged.row.outcome), Status_AlreadyOpen);
  const int two = 0;
  Tobrel_Device_Close(2);
  CHECK_EQ(Tobrel_Write(2, 0x01), Status_BadBoard);
  CHECK_EQ(Tobrel_Device_Open(2), Status_NotFound);
  CHECK_EQ(TobrelSim_Replug(two), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(2), Status_Ok);
  CHECK(Reaches(2, two));
  Tobrel_Device_Close(2);
  Tobrel_Device_Close(2);  // a second Close does nothing
  CHECK_EQ(Tobrel_Write(2, 0x01), Status_BadBoard);

  Context("as many boards as the control interface takes refuse the Open");
  RowRun seventeen{open_cases::OpenCaseNamed("seventeen interfaces"), 15};
  seventeen.Arrange();
  CHECK_EQ(seventeen.OpenAndCheck(seventeen.row.outcome), Status_TooManyInterfaces);
  while (TobrelSim_AddBoard(1, 0) >= 0) {
  }
  CHECK_EQ(Tobrel_Device_Open(1), Status_TooManyInterfaces);
  // Unplugged boards are not counted.
  for (int board = 0; board < 4; ++board) CHECK_EQ(TobrelSim_Unplug(board), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(11), Status_Ok);
  CHECK(Reaches(11, 4));
  Tobrel_Device_Close(11);

  Context("two boards open at once leave each other alone");
  RowRun twoOpen{open_cases::OpenCaseNamed("two boards open at once"), 5};
  twoOpen.Arrange();
  CHECK_EQ(twoOpen.OpenAndCheck(twoOpen.row.outcome), Status_Ok);
  const int b3 = 0, b5 = 1;
  CHECK_EQ(Tobrel_Write(3, 0x01), Status_Ok);
  CHECK_EQ(Tobrel_Write(5, 0x80), Status_Ok);
  CHECK_EQ(Outputs(b3), 0x01);
  CHECK_EQ(Outputs(b5), 0x80);
  Tobrel_Device_Close(3);
  CHECK(Reaches(5, b5));
  CHECK_EQ(Outputs(b3), 0x01);
  Tobrel_Device_Close(5);

  Context("closed and opened again after the enumeration changed");
  Fresh();
  int one = Add(1);
  int second = Add(2);
  CHECK_EQ(Tobrel_Device_Open(2), Status_Ok);
  Tobrel_Device_Close(2);
  CHECK_EQ(TobrelSim_Unplug(one), SimStatus_Ok);
  CHECK_EQ(Tobrel_Device_Open(2), Status_Ok);
  CHECK(Reaches(2, second));
  Tobrel_Device_Close(2);
}

}  // namespace simlib_tests
