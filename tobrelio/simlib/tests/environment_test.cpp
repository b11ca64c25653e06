// The grammar of TOBRELIO_SIM_BOARDS: which boards a list gives, and which
// entries it passes over with a problem that quotes them.
#include "environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tobrelio_sim.h"

namespace {

using tobrelio::simlib::BoardEntry;
using tobrelio::simlib::ParseBoardList;

BoardEntry Board(int number, std::vector<std::uint8_t> inputs = {}, std::uint8_t edge = 0,
                 std::uint32_t flags = 0) {
  BoardEntry entry;
  entry.number = number;
  entry.inputs = inputs;
  entry.edgeState = edge;
  entry.flags = flags;
  return entry;
}

struct Case {
  const char *list;
  std::vector<BoardEntry> boards;
  std::vector<std::string> passedOver;  // the entries the problems quote, in order
};

const Case cases[] = {
    {"", {}, {}},
    {"3,5", {Board(3), Board(5)}, {}},
    {" 3 ,\t5 ,, ,", {Board(3), Board(5)}, {}},
    {"0,15,07", {Board(0), Board(15), Board(7)}, {}},
    {"3;5", {}, {"3;5"}},
    {"3 5", {}, {"3 5"}},
    {"16,-1,+3,x,3x,0x3,123,", {}, {"16", "-1", "+3", "x", "3x", "0x3", "123"}},
    {"3:inputs=04,5", {Board(3, {0x04}), Board(5)}, {}},
    {"3:inputs=00/04/ff/A", {Board(3, {0x00, 0x04, 0xFF, 0x0A})}, {}},
    {"3:edge=82:inputs=1", {Board(3, {0x01}, 0x82)}, {}},
    {"3:inputs=01:inputs=02", {Board(3, {0x02})}, {}},  // the last word counts
    {"9:busy,11:silent,4:silent:busy",
     {Board(9, {}, 0, TOBRELSIM_HELD), Board(11, {}, 0, TOBRELSIM_SILENT),
      Board(4, {}, 0, TOBRELSIM_SILENT | TOBRELSIM_HELD)},
     {}},
    {"3:inputs=100,3:inputs=,3:inputs=04/,3:inputs=zz,3:edge,3:edge=0x1,3:inputs",
     {},
     {"3:inputs=100", "3:inputs=", "3:inputs=04/", "3:inputs=zz", "3:edge", "3:edge=0x1", "3:inputs"}},
    {"3:,3:Busy,3:busy=1,3: busy,3:stop=5,16:busy",
     {},
     {"3:", "3:Busy", "3:busy=1", "3: busy", "3:stop=5", "16:busy"}},
    {"2,x,4", {Board(2), Board(4)}, {"x"}},
};

TEST(BoardList, EachCase) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("TOBRELIO_SIM_BOARDS=\"") + c.list + "\"");
    tobrelio::simlib::BoardList list = ParseBoardList(c.list);
    EXPECT_TRUE(list.boards == c.boards);
    ASSERT_EQ(list.problems.size(), c.passedOver.size());
    for (std::size_t i = 0; i < c.passedOver.size(); ++i) {
      EXPECT_EQ(list.problems[i].rfind("\"" + c.passedOver[i] + "\" is not a board: ", 0), 0u)
          << list.problems[i];
    }
  }
}

TEST(BoardList, TwentyBoardsAtMost) {
  std::string many;
  for (int i = 0; i < 22; ++i) many += std::to_string(i % 16) + (i % 2 ? ":busy," : ",");
  tobrelio::simlib::BoardList list = ParseBoardList(many);
  ASSERT_EQ(list.boards.size(), 20u);
  EXPECT_TRUE(list.boards[19] == Board(3, {}, 0, TOBRELSIM_HELD));
  ASSERT_EQ(list.problems.size(), 2u);
  EXPECT_EQ(list.problems[0], "\"4\" is passed over: 20 boards at most");
  EXPECT_EQ(list.problems[1], "\"5:busy\" is passed over: 20 boards at most");
}

}  // namespace
