// Every platform call failing in turn. Each scenario runs once clean to
// number its platform calls; then, for every step k, once with call k failing
// (with each error that call really gives), once with call k and every call
// after it failing, and once with the board unplugged just before call k.
// After every run: the status is one the header documents and fits the step
// the fault fell on; nothing is left alive but the open slots' handles and
// sessions (and what a failed release itself kept); a failed Open leaves the
// slot closed and a clean retry works; the caller's byte is untouched unless
// the result is Status_Ok; nothing waits for ever; a reply left behind by a
// failed exchange is never taken as a later answer; List reports every open
// board and no board that is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "protocol.h"
#include "sim.h"
#include "step_platform.h"

namespace tobrelio {
namespace {

using sim::Call;
namespace err = sim::err;

enum class Act { Open, Close, Write, Read, EdgeSet, EdgeRead, List };

struct Scenario {
  const char *name;
  std::vector<sim::Board> boards;        // in enumeration order
  std::vector<std::int16_t> openBefore;  // opened during set-up, before numbering starts
  Act act;
  std::int16_t boardNumber;
  int target;  // position of the board the act concerns
  // Set-up ends with a Read whose answer came too late: the slot is unsettled
  // and the late answer waits on the reply pipe.
  bool lateAnswerBefore = false;
};

void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

enum class Mode {
  Fail,          // call k fails
  FailFromHere,  // call k and every later call fail, but releases (an unplugged board's handles still close)
  Unplug,        // the board is unplugged just before call k
};

struct Fault {
  Mode mode;
  int step;
  Call call;
  std::uint32_t error;
};

std::string Describe(const Fault &fault) {
  static const char *const modes[] = {"fails", "and every later call fail", "is preceded by an unplug"};
  return "step " + std::to_string(fault.step) + " (" + sim::CallName(fault.call) + ") " +
         modes[static_cast<int>(fault.mode)] + ", error " + std::to_string(fault.error);
}

const std::set<BoardStatus> openStatuses = {Status_Ok,          Status_BadBoard,
                                            Status_AlreadyOpen, Status_TooManyInterfaces,
                                            Status_OpenFailed,  Status_NotFound};
const std::set<BoardStatus> lineStatuses = {Status_Ok, Status_BadBoard, Status_TransferFailed};

// Where each call of a clean Open falls: counting, the probe of an earlier
// position, the probe that matched, or the final open.
enum class Phase { Count, EarlierProbe, MatchingProbe, FinalOpen };

struct Step {
  Call call;
  bool ok;  // in the clean run
  Phase phase;
  int enumeration;  // counting's enumeration calls: the position asked for
};

std::vector<Step> Classify(const std::vector<Call> &calls, const std::vector<bool> &ok) {
  std::vector<Step> steps;
  const auto firstDestroy = std::find(calls.begin(), calls.end(), Call::DestroyDeviceInfoList);
  const std::size_t countEnd = static_cast<std::size_t>(firstDestroy - calls.begin()) + 1;
  std::size_t lastProbe = 0;
  for (std::size_t i = countEnd; i < calls.size(); ++i)
    if (calls[i] == Call::GetClassDevs) lastProbe = i;
  // The final open: the handle, the session and the time-outs of both pipes.
  const std::vector<Call> finalOpen = {Call::CreateFile, Call::WinUsbInitialize, Call::WinUsbSetPipePolicy,
                                       Call::WinUsbSetPipePolicy};
  const bool opened = calls.size() >= finalOpen.size() &&
                      std::equal(finalOpen.begin(), finalOpen.end(), calls.end() - finalOpen.size());
  int enumeration = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Step step{calls[i], ok[i], Phase::EarlierProbe, -1};
    if (i < countEnd) {
      step.phase = Phase::Count;
      if (calls[i] == Call::EnumDeviceInterfaces) step.enumeration = enumeration++;
    } else if (opened && i >= calls.size() - finalOpen.size()) {
      step.phase = Phase::FinalOpen;
    } else if (i >= lastProbe) {
      step.phase = Phase::MatchingProbe;
    }
    steps.push_back(step);
  }
  return steps;
}

// What an Open of the board at `target` may return with `fault`.
std::set<BoardStatus> OpenOutcomes(const Fault &fault, const Step &step, int target) {
  if (fault.mode != Mode::Fail) return {Status_NotFound, Status_OpenFailed};
  // The probe's read that finds the reply pipe empty times out in the clean
  // run too.
  if (!step.ok && step.call == Call::WinUsbReadPipe && fault.error == err::SemTimeout) return {Status_Ok};
  switch (step.phase) {
    case Phase::Count:
      // A cut count hides the board; a list that cannot be destroyed hides nothing.
      if (step.call == Call::GetClassDevs) return {Status_NotFound};
      if (step.call == Call::EnumDeviceInterfaces)
        return {step.enumeration <= target ? Status_NotFound : Status_Ok};
      return {Status_Ok};
    case Phase::EarlierProbe:
      return {Status_Ok};
    case Phase::MatchingProbe:
      // Once the path is read, its list and block are no longer needed; a
      // session or handle the probe could not release keeps the device busy.
      if (step.call == Call::LocalFree || step.call == Call::DestroyDeviceInfoList) return {Status_Ok};
      if (step.call == Call::WinUsbFree || step.call == Call::CloseHandle) return {Status_OpenFailed};
      return {Status_NotFound};
    case Phase::FinalOpen:
      return {Status_OpenFailed};
  }
  return {};
}

class SweepRun {
 public:
  explicit SweepRun(const Scenario &scenario) : scenario_(scenario) {
    for (const sim::Board &board : scenario.boards) simulator_.AddBoard(board);
    for (std::int16_t number : scenario.openBefore) {
      EXPECT_EQ(OpenBoard(platform_, table_, number), Status_Ok) << "set-up Open of " << number;
    }
    for (std::int16_t number : scenario.openBefore) heldBefore_.push_back(table_.slots[number]);
    if (scenario.lateAnswerBefore) {
      std::uint8_t ignored = 0;
      simulator_.FailCall(Call::WinUsbReadPipe, err::SemTimeout);
      EXPECT_EQ(ReadInputs(platform_, table_, scenario.boardNumber, &ignored), Status_TransferFailed);
      EXPECT_EQ(simulator_.State(scenario.target).queuedReplies, 1u) << "set-up leaves a late answer";
    }
  }

  // Runs the act with `fault` placed (no fault: step 0); returns the status
  // (Status_Ok for Close) and the calls it made.
  BoardStatus Perform(const Fault *fault, std::vector<Call> *calls) {
    stepped_.SetStepHook([this, fault, calls](int step, Call call) -> std::uint32_t {
      if (calls != nullptr) calls->push_back(call);
      if (fault == nullptr || step < fault->step) return 0;
      switch (fault->mode) {
        case Mode::Fail:
          if (step != fault->step) break;
          // Only a time-out leaves the reply queued for a later read.
          if (call == Call::WinUsbReadPipe && fault->error != err::SemTimeout) return fault->error;
          simulator_.FailCall(call, fault->error);
          break;
        case Mode::FailFromHere:
          if (call == Call::WinUsbReadPipe) return fault->error;
          if (!stepping::IsRelease(call)) simulator_.FailCall(call, fault->error);
          break;
        case Mode::Unplug:
          if (step == fault->step) simulator_.Unplug(scenario_.target);
          break;
      }
      return 0;
    });
    BoardStatus status = Do(stepped_.platform());
    stepped_.SetStepHook({});
    return status;
  }

  // Whether each of the last `count` calls succeeded.
  std::vector<bool> Outcomes(std::size_t count) const {
    std::vector<sim::CallRecord> log = simulator_.Log();
    std::vector<bool> ok;
    for (std::size_t i = log.size() - count; i < log.size(); ++i) ok.push_back(log[i].ok);
    return ok;
  }

  void Check(const Fault &fault, BoardStatus status, const std::set<BoardStatus> &allowed) {
    SCOPED_TRACE(Describe(fault));
    const bool isOpenAct = scenario_.act == Act::Open || scenario_.act == Act::List;
    if (scenario_.act != Act::Close) {
      EXPECT_EQ((isOpenAct ? openStatuses : lineStatuses).count(status), 1u)
          << "undocumented status " << status;
      EXPECT_EQ(allowed.count(status), 1u) << "status " << status;
    }
    EXPECT_FALSE(simulator_.Hung());

    // A failed release keeps its own resource; the library releases the rest.
    const bool failedRelease = fault.mode == Mode::Fail && stepping::IsRelease(fault.call);
    auto kept = [&](Call call) { return failedRelease && fault.call == call ? 1 : 0; };
    sim::Live live = simulator_.LiveResources();
    int open = OpenSlots();
    EXPECT_EQ(live.lists, kept(Call::DestroyDeviceInfoList));
    EXPECT_EQ(live.detailBlocks, kept(Call::LocalFree));
    EXPECT_EQ(live.files, open + kept(Call::CloseHandle));
    EXPECT_EQ(live.sessions, open + kept(Call::WinUsbFree));
    for (const std::string &violation : simulator_.Violations()) {
      // Releasing in order after a release the platform refused is no fault.
      const bool follows =
          (kept(Call::WinUsbFree) && violation.find("while WinUSB session") != std::string::npos) ||
          (kept(Call::DestroyDeviceInfoList) &&
           violation.find("while its device information list") != std::string::npos);
      EXPECT_TRUE(follows) << violation;
    }

    // The slots opened in set-up are untouched.
    for (std::size_t i = 0; i < scenario_.openBefore.size(); ++i) {
      std::int16_t number = scenario_.openBefore[i];
      if (scenario_.act != Act::Open && number == scenario_.boardNumber) continue;
      EXPECT_EQ(table_.slots[number].isOpen, 1) << "slot " << number;
      EXPECT_EQ(table_.slots[number].deviceHandle, heldBefore_[i].deviceHandle) << "slot " << number;
      EXPECT_EQ(table_.slots[number].usbHandle, heldBefore_[i].usbHandle) << "slot " << number;
    }

    const BoardSlot &slot = table_.slots[scenario_.boardNumber];
    switch (scenario_.act) {
      case Act::Open:
        EXPECT_EQ(slot.isOpen, status == Status_Ok ? 1 : 0);
        break;
      case Act::List: {
        // A fault may hide a board from the list, never add one or drop an open one.
        EXPECT_EQ(listed_ & OpenBits(), OpenBits()) << "listed " << listed_;
        EXPECT_EQ(listed_ & ~AllBits(), 0) << "listed " << listed_;
        std::uint16_t clean = 0;
        const bool keptBusy =
            failedRelease && (fault.call == Call::WinUsbFree || fault.call == Call::CloseHandle);
        if (fault.mode != Mode::Unplug && !keptBusy) {
          EXPECT_EQ(ListBoards(platform_, table_, &clean), Status_Ok);
          EXPECT_EQ(clean, AllBits()) << "clean List after the fault";
        }
        break;
      }
      case Act::Close:
        EXPECT_EQ(slot.isOpen, 0);
        break;
      default:
        EXPECT_EQ(slot.isOpen, 1);
        if (status == Status_Ok && (scenario_.act == Act::Read || scenario_.act == Act::EdgeRead)) {
          EXPECT_EQ(byte_, ExpectedByte(scenario_.act));
        } else {
          EXPECT_EQ(byte_, Untouched);
        }
    }

    // The board works again once the platform does: a board left open is
    // used, a closed one is opened anew (plugged in again after an unplug).
    // A session or handle that the platform refused to release keeps the
    // device busy, as it would on Windows, so there is nothing to retry.
    if (failedRelease && (fault.call == Call::WinUsbFree || fault.call == Call::CloseHandle)) return;
    if (fault.mode == Mode::Unplug && simulator_.BoardCount() < static_cast<int>(scenario_.boards.size())) {
      if (slot.isOpen) {
        EXPECT_EQ(WriteOutputs(platform_, table_, scenario_.boardNumber, 0), Status_TransferFailed);
        CloseBoard(platform_, table_, scenario_.boardNumber);
      }
      simulator_.AddBoard(scenario_.boards[scenario_.target]);
    }
    if (!slot.isOpen) {
      ASSERT_EQ(OpenBoard(platform_, table_, scenario_.boardNumber), Status_Ok) << "clean retry of Open";
    }
    // Both reads, whose replies differ, so that a reply left over from the
    // faulty run would show as a wrong value.
    std::uint8_t inputs = Untouched, edges = Untouched;
    EXPECT_EQ(ReadInputs(platform_, table_, scenario_.boardNumber, &inputs), Status_Ok) << "clean retry";
    EXPECT_EQ(inputs, ExpectedByte(Act::Read));
    EXPECT_EQ(ReadEdgeDetection(platform_, table_, scenario_.boardNumber, &edges), Status_Ok)
        << "clean retry";
    EXPECT_EQ(edges, ExpectedByte(Act::EdgeRead));
    EXPECT_EQ(WriteOutputs(platform_, table_, scenario_.boardNumber, 0x81), Status_Ok);
    EXPECT_EQ(LastOutputs(), ReverseBits(0x81));
    for (std::int16_t number : scenario_.openBefore) {
      EXPECT_EQ(WriteOutputs(platform_, table_, number, 0x01), Status_Ok) << "slot " << number;
    }
  }

 private:
  static constexpr std::uint8_t Untouched = 0xAA;

  BoardStatus Do(const Platform &platform) {
    std::int16_t number = scenario_.boardNumber;
    switch (scenario_.act) {
      case Act::Open:
        return OpenBoard(platform, table_, number);
      case Act::Close:
        CloseBoard(platform, table_, number);
        return Status_Ok;
      case Act::Write:
        return WriteOutputs(platform, table_, number, 0x0F);
      case Act::Read:
        return ReadInputs(platform, table_, number, &byte_);
      case Act::EdgeSet:
        return SetEdgeDetection(platform, table_, number, 0x01, 0x02);
      case Act::EdgeRead:
        return ReadEdgeDetection(platform, table_, number, &byte_);
      case Act::List:
        return ListBoards(platform, table_, &listed_);
    }
    return Status_BadBoard;
  }

  std::uint16_t OpenBits() const {
    std::uint16_t bits = 0;
    for (int number = 0; number < BoardCount; ++number)
      if (table_.slots[number].isOpen) bits = static_cast<std::uint16_t>(bits | 1u << number);
    return bits;
  }

  // Every board of the scenario that answers, and the open ones.
  std::uint16_t AllBits() const {
    std::uint16_t bits = OpenBits();
    for (const sim::Board &board : scenario_.boards)
      if (board.answers && board.boardNumber < BoardCount)
        bits = static_cast<std::uint16_t>(bits | 1u << board.boardNumber);
    return bits;
  }

  std::uint8_t ExpectedByte(Act act) const {
    const sim::Board &board = scenario_.boards[scenario_.target];
    return act == Act::Read ? static_cast<std::uint8_t>(~ReverseBits(board.inputsWire))
                            : ReverseBits(board.edgeWire);
  }

  std::uint8_t LastOutputs() {
    int position = table_.slots[scenario_.boardNumber].interfaceIndex;
    return simulator_.State(position).outputsWire;
  }

  int OpenSlots() const {
    int open = 0;
    for (const BoardSlot &slot : table_.slots) open += slot.isOpen != 0;
    return open;
  }

  const Scenario &scenario_;
  sim::Simulator simulator_;
  const Platform &platform_ = simulator_.platform();
  stepping::SteppedPlatform stepped_{simulator_};
  BoardTable table_{};
  std::vector<BoardSlot> heldBefore_;
  std::uint8_t byte_ = Untouched;
  std::uint16_t listed_ = 0;
};

sim::Board BoardNumbered(std::uint8_t number) {
  sim::Board board;
  board.boardNumber = number;
  board.inputsWire = 0x7F;  // input line 0 alone
  board.edgeWire = 0x40;    // edge on line 1 alone
  return board;
}

std::vector<sim::Board> Boards(std::initializer_list<std::uint8_t> numbers) {
  std::vector<sim::Board> boards;
  for (std::uint8_t number : numbers) boards.push_back(BoardNumbered(number));
  return boards;
}

std::vector<sim::Board> BusySilentTargetOther() {
  std::vector<sim::Board> boards = Boards({9, 7, 3, 12});
  boards[1].answers = false;
  return boards;
}

std::vector<sim::Board> SixteenWithTargetLast() {
  std::vector<sim::Board> boards;
  for (int i = 0; i < 16; ++i) boards.push_back(BoardNumbered(static_cast<std::uint8_t>(15 - i)));
  return boards;
}

const Scenario scenarios[] = {
    {"OpenSingleBoard", Boards({3}), {}, Act::Open, 3, 0},
    // Position 0 is held by slot 9, so its probe is refused; position 1 never answers.
    {"OpenThirdOfFourBesideBusyAndSilent", BusySilentTargetOther(), {9}, Act::Open, 3, 2},
    {"OpenLastOfSixteen", SixteenWithTargetLast(), {}, Act::Open, 0, 15},
    {"Close", Boards({3}), {3}, Act::Close, 3, 0},
    {"Write", Boards({3}), {3}, Act::Write, 3, 0},
    {"Read", Boards({3}), {3}, Act::Read, 3, 0},
    {"EdgeSet", Boards({3}), {3}, Act::EdgeSet, 3, 0},
    {"EdgeRead", Boards({3}), {3}, Act::EdgeRead, 3, 0},
    {"ReadAfterALateAnswer", Boards({3}), {3}, Act::Read, 3, 0, true},
    {"WriteAfterALateAnswer", Boards({3}), {3}, Act::Write, 3, 0, true},
    {"ListOne", Boards({3}), {}, Act::List, 3, 0},
    // Board 9 at position 0 is open here; position 1 never answers.
    {"ListBesideOpenAndSilent", BusySilentTargetOther(), {9}, Act::List, 9, 0},
};

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryCallFailingInTurn) {
  const Scenario &scenario = GetParam();
  std::vector<Call> calls;
  std::vector<bool> ok;
  {
    SweepRun clean(scenario);
    BoardStatus status = clean.Perform(nullptr, &calls);
    ASSERT_EQ(status, Status_Ok) << "the scenario must succeed without faults";
    ok = clean.Outcomes(calls.size());
  }
  ASSERT_FALSE(calls.empty());
  const std::vector<Step> steps = Classify(calls, ok);
  if (scenario.act == Act::Open) {
    ASSERT_EQ(steps.back().phase, Phase::FinalOpen);
  }

  int runs = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    std::vector<Fault> faults;
    for (std::uint32_t error : stepping::ErrorsOf(steps[i].call)) {
      // A read that clears the late answer timing out instead means the
      // answer is still on its way: the one case that clearing cannot
      // reach, and the header says so.
      if (scenario.lateAnswerBefore && steps[i].call == Call::WinUsbReadPipe && steps[i].ok &&
          error == err::SemTimeout && i + 1 < steps.size() &&
          std::find_if(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end(),
                       [](const Step &later) { return later.call == Call::WinUsbWritePipe; }) != steps.end())
        continue;
      faults.push_back({Mode::Fail, k, steps[i].call, error});
    }
    faults.push_back({Mode::FailFromHere, k, steps[i].call, err::DeviceNotConnected});
    faults.push_back({Mode::Unplug, k, steps[i].call, err::DeviceNotConnected});
    for (const Fault &fault : faults) {
      SweepRun run(scenario);
      BoardStatus status = run.Perform(&fault, nullptr);
      std::set<BoardStatus> allowed;
      if (scenario.act == Act::Open) {
        allowed = OpenOutcomes(fault, steps[i], scenario.target);
      } else if (scenario.act == Act::List) {
        allowed = {Status_Ok};  // a fault hides boards, it never fails the call
      } else if (fault.mode == Mode::Fail && !steps[i].ok && fault.call == Call::WinUsbReadPipe &&
                 fault.error == err::SemTimeout) {
        allowed = {Status_Ok};  // the clearing read that finds the pipe empty times out anyway
      } else if (fault.mode == Mode::Fail && stepping::IsRelease(fault.call)) {
        allowed = {Status_Ok};  // Close: nothing to report
      } else {
        allowed = {scenario.act == Act::Close ? Status_Ok : Status_TransferFailed};
      }
      run.Check(fault, status, allowed);
      ++runs;
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  RecordProperty("runs", runs);
  RecordProperty("steps", static_cast<int>(steps.size()));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return info.param.name; });

}  // namespace
}  // namespace tobrelio
