/*
 * Moves requests and replies over a session's two pipes and keeps no state between calls; callers
 * shorten the reply pipe's time-out, drain it, then set the longer bound before an exchange.
 */
#include "protocol.h"

namespace tobrelio {

// A failed write skips the read, and *replyLength is set only when both transfers succeed.
bool ExchangeRequest(const Platform &platform, UsbHandle session, std::uint8_t (&request)[MessageBufferSize],
                     std::uint32_t length, std::uint8_t (&reply)[MaxPacketSize], std::uint32_t *replyLength) {
  std::uint32_t written = 0;
  if (!platform.winUsbWritePipe(platform.context, session, RequestPipe, request, length, &written))
    return false;
  std::uint32_t read = 0;
  if (!platform.winUsbReadPipe(platform.context, session, ReplyPipe, reply, MaxPacketSize, &read))
    return false;
  *replyLength = read;
  return true;
}

bool SetPipeTimeout(const Platform &platform, UsbHandle session, std::uint8_t pipe, std::uint32_t ms) {
  return platform.winUsbSetPipePolicy(platform.context, session, pipe, win::PipeTransferTimeout, sizeof ms,
                                      &ms) != 0;
}

std::uint32_t DrainReplies(const Platform &platform, UsbHandle session) {
  std::uint8_t packet[MaxPacketSize];
  for (std::uint32_t i = 0; i < MaxDrainReads; ++i) {
    std::uint32_t read = 0;
    if (!platform.winUsbReadPipe(platform.context, session, ReplyPipe, packet, MaxPacketSize, &read)) {
      std::uint32_t error = platform.getLastError(platform.context);
      // A time-out means that no reply is waiting, so the pipe counts as drained.
      if (error == err::SemTimeout) return 0;
      // Zero would tell the caller "drained", so a failed read without an error code becomes
      // NotDrained.
      return error != 0 ? error : NotDrained;
    }
  }
  return NotDrained;
}

}  // namespace tobrelio
