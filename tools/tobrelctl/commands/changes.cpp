#include "changes.h"

namespace tobrelctl {

std::vector<LineChange> InputChanges(std::uint8_t before, std::uint8_t after) {
  std::vector<LineChange> changes;
  for (int line = 0; line < 8; ++line) {
    unsigned bit = 1u << line;
    if (((before ^ after) & bit) != 0) changes.push_back(LineChange{line, (after & bit) != 0});
  }
  return changes;
}

}  // namespace tobrelctl
