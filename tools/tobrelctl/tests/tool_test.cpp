// The commands against the simulated platform, with a host whose clock moves
// only when the command sleeps.
#include "tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "output.h"
#include "sim.h"
#include "tobrelio.h"

namespace tobrelctl {
namespace {

using tobrelio::sim::Board;
using tobrelio::sim::Call;
using tobrelio::sim::Simulator;
namespace err = tobrelio::sim::err;

class FakeHost : public Host {
 public:
  std::string out, err;
  std::uint64_t now = 5000000;
  int sleeps = 0;
  int stopAfterSleeps = -1;  // Ctrl-C after this many sleeps; -1: never

  bool outputFails = false;

  // A command that loops past these bounds (a watch whose end never comes, a
  // poll that never sleeps) is stopped as if by Ctrl-C, and the test fails,
  // instead of running until the machine runs out of memory. No test comes
  // near them: the longest watch sleeps a few hundred times.
  static constexpr int MaxSleeps = 100000;
  static constexpr int MaxClockReads = 1000000;
  static constexpr std::size_t MaxOutput = 1 << 20;
  int clockReads = 0;
  bool runaway = false;

  bool Out(const std::string &text) override {
    out += text;
    Bound(out.size() > MaxOutput);
    return !outputFails;
  }
  void Err(const std::string &text) override { err += text; }
  std::uint64_t NowUs() override {
    Bound(++clockReads > MaxClockReads);
    return now;
  }
  void SleepUs(std::uint64_t us) override {
    now += us;
    Bound(++sleeps > MaxSleeps);
  }
  bool StopRequested() override { return runaway || (stopAfterSleeps >= 0 && sleeps >= stopAfterSleeps); }

  void Bound(bool exceeded) {
    if (exceeded && !runaway) {
      runaway = true;
      ADD_FAILURE() << "the command ran past the fake host's bounds (" << sleeps << " sleeps, " << clockReads
                    << " clock readings, " << out.size() << " bytes of output)";
    }
  }
  std::string ErrorText(std::uint32_t error) override { return "system text " + std::to_string(error); }
};

class ToolTest : public testing::Test {
 protected:
  Simulator sim;
  FakeHost host;

  int Board(std::uint8_t number) {
    tobrelio::sim::Board board;
    board.boardNumber = number;
    return sim.AddBoard(board);
  }
  int Add(const tobrelio::sim::Board &board) { return sim.AddBoard(board); }
  std::string Path(int position) { return Utf8(sim.BoardAt(position).path.c_str()); }

  int Run(std::vector<std::string> args, Build build = Build::Real) {
    host.out.clear();
    host.err.clear();
    host.clockReads = 0;
    return Main(sim.platform(), build, host, args);
  }

  // Nothing left open, nothing released out of order.
  void ExpectCleanLedger() {
    tobrelio::sim::Live live = sim.LiveResources();
    EXPECT_EQ(live.lists, 0);
    EXPECT_EQ(live.detailBlocks, 0);
    EXPECT_EQ(live.files, 0);
    EXPECT_EQ(live.sessions, 0);
    EXPECT_TRUE(sim.Violations().empty());
    EXPECT_FALSE(sim.Hung());
  }
};

TEST_F(ToolTest, DetectTellsEveryStateAndWarns) {
  Board(3);
  int busy = Board(5);
  tobrelio::sim::Board silent;
  silent.answers = false;
  Add(silent);
  tobrelio::sim::Board broken;
  broken.failInitialize = true;
  Add(broken);
  tobrelio::sim::Board shortReply;
  shortReply.replyLength = 1;
  Add(shortReply);
  Board(200);
  Board(3);
  Board(3);
  // Another program holds position 1 open.
  const tobrelio::Platform &p = sim.platform();
  tobrelio::Handle held =
      p.createFile(p.context, sim.BoardAt(busy).path.c_str(), 0xC0000000u, 3, 3, 0x40000080u);

  EXPECT_EQ(Run({"detect"}), ExitOk);
  EXPECT_EQ(host.out, "0  " + Path(0) + "  board 3\n" +                                  //
                          "1  " + Path(1) + "  busy: another program holds it open\n" +  //
                          "2  " + Path(2) + "  no answer within 1000 ms\n" +             //
                          "3  " + Path(3) +
                          "  unavailable: no WinUSB session starts on it: system text 31 (error 31)\n" +
                          "4  " + Path(4) + "  no answer within 1000 ms\n" +            //
                          "5  " + Path(5) + "  board 200 (above 15: never opened)\n" +  //
                          "6  " + Path(6) + "  board 3\n" +                             //
                          "7  " + Path(7) + "  board 3\n");
  EXPECT_EQ(
      host.err,
      "tobrelctl: warning: position 5 reports board number 200, above 15: no board number opens it\n"
      "tobrelctl: warning: board 3 is reported at positions 0, 6 and 7; opening board 3 takes position 0\n");

  // The same in one JSON document, with the system's reason and the warnings.
  EXPECT_EQ(Run({"detect", "--json"}), ExitOk);
  auto row = [&](int position, const std::string &rest) {
    return "    {\"position\": " + std::to_string(position) + ", \"path\": " + JsonString(Path(position)) +
           ", \"state\": " + rest + "}";
  };
  const std::string fine = ", \"reason\": null, \"error\": null, \"error_message\": null";
  EXPECT_EQ(host.out,
            "{\n  \"interfaces\": [\n" +                                   //
                row(0, "\"answered\", \"board\": 3" + fine) + ",\n" +      //
                row(1, "\"busy\", \"board\": null" + fine) + ",\n" +       //
                row(2, "\"no-answer\", \"board\": null" + fine) + ",\n" +  //
                row(3,
                    "\"unavailable\", \"board\": null, \"reason\": \"no WinUSB session starts on it\", "
                    "\"error\": 31, \"error_message\": \"system text 31\"") +
                ",\n" +                                                    //
                row(4, "\"no-answer\", \"board\": null" + fine) + ",\n" +  //
                row(5, "\"answered\", \"board\": 200" + fine) + ",\n" +    //
                row(6, "\"answered\", \"board\": 3" + fine) + ",\n" +      //
                row(7, "\"answered\", \"board\": 3" + fine) + "\n" +       //
                "  ],\n  \"warnings\": [\n" +                              //
                "    " + AboveFifteenWarning(5, 200).json + ",\n" +        //
                "    " + DuplicateWarning(3, {0, 6, 7}, true).json + "\n" + "  ]\n}\n");
  // Still on standard error too, for a person watching.
  EXPECT_NE(host.err.find("tobrelctl: warning: board 3 is reported at positions 0, 6 and 7"),
            std::string::npos);

  p.closeHandle(p.context, held);
  ExpectCleanLedger();
}

// Another program's handle refuses ours with either error, as WinUSB
// (access denied) or a handle opened without sharing (sharing violation)
// does; any other refusal is no sign of a holder.
TEST_F(ToolTest, DetectCallsAHeldInterfaceBusyWhicheverErrorRefusesIt) {
  struct Case {
    std::uint32_t refusal;
    const char *state;
  } cases[] = {
      {err::AccessDenied, "busy: another program holds it open"},
      {err::SharingViolation, "busy: another program holds it open"},
      {err::GenFailure, "unavailable: it cannot be opened: system text 31 (error 31)"},
  };
  for (const Case &c : cases) {
    tobrelio::sim::Board held;
    held.boardNumber = 5;
    held.heldElsewhere = true;
    held.openRefusal = c.refusal;
    Add(held);
  }
  EXPECT_EQ(Run({"detect"}), ExitFailed);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(host.out.find(std::to_string(i) + "  " + Path(i) + "  " + cases[i].state + "\n"),
              std::string::npos)
        << host.out;
  ExpectCleanLedger();
}

// The probe first reads away replies left on the interface; a read that
// fails other than by time-out makes the interface unavailable.
TEST_F(ToolTest, DetectNamesAFailedDrain) {
  Board(3);
  sim.FailCall(Call::WinUsbReadPipe, err::GenFailure);
  EXPECT_EQ(Run({"detect"}), ExitFailed);
  EXPECT_EQ(
      host.out,
      "0  " + Path(0) + "  unavailable: reading the replies left on it failed: system text 31 (error 31)\n");
  ExpectCleanLedger();
}

TEST_F(ToolTest, DetectWithoutAnswers) {
  EXPECT_EQ(Run({"detect"}), ExitFailed);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(
      host.err,
      "tobrelctl: no board interface is present: no board is attached, or the boards' driver package is not "
      "installed\n");
  EXPECT_EQ(Run({"detect", "--json"}), ExitFailed);
  EXPECT_EQ(host.out,
            "{\n  \"interfaces\": [],\n  \"warnings\": [],\n"
            "  \"error\": \"no board interface is present: no board is attached, or the boards' driver "
            "package is not installed\",\n"
            "  \"status\": null\n}\n");

  tobrelio::sim::Board silent;
  silent.answers = false;
  Add(silent);
  EXPECT_EQ(Run({"detect"}), ExitFailed);
  EXPECT_EQ(host.err, "tobrelctl: no board interface answered with its board number\n");
  EXPECT_EQ(Run({"detect", "--json"}), ExitFailed);
  EXPECT_EQ(host.out.substr(host.out.find("\n  ],\n")),
            "\n  ],\n  \"warnings\": [],\n"
            "  \"error\": \"no board interface answered with its board number\",\n"
            "  \"status\": null\n}\n");
  ExpectCleanLedger();
}

// The simulated build has no driver package to blame: it says how to
// describe simulated boards instead.
TEST_F(ToolTest, DetectOfTheSimulatedBuildNamesTheVariable) {
  const std::string text =
      "no board interface is present: TOBRELIO_SIM_BOARDS describes no simulated board; set it to the "
      "boards' "
      "numbers, for instance TOBRELIO_SIM_BOARDS=3 (board 3) or TOBRELIO_SIM_BOARDS=3,5";
  EXPECT_EQ(Run({"detect"}, Build::Simulated), ExitFailed);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.err, "tobrelctl: " + text + "\n");
  EXPECT_EQ(Run({"detect", "--json"}, Build::Simulated), ExitFailed);
  EXPECT_EQ(nlohmann::json::parse(host.out)["error"], text);

  Board(3);
  EXPECT_EQ(Run({"detect"}, Build::Simulated), ExitOk);
  EXPECT_EQ(host.out, "0  " + Path(0) + "  board 3\n");
  ExpectCleanLedger();
}

TEST_F(ToolTest, DetectWarnsAboutMoreThanSixteenInterfaces) {
  for (int i = 0; i < 16; ++i) Board(static_cast<std::uint8_t>(i));
  EXPECT_EQ(Run({"detect"}), ExitOk);
  EXPECT_EQ(host.err, "");
  Board(16);
  EXPECT_EQ(Run({"detect"}), ExitOk);
  EXPECT_NE(
      host.err.find("tobrelctl: warning: 17 board interfaces are present; opening any board fails while "
                    "more than 16 are\n"),
      std::string::npos);
  for (int i = 0; i < 5; ++i) Board(0);
  EXPECT_EQ(Run({"detect"}), ExitOk);
  EXPECT_NE(host.err.find("warning: 20 or more board interfaces are present"), std::string::npos);
  // Open takes none of them, so the duplicate warning names no position that it takes.
  EXPECT_NE(host.err.find("warning: board 0 is reported at positions 0, 17, 18 and 19\n"), std::string::npos);
  EXPECT_EQ(std::count(host.out.begin(), host.out.end(), '\n'), 20);
  // Positions 0 to 19 in a column of two: paths and states line up on every row.
  for (int position : {0, 9, 10, 19}) {
    std::string number = std::to_string(position);
    std::string start = number + std::string(4 - number.size(), ' ') + Path(position) + "  board ";
    EXPECT_NE(("\n" + host.out).find("\n" + start), std::string::npos) << start;
  }
  EXPECT_EQ(Path(9).size(), Path(10).size());

  EXPECT_EQ(Run({"detect", "--json"}), ExitOk);
  const std::string warnings = "  \"warnings\": [\n    " + AboveFifteenWarning(16, 16).json + ",\n    " +
                               DuplicateWarning(0, {0, 17, 18, 19}, false).json + ",\n    " +
                               TooManyWarning(20, false, 16).json + "\n  ]\n}\n";
  EXPECT_EQ(host.out.substr(host.out.size() - warnings.size()), warnings);
}

// list prints what the library's board list holds: the numbers 0 to 15 that
// answer, once each, in ascending order; a held, silent or out-of-range
// interface is not there.
TEST_F(ToolTest, ListPrintsTheBoardsThatAnswer) {
  const char *const none =
      "tobrelctl: no attached board answers with a board number from 0 to 15\n"
      "Try 'tobrelctl detect' to see what is attached.\n";
  EXPECT_EQ(Run({"list"}), ExitFailed);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.err, none);
  // A failure, so the error object rather than an empty list.
  EXPECT_EQ(Run({"list", "--json"}), ExitFailed);
  EXPECT_EQ(
      host.out,
      "{\"error\": \"no attached board answers with a board number from 0 to 15\", \"status\": null}\n");
  EXPECT_EQ(host.err, none);

  tobrelio::sim::Board held, silent;
  held.boardNumber = 7;
  held.heldElsewhere = true;
  silent.boardNumber = 9;
  silent.answers = false;
  Add(held);
  Add(silent);
  Board(200);
  EXPECT_EQ(Run({"list"}), ExitFailed);
  EXPECT_EQ(host.err, none);

  Board(5);
  Board(3);
  Board(5);
  Board(0);
  EXPECT_EQ(Run({"list"}), ExitOk);
  EXPECT_EQ(host.out, "0\n3\n5\n");
  EXPECT_EQ(host.err, "");
  EXPECT_EQ(Run({"list", "--json"}), ExitOk);
  EXPECT_EQ(host.out, "[0, 3, 5]\n");
  ExpectCleanLedger();

  for (int i = 0; i < 10; ++i) Board(static_cast<std::uint8_t>(i));
  EXPECT_EQ(Run({"list"}), ExitFailed);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.err,
            "tobrelctl: more than 16 boards are attached\nTry 'tobrelctl detect' to see what is attached.\n");
  ExpectCleanLedger();
}

TEST_F(ToolTest, LineCommandsSendWireBytesOnBoundedTransfers) {
  Board(1);
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  board.inputsWire = 0x7E;
  board.edgeWire = 0xA0;
  int at = Add(board);

  EXPECT_EQ(Run({"write", "3", "0x81", "--timeout", "250ms"}), ExitOk);
  EXPECT_EQ(host.out + host.err, "");
  tobrelio::sim::BoardState state = sim.State(at);
  EXPECT_EQ(state.requests.back(), (std::vector<std::uint8_t>{0x20, 0x81, 0x00}));
  EXPECT_EQ(state.writeTimeoutMs, 250u);
  EXPECT_EQ(state.readTimeoutMs, 250u);
  ExpectCleanLedger();

  EXPECT_EQ(Run({"edge-set", "3", "0b1", "2"}), ExitOk);
  EXPECT_EQ(host.out + host.err, "");
  state = sim.State(at);
  EXPECT_EQ(state.requests.back(), (std::vector<std::uint8_t>{0x50, 0x7F, 0x02, 0x00}));
  EXPECT_EQ(state.readTimeoutMs, 1000u);

  EXPECT_EQ(Run({"read", "3"}), ExitOk);
  EXPECT_EQ(host.out, "board 3 inputs 0x81 (lines on: 0 7)\n");
  EXPECT_EQ(Run({"read", "--json", "3"}), ExitOk);
  EXPECT_EQ(host.out, "{\"board\": 3, \"inputs\": 129}\n");
  EXPECT_EQ(Run({"edge-read", "3"}), ExitOk);
  EXPECT_EQ(host.out, "board 3 edges 0x05 (lines on: 0 2)\n");
  EXPECT_EQ(Run({"edge-read", "3", "--json"}), ExitOk);
  EXPECT_EQ(host.out, "{\"board\": 3, \"edges\": 5}\n");
  EXPECT_EQ(sim.State(at).requests.back(), (std::vector<std::uint8_t>{0x60, 0x00}));
  ExpectCleanLedger();
}

// write and edge-set with --json print the board after the change: what was
// sent to it, on the wire, and nothing on standard error.
TEST_F(ToolTest, WriteAndEdgeSetPrintTheBoardAfterTheChange) {
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  int at = Add(board);
  EXPECT_EQ(Run({"write", "--json", "3", "0x81"}), ExitOk);
  EXPECT_EQ(host.out, "{\"board\": 3, \"outputs\": 129}\n");
  EXPECT_EQ(host.err, "");
  EXPECT_EQ(sim.State(at).requests.back(), (std::vector<std::uint8_t>{0x20, 0x81, 0x00}));
  // --json changes nothing on the wire.
  EXPECT_EQ(Run({"edge-set", "3", "0b101", "7"}), ExitOk);
  const std::vector<std::uint8_t> plain = sim.State(at).requests.back();
  EXPECT_EQ(Run({"edge-set", "3", "0b101", "7", "--json"}), ExitOk);
  EXPECT_EQ(host.out, "{\"board\": 3, \"edge_setting\": {\"mask\": 5, \"param\": 7}}\n");
  EXPECT_EQ(host.err, "");
  EXPECT_EQ(sim.State(at).requests.back(), plain);
  // A board number out of range reaches no board.
  std::size_t requests = sim.State(at).requests.size();
  EXPECT_EQ(Run({"write", "16", "1"}), ExitFailed);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.err, "tobrelctl: board number '16' is out of range: boards are numbered 0 to 15\n");
  EXPECT_EQ(sim.State(at).requests.size(), requests);
  ExpectCleanLedger();
}

TEST_F(ToolTest, FailuresNameTheBoardAndTheCause) {
  Board(3);
  struct Case {
    std::vector<std::string> args;
    Call call;  // fails once: the command's last call of this kind, or the one `fromEnd` before it
    int fromEnd;
    std::uint32_t error;
    const char *err;
  } cases[] = {
      // Open's own session start comes after every probe's.
      {{"read", "3"},
       Call::WinUsbInitialize,
       0,
       err::GenFailure,
       "tobrelctl: board 3: the board was found but could not be opened\n"},
      // The tool bounds both pipes once the board is open: the first of the two.
      {{"write", "3", "1"},
       Call::WinUsbSetPipePolicy,
       1,
       err::InvalidParameter,
       "tobrelctl: board 3: cannot bound its transfers to 1000 ms: system text 87 (error 87)\n"},
      {{"write", "3", "1"},
       Call::WinUsbWritePipe,
       0,
       err::GenFailure,
       "tobrelctl: board 3: transfer failed while setting the outputs: the request could not be sent: system "
       "text 31 (error 31)\n"},
      {{"edge-set", "3", "1", "1"},
       Call::WinUsbWritePipe,
       0,
       err::SemTimeout,
       "tobrelctl: board 3: transfer failed while setting edge detection: the board did not take the request "
       "within 1000 ms\n"},
      {{"read", "3", "--timeout", "40ms"},
       Call::WinUsbReadPipe,
       0,
       err::SemTimeout,
       "tobrelctl: board 3: transfer failed while reading the inputs: the board did not answer within 40 "
       "ms\n"},
      {{"edge-read", "3"},
       Call::WinUsbReadPipe,
       0,
       err::DeviceNotConnected,
       "tobrelctl: board 3: transfer failed while reading the edge detection state: its reply could not be "
       "read: system text 1167 (error 1167)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    // A run that succeeds counts the command's calls of that kind, once a
    // first one has drained any reply that an earlier case left unread.
    ASSERT_EQ(Run(c.args), ExitOk);
    int before = sim.CallCount(c.call);
    ASSERT_EQ(Run(c.args), ExitOk);
    int calls = sim.CallCount(c.call) - before;
    sim.FailCall(c.call, c.error, calls - c.fromEnd);
    EXPECT_EQ(Run(c.args), ExitFailed);
    EXPECT_EQ(host.out, "");
    EXPECT_EQ(host.err, c.err);
    ExpectCleanLedger();
  }

  EXPECT_EQ(Run({"read", "4"}), ExitFailed);
  EXPECT_EQ(host.err,
            "tobrelctl: board 4: no attached board reports this number\n"
            "Try 'tobrelctl detect' to see what is attached.\n");
  for (int i = 0; i < 16; ++i) Board(9);
  EXPECT_EQ(Run({"read", "3"}), ExitFailed);
  EXPECT_EQ(host.err,
            "tobrelctl: board 3: more than 16 boards are attached\n"
            "Try 'tobrelctl detect' to see what is attached.\n");
}

// Wire bytes of the inputs: line n is bit 7 - n, and an active line is 0.
const std::vector<std::uint8_t> Script = {0xFF, 0xFF, 0x7F,
                                          0x7F, 0x3F, 0xBF};  // 0x00 0x00 0x01 0x01 0x03 0x02

TEST_F(ToolTest, WatchReportsEachChangedLineAndStopsAfterNumEvents) {
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  board.inputsSequence = Script;
  int at = Add(board);

  EXPECT_EQ(Run({"watch", "3", "--initial-state", "-n", "3"}), ExitOk);
  EXPECT_EQ(host.out,
            "initial inputs 0x00 (no line on)\n"
            "0.020000 line 0 rising, inputs 0x01 (lines on: 0)\n"
            "0.040000 line 1 rising, inputs 0x03 (lines on: 0 1)\n"
            "0.050000 line 0 falling, inputs 0x02 (lines on: 1)\n");
  EXPECT_EQ(host.err, "");
  EXPECT_EQ(sim.State(at).inputRequests, 6u);
  ExpectCleanLedger();
}

TEST_F(ToolTest, WatchStopsInTheMiddleOfAReading) {
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  board.inputsSequence = {0xFF, 0x00};  // every line rises at once
  Add(board);
  EXPECT_EQ(Run({"watch", "3", "--json", "--interval", "2ms", "--num-events", "2", "--initial-state"}),
            ExitOk);
  EXPECT_EQ(host.out,
            "{\"time\": 0.000000, \"board\": 3, \"inputs\": 0}\n"
            "{\"time\": 0.002000, \"board\": 3, \"line\": 0, \"edge\": \"rising\", \"inputs\": 255}\n"
            "{\"time\": 0.002000, \"board\": 3, \"line\": 1, \"edge\": \"rising\", \"inputs\": 255}\n");
  ExpectCleanLedger();
}

TEST_F(ToolTest, WatchStopsAfterTheIdleTimeout) {
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  board.inputsSequence = {0xFF, 0x7F};
  int at = Add(board);
  EXPECT_EQ(Run({"watch", "3", "--idle-timeout", "30ms"}), ExitOk);
  EXPECT_EQ(host.out, "0.010000 line 0 rising, inputs 0x01 (lines on: 0)\n");
  // Readings at 10, 20 and 30 ms; 30 ms after the change the watch ends unasked.
  EXPECT_EQ(sim.State(at).inputRequests, 4u);
  EXPECT_EQ(host.now, 5000000u + 40000u);
  ExpectCleanLedger();

  // An interval longer than the idle time-out does not delay the end.
  std::uint64_t began = host.now;
  EXPECT_EQ(Run({"watch", "3", "--idle-timeout", "30ms", "--interval", "5s"}), ExitOk);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.now - began, 30000u);
}

TEST_F(ToolTest, WatchEndsWhenItsOutputCannotBeWritten) {
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  board.inputsSequence = Script;
  Add(board);
  host.outputFails = true;
  EXPECT_EQ(Run({"watch", "3"}), ExitFailed);
  EXPECT_EQ(host.err, "tobrelctl: cannot write to standard output; watch ends\n");
  ExpectCleanLedger();
}

TEST_F(ToolTest, WatchStopsOnCtrlC) {
  Board(3);
  host.stopAfterSleeps = 7;
  EXPECT_EQ(Run({"watch", "3", "--interval", "50ms"}), ExitOk);
  EXPECT_EQ(host.out + host.err, "");
  ExpectCleanLedger();
}

TEST_F(ToolTest, WatchEndsWhenTheBoardFallsSilent) {
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  board.inputsSequence = Script;
  board.silentAfterReads = 3;
  int at = Add(board);
  EXPECT_EQ(Run({"watch", "3", "--timeout", "200ms"}), ExitFailed);
  EXPECT_EQ(host.out, "0.020000 line 0 rising, inputs 0x01 (lines on: 0)\n");
  EXPECT_EQ(host.err,
            "tobrelctl: board 3: transfer failed while reading the inputs: the board did not answer within "
            "200 ms\n");
  EXPECT_EQ(sim.State(at).readTimeoutMs, 200u);
  ExpectCleanLedger();
}

// What a --json command printed: standard output as one JSON document (one
// a line for watch), the last of them the error object unless `status` is
// Fine; its message the first line of standard error.
constexpr int StatusNull = -1;
constexpr int Fine = -2;  // no error at all

void ExpectJsonOutcome(const std::vector<std::string> &args, int exit, int status, const std::string &out,
                       const std::string &err) {
  // watch prints one document a line; every other command one document.
  std::vector<std::string> documents;
  if (args[0] == "watch") {
    for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
      end = out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << out;
      documents.push_back(out.substr(at, end - at));
    }
  } else {
    documents.push_back(out);
  }
  ASSERT_FALSE(documents.empty());
  nlohmann::json last;
  for (const std::string &document : documents) {
    try {
      last = nlohmann::json::parse(document);  // throws on anything before or after one document
    } catch (const nlohmann::json::exception &e) {
      ADD_FAILURE() << e.what() << "\nstandard output:\n" << out;
    }
  }
  if (status == Fine) {
    EXPECT_FALSE(last.is_object() && last.contains("error")) << out;
    EXPECT_EQ(err.find("tobrelctl: board"), std::string::npos) << err;
    return;
  }
  ASSERT_TRUE(last.is_object()) << out;
  ASSERT_TRUE(last.contains("status")) << out;
  if (status == StatusNull) {
    EXPECT_TRUE(last["status"].is_null()) << out;
  } else {
    EXPECT_EQ(last["status"], status) << out;
  }
  // The message that people read on standard error, word for word.
  ASSERT_TRUE(last.contains("error") && last["error"].is_string()) << out;
  const std::string firstLine = err.substr(0, err.find('\n'));
  EXPECT_EQ("tobrelctl: " + last["error"].get<std::string>(), firstLine);
  if (args[0] == "detect" && exit == ExitFailed) {
    EXPECT_TRUE(last["interfaces"].is_array()) << out;
  }
}

// What is attached for a row of the --json table.
enum class Attached {
  Nothing,
  Board3,
  Silent3,         // board 3 never answers, not even for its number
  Seventeen,       // boards 0 to 16: more than Open takes
  Slow3,           // board 3 answers the probe, but after 500 ms
  FallingSilent3,  // board 3 answers three readings, then never again
};

// With --json, standard output holds JSON alone whatever goes wrong: one
// document (JSON Lines for watch, whose last line is then the error), with
// the failure's message as standard error gives it and the library's status.
TEST_F(ToolTest, JsonOnStandardOutputWhateverFails) {
  struct Case {
    Attached attached;
    std::vector<std::string> args;
    int exit;
    int status;
  } cases[] = {
      {Attached::Nothing, {"detect", "--json"}, ExitFailed, StatusNull},
      {Attached::Nothing, {"list", "--json"}, ExitFailed, StatusNull},
      {Attached::Nothing, {"read", "--json", "4"}, ExitFailed, Status_NotFound},
      {Attached::Nothing, {"edge-read", "4", "--json"}, ExitFailed, Status_NotFound},
      {Attached::Nothing, {"watch", "--json", "4"}, ExitFailed, Status_NotFound},
      {Attached::Board3, {"read", "--json", "4"}, ExitFailed, Status_NotFound},
      {Attached::Board3, {"edge-read", "--json", "4"}, ExitFailed, Status_NotFound},
      {Attached::Board3, {"watch", "--json", "4", "-n1"}, ExitFailed, Status_NotFound},
      {Attached::Silent3, {"detect", "--json"}, ExitFailed, StatusNull},
      {Attached::Silent3, {"list", "--json"}, ExitFailed, StatusNull},
      {Attached::Silent3, {"read", "--json", "3"}, ExitFailed, Status_NotFound},
      {Attached::Seventeen, {"detect", "--json"}, ExitOk, Fine},
      {Attached::Seventeen, {"list", "--json"}, ExitFailed, Status_TooManyInterfaces},
      {Attached::Seventeen, {"read", "--json", "3"}, ExitFailed, Status_TooManyInterfaces},
      {Attached::Seventeen, {"edge-read", "--json", "3"}, ExitFailed, Status_TooManyInterfaces},
      {Attached::Seventeen, {"watch", "--json", "3"}, ExitFailed, Status_TooManyInterfaces},
      {Attached::Slow3, {"detect", "--json"}, ExitOk, Fine},
      {Attached::Slow3, {"read", "--json", "3", "--timeout", "100ms"}, ExitFailed, Status_TransferFailed},
      {Attached::Slow3,
       {"edge-read", "--json", "3", "--timeout", "100ms"},
       ExitFailed,
       Status_TransferFailed},
      {Attached::Slow3, {"watch", "--json", "3", "--timeout", "100ms"}, ExitFailed, Status_TransferFailed},
      {Attached::FallingSilent3,
       {"watch", "--json", "3", "--initial-state"},
       ExitFailed,
       Status_TransferFailed},
      // Usage errors, also those found before --json is reached.
      {Attached::Board3, {"detect", "--json", "3"}, ExitUsage, StatusNull},
      {Attached::Board3, {"detect", "--timeout", "1s", "--json"}, ExitUsage, StatusNull},
      {Attached::Board3, {"list", "--bogus", "--json"}, ExitUsage, StatusNull},
      // write and edge-set as the other commands that open a board.
      {Attached::Nothing, {"write", "--json", "4", "1"}, ExitFailed, Status_NotFound},
      {Attached::Nothing, {"edge-set", "4", "1", "2", "--json"}, ExitFailed, Status_NotFound},
      {Attached::Board3, {"write", "--json", "4", "1"}, ExitFailed, Status_NotFound},
      {Attached::Board3, {"edge-set", "--json", "4", "1", "2"}, ExitFailed, Status_NotFound},
      {Attached::Silent3, {"write", "--json", "3", "1"}, ExitFailed, Status_NotFound},
      {Attached::Seventeen, {"write", "--json", "3", "1"}, ExitFailed, Status_TooManyInterfaces},
      {Attached::Seventeen, {"edge-set", "--json", "3", "1", "2"}, ExitFailed, Status_TooManyInterfaces},
      {Attached::Slow3,
       {"write", "--json", "3", "1", "--timeout", "100ms"},
       ExitFailed,
       Status_TransferFailed},
      {Attached::Slow3,
       {"edge-set", "--json", "3", "1", "2", "--timeout", "100ms"},
       ExitFailed,
       Status_TransferFailed},
      // A board number outside 0 to 15 is the library's bad board, on every
      // command that takes one, negative numbers included.
      {Attached::Board3, {"read", "--json", "16"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"read", "--json", "18446744073709551619"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"read", "--json", "-1"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"read", "--json", "--", "-1"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"edge-read", "--json", "16"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"write", "--json", "-1", "1"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"edge-set", "--json", "16", "1", "2"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"watch", "--json", "-n1", "16"}, ExitFailed, Status_BadBoard},
      {Attached::Board3, {"write", "--json", "3", "-1"}, ExitUsage, StatusNull},
      {Attached::Board3, {"write", "--json", "3"}, ExitUsage, StatusNull},
      {Attached::Board3, {"edge-set", "3", "1", "256", "--json"}, ExitUsage, StatusNull},
      {Attached::Board3, {"edge-set", "3", "1", "2", "--json", "--interval=1"}, ExitUsage, StatusNull},
      // --json anywhere: before the command, with no command, with an unknown one.
      {Attached::Board3, {"--json"}, ExitUsage, StatusNull},
      {Attached::Board3, {"frobnicate", "--json"}, ExitUsage, StatusNull},
      {Attached::Board3, {"--json", "--frob"}, ExitUsage, StatusNull},
      {Attached::Board3, {"--json", "read", "3"}, ExitOk, Fine},
      {Attached::Board3, {"read", "--json"}, ExitUsage, StatusNull},
      {Attached::Board3, {"edge-read", "--timeout", "1min", "--json", "3"}, ExitUsage, StatusNull},
      {Attached::Board3, {"watch", "--json", "3", "--interval", "0"}, ExitUsage, StatusNull},
      {Attached::Board3, {"watch", "-n", "18446744073709551617", "--json", "3"}, ExitUsage, StatusNull},
      // What succeeds is as before.
      {Attached::Board3, {"detect", "--json"}, ExitOk, Fine},
      {Attached::Board3, {"list", "--json"}, ExitOk, Fine},
      {Attached::Board3, {"read", "--json", "3"}, ExitOk, Fine},
      {Attached::Board3, {"edge-read", "--json", "3"}, ExitOk, Fine},
      {Attached::Board3, {"write", "--json", "3", "1"}, ExitOk, Fine},
      {Attached::Board3, {"edge-set", "--json", "3", "1", "2"}, ExitOk, Fine},
  };
  for (const Case &c : cases) {
    std::string command;
    for (const std::string &arg : c.args) command += " " + arg;
    SCOPED_TRACE(std::to_string(static_cast<int>(c.attached)) + ":" + command);
    while (sim.BoardCount() > 0) sim.Unplug(0);
    tobrelio::sim::Board board;
    board.boardNumber = 3;
    switch (c.attached) {
      case Attached::Nothing:
        break;
      case Attached::Board3:
        Add(board);
        break;
      case Attached::Silent3:
        board.answers = false;
        Add(board);
        break;
      case Attached::Seventeen:
        for (int i = 0; i <= 16; ++i) Board(static_cast<std::uint8_t>(i));
        break;
      case Attached::Slow3:
        board.replyDelayMs = 500;
        Add(board);
        break;
      case Attached::FallingSilent3:
        board.inputsSequence = Script;
        board.silentAfterReads = 3;
        Add(board);
        break;
    }

    EXPECT_EQ(Run(c.args), c.exit) << host.err;
    ExpectJsonOutcome(c.args, c.exit, c.status, host.out, host.err);
  }
  ExpectCleanLedger();
}

}  // namespace
}  // namespace tobrelctl

namespace tobrelctl {
namespace {

// docs/mistakes.json: the tool's answer to each common mistake, made for real
// with board 3 attached and board 9 attached but silent: the exit status,
// and the error object's status and message, equal to the table's.
TEST_F(ToolTest, EachMistakeGetsTheAnswerInTheTable) {
  std::ifstream file(TOBRELIO_MISTAKES);
  ASSERT_TRUE(file) << TOBRELIO_MISTAKES;
  const nlohmann::json table = nlohmann::json::parse(file);
  int rows = 0;
  for (const nlohmann::json &row : table.at("mistakes")) {
    const std::string id = row.at("id");
    SCOPED_TRACE(id);
    // Every command opens its board and closes it again: none reaches a
    // closed board, and that is the one mistake the tool cannot make.
    if (!row.at("answers").contains("tool")) {
      EXPECT_EQ(id, "closed");
      continue;
    }
    const nlohmann::json &answer = row.at("answers").at("tool");
    while (sim.BoardCount() > 0) sim.Unplug(0);
    tobrelio::sim::Board three;
    three.boardNumber = 3;
    // Unplugged while open: it answers the watch's first reading, then no more.
    if (id == "stopped-answering") three.silentAfterReads = 1;
    Add(three);
    tobrelio::sim::Board nine;
    nine.boardNumber = 9;
    nine.answers = false;
    Add(nine);

    EXPECT_EQ(Run(answer.at("args").get<std::vector<std::string>>()), answer.at("exit").get<int>())
        << host.err;
    nlohmann::json printed =
        nlohmann::json::parse(host.out.substr(host.out.rfind('\n', host.out.size() - 2) + 1));
    EXPECT_EQ(printed.at("error"), answer.at("message"));
    EXPECT_EQ(printed.at("status"), answer.at("status"));
    if (!answer.at("status").is_null()) {
      EXPECT_EQ(answer.at("status"), row.at("status"));
    }
    ++rows;
  }
  EXPECT_GE(rows, 6);
  ExpectCleanLedger();
}

}  // namespace
}  // namespace tobrelctl
