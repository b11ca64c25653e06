#include "line_ops.h"

#include "protocol.h"

namespace tobrelio {

namespace {

// After a failed exchange the board may still send its answer. Reads away
// what is waiting with the reply pipe bounded by DrainReadMs, then puts the
// line operations' bound back. The slot stays unsettled until both are done,
// so no exchange ever runs on the short bound.
bool Settle(const Platform &platform, BoardSlot &slot) {
  if (!SetPipeTimeout(platform, slot.usbHandle, ReplyPipe, DrainReadMs)) return false;
  bool drained = DrainReplies(platform, slot.usbHandle) == 0;
  const std::uint32_t bound = slot.transferTimeoutMs != 0 ? slot.transferTimeoutMs : TransferTimeoutMs;
  if (!SetPipeTimeout(platform, slot.usbHandle, ReplyPipe, bound)) return false;
  if (!drained) return false;
  slot.unsettled = 0;
  return true;
}

// Sends a request to an open board and takes in its reply. `replyByte1`,
// where the caller needs a value: reply byte 1, or a failure when the reply
// is too short to carry it. Any failure leaves the slot unsettled.
BoardStatus Exchange(const Platform &platform, BoardSlot &slot, std::uint8_t (&message)[MessageBufferSize],
                     std::uint32_t length, std::uint8_t *replyByte1) {
  if (slot.unsettled != 0 && !Settle(platform, slot)) return Status_TransferFailed;
  std::uint8_t reply[MaxPacketSize];
  std::uint32_t replyLength = 0;
  bool ok = ExchangeRequest(platform, slot.usbHandle, message, length, reply, &replyLength) &&
            (replyByte1 == nullptr || replyLength >= ReplyLength);
  if (!ok) {
    slot.unsettled = 1;
    return Status_TransferFailed;
  }
  if (replyByte1 != nullptr) *replyByte1 = reply[1];
  return Status_Ok;
}

// Reads one value from the board; `decode` turns reply byte 1 into a line byte.
BoardStatus ReadValue(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                      std::uint8_t command, std::uint8_t (*decode)(std::uint8_t), std::uint8_t *value) {
  BoardSlot *slot = OpenSlot(table, boardNumber);
  if (slot == nullptr || value == nullptr) return Status_BadBoard;
  std::uint8_t message[MessageBufferSize] = {command, RequestPadding};
  std::uint8_t wire = 0;
  BoardStatus status = Exchange(platform, *slot, message, 2, &wire);
  if (status == Status_Ok) *value = decode(wire);
  return status;
}

}  // namespace

BoardStatus WriteOutputs(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                         std::uint8_t outputs) {
  BoardSlot *slot = OpenSlot(table, boardNumber);
  if (slot == nullptr) return Status_BadBoard;
  std::uint8_t message[MessageBufferSize] = {Cmd_Write, EncodeOutputs(outputs), RequestPadding};
  return Exchange(platform, *slot, message, 3, nullptr);
}

BoardStatus ReadInputs(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                       std::uint8_t *inputs) {
  return ReadValue(platform, table, boardNumber, Cmd_Read, DecodeInputs, inputs);
}

BoardStatus SetEdgeDetection(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                             std::uint8_t edgeMask, std::uint8_t edgeParam) {
  BoardSlot *slot = OpenSlot(table, boardNumber);
  if (slot == nullptr) return Status_BadBoard;
  // The parameter goes to the board as it is.
  std::uint8_t message[MessageBufferSize] = {Cmd_EdgeSet, EncodeEdgeMask(edgeMask), edgeParam,
                                             RequestPadding};
  return Exchange(platform, *slot, message, 4, nullptr);
}

BoardStatus ReadEdgeDetection(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                              std::uint8_t *edgeState) {
  return ReadValue(platform, table, boardNumber, Cmd_EdgeRead, DecodeEdgeState, edgeState);
}

}  // namespace tobrelio
