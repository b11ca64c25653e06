// Open and Close of the real library against the simulated boards: the rows
// of open_cases.h that the doubles can set up, then what only they can show
// (Open without a list of its own) and what Close leaves behind.
#include <algorithm>
#include <string>

#include "boards.h"
#include "check.h"
#include "library.h"
#include "open_cases.h"
#include "tests.h"

namespace wine_tests {

namespace {

constexpr std::uint32_t GenFailure = 31;

using open_cases::Behaviour;
using open_cases::Fault;
using open_cases::OpenCase;
using open_cases::Outcome;

// Sets a board up as the row says; false when the doubles have no way to.
bool Apply(SimBoardConfig &config, Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::Answers:
      return true;
    case Behaviour::Silent:
      config.answers = 0;
      return true;
    case Behaviour::Held:  // simboards holds the file open with share mode 0
      config.failCreateFile = 1;
      return true;
    case Behaviour::SilentAndHeld:
      config.answers = 0;
      config.failCreateFile = 1;
      return true;
    case Behaviour::OpenFails:
      // CreateFileW is Wine's own: only a file held open makes it fail.
      return false;
    case Behaviour::SessionFails:
      config.failInitialize = 1;
      return true;
    case Behaviour::TimeBoundRefused:
      config.failSetPolicy = 1;
      return true;
    case Behaviour::WriteFails:
      config.failWrite = 1;
      return true;
    case Behaviour::ReadFails:
      config.failRead = 1;
      return true;
    case Behaviour::ShortReply:
      config.replyLength = 1;
      return true;
    case Behaviour::EmptyReply:
      config.replyLength = 0;
      return true;
    case Behaviour::AnswersTooLate:
      config.replyDelayMs = TOBRELIO_PROBE_TIMEOUT_MS + 1;
      return true;
    case Behaviour::TakesRequestTooLate:
      config.writeDelayMs = TOBRELIO_PROBE_TIMEOUT_MS + 1;
      return true;
    case Behaviour::PathOf260:
      config.pathLength = 260;
      return true;
    case Behaviour::PathOf261:
      config.pathLength = 261;
      return true;
  }
  return false;
}

bool CanSetUp(const OpenCase &row) {
  // ExpectQuiet accounts for sessions by present position, so a session on
  // an unplugged board would be one it cannot place.
  if (row.unplugOpenFirst) return false;
  for (const open_cases::Board &board : row.boards) {
    SimBoardConfig config = Config(0);
    if (!Apply(config, board.behaviour)) return false;
  }
  return true;
}

bool InRange(std::int16_t number) { return number >= 0 && number < 16; }

// Close does nothing, and the line operations refuse without a call.
void ExpectClosed(std::int16_t number) {
  const Library &dll = Dll();
  int calls = TotalCalls();
  std::uint8_t byte = 0xAA;
  dll.close(number);
  CHECK_EQ(dll.write(number, 0x01), Status_BadBoard);
  CHECK_EQ(dll.read(number, &byte), Status_BadBoard);
  CHECK_EQ(dll.edgeSet(number, 0x01, 0x02), Status_BadBoard);
  CHECK_EQ(dll.edgeRead(number, &byte), Status_BadBoard);
  CHECK_EQ(byte, 0xAA);
  CHECK_EQ(TotalCalls(), calls);
}

// One row, asked for one number.
struct RowRun {
  const OpenCase &row;
  std::int16_t asked;
  std::vector<int> blocked;  // held open by simboards itself

  std::int16_t NumberAt(int position) const {
    return static_cast<std::int16_t>(open_cases::NumberOf(row.boards[position], asked));
  }

  void Arrange() {
    FreshBoards();
    simboards_SetClassDevsFails(0);
    for (const open_cases::Board &board : row.boards) {
      SimBoardConfig config = Config(static_cast<std::uint8_t>(open_cases::NumberOf(board, asked)));
      CHECK(Apply(config, board.behaviour));
      int position = AddBoard(config);
      if (config.failCreateFile) blocked.push_back(position);
    }
    for (int position : row.openFirst) CHECK_EQ(Dll().open(NumberAt(position)), Status_Ok);
    if (row.fault == Fault::NoList) simboards_SetClassDevsFails(1);
    // The probe's session is the first, the slot's the second.
    if (row.fault == Fault::MatchSessionFails) simboards_FailCall(SimCall_WinUsbInitialize, GenFailure, 2, 1);
  }

  // The slot of each number holds this position; -1: closed.
  std::vector<int> Holds(BoardStatus status, const Outcome &expected) const {
    std::vector<int> holds(16, -1);
    for (int position : row.openFirst) holds[NumberAt(position)] = position;
    if (status == Status_Ok && expected.status == Status_Ok && InRange(asked)) holds[asked] = expected.opens;
    return holds;
  }

  static std::vector<int> Held(const std::vector<int> &holds) {
    std::vector<int> held;
    for (int position : holds)
      if (position >= 0) held.push_back(position);
    return held;
  }

  // The Open the row asks for, checked against `expected`; `first`: the
  // first time, when the row's request counts hold.
  BoardStatus OpenAndCheck(const Outcome &expected, bool first) {
    const Library &dll = Dll();
    int present = simboards_BoardCount();
    std::vector<std::uint32_t> requestsBefore;
    for (int position = 0; position < present; ++position)
      requestsBefore.push_back(State(position).requestCount);
    int calls = TotalCalls();
    int lists = simboards_CallCount(SimCall_GetClassDevs);
    int enumerations = simboards_CallCount(SimCall_EnumDeviceInterfaces);
    int sessions = simboards_CallCount(SimCall_WinUsbInitialize);

    BoardStatus status = dll.open(asked);

    CHECK_EQ(status, expected.status);
    if (expected.status == Status_BadBoard || expected.status == Status_AlreadyOpen) {
      CHECK_EQ(TotalCalls(), calls);
    }
    if (expected.status == Status_TooManyInterfaces) {
      CHECK_EQ(simboards_CallCount(SimCall_GetClassDevs) - lists, 1);
      // Counting stops at the first failed enumeration, or at 20.
      CHECK_EQ(simboards_CallCount(SimCall_EnumDeviceInterfaces) - enumerations, std::min(present + 1, 20));
    }
    if (expected.status == Status_TooManyInterfaces || row.fault == Fault::NoList) {
      CHECK_EQ(simboards_CallCount(SimCall_WinUsbInitialize), sessions);
    }

    std::vector<int> holds = Holds(status, expected);
    if (first && !row.requests.empty()) CHECK_EQ(row.requests.size(), present);
    if (first && row.requests.size() == static_cast<std::size_t>(present)) {
      for (int position = 0; position < present; ++position) {
        if (row.requests[position] < 0) continue;
        Context(std::string(row.name) + " asking " + std::to_string(asked) + ": requests of position " +
                std::to_string(position));
        SimBoardState state = State(position);
        CHECK_EQ(state.requestCount - requestsBefore[position], row.requests[position]);
        if (row.requests[position] == 0) continue;
        CHECK(LastRequest(position) == (std::vector<std::uint8_t>{0x40, 0x00}));
        if (position != expected.opens) {
          // The probe bounds its own session.
          CHECK(state.writeTimeoutMs > 0 && state.writeTimeoutMs <= 1000);
          CHECK(state.readTimeoutMs > 0 && state.readTimeoutMs <= 1000);
        }
      }
      Context(std::string(row.name) + " asking " + std::to_string(asked));
    }

    ExpectQuiet(Held(holds), blocked);
    for (std::int16_t number = 0; number < 16; ++number) {
      if (holds[number] < 0) {
        ExpectClosed(number);
        continue;
      }
      // The open slot's transfers are bounded, so no line operation hangs.
      CHECK_EQ(State(holds[number]).writeTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
      CHECK_EQ(State(holds[number]).readTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
      // Line k travels as wire bit 7 - k.
      CHECK_EQ(dll.write(number, static_cast<std::uint8_t>(1u << (number % 8))), Status_Ok);
      CHECK_EQ(State(holds[number]).outputsWire, 0x80u >> (number % 8));
    }
    if (!InRange(asked)) ExpectClosed(asked);
    ExpectQuiet(Held(holds), blocked);
    return status;
  }

  // The row from its start: the Open, the same Open once more, and Close of
  // everything, which must leave nothing behind.
  void Run() {
    std::string name = std::string(row.name) + " asking " + std::to_string(asked);
    Context(name);
    Arrange();
    BoardStatus status = OpenAndCheck(row.outcome, true);
    Context(name + ", again");
    if (status == Status_Ok) {
      Dll().close(asked);
      ExpectQuiet(Held(Holds(Status_NotFound, row.outcome)), blocked);
    }
    OpenAndCheck(row.again, false);
    Context(name + ", all closed");
    for (std::int16_t number = 0; number < 16; ++number) Dll().close(number);
    ExpectQuiet({}, blocked);
    simboards_SetClassDevsFails(0);
  }
};

// The table's rows split among the groups that ctest runs.
enum class Group { Statuses, Search, ProbeFailures };

Group GroupOf(const OpenCase &row) {
  for (const open_cases::Board &board : row.boards)
    if (board.behaviour != Behaviour::Answers) return Group::ProbeFailures;
  return row.boards.size() > 1 ? Group::Search : Group::Statuses;
}

void RunRows(Group group) {
  int run = 0;
  for (const OpenCase &row : open_cases::openCases) {
    if (GroupOf(row) != group || !CanSetUp(row)) continue;
    for (std::int16_t asked : row.asked) {
      RowRun{row, asked, {}}.Run();
      ++run;
    }
  }
  Context("rows of the group");
  CHECK(run > 0);
}

}  // namespace

void TestOpenStatuses() { RunRows(Group::Statuses); }

void TestSearch() {
  RunRows(Group::Search);

  const Library &dll = Dll();
  Context("Open opens the path that answered, without a list of its own");
  FreshBoards();
  int board = AddBoard(4);
  simboards_FailCall(SimCall_GetClassDevs, GenFailure, 3, 100);  // counting and the probe use two
  CHECK_EQ(dll.open(4), Status_Ok);
  ExpectQuiet({board});
  dll.close(4);
  ExpectQuiet({});
}

void TestProbeFailures() { RunRows(Group::ProbeFailures); }

void TestTwoBoardsAndClose() {
  const Library &dll = Dll();

  RowRun twoOpen{open_cases::OpenCaseNamed("two boards open at once"), 5, {}};
  Context("two boards open at once");
  twoOpen.Arrange();
  CHECK_EQ(twoOpen.OpenAndCheck(twoOpen.row.outcome, true), Status_Ok);
  const int three = 0, five = 1;
  CHECK_EQ(dll.write(3, 0x01), Status_Ok);
  CHECK_EQ(dll.write(5, 0x02), Status_Ok);
  CHECK_EQ(State(three).outputsWire, 0x80);
  CHECK_EQ(State(five).outputsWire, 0x40);

  Context("Close of one leaves the other");
  dll.close(3);
  ExpectQuiet({five});
  CHECK_EQ(dll.write(5, 0x04), Status_Ok);
  CHECK_EQ(State(five).outputsWire, 0x20);
  CHECK_EQ(dll.write(3, 0x01), Status_BadBoard);

  Context("Close that does nothing");
  int calls = TotalCalls();
  for (std::int16_t number :
       {std::int16_t(3), std::int16_t(3), std::int16_t(0), std::int16_t(15), std::int16_t(16),
        std::int16_t(-1), std::int16_t(32767), std::int16_t(-32768)}) {
    dll.close(number);
  }
  CHECK_EQ(TotalCalls(), calls);
  ExpectQuiet({five});

  Context("Close after a failed transfer, then Open again");
  SimBoardConfig config = Config(5);
  config.failRead = 1;
  simboards_ConfigureBoard(five, &config);
  CHECK_EQ(dll.write(5, 0x01), Status_TransferFailed);
  ExpectQuiet({five});
  dll.close(5);
  ExpectQuiet({});
  config.failRead = 0;
  simboards_ConfigureBoard(five, &config);
  CHECK_EQ(dll.open(5), Status_Ok);
  ExpectQuiet({five});

  Context("Close of an unplugged board");
  simboards_Unplug(five);
  CHECK_EQ(dll.write(5, 0x01), Status_TransferFailed);
  calls = simboards_CallCount(SimCall_WinUsbFree);
  dll.close(5);
  CHECK_EQ(simboards_CallCount(SimCall_WinUsbFree), calls + 1);
  ExpectQuiet({});
  CHECK_EQ(dll.open(5), Status_NotFound);
  ExpectQuiet({});
}

}  // namespace wine_tests
