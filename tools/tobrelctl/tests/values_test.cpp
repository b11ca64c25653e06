// Values as a user types them: bytes, board numbers, counts and durations.
#include "values.h"

#include <gtest/gtest.h>

namespace tobrelctl {
namespace {

// The int is wider than the byte under test, so one field can hold each result from 0 to 255 as
// well as the two negative refusal codes.
struct ByteCase {
  const char *text;
  int value;  // -1: refused as no number, -2: refused as out of range
};

// Digits decide the kind of refusal: 99999999999999999999999 does not fit in 64 bits, yet it must
// be reported as out of range, while a sign, a space or a bare prefix makes the text no number.
TEST(ParseByte, DecimalHexadecimalAndBinaryFrom0To255) {
  const ByteCase cases[] = {
      {"0", 0},
      {"255", 255},
      {"129", 129},
      {"007", 7},
      {"0x81", 0x81},
      {"0XfF", 0xFF},
      {"0x00", 0},
      {"0b10000001", 129},
      {"0B1", 1},
      {"0b11111111", 255},
      {"256", -2},
      {"0x100", -2},
      {"0b100000000", -2},
      {"99999999999999999999999", -2},
      {"", -1},
      {"0x", -1},
      {"0b", -1},
      {"0b102", -1},
      {"0x1g", -1},
      {"-1", -1},
      {"+1", -1},
      {" 1", -1},
      {"1 ", -1},
      {"12a", -1},
      {"1.0", -1},
      {"ten", -1},
      // Only ASCII digits count: full-width, Arabic-Indic and superscript digits are no number.
      {"\xEF\xBC\x93", -1},
      {"1\xEF\xBC\x90", -1},
      {"0x\xEF\xBC\x91", -1},
      {"\xD9\xA3", -1},
      {"\xC2\xB3", -1},
  };
  for (const ByteCase &c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 0xEE (238), so this start value shows both a refusal that writes and a
    // success that does not.
    std::uint8_t value = 0xEE;
    std::string why;
    bool ok = ParseByte(c.text, &value, &why);
    if (c.value >= 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(why, "");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(value, 0xEE);  // untouched on failure
      // Only part of the message is compared, which leaves its other wording free.
      EXPECT_NE(why.find(c.value == -2 ? "out of range: values are 0 to 255" : "is not a number"),
                std::string::npos)
          << why;
    }
  }
}

TEST(ParseBoardNumber, AcceptsOnly0To15) {
  std::int16_t board = -1;
  std::string why;
  EXPECT_TRUE(ParseBoardNumber("15", &board, &why));
  EXPECT_EQ(board, 15);
  EXPECT_TRUE(ParseBoardNumber("0x3", &board, &why));
  EXPECT_EQ(board, 3);
  EXPECT_FALSE(ParseBoardNumber("16", &board, &why));
  EXPECT_EQ(why, "board number '16' is out of range: boards are numbered 0 to 15");
  // 300 does not fit in a byte either, but the message must still give the board limits, not 0 to
  // 255.
  EXPECT_FALSE(ParseBoardNumber("300", &board, &why));
  EXPECT_EQ(why, "board number '300' is out of range: boards are numbered 0 to 15");
  EXPECT_FALSE(ParseBoardNumber("-1", &board, &why));
  EXPECT_EQ(why, "board number '-1' is not a number");
  // Still the 3 from the last accepted text: none of the three refusals wrote to it.
  EXPECT_EQ(board, 3);
}

// The limit applies to whole milliseconds, up to 4294967295, whatever the unit: 4294968s is
// 4294968000 ms and is refused. The result is in microseconds, so it needs 64 bits.
TEST(ParseDuration, UnitsAndBareMilliseconds) {
  struct Case {
    const char *text;
    bool ok;
    std::uint64_t us;
  } cases[] = {
      {"10", true, 10000},
      {"10ms", true, 10000},
      {"500us", true, 500},
      {"2s", true, 2000000},
      {"0", true, 0},
      {"0us", true, 0},
      {"4294967295ms", true, 4294967295000ull},
      {"4294967296ms", false, 0},
      {"4294968s", false, 0},
      {"", false, 0},
      {"ms", false, 0},
      {"10 ms", false, 0},
      {"10m", false, 0},
      {"10min", false, 0},
      {"1.5s", false, 0},
      {"-5ms", false, 0},
      {"10MS", false, 0},
      {"\xEF\xBC\x91\xEF\xBC\x90ms", false, 0},
      {"1\xEF\xBC\x90", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // No row yields 77, so a refused duration that writes its output is noticed.
    std::uint64_t us = 77;
    std::string why;
    EXPECT_EQ(ParseDuration(c.text, &us, &why), c.ok);
    EXPECT_EQ(us, c.ok ? c.us : 77);
    EXPECT_EQ(why.empty(), c.ok);
  }
}

TEST(ParsePositiveCount, FromOneUp) {
  std::uint64_t n = 0;
  std::string why;
  EXPECT_TRUE(ParsePositiveCount("1", &n, &why));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(ParsePositiveCount("4294967295", &n, &why));
  EXPECT_EQ(n, 4294967295u);
  // Unlike bytes and board numbers, counts take no hexadecimal, and 4294967296 is one past the
  // largest accepted.
  for (const char *bad : {"0", "", "-3", "0x10", "4294967296", "3s", "\xEF\xBC\x95", "1\xD9\xA3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePositiveCount(bad, &n, &why));
  }
}

}  // namespace
}  // namespace tobrelctl
