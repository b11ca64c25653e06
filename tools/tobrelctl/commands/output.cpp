/*
 * Builds the commands' output as strings, lines for people and JSON put together by hand; printing
 * is left to the callers. Short pieces go through Format's fixed buffer, while text of unknown
 * length, such as device paths and messages, is appended with + and, for JSON, quoted by
 * JsonString. A detect listing takes two steps: ColumnsFor measures all reports, then DetectLine
 * pads each row to those widths. JSON members that do not apply become null through JsonOrNull, so
 * programs find the same keys in each object of a kind.
 */
#include "output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace tobrelctl {

namespace {

// Writes one code point as one to four bytes: the lead byte tells the length, and each following
// byte carries six bits under 0x80. U+20AC, for instance, becomes 0xE2 0x82 0xAC. The range is not
// checked here; Utf8 passes no surrogates and nothing above 0x10FFFF.
void AppendUtf8(std::string &out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  // vsnprintf cuts the result at 255 characters without any sign of it, so a string of unbounded
  // length must be appended by the caller instead of passed as a %s argument.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

std::string Utf8(const char16_t *text) {
  std::string out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    std::uint32_t unit = text[i];
    // Looking at the next unit stays within the string: the current unit is not 0, so the next one
    // is at worst the terminator, which is no low surrogate.
    if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half gives ten bits above 0x10000: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string JsonString(const std::string &utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; as unsigned they are copied unchanged, which keeps UTF-8 intact.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += Format("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string LineByteText(std::uint8_t value) {
  std::string text = Format("0x%02X", value);
  if (value == 0) return text + " (no line on)";
  text += " (lines on:";
  for (int line = 0; line < 8; ++line) {
    if ((value >> line) & 1) text += Format(" %d", line);
  }
  return text + ")";
}

std::string Seconds(std::uint64_t microseconds) {
  // The fraction is padded with zeros to six digits: 1000005 gives "1.000005", not "1.5".
  return Format("%llu.%06llu", static_cast<unsigned long long>(microseconds / 1000000),
                static_cast<unsigned long long>(microseconds % 1000000));
}

const char *StateName(InterfaceState state) {
  switch (state) {
    case InterfaceState::Answered:
      return "answered";
    case InterfaceState::Busy:
      return "busy";
    case InterfaceState::NoAnswer:
      return "no-answer";
    case InterfaceState::Unavailable:
      break;
  }
  return "unavailable";
}

namespace {

// Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
std::size_t Characters(const std::string &utf8) {
  std::size_t count = 0;
  // Adds 1 or 0 per byte: a two-byte letter such as 0xC3 0xA9 counts once.
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string PaddedTo(const std::string &text, std::size_t width) {
  std::size_t length = Characters(text);
  // The comparison must come before the subtraction, which is unsigned and would wrap to a huge
  // count for text longer than the column.
  return length >= width ? text : text + std::string(width - length, ' ');
}

// Both arguments are built before the call, even when `present` is false, so the expression passed
// as `json` must be valid to evaluate in either case.
std::string JsonOrNull(bool present, const std::string &json) { return present ? json : std::string("null"); }

std::string JsonNumbers(const std::vector<std::uint32_t> &numbers) {
  std::string json = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) json += Format(i == 0 ? "%u" : ", %u", numbers[i]);
  return json + "]";
}

}  // namespace

std::string PathText(const InterfaceReport &report) {
  return report.hasPath ? report.path : std::string("(device path unreadable)");
}

DetectColumns ColumnsFor(const std::vector<InterfaceReport> &reports) {
  DetectColumns columns{1, 0};
  for (const InterfaceReport &report : reports) {
    // Digits are single bytes, so size() is a count of characters here; the path needs Characters.
    columns.position = std::max(columns.position, Format("%u", report.position).size());
    columns.path = std::max(columns.path, Characters(PathText(report)));
  }
  return columns;
}

std::string DetectLine(const InterfaceReport &report, std::uint32_t probeTimeoutMs,
                       const DetectColumns &columns) {
  std::string line = PaddedTo(Format("%u", report.position), columns.position) + "  ";
  line += PaddedTo(PathText(report), columns.path) + "  ";
  switch (report.state) {
    case InterfaceState::Answered:
      line += Format("board %u", report.board);
      if (report.board > 15) line += " (above 15: never opened)";
      break;
    case InterfaceState::Busy:
      line += "busy: another program holds it open";
      break;
    case InterfaceState::NoAnswer:
      line += Format("no answer within %u ms", probeTimeoutMs);
      break;
    case InterfaceState::Unavailable:
      line += "unavailable: " + report.reason;
      // Error 0 stands for no system error, so the reason then ends the line.
      if (report.error != 0) line += ": " + report.errorText + Format(" (error %u)", report.error);
      break;
  }
  return line;
}

std::string DetectJson(const InterfaceReport &report) {
  bool unavailable = report.state == InterfaceState::Unavailable;
  // With error 0 both "error" and "error_message" are null, and "reason" alone explains the state.
  bool error = unavailable && report.error != 0;
  std::string json = Format("{\"position\": %u, \"path\": ", report.position);
  json += JsonOrNull(report.hasPath, JsonString(report.path));
  json += Format(", \"state\": \"%s\", \"board\": ", StateName(report.state));
  json += JsonOrNull(report.state == InterfaceState::Answered, Format("%u", report.board));
  json += ", \"reason\": " + JsonOrNull(unavailable, JsonString(report.reason));
  json += ", \"error\": " + JsonOrNull(error, Format("%u", report.error));
  json += ", \"error_message\": " + JsonOrNull(error, JsonString(report.errorText));
  return json + "}";
}

DetectWarning AboveFifteenWarning(std::uint32_t position, std::uint32_t board) {
  std::string text =
      Format("position %u reports board number %u, above 15: no board number opens it", position, board);
  return {text, Format("{\"warning\": \"above-15\", \"position\": %u, \"board\": %u, \"message\": ", position,
                       board) +
                    JsonString(text) + "}"};
}

DetectWarning DuplicateWarning(std::uint32_t board, const std::vector<std::uint32_t> &positions,
                               bool opened) {
  std::string list;
  // Joins the positions as a sentence does: 0, 2 and 5 give "0, 2 and 5", two of them "0 and 2".
  for (std::size_t i = 0; i < positions.size(); ++i)
    list += Format(i == 0 ? "%u" : i + 1 == positions.size() ? " and %u" : ", %u", positions[i]);
  std::string text = Format("board %u is reported at positions ", board) + list;
  if (opened) text += Format("; opening board %u takes position %u", board, positions[0]);
  // positions[0] is read here even when `opened` is false, because JsonOrNull's arguments are
  // evaluated first; the list must therefore hold at least one position, with the one that Open
  // takes in front.
  return {text, Format("{\"warning\": \"duplicate\", \"board\": %u, \"positions\": ", board) +
                    JsonNumbers(positions) +
                    ", \"opened\": " + JsonOrNull(opened, Format("%u", positions[0])) +
                    ", \"message\": " + JsonString(text) + "}"};
}

DetectWarning TooManyWarning(std::uint32_t count, bool countedAll, std::uint32_t maxAccepted) {
  std::string text =
      Format(countedAll ? "%u" : "%u or more", count) +
      Format(" board interfaces are present; opening any board fails while more than %u are", maxAccepted);
  return {
      text,
      Format("{\"warning\": \"too-many-interfaces\", \"interfaces\": %u, \"counted_all\": %s, \"message\": ",
             count, countedAll ? "true" : "false") +
          JsonString(text) + "}"};
}

std::string BoardLines(std::uint16_t boards) {
  std::string lines;
  for (unsigned board = 0; board < 16; ++board)
    if ((boards >> board) & 1) lines += Format("%u\n", board);
  return lines;
}

std::string BoardsJson(std::uint16_t boards) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t board = 0; board < 16; ++board)
    if ((boards >> board) & 1) numbers.push_back(board);
  return JsonNumbers(numbers);
}

std::string ValueLine(int board, const char *name, std::uint8_t value) {
  // `name` goes through Format, and in ValueJson it becomes a key without escaping, so it has to
  // be a short plain word.
  return Format("board %d %s ", board, name) + LineByteText(value);
}

std::string ValueJson(int board, const char *name, std::uint8_t value) {
  return Format("{\"board\": %d, \"%s\": %u}", board, name, value);
}

std::string OutputsJson(int board, std::uint8_t outputs) {
  return Format("{\"board\": %d, \"outputs\": %u}", board, outputs);
}

std::string EdgeSettingJson(int board, std::uint8_t mask, std::uint8_t param) {
  return Format("{\"board\": %d, \"edge_setting\": {\"mask\": %u, \"param\": %u}}", board, mask, param);
}

std::string EventLine(std::uint64_t microseconds, const LineChange &change, std::uint8_t inputs) {
  return Seconds(microseconds) +
         Format(" line %d %s, inputs ", change.line, change.rising ? "rising" : "falling") +
         LineByteText(inputs);
}

std::string EventJson(std::uint64_t microseconds, int board, const LineChange &change, std::uint8_t inputs) {
  // The time is written as a JSON number, without quotes, and keeps its six decimals.
  return "{\"time\": " + Seconds(microseconds) +
         Format(", \"board\": %d, \"line\": %d, \"edge\": \"%s\", \"inputs\": %u}", board, change.line,
                change.rising ? "rising" : "falling", inputs);
}

std::string InitialLine(std::uint8_t inputs) { return "initial inputs " + LineByteText(inputs); }

std::string InitialJson(std::uint64_t microseconds, int board, std::uint8_t inputs) {
  // Has no "line" or "edge" member, which is how a program tells the initial state from an event.
  return "{\"time\": " + Seconds(microseconds) + Format(", \"board\": %d, \"inputs\": %u}", board, inputs);
}

std::string ErrorJson(const std::string &message, std::optional<std::uint16_t> status) {
  return "{\"error\": " + JsonString(message) + ", \"status\": " +
         JsonOrNull(status.has_value(), Format("%u", static_cast<unsigned>(status.value_or(0)))) + "}";
}

}  // namespace tobrelctl
