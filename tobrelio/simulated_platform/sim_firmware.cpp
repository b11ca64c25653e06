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

void TakeRequest(Iface &iface, const std::uint8_t *request, std::uint32_t length, bool keepHistory,
                 std::uint64_t nowMs) {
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
      return;
  }
  // A board that has fallen silent takes requests but answers none of them.
  if (!iface.board.answers || state.fallenSilent) return;

  const Board &board = iface.board;
  QueuedReply reply;
  reply.length = std::min(board.replyLength, MaxReplyLength);
  for (std::uint32_t i = 0; i < reply.length; ++i)
    reply.bytes[i] = i == 0 ? board.replyByte0 : i == 1 ? value : board.replyTail[i - 2];
  // The firmware answers in the order the requests came.
  reply.readyAtMs = nowMs + board.replyDelayMs;
  if (!iface.replies.empty()) reply.readyAtMs = std::max(reply.readyAtMs, iface.replies.back().readyAtMs);
  iface.replies.push_back(reply);
}

}  // namespace tobrelio::sim::firmware
