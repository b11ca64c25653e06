// The board's firmware: it takes the five requests and answers each with two
// bytes, the second one carrying the value asked for.
#include <algorithm>

#include "sim_state.h"

namespace tobrelio::sim::firmware {

namespace {

constexpr std::uint8_t CmdRead = 0x10;
constexpr std::uint8_t CmdWrite = 0x20;
constexpr std::uint8_t CmdBoardId = 0x40;
constexpr std::uint8_t CmdEdgeSet = 0x50;
constexpr std::uint8_t CmdEdgeRead = 0x60;

}  // namespace

void TakeRequest(Iface &iface, const std::uint8_t *request, std::uint32_t length, bool keepHistory) {
  BoardState &state = iface.state;
  if (keepHistory) state.requests.emplace_back(request, request + length);
  // Bytes the host did not send read as 0.
  auto byte = [&](std::uint32_t i) -> std::uint8_t { return i < length ? request[i] : 0; };

  std::uint8_t value = 0;
  switch (byte(0)) {
    case CmdRead: {
      const Board &board = iface.board;
      if (board.silentAfterReads != 0 && state.inputRequests >= board.silentAfterReads)
        state.fallenSilent = true;
      value = board.inputsWire;
      if (!board.inputsSequence.empty())
        value =
            board.inputsSequence[std::min<std::size_t>(state.inputRequests, board.inputsSequence.size() - 1)];
      ++state.inputRequests;
      break;
    }
    case CmdWrite:
      state.outputsWire = byte(1);
      break;
    case CmdBoardId:
      value = iface.board.boardNumber;
      break;
    case CmdEdgeSet:
      state.edgeMaskWire = byte(1);
      state.edgeParam = byte(2);
      break;
    case CmdEdgeRead:
      value = iface.board.edgeWire;
      break;
    default:
      // A request the firmware does not know goes unanswered.
      iface.replyPending = false;
      return;
  }
  iface.reply[0] = iface.board.replyByte0;
  iface.reply[1] = value;
  iface.replyPending = true;
}

bool SendReply(Iface &iface, std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *count) {
  if (!iface.board.answers || iface.state.fallenSilent || !iface.replyPending) return false;
  iface.replyPending = false;
  std::uint32_t n = std::min(iface.board.replyLength, capacity);
  for (std::uint32_t i = 0; i < n; ++i) buffer[i] = i < 2 ? iface.reply[i] : 0;
  *count = n;
  return true;
}

}  // namespace tobrelio::sim::firmware
