// The values a user types on the command line of the tool or the server:
// line bytes, board numbers, counts and durations. Each parser takes the
// whole text or nothing; on failure it leaves `out` alone and says what is
// wrong in `why`.
#pragma once

#include <cstdint>
#include <string>

namespace tobrelio::common {

// 0 to 255, in decimal, 0x hexadecimal or 0b binary ("129", "0x81", "0b10000001").
// A number with a minus sign ("-1", "-0x1") is out of range.
bool ParseByte(const std::string &text, std::uint8_t *out, std::string *why);

// A board number, 0 to 15, in any form ParseByte takes.
bool ParseBoardNumber(const std::string &text, std::int16_t *out, std::string *why);

// A whole number from 1 up, in decimal.
bool ParsePositiveCount(const std::string &text, std::uint64_t *out, std::string *why);

// A duration in microseconds: a whole number with the unit "us", "ms" or "s";
// a bare number is milliseconds ("10", "500us", "2s"). At most about 49 days.
bool ParseDuration(const std::string &text, std::uint64_t *microseconds, std::string *why);

}  // namespace tobrelio::common
