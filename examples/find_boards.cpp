// find_boards: list the board numbers that are attached, with one call that
// asks every attached board for its number and opens none of them.
//
// A board that another program holds open cannot be asked for its number, so
// it is not listed here.
//
//   find_boards   (no arguments)
#include <cstdio>
#include <system_error>
#include <vector>

#include "tobrelio.hpp"

int main(int argc, char **) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: find_boards   (no arguments)\n");
    return 2;
  }
  std::error_code ec;
  std::vector<int> attached = tobrelio::list_boards(ec);
  if (ec == tobrelio::status::too_many_interfaces) {
    std::printf("%s; unplug some and try again\n", ec.message().c_str());
    return 1;
  }
  if (ec) {
    std::printf("%s\n", ec.message().c_str());
    return 1;
  }
  for (int number : attached) std::printf("board %d attached\n", number);
  std::printf("%zu board%s found\n", attached.size(), attached.size() == 1 ? "" : "s");
  return 0;
}
