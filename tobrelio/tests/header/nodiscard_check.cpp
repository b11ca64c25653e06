// Results of tobrelio.hpp that must not be dropped: compiled with DROPPED set
// to one case, each must stop the build with warnings as errors; with no case,
// the file compiles.
#include "tobrelio.hpp"

void Drop();

void Drop() {
  std::error_code ec;
  tobrelio::board board(3, ec);
#if DROPPED == 1
  board.read();
#elif DROPPED == 2
  board.read(ec);
#elif DROPPED == 3
  board.edge_state();
#elif DROPPED == 4
  board.edge_state(ec);
#elif DROPPED == 5
  board.number();
#elif DROPPED == 6
  tobrelio::make_error_code(tobrelio::status::ok);
#elif DROPPED == 7
  tobrelio::list_boards();
#elif DROPPED == 8
  tobrelio::list_boards(ec);
#endif
}
