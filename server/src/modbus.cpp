/*
 * Delimits Modbus TCP frames in received bytes and turns each request frame into a response.
 * CheckHeader comes first, because HandleFrame relies on the size it finds. HandleFrame starts the
 * response with a header and the function code, has Dispatch pick the handler for the rest, and
 * fills in the length last. Nothing is kept between calls.
 */
#include "modbus.h"

#include "data_map.h"
#include "device_identification.h"
#include "pdu.h"

namespace tobrelio_server {
namespace {

// MBAP header: transaction id, protocol id, length (unit id and PDU), unit id.
constexpr std::size_t lengthOffset = 4;
// The length field counts from this offset, so frame sizes and response lengths are both worked
// out from it.
constexpr std::size_t unitOffset = 6;
constexpr unsigned minLength = 2;    // the unit id and a function code
constexpr unsigned maxLength = 254;  // the unit id and a PDU of 253 bytes

bool IsWrite(std::uint8_t function) {
  return function == modbus::WriteSingleCoil || function == modbus::WriteSingleRegister ||
         function == modbus::WriteMultipleCoils || function == modbus::WriteMultipleRegisters;
}

// `out` already holds the header and the function code; on any outcome but Handled, the caller
// discards what was added.
Outcome Dispatch(BoardAccess &boards, const HandlerOptions &options, Pdu request,
                 std::vector<std::uint8_t> &out) {
  if (request.size == 0) return modbus::IllegalFunction;
  const std::uint8_t function = request.bytes[0];
  // Refused before the switch, so in read-only mode no write handler runs.
  if (options.readOnly && IsWrite(function)) return modbus::IllegalFunction;
  switch (function) {
    case modbus::ReadCoils:
    case modbus::ReadDiscreteInputs:
      return ReadBits(boards, request, out);
    case modbus::ReadHoldingRegisters:
      return ReadHoldingRegisters(boards, request, out);
    case modbus::ReadInputRegisters:
      return ReadInputRegisters(boards, request, out);
    case modbus::WriteSingleCoil:
      return WriteSingleCoil(boards, request, out);
    case modbus::WriteSingleRegister:
      return WriteSingleRegister(boards, request, out);
    case modbus::WriteMultipleCoils:
      return WriteMultipleCoils(boards, request, out);
    case modbus::WriteMultipleRegisters:
      return WriteMultipleRegisters(boards, request, out);
    case modbus::EncapsulatedInterface:
      return ReadDeviceIdentification(request, out);
    default:
      return modbus::IllegalFunction;
  }
}

}  // namespace

// `frameSize` is set only when the result is Frame.
HeaderCheck CheckHeader(const std::uint8_t *data, std::size_t size, std::size_t &frameSize) {
  if (size < MbapHeaderSize) return HeaderCheck::NeedMore;
  const Pdu header{data, size};
  const unsigned length = header.Field(lengthOffset);
  if (header.Field(2) != 0 || length < minLength || length > maxLength) return HeaderCheck::Close;
  // A length of 6 gives a frame of 12 bytes; the largest, 254, gives 260, which is MaxFrameSize.
  frameSize = unitOffset + length;
  return HeaderCheck::Frame;
}

void HandleFrame(BoardAccess &boards, const HandlerOptions &options, const std::uint8_t *frame,
                 std::size_t size, std::vector<std::uint8_t> &response) {
  response.clear();
  // The transaction id and the unit id come back as they came.
  for (std::size_t i = 0; i < MbapHeaderSize; ++i) response.push_back(i < size ? frame[i] : 0);
  response[2] = 0;  // protocol id
  response[3] = 0;

  const Pdu request{frame + MbapHeaderSize, size > MbapHeaderSize ? size - MbapHeaderSize : 0};
  // An empty PDU has no function code to echo, so 0 takes its place and Dispatch refuses the
  // request.
  const std::uint8_t function = request.size > 0 ? request.bytes[0] : 0;
  response.push_back(function);
  const Outcome outcome = Dispatch(boards, options, request, response);
  if (outcome != Handled) {
    // Cuts back to the header, so an exception is 9 bytes whatever a handler had appended.
    response.resize(MbapHeaderSize);
    response.push_back(static_cast<std::uint8_t>(function | modbus::ExceptionFlag));
    response.push_back(outcome);
  }
  // Known only now that the body is final. An exception gives 9 - 6 = 3, stored high byte first as
  // 00 03.
  const std::size_t length = response.size() - unitOffset;
  response[lengthOffset] = static_cast<std::uint8_t>(length >> 8);
  response[lengthOffset + 1] = static_cast<std::uint8_t>(length);
}

}  // namespace tobrelio_server
