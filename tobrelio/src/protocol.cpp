#include "protocol.h"

namespace tobrelio {

bool ExchangeRequest(const Platform &platform, UsbHandle session, std::uint8_t (&request)[MessageBufferSize],
                     std::uint32_t length, std::uint8_t (&reply)[MaxPacketSize], std::uint32_t *replyLength) {
  std::uint32_t written = 0;
  if (!platform.winUsbWritePipe(session, RequestPipe, request, length, &written)) return false;
  std::uint32_t read = 0;
  if (!platform.winUsbReadPipe(session, ReplyPipe, reply, MaxPacketSize, &read)) return false;
  *replyLength = read;
  return true;
}

}  // namespace tobrelio
