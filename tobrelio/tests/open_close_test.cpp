// Opening boards by the number they report, and closing them.
#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "board_fixture.h"
#include "open_cases.h"
#include "protocol.h"

namespace tobrelio {
namespace {

using sim::Call;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests opening, closing and listing boards against a simulated platform, checking the returned
// status as well as the calls, handles, sessions and simulated time behind it. Most tests follow
// one path: plug boards into the simulator, arm a fault or delay, call Open, Close or ListBoards,
// then compare the slot table with the simulator's state. The table-driven part takes rows from
// open_cases.h through Arrange and OpenAndCheck, opening twice per row, while the later tests set
// up timing, leftover replies and replugging by hand. A slot records the interface position it was
// opened at, and positions shift when a board is unplugged, so the order of plugging, opening and
// unplugging matters throughout.
class OpenCloseTest : public BoardFixture {};

using open_cases::Behaviour;
using open_cases::Fault;
using open_cases::OpenCase;
using open_cases::Outcome;

// Changes only the fields the behaviour names and leaves the rest at the board's defaults, so
// Answers has nothing to set. Arrange calls it before the board is added to the simulator.
void Apply(sim::Board &board, Behaviour behaviour) {
  switch (behaviour) {
    case Behaviour::Answers:
      break;
    case Behaviour::Silent:
      board.answers = false;
      break;
    case Behaviour::Held:
      board.heldElsewhere = true;
      break;
    case Behaviour::SilentAndHeld:
      board.answers = false;
      board.heldElsewhere = true;
      break;
    case Behaviour::OpenFails:
      board.failCreateFile = true;
      break;
    case Behaviour::SessionFails:
      board.failInitialize = true;
      break;
    case Behaviour::TimeBoundRefused:
      board.failSetPolicy = true;
      break;
    case Behaviour::WriteFails:
      board.failWrite = true;
      break;
    case Behaviour::ReadFails:
      board.failRead = true;
      break;
    case Behaviour::ShortReply:
      board.replyLength = 1;
      break;
    case Behaviour::EmptyReply:
      board.replyLength = 0;
      break;
    case Behaviour::AnswersTooLate:
      // One millisecond past the bound is enough to miss it. A delay of exactly ProbeTimeoutMs
      // still counts as in time, which the worst-case timing test relies on.
      board.replyDelayMs = ProbeTimeoutMs + 1;
      break;
    case Behaviour::TakesRequestTooLate:
      board.writeDelayMs = ProbeTimeoutMs + 1;
      break;
    case Behaviour::PathOf260:
      // The count is in characters without the terminating null, so this path and the next case's,
      // at 261, lie one character apart on either side of a length limit.
      board.path = std::u16string(260, u'p');
      break;
    case Behaviour::PathOf261:
      board.path = std::u16string(261, u'p');
      break;
  }
}

// Rows may ask for negative or too large numbers, so this must be checked before a number is used
// as an index into the slots or into `holds`.
bool InRange(std::int16_t number) { return number >= 0 && number < BoardCount; }

// Runs the rows of open_cases.h on the simulated platform, which can set up
// every one of them.
class OpenCaseRunner : public BoardFixture {
 protected:
  // The order is fixed: plug the boards, open the ones the row wants open, unplug them if asked,
  // arm the fault, and record the slots last. A fault armed earlier would strike the preparatory
  // opens instead of the Open under test.
  void Arrange(const OpenCase &row, std::int16_t asked) {
    this->row = &row;
    this->asked = asked;
    for (const open_cases::Board &entry : row.boards) {
      sim::Board board;
      // NumberOf also receives the number asked for, so an entry's number can be worked out from
      // it and one row can serve several asked numbers.
      board.boardNumber = static_cast<std::uint8_t>(open_cases::NumberOf(entry, asked));
      Apply(board, entry.behaviour);
      simulator.AddBoard(board);
    }
    for (int position : row.openFirst) {
      std::int16_t number = static_cast<std::int16_t>(open_cases::NumberOf(row.boards[position], asked));
      // A failed ASSERT returns from Arrange alone, not from the test, which is why Run looks at
      // HasFatalFailure afterwards. The next line may index the slots because this one has
      // established that the number was accepted.
      ASSERT_EQ(Open(number), Status_Ok);
      ASSERT_EQ(table.slots[number].interfaceIndex, position);
    }
    if (row.unplugOpenFirst) {
      // From the last position back, so the others keep theirs until unplugged.
      std::vector<int> positions = row.openFirst;
      // Sorting through reverse iterators gives descending order: {0, 2} becomes {2, 0}.
      // Unplugging 0 first would move the board at 2 down to 1, and the second Unplug would miss
      // it.
      std::sort(positions.rbegin(), positions.rend());
      for (int position : positions) simulator.Unplug(position);
    }
    if (row.fault == Fault::NoList) simulator.SetClassDevsFails(true);
    // The probe's session is the first, the slot's the second.
    if (row.fault == Fault::MatchSessionFails)
      simulator.FailCall(Call::WinUsbInitialize, sim::err::GenFailure, 2);
    // The reference for slots that the Open under test must not disturb; OpenAndCheck compares
    // their handles with this copy.
    before.assign(std::begin(table.slots), std::end(table.slots));
  }

  // The Open the row asks for, checked against `expected`; `first`: the
  // first time, when the row's request counts hold.
  BoardStatus OpenAndCheck(const Outcome &expected, bool first) {
    // Requests and call counts run on from the set-up, which may already have opened boards, so
    // later checks look at the growth since these baselines. Only the log is cleared.
    std::vector<std::size_t> requestsBefore;
    for (int position = 0; position < simulator.BoardCount(); ++position)
      requestsBefore.push_back(simulator.State(position).requests.size());
    int createsBefore = simulator.CallCount(Call::CreateFile);
    int enumsBefore = simulator.CallCount(Call::EnumDeviceInterfaces);
    simulator.ClearLog();

    BoardStatus status = Open(asked);

    EXPECT_EQ(status, expected.status);
    if (expected.status == Status_BadBoard || expected.status == Status_AlreadyOpen) {
      EXPECT_THAT(simulator.Log(), IsEmpty()) << "no device is touched";
    }
    if (expected.status == Status_TooManyInterfaces) {
      EXPECT_EQ(simulator.CallCount(Call::CreateFile), createsBefore) << "no board is probed";
      // Counting stops at the end of the list, or at 20 interfaces.
      int present = simulator.BoardCount();
      // Each interface found costs one call, and the miss that ends the list costs one more: 17
      // present make 18 calls, 19 make 20, and 25 stop at 20.
      EXPECT_EQ(simulator.CallCount(Call::EnumDeviceInterfaces) - enumsBefore, std::min(present + 1, 20));
    }
    if (row->fault == Fault::NoList) {
      EXPECT_EQ(simulator.CallCount(Call::CreateFile), createsBefore);
    }

    // Which slot holds which position, after this Open.
    std::vector<int> holds(BoardCount, -1);
    // `holds` maps a board number to the position its slot should hold, with -1 for a closed slot.
    // It is built from the row alone, so the table is checked against an independent expectation.
    for (int position : row->openFirst) holds[open_cases::NumberOf(row->boards[position], asked)] = position;
    if (expected.status == Status_Ok && InRange(asked)) holds[asked] = expected.opens;

    // An empty list means the row makes no statement about requests. Otherwise its length must
    // match the boards present; the following `if` tests that again, because a failed EXPECT does
    // not stop the function and the loop would index past the end.
    if (first && !row->requests.empty()) {
      EXPECT_EQ(static_cast<int>(row->requests.size()), simulator.BoardCount())
          << "the row counts each board";
    }
    if (first && static_cast<int>(row->requests.size()) == simulator.BoardCount()) {
      for (int position = 0; position < simulator.BoardCount(); ++position) {
        // A negative count means that the row leaves this position open.
        if (row->requests[position] < 0) continue;
        SCOPED_TRACE(::testing::Message() << "position " << position);
        sim::BoardState state = simulator.State(position);
        EXPECT_EQ(state.requests.size() - requestsBefore[position], std::size_t(row->requests[position]));
        for (std::size_t i = requestsBefore[position]; i < state.requests.size(); ++i) {
          EXPECT_THAT(state.requests[i], ElementsAre(Cmd_BoardId, 0x00));
        }
        // The board that was opened is left out because its time-outs have since been replaced by
        // the slot's own. Zero is refused as well as large values, since WinUSB takes a time-out
        // of zero as waiting without limit.
        if (row->requests[position] > 0 && position != expected.opens) {
          // The probe bounds its own transfers.
          EXPECT_GT(state.readTimeoutMs, 0u);
          EXPECT_LE(state.readTimeoutMs, 1000u);
          EXPECT_GT(state.writeTimeoutMs, 0u);
          EXPECT_LE(state.writeTimeoutMs, 1000u);
        }
      }
    }

    // Present interfaces are open, and in a session, exactly where a slot holds them.
    for (int position = 0; position < simulator.BoardCount(); ++position) {
      // After unplugOpenFirst the positions in `holds` belong to boards that are gone, and other
      // boards may have moved into them, so no present interface is expected to be open.
      bool held = std::find(holds.begin(), holds.end(), position) != holds.end() && !row->unplugOpenFirst;
      EXPECT_EQ(simulator.State(position).open, held) << "position " << position;
      EXPECT_EQ(simulator.State(position).hasSession, held) << "position " << position;
    }
    for (std::int16_t number = 0; number < BoardCount; ++number) {
      SCOPED_TRACE(::testing::Message() << "board " << number);
      if (holds[number] < 0) {
        ExpectClosed(number);
        continue;
      }
      const BoardSlot &slot = table.slots[number];
      EXPECT_EQ(slot.isOpen, 1);
      EXPECT_EQ(slot.interfaceIndex, holds[number]);
      // Only a successful Open of this very number may replace the handles. A refused one, or one
      // for another board, has to leave them as Arrange recorded them.
      if (number != asked || expected.status != Status_Ok) {
        EXPECT_EQ(slot.deviceHandle, before[number].deviceHandle);
        EXPECT_EQ(slot.usbHandle, before[number].usbHandle);
      }
      // The slot of an unplugged board stays open and keeps its handles; only its transfers fail.
      // There is no present interface to inspect, so the remaining checks are skipped.
      if (row->unplugOpenFirst) {
        EXPECT_EQ(WriteOutputs(platform, table, number, 0x01), Status_TransferFailed);
        continue;
      }
      // The open board's transfers are bounded, so no line operation hangs.
      sim::BoardState state = simulator.State(holds[number]);
      EXPECT_EQ(state.readTimeoutMs, TransferTimeoutMs);
      EXPECT_EQ(state.writeTimeoutMs, TransferTimeoutMs);
      // Gives each board its own value, so a write that lands on the wrong board shows: board 0
      // gets 0x11 and board 3 gets 0x44, while for 15 the product 0x110 is cut to 0x10 by the
      // cast.
      auto outputs = static_cast<std::uint8_t>(0x11 * (number + 1));
      EXPECT_EQ(WriteOutputs(platform, table, number, outputs), Status_Ok);
      EXPECT_EQ(simulator.State(holds[number]).outputsWire, EncodeOutputs(outputs));
    }
    // The loop above covers valid numbers only, so an asked number outside the range gets its
    // check here.
    if (!InRange(asked)) ExpectClosed(asked);
    return status;
  }

  // Close does nothing, and the line operations refuse without a call.
  void ExpectClosed(std::int16_t number) {
    if (InRange(number)) {
      EXPECT_EQ(table.slots[number].isOpen, 0);
    }
    // Compares the log's length instead of clearing it, so the check can run in the middle of a
    // test without losing what was logged before.
    std::size_t calls = simulator.Log().size();
    // A marker value: a refused read must leave the caller's byte alone, so 0xAA has to survive
    // both read calls below.
    std::uint8_t byte = 0xAA;
    Close(number);
    EXPECT_EQ(WriteOutputs(platform, table, number, 0xFF), Status_BadBoard);
    EXPECT_EQ(ReadInputs(platform, table, number, &byte), Status_BadBoard);
    EXPECT_EQ(SetEdgeDetection(platform, table, number, 0xFF, 1), Status_BadBoard);
    EXPECT_EQ(ReadEdgeDetection(platform, table, number, &byte), Status_BadBoard);
    EXPECT_EQ(byte, 0xAA);
    EXPECT_EQ(simulator.Log().size(), calls);
  }

  // The row from its start: the Open, then the same Open once more.
  void Run(const OpenCase &row, std::int16_t asked) {
    Arrange(row, asked);
    if (HasFatalFailure()) return;
    BoardStatus status = OpenAndCheck(row.outcome, true);
    // Closing after a success makes the second Open start from a closed slot; without it the
    // answer would be Status_AlreadyOpen. After a failure there is nothing to close, and the
    // second Open shows whether the first left something behind.
    if (status == Status_Ok) Close(asked);
    OpenAndCheck(row.again, false);
  }

  // Points at the caller's row without copying it, so the row has to outlive the test body.
  // Arrange must run before OpenAndCheck, which reads this and `asked`.
  const OpenCase *row = nullptr;
  std::int16_t asked = 0;
  std::vector<BoardSlot> before;
};

using AskedCase = std::tuple<const OpenCase *, std::int16_t>;

// Makes one test for each pair of row and asked number. The loop variable has to be a reference,
// because the stored pointer must lead to the row in the table and not to a copy that ends with
// the loop step. A row that asks for no number yields no test.
std::vector<AskedCase> AskedCases() {
  std::vector<AskedCase> cases;
  for (const OpenCase &row : open_cases::openCases)
    for (std::int16_t number : row.asked) cases.emplace_back(&row, number);
  return cases;
}

class OpenCaseTest : public OpenCaseRunner, public ::testing::WithParamInterface<AskedCase> {};

TEST_P(OpenCaseTest, OpenGivesTheRowsOutcome) { Run(*std::get<0>(GetParam()), std::get<1>(GetParam())); }

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become underscores and a minus sign is spelled out: asking for -1 gives a name ending in
// "_minus1".
INSTANTIATE_TEST_SUITE_P(Rows, OpenCaseTest, ::testing::ValuesIn(AskedCases()),
                         [](const ::testing::TestParamInfo<AskedCase> &info) {
                           std::string name;
                           // The cast matters because std::isalnum is undefined for negative
                           // values, which a plain char can hold.
                           for (const char *c = std::get<0>(info.param)->name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           // Widened to int so that the negation below is sound even for -32768,
                           // whose positive counterpart does not fit in 16 bits.
                           int number = std::get<1>(info.param);
                           return name + (number < 0 ? "_minus" : "_") +
                                  std::to_string(number < 0 ? -number : number);
                         });

// Board 0 is plugged in on purpose: being present is not enough, and a slot nobody opened refuses
// transfers without a platform call.
TEST_F(OpenCloseTest, FreshTableHasEveryBoardClosed) {
  AddBoard(0);
  for (std::int16_t boardNumber = 0; boardNumber < BoardCount; ++boardNumber) {
    std::uint8_t byte = 0xAA;
    EXPECT_EQ(WriteOutputs(platform, table, boardNumber, 0), Status_BadBoard);
    EXPECT_EQ(ReadInputs(platform, table, boardNumber, &byte), Status_BadBoard);
    EXPECT_EQ(byte, 0xAA);
    Close(boardNumber);
  }
  EXPECT_THAT(simulator.Log(), IsEmpty());
}

TEST_F(OpenCaseRunner, TheMatchIsOpenedWithTheArgumentsOfTheLibrary) {
  Arrange(open_cases::OpenCaseNamed("the board that reports the number"), 3);
  ASSERT_EQ(OpenAndCheck(row->outcome, true), Status_Ok);
  sim::BoardState state = simulator.State(1);
  // The expected values are written as plain numbers, so the check does not follow along if one of
  // the named constants in `win` is changed.
  EXPECT_EQ(state.createAccess, 0xC0000000u);
  EXPECT_EQ(state.createShare, 3u);
  EXPECT_EQ(state.createDisposition, 3u);
  EXPECT_EQ(state.createFlags, 0x40000080u);
}

// What a program leaves on an interface when it sends a request and ends
// before it reads the reply (or a probe whose read timed out): the reply
// waits on the device for whoever reads next. `delayMs`: when it arrives.
void LeaveUnreadReply(sim::Simulator &simulator, sim::Board &board, std::uint8_t command,
                      std::uint32_t delayMs = 0) {
  // Goes through the platform's own calls, as another program would. `board` must be the
  // simulator's own object from BoardAt, because the delay set below has to take effect during the
  // write.
  const Platform &p = simulator.platform();
  Handle file = p.createFile(p.context, board.path.c_str(), win::GenericRead | win::GenericWrite,
                             win::FileShareRead | win::FileShareWrite, win::OpenExisting,
                             win::FileAttributeNormal | win::FileFlagOverlapped);
  UsbHandle session = nullptr;
  ASSERT_TRUE(p.winUsbInitialize(p.context, file, &session));
  std::uint32_t keptDelay = board.replyDelayMs;
  // The delay is in force only while the request is written, so it belongs to this one reply. The
  // board's own delay is put back afterwards and governs later requests.
  board.replyDelayMs = delayMs;
  std::uint8_t request[MessageBufferSize] = {command, RequestPadding};
  std::uint32_t written = 0;
  EXPECT_TRUE(p.winUsbWritePipe(p.context, session, RequestPipe, request, 2, &written));
  board.replyDelayMs = keptDelay;
  // The session ends before its file handle is closed. Both must go, because an interface that is
  // still held refuses the next open, and the probe under test would never get as far as the
  // waiting reply.
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

// Each row spoils the probe of the interface at position 0 in one way, by a
// platform call rather than by the board (open_cases.h has those). The board
// at position 1 reports the same number, so the search must pass over
// position 0 and open position 1, releasing all that the spoilt probe took.
struct ProbeFault {
  const char *name;
  // A plain function pointer, so the rows' lambdas cannot capture anything and get what they need
  // through the two parameters.
  void (*spoil)(sim::Simulator &simulator, sim::Board &board);
};

// FailCall's last argument picks which call of that kind fails, and leaving it out means the
// first. Where a row gives 2 for the device list, the first list serves the counting and has to
// succeed, or the whole Open would fail instead of one probe.
const ProbeFault probeFaults[] = {
    // The first read is the drain's, which times out; the second the answer's.
    {"answer read fails",
     [](sim::Simulator &s, sim::Board &) { s.FailCall(Call::WinUsbReadPipe, sim::err::GenFailure, 2); }},
    {"clearing old replies fails",
     [](sim::Simulator &s, sim::Board &) { s.FailCall(Call::WinUsbReadPipe, sim::err::DeviceNotConnected); }},
    {"old replies keep coming",
     [](sim::Simulator &s, sim::Board &b) {
       // One reply for each drain read the probe may make, so it never sees a quiet one and gives
       // up on the board. The replies carry the right board number, so a probe that took one for
       // its answer would wrongly open position 0.
       for (std::uint32_t i = 0; i < MaxDrainReads; ++i) LeaveUnreadReply(s, b, Cmd_BoardId);
     }},
    // Counting makes three enumeration calls (positions 0, 1 and the end);
    // the fourth is the path lookup of position 0.
    {"interface not enumerated",
     [](sim::Simulator &s, sim::Board &) {
       s.FailCall(Call::EnumDeviceInterfaces, sim::err::NoMoreItems, 4);
     }},
    {"size query fails otherwise",
     [](sim::Simulator &s, sim::Board &) {
       // The size query is expected to fail for want of buffer space, which is how Windows reports
       // the size needed. This is a different error, so no size can be taken from it.
       s.FailCall(Call::GetDeviceInterfaceDetail, sim::err::InvalidParameter);
     }},
    {"no memory for the detail",
     [](sim::Simulator &s, sim::Board &) { s.FailCall(Call::LocalAlloc, sim::err::NotEnoughMemory); }},
    {"detail read fails",
     [](sim::Simulator &s, sim::Board &) {
       // The first detail call asks for the size and the second fetches the path, so the failure
       // comes when the buffer has already been allocated and must be released.
       s.FailCall(Call::GetDeviceInterfaceDetail, sim::err::GenFailure, 2);
     }},
    {"list fails for the path",
     [](sim::Simulator &s, sim::Board &) { s.FailCall(Call::GetClassDevs, sim::err::NotEnoughMemory, 2); }},
};

// GoogleTest finds this by argument lookup and uses it in failure messages; without it the struct
// would be printed as raw bytes.
void PrintTo(const ProbeFault &fault, std::ostream *out) { *out << fault.name; }

// A fault that changed the probe's result into another number would show
// only for that number: run every fault for the edge numbers too.
class ProbeFaultTest : public BoardFixture,
                       public ::testing::WithParamInterface<std::tuple<ProbeFault, std::uint8_t>> {};

TEST_P(ProbeFaultTest, SpoiltProbeIsPassedOver) {
  const auto &[fault, number] = GetParam();
  int spoilt = AddBoard(number);
  AddBoard(number);
  // Comes after both boards are added, since the row that counts enumeration calls relies on
  // exactly two interfaces being present.
  fault.spoil(simulator, simulator.BoardAt(spoilt));

  ASSERT_EQ(Open(number), Status_Ok);
  EXPECT_EQ(table.slots[number].interfaceIndex, 1);
  EXPECT_FALSE(simulator.State(spoilt).open);
  EXPECT_FALSE(simulator.State(spoilt).hasSession);
}

// Eight faults with three numbers each give 24 tests. Number 0 would expose a failed probe whose
// zeroed result is read as a board number.
INSTANTIATE_TEST_SUITE_P(EveryProbeFault, ProbeFaultTest,
                         ::testing::Combine(::testing::ValuesIn(probeFaults),
                                            ::testing::Values<std::uint8_t>(0, 6, 15)),
                         [](const ::testing::TestParamInfo<std::tuple<ProbeFault, std::uint8_t>> &info) {
                           std::string name;
                           for (const char *c = std::get<0>(info.param).name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           // std::to_string takes the uint8_t as an integer, so board 15 gives
                           // "_board15" and not a control character.
                           return name + "_board" + std::to_string(std::get<1>(info.param));
                         });

TEST_F(OpenCloseTest, MatchThatCannotBeOpenedGivesOpenFailed) {
  int position = AddBoard(4);
  // The first CreateFile is the probe's and the second is the slot's. The board has thus been
  // found already, which is why the status is Status_OpenFailed and not Status_NotFound.
  simulator.FailCall(Call::CreateFile, sim::err::AccessDenied, 2);
  EXPECT_EQ(Open(4), Status_OpenFailed);
  EXPECT_EQ(table.slots[4].isOpen, 0);
  EXPECT_FALSE(simulator.State(position).open);
}

// The row has the search for 5 pass board 3: its interface is held by slot
// 3, so the probe's open is refused and nothing reaches that board.
TEST_F(OpenCaseRunner, TwoBoardsOpenAtOnceLeaveEachOtherAlone) {
  Arrange(open_cases::OpenCaseNamed("two boards open at once"), 5);
  ASSERT_EQ(OpenAndCheck(row->outcome, true), Status_Ok);
  const int three = 0, five = 1;

  EXPECT_EQ(WriteOutputs(platform, table, 3, 0x01), Status_Ok);
  EXPECT_EQ(WriteOutputs(platform, table, 5, 0x80), Status_Ok);
  // The wire carries the outputs with the bit order turned round, so 0x01 travels as 0x80 and 0x80
  // as 0x01. Had the two writes been crossed, both of these checks would fail.
  EXPECT_EQ(simulator.State(three).outputsWire, 0x80);
  EXPECT_EQ(simulator.State(five).outputsWire, 0x01);

  Close(3);
  EXPECT_EQ(table.slots[5].isOpen, 1);
  EXPECT_EQ(WriteOutputs(platform, table, 5, 0x00), Status_Ok);
}

TEST_F(OpenCloseTest, CloseEndsTheSessionThenClosesTheHandle) {
  int position = AddBoard(8);
  ASSERT_EQ(Open(8), Status_Ok);
  int lastIndex = table.slots[8].interfaceIndex;
  // Drops the calls made by Open, so the log below holds those of Close alone.
  simulator.ClearLog();

  Close(8);

  std::vector<Call> calls;
  for (const sim::CallRecord &record : simulator.Log()) calls.push_back(record.call);
  EXPECT_THAT(calls, ElementsAre(Call::WinUsbFree, Call::CloseHandle));
  EXPECT_EQ(table.slots[8].isOpen, 0);
  EXPECT_EQ(table.slots[8].deviceHandle, nullptr);
  EXPECT_EQ(table.slots[8].usbHandle, nullptr);
  // Close clears the handles and the open flag but leaves the last position in place, so
  // interfaceIndex means something only while isOpen is set.
  EXPECT_EQ(table.slots[8].interfaceIndex, lastIndex);
  EXPECT_FALSE(simulator.State(position).open);

  simulator.ClearLog();
  // A second Close has to be harmless: the handles were already released, and releasing them again
  // could hit an unrelated object that reuses the value.
  Close(8);
  EXPECT_THAT(simulator.Log(), IsEmpty());
}

TEST_F(OpenCloseTest, CloseAndOpenAgainTakesAFreshSession) {
  AddBoard(1);
  int moved = AddBoard(2);
  ASSERT_EQ(Open(2), Status_Ok);
  EXPECT_EQ(table.slots[2].interfaceIndex, moved);
  Close(2);

  // Board 2 moves from position 1 to 0. The slot still remembers 1, so the Open below succeeds
  // only if it searches again instead of trusting the old position.
  simulator.Unplug(0);
  ASSERT_EQ(Open(2), Status_Ok);
  EXPECT_EQ(table.slots[2].interfaceIndex, 0);
  EXPECT_EQ(WriteOutputs(platform, table, 2, 0xFF), Status_Ok);
}

TEST_F(OpenCloseTest, CloseReleasesAnUnpluggedBoard) {
  int position = AddBoard(0);
  ASSERT_EQ(Open(0), Status_Ok);
  simulator.Unplug(position);
  EXPECT_EQ(WriteOutputs(platform, table, 0, 0x01), Status_TransferFailed);
  // A failed transfer does not close the slot. The caller has to call Close before the number can
  // be opened again.
  EXPECT_EQ(table.slots[0].isOpen, 1);
  Close(0);
  EXPECT_EQ(table.slots[0].isOpen, 0);
  EXPECT_EQ(Open(0), Status_NotFound);
}

// A reply nobody read is never taken for an answer: not for the board
// number, and not, one exchange later, for the inputs.
TEST_F(OpenCloseTest, LateAnswerOfATimedOutProbeIsNeverTakenLater) {
  int position = AddBoard(3);
  sim::Board &board = simulator.BoardAt(position);
  // Inputs read as active where the wire bit is clear, with the end bits swapped: 0x7F clears only
  // the top bit and gives 0x01, while 0xFE clears only the lowest and gives 0x80.
  board.inputsWire = 0x7F;    // inputs 0x01
  board.replyDelayMs = 1500;  // busy: answers after the probe gave up
  EXPECT_EQ(Open(3), Status_NotFound);
  EXPECT_EQ(simulator.State(position).queuedReplies, 1u);

  simulator.AdvanceMs(1000);  // the late answer arrives meanwhile
  board.replyDelayMs = 0;
  // The late reply is now waiting on the device. This Open has to discard it before asking, or
  // each later read would get the answer to the request before it.
  ASSERT_EQ(Open(3), Status_Ok);
  EXPECT_EQ(simulator.State(position).queuedReplies, 0u) << "the open slot starts in step";
  std::uint8_t inputs = 0xAA, edges = 0xAA;
  EXPECT_EQ(ReadInputs(platform, table, 3, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x01);
  EXPECT_EQ(ReadEdgeDetection(platform, table, 3, &edges), Status_Ok);
  EXPECT_EQ(edges, 0x00);
}

TEST_F(OpenCloseTest, ReplyLeftByAnEarlierProgramIsNeverTaken) {
  int position = AddBoard(9);
  sim::Board &board = simulator.BoardAt(position);
  // With the old reading taken for an answer, this board would appear to be number 7, which is why
  // Open(7) below must find nothing.
  board.inputsWire = 0x07;  // as a board number: 7
  LeaveUnreadReply(simulator, board, Cmd_Read);
  EXPECT_EQ(Open(7), Status_NotFound) << "an old reply to Cmd_Read is no board number";

  board.inputsWire = 0xFE;  // inputs 0x80
  LeaveUnreadReply(simulator, board, Cmd_BoardId);
  LeaveUnreadReply(simulator, board, Cmd_Read);
  ASSERT_EQ(Open(9), Status_Ok);
  std::uint8_t inputs = 0xAA;
  EXPECT_EQ(ReadInputs(platform, table, 9, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x80) << "the board number or an old reading taken for the inputs";
  // An old reading would decode to the same 0x80, so the empty queue is what tells them apart:
  // taking a stale reply first would leave the fresh one waiting.
  EXPECT_EQ(simulator.State(position).queuedReplies, 0u);
}

TEST_F(OpenCloseTest, LongAnswerToTheProbeLeavesNothingForTheSlot) {
  int position = AddBoard(5);
  sim::Board &board = simulator.BoardAt(position);
  // The usual two bytes plus the four of the tail. A probe that read only two would leave the rest
  // on the pipe, to be taken for the reply to the slot's first request.
  board.replyLength = 6;
  board.replyTail = {0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(Open(5), Status_Ok);
  EXPECT_EQ(simulator.State(position).queuedReplies, 0u);
  board.replyLength = 2;
  board.inputsWire = 0x00;
  std::uint8_t inputs = 0xAA;
  EXPECT_EQ(ReadInputs(platform, table, 5, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0xFF);
}

// What the header promises: per interface at most MaxDrainReads drain waits
// and one time-out for each transfer; per Open 16 times that.
constexpr std::uint64_t WorstProbeMs = MaxDrainReads * ProbeDrainMs + 2 * ProbeTimeoutMs;
// Stops the build when one of the constants changes, so the documented figure cannot drift
// unnoticed. Sixteen such probes come to 33280 ms.
static_assert(WorstProbeMs == 2080, "the figure the header and README give");

TEST_F(OpenCloseTest, OneBoardSlowOnBothTransfersCostsTheStatedWorstCase) {
  int position = AddBoard(2);
  sim::Board &board = simulator.BoardAt(position);
  // Old replies that trickle in just within each drain read's bound keep the
  // drain going as long as it may without giving up on the board.
  for (std::uint32_t i = 1; i < MaxDrainReads; ++i)
    LeaveUnreadReply(simulator, board, Cmd_Read, i * ProbeDrainMs);
  // Set only after the old replies have been left: the helper restores the reply delay but not
  // this one, so its own writes would take the time too and shift the arrival of the replies.
  board.writeDelayMs = ProbeTimeoutMs;      // takes the request at the last moment
  board.replyDelayMs = 5 * ProbeTimeoutMs;  // and answers far too late
  std::uint64_t start = simulator.NowMs();
  EXPECT_EQ(Open(2), Status_NotFound);
  // Each old reply uses up a full drain wait and the last drain read times out, which makes
  // MaxDrainReads waits. The write then takes its whole bound, and the read of the answer times
  // out.
  EXPECT_EQ(simulator.NowMs() - start, WorstProbeMs);
  // Shows that the board was still asked for its number after the long drain; the earlier requests
  // are the Cmd_Read ones from the helper.
  EXPECT_EQ(simulator.State(position).requests.back(), (std::vector<std::uint8_t>{Cmd_BoardId, 0}));
}

TEST_F(OpenCloseTest, SixteenSlowBoardsStayWithinTheStatedBoundForAWholeOpen) {
  for (int i = 0; i < 16; ++i) {
    sim::Board &board = simulator.BoardAt(AddBoard(static_cast<std::uint8_t>(i)));
    board.writeDelayMs = ProbeTimeoutMs;
    board.replyDelayMs = 5 * ProbeTimeoutMs;
  }
  std::uint64_t start = simulator.NowMs();
  // None of the boards answers in time, so the search has to go through all sixteen before it
  // gives up.
  EXPECT_EQ(Open(15), Status_NotFound);
  std::uint64_t elapsed = simulator.NowMs() - start;
  // No old replies are waiting here, so the first drain read finds the pipe quiet and one wait per
  // board is enough.
  EXPECT_EQ(elapsed, 16 * (ProbeDrainMs + 2 * ProbeTimeoutMs)) << "one drain wait and two time-outs each";
  EXPECT_LE(elapsed, 16 * WorstProbeMs);
}

TEST_F(OpenCloseTest, AnsweringBoardCostsOneDrainWait) {
  AddBoard(1);
  std::uint64_t start = simulator.NowMs();
  ASSERT_EQ(Open(1), Status_Ok);
  // The clock is the simulator's, so the figure is exact. The board answers without delay, and the
  // one cost is the drain read that waits for an old reply and finds none.
  EXPECT_EQ(simulator.NowMs() - start, ProbeDrainMs);
  // Three for the probe, two for the open slot's bounds.
  EXPECT_EQ(simulator.CallCount(Call::WinUsbSetPipePolicy), 5);
  // One drain read and one for the answer. Opening the slot afterwards reads nothing.
  EXPECT_EQ(simulator.CallCount(Call::WinUsbReadPipe), 2);
}

TEST_F(OpenCloseTest, BoardUnpluggedBetweenItsProbeAndTheOpenGivesOpenFailed) {
  int position = AddBoard(4);
  // The probe ends its session, then closes its handle; the cable goes in between.
  simulator.UnplugAtCall(position, Call::WinUsbFree);
  // The number was already confirmed when the board vanished, so the search counts as successful
  // and the failure is that of the slot's own open.
  EXPECT_EQ(Open(4), Status_OpenFailed);
  EXPECT_EQ(table.slots[4].isOpen, 0);
}

TEST_F(OpenCloseTest, ReplugTakesAFreshSessionWherePositionsChanged) {
  int position = AddBoard(0);
  ASSERT_EQ(Open(0), Status_Ok);
  UsbHandle before = table.slots[0].usbHandle;
  int id = simulator.Unplug(position);
  std::uint8_t inputs = 0xAA;
  EXPECT_EQ(ReadInputs(platform, table, 0, &inputs), Status_TransferFailed);
  EXPECT_EQ(inputs, 0xAA);
  // The slot is still marked open after the failed read, and without this Close the later Open
  // would be refused as already open.
  Close(0);

  AddBoard(6);
  // The id follows the board while its position does not: board 6 took position 0 when it was
  // added, so the replugged board comes in at 1.
  EXPECT_EQ(simulator.PositionOfId(simulator.Replug(id)), 1) << "back behind another board";
  ASSERT_EQ(Open(0), Status_Ok);
  EXPECT_EQ(table.slots[0].interfaceIndex, 1);
  // The old session died with the unplugging, so a slot that kept its former handle would fail
  // here.
  EXPECT_NE(table.slots[0].usbHandle, before);
  simulator.BoardAt(1).inputsWire = 0x00;
  EXPECT_EQ(ReadInputs(platform, table, 0, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0xFF);
}

}  // namespace
}  // namespace tobrelio

namespace tobrelio {
namespace {

// Tobrel_Device_List: each row sets up the interfaces (and opens some
// boards), then lists them.
struct ListCase {
  const char *name;
  std::function<void(sim::Simulator &, BoardFixture &)> setUp;
  // Board numbers, unlike openFirst in open_cases.h, which holds positions.
  std::vector<std::int16_t> openFirst;
  BoardStatus status;
  std::uint16_t boards;  // the mask expected on Status_Ok
};

sim::Board Numbered(std::uint8_t number) {
  sim::Board board;
  board.boardNumber = number;
  return board;
}

const ListCase listCases[] = {
    {"no interface", [](sim::Simulator &, BoardFixture &) {}, {}, Status_Ok, 0},
    {"several boards",
     [](sim::Simulator &s, BoardFixture &) {
       // The bit for board n is 1 << n whatever the plugging order, so 3, 0 and 15 give 0x8009.
       for (std::uint8_t n : {3, 0, 15}) s.AddBoard(Numbered(n));
     },
     {},
     Status_Ok,
     1u << 0 | 1u << 3 | 1u << 15},
    {"boards open here count, unasked",
     [](sim::Simulator &s, BoardFixture &) {
       for (std::uint8_t n : {3, 5}) s.AddBoard(Numbered(n));
     },
     {5},
     Status_Ok,
     1u << 3 | 1u << 5},
    {"silent board",
     [](sim::Simulator &s, BoardFixture &) {
       // The faulty board comes first in this row and in the two after it, so a listing that
       // stopped at the first failure would miss board 2.
       sim::Board silent = Numbered(7);
       silent.answers = false;
       s.AddBoard(silent);
       s.AddBoard(Numbered(2));
     },
     {},
     Status_Ok,
     1u << 2},
    {"board held by another program",
     [](sim::Simulator &s, BoardFixture &) {
       sim::Board held = Numbered(7);
       held.heldElsewhere = true;
       s.AddBoard(held);
       s.AddBoard(Numbered(2));
     },
     {},
     Status_Ok,
     1u << 2},
    {"no session",
     [](sim::Simulator &s, BoardFixture &) {
       sim::Board broken = Numbered(7);
       broken.failInitialize = true;
       s.AddBoard(broken);
       s.AddBoard(Numbered(2));
     },
     {},
     Status_Ok,
     1u << 2},
    {"numbers above 15",
     [](sim::Simulator &s, BoardFixture &) {
       // The mask has bits for 0 to 15 only. The three larger numbers must be skipped and not
       // wrapped round: cut to four bits, 16 would pass for board 0 and 255 for board 15.
       for (std::uint8_t n : {16, 0x80, 255, 1}) s.AddBoard(Numbered(n));
     },
     {},
     Status_Ok,
     1u << 1},
    {"two boards with one number",
     [](sim::Simulator &s, BoardFixture &) {
       // Both boards set the same bit, so the mask shows that number 4 is present but not that it
       // occurs twice.
       for (std::uint8_t n : {4, 4}) s.AddBoard(Numbered(n));
     },
     {},
     Status_Ok,
     1u << 4},
    {"leftover reply",
     [](sim::Simulator &s, BoardFixture &) {
       sim::Board board = Numbered(6);
       board.inputsWire = 9;  // the old reply would read as number 9
       s.AddBoard(board);
       // The reply lies on the interface, so the board has to be added before one can be left
       // there.
       LeaveUnreadReply(s, s.BoardAt(0), Cmd_Read);
     },
     {},
     Status_Ok,
     1u << 6},
    {"seventeen interfaces",
     [](sim::Simulator &s, BoardFixture &) {
       // One interface more than the sixteen allowed. The numbers run from 0 to 15 and then 0
       // again, so each is valid by itself and only the count is refused.
       for (int i = 0; i < 17; ++i) s.AddBoard(Numbered(static_cast<std::uint8_t>(i % 16)));
     },
     {},
     Status_TooManyInterfaces,
     0},
};

class ListTest : public BoardFixture, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, ListsTheBoardsThatAreThere) {
  const ListCase &row = GetParam();
  row.setUp(simulator, *this);
  for (std::int16_t number : row.openFirst) ASSERT_EQ(Open(number), Status_Ok);
  std::vector<BoardSlot> before(std::begin(table.slots), std::end(table.slots));
  std::vector<std::size_t> requestsBefore;
  for (int position = 0; position < simulator.BoardCount(); ++position)
    requestsBefore.push_back(simulator.State(position).requests.size());

  // A marker that no row expects as a mask. When the listing fails, it must still be there,
  // because the result is written on success only.
  std::uint16_t boards = 0xA5A5;
  EXPECT_EQ(ListBoards(platform, table, &boards), row.status);
  EXPECT_EQ(boards, row.status == Status_Ok ? row.boards : 0xA5A5);

  ExpectOnlyOpenSlotsLive();  // no list, handle or session left behind
  for (int number = 0; number < BoardCount; ++number) {
    EXPECT_EQ(table.slots[number].isOpen, before[number].isOpen) << number;
    EXPECT_EQ(table.slots[number].usbHandle, before[number].usbHandle) << number;
  }
  for (int position = 0; position < simulator.BoardCount(); ++position) {
    bool openHere = false;
    // Takes the position from the slot, since openFirst names board numbers and the requests are
    // counted by position.
    for (std::int16_t number : row.openFirst) openHere |= table.slots[number].interfaceIndex == position;
    std::size_t asked = simulator.State(position).requests.size() - requestsBefore[position];
    // A board open here is listed from its slot and not asked again, which would disturb its
    // session. When the listing is refused, no board may have been asked at all.
    if (openHere || row.status != Status_Ok) {
      EXPECT_EQ(asked, 0u) << "position " << position << " was asked";
    }
  }
  // Open boards still answer on their own sessions.
  for (std::int16_t number : row.openFirst) EXPECT_EQ(WriteOutputs(platform, table, number, 0x01), Status_Ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListTest, ::testing::ValuesIn(listCases),
                         [](const ::testing::TestParamInfo<ListCase> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(ListNullTest, NullAddressAsksNothing) {
  sim::Simulator simulator;
  simulator.AddBoard(Numbered(3));
  // Starts with each slot zeroed, that is, closed, as this test has no fixture to provide a table.
  BoardTable table{};
  EXPECT_EQ(ListBoards(simulator.platform(), table, nullptr), Status_BadBoard);
  EXPECT_THAT(simulator.Log(), IsEmpty());
}

}  // namespace
}  // namespace tobrelio
