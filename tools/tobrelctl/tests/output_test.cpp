// Change detection and the two output forms.
#include "output.h"

#include <gtest/gtest.h>

#include "changes.h"

namespace tobrelctl {
namespace {

std::string Changes(std::uint8_t before, std::uint8_t after) {
  std::string text;
  for (const LineChange &c : InputChanges(before, after))
    text += std::to_string(c.line) + (c.rising ? "r" : "f") + " ";
  return text;
}

TEST(InputChanges, OneEntryPerChangedLineInLineOrder) {
  EXPECT_EQ(Changes(0x00, 0x00), "");
  EXPECT_EQ(Changes(0xA5, 0xA5), "");
  EXPECT_EQ(Changes(0x00, 0x01), "0r ");
  EXPECT_EQ(Changes(0x01, 0x00), "0f ");
  EXPECT_EQ(Changes(0x00, 0x80), "7r ");
  EXPECT_EQ(Changes(0x80, 0x01), "0r 7f ");
  EXPECT_EQ(Changes(0x0F, 0xF0), "0f 1f 2f 3f 4r 5r 6r 7r ");
  EXPECT_EQ(Changes(0xFF, 0x00), "0f 1f 2f 3f 4f 5f 6f 7f ");
  EXPECT_EQ(Changes(0x55, 0xAA), "0f 1r 2f 3r 4f 5r 6f 7r ");
}

TEST(Output, LineBytesShowHexadecimalAndTheLinesOn) {
  EXPECT_EQ(LineByteText(0x00), "0x00 (no line on)");
  EXPECT_EQ(LineByteText(0x01), "0x01 (lines on: 0)");
  EXPECT_EQ(LineByteText(0x81), "0x81 (lines on: 0 7)");
  EXPECT_EQ(LineByteText(0xFF), "0xFF (lines on: 0 1 2 3 4 5 6 7)");
  EXPECT_EQ(ValueLine(3, "inputs", 0x81), "board 3 inputs 0x81 (lines on: 0 7)");
  EXPECT_EQ(ValueJson(3, "inputs", 0x81), "{\"board\": 3, \"inputs\": 129}");
  EXPECT_EQ(ValueJson(15, "edges", 5), "{\"board\": 15, \"edges\": 5}");
}

TEST(Output, WatchEventsAndInitialState) {
  LineChange rising{0, true}, falling{7, false};
  EXPECT_EQ(Seconds(0), "0.000000");
  EXPECT_EQ(Seconds(12345678), "12.345678");
  EXPECT_EQ(Seconds(1000000), "1.000000");
  EXPECT_EQ(EventLine(12345678, rising, 0x01), "12.345678 line 0 rising, inputs 0x01 (lines on: 0)");
  EXPECT_EQ(EventLine(5, falling, 0x00), "0.000005 line 7 falling, inputs 0x00 (no line on)");
  EXPECT_EQ(EventJson(12345678, 3, rising, 129),
            "{\"time\": 12.345678, \"board\": 3, \"line\": 0, \"edge\": \"rising\", \"inputs\": 129}");
  EXPECT_EQ(EventJson(0, 0, falling, 0),
            "{\"time\": 0.000000, \"board\": 0, \"line\": 7, \"edge\": \"falling\", \"inputs\": 0}");
  EXPECT_EQ(InitialLine(0x81), "initial inputs 0x81 (lines on: 0 7)");
  EXPECT_EQ(InitialJson(0, 3, 129), "{\"time\": 0.000000, \"board\": 3, \"inputs\": 129}");
}

TEST(Output, DevicePathsBecomeUtf8AndJsonStrings) {
  EXPECT_EQ(Utf8(u"\\\\?\\usb#vid_0000"), "\\\\?\\usb#vid_0000");
  EXPECT_EQ(Utf8(u"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Unpaired surrogates, leading and trailing.
  EXPECT_EQ(Utf8(u"a\xD800"
                 "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf8(u"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8(u"\xD83D"), "\xEF\xBF\xBD");

  EXPECT_EQ(JsonString("\\\\?\\a\"b"), "\"\\\\\\\\?\\\\a\\\"b\"");
  EXPECT_EQ(JsonString(std::string("\x01\n\x1f", 3)), "\"\\u0001\\u000a\\u001f\"");
  EXPECT_EQ(JsonString("\xC3\xA9"), "\"\xC3\xA9\"");
}

TEST(Output, DetectRowsInBothForms) {
  struct Case {
    InterfaceReport report;
    const char *line;
    const char *json;
  } cases[] = {
      {{0, true, "\\\\?\\p0", InterfaceState::Answered, 3, ""},
       "0  \\\\?\\p0  board 3",
       "{\"position\": 0, \"path\": \"\\\\\\\\?\\\\p0\", \"state\": \"answered\", \"board\": 3}"},
      {{1, true, "p1", InterfaceState::Answered, 200, ""},
       "1  p1  board 200 (above 15: never opened)",
       "{\"position\": 1, \"path\": \"p1\", \"state\": \"answered\", \"board\": 200}"},
      {{2, true, "p2", InterfaceState::Busy, 0, ""},
       "2  p2  busy: another program holds it open",
       "{\"position\": 2, \"path\": \"p2\", \"state\": \"busy\", \"board\": null}"},
      {{3, true, "p3", InterfaceState::NoAnswer, 0, ""},
       "3  p3  no answer within 1000 ms",
       "{\"position\": 3, \"path\": \"p3\", \"state\": \"no-answer\", \"board\": null}"},
      {{4, true, "p4", InterfaceState::Unavailable, 0, "why"},
       "4  p4  unavailable: why",
       "{\"position\": 4, \"path\": \"p4\", \"state\": \"unavailable\", \"board\": null}"},
      {{5, false, "", InterfaceState::Unavailable, 0, "why"},
       "5  (device path unreadable)  unavailable: why",
       "{\"position\": 5, \"path\": null, \"state\": \"unavailable\", \"board\": null}"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DetectLine(c.report, 1000), c.line);
    EXPECT_EQ(DetectJson(c.report), c.json);
  }
}

}  // namespace
}  // namespace tobrelctl
