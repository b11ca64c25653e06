// The board manager over the simulated platform: opening with the outputs
// off, failures that close a board and its return, boards found later, and
// what one board's calls may and may not wait for.
#include "board_manager.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "held_requests.h"
#include "platform_forward.h"
#include "protocol.h"
#include "sim.h"

namespace tobrelio_server {
namespace {

using tobrelio::sim::Call;
using tobrelio::sim::Simulator;

class Events : public EventLog {
 public:
  void Event(const std::string &line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(line);
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

std::uint16_t Mask(std::initializer_list<int> boards) {
  std::uint16_t mask = 0;
  for (int b : boards) mask = static_cast<std::uint16_t>(mask | 1u << b);
  return mask;
}

// Line requests (not probes) that reached the interface, in order.
std::vector<std::vector<std::uint8_t>> LineRequests(const Simulator &sim, int id) {
  std::vector<std::vector<std::uint8_t>> requests;
  for (const auto &request : sim.StateWithId(id).requests) {
    if (request[0] != tobrelio::Cmd_BoardId) requests.push_back(request);
  }
  return requests;
}

int AddBoard(Simulator &sim, int number) {
  tobrelio::sim::Board board;
  board.boardNumber = static_cast<std::uint8_t>(number);
  return sim.IdAt(sim.AddBoard(board));
}

TEST(BoardManager, OpensTheServedBoardsItFindsWithTheirOutputsOff) {
  Simulator sim;
  int id3 = AddBoard(sim, 3);
  int id9 = AddBoard(sim, 9);
  int id5 = AddBoard(sim, 5);
  Events events;
  BoardManager manager(sim.platform(), Mask({3, 5, 7}), tobrelio::TransferTimeoutMs, events);
  for (int b = 0; b < ServedBoards; ++b) EXPECT_EQ(manager.State(b), Status_NotFound) << b;

  manager.Discover();
  EXPECT_EQ(manager.State(3), 0);
  EXPECT_EQ(manager.State(5), 0);
  EXPECT_EQ(manager.State(7), Status_NotFound);  // served, not attached
  EXPECT_EQ(manager.State(9), Status_NotFound);  // attached, not served
  std::uint8_t value = 0xAA;
  EXPECT_EQ(manager.ReadInputs(9, value), Status_NotFound);
  EXPECT_EQ(manager.WriteOutputs(7, 0xFF, 0xFF), Status_NotFound);
  EXPECT_EQ(value, 0xAA);

  // The first line request each open board got switched every output off.
  const std::vector<std::uint8_t> outputsOff = {tobrelio::Cmd_Write, 0x00};
  for (int id : {id3, id5}) {
    auto requests = LineRequests(sim, id);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(requests[0].begin(), requests[0].begin() + 2), outputsOff);
  }
  EXPECT_TRUE(LineRequests(sim, id9).empty());
  EXPECT_FALSE(sim.StateWithId(id9).open);
  EXPECT_EQ(manager.ReadOutputs(3, value), Status_Ok);
  EXPECT_EQ(value, 0x00);

  // A later pass, with board 7 still missing, probes board 9 again but never
  // the interfaces the open boards hold.
  sim.ClearLog();
  int creates = sim.CallCount(Call::CreateFile);
  manager.Discover();
  for (const auto &record : sim.Log()) {
    if (record.call == Call::CreateFile) {
      EXPECT_EQ(record.position, sim.PositionOfId(id9));
    }
  }
  EXPECT_EQ(sim.CallCount(Call::CreateFile), creates + 1);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST(BoardManager, WritesChangeOnlyTheAddressedLinesAndReadsGoToTheBoard) {
  Simulator sim;
  int id = AddBoard(sim, 2);
  Events events;
  BoardManager manager(sim.platform(), 0xFFFF, tobrelio::TransferTimeoutMs, events);
  manager.Discover();

  EXPECT_EQ(manager.WriteOutputs(2, 0x0F, 0x05), Status_Ok);
  EXPECT_EQ(manager.WriteOutputs(2, 0xC0, 0xFF), Status_Ok);
  EXPECT_EQ(manager.WriteOutputs(2, 0x01, 0x00), Status_Ok);
  std::uint8_t value = 0;
  EXPECT_EQ(manager.ReadOutputs(2, value), Status_Ok);
  EXPECT_EQ(value, 0xC4);
  EXPECT_EQ(tobrelio::ReverseBits(sim.StateWithId(id).outputsWire), 0xC4);

  sim.BoardWithId(id).inputsWire = static_cast<std::uint8_t>(~tobrelio::ReverseBits(0x81));
  sim.BoardWithId(id).edgeWire = tobrelio::ReverseBits(0x06);
  EXPECT_EQ(manager.ReadInputs(2, value), Status_Ok);
  EXPECT_EQ(value, 0x81);
  EXPECT_EQ(manager.ReadEdgeState(2, value), Status_Ok);
  EXPECT_EQ(value, 0x06);

  EXPECT_EQ(manager.EdgeSetting(2), 0);
  EXPECT_EQ(manager.SetEdgeDetection(2, 0x3C, 0x02), Status_Ok);
  EXPECT_EQ(manager.EdgeSetting(2), 0x023C);
  EXPECT_EQ(sim.StateWithId(id).edgeParam, 0x02);
}

// Each way a board stops answering: the failing call reports it, the board
// is closed at the next pass with its state kept, and it is opened again,
// outputs off and its edge detection set again, once it answers.
TEST(BoardManager, ABoardThatFailsIsClosedAndReopenedWhenItAnswersAgain) {
  enum class Fault { Unplug, Silent, WriteFails };
  for (Fault fault : {Fault::Unplug, Fault::Silent, Fault::WriteFails}) {
    SCOPED_TRACE(static_cast<int>(fault));
    Simulator sim;
    AddBoard(sim, 1);
    int id = AddBoard(sim, 4);
    Events events;
    BoardManager manager(sim.platform(), 0xFFFF, tobrelio::TransferTimeoutMs, events);
    int wakes = 0;
    manager.OnFailure([&wakes] { ++wakes; });
    manager.Discover();
    ASSERT_EQ(manager.WriteOutputs(4, 0xFF, 0x81), Status_Ok);
    ASSERT_EQ(manager.SetEdgeDetection(4, 0x0F, 0x03), Status_Ok);
    // The mask travels inverted and bit-reversed, the parameter as it is.
    const std::vector<std::uint8_t> edgeRequest = {tobrelio::Cmd_EdgeSet,
                                                   static_cast<std::uint8_t>(~tobrelio::ReverseBits(0x0F)),
                                                   0x03, tobrelio::RequestPadding};
    ASSERT_EQ(LineRequests(sim, id).back(), edgeRequest);

    if (fault == Fault::Unplug) sim.Unplug(sim.PositionOfId(id));
    if (fault == Fault::Silent) sim.BoardWithId(id).answers = false;
    if (fault == Fault::WriteFails) sim.BoardWithId(id).failWrite = true;
    std::uint8_t value = 0;
    EXPECT_EQ(manager.ReadInputs(4, value), Status_TransferFailed);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(manager.State(4), Status_TransferFailed);
    // No further request goes to the failed board, and the other board serves on.
    int writes = sim.CallCount(Call::WinUsbWritePipe);
    EXPECT_EQ(manager.WriteOutputs(4, 0x01, 0x01), Status_TransferFailed);
    EXPECT_EQ(manager.ReadOutputs(4, value), Status_TransferFailed);
    EXPECT_EQ(sim.CallCount(Call::WinUsbWritePipe), writes);
    EXPECT_EQ(manager.ReadInputs(1, value), Status_Ok);

    int sessions = sim.LiveResources().sessions;
    manager.Discover();  // closes it; it does not answer yet
    EXPECT_EQ(sim.LiveResources().sessions, sessions - 1);
    EXPECT_EQ(manager.State(4), Status_TransferFailed);

    if (fault == Fault::Unplug) id = sim.Replug(id);
    if (fault == Fault::Silent) sim.BoardWithId(id).answers = true;
    if (fault == Fault::WriteFails) sim.BoardWithId(id).failWrite = false;
    std::size_t before = LineRequests(sim, id).size();
    manager.Discover();
    EXPECT_EQ(manager.State(4), 0);
    EXPECT_EQ(manager.ReadOutputs(4, value), Status_Ok);
    EXPECT_EQ(value, 0x00);
    auto requests = LineRequests(sim, id);
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before],
              (std::vector<std::uint8_t>{tobrelio::Cmd_Write, 0x00, tobrelio::RequestPadding}));
    // Byte for byte the request the client's setting sent before the failure.
    EXPECT_EQ(requests[before + 1], edgeRequest);
    EXPECT_EQ(manager.EdgeSetting(4), 0x030F);
    EXPECT_EQ(manager.ReadInputs(4, value), Status_Ok);
    EXPECT_TRUE(sim.Violations().empty());
  }
}

TEST(BoardManager, ABoardAbsentAtStartIsFoundByALaterPass) {
  Simulator sim;
  Events events;
  BoardManager manager(sim.platform(), Mask({6}), tobrelio::TransferTimeoutMs, events);
  manager.Discover();
  EXPECT_EQ(manager.State(6), Status_NotFound);
  std::uint8_t value = 0;
  EXPECT_EQ(manager.ReadInputs(6, value), Status_NotFound);

  AddBoard(sim, 6);
  manager.Discover();
  EXPECT_EQ(manager.State(6), 0);
  EXPECT_EQ(manager.ReadInputs(6, value), Status_Ok);

  manager.CloseAll();
  EXPECT_EQ(manager.State(6), Status_NotFound);
  EXPECT_EQ(sim.LiveResources().sessions, 0);
  EXPECT_EQ(sim.LiveResources().files, 0);
}

TEST(BoardManager, MoreThanSixteenInterfacesOpenNothingNew) {
  Simulator sim;
  for (int i = 0; i < 17; ++i) AddBoard(sim, i % 16);
  Events events;
  BoardManager manager(sim.platform(), 0xFFFF, tobrelio::TransferTimeoutMs, events);
  manager.Discover();
  EXPECT_EQ(manager.State(0), Status_TooManyInterfaces);
  EXPECT_EQ(sim.LiveResources().sessions, 0);
  sim.Unplug(16);
  manager.Discover();
  EXPECT_EQ(manager.State(0), 0);
  EXPECT_EQ(manager.State(15), 0);
}

// Two clients writing different lines of one board at once both keep their
// lines: each write is one read-modify-write under the board's lock.
TEST(BoardManager, ConcurrentWritesToOneBoardKeepEachClientsLines) {
  Simulator sim;
  sim.KeepHistory(false);
  int id = AddBoard(sim, 3);
  Events events;
  BoardManager manager(sim.platform(), 0xFFFF, tobrelio::TransferTimeoutMs, events);
  manager.Discover();

  auto toggle = [&manager](std::uint8_t line) {
    for (int i = 0; i < 2000; ++i) {
      auto on = static_cast<std::uint8_t>(i % 2 == 0 ? 0x00 : line);
      ASSERT_EQ(manager.WriteOutputs(3, line, on), Status_Ok);
    }
  };
  std::thread first(toggle, 0x01);
  std::thread second(toggle, 0x80);
  first.join();
  second.join();
  std::uint8_t value = 0;
  EXPECT_EQ(manager.ReadOutputs(3, value), Status_Ok);
  EXPECT_EQ(value, 0x81);
  EXPECT_EQ(tobrelio::ReverseBits(sim.StateWithId(id).outputsWire), 0x81);
}

// Keeps the longest transfer bound set on any pipe.
class LongestBound : public tobrelio::PlatformForwarder {
 public:
  explicit LongestBound(const Simulator &sim) : PlatformForwarder(sim.platform()) {
    table_.winUsbSetPipePolicy = SetPolicy;
  }
  std::uint32_t longestMs = 0;

 private:
  static tobrelio::Bool SetPolicy(void *context, tobrelio::UsbHandle session, std::uint8_t pipe,
                                  std::uint32_t type, std::uint32_t length, void *value) {
    LongestBound &self = From<LongestBound>(context);
    if (type == tobrelio::win::PipeTransferTimeout && length == sizeof(std::uint32_t))
      self.longestMs = std::max(self.longestMs, *static_cast<std::uint32_t *>(value));
    const tobrelio::Platform &inner = self.inner();
    return inner.winUsbSetPipePolicy(inner.context, session, pipe, type, length, value);
  }
};

// No transfer the manager makes waits longer than its bound, the probes of
// discovery included: a board that falls silent while it is probed (here
// one that never answers) holds up a pass for that long, not for the
// library's own second.
TEST(BoardManager, NoTransferWaitsLongerThanTheBound) {
  Simulator sim;
  AddBoard(sim, 2);
  int silent = AddBoard(sim, 5);
  sim.BoardWithId(silent).answers = false;
  Events events;
  LongestBound bounds(sim);
  const std::uint32_t boundMs = 240;
  ASSERT_LT(boundMs, tobrelio::ProbeTimeoutMs);
  BoardManager manager(bounds.platform(), Mask({2, 5}), boundMs, events);
  manager.Discover();
  EXPECT_EQ(manager.State(2), 0);
  EXPECT_EQ(manager.State(5), Status_NotFound);
  std::uint8_t value = 0;
  EXPECT_EQ(manager.ReadInputs(2, value), Status_Ok);
  sim.BoardWithId(silent).answers = true;
  manager.Discover();
  EXPECT_EQ(manager.State(5), 0);
  EXPECT_EQ(bounds.longestMs, boundMs);
}

// Holds the reply reads of the threads that ask for it until the test lets
// them go, as a board that has not answered yet would.
thread_local bool heldAtGate = false;

class Gate : public tobrelio::PlatformForwarder {
 public:
  explicit Gate(const Simulator &sim) : PlatformForwarder(sim.platform()) { table_.winUsbReadPipe = Read; }

  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  bool forcedOpen = false;  // the safety bound ran out: the test is failing

 private:
  static tobrelio::Bool Read(void *context, tobrelio::UsbHandle session, std::uint8_t pipe,
                             std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred) {
    Gate &gate = From<Gate>(context);
    if (heldAtGate) {
      std::unique_lock<std::mutex> lock(gate.mutex);
      gate.entered = true;
      gate.changed.notify_all();
      // A bound only so that a failing test ends: nothing is measured.
      if (!gate.changed.wait_for(lock, std::chrono::seconds(30), [&gate] { return gate.open; }))
        gate.forcedOpen = true;
    }
    const tobrelio::Platform &inner = gate.inner();
    return inner.winUsbReadPipe(inner.context, session, pipe, buffer, length, transferred);
  }
};

TEST(BoardManager, ABoardThatHasNotAnsweredHoldsUpOnlyItsOwnCalls) {
  Simulator sim;
  AddBoard(sim, 2);
  AddBoard(sim, 8);
  Events events;
  Gate held(sim);
  BoardManager manager(held.platform(), Mask({2, 8, 11}), tobrelio::TransferTimeoutMs, events);
  manager.Discover();
  ASSERT_EQ(manager.State(2), 0);

  std::thread waiting([&manager] {
    heldAtGate = true;
    std::uint8_t inputs = 0;
    EXPECT_EQ(manager.ReadInputs(2, inputs), Status_Ok);
  });
  {
    std::unique_lock<std::mutex> lock(held.mutex);
    held.changed.wait(lock, [&held] { return held.entered; });
  }
  // Board 2's read is inside the platform now, its lock held. Every call
  // below finishes while it waits: the other board's line operations, the
  // state registers, board 2's outputs as the server wrote them, and a
  // discovery pass that looks for board 11.
  std::uint8_t value = 0xee;
  EXPECT_EQ(manager.ReadOutputs(2, value), Status_Ok);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(manager.ReadInputs(8, value), Status_Ok);
  EXPECT_EQ(manager.WriteOutputs(8, 0x01, 0x01), Status_Ok);
  EXPECT_EQ(manager.State(2), 0);
  EXPECT_EQ(manager.EdgeSetting(2), 0);
  manager.Discover();
  EXPECT_EQ(manager.State(11), Status_NotFound);
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    EXPECT_FALSE(held.forcedOpen);
    held.open = true;
    held.changed.notify_all();
  }
  waiting.join();
}

// Whether thread `tid` of this process sleeps in a futex wait, as a thread
// waiting for a lock that another thread holds does (Linux).
bool WaitsForALock(long tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;  // stays -1 while the thread runs: the file says "running"
  file >> call;
  return call == SYS_futex;
}

// A call that waits for a board's lock while the call holding it fails gets
// the failure as well, and nothing of it reaches the board: the state is
// checked again under the lock, not only before it.
TEST(BoardManager, ACallWaitingBehindAFailingOneGetsTheFailureWithoutAnExchange) {
  Simulator sim;
  int id = AddBoard(sim, 2);
  Events events;
  Gate held(sim);
  BoardManager manager(held.platform(), Mask({2}), tobrelio::TransferTimeoutMs, events);
  manager.Discover();
  ASSERT_EQ(manager.State(2), 0);

  std::thread failing([&manager] {
    heldAtGate = true;
    std::uint8_t inputs = 0;
    EXPECT_EQ(manager.ReadInputs(2, inputs), Status_TransferFailed);
  });
  {
    std::unique_lock<std::mutex> lock(held.mutex);
    held.changed.wait(lock, [&held] { return held.entered; });
  }
  // The read holds board 2's lock; the board is still open and answering
  // when the write comes, and the write waits for the lock.
  std::atomic<long> waitingTid{0};
  std::thread waiting([&manager, &waitingTid] {
    waitingTid = syscall(SYS_gettid);
    EXPECT_EQ(manager.WriteOutputs(2, 0x01, 0x01), Status_TransferFailed);
  });
  // A bound only so that a failing test ends: nothing is measured.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool waited = false;
  while (!(waited = waitingTid != 0 && WaitsForALock(waitingTid)) &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::yield();
  EXPECT_TRUE(waited) << "the write never waited for the board's lock";
  EXPECT_EQ(manager.State(2), 0);

  // The board goes away while the read waits for its reply.
  sim.Unplug(sim.PositionOfId(id));
  sim.ClearLog();
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    EXPECT_FALSE(held.forcedOpen);
    held.open = true;
    held.changed.notify_all();
  }
  failing.join();
  waiting.join();

  // The held read was the last platform call on the board.
  auto calls = sim.Log();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call, Call::WinUsbReadPipe);
  EXPECT_FALSE(calls[0].ok);
  EXPECT_EQ(manager.State(2), Status_TransferFailed);
  std::uint8_t outputs = 0xee;
  EXPECT_EQ(manager.ReadOutputs(2, outputs), Status_TransferFailed);
  EXPECT_EQ(outputs, 0xee);
  EXPECT_TRUE(sim.Violations().empty());
}

// A call for a board that is being opened, at start or after a failure,
// fails at once with the board's state: the open holds the board's lock
// through its exchanges, each of which may wait for a board that falls
// silent just then, and a call must not wait for them. The open is held at
// its first exchange (the outputs switched off) while the call runs.
TEST(BoardManager, ACallForABoardBeingOpenedFailsAtOnce) {
  struct Row {
    const char *when;
    bool failedFirst;  // opened, then failed: the open is a reopen
    BoardStatus expected;
  };
  const Row rows[] = {
      {"at start", false, Status_NotFound},
      {"after a failure", true, Status_TransferFailed},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.when);
    Simulator sim;
    int id = AddBoard(sim, 3);
    Events events;
    HeldRequests held(sim.platform(), tobrelio::Cmd_Write);
    BoardManager manager(held.platform(), Mask({3}), tobrelio::TransferTimeoutMs, events);
    std::uint8_t value = 0;
    if (row.failedFirst) {
      manager.Discover();
      ASSERT_EQ(manager.State(3), 0);
      sim.BoardWithId(id).answers = false;
      ASSERT_EQ(manager.ReadInputs(3, value), Status_TransferFailed);
      sim.BoardWithId(id).answers = true;
    }
    held.Hold();
    std::thread discovery([&manager] { manager.Discover(); });
    ASSERT_TRUE(held.WaitHeld()) << "the open never switched the outputs off";

    auto call = std::async(std::launch::async, [&manager] {
      std::uint8_t inputs = 0xee;
      BoardStatus status = manager.ReadInputs(3, inputs);
      return std::make_pair(status, inputs);
    });
    // A bound only so that a failing test ends: nothing is measured.
    const bool answered = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the call waited for the open";
    held.Release();
    discovery.join();
    auto [status, inputs] = call.get();
    EXPECT_EQ(status, row.expected);
    EXPECT_EQ(inputs, 0xee);
    EXPECT_FALSE(held.ForcedOpen());
    EXPECT_EQ(manager.State(3), 0);
    EXPECT_EQ(manager.ReadInputs(3, value), Status_Ok);
  }
}

}  // namespace
}  // namespace tobrelio_server
