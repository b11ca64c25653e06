// sim_host_lines BOARD...: the inputs and the edge state of each board of the
// native server's simulated host (simulated_host/sim_boards.cpp), read by the core's
// line operations over its real-time platform table, in the board tool's
// words ("board 3 inputs 0x81"). Boards come from TOBRELIO_SIM_BOARDS, as for
// tobrelio-server; same_lines.sh compares these lines with every other
// program over simulated boards.
#include <cstdio>
#include <cstdlib>

#include "board_table.h"
#include "discovery.h"
#include "environment.h"
#include "line_ops.h"
#include "sim_boards.h"

int main(int argc, char **argv) {
  tobrelio_server::SimulatedBoards boards(tobrelio::simlib::BoardsFromEnvironment());
  tobrelio::BoardTable table{};
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    auto board = static_cast<std::int16_t>(std::atoi(argv[i]));
    std::uint8_t inputs = 0, edges = 0;
    BoardStatus status = tobrelio::OpenBoard(boards.platform(), table, board);
    if (status == Status_Ok) status = tobrelio::ReadInputs(boards.platform(), table, board, &inputs);
    if (status == Status_Ok) status = tobrelio::ReadEdgeDetection(boards.platform(), table, board, &edges);
    tobrelio::CloseBoard(boards.platform(), table, board);
    if (status != Status_Ok) {
      std::fprintf(stderr, "sim_host_lines: board %d: status %d\n", board, static_cast<int>(status));
      failed = 1;
      continue;
    }
    std::printf("board %d inputs 0x%02X\nboard %d edges 0x%02X\n", board, inputs, board, edges);
  }
  return failed;
}
