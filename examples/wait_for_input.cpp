// wait_for_input: wait until an input line of a board changes, reading the
// inputs every 20 ms, and give up after a bounded time. The library has no
// call that waits for a change, so polling with a limit is the way to wait.
//
//   wait_for_input [board number, default 3] [limit in ms, default 5000]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tobrelio.hpp"

namespace {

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
  int number = argc > 1 ? std::atoi(argv[1]) : 3;
  std::chrono::milliseconds limit(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5000);
  try {
    tobrelio::board board(number);
    std::uint8_t first = board.read();
    std::printf("board %d inputs 0x%02X; waiting up to %lld ms for a change\n", number, first,
                static_cast<long long>(limit.count()));
    if (auto now = WaitForChange(board, first, limit))
      std::printf("inputs changed to 0x%02X (lines that changed: 0x%02X)\n", *now, *now ^ first);
    else
      std::printf("no change within %lld ms\n", static_cast<long long>(limit.count()));
  } catch (const tobrelio::error &e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
