#include "line_ops.h"

#include "protocol.h"

namespace tobrelio {

namespace {

// Sends a request to an open board and takes in its reply. A reply shorter
// than 2 bytes fails only when `needsValue`: then byte 1 of the buffer would
// still hold our own request byte, not the board's value.
BoardStatus Exchange(const Platform &platform, const BoardSlot &slot,
                     std::uint8_t (&message)[MessageBufferSize], std::uint32_t length, bool needsValue) {
  std::uint32_t replyLength = 0;
  if (!ExchangeRequest(platform, slot.usbHandle, message, length, &replyLength)) return Status_TransferFailed;
  if (needsValue && replyLength < ReplyLength) return Status_TransferFailed;
  return Status_Ok;
}

// Reads one value from the board; `fromWire` turns reply byte 1 into a line byte.
BoardStatus ReadValue(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                      std::uint8_t command, std::uint8_t (*fromWire)(std::uint8_t), std::uint8_t *value) {
  const BoardSlot *slot = OpenSlot(table, boardNumber);
  if (slot == nullptr || value == nullptr) return Status_BadBoard;
  std::uint8_t message[MessageBufferSize] = {command, RequestPadding};
  BoardStatus status = Exchange(platform, *slot, message, 2, true);
  if (status == Status_Ok) *value = fromWire(message[1]);
  return status;
}

// Inputs travel inverted: a clear wire bit is an active line.
std::uint8_t InputsFromWire(std::uint8_t wire) { return static_cast<std::uint8_t>(~ReverseBits(wire)); }
std::uint8_t EdgeStateFromWire(std::uint8_t wire) { return ReverseBits(wire); }

}  // namespace

BoardStatus WriteOutputs(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                         std::uint8_t outputs) {
  const BoardSlot *slot = OpenSlot(table, boardNumber);
  if (slot == nullptr) return Status_BadBoard;
  std::uint8_t message[MessageBufferSize] = {Cmd_Write, ReverseBits(outputs), RequestPadding};
  return Exchange(platform, *slot, message, 3, false);
}

BoardStatus ReadInputs(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                       std::uint8_t *inputs) {
  return ReadValue(platform, table, boardNumber, Cmd_Read, InputsFromWire, inputs);
}

BoardStatus SetEdgeDetection(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                             std::uint8_t edgeMask, std::uint8_t edgeParam) {
  const BoardSlot *slot = OpenSlot(table, boardNumber);
  if (slot == nullptr) return Status_BadBoard;
  // The mask travels inverted; the parameter goes to the board as it is.
  std::uint8_t message[MessageBufferSize] = {Cmd_EdgeSet, static_cast<std::uint8_t>(~ReverseBits(edgeMask)),
                                             edgeParam, RequestPadding};
  return Exchange(platform, *slot, message, 4, false);
}

BoardStatus ReadEdgeDetection(const Platform &platform, const BoardTable &table, std::int16_t boardNumber,
                              std::uint8_t *edgeState) {
  return ReadValue(platform, table, boardNumber, Cmd_EdgeRead, EdgeStateFromWire, edgeState);
}

}  // namespace tobrelio
