// Modbus TCP framing and the request handler: the data map of the boards.
// No sockets here: the network layer hands whole frames in and sends the
// responses out, and tests and the fuzzer call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board_access.h"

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

struct HandlerOptions {
  bool readOnly = false;  // writes get exception 01
};

// Handles one whole frame, as CheckHeader delimited it, and puts the whole
// response frame (MBAP header included) into `response`. Every request gets
// a response: a normal one or an exception.
void HandleFrame(BoardAccess &boards, const HandlerOptions &options, const std::uint8_t *frame,
                 std::size_t size, std::vector<std::uint8_t> &response);

}  // namespace tobrelio_server
