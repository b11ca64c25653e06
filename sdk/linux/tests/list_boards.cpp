// The same through tobrelio.hpp: the C++ wrapper over the simulated library.
#include <cstdio>
#include <system_error>
#include <vector>

#include "tobrelio.hpp"

int main() {
  std::error_code error;
  std::vector<int> numbers = tobrelio::list_boards(error);
  if (error) {
    std::printf("list: %s\n", error.message().c_str());
    return 1;
  }
  std::printf("boards:");
  for (int number : numbers) std::printf(" %d", number);
  std::printf(numbers.empty() ? " none\n" : "\n");
  // Having no board is not a failure, and front() below needs at least one element.
  if (numbers.empty()) return 0;
  // Opening, writing and reading share one handler, so a tobrelio::error from any of them prints
  // its text and gives exit code 1.
  try {
    tobrelio::board board(numbers.front());
    board.write(0x81);
    std::printf("board %d inputs 0x%02x\n", numbers.front(), static_cast<unsigned>(board.read()));
  } catch (const tobrelio::error &failure) {
    std::printf("%s\n", failure.what());
    return 1;
  }
  return 0;
}
