// Change detection and the two output forms.
#include "output.h"

#include <gtest/gtest.h>

#include "changes.h"

namespace tobrelctl {
namespace {

// Flattens a change list into one string, so a single comparison checks count, order, line number
// and direction together. Each change becomes its line number, then "r" for rising or "f" for
// falling, then a space. The space also follows the last entry, so expected strings must end with
// one.
std::string Changes(std::uint8_t before, std::uint8_t after) {
  std::string text;
  for (const LineChange &c : InputChanges(before, after))
    text += std::to_string(c.line) + (c.rising ? "r" : "f") + " ";
  return text;
}

TEST(InputChanges, OneEntryPerChangedLineInLineOrder) {
  EXPECT_EQ(Changes(0x00, 0x00), "");
  // Equal bytes give no entry even when lines are on: only a difference counts, not the level.
  EXPECT_EQ(Changes(0xA5, 0xA5), "");
  EXPECT_EQ(Changes(0x00, 0x01), "0r ");
  EXPECT_EQ(Changes(0x01, 0x00), "0f ");
  EXPECT_EQ(Changes(0x00, 0x80), "7r ");
  EXPECT_EQ(Changes(0x80, 0x01), "0r 7f ");
  EXPECT_EQ(Changes(0x0F, 0xF0), "0f 1f 2f 3f 4r 5r 6r 7r ");
  EXPECT_EQ(Changes(0xFF, 0x00), "0f 1f 2f 3f 4f 5f 6f 7f ");
  // 0x55 has the even bits set and 0xAA the odd ones, so all eight lines change and each must take
  // its direction from its own bit.
  EXPECT_EQ(Changes(0x55, 0xAA), "0f 1r 2f 3r 4f 5r 6f 7r ");
}

TEST(Output, LineBytesShowHexadecimalAndTheLinesOn) {
  EXPECT_EQ(LineByteText(0x00), "0x00 (no line on)");
  EXPECT_EQ(LineByteText(0x01), "0x01 (lines on: 0)");
  EXPECT_EQ(LineByteText(0x81), "0x81 (lines on: 0 7)");
  EXPECT_EQ(LineByteText(0xFF), "0xFF (lines on: 0 1 2 3 4 5 6 7)");
  EXPECT_EQ(ValueLine(3, "inputs", 0x81), "board 3 inputs 0x81 (lines on: 0 7)");
  // The JSON form carries the byte as a decimal number, since JSON has no hexadecimal literals:
  // 0x81 is 128 + 1 = 129.
  EXPECT_EQ(ValueJson(3, "inputs", 0x81), "{\"board\": 3, \"inputs\": 129}");
  EXPECT_EQ(ValueJson(15, "edges", 5), "{\"board\": 15, \"edges\": 5}");
}

// Bit n of the mask stands for board n, so 0x0028 (bits 3 and 5) lists 3 and 5, and 0x8001 checks
// both ends of the 16 bits. An empty mask gives no text at all but still a valid empty array.
TEST(Output, BoardListsAscendingInBothForms) {
  struct Case {
    std::uint16_t boards;
    const char *lines;
    const char *json;
  } cases[] = {
      {0x0000, "", "[]"},
      {0x0028, "3\n5\n", "[3, 5]"},
      {0x8001, "0\n15\n", "[0, 15]"},
      {0xFFFF, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n",
       "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BoardLines(c.boards), c.lines);
    EXPECT_EQ(BoardsJson(c.boards), c.json);
  }
}

TEST(Output, WatchEventsAndInitialState) {
  LineChange rising{0, true}, falling{7, false};
  EXPECT_EQ(Seconds(0), "0.000000");
  // The argument is in microseconds: 12345678 splits into 12 whole seconds and 345678 millionths.
  EXPECT_EQ(Seconds(12345678), "12.345678");
  EXPECT_EQ(Seconds(1000000), "1.000000");
  EXPECT_EQ(EventLine(12345678, rising, 0x01), "12.345678 line 0 rising, inputs 0x01 (lines on: 0)");
  // The fraction is padded to six digits. Without the leading zeros, 5 microseconds would read as
  // half a second.
  EXPECT_EQ(EventLine(5, falling, 0x00), "0.000005 line 7 falling, inputs 0x00 (no line on)");
  EXPECT_EQ(EventJson(12345678, 3, rising, 129),
            "{\"time\": 12.345678, \"board\": 3, \"line\": 0, \"edge\": \"rising\", \"inputs\": 129}");
  EXPECT_EQ(EventJson(0, 0, falling, 0),
            "{\"time\": 0.000000, \"board\": 0, \"line\": 7, \"edge\": \"falling\", \"inputs\": 0}");
  EXPECT_EQ(InitialLine(0x81), "initial inputs 0x81 (lines on: 0 7)");
  // The JSON form of the initial state carries a time, like the events after it; the text form has
  // none.
  EXPECT_EQ(InitialJson(0, 3, 129), "{\"time\": 0.000000, \"board\": 3, \"inputs\": 129}");
}

TEST(Output, DevicePathsBecomeUtf8AndJsonStrings) {
  // Backslashes pass through unchanged here; doubling them is left to JsonString.
  EXPECT_EQ(Utf8(u"\\\\?\\usb#vid_0000"), "\\\\?\\usb#vid_0000");
  // Covers two, three and four byte sequences. U+1F600 is a surrogate pair in UTF-16, and its
  // halves must be joined before encoding.
  EXPECT_EQ(Utf8(u"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Unpaired surrogates, leading and trailing.
  EXPECT_EQ(Utf8(u"a\xD800"
                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf8(u"\xDC00"), "\xEF\xBF\xBD");
  // A leading surrogate as the last unit has nothing to pair with, so the end of the string must
  // be checked before looking for its second half. It becomes one U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(Utf8(u"\xD83D"), "\xEF\xBF\xBD");

  // The input holds three backslashes and one quote, and each gains a backslash of its own.
  EXPECT_EQ(JsonString("\\\\?\\a\"b"), "\"\\\\\\\\?\\\\a\\\"b\"");
  // Control characters all take the four-digit form with lowercase hexadecimal, the newline too,
  // rather than the short \n.
  EXPECT_EQ(JsonString(std::string("\x01\n\x1f", 3)), "\"\\u0001\\u000a\\u001f\"");
  // Bytes above 0x7F are copied unescaped, so the input must already be UTF-8.
  EXPECT_EQ(JsonString("\xC3\xA9"), "\"\xC3\xA9\"");
}

TEST(Output, DetectRowsInBothForms) {
  // The shared end of every row without a reason, closing brace included.
  const char *const none = "\"reason\": null, \"error\": null, \"error_message\": null}";
  struct Case {
    InterfaceReport report;
    const char *line;
    // Owns its text because most rows are joined at run time; a pointer into such a temporary
    // would dangle.
    std::string json;
  } cases[] = {
      {{0, true, "\\\\?\\p0", InterfaceState::Answered, 3, "", 0, ""},
       "0  \\\\?\\p0  board 3",
       std::string(
           "{\"position\": 0, \"path\": \"\\\\\\\\?\\\\p0\", \"state\": \"answered\", \"board\": 3, ") +
           none},
      {{1, true, "p1", InterfaceState::Answered, 200, "", 0, ""},
       "1  p1  board 200 (above 15: never opened)",
       std::string("{\"position\": 1, \"path\": \"p1\", \"state\": \"answered\", \"board\": 200, ") + none},
      {{2, true, "p2", InterfaceState::Busy, 0, "", 0, ""},
       "2  p2  busy: another program holds it open",
       std::string("{\"position\": 2, \"path\": \"p2\", \"state\": \"busy\", \"board\": null, ") + none},
      {{3, true, "p3", InterfaceState::NoAnswer, 0, "", 0, ""},
       "3  p3  no answer within 1000 ms",
       std::string("{\"position\": 3, \"path\": \"p3\", \"state\": \"no-answer\", \"board\": null, ") + none},
      {{4, true, "p4", InterfaceState::Unavailable, 0, "it cannot be opened", 31, "A \"general\" failure."},
       "4  p4  unavailable: it cannot be opened: A \"general\" failure. (error 31)",
       "{\"position\": 4, \"path\": \"p4\", \"state\": \"unavailable\", \"board\": null, \"reason\": \"it "
       "cannot be "
       "opened\", \"error\": 31, \"error_message\": \"A \\\"general\\\" failure.\"}"},
      {{5, false, "", InterfaceState::Unavailable, 0, "no path", 0, ""},
       "5  (device path unreadable)  unavailable: no path",
       "{\"position\": 5, \"path\": null, \"state\": \"unavailable\", \"board\": null, \"reason\": \"no "
       "path\", "
       "\"error\": null, \"error_message\": null}"},
  };
  for (const Case &c : cases) {
    // A position width of 1 and a path width of 0 add no padding, leaving just the two-space gaps.
    // The 1000 is the time-out quoted in the no-answer row.
    EXPECT_EQ(DetectLine(c.report, 1000, DetectColumns{1, 0}), c.line);
    // An answered board above 15 keeps its number and state in JSON; only the text adds that it is
    // never opened. Error 0 becomes null even where a reason is given, as at position 5.
    EXPECT_EQ(DetectJson(c.report), c.json);
  }
}

// Every row of one listing starts its path and its state at the same column,
// past position 9 and with paths of any length (counted in characters).
TEST(Output, DetectColumnsLineUp) {
  // Positions skip numbers, so the first column's width must come from the digits of the largest
  // position, not from the number of rows.
  std::vector<InterfaceReport> reports = {
      {0, true, "\\\\?\\long-path", InterfaceState::Answered, 3, "", 0, ""},
      {9, true, "p\xC3\xA9", InterfaceState::Busy, 0, "", 0, ""},
      {10, false, "", InterfaceState::Unavailable, 0, "no path", 0, ""},
      {19, true, "p", InterfaceState::NoAnswer, 0, "", 0, ""},
  };
  DetectColumns columns = ColumnsFor(reports);
  EXPECT_EQ(columns.position, 2u);
  // The placeholder for a missing path counts towards the width: its 24 characters exceed the 13
  // of the longest real path here.
  EXPECT_EQ(columns.path, 24u);  // "(device path unreadable)"
  const char *const lines[] = {
      "0   \\\\?\\long-path             board 3",
      "9   p\xC3\xA9                        busy: another program holds it open",
      "10  (device path unreadable)  unavailable: no path",
      "19  p                         no answer within 1000 ms",
  };
  // The path at position 9 is three bytes but two characters, so it takes 22 spaces of padding
  // before the gap. Padding by bytes would shift its state one column left.
  for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(DetectLine(reports[i], 1000, columns), lines[i]);
  // Position 0 still needs one digit.
  EXPECT_EQ(ColumnsFor({reports[0]}).position, 1u);
}

TEST(Output, DetectWarningsInBothForms) {
  struct Case {
    // The flag given to DuplicateWarning decides whether the text names the position opened, and
    // makes "opened" the first position or null. The flag given to TooManyWarning tells whether
    // the count is complete: false adds "or more" and sets "counted_all" to false.
    DetectWarning warning;
    const char *text;
    const char *json;
  } cases[] = {
      {AboveFifteenWarning(5, 200), "position 5 reports board number 200, above 15: no board number opens it",
       "{\"warning\": \"above-15\", \"position\": 5, \"board\": 200, \"message\": \"position 5 reports board "
       "number "
       "200, above 15: no board number opens it\"}"},
      {DuplicateWarning(3, {0, 6, 7}, true),
       "board 3 is reported at positions 0, 6 and 7; opening board 3 takes position 0",
       "{\"warning\": \"duplicate\", \"board\": 3, \"positions\": [0, 6, 7], \"opened\": 0, \"message\": "
       "\"board 3 "
       "is reported at positions 0, 6 and 7; opening board 3 takes position 0\"}"},
      {DuplicateWarning(0, {1, 17}, false), "board 0 is reported at positions 1 and 17",
       "{\"warning\": \"duplicate\", \"board\": 0, \"positions\": [1, 17], \"opened\": null, \"message\": "
       "\"board 0 "
       "is reported at positions 1 and 17\"}"},
      {TooManyWarning(17, true, 16),
       "17 board interfaces are present; opening any board fails while more than 16 are",
       "{\"warning\": \"too-many-interfaces\", \"interfaces\": 17, \"counted_all\": true, \"message\": \"17 "
       "board "
       "interfaces are present; opening any board fails while more than 16 are\"}"},
      {TooManyWarning(20, false, 16),
       "20 or more board interfaces are present; opening any board fails while more than 16 are",
       "{\"warning\": \"too-many-interfaces\", \"interfaces\": 20, \"counted_all\": false, \"message\": \"20 "
       "or more "
       "board interfaces are present; opening any board fails while more than 16 are\"}"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.warning.text, c.text);
    // The JSON message repeats the text word for word, so a change of wording must be made in both
    // expectations.
    EXPECT_EQ(c.warning.json, c.json);
  }
}

}  // namespace
}  // namespace tobrelctl
