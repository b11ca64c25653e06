// The four line operations: request bytes, reply decoding and failure paths.
#include <array>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "line_cases.h"
#include "protocol.h"

namespace tobrelio {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(ReverseBitsTest, MirrorsEveryByte) {
  for (int value = 0; value < 256; ++value) {
    auto byte = static_cast<std::uint8_t>(value);
    std::uint8_t mirrored = ReverseBits(byte);
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ((mirrored >> (7 - bit)) & 1, (byte >> bit) & 1) << value;
    EXPECT_EQ(ReverseBits(mirrored), byte);
  }
}

// Each value's wire byte, from the protocol's own examples: outputs and the
// edge state travel reversed, the edge mask and the inputs reversed and
// inverted.
TEST(WireEncodingTest, EachValueBothWays) {
  const struct {
    std::uint8_t lines, outputs, edgeMask, inputs, edgeState;
  } rows[] = {
      {0x01, 0x80, 0x7F, 0x7F, 0x80}, {0x80, 0x01, 0xFE, 0xFE, 0x01}, {0x0F, 0xF0, 0x0F, 0x0F, 0xF0},
      {0x00, 0x00, 0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0x00, 0x00, 0xFF}, {0xA5, 0xA5, 0x5A, 0x5A, 0xA5},
      {0x3C, 0x3C, 0xC3, 0xC3, 0x3C}, {0x81, 0x81, 0x7E, 0x7E, 0x81}, {0x05, 0xA0, 0x5F, 0x5F, 0xA0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(::testing::Message() << "lines 0x" << std::hex << int{row.lines});
    EXPECT_EQ(EncodeOutputs(row.lines), row.outputs);
    EXPECT_EQ(DecodeOutputs(row.outputs), row.lines);
    EXPECT_EQ(EncodeEdgeMask(row.lines), row.edgeMask);
    EXPECT_EQ(DecodeEdgeMask(row.edgeMask), row.lines);
    EXPECT_EQ(EncodeInputs(row.lines), row.inputs);
    EXPECT_EQ(DecodeInputs(row.inputs), row.lines);
    EXPECT_EQ(EncodeEdgeState(row.lines), row.edgeState);
    EXPECT_EQ(DecodeEdgeState(row.edgeState), row.lines);
  }
  for (int value = 0; value < 256; ++value) {
    auto byte = static_cast<std::uint8_t>(value);
    EXPECT_EQ(DecodeOutputs(EncodeOutputs(byte)), byte);
    EXPECT_EQ(DecodeEdgeMask(EncodeEdgeMask(byte)), byte);
    EXPECT_EQ(DecodeInputs(EncodeInputs(byte)), byte);
    EXPECT_EQ(DecodeEdgeState(EncodeEdgeState(byte)), byte);
  }
}

using Op = line_cases::LineOp;
using line_cases::LineCase;

// The caller's byte sits between guard bytes, so a write of more than one
// byte, or to the wrong place, shows.
struct GuardedByte {
  std::array<std::uint8_t, 3> bytes{0x5C, 0xAA, 0xC5};
  std::uint8_t *target() { return &bytes[1]; }
};

class LineOpsTest : public BoardFixture {
 protected:
  void SetUp() override {
    board = AddBoard(boardNumber);
    ASSERT_EQ(Open(boardNumber), Status_Ok);
    simulator.ClearLog();
  }

  // One line operation, followed by the ledger check.
  BoardStatus Run(Op op, std::uint8_t arg1, std::uint8_t arg2, std::uint8_t *value) {
    BoardStatus status = RunOnly(op, arg1, arg2, value);
    ExpectOnlyOpenSlotsLive();
    return status;
  }

  BoardStatus RunOnly(Op op, std::uint8_t arg1, std::uint8_t arg2, std::uint8_t *value) {
    switch (op) {
      case Op::Write:
        return WriteOutputs(platform, table, boardNumber, arg1);
      case Op::Read:
        return ReadInputs(platform, table, boardNumber, value);
      case Op::EdgeSet:
        return SetEdgeDetection(platform, table, boardNumber, arg1, arg2);
      case Op::EdgeRead:
        return ReadEdgeDetection(platform, table, boardNumber, value);
    }
    return 0xFFFF;
  }

  bool Stores(Op op) { return op == Op::Read || op == Op::EdgeRead; }

  std::vector<std::uint8_t> LastRequest() { return simulator.State(board).requests.back(); }

  const std::int16_t boardNumber = 11;
  int board = 0;
};

TEST_F(LineOpsTest, ScriptedExchanges) {
  for (const LineCase &chat : line_cases::lineCases) {
    for (std::uint8_t byte0 : {0x00, 0x10, 0xFF}) {  // reply byte 0 never matters
      SCOPED_TRACE(::testing::Message()
                   << "request 0x" << std::hex << int(chat.request[0]) << " arg 0x" << int(chat.arg1)
                   << " reply 0x" << int(chat.replyByte1) << " byte0 0x" << int(byte0));
      sim::Board &config = simulator.BoardAt(board);
      config.replyByte0 = byte0;
      config.inputsWire = chat.replyByte1;
      config.edgeWire = chat.replyByte1;
      GuardedByte value;
      unsigned readsBefore = simulator.State(board).reads;

      ASSERT_EQ(Run(chat.op, chat.arg1, chat.arg2, value.target()), Status_Ok);

      EXPECT_THAT(LastRequest(), ElementsAreArray(chat.request));
      EXPECT_EQ(simulator.State(board).reads, readsBefore + 1u);
      std::array<std::uint8_t, 3> expected{0x5C, Stores(chat.op) ? chat.result : std::uint8_t{0xAA}, 0xC5};
      EXPECT_EQ(value.bytes, expected);
    }
  }
}

TEST_F(LineOpsTest, SameReplyGivesComplementaryInputsAndEdgeState) {
  simulator.BoardAt(board).inputsWire = 0x7F;
  simulator.BoardAt(board).edgeWire = 0x7F;
  std::uint8_t inputs = 0, edges = 0;
  ASSERT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_Ok);
  ASSERT_EQ(ReadEdgeDetection(platform, table, boardNumber, &edges), Status_Ok);
  EXPECT_EQ(inputs, 0x01);
  EXPECT_EQ(edges, 0xFE);
}

// How an exchange can fail, and what each operation must then do.
struct TransferFault {
  const char *name;
  void (*spoil)(sim::Board &board);
  bool readIssued;
  bool failsWriteAndEdgeSet;  // Write and EdgeSet use nothing of the reply
};

const TransferFault transferFaults[] = {
    {"write fails", [](sim::Board &b) { b.failWrite = true; }, false, true},
    {"read fails", [](sim::Board &b) { b.failRead = true; }, true, true},
    {"short reply", [](sim::Board &b) { b.replyLength = 1; }, true, false},
    {"empty reply", [](sim::Board &b) { b.replyLength = 0; }, true, false},
};

TEST_F(LineOpsTest, FailedExchangesLeaveTheCallersByteAndTheBoardAlone) {
  for (const TransferFault &fault : transferFaults) {
    for (Op op : {Op::Write, Op::Read, Op::EdgeSet, Op::EdgeRead}) {
      SCOPED_TRACE(::testing::Message() << fault.name << ", op " << static_cast<int>(op));
      sim::Board &config = simulator.BoardAt(board);
      fault.spoil(config);
      GuardedByte value;
      int readsBefore = simulator.CallCount(sim::Call::WinUsbReadPipe);

      BoardStatus status = Run(op, 0x01, 0x01, value.target());

      bool fails = Stores(op) || fault.failsWriteAndEdgeSet;
      EXPECT_EQ(status, fails ? Status_TransferFailed : Status_Ok);
      EXPECT_EQ(simulator.CallCount(sim::Call::WinUsbReadPipe), readsBefore + (fault.readIssued ? 1 : 0));
      EXPECT_EQ(value.bytes, (std::array<std::uint8_t, 3>{0x5C, 0xAA, 0xC5}));
      EXPECT_EQ(table.slots[boardNumber].isOpen, 1);

      // The board is still open, and the next call reaches it.
      config.failWrite = config.failRead = false;
      config.replyLength = 2;
      config.inputsWire = 0x7F;
      config.edgeWire = 0x80;
      EXPECT_EQ(Run(op, 0x01, 0x01, value.target()), Status_Ok);
      if (Stores(op)) {
        EXPECT_EQ(value.bytes[1], 0x01);
      }
    }
  }
}

TEST_F(LineOpsTest, NullAddressSendsNothing) {
  std::size_t requests = simulator.State(board).requests.size();
  EXPECT_EQ(ReadInputs(platform, table, boardNumber, nullptr), Status_BadBoard);
  EXPECT_EQ(ReadEdgeDetection(platform, table, boardNumber, nullptr), Status_BadBoard);
  EXPECT_EQ(simulator.State(board).requests.size(), requests);
  EXPECT_THAT(simulator.Log(), IsEmpty());
}

TEST_F(LineOpsTest, ClosedBoardSendsNothing) {
  Close(boardNumber);
  simulator.ClearLog();
  GuardedByte value;
  for (Op op : {Op::Write, Op::Read, Op::EdgeSet, Op::EdgeRead})
    EXPECT_EQ(Run(op, 0xFF, 0xFF, value.target()), Status_BadBoard);
  EXPECT_EQ(value.bytes, (std::array<std::uint8_t, 3>{0x5C, 0xAA, 0xC5}));
  EXPECT_THAT(simulator.Log(), IsEmpty());
}

TEST_F(LineOpsTest, CloseAfterAFailureAndOpenAgain) {
  simulator.BoardAt(board).failRead = true;
  std::uint8_t inputs = 0xAA;
  ASSERT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_TransferFailed);
  Close(boardNumber);
  simulator.BoardAt(board).failRead = false;
  ASSERT_EQ(Open(boardNumber), Status_Ok);
  EXPECT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_Ok);
}

// A board that sends more than the 2 bytes asked for: WinUSB would keep the
// rest for the next read, which would then take it for its answer.
TEST_F(LineOpsTest, LongRepliesLeaveNothingForTheNextOperation) {
  sim::Board &config = simulator.BoardAt(board);
  config.replyLength = sim::MaxReplyLength;
  config.replyTail.fill(0x00);
  config.inputsWire = 0xFE;  // inputs 0x80
  config.edgeWire = 0x80;    // edge state 0x01
  std::uint8_t inputs = 0xAA, edges = 0xAA;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(WriteOutputs(platform, table, boardNumber, 0x0F), Status_Ok);
    EXPECT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_Ok);
    EXPECT_EQ(inputs, 0x80);
    EXPECT_EQ(ReadEdgeDetection(platform, table, boardNumber, &edges), Status_Ok);
    EXPECT_EQ(edges, 0x01);
    EXPECT_EQ(SetEdgeDetection(platform, table, boardNumber, 0x01, 0x02), Status_Ok);
  }
  EXPECT_EQ(simulator.State(board).queuedReplies, 0u);
}

// A board that stops answering once it is open: each operation gives up
// within its bound instead of waiting for ever, the board stays open, and
// once it answers again the next operation gets its own answer.
TEST_F(LineOpsTest, SilentBoardFailsEveryOperationWithinTheBound) {
  sim::Board &config = simulator.BoardAt(board);
  config.answers = false;
  const std::uint64_t bound = MaxDrainReads * DrainReadMs + 2 * TransferTimeoutMs;
  for (Op op : {Op::Write, Op::Read, Op::EdgeSet, Op::EdgeRead}) {
    SCOPED_TRACE(static_cast<int>(op));
    GuardedByte value;
    std::uint64_t start = simulator.NowMs();
    EXPECT_EQ(Run(op, 0x01, 0x02, value.target()), Status_TransferFailed);
    EXPECT_LE(simulator.NowMs() - start, bound);
    EXPECT_GE(simulator.NowMs() - start, TransferTimeoutMs) << "it waited for the answer";
    EXPECT_EQ(value.bytes, (std::array<std::uint8_t, 3>{0x5C, 0xAA, 0xC5}));
    EXPECT_EQ(table.slots[boardNumber].isOpen, 1);
    EXPECT_FALSE(simulator.Hung());
  }
  config.answers = true;
  config.inputsWire = 0xFE;  // inputs 0x80
  std::uint8_t inputs = 0xAA;
  EXPECT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x80);
}

// The answer to a Read comes after its wait ran out. The next operations
// must get their own answers: the EdgeRead right after it would otherwise
// take the Read's answer for the edge state, and every later operation the
// answer to the one before.
TEST_F(LineOpsTest, LateAnswerIsClearedAwayBeforeTheNextOperation) {
  sim::Board &config = simulator.BoardAt(board);
  config.inputsWire = 0xFE;  // inputs 0x80
  config.edgeWire = 0x80;    // edge state 0x01
  config.replyDelayMs = TransferTimeoutMs + 5;
  std::uint8_t inputs = 0xAA, edges = 0xAA;
  ASSERT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_TransferFailed);
  EXPECT_EQ(inputs, 0xAA);
  config.replyDelayMs = 0;

  std::uint64_t start = simulator.NowMs();
  ASSERT_EQ(ReadEdgeDetection(platform, table, boardNumber, &edges), Status_Ok);
  EXPECT_EQ(edges, 0x01);
  EXPECT_LE(simulator.NowMs() - start, MaxDrainReads * DrainReadMs) << "clearing is bounded";
  // The line operations' bound is back on the reply pipe.
  EXPECT_EQ(simulator.State(board).readTimeoutMs, TransferTimeoutMs);

  // Settled again: one request and one answer, no pipe policy call.
  simulator.ClearLog();
  ASSERT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x80);
  std::vector<sim::Call> calls;
  for (const sim::CallRecord &record : simulator.Log()) calls.push_back(record.call);
  EXPECT_THAT(calls, ElementsAreArray({sim::Call::WinUsbWritePipe, sim::Call::WinUsbReadPipe}));
  EXPECT_EQ(simulator.State(board).queuedReplies, 0u);
}

// A board that keeps sending after a failure: clearing gives up after its
// reads, the operation fails without asking, and the next one clears again.
TEST_F(LineOpsTest, BoardStillTalkingAfterAFailureIsNotAsked) {
  sim::Board &config = simulator.BoardAt(board);
  // MaxDrainReads + 1 requests whose answers are all still on their way when
  // the next operation clears: each one fails, and their answers pile up.
  config.replyDelayMs = 100 * TransferTimeoutMs;
  std::uint8_t inputs = 0xAA;
  for (std::uint32_t i = 0; i <= MaxDrainReads; ++i)
    ASSERT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_TransferFailed);
  config.replyDelayMs = 0;
  config.inputsWire = 0x7F;                      // inputs 0x01
  simulator.AdvanceMs(200 * TransferTimeoutMs);  // every late answer has arrived
  std::size_t requests = simulator.State(board).requests.size();
  EXPECT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_TransferFailed);
  EXPECT_EQ(simulator.State(board).requests.size(), requests) << "a board still talking is not asked";
  EXPECT_EQ(inputs, 0xAA);
  EXPECT_EQ(ReadInputs(platform, table, boardNumber, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x01);
}

// Line operations on different boards may run at the same time; the
// ThreadSanitizer build of this test looks for data races.
TEST_F(LineOpsTest, DifferentBoardsFromSeveralThreads) {
  const std::int16_t others[] = {2, 3, 4};
  for (std::int16_t number : others) {
    AddBoard(static_cast<std::uint8_t>(number));
    ASSERT_EQ(Open(number), Status_Ok);
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  const std::int16_t numbers[] = {boardNumber, 2, 3, 4};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::uint8_t value = 0;
        failures[t] += WriteOutputs(platform, table, numbers[t], static_cast<std::uint8_t>(i)) != Status_Ok;
        failures[t] += ReadInputs(platform, table, numbers[t], &value) != Status_Ok;
        failures[t] += ReadEdgeDetection(platform, table, numbers[t], &value) != Status_Ok;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  for (int t = 0; t < 4; ++t) {
    int position = table.slots[numbers[t]].interfaceIndex;
    EXPECT_EQ(simulator.State(position).requests.size(), 600u + 1u);  // and the probe's request
  }
}

}  // namespace
}  // namespace tobrelio
