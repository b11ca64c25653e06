#include "output.h"

#include <cstdarg>
#include <cstdio>

namespace tobrelctl {

namespace {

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
    if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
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

std::string DetectLine(const InterfaceReport &report, std::uint32_t probeTimeoutMs) {
  std::string line = Format("%u  ", report.position);
  line += report.hasPath ? report.path : std::string("(device path unreadable)");
  line += "  ";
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
      break;
  }
  return line;
}

std::string DetectJson(const InterfaceReport &report) {
  std::string json = Format("{\"position\": %u, \"path\": ", report.position);
  json += report.hasPath ? JsonString(report.path) : std::string("null");
  json += Format(", \"state\": \"%s\", \"board\": ", StateName(report.state));
  json += report.state == InterfaceState::Answered ? Format("%u", report.board) : std::string("null");
  return json + "}";
}

std::string ValueLine(int board, const char *name, std::uint8_t value) {
  return Format("board %d %s ", board, name) + LineByteText(value);
}

std::string ValueJson(int board, const char *name, std::uint8_t value) {
  return Format("{\"board\": %d, \"%s\": %u}", board, name, value);
}

std::string EventLine(std::uint64_t microseconds, const LineChange &change, std::uint8_t inputs) {
  return Seconds(microseconds) +
         Format(" line %d %s, inputs ", change.line, change.rising ? "rising" : "falling") +
         LineByteText(inputs);
}

std::string EventJson(std::uint64_t microseconds, int board, const LineChange &change, std::uint8_t inputs) {
  return "{\"time\": " + Seconds(microseconds) +
         Format(", \"board\": %d, \"line\": %d, \"edge\": \"%s\", \"inputs\": %u}", board, change.line,
                change.rising ? "rising" : "falling", inputs);
}

std::string InitialLine(std::uint8_t inputs) { return "initial inputs " + LineByteText(inputs); }

std::string InitialJson(std::uint64_t microseconds, int board, std::uint8_t inputs) {
  return "{\"time\": " + Seconds(microseconds) + Format(", \"board\": %d, \"inputs\": %u}", board, inputs);
}

}  // namespace tobrelctl
