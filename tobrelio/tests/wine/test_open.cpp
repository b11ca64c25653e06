// Open and Close of the real library against the simulated boards: every
// status from its cause, the search over the present interfaces, probes that
// fail, and what each call leaves behind.
#include <string>

#include "boards.h"
#include "check.h"
#include "library.h"
#include "tests.h"

namespace wine_tests {

namespace {

constexpr std::uint32_t GenFailure = 31;

}  // namespace

void TestOpenStatuses() {
  const Library &dll = Dll();

  Context("Ok");
  FreshBoards();
  int board = AddBoard(3);
  CHECK_EQ(dll.open(3), Status_Ok);
  ExpectQuiet({board});
  CHECK(LastRequest(board) == (std::vector<std::uint8_t>{0x40, 0x00}));
  // The open slot's transfers are bounded, so no line operation hangs.
  CHECK_EQ(State(board).writeTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
  CHECK_EQ(State(board).readTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);

  Context("AlreadyOpen touches no device");
  int calls = TotalCalls();
  CHECK_EQ(dll.open(3), Status_AlreadyOpen);
  CHECK_EQ(TotalCalls(), calls);
  ExpectQuiet({board});
  CHECK_EQ(dll.write(3, 0x01), Status_Ok);
  dll.close(3);
  ExpectQuiet({});

  Context("BadBoard with no platform call");
  for (std::int16_t number :
       {std::int16_t(-32768), std::int16_t(-1), std::int16_t(16), std::int16_t(32767)}) {
    calls = TotalCalls();
    CHECK_EQ(dll.open(number), Status_BadBoard);
    CHECK_EQ(TotalCalls(), calls);
  }
  ExpectQuiet({});

  Context("NotFound with no board present");
  FreshBoards();
  CHECK_EQ(dll.open(0), Status_NotFound);
  ExpectQuiet({});

  Context("NotFound when the list cannot be built");
  AddBoard(0);
  simboards_SetClassDevsFails(1);
  CHECK_EQ(dll.open(0), Status_NotFound);
  CHECK_EQ(simboards_CallCount(SimCall_WinUsbInitialize), 0);
  simboards_SetClassDevsFails(0);
  ExpectQuiet({});

  Context("NotFound when no board reports the number");
  FreshBoards();
  AddBoard(1);
  AddBoard(2);
  CHECK_EQ(dll.open(0), Status_NotFound);
  CHECK_EQ(State(0).requestCount, 1);
  CHECK_EQ(State(1).requestCount, 1);
  ExpectQuiet({});

  Context("OpenFailed when no session starts on the matching interface");
  FreshBoards();
  board = AddBoard(5);
  simboards_FailCall(SimCall_WinUsbInitialize, GenFailure, 2, 1);  // the probe's is the first
  CHECK_EQ(dll.open(5), Status_OpenFailed);
  ExpectQuiet({});  // the handle was closed
  calls = TotalCalls();
  dll.close(5);
  CHECK_EQ(TotalCalls(), calls);
  std::uint8_t byte = 0xAA;
  CHECK_EQ(dll.write(5, 0x01), Status_BadBoard);
  CHECK_EQ(dll.read(5, &byte), Status_BadBoard);
  CHECK_EQ(dll.edgeSet(5, 0x01, 0x02), Status_BadBoard);
  CHECK_EQ(dll.edgeRead(5, &byte), Status_BadBoard);
  CHECK_EQ(byte, 0xAA);
  CHECK_EQ(TotalCalls(), calls);
  CHECK_EQ(dll.open(5), Status_Ok);  // a later Open tries again from the start
  ExpectQuiet({board});
  dll.close(5);
  ExpectQuiet({});
}

void TestSearch() {
  const Library &dll = Dll();
  int board = 0;

  Context("16 interfaces are searched");
  FreshBoards();
  for (int i = 0; i < 16; ++i) AddBoard(static_cast<std::uint8_t>(15 - i));
  CHECK_EQ(dll.open(0), Status_Ok);
  for (int i = 0; i < 16; ++i) CHECK_EQ(State(i).requestCount, 1);
  ExpectQuiet({15});
  dll.close(0);

  for (int present : {17, 30}) {
    Context("TooManyInterfaces with " + std::to_string(present) + " present, nothing probed");
    FreshBoards();
    for (int i = 0; i < present; ++i) AddBoard(static_cast<std::uint8_t>(i % 16));
    CHECK_EQ(dll.open(0), Status_TooManyInterfaces);
    CHECK_EQ(simboards_CallCount(SimCall_GetClassDevs), 1);
    // Counting stops at the first failed enumeration, or at 20.
    CHECK_EQ(simboards_CallCount(SimCall_EnumDeviceInterfaces), present < 20 ? present + 1 : 20);
    CHECK_EQ(simboards_CallCount(SimCall_WinUsbInitialize), 0);
    ExpectQuiet({});
  }

  Context("duplicate numbers: the earlier is opened, the later not probed");
  FreshBoards();
  int first = AddBoard(7);
  int second = AddBoard(7);
  CHECK_EQ(dll.open(7), Status_Ok);
  CHECK_EQ(State(second).requestCount, 0);
  ExpectQuiet({first});
  dll.close(7);

  Context("a number above 15 is never opened");
  FreshBoards();
  AddBoard(0x13);
  AddBoard(0x83);
  AddBoard(0x10);
  CHECK_EQ(dll.open(3), Status_NotFound);
  CHECK_EQ(dll.open(0), Status_NotFound);
  ExpectQuiet({});

  Context("the probe bounds its own session, the open slot its own");
  FreshBoards();
  int other = AddBoard(5);
  board = AddBoard(6);
  CHECK_EQ(dll.open(6), Status_Ok);
  CHECK(State(other).writeTimeoutMs > 0 && State(other).writeTimeoutMs <= 1000);
  CHECK(State(other).readTimeoutMs > 0 && State(other).readTimeoutMs <= 1000);
  CHECK_EQ(State(board).writeTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
  CHECK_EQ(State(board).readTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
  ExpectQuiet({board});
  dll.close(6);

  Context("Open opens the path that answered, without a list of its own");
  FreshBoards();
  board = AddBoard(4);
  simboards_FailCall(SimCall_GetClassDevs, GenFailure, 3, 100);  // counting and the probe use two
  CHECK_EQ(dll.open(4), Status_Ok);
  ExpectQuiet({board});
  dll.close(4);
  ExpectQuiet({});
}

void TestProbeFailures() {
  const Library &dll = Dll();
  struct Row {
    const char *fault;
    void (*apply)(SimBoardConfig &);
  };
  const Row rows[] = {
      {"path of 261 characters", [](SimBoardConfig &c) { c.pathLength = 261; }},
      {"open fails", [](SimBoardConfig &c) { c.failCreateFile = 1; }},
      {"session fails", [](SimBoardConfig &c) { c.failInitialize = 1; }},
      {"time-out cannot be set", [](SimBoardConfig &c) { c.failSetPolicy = 1; }},
      {"write fails", [](SimBoardConfig &c) { c.failWrite = 1; }},
      {"read fails", [](SimBoardConfig &c) { c.failRead = 1; }},
      {"short reply", [](SimBoardConfig &c) { c.replyLength = 1; }},
      {"no answer", [](SimBoardConfig &c) { c.answers = 0; }},
  };
  for (const Row &row : rows) {
    Context(std::string("probe passes over: ") + row.fault);
    // Board 0: a short reply leaves the request's last byte, 0x00, where the
    // number belongs, so taking it would open the faulty board.
    FreshBoards();
    SimBoardConfig faulty = Config(0);
    row.apply(faulty);
    int bad = AddBoard(faulty);
    int good = AddBoard(0);
    std::vector<int> blocked;
    if (faulty.failCreateFile) blocked.push_back(bad);
    CHECK_EQ(dll.open(0), Status_Ok);
    ExpectQuiet({good}, blocked);
    CHECK_EQ(State(good).requestCount, 1);
    dll.close(0);
    ExpectQuiet({}, blocked);
    CHECK_EQ(dll.open(0), Status_Ok);  // and again: nothing was left behind
    ExpectQuiet({good}, blocked);
    dll.close(0);
  }

  Context("path of 260 characters is opened");
  FreshBoards();
  SimBoardConfig longest = Config(9);
  longest.pathLength = 260;
  int board = AddBoard(longest);
  CHECK_EQ(dll.open(9), Status_Ok);
  ExpectQuiet({board});
  dll.close(9);
  ExpectQuiet({});
}

void TestTwoBoardsAndClose() {
  const Library &dll = Dll();

  Context("two boards open at once");
  FreshBoards();
  int one = AddBoard(1);
  int two = AddBoard(2);
  CHECK_EQ(dll.open(1), Status_Ok);
  ExpectQuiet({one});
  SimBoardState before = State(one);
  CHECK_EQ(dll.open(2), Status_Ok);
  ExpectQuiet({one, two});
  // The search for board 2 passed over the open board without a request.
  CHECK_EQ(State(one).requestCount, before.requestCount);
  CHECK_EQ(State(one).readTimeoutMs, TOBRELIO_TRANSFER_TIMEOUT_MS);
  CHECK_EQ(dll.write(1, 0x01), Status_Ok);
  CHECK_EQ(dll.write(2, 0x02), Status_Ok);
  CHECK_EQ(State(one).outputsWire, 0x80);
  CHECK_EQ(State(two).outputsWire, 0x40);

  Context("Close of one leaves the other");
  dll.close(1);
  ExpectQuiet({two});
  CHECK_EQ(dll.write(2, 0x04), Status_Ok);
  CHECK_EQ(State(two).outputsWire, 0x20);
  CHECK_EQ(dll.write(1, 0x01), Status_BadBoard);

  Context("Close that does nothing");
  int calls = TotalCalls();
  for (std::int16_t number :
       {std::int16_t(1), std::int16_t(1), std::int16_t(0), std::int16_t(15), std::int16_t(16),
        std::int16_t(-1), std::int16_t(32767), std::int16_t(-32768)}) {
    dll.close(number);
  }
  CHECK_EQ(TotalCalls(), calls);
  ExpectQuiet({two});

  Context("Close after a failed transfer, then Open again");
  SimBoardConfig config = Config(2);
  config.failRead = 1;
  simboards_ConfigureBoard(two, &config);
  CHECK_EQ(dll.write(2, 0x01), Status_TransferFailed);
  ExpectQuiet({two});
  dll.close(2);
  ExpectQuiet({});
  config.failRead = 0;
  simboards_ConfigureBoard(two, &config);
  CHECK_EQ(dll.open(2), Status_Ok);
  ExpectQuiet({two});

  Context("Close of an unplugged board");
  simboards_Unplug(two);
  CHECK_EQ(dll.write(2, 0x01), Status_TransferFailed);
  calls = simboards_CallCount(SimCall_WinUsbFree);
  dll.close(2);
  CHECK_EQ(simboards_CallCount(SimCall_WinUsbFree), calls + 1);
  ExpectQuiet({});
  CHECK_EQ(dll.open(2), Status_NotFound);
  ExpectQuiet({});
}

}  // namespace wine_tests
