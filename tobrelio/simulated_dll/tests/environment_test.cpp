// The grammar of TOBRELIO_SIM_BOARDS: which boards a list gives, and which
// entries it passes over with a problem that quotes them.
#include "environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tobrelio_sim.h"

namespace {

using tobrelio::simlib::BoardEntry;
using tobrelio::simlib::ParseBoardList;

// Builds an expected board from the library's own words. The test doubles' fields keep their
// defaults, so comparing whole entries also shows that a parse left those alone.
BoardEntry Board(int number, std::vector<std::uint8_t> inputs = {}, std::uint8_t edge = 0,
                 std::uint32_t flags = 0) {
  BoardEntry entry;
  entry.number = number;
  entry.inputs = inputs;
  entry.edgeState = edge;
  entry.flags = flags;
  return entry;
}

// One list with everything that parsing it should give. Both vectors are in list order, and a case
// with an empty passedOver expects no problems at all.
struct Case {
  const char *list;
  std::vector<BoardEntry> boards;
  std::vector<std::string> passedOver;  // the entries the problems quote, in order
};

// Parsed with the library's words in EachCase and again with both word sets at the end of
// TestDoublesWords, so a row added here must hold up in both. The rows pin the edges of the
// grammar: "07" is board 7, one hexadecimal digit is enough ("A" is 0x0A), "100" is too long for a
// line byte, and spaces count as harmless only around a whole entry, not inside it.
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
    {"3:inputs=0a,3:inputs=0A,3:edge=fF", {Board(3, {0x0A}), Board(3, {0x0A}), Board(3, {}, 0xFF)}, {}},
    {"\t3:inputs=01/02 ,7:busy\t", {Board(3, {0x01, 0x02}), Board(7, {}, 0, TOBRELSIM_HELD)}, {}},
    {"3 :busy,3:inputs= 01,3:inputs=01 /02", {}, {"3 :busy", "3:inputs= 01", "3:inputs=01 /02"}},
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
    // The test doubles' words are not the library's.
    {"200,3:broken,3:short,3:stop=5", {}, {"200", "3:broken", "3:short", "3:stop=5"}},
};

TEST(BoardList, EachCase) {
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("TOBRELIO_SIM_BOARDS=\"") + c.list + "\"");
    tobrelio::simlib::BoardList list = ParseBoardList(c.list);
    // Compares the number of boards, their order and every field at once.
    EXPECT_TRUE(list.boards == c.boards);
    // Must stop the test on a mismatch, since the loop below indexes problems by the positions of
    // passedOver.
    ASSERT_EQ(list.problems.size(), c.passedOver.size());
    for (std::size_t i = 0; i < c.passedOver.size(); ++i) {
      // rfind with position 0 can match only at the very start, so the result is 0 just when the
      // problem begins with the quoted entry. The reason after the colon is left open here;
      // WordGivenTwice checks one in full.
      EXPECT_EQ(list.problems[i].rfind("\"" + c.passedOver[i] + "\" is not a board: ", 0), 0u)
          << list.problems[i];
    }
  }
}

// A word given twice is a mistake, not a change of mind: the entry is passed
// over, and the problem says which word.
TEST(BoardList, WordGivenTwice) {
  // The rows cover a repeat with another value, a repeat with the same value ("edge=01:edge=01")
  // and a repeat with a different word in between ("silent:inputs=01:silent"). All of them are
  // refused, so neither the first nor the last value wins.
  const struct {
    const char *list;
    const char *word;
  } twice[] = {
      {"3:inputs=01:inputs=02", "inputs"},
      {"3:edge=01:edge=01", "edge"},
      {"3:busy:busy", "busy"},
      {"3:silent:inputs=01:silent", "silent"},
      {"3:inputs=01:edge=02:inputs=01", "inputs"},
  };
  for (const auto &c : twice) {
    SCOPED_TRACE(c.list);
    tobrelio::simlib::BoardList list = ParseBoardList(std::string(c.list) + ",5");
    ASSERT_EQ(list.boards.size(), 1u);
    EXPECT_TRUE(list.boards[0] == Board(5));  // the rest of the list still counts
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0],
              "\"" + std::string(c.list) + "\" is not a board: " + c.word + " is given twice");
  }
}

// Board plus the fault fields, with the edge state left at 0. For example, Doubles(7, false,
// false, 3, 0, {0x00, 0x01}) is what "7:inputs=00/01:stop=3" should give.
BoardEntry Doubles(int number, bool broken, bool shortReplies, std::uint32_t stop, std::uint32_t flags = 0,
                   std::vector<std::uint8_t> inputs = {}) {
  BoardEntry entry = Board(number, inputs, 0, flags);
  entry.broken = broken;
  entry.shortReplies = shortReplies;
  entry.stopAfterReads = stop;
  return entry;
}

// The test doubles' words extend the library's: the same list means the same
// boards, and only the extra words and numbers are new.
TEST(BoardList, TestDoublesWords) {
  using tobrelio::simlib::Words;
  // Tries both sides of each limit: board 255 is taken and 256 is not, and stop takes 1000000 but
  // neither 0 nor 1000001. In an entry, stopAfterReads 0 means that the board has no such limit,
  // so "stop=0" could not be told from leaving the word out.
  const Case doubles[] = {
      {"3:inputs=81:edge=05,5", {Board(3, {0x81}, 0x05), Board(5)}, {}},
      {"0,15,16,200,255", {Board(0), Board(15), Board(16), Board(200), Board(255)}, {}},
      {"256,1000,-1", {}, {"256", "1000", "-1"}},
      {"9:broken,4:short,7:inputs=00/01:stop=3,5:busy:stop=1000000",
       {Doubles(9, true, false, 0), Doubles(4, false, true, 0), Doubles(7, false, false, 3, 0, {0x00, 0x01}),
        Doubles(5, false, false, 1000000, TOBRELSIM_HELD)},
       {}},
      {"3:stop=0,3:stop=1000001,3:stop=,3:stop,3:broken=1,3:Short,3:stop=x",
       {},
       {"3:stop=0", "3:stop=1000001", "3:stop=", "3:stop", "3:broken=1", "3:Short", "3:stop=x"}},
      {"3:short:short,4:stop=1:stop=2", {}, {"3:short:short", "4:stop=1:stop=2"}},
  };
  for (const Case &c : doubles) {
    SCOPED_TRACE(std::string("TOBRELIO_SIM_BOARDS=\"") + c.list + "\"");
    tobrelio::simlib::BoardList list = ParseBoardList(c.list, Words::TestDoubles);
    EXPECT_TRUE(list.boards == c.boards);
    ASSERT_EQ(list.problems.size(), c.passedOver.size());
    for (std::size_t i = 0; i < c.passedOver.size(); ++i)
      EXPECT_EQ(list.problems[i].rfind("\"" + c.passedOver[i] + "\" is not a board: ", 0), 0u)
          << list.problems[i];
  }
  // Every list the library takes, the doubles take the same way.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("TOBRELIO_SIM_BOARDS=\"") + c.list + "\"");
    // The loop's range is a member of a temporary BoardList; binding it keeps the whole temporary
    // alive until the loop ends.
    for (const BoardEntry &board : ParseBoardList(c.list, Words::Library).boards) {
      tobrelio::simlib::BoardList list = ParseBoardList(c.list, Words::TestDoubles);
      // Asks only that each of the library's boards is found, not that the two lists are equal,
      // because the doubles may take more from the same text. For "200,3:broken,3:short,3:stop=5"
      // the library gives no boards, so nothing is compared.
      EXPECT_NE(std::find(list.boards.begin(), list.boards.end(), board), list.boards.end());
    }
  }
}

TEST(BoardList, TwentyBoardsAtMost) {
  std::string many;
  // Gives 22 valid entries, the odd ones busy. The remainder keeps the numbers within 0 to 15, so
  // numbers repeat from the 17th entry on, and repeats count towards the limit like other boards.
  // Entry 19 is "3:busy", the last one taken; entries 20 and 21 are "4" and "5:busy". The comma at
  // the end adds only an empty entry, which causes no problem.
  for (int i = 0; i < 22; ++i) many += std::to_string(i % 16) + (i % 2 ? ":busy," : ",");
  tobrelio::simlib::BoardList list = ParseBoardList(many);
  ASSERT_EQ(list.boards.size(), 20u);
  EXPECT_TRUE(list.boards[19] == Board(3, {}, 0, TOBRELSIM_HELD));
  ASSERT_EQ(list.problems.size(), 2u);
  // An entry over the limit is well formed, so its problem is worded differently from the "is not
  // a board" of a malformed one.
  EXPECT_EQ(list.problems[0], "\"4\" is passed over: 20 boards at most");
  EXPECT_EQ(list.problems[1], "\"5:busy\" is passed over: 20 boards at most");
}

}  // namespace
