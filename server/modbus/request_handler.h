// Modbus TCP framing and the request handler: the data map of the boards.
// No sockets here: the network layer hands whole frames in and sends the
// responses out, and tests and the fuzzer call it directly.
//
// The data map (board b, 0 to 15; line n, 0 to 7):
//   discrete inputs    8*b + n   input line n of board b (read)
//   coils              8*b + n   output line n of board b (read, write)
//   input registers    b         edge detection state of board b, 0 to 255
//   input registers    16 + b    state of board b: 0 open and answering,
//                                otherwise the BoardStatus of its last failure
//   holding registers  b         edge detection setting of board b: mask in
//                                the low byte, parameter in the high byte
//
// A request is checked in this order, and the first rule it breaks gives its
// exception; nothing reaches a board before every check has passed:
//   1. the function code is one of 1 to 6, 15, 16 or 43, and, with readOnly,
//      not a write (5, 6, 15, 16)                            else 01
//   2. the PDU's length fits the function, the quantity is within the
//      function's limits, the byte count of 15/16 matches the quantity, the
//      value of 5 is 0x0000 or 0xFF00; for 43: the MEI type is 14 and the
//      read device id code is 1 to 4                         else 03
//   3. every address lies in the map (43 with code 4: the object id is one
//      of 0, 1, 2)                                           else 02
//   4. every board addressed is open and answering (State 0) else 0x0B
// Input registers 16 to 31 address no board for rule 4: they never fail, so
// a client can always see which boards are there. A read of input registers
// that covers both ranges needs the boards of its registers below 16.
//
// Then the boards are handled in ascending order, each once: one ReadInputs,
// ReadOutputs or WriteOutputs (with the mask of the lines addressed) per
// board for the bit tables, one ReadEdgeState or SetEdgeDetection per
// register. If a board fails there, the response is 0x0B as well; boards
// handled before it in the same request may have changed (their outputs or
// edge detection setting written), later ones have not been touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board_access.h"
#include "board_call.h"
#include "framing.h"
#include "functions.h"

namespace tobrelio_server {

struct HandlerOptions {
  bool readOnly = false;  // writes get exception 01
};

// Handles one whole frame, as CheckHeader delimited it, and puts the whole
// response frame (MBAP header included) into `response`. Every request gets
// a response: a normal one or an exception. The PDU is everything after the
// MBAP header up to `size`; a frame too short to hold a function code gets
// exception 01 under function code 0x80. `response` is cleared first, so a
// caller that keeps it between frames allocates nothing after the first.
void HandleFrame(BoardAccess &boards, const HandlerOptions &options, const std::uint8_t *frame,
                 std::size_t size, std::vector<std::uint8_t> &response);

// HandleFrame through a Request: Begin, the calls run on `boards` in order up
// to the first that fails, Finish. What the server does, without threads.
void HandleInTwoSteps(BoardAccess &boards, const HandlerOptions &options, const std::uint8_t *frame,
                      std::size_t size, std::vector<std::uint8_t> &response);

// One frame in two steps, so that the thread that reads it never waits for a
// board. Begin() makes every check and, when the request needs no exchange
// (an exception, coils, holding registers, state registers, device
// identification), the whole response. Otherwise the caller runs calls() in
// order, each on its board, stops at the first that fails, and then
// Finish() makes the response from what they returned: the same response
// that HandleFrame gives when the boards answer the same.
//
// A Request keeps what it needs between the two steps (a copy of the frame
// and what the view answered), so a connection keeps one and allocates
// nothing after its first requests.
class Request {
 public:
  // True when `response` is complete; false when calls() must run first.
  bool Begin(BoardView &view, const HandlerOptions &options, const std::uint8_t *frame, std::size_t size,
             std::vector<std::uint8_t> &response);
  std::vector<BoardCall> &calls() { return calls_; }
  void Finish(std::vector<std::uint8_t> &response);

 private:
  friend class Replay;
  HandlerOptions options_;
  std::uint8_t frame_[MaxFrameSize] = {};
  std::size_t size_ = 0;
  std::vector<std::uint16_t> viewAnswers_;  // in the order the handler asked
  std::vector<BoardCall> calls_;
};

}  // namespace tobrelio_server
