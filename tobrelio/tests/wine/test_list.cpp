// Tobrel_Device_List of the real library against simulated boards: which
// numbers it reports, what it asks, and that it leaves open boards alone.
#include <string>
#include <vector>

#include "boards.h"
#include "check.h"
#include "library.h"
#include "tests.h"

namespace wine_tests {

namespace {

// Each row plugs in a set of simulated boards, opens some of them and may leave a reply unread on
// one. List is then called once, and its status and mask are compared with the row. The mask has
// one bit for each board number that answered, bit n for number n. Sessions and request counts are
// recorded just before the call, so the checks afterwards show what List itself did. Fresh boards
// must come first in each row, and the opens must come before the recording.
struct ListRow {
  const char *name;
  std::vector<SimBoardConfig> boards;  // in enumeration order
  std::vector<std::int16_t> openFirst;
  int leftoverAt;  // position given a reply nobody read, or -1
  BoardStatus status;
  std::uint16_t mask;
};

SimBoardConfig With(std::uint8_t number, void (*change)(SimBoardConfig &) = nullptr) {
  SimBoardConfig config = Config(number);
  if (change != nullptr) change(config);
  return config;
}

// Numbers run 0 to 15 and then 0 again, so no single number is out of range and only the count of
// interfaces can be refused.
std::vector<SimBoardConfig> Seventeen() {
  std::vector<SimBoardConfig> boards;
  for (int i = 0; i < 17; ++i) boards.push_back(Config(static_cast<std::uint8_t>(i % 16)));
  return boards;
}

}  // namespace

void TestList() {
  const Library &dll = Dll();
  const ListRow rows[] = {
      {"none", {}, {}, -1, Status_Ok, 0},
      {"open here and present",
       {With(3), With(5), With(12)},
       {5},
       -1,
       Status_Ok,
       1u << 3 | 1u << 5 | 1u << 12},
      {"silent", {With(7, [](SimBoardConfig &c) { c.answers = 0; }), With(2)}, {}, -1, Status_Ok, 1u << 2},
      {"held elsewhere",
       {With(7, [](SimBoardConfig &c) { c.failCreateFile = 1; }), With(2)},
       {},
       -1,
       Status_Ok,
       1u << 2},
      {"no session",
       {With(7, [](SimBoardConfig &c) { c.failInitialize = 1; }), With(2)},
       {},
       -1,
       Status_Ok,
       1u << 2},
      {"above 15", {With(16), With(0x80), With(255), With(1)}, {}, -1, Status_Ok, 1u << 1},
      {"duplicate", {With(4), With(4)}, {}, -1, Status_Ok, 1u << 4},
      {"leftover reply", {With(6, [](SimBoardConfig &c) { c.inputsWire = 9; })}, {}, 0, Status_Ok, 1u << 6},
      {"seventeen interfaces", Seventeen(), {}, -1, Status_TooManyInterfaces, 0},
  };
  for (const ListRow &row : rows) {
    Context(std::string("list: ") + row.name);
    FreshBoards();
    std::vector<int> positions;
    for (const SimBoardConfig &config : row.boards) positions.push_back(AddBoard(config));
    // The leftover inputs reply carries 9 while the board's number is 6, so a List that took it
    // for a board number would set bit 9 instead of bit 6.
    if (row.leftoverAt >= 0) LeaveUnreadReply(row.leftoverAt, 0x10);
    for (std::int16_t number : row.openFirst) CHECK_EQ(dll.open(number), Status_Ok);
    std::vector<int> held, blocked;
    std::vector<SimBoardState> before;
    for (int position = 0; position < simboards_BoardCount(); ++position) {
      before.push_back(State(position));
      if (before.back().hasSession) held.push_back(position);
      if (row.boards[static_cast<std::size_t>(position)].failCreateFile) blocked.push_back(position);
    }

    // The filler tells a mask of 0 that was written, as with no boards, from a mask left alone, as
    // the failing row requires.
    std::uint16_t mask = 0xA5A5;
    CHECK_EQ(dll.list(&mask), row.status);
    CHECK_EQ(mask, row.status == Status_Ok ? row.mask : 0xA5A5);
    for (int position = 0; position < simboards_BoardCount(); ++position) {
      SimBoardState after = State(position);
      bool isHeld = before[static_cast<std::size_t>(position)].hasSession != 0;
      // Open boards are not asked and keep their session; nothing is asked
      // when there are too many interfaces.
      if (isHeld || row.status != Status_Ok)
        CHECK_EQ(after.requestCount, before[static_cast<std::size_t>(position)].requestCount);
    }
    ExpectQuiet(held, blocked);
    // A write that still succeeds shows that List left the caller's slot usable, not just its
    // session in place.
    for (std::int16_t number : row.openFirst) CHECK_EQ(dll.write(number, 0x01), Status_Ok);
  }

  Context("list: null address");
  FreshBoards();
  AddBoard(3);
  int calls = TotalCalls();
  CHECK_EQ(dll.list(nullptr), Status_BadBoard);
  CHECK_EQ(TotalCalls(), calls);
  FreshBoards();
}

}  // namespace wine_tests
