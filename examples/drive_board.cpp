// drive_board: open a board, switch an output on, read the inputs, set and
// read the edge detection, switch the outputs off again and close the board.
//
//   drive_board [board number, default 3]
#include <cstdio>
#include <cstdlib>

#include "tobrelio.hpp"

int main(int argc, char **argv) {
  int number = argc > 1 ? std::atoi(argv[1]) : 3;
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
    return 1;
  }
  std::printf("closed\n");
  return 0;
}
