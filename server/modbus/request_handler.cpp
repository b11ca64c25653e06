/*
 * Turns one request frame into one response frame by running the same dispatch and framing code
 * over whichever BoardAccess it is given. In two steps, Begin runs it over Record, which notes the
 * board calls instead of making them, the caller runs those calls, and Finish runs it again over
 * Replay, which feeds the results back. Record and Replay share just positions in two vectors, so
 * both passes must ask the same questions in the same order.
 */
#include "request_handler.h"

#include <cstring>

#include "data_map.h"
#include "device_identification.h"
#include "pdu.h"

namespace tobrelio_server {
namespace {

bool IsWrite(std::uint8_t function) {
  return function == modbus::WriteSingleCoil || function == modbus::WriteSingleRegister ||
         function == modbus::WriteMultipleCoils || function == modbus::WriteMultipleRegisters;
}

Outcome Dispatch(BoardAccess &boards, const HandlerOptions &options, Pdu request,
                 std::vector<std::uint8_t> &out) {
  // Comes first because an empty PDU has no byte 0 to read.
  if (request.size == 0) return modbus::IllegalFunction;
  const std::uint8_t function = request.bytes[0];
  // Refused before a handler looks at the rest of the PDU, so with readOnly a malformed write also
  // gets 01 and not 03.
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

// The handler over any BoardAccess: the response into `response`.
void Handle(BoardAccess &boards, const HandlerOptions &options, const std::uint8_t *frame, std::size_t size,
            std::vector<std::uint8_t> &response) {
  response.clear();
  // The transaction id and the unit id come back as they came.
  for (std::size_t i = 0; i < MbapHeaderSize; ++i) response.push_back(i < size ? frame[i] : 0);

  // A 12-byte frame leaves a PDU of 5 bytes. At 7 bytes or fewer the size is 0 and `function`
  // becomes 0, which gives the 0x80 of the exception reply below.
  const Pdu request{frame + MbapHeaderSize, size > MbapHeaderSize ? size - MbapHeaderSize : 0};
  const std::uint8_t function = request.size > 0 ? request.bytes[0] : 0;
  response.push_back(function);
  const Outcome outcome = Dispatch(boards, options, request, response);
  if (outcome != Handled) {
    // Drops the function code as well as any partial data. A failed function 3 ends as the header,
    // 0x83 and the exception code, 9 bytes in all.
    response.resize(MbapHeaderSize);
    response.push_back(static_cast<std::uint8_t>(function | modbus::ExceptionFlag));
    response.push_back(outcome);
  }
  // Must come last: the length is derived from the final size, 9 - 6 = 3 for an exception, and
  // replaces the request's length copied above.
  FinishHeader(response);
}

// The first pass of a Request: the view's answers go to the handler and are
// kept; every call that needs an exchange is noted and answered as if it
// succeeded with 0. What the handler asks of the boards depends only on the
// request and the view's answers, never on the bytes the boards return, so
// the second pass asks the same calls in the same order.
class Record : public BoardAccess {
 public:
  Record(BoardView &view, std::vector<std::uint16_t> &answers, std::vector<BoardCall> &calls)
      : view_(view), answers_(answers), calls_(calls) {}

  std::uint16_t State(int board) override { return Keep(view_.State(board)); }
  BoardStatus ReadOutputs(int board, std::uint8_t &outputs) override {
    outputs = 0;
    auto status = static_cast<BoardStatus>(Keep(view_.ReadOutputs(board, outputs)));
    // Kept whatever the status, so this call takes up two answers, status then value, and Replay
    // takes both back.
    Keep(outputs);
    return status;
  }
  std::uint16_t EdgeSetting(int board) override { return Keep(view_.EdgeSetting(board)); }
  BoardStatus ReadInputs(int board, std::uint8_t &inputs) override {
    return Note(board, BoardOp::ReadInputs, 0, 0, inputs);
  }
  BoardStatus ReadEdgeState(int board, std::uint8_t &state) override {
    return Note(board, BoardOp::ReadEdgeState, 0, 0, state);
  }
  BoardStatus WriteOutputs(int board, std::uint8_t mask, std::uint8_t values) override {
    std::uint8_t ignored = 0;
    return Note(board, BoardOp::WriteOutputs, mask, values, ignored);
  }
  BoardStatus SetEdgeDetection(int board, std::uint8_t mask, std::uint8_t param) override {
    std::uint8_t ignored = 0;
    return Note(board, BoardOp::SetEdgeDetection, mask, param, ignored);
  }

 private:
  std::uint16_t Keep(std::uint16_t answer) {
    answers_.push_back(answer);
    return answer;
  }
  // Answers Status_Ok so that the handler goes on to the next board instead of stopping, and one
  // pass collects the calls of the whole request. The response built on these zeros is replaced by
  // Finish.
  BoardStatus Note(int board, BoardOp op, std::uint8_t mask, std::uint8_t values, std::uint8_t &out) {
    BoardCall call;
    call.board = board;
    call.op = op;
    call.mask = mask;
    call.values = values;
    calls_.push_back(call);
    out = 0;
    return Status_Ok;
  }

  BoardView &view_;
  std::vector<std::uint16_t> &answers_;
  std::vector<BoardCall> &calls_;
};

}  // namespace

// The second pass: the view's answers as they were, and each call's result.
// A call that did not run (one before it failed) or that the first pass did
// not ask for fails, so the response can only be 0x0B then.
class Replay : public BoardAccess {
 public:
  explicit Replay(Request &request) : request_(request) {}

  std::uint16_t State(int) override { return Next(); }
  BoardStatus ReadOutputs(int, std::uint8_t &outputs) override {
    auto status = static_cast<BoardStatus>(Next());
    // Taken even when the status is a failure; otherwise the next answer read would be this
    // leftover value.
    auto value = static_cast<std::uint8_t>(Next());
    if (status == Status_Ok) outputs = value;
    return status;
  }
  std::uint16_t EdgeSetting(int) override { return Next(); }
  BoardStatus ReadInputs(int board, std::uint8_t &inputs) override {
    return Result(board, BoardOp::ReadInputs, &inputs);
  }
  BoardStatus ReadEdgeState(int board, std::uint8_t &state) override {
    return Result(board, BoardOp::ReadEdgeState, &state);
  }
  BoardStatus WriteOutputs(int board, std::uint8_t, std::uint8_t) override {
    return Result(board, BoardOp::WriteOutputs, nullptr);
  }
  BoardStatus SetEdgeDetection(int board, std::uint8_t, std::uint8_t) override {
    return Result(board, BoardOp::SetEdgeDetection, nullptr);
  }

 private:
  // Past the last kept answer it gives a failure status rather than read beyond the vector.
  std::uint16_t Next() {
    const auto &answers = request_.viewAnswers_;
    return answer_ < answers.size() ? answers[answer_++] : static_cast<std::uint16_t>(Status_NotFound);
  }
  // Takes the calls by position and checks that board and operation agree, so a pass that strays
  // from the first one fails instead of getting another call's result. `value` is written only on
  // success.
  BoardStatus Result(int board, BoardOp op, std::uint8_t *value) {
    const auto &calls = request_.calls_;
    if (call_ >= calls.size()) return Status_TransferFailed;
    const BoardCall &call = calls[call_++];
    if (call.board != board || call.op != op || !call.ran) return Status_TransferFailed;
    if (call.status == Status_Ok && value != nullptr) *value = call.value;
    return call.status;
  }

  Request &request_;
  std::size_t answer_ = 0;
  std::size_t call_ = 0;
};

bool Request::Begin(BoardView &view, const HandlerOptions &options, const std::uint8_t *frame,
                    std::size_t size, std::vector<std::uint8_t> &response) {
  options_ = options;
  // CheckHeader allows at most 6 + 254 = 260 bytes, so a frame it delimited is not cut here; the
  // limit keeps the copy inside frame_.
  size_ = size < MaxFrameSize ? size : MaxFrameSize;
  // The connection shifts its input buffer right after Begin, so Finish needs bytes of its own.
  std::memcpy(frame_, frame, size_);
  viewAnswers_.clear();
  calls_.clear();
  Record record(view, viewAnswers_, calls_);
  Handle(record, options_, frame_, size_, response);
  return calls_.empty();
}

// Valid after a Begin that returned false, once the calls have run: it reads their results from
// calls_ in place.
void Request::Finish(std::vector<std::uint8_t> &response) {
  Replay replay(*this);
  Handle(replay, options_, frame_, size_, response);
}

void HandleFrame(BoardAccess &boards, const HandlerOptions &options, const std::uint8_t *frame,
                 std::size_t size, std::vector<std::uint8_t> &response) {
  Handle(boards, options, frame, size, response);
}

void HandleInTwoSteps(BoardAccess &boards, const HandlerOptions &options, const std::uint8_t *frame,
                      std::size_t size, std::vector<std::uint8_t> &response) {
  Request request;
  if (request.Begin(boards, options, frame, size, response)) return;
  // By reference, since RunCall leaves the result in the call itself, where Finish looks for it.
  for (BoardCall &call : request.calls()) {
    RunCall(boards, call);
    if (call.status != Status_Ok) break;
  }
  request.Finish(response);
}

}  // namespace tobrelio_server
