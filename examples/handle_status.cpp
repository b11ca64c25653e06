// handle_status: what a program does about each status. Opens each board
// number given (default: 3 16 3 9), keeping the boards it opened, then reads
// the inputs of each open board, retrying a failed transfer once; the boards
// close when the program leaves main.
//
//   handle_status [BOARD...]   BOARD: 0 to 32767
//
// Numbers above 15 are taken, so that the library's own answer to them
// (status::bad_board) shows. Exit status: 0 every read succeeded, 1 one
// failed, 2 a bad argument.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "tobrelio.hpp"

namespace {

// The whole of `text` as a decimal number from 0 to `max`: ASCII digits only,
// no sign, no spaces.
std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// What to do about a failed open.
const char *Advice(tobrelio::status status) {
  switch (status) {
    case tobrelio::status::already_open:
      return "use the board this program holds";
    case tobrelio::status::bad_board:
      return "board numbers go from 0 to 15";
    case tobrelio::status::not_found:
      // The simulated library has only the boards that TOBRELIO_SIM_BOARDS lists.
      return "check the cable, the board's number, and that no other program holds it (with the simulated "
             "library, TOBRELIO_SIM_BOARDS lists the boards, for instance TOBRELIO_SIM_BOARDS=3)";
    case tobrelio::status::open_failed:
      return "is the driver installed (driver/install.exe)? try again later";
    case tobrelio::status::too_many_interfaces:
      return "unplug some";
    case tobrelio::status::ok:
    case tobrelio::status::transfer_failed:  // line operations only
      break;
  }
  return "unexpected";
}

// A failed transfer leaves the board open, so one retry is worth it.
std::uint8_t ReadInputs(tobrelio::board &board) {
  std::error_code ec;
  std::uint8_t inputs = board.read(ec);
  if (ec != tobrelio::status::transfer_failed) {
    if (ec) throw tobrelio::error(static_cast<tobrelio::status>(ec.value()), board.number());
    return inputs;
  }
  std::printf("board %d: %s; trying once more\n", board.number(), ec.message().c_str());
  return board.read();  // throws if it fails again
}

}  // namespace

int main(int argc, char **argv) {
  // Every argument is checked before any board is opened.
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    std::optional<unsigned long> number = ParseNumber(argv[i], 32767);
    if (!number) {
      std::fprintf(stderr, "usage: handle_status [BOARD...]   (board numbers from 0 to 32767)\n");
      return 2;
    }
    numbers.push_back(static_cast<int>(*number));
  }
  if (numbers.empty()) numbers = {3, 16, 3, 9};

  std::vector<tobrelio::board> boards;
  for (int number : numbers) {
    try {
      boards.emplace_back(number);
      std::printf("board %d: opened\n", boards.back().number());
    } catch (const tobrelio::error &e) {
      std::printf("%s; %s\n", e.what(), Advice(e.board_status()));
    }
  }
  int failures = 0;
  for (tobrelio::board &board : boards) {
    try {
      std::printf("board %d: inputs 0x%02X\n", board.number(), ReadInputs(board));
    } catch (const tobrelio::error &e) {
      std::printf("%s\n", e.what());  // "board N: " and the status text
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
