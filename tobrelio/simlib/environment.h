// The boards present when the simulated library loads: TOBRELIO_SIM_BOARDS.
#pragma once

#include <string>
#include <vector>

namespace tobrelio::simlib {

// The board numbers of a comma-separated list such as "3,5", in list order.
// Spaces around an entry do not matter; an entry that is not a decimal number
// from 0 to 15 is passed over, and so is every entry after the 20th board.
std::vector<int> ParseBoardList(const std::string &list);

// The value of the environment variable, or "" when it is unset
// (environment_posix.cpp, environment_win32.cpp).
std::string EnvironmentValue(const char *name);

// ParseBoardList of TOBRELIO_SIM_BOARDS.
std::vector<int> BoardsFromEnvironment();

}  // namespace tobrelio::simlib
