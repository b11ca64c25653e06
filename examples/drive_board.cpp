// drive_board: open a board, switch an output on, read the inputs, set and
// read the edge detection, switch the outputs off again and close the board.
//
//   drive_board [BOARD]   BOARD: 0 to 15, default 3
//
// Exit status: 0 every step succeeded, 1 a step failed, 2 a bad argument.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "tobrelio.hpp"

namespace {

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

}  // namespace

int main(int argc, char **argv) {
  std::optional<unsigned long> parsed = argc == 2 ? ParseNumber(argv[1], 15) : 3;
  if (argc > 2 || !parsed) {
    std::fprintf(stderr, "usage: drive_board [BOARD]   (BOARD: a board number from 0 to 15, default 3)\n");
    return 2;
  }
  int number = static_cast<int>(*parsed);
  try {
    tobrelio::board board(number);  // closed when it goes out of scope
    std::printf("board %d open\n", board.number());
    try {
      board.write(0x01);
      std::printf("output 0 on\n");
      std::printf("inputs 0x%02X (bit n is input line n)\n", board.read());
      board.set_edge_detection(0x0F, 0x01);
      std::printf("edge detection on lines 0 to 3\n");
      std::printf("edge state 0x%02X\n", board.edge_state());
    } catch (const tobrelio::error &e) {
      std::printf("%s\n", e.what());
      std::error_code ec;
      board.write(0x00, ec);  // outputs off even after a failure; never throws
      return 1;
    }
    board.write(0x00);
    std::printf("every output off\n");
  } catch (const tobrelio::error &e) {
    std::printf("%s\n", e.what());
    // The simulated library has only the boards that TOBRELIO_SIM_BOARDS lists.
    if (e.board_status() == tobrelio::status::not_found)
      std::printf(
          "  attach the board; with the simulated library, TOBRELIO_SIM_BOARDS lists the boards, for "
          "instance TOBRELIO_SIM_BOARDS=3\n");
    return 1;
  }
  std::printf("closed\n");
  return 0;
}
