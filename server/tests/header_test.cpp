// Where a frame ends, from its MBAP header, and when the stream cannot be
// trusted to delimit one.
#include <gtest/gtest.h>

#include "hex.h"
#include "request_handler.h"

namespace tobrelio_server {
namespace {

// Feeds byte strings to CheckHeader and compares its verdict and frame size, then gives
// HandleFrame a frame too short to hold a function code. The table walks the edges of the length
// field; the second test bypasses CheckHeader, which closes on such a length.
struct HeaderRow {
  const char *name;
  const char *bytes;
  HeaderCheck check;
  std::size_t frameSize;  // when check is Frame
};

TEST(CheckHeader, Cases) {
  // The frame size is the length field plus the six bytes before it: length 6 gives 12, and fe
  // (254) gives the longest frame, 260. Lengths 262 and protocol id 256 have a harmless low byte,
  // so they catch a check that ignores the high byte.
  const HeaderRow rows[] = {
      {"nothing yet", "", HeaderCheck::NeedMore, 0},
      {"six bytes", "12 34 00 00 00 06", HeaderCheck::NeedMore, 0},
      {"a read request", "12 34 00 00 00 06 01", HeaderCheck::Frame, 12},
      {"header and more", "12 34 00 00 00 06 01 02 00 00 00 08 ff ff", HeaderCheck::Frame, 12},
      {"function code alone", "12 34 00 00 00 02 01", HeaderCheck::Frame, 8},
      {"longest frame", "12 34 00 00 00 fe 01", HeaderCheck::Frame, 260},
      {"length 0", "12 34 00 00 00 00 01", HeaderCheck::Close, 0},
      {"unit id alone", "12 34 00 00 00 01 01", HeaderCheck::Close, 0},
      {"length 255", "12 34 00 00 00 ff 01", HeaderCheck::Close, 0},
      {"length 262", "12 34 00 00 01 06 01", HeaderCheck::Close, 0},
      {"protocol id 1", "12 34 00 01 00 06 01", HeaderCheck::Close, 0},
      {"protocol id 256", "12 34 01 00 00 06 01", HeaderCheck::Close, 0},
  };
  for (const HeaderRow &row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> bytes = Hex(row.bytes);
    // A marker no row expects, to show that frameSize stays untouched unless the verdict is Frame.
    std::size_t frameSize = 12345;
    EXPECT_EQ(CheckHeader(bytes.data(), bytes.size(), frameSize), row.check);
    EXPECT_EQ(frameSize, row.check == HeaderCheck::Frame ? row.frameSize : 12345u);
  }
}

// A frame shorter than CheckHeader lets through still gets an answer, with
// its ids echoed and no board called.
TEST(HandleFrame, NoFunctionCode) {
  // State reports 0, an open board, so a call that slipped through would reach Fail instead of
  // stopping at the state check.
  struct NoBoards : BoardAccess {
    std::uint16_t State(int) override { return 0; }
    BoardStatus ReadInputs(int, std::uint8_t &) override { return Fail(); }
    BoardStatus ReadEdgeState(int, std::uint8_t &) override { return Fail(); }
    BoardStatus WriteOutputs(int, std::uint8_t, std::uint8_t) override { return Fail(); }
    BoardStatus ReadOutputs(int, std::uint8_t &) override { return Fail(); }
    BoardStatus SetEdgeDetection(int, std::uint8_t, std::uint8_t) override { return Fail(); }
    std::uint16_t EdgeSetting(int) override { return 0; }
    BoardStatus Fail() {
      ADD_FAILURE() << "a board was called";
      return Status_TransferFailed;
    }
  } boards;
  const std::vector<std::uint8_t> frame = Hex("ab cd 00 00 00 01 07");
  std::vector<std::uint8_t> response;
  HandleFrame(boards, HandlerOptions{}, frame.data(), frame.size(), response);
  // Length 3 covers unit id 07, 80 (function code 0 with the exception bit) and exception 01,
  // illegal function.
  EXPECT_EQ(ToHex(response), "ab cd 00 00 00 03 07 80 01");
}

}  // namespace
}  // namespace tobrelio_server
