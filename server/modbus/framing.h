// Modbus TCP framing: the MBAP header that delimits each frame on the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tobrelio_server {

constexpr std::size_t MbapHeaderSize = 7;
constexpr std::size_t MaxFrameSize = 260;  // MBAP header and a PDU of at most 253 bytes

enum class HeaderCheck {
  NeedMore,  // fewer than MbapHeaderSize bytes so far
  Frame,     // the header delimits a frame of `frameSize` bytes
  Close,     // protocol id not 0, or a length outside 2 to 254: the stream
             // cannot be trusted to delimit the next frame
};

// Looks at the first bytes received of a frame.
HeaderCheck CheckHeader(const std::uint8_t *data, std::size_t size, std::size_t &frameSize);

// Sets the protocol id and the length field of a whole response frame whose
// first MbapHeaderSize bytes are its header.
void FinishHeader(std::vector<std::uint8_t> &response);

}  // namespace tobrelio_server
