// The four line operations of the real library against a simulated board:
// one table of request and reply bytes, then the failure paths.
#include <string>
#include <vector>

#include "boards.h"
#include "check.h"
#include "library.h"
#include "line_cases.h"
#include "tests.h"

namespace wine_tests {

namespace {

// TestLineRefusals also uses Number + 1 as a valid number with no open board, so this must stay
// below 15.
constexpr std::int16_t Number = 6;

using Op = line_cases::LineOp;

const char *OpName(Op op) {
  switch (op) {
    case Op::Write:
      return "Write";
    case Op::Read:
      return "Read";
    case Op::EdgeSet:
      return "EdgeSet";
    case Op::EdgeRead:
      return "EdgeRead";
  }
  return "?";
}

// Calls the operation; `byte` is the caller's byte of Read and EdgeRead.
BoardStatus Call(Op op, std::int16_t number, std::uint8_t a, std::uint8_t b, std::uint8_t *byte) {
  const Library &dll = Dll();
  switch (op) {
    case Op::Write:
      return dll.write(number, a);
    case Op::Read:
      return dll.read(number, byte);
    case Op::EdgeSet:
      return dll.edgeSet(number, a, b);
    case Op::EdgeRead:
      return dll.edgeRead(number, byte);
  }
  return 0xFFFF;
}

bool Reads(Op op) { return op == Op::Read || op == Op::EdgeRead; }

// The caller's byte with a guard byte on each side.
struct Guarded {
  // The middle byte is what the library may write. Starting at 0xAA, it shows whether it was
  // touched, and a write wider than one byte would change a guard.
  std::uint8_t bytes[3] = {0x5A, 0xAA, 0xA5};
  std::uint8_t *value() { return &bytes[1]; }
  bool guardsKept() const { return bytes[0] == 0x5A && bytes[2] == 0xA5; }
};

// Starts from no boards and opens with the given configuration. Tests that need a faulty board
// change it afterwards, so that Open itself meets a working one.
int OpenBoard(const SimBoardConfig &config) {
  FreshBoards();
  int board = AddBoard(config);
  CHECK_EQ(Dll().open(Number), Status_Ok);
  return board;
}

}  // namespace

void TestLineTable() {
  Context("line table: open");
  SimBoardConfig config = Config(Number);
  int board = OpenBoard(config);
  int row = 0;
  for (const line_cases::LineCase &r : line_cases::lineCases) {
    Context(std::string("line table row ") + std::to_string(row++) + " " + OpName(r.op));
    config.replyByte0 = r.replyByte0;
    // The same reply byte goes into both registers, so a row works for Read and EdgeRead alike.
    config.inputsWire = r.replyByte1;
    config.edgeWire = r.replyByte1;
    simboards_ConfigureBoard(board, &config);
    // Taken after Open, so the differences below count just this operation's transfers.
    SimBoardState before = State(board);
    Guarded byte;
    CHECK_EQ(Call(r.op, Number, r.arg1, r.arg2, byte.value()), Status_Ok);
    SimBoardState after = State(board);
    CHECK_EQ(after.requestCount, before.requestCount + 1);
    // Write and EdgeSet are expected to read a reply as well.
    CHECK_EQ(after.reads, before.reads + 1);
    CHECK(LastRequest(board) == r.request);
    CHECK_EQ(*byte.value(), Reads(r.op) ? r.result : 0xAA);
    CHECK(byte.guardsKept());
  }
  ExpectQuiet({board});
  // Open bounded both pipes, and nothing changed that since.
  CHECK_EQ(State(board).readTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
  CHECK_EQ(State(board).writeTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
  Dll().close(Number);
  ExpectQuiet({});
}

void TestLineFailures() {
  const Op ops[] = {Op::Write, Op::Read, Op::EdgeSet, Op::EdgeRead};
  // The flags say how far the exchange gets: whether the request is counted at the board, whether
  // the read is, and whether operations that return no byte fail too.
  struct Fault {
    const char *name;
    void (*apply)(SimBoardConfig &);
    bool requestArrives;
    bool readReachesBoard;
    bool failsWithoutValue;  // Write and EdgeSet fail too: they need the read, not its content
  };
  const Fault faults[] = {
      {"write fails", [](SimBoardConfig &c) { c.failWrite = 1; }, false, false, true},
      {"read fails", [](SimBoardConfig &c) { c.failRead = 1; }, true, false, true},
      {"short reply", [](SimBoardConfig &c) { c.replyLength = 1; }, true, true, false},
      {"no reply", [](SimBoardConfig &c) { c.answers = 0; }, true, true, true},
  };
  SimBoardConfig healthy = Config(Number);
  healthy.inputsWire = 0x7F;
  healthy.edgeWire = 0x80;
  for (const Fault &fault : faults) {
    for (Op op : ops) {
      Context(std::string(fault.name) + ": " + OpName(op));
      int board = OpenBoard(healthy);
      SimBoardConfig config = healthy;
      fault.apply(config);
      simboards_ConfigureBoard(board, &config);
      SimBoardState before = State(board);
      Guarded byte;
      BoardStatus status = Call(op, Number, 0x01, 0x02, byte.value());
      // The condition groups as (failsWithoutValue || Reads(op)). With the short reply the flag is
      // false, so Read and EdgeRead must fail while Write and EdgeSet succeed.
      CHECK_EQ(status, fault.failsWithoutValue || Reads(op) ? Status_TransferFailed : Status_Ok);
      // A failed read must not hand over part of a reply.
      CHECK_EQ(*byte.value(), 0xAA);
      CHECK(byte.guardsKept());
      SimBoardState after = State(board);
      CHECK_EQ(after.requestCount, before.requestCount + (fault.requestArrives ? 1 : 0));
      CHECK_EQ(after.reads, before.reads + (fault.readReachesBoard ? 1 : 0));
      CHECK_EQ(simboards_Hung(), 0);
      CHECK(after.hasSession);

      // The board stays open: the next call reaches it and succeeds.
      simboards_ConfigureBoard(board, &healthy);
      CHECK_EQ(Call(op, Number, 0x01, 0x02, byte.value()), Status_Ok);
      CHECK_EQ(State(board).requestCount, after.requestCount + 1);
      // Inputs 0x7F and edge state 0x80 on the wire both decode to 0x01, so one expected value
      // serves both reads.
      CHECK_EQ(*byte.value(), Reads(op) ? 0x01 : 0xAA);
      CHECK(byte.guardsKept());
      ExpectQuiet({board});
      Dll().close(Number);
    }
  }
}

void TestBoundedLines() {
  const Op ops[] = {Op::Write, Op::Read, Op::EdgeSet, Op::EdgeRead};
  SimBoardConfig healthy = Config(Number);
  healthy.inputsWire = 0xFE;  // inputs 0x80
  healthy.edgeWire = 0x80;    // edge state 0x01
  // The longest an operation may take: all the drain reads running to their limit, plus two
  // transfers at the full time-out.
  const std::uint64_t bound =
      TOBRELIO_PROBE_DRAIN_READS * TOBRELIO_PROBE_DRAIN_MS + 2 * TOBRELIO_TRANSFER_TIMEOUT_MS;

  Context("a board that falls silent after Open");
  int board = OpenBoard(healthy);
  SimBoardConfig silent = healthy;
  silent.answers = 0;
  simboards_ConfigureBoard(board, &silent);
  for (Op op : ops) {
    Context(std::string("silent board: ") + OpName(op));
    Guarded byte;
    std::uint64_t start = simboards_NowMs();
    CHECK_EQ(Call(op, Number, 0x01, 0x02, byte.value()), Status_TransferFailed);
    std::uint64_t waited = simboards_NowMs() - start;
    // The lower limit shows that the library really waited for the reply, the upper one that it
    // gave up in time. The board stays silent through the loop, so later operations start after
    // one that timed out.
    CHECK(waited >= TOBRELIO_TRANSFER_TIMEOUT_MS && waited <= bound);
    CHECK_EQ(*byte.value(), 0xAA);
    CHECK(byte.guardsKept());
    CHECK_EQ(simboards_Hung(), 0);
  }
  Context("the board answers again");
  simboards_ConfigureBoard(board, &healthy);
  std::uint8_t inputs = 0xAA, edges = 0xAA;
  CHECK_EQ(Dll().read(Number, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0x80);
  ExpectQuiet({board});
  Dll().close(Number);

  Context("an answer that comes after its wait ran out");
  board = OpenBoard(healthy);
  SimBoardConfig late = healthy;
  // Five milliseconds past the limit, so the Read gives up first and its answer turns up
  // afterwards, where the next operation could mistake it for its own.
  late.replyDelayMs = TOBRELIO_TRANSFER_TIMEOUT_MS + 5;
  simboards_ConfigureBoard(board, &late);
  inputs = 0xAA;
  CHECK_EQ(Dll().read(Number, &inputs), Status_TransferFailed);
  CHECK_EQ(inputs, 0xAA);
  simboards_ConfigureBoard(board, &healthy);
  // Without clearing, the edge state would be the Read's late answer.
  CHECK_EQ(Dll().edgeRead(Number, &edges), Status_Ok);
  // The late answer carries the inputs byte 0xFE, while the edge state is 0x80 on the wire and
  // decodes to 0x01, so a mix-up would show.
  CHECK_EQ(edges, 0x01);
  CHECK_EQ(Dll().read(Number, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0x80);
  CHECK_EQ(Dll().write(Number, 0x0F), Status_Ok);
  CHECK_EQ(State(board).outputsWire, 0xF0);
  // A reply still queued here would be taken for the answer to a later request.
  CHECK_EQ(State(board).queuedReplies, 0);
  CHECK_EQ(State(board).readTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
  // Settled: one request and one read per operation, no pipe policy call.
  int policies = simboards_CallCount(SimCall_WinUsbSetPipePolicy);
  // Both counts are taken once the line has recovered, so the next Read must cost one pipe read
  // and no change of time-out.
  int reads = simboards_CallCount(SimCall_WinUsbReadPipe);
  CHECK_EQ(Dll().read(Number, &inputs), Status_Ok);
  CHECK_EQ(simboards_CallCount(SimCall_WinUsbSetPipePolicy), policies);
  CHECK_EQ(simboards_CallCount(SimCall_WinUsbReadPipe), reads + 1);
  ExpectQuiet({board});
  Dll().close(Number);
}

void TestLineRefusals() {
  const Op ops[] = {Op::Write, Op::Read, Op::EdgeSet, Op::EdgeRead};
  SimBoardConfig config = Config(Number);
  int board = OpenBoard(config);
  for (Op op : ops) {
    Context(std::string("refused without a transfer: ") + OpName(op));
    // Taken before the whole set of refusals, since together they must not cause a single platform
    // call.
    int calls = TotalCalls();
    // The first four lie outside 0 to 15, at the ends of the type and just past the range. The
    // last two, 0 and 7, are valid numbers whose slots are not open.
    for (std::int16_t number : {std::int16_t(-32768), std::int16_t(-1), std::int16_t(16), std::int16_t(32767),
                                std::int16_t(0), std::int16_t(Number + 1)}) {
      Guarded byte;
      CHECK_EQ(Call(op, number, 0x01, 0x02, byte.value()), Status_BadBoard);
      CHECK_EQ(*byte.value(), 0xAA);
      CHECK(byte.guardsKept());
    }
    // The board is open here, so the null pointer alone causes the refusal. Write and EdgeSet take
    // no pointer.
    if (Reads(op)) CHECK_EQ(Call(op, Number, 0, 0, nullptr), Status_BadBoard);
    CHECK_EQ(TotalCalls(), calls);
  }
  ExpectQuiet({board});
  Dll().close(Number);
  Context("refused after Close");
  // The number that was open a moment ago must now be refused like one that was not opened.
  for (Op op : ops) {
    Guarded byte;
    CHECK_EQ(Call(op, Number, 0x01, 0x02, byte.value()), Status_BadBoard);
    CHECK_EQ(*byte.value(), 0xAA);
  }
  ExpectQuiet({});
}

}  // namespace wine_tests
