// The boards present when the simulated library loads: TOBRELIO_SIM_BOARDS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tobrelio::simlib {

// One board of the list, as TobrelSim_AddBoard and the other control
// functions would set it up.
struct BoardEntry {
  int number = 0;                    // 0 to 15
  std::uint32_t flags = 0;           // TOBRELSIM_SILENT, TOBRELSIM_HELD
  std::vector<std::uint8_t> inputs;  // line bytes of successive reads, the last held; empty: all off
  std::uint8_t edgeState = 0;        // line byte
  bool operator==(const BoardEntry &other) const {
    return number == other.number && flags == other.flags && inputs == other.inputs &&
           edgeState == other.edgeState;
  }
};

struct BoardList {
  std::vector<BoardEntry> boards;     // in list order, at most MaxCountedInterfaces
  std::vector<std::string> problems;  // one sentence for each entry passed over
};

// The boards of a comma-separated list such as "3:inputs=00/04,5". Each
// entry is a decimal board number from 0 to 15 followed by any of these
// words, each after a ":":
//   inputs=HH/HH/...  the inputs (hexadecimal line bytes) that successive
//                     reads of the board get, the last one held
//   edge=HH           the edge detection state the board reports (hexadecimal)
//   silent            the board takes requests but never answers
//   busy              another program holds the board open
// Spaces around an entry do not matter, and an empty entry is no board. Any
// other entry, and every entry after the 20th board, is passed over with a
// problem that quotes it.
BoardList ParseBoardList(const std::string &list);

// The value of the environment variable, or "" when it is unset
// (environment_posix.cpp, environment_win32.cpp).
std::string EnvironmentValue(const char *name);

// ParseBoardList of TOBRELIO_SIM_BOARDS; writes each problem to standard
// error, "tobrelio (simulated): TOBRELIO_SIM_BOARDS: " first, so that a
// mistyped list does not just leave a program without boards.
std::vector<BoardEntry> BoardsFromEnvironment();

}  // namespace tobrelio::simlib
