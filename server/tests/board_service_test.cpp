// The board service over the simulator: calls run on the boards' workers,
// input reads that meet share one exchange, and nothing else does.
#include "board_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board_manager.h"
#include "platform_forward.h"
#include "protocol.h"
#include "sim.h"

namespace tobrelio_server {
namespace {

using tobrelio::sim::Simulator;

class Quiet : public EventLog {
 public:
  void Event(const std::string &) override {}
};

// The first line request's reply read waits until the test opens the gate:
// an exchange in flight, with requests arriving meanwhile.
class Gate : public tobrelio::PlatformForwarder {
 public:
  explicit Gate(const Simulator &sim) : PlatformForwarder(sim.platform()) { table_.winUsbReadPipe = Read; }

  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool entered = false;
  bool open = false;
  bool recordNext = false;             // the next read's session becomes `only`
  tobrelio::UsbHandle only = nullptr;  // set: only reads on this session are held

 private:
  static tobrelio::Bool Read(void *context, tobrelio::UsbHandle session, std::uint8_t pipe,
                             std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred) {
    Gate &gate = From<Gate>(context);
    {
      std::unique_lock<std::mutex> lock(gate.mutex);
      if (gate.recordNext) {
        gate.recordNext = false;
        gate.only = session;
      }
      if (gate.armed && !gate.entered && (gate.only == nullptr || gate.only == session)) {
        gate.entered = true;
        gate.changed.notify_all();
        // A bound only so that a failing test ends: nothing is measured.
        gate.changed.wait_for(lock, std::chrono::seconds(30), [&gate] { return gate.open; });
      }
    }
    const tobrelio::Platform &inner = gate.inner();
    return inner.winUsbReadPipe(inner.context, session, pipe, buffer, length, transferred);
  }
};

// A chain of calls and its end, which the test waits for.
struct Client : CallsDone {
  std::vector<BoardCall> calls;
  CallChain chain;
  std::mutex *mutex = nullptr;
  std::condition_variable *ended = nullptr;
  int *left = nullptr;

  void BoardCallsDone() override {
    std::lock_guard<std::mutex> lock(*mutex);
    --*left;
    ended->notify_all();
  }
};

BoardCall Call(int board, BoardOp op, std::uint8_t mask = 0, std::uint8_t values = 0) {
  BoardCall call;
  call.board = board;
  call.op = op;
  call.mask = mask;
  call.values = values;
  return call;
}

class BoardServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::uint16_t served = 0;
    for (int number : Boards()) {
      tobrelio::sim::Board board;
      board.boardNumber = number;
      const int id = sim_.IdAt(sim_.AddBoard(board));
      if (number == 3) id_ = id;
      served = static_cast<std::uint16_t>(served | 1u << number);
    }
    manager_ = std::make_unique<BoardManager>(gate_.platform(), served, tobrelio::TransferTimeoutMs, quiet_);
    manager_->Discover();
    service_ = std::make_unique<BoardService>(*manager_);
    service_->Start();
  }
  virtual std::vector<int> Boards() const { return {3}; }

  void TearDown() override {
    Open();
    service_->Stop();
    service_.reset();
    manager_.reset();
  }

  void SetInputs(std::uint8_t lines) {
    // Inputs travel reversed and inverted.
    sim_.BoardWithId(id_).inputsWire = static_cast<std::uint8_t>(~tobrelio::ReverseBits(lines));
  }
  // Starts a client's calls.
  Client &Start(std::vector<BoardCall> calls) {
    clients_.emplace_back();
    Client &client = clients_.back();
    client.calls = std::move(calls);
    client.chain.calls = client.calls.data();
    client.chain.count = client.calls.size();
    client.chain.done = &client;
    client.mutex = &mutex_;
    client.ended = &ended_;
    client.left = &left_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++left_;
    }
    service_->Run(client.chain);
    return client;
  }
  void HoldTheNextExchange() {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    gate_.armed = true;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(gate_.mutex);
    ASSERT_TRUE(gate_.changed.wait_for(lock, std::chrono::seconds(30), [this] { return gate_.entered; }));
  }
  void Open() {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    gate_.open = true;
    gate_.changed.notify_all();
  }
  void WaitForAll() { ASSERT_TRUE(WaitUntilLeft(0)); }
  // Waits until at most `left` chains are still running (a bound only so
  // that a failing test ends: nothing is measured).
  bool WaitUntilLeft(int left) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, std::chrono::seconds(30), [this, left] { return left_ <= left; });
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    return gate_.entered && !gate_.open;
  }

  Simulator sim_;
  int id_ = 0;
  Gate gate_{sim_};
  Quiet quiet_;
  std::unique_ptr<BoardManager> manager_;
  std::unique_ptr<BoardService> service_;
  std::deque<Client> clients_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int left_ = 0;
};

// Reads that arrive while an exchange is in flight share the next one, which
// begins after each of them arrived: they all see inputs changed before they
// were sent. A write between them splits them: the reads behind it wait for
// it, in the order they came.
TEST_F(BoardServiceTest, ReadsThatMeetShareTheNextExchangeAndAWriteSplitsThem) {
  HoldTheNextExchange();
  Client &first = Start({Call(3, BoardOp::ReadInputs)});
  WaitUntilHeld();
  const std::uint64_t before = service_->Exchanges(3);

  SetInputs(0x81);
  std::vector<Client *> early, late;
  for (int i = 0; i < 5; ++i) early.push_back(&Start({Call(3, BoardOp::ReadInputs)}));
  Client &write = Start({Call(3, BoardOp::WriteOutputs, 0x0f, 0x05)});
  for (int i = 0; i < 3; ++i) late.push_back(&Start({Call(3, BoardOp::ReadInputs)}));
  Open();
  WaitForAll();

  EXPECT_TRUE(first.calls[0].ran);
  // The five early reads, the write, the three late reads: three exchanges.
  EXPECT_EQ(service_->Exchanges(3) - before, 3u);
  for (Client *client : early) {
    EXPECT_EQ(client->calls[0].status, Status_Ok);
    EXPECT_EQ(client->calls[0].value, 0x81);
  }
  for (Client *client : late) EXPECT_EQ(client->calls[0].value, 0x81);
  EXPECT_EQ(write.calls[0].status, Status_Ok);
  EXPECT_EQ(tobrelio::ReverseBits(sim_.StateWithId(id_).outputsWire), 0x05);
  BoardSnapshot snapshot = service_->Snapshot(3);
  EXPECT_EQ(snapshot.state, 0);
  EXPECT_TRUE(snapshot.inputsKnown);
  EXPECT_EQ(snapshot.inputs, 0x81);
  EXPECT_EQ(snapshot.outputs, 0x05);
}

// Edge-state reads clear the board's latch: each is an exchange of its own.
TEST_F(BoardServiceTest, EdgeStateReadsAreNeverShared) {
  HoldTheNextExchange();
  Start({Call(3, BoardOp::ReadInputs)});
  WaitUntilHeld();
  const std::uint64_t before = service_->Exchanges(3);
  for (int i = 0; i < 4; ++i) Start({Call(3, BoardOp::ReadEdgeState)});
  Open();
  WaitForAll();
  EXPECT_EQ(service_->Exchanges(3) - before, 4u);
}

// A chain stops at its first failure; a board that is not served fails at
// once with Status_NotFound; what is queued at Stop is answered as failed.
TEST_F(BoardServiceTest, ChainsStopAtTheFirstFailure) {
  Client &unserved = Start({Call(5, BoardOp::ReadInputs), Call(3, BoardOp::ReadInputs)});
  WaitForAll();
  EXPECT_EQ(unserved.calls[0].status, Status_NotFound);
  EXPECT_FALSE(unserved.calls[1].ran);

  sim_.BoardWithId(id_).answers = false;
  Client &silent = Start({Call(3, BoardOp::ReadInputs), Call(3, BoardOp::ReadEdgeState)});
  WaitForAll();
  EXPECT_EQ(silent.calls[0].status, Status_TransferFailed);
  EXPECT_FALSE(silent.calls[1].ran);
  EXPECT_EQ(service_->State(3), Status_TransferFailed);
}

// Two boards, each with its worker.
class TwoBoardsTest : public BoardServiceTest {
 protected:
  std::vector<int> Boards() const override { return {3, 5}; }
  // Reads board 3 once and holds only its exchanges from then on.
  void HoldOnlyBoard3() {
    {
      std::lock_guard<std::mutex> lock(gate_.mutex);
      gate_.recordNext = true;
    }
    Start({Call(3, BoardOp::ReadInputs)});
    WaitForAll();
  }
};

// A board that takes long to answer holds up only its own calls: board 5's
// read is answered while board 3's exchange is still held.
TEST_F(TwoBoardsTest, ABoardSlowToAnswerHoldsUpNoOther) {
  HoldOnlyBoard3();
  HoldTheNextExchange();
  Client &slow = Start({Call(3, BoardOp::ReadInputs)});
  WaitUntilHeld();
  Client &other = Start({Call(5, BoardOp::ReadInputs)});
  ASSERT_TRUE(WaitUntilLeft(1));
  EXPECT_TRUE(other.calls[0].ran);
  EXPECT_EQ(other.calls[0].status, Status_Ok);
  EXPECT_TRUE(Held());
  EXPECT_FALSE(slow.calls[0].ran);
  Open();
  WaitForAll();
  EXPECT_EQ(slow.calls[0].status, Status_Ok);
}

}  // namespace
}  // namespace tobrelio_server
