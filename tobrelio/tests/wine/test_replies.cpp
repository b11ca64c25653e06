// Replies nobody read, boards that come and go, and every board number: the
// real library against simulated boards whose replies wait on the device
// until some read takes them, as real firmware's do.
#include <windows.h>

#include <cstdio>
#include <string>

#include "boards.h"
#include "check.h"
#include "library.h"
#include "tests.h"

namespace wine_tests {

namespace {

// Sequences of Open, transfers and Close run against boards whose state changes in between:
// replies left in the queue, cables pulled and put back. Time is the simulated clock, so delays
// are exact. Each sequence checks the status returned and then that no session is left beyond
// those expected. A last test takes every 16-bit board number through the exports.
constexpr std::uint8_t CmdRead = 0x10;
constexpr std::uint8_t CmdBoardId = 0x40;

}  // namespace

void TestStaleReplies() {
  const Library &dll = Dll();

  Context("a probe that timed out, then a second Open of the same board");
  FreshBoards();
  SimBoardConfig config = Config(3);
  config.inputsWire = 0x7F;    // inputs 0x01
  config.edgeWire = 0x01;      // edge state 0x80
  config.replyDelayMs = 1500;  // busy: answers after the probe gave up
  int board = AddBoard(config);
  CHECK_EQ(dll.open(3), Status_NotFound);
  // The board did take the request, so its answer stays queued after Open has given up and closed
  // its session.
  CHECK_EQ(State(board).queuedReplies, 1);
  ExpectQuiet({});
  simboards_AdvanceMs(1000);  // the late answer arrives meanwhile
  config.replyDelayMs = 0;
  simboards_ConfigureBoard(board, &config);
  CHECK_EQ(dll.open(3), Status_Ok);
  // Open must empty the queue. With one old reply left in it, each later read would get the answer
  // to the request before it.
  CHECK_EQ(State(board).queuedReplies, 0);
  std::uint8_t inputs = 0xAA, edges = 0xAA;
  CHECK_EQ(dll.read(3, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0x01);
  CHECK_EQ(dll.edgeRead(3, &edges), Status_Ok);
  CHECK_EQ(edges, 0x80);
  CHECK_EQ(dll.write(3, 0x0F), Status_Ok);
  CHECK_EQ(State(board).outputsWire, 0xF0);
  ExpectQuiet({board});
  dll.close(3);

  Context("a reply left by an earlier program is no board number");
  FreshBoards();
  config = Config(9);
  config.inputsWire = 0x07;  // read as a board number: 7
  board = AddBoard(config);
  LeaveUnreadReply(board, CmdRead);
  CHECK_EQ(State(board).queuedReplies, 1);
  // The board's real number is 9, so finding 7 would mean that Open had believed the old inputs
  // reply.
  CHECK_EQ(dll.open(7), Status_NotFound);
  ExpectQuiet({});

  Context("replies left by an earlier program are not the inputs");
  config.inputsWire = 0xFE;  // inputs 0x80
  simboards_ConfigureBoard(board, &config);
  // This leftover carries 9, the very number asked for, so Open's status alone can't show whether
  // it was discarded. The read below can: it must return 0x80 and leave nothing queued.
  LeaveUnreadReply(board, CmdBoardId);
  LeaveUnreadReply(board, CmdRead);
  CHECK_EQ(dll.open(9), Status_Ok);
  inputs = 0xAA;
  CHECK_EQ(dll.read(9, &inputs), Status_Ok);
  CHECK_EQ(inputs, 0x80);
  CHECK_EQ(State(board).queuedReplies, 0);
  ExpectQuiet({board});
  dll.close(9);

  Context("one board slow on both transfers costs the stated worst case");
  FreshBoards();
  config = Config(2);
  // The write finishes just within its limit and so uses all of it, then the read runs into its
  // own limit. With nothing queued, the drain before them also waits its full time, which gives
  // the sum checked below.
  config.writeDelayMs = TOBRELIO_PROBE_TIMEOUT_MS;
  config.replyDelayMs = 5 * TOBRELIO_PROBE_TIMEOUT_MS;
  AddBoard(config);
  std::uint64_t start = simboards_NowMs();
  CHECK_EQ(dll.open(2), Status_NotFound);
  CHECK_EQ(simboards_NowMs() - start, TOBRELIO_PROBE_DRAIN_MS + 2 * TOBRELIO_PROBE_TIMEOUT_MS);
  ExpectQuiet({});
}

void TestUnplugReplug() {
  const Library &dll = Dll();

  Context("unplugged between Open and a line operation");
  FreshBoards();
  int board = AddBoard(4);
  CHECK_EQ(dll.open(4), Status_Ok);
  // The id names the board while it is away, since positions belong only to boards that are
  // present.
  int id = simboards_Unplug(board);
  CHECK(id > 0);
  std::uint8_t byte = 0xAA;
  // The status is a failed transfer and not a bad board number, because the slot stays open until
  // Close.
  CHECK_EQ(dll.read(4, &byte), Status_TransferFailed);
  CHECK_EQ(dll.write(4, 0x01), Status_TransferFailed);
  CHECK_EQ(dll.edgeSet(4, 0x01, 0x02), Status_TransferFailed);
  CHECK_EQ(dll.edgeRead(4, &byte), Status_TransferFailed);
  CHECK_EQ(byte, 0xAA);
  SimLive live{};
  simboards_Live(&live);
  CHECK_EQ(live.sessions, 1);  // the slot still holds its session

  Context("Close frees the unplugged board");
  int frees = simboards_CallCount(SimCall_WinUsbFree);
  dll.close(4);
  CHECK_EQ(simboards_CallCount(SimCall_WinUsbFree), frees + 1);
  ExpectQuiet({});
  CHECK_EQ(dll.open(4), Status_NotFound);

  Context("replugged at the same position");
  CHECK_EQ(simboards_Replug(id, 0), 0);
  CHECK_EQ(dll.open(4), Status_Ok);
  CHECK_EQ(dll.write(4, 0x01), Status_Ok);
  CHECK_EQ(State(0).outputsWire, 0x80);
  ExpectQuiet({0});

  Context("unplugged again and replugged behind another board");
  id = simboards_Unplug(0);
  CHECK_EQ(dll.write(4, 0x02), Status_TransferFailed);
  // The old slot has to be closed before the next Open, which would otherwise be refused as
  // already open.
  dll.close(4);
  AddBoard(6);
  // Board 6 now has position 0, so the board put back at the end gets position 1. Open must find
  // it by its number and not by its earlier place.
  CHECK_EQ(simboards_Replug(id, -1), 1);
  CHECK_EQ(dll.open(4), Status_Ok);
  CHECK_EQ(dll.write(4, 0x02), Status_Ok);
  CHECK_EQ(State(1).outputsWire, 0x40);
  CHECK_EQ(State(1).hasSession, 1);
  ExpectQuiet({1});
  dll.close(4);
  ExpectQuiet({});

  Context("unplugged between its probe and the final open");
  FreshBoards();
  board = AddBoard(5);
  // The board answers its probe and is gone when that session is freed, so Open knows the number
  // but can't open the path. That is why the status differs from that of a board never found.
  simboards_UnplugAtCall(board, SimCall_WinUsbFree, 1);  // the probe ends its session first
  CHECK_EQ(dll.open(5), Status_OpenFailed);
  CHECK_EQ(simboards_BoardCount(), 0);
  ExpectQuiet({});
  frees = simboards_CallCount(SimCall_WinUsbFree);
  dll.close(5);
  // The failed Open must leave the slot closed, so Close has no session to free.
  CHECK_EQ(simboards_CallCount(SimCall_WinUsbFree), frees);
  CHECK_EQ(dll.write(5, 0x01), Status_BadBoard);
}

// Every 16-bit board number on every export: out of range, nothing reaches
// the platform and the caller's byte stays; 0 to 15 reach the boards.
void TestAllBoardNumbers() {
  const Library &dll = Dll();
  Context("all 65,536 board numbers on all six exports");
  FreshBoards();
  for (int number = 0; number < 16; ++number) AddBoard(static_cast<std::uint8_t>(number));
  int wrong = 0;
  // Counts every mismatch but prints only the first ten, so a general failure doesn't flood the
  // output.
  auto note = [&wrong](int number, const char *what) {
    if (wrong++ < 10) std::printf("  board number %d: %s\n", number, what);
  };
  // The counter is an int because a 16-bit one could never exceed 32767, and the loop would not
  // end.
  for (int value = -32768; value <= 32767; ++value) {
    const auto number = static_cast<std::int16_t>(value);
    const bool valid = value >= 0 && value <= 15;
    const int calls = TotalCalls();
    // Two different fillers, neither of them 0x00, show whether each byte was written: valid
    // numbers must turn both into 0x00, others must leave them.
    std::uint8_t inputs = 0xAA, edges = 0x55;
    const BoardStatus expected = valid ? Status_Ok : Status_BadBoard;
    if (dll.open(number) != expected) note(value, "Open");
    if (dll.write(number, 0x81) != expected) note(value, "Write");
    if (dll.read(number, &inputs) != expected) note(value, "Read");
    if (dll.edgeSet(number, 0x01, 0x02) != expected) note(value, "EdgeSet");
    if (dll.edgeRead(number, &edges) != expected) note(value, "EdgeRead");
    // Closing within the same pass means at most one slot is open at a time, and nothing is left
    // for the check at the end.
    dll.close(number);
    if (valid) {
      if (inputs != 0x00 || edges != 0x00) note(value, "values read");
      if (TotalCalls() == calls) note(value, "never reached the platform");
    } else {
      if (inputs != 0xAA || edges != 0x55) note(value, "caller's byte written");
      if (TotalCalls() != calls) note(value, "reached the platform");
    }
  }
  CHECK_EQ(wrong, 0);
  ExpectQuiet({});
}

}  // namespace wine_tests
