#include "tobrelio_common/values.h"

namespace tobrelio::common {

namespace {

// The number written in text[at, end) in `base`, when it is at most `limit`;
// at least one digit. `checkOnly`: only whether every character is a digit.
bool Digits(const std::string &text, std::size_t at, std::size_t end, unsigned base, std::uint64_t limit,
            std::uint64_t *out, bool checkOnly = false) {
  if (at >= end) return false;
  std::uint64_t value = 0;
  for (std::size_t i = at; i < end; ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    if (digit >= base) return false;
    if (checkOnly) continue;
    value = value * base + digit;
    if (value > limit) return false;  // also keeps the product from overflowing
  }
  *out = value;
  return true;
}

bool HasPrefix(const std::string &text, char letter) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == letter || text[1] == letter - 'a' + 'A');
}

// The longest duration: the largest time-out in milliseconds that a 32-bit
// pipe policy holds.
constexpr std::uint64_t MaxDurationUs = 0xFFFFFFFFull * 1000;

}  // namespace

bool ParseByte(const std::string &text, std::uint8_t *out, std::string *why) {
  unsigned base = 10;
  std::size_t at = 0;
  if (HasPrefix(text, 'x')) {
    base = 16;
    at = 2;
  } else if (HasPrefix(text, 'b')) {
    base = 2;
    at = 2;
  }
  // A minus sign before a number makes it a number below 0, and so out of
  // range, rather than no number at all.
  bool negative = text.size() >= 2 && text[0] == '-' && text[1] >= '0' && text[1] <= '9';
  if (negative) {
    std::uint8_t magnitude = 0;
    std::string inner;
    if (ParseByte(text.substr(1), &magnitude, &inner) || inner.find("out of range") != std::string::npos) {
      *why = "'" + text + "' is out of range: values are 0 to 255";
      return false;
    }
  }
  // Every digit is checked first, so that "0x1FF" is too large and "0x1G" no number.
  std::uint64_t value = 0;
  if (!Digits(text, at, text.size(), base, ~0ull, &value, true)) {
    *why = "'" + text + "' is not a number (decimal, 0x hexadecimal or 0b binary)";
    return false;
  }
  if (!Digits(text, at, text.size(), base, 255, &value)) {
    *why = "'" + text + "' is out of range: values are 0 to 255";
    return false;
  }
  *out = static_cast<std::uint8_t>(value);
  return true;
}

bool ParseBoardNumber(const std::string &text, std::int16_t *out, std::string *why) {
  std::uint8_t value = 0;
  std::string inner;
  if (!ParseByte(text, &value, &inner) && inner.find("out of range") == std::string::npos) {
    *why = "board number '" + text + "' is not a number";
    return false;
  }
  if (!inner.empty() || value > 15) {
    *why = "board number '" + text + "' is out of range: boards are numbered 0 to 15";
    return false;
  }
  *out = value;
  return true;
}

bool ParsePositiveCount(const std::string &text, std::uint64_t *out, std::string *why) {
  std::uint64_t value = 0;
  if (!Digits(text, 0, text.size(), 10, 0xFFFFFFFFull, &value) || value == 0) {
    *why = "'" + text + "' is not a whole number from 1 to 4294967295";
    return false;
  }
  *out = value;
  return true;
}

bool ParseDuration(const std::string &text, std::uint64_t *microseconds, std::string *why) {
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string unit = text.substr(end);
  std::uint64_t scale;
  if (unit == "us")
    scale = 1;
  else if (unit == "ms" || unit.empty())
    scale = 1000;
  else if (unit == "s")
    scale = 1000000;
  else
    scale = 0;
  std::uint64_t value = 0;
  if (scale == 0 || !Digits(text, 0, end, 10, MaxDurationUs / scale, &value)) {
    *why = scale != 0 && end > 0 ? "duration '" + text + "' is too long"
                                 : "'" + text +
                                       "' is not a duration (a whole number with us, ms or s; "
                                       "a bare number is milliseconds)";
    return false;
  }
  *microseconds = value * scale;
  return true;
}

}  // namespace tobrelio::common
