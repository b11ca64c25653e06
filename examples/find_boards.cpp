// find_boards: find which board numbers are attached by trying to open each
// number from 0 to 15 and closing it again at once.
//
// A board that another program holds open cannot be asked for its number, so
// it is not found here.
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
  std::vector<int> attached;
  for (int number = 0; number <= 15; ++number) {
    std::error_code ec;
    tobrelio::board board(number, ec);  // closed again at the end of this turn
    if (!ec) {
      attached.push_back(number);
    } else if (ec == tobrelio::status::too_many_interfaces) {
      std::printf("%s; unplug some and try again\n", ec.message().c_str());
      return 1;
    } else if (ec != tobrelio::status::not_found) {
      std::printf("board %d: %s\n", number, ec.message().c_str());
    }
  }
  for (int number : attached) std::printf("board %d attached\n", number);
  std::printf("%zu board%s found\n", attached.size(), attached.size() == 1 ? "" : "s");
  return 0;
}
