// tobrelio.hpp against the real tobrelio.dll and the simulated boards of the
// test doubles under Wine (run with wine-run.sh --doubles).
#include <cstdio>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "check.h"
#include "simboards.h"
#include "tobrelio.hpp"

using wine_tests::Context;

// Equal texts; both are printed when they differ.
#define CHECK_TEXT(actual, expected) CheckText((actual), (expected), #actual, __LINE__)

namespace {

// Injected as the Windows error of a simulated WinUSB call, so that an attached board can be found
// and still fail to open.
constexpr std::uint32_t GenFailure = 31;  // ERROR_GEN_FAILURE

// A copy would leave two owners of one board number, and the first one destroyed would close the
// board under the other.
static_assert(!std::is_copy_constructible_v<tobrelio::board> && !std::is_copy_assignable_v<tobrelio::board>);
static_assert(std::is_nothrow_move_constructible_v<tobrelio::board> &&
              std::is_nothrow_move_assignable_v<tobrelio::board>);
static_assert(!std::is_convertible_v<tobrelio::board, bool>, "operator bool is explicit");
static_assert(!std::is_convertible_v<int, tobrelio::board>, "the opening constructor is explicit");
// Lets a status convert to std::error_code and be compared with one directly; the checks below
// rely on both.
static_assert(std::is_error_code_enum_v<tobrelio::status>);
static_assert(std::is_same_v<std::underlying_type_t<tobrelio::status>, std::uint16_t>);

struct StatusRow {
  tobrelio::status value;
  BoardStatus c;
};
// Pairs each wrapper status with the library's constant. TestStatusMapping checks just these rows,
// so a status added to the wrapper needs a row here to be covered.
const StatusRow statuses[] = {
    {tobrelio::status::ok, Status_Ok},
    {tobrelio::status::bad_board, Status_BadBoard},
    {tobrelio::status::transfer_failed, Status_TransferFailed},
    {tobrelio::status::already_open, Status_AlreadyOpen},
    {tobrelio::status::too_many_interfaces, Status_TooManyInterfaces},
    {tobrelio::status::open_failed, Status_OpenFailed},
    {tobrelio::status::not_found, Status_NotFound},
};

void CheckText(const std::string &actual, const std::string &expected, const char *expression, int line) {
  if (actual != expected) std::printf("  got \"%s\"\n  expected \"%s\"\n", actual.c_str(), expected.c_str());
  // Passes on the caller's line, so a failure points at the CHECK_TEXT that found it and not at
  // this helper.
  wine_tests::Check(actual == expected, expression, __FILE__, line);
}

// No board open in the library, no board attached.
void FreshBoards() {
  // Closing comes before the reset, because the library's board table outlives a test: a number
  // left open would make the next open of it report already_open.
  for (std::int16_t number = 0; number < 16; ++number) Tobrel_Device_Close(number);
  simboards_Reset();
}

// Returns the board's position in the simulator, which follows the order of adding and not the
// board number. If 5 is added before 3, board 3 has position 1. State and simboards_ConfigureBoard
// take the position.
int AddBoard(std::uint8_t number, std::uint8_t inputsWire = 0xFF, std::uint8_t edgeWire = 0x00) {
  SimBoardConfig config = simboards_DefaultConfig();
  config.boardNumber = number;
  config.inputsWire = inputsWire;
  config.edgeWire = edgeWire;
  int position = simboards_AddBoard(&config);
  CHECK(position >= 0);
  return position;
}

SimBoardState State(int position) {
  // Zeroed first, so a position the simulator rejects fails the check and then reads as a board
  // without a session.
  SimBoardState state{};
  CHECK(simboards_GetState(position, &state));
  return state;
}

bool HasSession(int position) { return State(position).hasSession != 0; }

// The status of the throwing constructor: ok when it opened, else what it threw.
tobrelio::status ThrownByOpen(int number) {
  try {
    // Lives just for this block: a successful open is closed again before the caller goes on, so
    // the same number can be tried repeatedly.
    tobrelio::board board(number);
    CHECK(static_cast<bool>(board));
    return tobrelio::status::ok;
  } catch (const tobrelio::error &e) {
    // The exception carries the status in two forms, as an error code and as the enum; both must
    // agree.
    CHECK(e.code() == make_error_code(e.board_status()));
    CHECK_TEXT(std::string(e.what()), "board " + std::to_string(number) + ": " +
                                          Tobrel_StatusText(static_cast<BoardStatus>(e.board_status())));
    return e.board_status();
  }
}

void TestStatusMapping() {
  Context("each status as std::error_code and as tobrelio::error");
  for (const StatusRow &row : statuses) {
    // The numbers themselves must match, because the wrapper's status and the library's are
    // converted by plain casts, as in ThrownByOpen.
    CHECK_EQ(static_cast<std::uint16_t>(row.value), row.c);
    std::error_code ec = row.value;  // through is_error_code_enum
    CHECK(ec.category() == tobrelio::status_category());
    CHECK_EQ(ec.value(), row.c);
    CHECK(ec.message() == Tobrel_StatusText(row.c));
    // An error code tests false just when its value is 0, so this holds only while ok is 0 and the
    // other statuses are not.
    CHECK(static_cast<bool>(ec) == (row.value != tobrelio::status::ok));
    tobrelio::error error(row.value);
    CHECK(error.board_status() == row.value);
    CHECK(error.code() == row.value);
    const std::string text = Tobrel_StatusText(row.c);
    CHECK_TEXT(std::string(error.what()), text);
    CHECK_TEXT(std::string(tobrelio::error(row.value, 3).what()), "board 3: " + text);
    // Board 0 is a valid number and must show in the text; it must not be taken for "no board
    // given".
    CHECK_TEXT(std::string(tobrelio::error(row.value, 0).what()), "board 0: " + text);
    CHECK_TEXT(std::string(tobrelio::error(row.value, "list").what()), "list: " + text);
    tobrelio::error copy = tobrelio::error(row.value, 12);  // what() survives a copy
    CHECK_TEXT(std::string(copy.what()), "board 12: " + text);
  }
  CHECK(std::string(tobrelio::status_category().name()) == "tobrelio");
  CHECK(tobrelio::status_category().message(7) == "unknown status");
  // 0x10000 cut to 16 bits is 0, the value of ok. The category has to look at the whole int before
  // it narrows it.
  CHECK(tobrelio::status_category().message(0x10000) == "unknown status");  // not narrowed to ok
  CHECK(tobrelio::status_category().message(-1) == "unknown status");
  // Another category's 6 is not not_found.
  CHECK(std::error_code(6, std::generic_category()) != tobrelio::status::not_found);
}

void TestOperations() {
  Context("every operation reaches the board");
  FreshBoards();
  AddBoard(5);
  // Inputs travel inverted and reversed (line 0 active: 0x7F); the edge state reversed (line 1: 0x40).
  int three = AddBoard(3, /*inputsWire=*/0x7F, /*edgeWire=*/0x40);
  // Board 5 was attached first, so reaching board 3 shows that boards are chosen by their number
  // and not by their position.
  tobrelio::board board(3);
  CHECK(static_cast<bool>(board));
  CHECK_EQ(board.number(), 3);
  // Outputs travel reversed but not inverted: bit 0 goes out as bit 7, so 0x01 becomes 0x80.
  board.write(0x01);
  CHECK_EQ(State(three).outputsWire, 0x80);
  CHECK_EQ(board.read(), 0x01);
  board.set_edge_detection(0x0F, 0x2A);
  // 0x0F inverted is 0xF0, and that reversed is 0x0F again. The mask 0x01 further down tells the
  // steps apart: inverted 0xFE, reversed 0x7F.
  CHECK_EQ(State(three).edgeMaskWire, 0x0F);  // the mask travels inverted and reversed
  CHECK_EQ(State(three).edgeParam, 0x2A);
  CHECK_EQ(board.edge_state(), 0x02);

  Context("every operation, the reporting overloads");
  // Starts with an error, since a call that left the code untouched on success would otherwise
  // pass unnoticed. The same is done before each reporting call below.
  std::error_code ec = tobrelio::status::not_found;  // must be cleared on success
  board.write(0x81, ec);
  CHECK(!ec);
  // 0x81 reads the same in both directions, so the reversed wire value is equal to it.
  CHECK_EQ(State(three).outputsWire, 0x81);
  ec = tobrelio::status::not_found;
  CHECK_EQ(board.read(ec), 0x01);
  CHECK(!ec);
  ec = tobrelio::status::not_found;
  board.set_edge_detection(0x01, 0x03, ec);
  CHECK(!ec);
  CHECK_EQ(State(three).edgeMaskWire, 0x7F);
  ec = tobrelio::status::not_found;
  CHECK_EQ(board.edge_state(ec), 0x02);
  CHECK(!ec);

  Context("close() closes once and leaves a board that owns nothing");
  board.close();
  CHECK(!board);
  CHECK(!HasSession(three));
  board.close();
  // The count is taken after the second close. If it is unchanged after the write, the refusal
  // came without any request to the board.
  std::uint32_t requests = State(three).requestCount;
  board.write(0x00, ec);
  CHECK(ec == tobrelio::status::bad_board);
  CHECK_EQ(State(three).requestCount, requests);
}

void TestOpenStatuses() {
  Context("open: each failure from the library, thrown and reported");
  FreshBoards();
  AddBoard(3);
  CHECK(ThrownByOpen(3) == tobrelio::status::ok);
  CHECK(ThrownByOpen(7) == tobrelio::status::not_found);
  CHECK(ThrownByOpen(16) == tobrelio::status::bad_board);
  CHECK(ThrownByOpen(-1) == tobrelio::status::bad_board);
  // 65539 would be board 3 once cut to 16 bits.
  CHECK(ThrownByOpen(65539) == tobrelio::status::bad_board);
  // Position 0 is board 3. It has no session here, so the successful open above was undone and
  // none of the refused numbers opened it.
  CHECK(!HasSession(0));
  {
    tobrelio::board held(3);
    CHECK(ThrownByOpen(3) == tobrelio::status::already_open);
    std::error_code ec;
    tobrelio::board again(3, ec);
    CHECK(ec == tobrelio::status::already_open);
    CHECK(!again);
  }

  FreshBoards();
  AddBoard(5);
  // Fails the second initialize call. With one board attached, the probe makes the first and the
  // real open makes the second, so the board is found and then cannot be opened.
  simboards_FailCall(SimCall_WinUsbInitialize, GenFailure, 2, 1);  // the probe's is the first
  CHECK(ThrownByOpen(5) == tobrelio::status::open_failed);
  // Set up anew, so that the reporting overload meets the same failure as the throwing one did.
  simboards_FailCall(SimCall_WinUsbInitialize, GenFailure, 2, 1);
  std::error_code ec;
  tobrelio::board failed(5, ec);
  CHECK(ec == tobrelio::status::open_failed);
  CHECK(!failed);

  // A board that another program holds cannot be asked for its number: WinUSB
  // gives one session per board, so it is as if it were not attached.
  FreshBoards();
  SimBoardConfig held = simboards_DefaultConfig();
  held.boardNumber = 4;
  held.failCreateFile = 1;  // simboards holds the board's file, as another program would
  CHECK(simboards_AddBoard(&held) >= 0);
  CHECK(ThrownByOpen(4) == tobrelio::status::not_found);

  FreshBoards();
  // Seventeen interfaces, one above the limit of 16; i % 16 keeps the numbers valid, and 0 occurs
  // twice. Board 3 is attached, yet opening it reports the excess and does not pick it out.
  for (int i = 0; i < 17; ++i) AddBoard(static_cast<std::uint8_t>(i % 16));
  CHECK(ThrownByOpen(3) == tobrelio::status::too_many_interfaces);
  tobrelio::board crowded(3, ec);
  CHECK(ec == tobrelio::status::too_many_interfaces);
  CHECK(!crowded);
}

void TestLineFailures() {
  Context("line operations: transfer_failed, thrown and reported");
  FreshBoards();
  int position = AddBoard(3);
  tobrelio::board board(3);
  SimBoardConfig config = simboards_DefaultConfig();
  config.boardNumber = 3;
  // Set after the open, because opening asks the board for its number and could not succeed if
  // writes failed already.
  config.failWrite = 1;
  simboards_ConfigureBoard(position, &config);

  // Runs one throwing operation and returns the status it threw. If nothing is thrown it returns
  // ok, which fails the caller's comparison with transfer_failed.
  auto thrown = [](auto operation) {
    try {
      operation();
    } catch (const tobrelio::error &e) {
      CHECK_TEXT(std::string(e.what()),
                 "board 3: sending the request to the board or receiving its reply failed");
      return e.board_status();
    }
    return tobrelio::status::ok;
  };
  CHECK(thrown([&] { board.write(0x01); }) == tobrelio::status::transfer_failed);
  CHECK(thrown([&] { static_cast<void>(board.read()); }) == tobrelio::status::transfer_failed);
  CHECK(thrown([&] { board.set_edge_detection(1, 1); }) == tobrelio::status::transfer_failed);
  CHECK(thrown([&] { static_cast<void>(board.edge_state()); }) == tobrelio::status::transfer_failed);

  std::error_code ec;
  board.write(0x01, ec);
  CHECK(ec == tobrelio::status::transfer_failed);
  // Cleared between calls, so that the code left by the previous failure cannot pass for this
  // one's.
  ec.clear();
  // A failed read returns 0, which is also what a board with no active line gives; the error code
  // alone tells them apart.
  CHECK_EQ(board.read(ec), 0);
  CHECK(ec == tobrelio::status::transfer_failed);
  ec.clear();
  board.set_edge_detection(1, 1, ec);
  CHECK(ec == tobrelio::status::transfer_failed);
  ec.clear();
  CHECK_EQ(board.edge_state(ec), 0);
  CHECK(ec == tobrelio::status::transfer_failed);
  // A failed transfer leaves the board open, as in the library.
  CHECK(static_cast<bool>(board));
  CHECK(HasSession(position));
}

void TestNothingThrows() {
  Context("the reporting overloads never throw, whatever the status");
  // Checked at compile time: noexcept does not evaluate its operand, so no board is opened here.
  static_assert(noexcept(tobrelio::board(0, std::declval<std::error_code &>())));
  static_assert(noexcept(std::declval<tobrelio::board &>().write(0, std::declval<std::error_code &>())));
  static_assert(noexcept(std::declval<tobrelio::board &>().read(std::declval<std::error_code &>())));
  static_assert(noexcept(
      std::declval<tobrelio::board &>().set_edge_detection(0, 0, std::declval<std::error_code &>())));
  static_assert(noexcept(std::declval<tobrelio::board &>().edge_state(std::declval<std::error_code &>())));
  static_assert(noexcept(std::declval<tobrelio::board &>().close()));
  FreshBoards();
  AddBoard(3);
  bool threw = false;
  try {
    std::error_code ec;
    // A failed open still gives an object that can be used. Its operations report bad_board and
    // its readings are 0.
    tobrelio::board missing(9, ec);  // not_found
    missing.write(1, ec);            // bad_board from here on: it owns nothing
    CHECK_EQ(missing.read(ec), 0);
    missing.set_edge_detection(1, 1, ec);
    CHECK_EQ(missing.edge_state(ec), 0);
    CHECK(ec == tobrelio::status::bad_board);
    // 40000 does not fit the signed 16-bit board number of the library, and must be reported
    // rather than thrown.
    tobrelio::board out_of_range(40000, ec);
    CHECK(ec == tobrelio::status::bad_board);
  } catch (...) {
    threw = true;
  }
  CHECK(!threw);
}

void TestLifetime() {
  Context("closed on scope exit: the board can be opened again at once");
  FreshBoards();
  int three = AddBoard(3);
  int five = AddBoard(5);
  {
    tobrelio::board board(3);
    CHECK(HasSession(three));
  }
  CHECK(!HasSession(three));
  {
    std::error_code ec;
    tobrelio::board board(3, ec);
    CHECK(!ec);
    CHECK(static_cast<bool>(board));
  }
  CHECK(!HasSession(three));

  Context("a failed open owns nothing: it closes nobody's board");
  {
    tobrelio::board owner(3);
    {
      std::error_code ec;
      tobrelio::board second(3, ec);
      CHECK(ec == tobrelio::status::already_open);
      CHECK(!second);
      // The number asked for is kept after a failed open, so number() says nothing about
      // ownership; operator bool does.
      CHECK_EQ(second.number(), 3);
      std::uint32_t requests = State(three).requestCount;
      second.write(0x01, ec);  // would reach board 3 if it acted as an owner
      CHECK(ec == tobrelio::status::bad_board);
      CHECK_EQ(State(three).requestCount, requests);
    }
    // The destructor of the failed second board has run by now. The owner's session must have
    // survived it.
    CHECK(HasSession(three));
    owner.write(0x02);
    CHECK_EQ(State(three).outputsWire, 0x40);
  }
  CHECK(!HasSession(three));

  Context("a moved-from board owns nothing and closes nothing");
  {
    tobrelio::board first(3);
    tobrelio::board second(std::move(first));
    // Both objects refer to board 3 after the move, but one of them owns it. If the source still
    // did, its close() below would end the session that second uses.
    CHECK(!first);
    CHECK(static_cast<bool>(second));
    CHECK_EQ(second.number(), 3);
    std::error_code ec;
    std::uint32_t requests = State(three).requestCount;
    first.write(0x01, ec);
    CHECK(ec == tobrelio::status::bad_board);
    CHECK_EQ(State(three).requestCount, requests);
    first.close();
    { tobrelio::board sink(std::move(first)); }  // destroys a board that owns nothing
    CHECK(HasSession(three));
    second.write(0x04);
    CHECK_EQ(State(three).outputsWire, 0x20);

    Context("move assignment closes the board it replaces");
    tobrelio::board other(5);
    // Board 5 must be closed by the assignment itself, since nothing refers to it afterwards and
    // it would stay open in the library's table.
    other = std::move(second);
    CHECK(!HasSession(five));
    CHECK(HasSession(three));
    CHECK_EQ(other.number(), 3);
    CHECK(!second);
    other = std::move(other);  // self-move keeps the board
    CHECK(HasSession(three));
    tobrelio::board five_again(5);  // five was closed, so it opens
    CHECK(static_cast<bool>(five_again));
  }
  CHECK(!HasSession(three));
  CHECK(!HasSession(five));
}

void TestListBoards() {
  static_assert(noexcept(tobrelio::list_boards(std::declval<std::error_code &>())));
  static_assert(std::is_same_v<decltype(tobrelio::list_boards()), std::vector<int>>);

  Context("list_boards: the open board and those that answer, ascending, each once");
  FreshBoards();
  const std::uint8_t attached[] = {12, 5, 0, 3, 5, 15, 7};  // board 7 (position 6) is opened
  for (std::uint8_t number : attached) AddBoard(number);
  tobrelio::board seven(7);
  // Board 5 is attached twice and listed once. Board 7 is held open, so it cannot be probed and
  // has to come from the table of open boards.
  const std::vector<int> expected{0, 3, 5, 7, 12, 15};
  CHECK(tobrelio::list_boards() == expected);
  std::error_code ec = tobrelio::status::not_found;  // cleared on success
  CHECK(tobrelio::list_boards(ec) == expected);
  CHECK(!ec);
  // Listing opens the other boards to ask for their numbers. It must close those sessions again
  // and leave the one at position 6 alone.
  for (int position = 0; position < 7; ++position) CHECK(HasSession(position) == (position == 6));
  seven.write(0x01);  // still usable
  CHECK_EQ(State(6).outputsWire, 0x80);

  Context("list_boards: no board");
  FreshBoards();
  CHECK(tobrelio::list_boards().empty());
  ec = tobrelio::status::not_found;
  CHECK(tobrelio::list_boards(ec).empty());
  CHECK(!ec);

  Context("list_boards: more than 16 interfaces, thrown and reported");
  for (int i = 0; i < 17; ++i) AddBoard(static_cast<std::uint8_t>(i % 16));
  tobrelio::status thrown = tobrelio::status::ok;
  try {
    static_cast<void>(tobrelio::list_boards());
  } catch (const tobrelio::error &e) {
    thrown = e.board_status();
    // Listing concerns no single board, so no board number precedes the text.
    CHECK_TEXT(std::string(e.what()), "more than 16 boards are attached");
  }
  CHECK(thrown == tobrelio::status::too_many_interfaces);
  ec.clear();
  CHECK(tobrelio::list_boards(ec).empty());
  CHECK(ec == tobrelio::status::too_many_interfaces);
}

// Outputs stay as they are after close, unless the owner asked for them off.
void TestOutputsOnClose() {
  struct Row {
    const char *how;
    bool off;           // outputs_off_on_close(true)
    bool failingWrite;  // the board takes no more writes
    bool moved;         // the board changes owner before it is closed
    bool explicitClose;
    std::uint8_t outputsWire;  // what the board holds afterwards
  };
  // Outputs 0x01 travel as 0x80.
  const Row rows[] = {
      {"destroyed, by default", false, false, false, false, 0x80},
      {"closed, by default", false, false, false, true, 0x80},
      {"destroyed, outputs off asked for", true, false, false, false, 0x00},
      {"closed, outputs off asked for", true, false, false, true, 0x00},
      {"destroyed after a move, outputs off asked for", true, false, true, false, 0x00},
      {"closed after a move, by default", false, false, true, true, 0x80},
      {"destroyed, outputs off asked for, the write fails", true, true, false, false, 0x80},
  };
  for (const Row &row : rows) {
    Context(std::string("outputs when ") + row.how);
    FreshBoards();
    int three = AddBoard(3);
    bool threw = false;
    try {
      tobrelio::board first(3);
      first.outputs_off_on_close(row.off);
      first.write(0x01);
      // Writes start to fail after the outputs were set to 0x01. The request to switch them off is
      // then lost: the board keeps 0x80, but the session must still be closed.
      if (row.failingWrite) {
        SimBoardConfig config = simboards_DefaultConfig();
        config.boardNumber = 3;
        config.failWrite = 1;
        simboards_ConfigureBoard(three, &config);
      }
      std::error_code none;
      // Gives the moved rows a target. In the other rows it is destroyed without owning anything
      // and must not disturb board 3.
      tobrelio::board other(-1, none);  // owns nothing
      if (row.moved) other = std::move(first);
      tobrelio::board &closing = row.moved ? other : first;
      // A move must not switch the outputs off; that belongs to the close. The wish for it travels
      // with the ownership, as the moved row with outputs off expects 0x00.
      CHECK_EQ(State(three).outputsWire, 0x80);
      if (row.explicitClose) {
        closing.close();
        CHECK(!closing);
        std::uint32_t requests = State(three).requestCount;
        closing.close();  // a second close sends nothing more
        CHECK_EQ(State(three).requestCount, requests);
      }
    } catch (...) {
      threw = true;
    }
    CHECK(!threw);
    // Checked after the try block, where both objects are gone, so the same checks serve for
    // close() and for the destructor.
    CHECK(!HasSession(three));
    CHECK_EQ(State(three).outputsWire, row.outputsWire);
  }
}

}  // namespace

int main() {
  TestStatusMapping();
  TestOperations();
  TestOpenStatuses();
  TestLineFailures();
  TestNothingThrows();
  TestLifetime();
  TestOutputsOnClose();
  TestListBoards();
  // The last test leaves simulated boards attached; closing and removing them comes before the
  // simulator is shut down.
  FreshBoards();
  simboards_Cleanup();
  std::printf("%d passed, %d failed\n", wine_tests::Passed(), wine_tests::Failed());
  // A run without a single passed check also counts as failed, so a program that tested nothing
  // does not report success.
  return wine_tests::Failed() == 0 && wine_tests::Passed() > 0 ? 0 : 1;
}
