// What the function handlers share: big-endian fields of the request PDU, the
// response PDU they append to, and their outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tobrelio_server {

// A request PDU as received: pdu[0] is the function code.
struct Pdu {
  const std::uint8_t *bytes;
  std::size_t size;

  std::uint16_t Field(std::size_t offset) const {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
  }
};

inline void Append16(std::vector<std::uint8_t> &out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A handler appends its response data after the function code and returns
// Handled, or returns an exception code and leaves what it appended to be cut.
using Outcome = std::uint8_t;
constexpr Outcome Handled = 0;

}  // namespace tobrelio_server
