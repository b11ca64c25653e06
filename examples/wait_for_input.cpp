// wait_for_input: wait until an input line of a board changes, reading the
// inputs every 20 ms, and give up after a bounded time. The library has no
// call that waits for a change, so polling with a limit is the way to wait.
//
//   wait_for_input [BOARD [LIMIT]]   BOARD: 0 to 15, default 3;
//                                    LIMIT: milliseconds, 0 to 3600000, default 5000
//
// Exit status: 0 a change came or the limit passed, 1 the board failed, 2 a
// bad argument.
#include <windows.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "tobrelio.hpp"

namespace {

constexpr unsigned long MaxLimitMs = 3600000;

// The whole of `text` as a decimal number from 0 to `max`: ASCII digits only,
// no sign, no spaces. std::atoi would take "abc" for 0 and "65539" for a
// number that a 16-bit board number turns into 3.
std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// The inputs once they differ from `before`, or nothing when `limit` passes first.
std::optional<std::uint8_t> WaitForChange(tobrelio::board &board, std::uint8_t before,
                                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::uint8_t now = board.read();
    if (now != before) return now;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Sleep(20);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::optional<unsigned long> number = argc > 1 ? ParseNumber(argv[1], 15) : 3;
  std::optional<unsigned long> limit_ms = argc > 2 ? ParseNumber(argv[2], MaxLimitMs) : 5000;
  if (argc > 3 || !number || !limit_ms) {
    std::fprintf(stderr,
                 "usage: wait_for_input [BOARD [LIMIT]]   (BOARD: a board number from 0 to 15, default 3;"
                 " LIMIT: milliseconds from 0 to %lu, default 5000)\n",
                 MaxLimitMs);
    return 2;
  }
  std::chrono::milliseconds limit(*limit_ms);
  try {
    tobrelio::board board(static_cast<int>(*number));
    std::uint8_t first = board.read();
    std::printf("board %d inputs 0x%02X; waiting up to %lld ms for a change\n", board.number(), first,
                static_cast<long long>(limit.count()));
    if (auto now = WaitForChange(board, first, limit))
      std::printf("inputs changed to 0x%02X (lines that changed: 0x%02X)\n", *now, *now ^ first);
    else
      std::printf("no change within %lld ms\n", static_cast<long long>(limit.count()));
  } catch (const tobrelio::error &e) {
    std::printf("%s\n", e.what());
    // The simulated library has only the boards that TOBRELIO_SIM_BOARDS lists.
    if (e.board_status() == tobrelio::status::not_found)
      std::printf(
          "  attach the board; with the simulated library, TOBRELIO_SIM_BOARDS lists the boards, for "
          "instance TOBRELIO_SIM_BOARDS=3\n");
    return 1;
  }
  return 0;
}
