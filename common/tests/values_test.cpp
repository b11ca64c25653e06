// Values as a user types them: bytes, board numbers, counts and durations.
#include "tobrelio_common/values.h"

#include <gtest/gtest.h>

namespace tobrelio::common {
namespace {

// One text and what ParseByte must make of it. The expected byte and the kind of refusal share one
// field, which works because a byte is never negative.
struct ByteCase {
  const char *text;
  int value;  // -1: refused as no number, -2: refused as out of range
};

// The refusals come in two kinds because ParseByte first checks that every character is a digit of
// the base and only then checks the range. So "0x100" is a number that is too large, while "0x1g"
// is no number, however small its leading digits are.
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
      // A minus sign makes a number below 0, out of range; before no number it is no number.
      {"-1", -2},
      {"-0x1", -2},
      {"-999", -2},
      {"-", -1},
      {"--1", -1},
      {"-x", -1},
      {"-1x", -1},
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
    // 0xEE is 238, which no row expects, so a parser that reports success without storing a result
    // fails the comparison below.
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
      // The wording is part of the contract: ParseBoardNumber searches ParseByte's message for
      // "out of range" to tell the two refusals apart, so changing that phrase changes its answers
      // too.
      EXPECT_NE(why.find(c.value == -2 ? "out of range: values are 0 to 255" : "is not a number"),
                std::string::npos)
          << why;
    }
  }
}

// The calls share one `board` and build on each other: the second leaves 3 in it, and the last
// check finds that 3 again only if none of the three refusals in between wrote to it.
TEST(ParseBoardNumber, AcceptsOnly0To15) {
  std::int16_t board = -1;
  std::string why;
  EXPECT_TRUE(ParseBoardNumber("15", &board, &why));
  EXPECT_EQ(board, 15);
  EXPECT_TRUE(ParseBoardNumber("0x3", &board, &why));
  EXPECT_EQ(board, 3);
  // 16 fits a byte, so ParseByte accepts it and the board limit refuses it. 300 and -1 below are
  // already refused by ParseByte, yet the message must name the board range in all three cases,
  // not 0 to 255.
  EXPECT_FALSE(ParseBoardNumber("16", &board, &why));
  EXPECT_EQ(why, "board number '16' is out of range: boards are numbered 0 to 15");
  EXPECT_FALSE(ParseBoardNumber("300", &board, &why));
  EXPECT_EQ(why, "board number '300' is out of range: boards are numbered 0 to 15");
  EXPECT_FALSE(ParseBoardNumber("-1", &board, &why));
  EXPECT_EQ(why, "board number '-1' is out of range: boards are numbered 0 to 15");
  EXPECT_EQ(board, 3);
}

// The limit is 4294967295 milliseconds whatever the unit. In whole seconds the last value that
// fits is 4294967; "4294968s" would be 4294968000 ms, 705 ms too long. Units are matched exactly,
// so "10MS", "10m" and a space before the unit are refused.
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
    // 77 is no row's result, so it shows both a missing store on success and a stray one on
    // failure.
    std::uint64_t us = 77;
    std::string why;
    EXPECT_EQ(ParseDuration(c.text, &us, &why), c.ok);
    EXPECT_EQ(us, c.ok ? c.us : 77);
    // Only the presence of a message is checked here; the long-number test below checks the "too
    // long" wording.
    EXPECT_EQ(why.empty(), c.ok);
  }
}

// Counts are decimal only, so "0x10" stops at the x, unlike in ParseByte. Zero is made of valid
// digits and within the limit, so the parser needs its own check to refuse it.
TEST(ParsePositiveCount, FromOneUp) {
  std::uint64_t n = 0;
  std::string why;
  EXPECT_TRUE(ParsePositiveCount("1", &n, &why));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(ParsePositiveCount("4294967295", &n, &why));
  EXPECT_EQ(n, 4294967295u);
  for (const char *bad : {"0", "", "-3", "0x10", "4294967296", "3s", "\xEF\xBC\x95", "1\xD9\xA3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePositiveCount(bad, &n, &why));
  }
}

// Numbers longer than any register: each parser must refuse a value past its
// range however many digits it takes, and must not take one that wraps round
// 2^64 to a small number ("18446744073709551617" is 2^64 + 1). Leading zeros
// add digits but no value.
enum class Parser { Byte, BoardNumber, PositiveCount, Duration };

// A row for any of the four parsers. A refused row leaves `value` at 0, which is not compared, and
// an accepted row leaves `why` empty.
struct LongNumberCase {
  Parser parser;
  const char *text;
  bool ok;
  std::uint64_t value;  // when ok; a duration in microseconds
  const char *why;      // when refused: a part of the message
};

// The parsers compare with the limit after each digit, so the value never grows far enough to
// wrap. For a byte, "18446744073709551617" goes 1, 18, 184 and is refused at 1844; for a count it
// passes 1844674407 and is refused one digit later. Leading zeros keep the value at 0, so they
// never reach a limit.
TEST(LongNumbers, RefusedPastTheRangeAndNeverWrapped) {
  const LongNumberCase cases[] = {
      {Parser::Byte, "18446744073709551617", false, 0, "out of range"},
      {Parser::Byte, "18446744073709551616", false, 0, "out of range"},
      {Parser::Byte, "18446744073709551615", false, 0, "out of range"},
      {Parser::Byte, "36893488147419103487", false, 0, "out of range"},  // 2^65 - 1: 255 after wrapping
      {Parser::Byte, "256", false, 0, "out of range"},
      {Parser::Byte, "0x100", false, 0, "out of range"},
      {Parser::Byte, "0x10000000000000001", false, 0, "out of range"},
      {Parser::Byte, "0xFFFFFFFFFFFFFFFFFF", false, 0, "out of range"},
      {Parser::Byte, "0b10000000000000000000000000000000000000000000000000000000000000001", false, 0,
       "out of range"},
      {Parser::Byte, "0000000000000000000000000000000000000000255", true, 255, ""},
      {Parser::Byte, "0x0000000000000000000000000000000000000000ff", true, 255, ""},
      {Parser::Byte, "0b0000000000000000000000000000000000000000000000000000000000000000000011", true, 3, ""},
      {Parser::Byte, "0000000000000000000000000000000000000000256", false, 0, "out of range"},
      {Parser::BoardNumber, "18446744073709551631", false, 0, "out of range"},  // 2^64 + 15
      {Parser::BoardNumber, "18446744073709551616", false, 0, "out of range"},
      {Parser::BoardNumber, "0x1000000000000000F", false, 0, "out of range"},
      {Parser::BoardNumber, "16", false, 0, "out of range"},
      {Parser::BoardNumber, "0x10", false, 0, "out of range"},
      {Parser::BoardNumber, "256", false, 0, "out of range"},
      {Parser::BoardNumber, "259", false, 0, "out of range"},  // 3 in a byte
      {Parser::BoardNumber, "000000000000000000000000000000000000000015", true, 15, ""},
      {Parser::BoardNumber, "0x00000000000000000000000000000000000000000f", true, 15, ""},
      {Parser::PositiveCount, "18446744073709551617", false, 0, "from 1 to 4294967295"},
      {Parser::PositiveCount, "18446744073709551621", false, 0, "from 1 to 4294967295"},
      {Parser::PositiveCount, "18446744073709551616", false, 0, "from 1 to 4294967295"},
      {Parser::PositiveCount, "18446744069414584320", false, 0, "from 1 to 4294967295"},  // 2^64 - 2^32
      {Parser::PositiveCount, "4294967296", false, 0, "from 1 to 4294967295"},
      {Parser::PositiveCount, "4294967297", false, 0, "from 1 to 4294967295"},
      {Parser::PositiveCount, "0000000000000000000000000000000000000004294967295", true, 4294967295u, ""},
      {Parser::PositiveCount, "00000000000000000000000000000000000000001", true, 1, ""},
      {Parser::Duration, "18446744073709551617", false, 0, "too long"},
      {Parser::Duration, "18446744073709551617ms", false, 0, "too long"},
      {Parser::Duration, "18446744073709551617us", false, 0, "too long"},
      {Parser::Duration, "18446744073709551616s", false, 0, "too long"},
      {Parser::Duration, "18446744073709551625s", false, 0, "too long"},  // 2^64 + 9
      {Parser::Duration, "4294967296", false, 0, "too long"},
      {Parser::Duration, "4294967295001us", false, 0, "too long"},
      {Parser::Duration, "00000000000000000000000000000000000000004294967295ms", true, 4294967295000ull, ""},
      {Parser::Duration, "000000000000000000000000000000000000000000000010s", true, 10000000, ""},
      {Parser::Duration, "0000000000000000000000000000000000000000000000250", true, 250000, ""},
  };
  for (const LongNumberCase &c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    bool ok = false;
    std::uint64_t value = 0;
    bool untouched = true;  // the result as it was before the call
    // Each parser writes to its own integer type, so each branch starts from a marker that fits
    // that type and that no row expects, then widens the result for one shared comparison.
    switch (c.parser) {
      case Parser::Byte: {
        std::uint8_t byte = 0xEE;
        ok = ParseByte(c.text, &byte, &why);
        value = byte;
        untouched = byte == 0xEE;
        break;
      }
      case Parser::BoardNumber: {
        std::int16_t board = -7;
        ok = ParseBoardNumber(c.text, &board, &why);
        // After a refusal this turns -7 into a huge unsigned number, which does no harm because
        // `value` is compared only for accepted rows.
        value = static_cast<std::uint64_t>(board);
        untouched = board == -7;
        break;
      }
      case Parser::PositiveCount:
      case Parser::Duration: {
        // Counts and durations both write 64 bits and can share a branch.
        const std::uint64_t before = 0xBAD;
        value = before;
        ok = c.parser == Parser::PositiveCount ? ParsePositiveCount(c.text, &value, &why)
                                               : ParseDuration(c.text, &value, &why);
        untouched = value == before;
        break;
      }
    }
    EXPECT_EQ(ok, c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(why, "");
    } else {
      // A wrapped result that was stored before the refusal would show up here, printed with the
      // failure.
      EXPECT_TRUE(untouched) << value;
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
}  // namespace tobrelio::common
