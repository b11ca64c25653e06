#include "framing.h"

namespace tobrelio_server {

namespace {

// MBAP header: transaction id, protocol id, length (unit id and PDU), unit id.
constexpr std::size_t protocolOffset = 2;
constexpr std::size_t lengthOffset = 4;
constexpr std::size_t unitOffset = 6;
constexpr unsigned minLength = 2;    // the unit id and a function code
constexpr unsigned maxLength = 254;  // the unit id and a PDU of 253 bytes

unsigned Field(const std::uint8_t *data, std::size_t offset) {
  return static_cast<unsigned>(data[offset] << 8 | data[offset + 1]);
}

}  // namespace

HeaderCheck CheckHeader(const std::uint8_t *data, std::size_t size, std::size_t &frameSize) {
  if (size < MbapHeaderSize) return HeaderCheck::NeedMore;
  const unsigned length = Field(data, lengthOffset);
  if (Field(data, protocolOffset) != 0 || length < minLength || length > maxLength) return HeaderCheck::Close;
  frameSize = unitOffset + length;
  return HeaderCheck::Frame;
}

void FinishHeader(std::vector<std::uint8_t> &response) {
  response[protocolOffset] = 0;
  response[protocolOffset + 1] = 0;
  const std::size_t length = response.size() - unitOffset;
  response[lengthOffset] = static_cast<std::uint8_t>(length >> 8);
  response[lengthOffset + 1] = static_cast<std::uint8_t>(length);
}

}  // namespace tobrelio_server
