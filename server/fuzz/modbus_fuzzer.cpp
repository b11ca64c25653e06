// Fuzzed Modbus streams against faked boards. The input is
//   bytes 0-1   boards not open and answering (bit b: board b), their State
//               from byte 2 (1 to 6)
//   byte 3      bit 0: the server is read-only; bits 1 and 2: the rest is
//               records or built requests (below), not a raw stream
//   byte 4      length n of the answer tape, then n bytes: each line
//               operation takes the next byte, 0xee fails it (the board then
//               reports Status_TransferFailed), any other is the byte read;
//               past the tape every operation succeeds
//   the rest    the byte stream a client sends: CheckHeader delimits frames
//               and the handler answers each (in two steps, as the server
//               does, and in one, which must agree), until the stream ends, is cut
//               short or is closed. Or records: the PDU's length, the unit
//               id and the PDU, which the harness puts in a good MBAP header, so
//               that a mutation of a request need not find the length field
//               that matches it. Or requests built from fields (see Built).
//
// The oracle, for each frame: the response is well formed (transaction and
// unit id echoed, protocol id 0, length field matching, the function code
// echoed, or with 0x80 and an exception code the handler gives); a reference
// of the checks says which exception is due before any board is called, and
// then no board was called; otherwise the boards got exactly the calls the
// request asks for (each board once, ascending; the lines and values of a
// write as requested), up to the first that failed, which gives 0x0B; and a
// normal response carries exactly what the calls returned.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "request_handler.h"

namespace tobrelio_server {
namespace {

#define ORACLE(condition, ...)                          \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "oracle: %s: ", #condition); \
      std::fprintf(stderr, __VA_ARGS__);                \
      std::fprintf(stderr, "\n");                       \
      std::abort();                                     \
    }                                                   \
  } while (0)

enum class Op { ReadInputs, ReadOutputs, ReadEdgeState, WriteOutputs, SetEdgeDetection };

struct Call {
  Op op;
  int board;
  std::uint8_t a;  // read: the byte given; WriteOutputs: mask; SetEdgeDetection: mask
  std::uint8_t b;  // WriteOutputs: values; SetEdgeDetection: parameter
  bool ok;

  bool operator==(const Call &o) const {
    return op == o.op && board == o.board && a == o.a && b == o.b && ok == o.ok;
  }
};

class TapeBoards : public BoardAccess {
 public:
  std::uint16_t state[ServedBoards] = {};
  std::uint8_t outputs[ServedBoards] = {};
  std::uint16_t setting[ServedBoards] = {};
  std::vector<Call> calls;
  const std::uint8_t *tape = nullptr;
  std::size_t tapeLeft = 0;

  std::uint16_t State(int board) override {
    ORACLE(board >= 0 && board < ServedBoards, "State(%d)", board);
    return state[board];
  }
  BoardStatus ReadInputs(int board, std::uint8_t &inputs) override {
    return Read(Op::ReadInputs, board, inputs, nullptr);
  }
  BoardStatus ReadEdgeState(int board, std::uint8_t &edge) override {
    return Read(Op::ReadEdgeState, board, edge, nullptr);
  }
  BoardStatus ReadOutputs(int board, std::uint8_t &out) override {
    return Read(Op::ReadOutputs, board, out, &outputs[board]);
  }
  BoardStatus WriteOutputs(int board, std::uint8_t mask, std::uint8_t values) override {
    const bool ok = Answer(board).first;
    calls.push_back({Op::WriteOutputs, board, mask, values, ok});
    if (!ok) return Status_TransferFailed;
    outputs[board] = static_cast<std::uint8_t>((outputs[board] & ~mask) | (values & mask));
    return Status_Ok;
  }
  BoardStatus SetEdgeDetection(int board, std::uint8_t mask, std::uint8_t param) override {
    const bool ok = Answer(board).first;
    calls.push_back({Op::SetEdgeDetection, board, mask, param, ok});
    if (!ok) return Status_TransferFailed;
    setting[board] = static_cast<std::uint16_t>(param << 8 | mask);
    return Status_Ok;
  }
  std::uint16_t EdgeSetting(int board) override {
    ORACLE(board >= 0 && board < ServedBoards, "EdgeSetting(%d)", board);
    return setting[board];
  }

 private:
  // Whether the operation succeeds, and the byte the tape gives.
  std::pair<bool, std::uint8_t> Answer(int board) {
    ORACLE(board >= 0 && board < ServedBoards, "line operation on board %d", board);
    ORACLE(state[board] == 0, "line operation on board %d in state %u", board, state[board]);
    std::uint8_t byte = static_cast<std::uint8_t>(0x5a ^ board);
    if (tapeLeft > 0) {
      byte = *tape++;
      --tapeLeft;
    }
    if (byte == 0xee) {
      state[board] = Status_TransferFailed;
      return {false, 0};
    }
    return {true, byte};
  }
  BoardStatus Read(Op op, int board, std::uint8_t &out, const std::uint8_t *held) {
    const auto [ok, byte] = Answer(board);
    const std::uint8_t value = held != nullptr ? *held : byte;  // outputs are what was written
    calls.push_back({op, board, ok ? value : std::uint8_t{0}, 0, ok});
    if (!ok) return Status_TransferFailed;
    out = value;
    return Status_Ok;
  }
};

unsigned Field(const std::uint8_t *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// The reference of the checks: the exception due before any board is called,
// or 0 when the request goes to the boards. Written from the rules, apart
// from the handler's code.
std::uint8_t DueBeforeBoards(const std::uint8_t *p, std::size_t n, bool readOnly,
                             const std::uint16_t *state) {
  const unsigned fc = p[0];
  const bool write = fc == 5 || fc == 6 || fc == 15 || fc == 16;
  if (!((fc >= 1 && fc <= 6) || fc == 15 || fc == 16 || fc == 43)) return 0x01;
  if (readOnly && write) return 0x01;
  if (fc == 43) {
    if (n != 4 || p[1] != 14 || p[2] < 1 || p[2] > 4) return 0x03;
    return p[2] == 4 && p[3] > 2 ? 0x02 : 0;
  }
  if (fc <= 6 ? n != 5 : n < 6) return 0x03;
  if (fc == 5 && Field(p + 3) != 0 && Field(p + 3) != 0xff00) return 0x03;
  const unsigned start = Field(p + 1);
  const unsigned count = fc == 5 || fc == 6 ? 1 : Field(p + 3);
  const unsigned most = fc <= 2 ? 2000 : fc <= 4 ? 125 : fc == 15 ? 1968 : fc == 16 ? 123 : 1;
  if (count < 1 || count > most) return 0x03;
  if (fc == 15 && (p[5] != (count + 7) / 8 || n != 6u + p[5])) return 0x03;
  if (fc == 16 && (p[5] != 2 * count || n != 6u + p[5])) return 0x03;
  const bool bits = fc == 1 || fc == 2 || fc == 5 || fc == 15;
  const unsigned table = bits ? 128 : fc == 4 ? 32 : 16;
  if (start + count > table) return 0x02;
  for (unsigned a = start; a < start + count; ++a) {
    const unsigned board = bits ? a / 8 : a;
    if (board < 16 && state[board] != 0) return 0x0b;
  }
  return 0;
}

// The calls a good request asks for, with what reads are expected to give
// taken from the calls made (reads are checked against the response).
std::vector<Call> Planned(const std::uint8_t *p, const std::vector<Call> &made) {
  std::vector<Call> plan;
  const unsigned fc = p[0];
  const unsigned start = Field(p + 1);
  auto read = [&](Op op, int board) {
    const std::size_t i = plan.size();
    const std::uint8_t got = i < made.size() ? made[i].a : 0;
    plan.push_back({op, board, got, 0, i < made.size() ? made[i].ok : true});
  };
  if (fc == 1 || fc == 2) {
    const unsigned end = start + Field(p + 3);
    for (unsigned b = start / 8; b * 8 < end; ++b) read(fc == 1 ? Op::ReadOutputs : Op::ReadInputs, b);
  } else if (fc == 4) {
    for (unsigned r = start; r < start + Field(p + 3) && r < 16; ++r) read(Op::ReadEdgeState, r);
  } else if (fc == 5) {
    const auto line = static_cast<std::uint8_t>(1u << (start % 8));
    plan.push_back({Op::WriteOutputs, static_cast<int>(start / 8), line,
                    static_cast<std::uint8_t>(Field(p + 3) ? line : 0), true});
  } else if (fc == 6) {
    plan.push_back({Op::SetEdgeDetection, static_cast<int>(start), p[4], p[3], true});
  } else if (fc == 15) {
    const unsigned end = start + Field(p + 3);
    for (unsigned b = start / 8; b * 8 < end; ++b) {
      std::uint8_t mask = 0, values = 0;
      for (unsigned line = 0; line < 8; ++line) {
        const unsigned a = b * 8 + line;
        if (a < start || a >= end) continue;
        mask |= static_cast<std::uint8_t>(1u << line);
        if (p[6 + (a - start) / 8] >> ((a - start) % 8) & 1) values |= static_cast<std::uint8_t>(1u << line);
      }
      plan.push_back({Op::WriteOutputs, static_cast<int>(b), mask, values, true});
    }
  } else if (fc == 16) {
    for (unsigned r = 0; r < Field(p + 3); ++r) {
      plan.push_back({Op::SetEdgeDetection, static_cast<int>(start + r), p[7 + 2 * r], p[6 + 2 * r], true});
    }
  }
  // A write's outcome is the board's: take it from the call made.
  for (std::size_t i = 0; i < plan.size() && i < made.size(); ++i) plan[i].ok = made[i].ok;
  return plan;
}

// The response PDU a good request gets from the calls made.
std::vector<std::uint8_t> Expected(const std::uint8_t *p, std::size_t n, const std::vector<Call> &made,
                                   const TapeBoards &boards) {
  const unsigned fc = p[0];
  std::vector<std::uint8_t> r = {p[0]};
  const unsigned start = Field(p + 1), count = Field(p + 3);
  if (fc == 1 || fc == 2) {
    r.push_back(static_cast<std::uint8_t>((count + 7) / 8));
    r.resize(2 + (count + 7) / 8);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned a = start + i;
      const Call &c = made[a / 8 - start / 8];
      if (c.a >> (a % 8) & 1) r[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
  } else if (fc == 3 || fc == 4) {
    r.push_back(static_cast<std::uint8_t>(2 * count));
    for (unsigned a = start; a < start + count; ++a) {
      const unsigned v = fc == 3 ? boards.setting[a] : a < 16 ? made[a - start].a : boards.state[a - 16];
      r.push_back(static_cast<std::uint8_t>(v >> 8));
      r.push_back(static_cast<std::uint8_t>(v));
    }
  } else if (fc == 5 || fc == 6) {
    r.assign(p, p + n);
  } else {
    r.insert(r.end(), p + 1, p + 5);
  }
  return r;
}

const char *const objects[] = {"tobrelio", "tobrelio-server"};

// Function 43: the objects asked for, in order, each whole.
void CheckIdentification(const std::uint8_t *p, const std::uint8_t *r, std::size_t size) {
  ORACLE(size >= 6 && r[0] == 14 && r[1] == p[2] && r[2] == 0x81 && r[3] == 0 && r[4] == 0,
         "identification header");
  const unsigned first = p[2] == 4 || p[3] <= 2 ? p[3] : 0;
  const unsigned objectCount = r[5];
  ORACLE(objectCount == (p[2] == 4 ? 1u : 3u - first), "%u objects from %u", objectCount, first);
  std::size_t at = 6;
  for (unsigned i = 0; i < objectCount; ++i) {
    ORACLE(at + 2 <= size && r[at] == first + i && at + 2 + r[at + 1] <= size, "object %u", first + i);
    const std::string value(r + at + 2, r + at + 2 + r[at + 1]);
    if (first + i < 2) ORACLE(value == objects[first + i], "object %u is '%s'", first + i, value.c_str());
    if (first + i == 2)
      ORACLE(!value.empty() && value.find('.') != std::string::npos, "version '%s'", value.c_str());
    at += 2 + r[at + 1];
  }
  ORACLE(at == size, "%zu bytes after the objects", size - at);
}

void CheckFrame(const std::uint8_t *frame, std::size_t size, bool readOnly, const std::uint16_t *stateBefore,
                const TapeBoards &boards, const std::vector<std::uint8_t> &response) {
  ORACLE(response.size() >= 9 && response.size() <= MaxFrameSize, "response of %zu bytes", response.size());
  ORACLE(response[0] == frame[0] && response[1] == frame[1] && response[6] == frame[6], "ids not echoed");
  ORACLE(response[2] == 0 && response[3] == 0, "protocol id");
  ORACLE(Field(&response[4]) == response.size() - 6, "length field %u, %zu bytes", Field(&response[4]),
         response.size());
  const std::uint8_t *p = frame + MbapHeaderSize;
  const std::size_t n = size - MbapHeaderSize;
  const std::uint8_t *r = response.data() + MbapHeaderSize;
  const std::size_t rn = response.size() - MbapHeaderSize;
  // A function code with 0x80 set is never served, so its echo is an exception too.
  const bool exception = r[0] == (p[0] | 0x80);
  if (exception) {
    ORACLE(rn == 2 && (r[1] == 0x01 || r[1] == 0x02 || r[1] == 0x03 || r[1] == 0x0b),
           "exception of %zu bytes, code %u", rn, r[1]);
  } else {
    ORACLE(r[0] == p[0], "function code %u answered with %u", p[0], r[0]);
  }

  const std::uint8_t due = DueBeforeBoards(p, n, readOnly, stateBefore);
  if (due != 0) {
    ORACLE(exception && r[1] == due, "function %u: exception %u due, answer %u %u", p[0], due, r[0],
           rn > 1 ? r[1] : 0);
    ORACLE(boards.calls.empty(), "function %u: exception %u, and %zu board calls", p[0], due,
           boards.calls.size());
    return;
  }
  if (p[0] == 43) {
    ORACLE(!exception, "identification refused with %u", r[1]);
    CheckIdentification(p, r + 1, rn - 1);
    return;
  }
  const std::vector<Call> plan = Planned(p, boards.calls);
  std::size_t failed = 0;
  while (failed < boards.calls.size() && boards.calls[failed].ok) ++failed;
  if (failed < boards.calls.size()) {
    ORACLE(failed + 1 == boards.calls.size(), "calls went on after a failure");
    ORACLE(exception && r[1] == 0x0b, "a board failed and the answer is %u", r[0]);
    ORACLE(boards.calls.size() <= plan.size() &&
               std::equal(boards.calls.begin(), boards.calls.end(), plan.begin()),
           "function %u: calls not as asked", p[0]);
    return;
  }
  ORACLE(boards.calls == plan, "function %u: %zu calls made, %zu asked for", p[0], boards.calls.size(),
         plan.size());
  ORACLE(!exception, "function %u: every call succeeded, exception %u", p[0], r[1]);
  const std::vector<std::uint8_t> expected = Expected(p, n, boards.calls, boards);
  ORACLE(std::vector<std::uint8_t>(r, r + rn) == expected, "function %u: response data", p[0]);
}

}  // namespace
}  // namespace tobrelio_server

namespace tobrelio_server {
namespace {

void Answer(TapeBoards &boards, const HandlerOptions &options, const std::uint8_t *frame, std::size_t size,
            std::vector<std::uint8_t> &response) {
  std::uint16_t stateBefore[ServedBoards];
  std::memcpy(stateBefore, boards.state, sizeof stateBefore);
  boards.calls.clear();
  // The server's way, in two steps, must answer and call exactly as the
  // handler does in one.
  TapeBoards once = boards;
  std::vector<std::uint8_t> onceResponse;
  HandleFrame(once, options, frame, size, onceResponse);
  HandleInTwoSteps(boards, options, frame, size, response);
  ORACLE(response == onceResponse, "two steps answer otherwise than one");
  ORACLE(boards.calls == once.calls, "two steps call otherwise than one");
  CheckFrame(frame, size, options.readOnly, stateBefore, boards, response);
}

// The raw stream: frames as CheckHeader delimits them.
void Stream(TapeBoards &boards, const HandlerOptions &options, const std::uint8_t *stream, std::size_t left) {
  std::vector<std::uint8_t> response;
  for (;;) {
    std::size_t frameSize = 0;
    const HeaderCheck check = CheckHeader(stream, left, frameSize);
    if (check == HeaderCheck::NeedMore) {
      ORACLE(left < MbapHeaderSize, "NeedMore with %zu bytes", left);
      return;
    }
    if (check == HeaderCheck::Close) {
      const unsigned length = Field(stream + 4);
      ORACLE(Field(stream + 2) != 0 || length < 2 || length > 254, "closed on a good header");
      return;
    }
    ORACLE(frameSize == 6 + Field(stream + 4) && frameSize >= 8 && frameSize <= MaxFrameSize,
           "frame of %zu bytes", frameSize);
    if (frameSize > left) return;  // the client stopped sending mid-frame
    Answer(boards, options, stream, frameSize, response);
    stream += frameSize;
    left -= frameSize;
  }
}

// Records of a PDU length byte (1 to 253), the unit id and the PDU, each put
// in a good MBAP header: the handler's paths without the search for length
// fields that match. The length byte is the PDU's size itself, so that the
// fuzzer's comparison tracing can set it to a size the handler compares with.
void Records(TapeBoards &boards, const HandlerOptions &options, const std::uint8_t *records,
             std::size_t left) {
  std::vector<std::uint8_t> frame, response;
  for (unsigned transaction = 0x0100; left >= 3; transaction += 0x0101) {
    std::size_t pduSize = records[0] < 1 ? 1 : records[0] > 253 ? 253 : records[0];
    if (pduSize > left - 2) pduSize = left - 2;
    const std::size_t length = pduSize + 1;
    frame.assign({static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0,
                  0, static_cast<std::uint8_t>(length)});
    frame.insert(frame.end(), records + 1, records + 1 + length);
    std::size_t frameSize = 0;
    ORACLE(
        CheckHeader(frame.data(), frame.size(), frameSize) == HeaderCheck::Frame && frameSize == frame.size(),
        "a good header of length %zu refused", length);
    Answer(boards, options, frame.data(), frame.size(), response);
    records += 1 + length;
    left -= 1 + length;
  }
}

// Requests built from fields: a function, a start address and a quantity of
// one byte each (the map and a little beyond), a byte that spoils the build
// (a byte count one off, a byte missing or added at the end, an FC 5 value
// other than on and off, another MEI type), and data from the input. Good
// requests of every function, and requests one fault away from good, come
// without the search for a byte count and a length that fit each other.
void Built(TapeBoards &boards, const HandlerOptions &options, const std::uint8_t *in, std::size_t left) {
  static const std::uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 43};
  std::vector<std::uint8_t> frame, response;
  for (unsigned transaction = 0x0200; left >= 4; transaction += 0x0101) {
    const std::uint8_t function = functions[in[0] % sizeof functions];
    const unsigned start = in[1], count = in[2], spoil = in[3];
    in += 4;
    left -= 4;
    frame.assign({static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0,
                  0, 0, static_cast<std::uint8_t>(spoil), function});
    if (function == 43) {
      frame.insert(frame.end(), {static_cast<std::uint8_t>(spoil & 1 ? 13 : 14),
                                 static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(count)});
    } else if (function == 5) {
      const unsigned value = spoil & 1 ? count << 8 | spoil : count & 1 ? 0xff00 : 0;
      frame.insert(frame.end(), {0, static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value)});
    } else if (function == 6) {
      frame.insert(frame.end(), {0, static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(count),
                                 static_cast<std::uint8_t>(spoil)});
    } else {
      frame.insert(frame.end(), {0, static_cast<std::uint8_t>(start), 0, static_cast<std::uint8_t>(count)});
    }
    if (function == 15 || function == 16) {
      const unsigned byteCount = (function == 15 ? (count + 7) / 8 : 2 * count) + (spoil & 1 ? 1 : 0);
      frame.push_back(static_cast<std::uint8_t>(byteCount));
      const std::size_t data = byteCount < left ? byteCount : left;
      frame.insert(frame.end(), in, in + data);
      frame.resize(frame.size() + byteCount - data, 0x5a);
      in += data;
      left -= data;
    }
    if (spoil & 2) frame.pop_back();
    if (spoil & 4) frame.push_back(spoil);
    if (frame.size() > MaxFrameSize) continue;
    const std::size_t length = frame.size() - 6;
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length);
    Answer(boards, options, frame.data(), frame.size(), response);
  }
}

}  // namespace
}  // namespace tobrelio_server

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace tobrelio_server;
  if (size < 5) return 0;
  TapeBoards boards;
  const unsigned down = Field(data);
  for (int b = 0; b < ServedBoards; ++b) {
    if (down >> b & 1) boards.state[b] = static_cast<std::uint16_t>(1 + data[2] % 6);
  }
  HandlerOptions options;
  options.readOnly = data[3] & 1;
  const std::size_t tapeSize = data[4] < size - 5 ? data[4] : size - 5;
  boards.tape = data + 5;
  boards.tapeLeft = tapeSize;
  const std::uint8_t *rest = data + 5 + tapeSize;
  const std::size_t left = size - 5 - tapeSize;
  if (data[3] & 4) {
    Built(boards, options, rest, left);
  } else if (data[3] & 2) {
    Records(boards, options, rest, left);
  } else {
    Stream(boards, options, rest, left);
  }
  return 0;
}
