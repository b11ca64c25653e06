// What changed between two readings of a board's input lines.
#pragma once

#include <cstdint>
#include <vector>

namespace tobrelctl {

struct LineChange {
  int line;     // 0 to 7
  bool rising;  // true: the line became active (its bit went from 0 to 1)
};

// One entry per line whose bit differs, in line order 0 to 7.
std::vector<LineChange> InputChanges(std::uint8_t before, std::uint8_t after);

}  // namespace tobrelctl
