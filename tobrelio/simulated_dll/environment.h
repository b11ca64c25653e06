// The boards of TOBRELIO_SIM_BOARDS: the one grammar that every program over
// simulated boards reads them with (the simulated library, the simulated
// board tool, the native server and the Wine test doubles).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tobrelio::simlib {

// One board of the list, as TobrelSim_AddBoard and the other control
// functions would set it up. Values are line bytes (bit n is line n), as the
// application sees them; SimulatedBoard (board_entry.h) puts them on the wire.
struct BoardEntry {
  int number = 0;                    // 0 to 15; up to 255 in the test doubles' words
  std::uint32_t flags = 0;           // TOBRELSIM_SILENT, TOBRELSIM_HELD
  std::vector<std::uint8_t> inputs;  // line bytes of successive reads, the last held; empty: all off
  std::uint8_t edgeState = 0;        // line byte
  // The test doubles' words only.
  bool broken = false;               // no WinUSB session starts on it
  bool shortReplies = false;         // every reply has 1 byte only
  std::uint32_t stopAfterReads = 0;  // non-zero: falls silent after this many input reads
  bool operator==(const BoardEntry &other) const {
    return number == other.number && flags == other.flags && inputs == other.inputs &&
           edgeState == other.edgeState && broken == other.broken && shortReplies == other.shortReplies &&
           stopAfterReads == other.stopAfterReads;
  }
};

// Which words a list may use. The test doubles stand in for real boards
// that misbehave, so they take more: board numbers up to 255 (a board that
// reports a number no one opens) and the fault words.
enum class Words { Library, TestDoubles };

struct BoardList {
  std::vector<BoardEntry> boards;     // in list order, at most MaxCountedInterfaces
  std::vector<std::string> problems;  // one sentence for each entry passed over
};

// The boards of a comma-separated list such as "3:inputs=00/04,5". Each
// entry is a decimal board number from 0 to 15 followed by any of these
// words, each after a ":" and each at most once:
//   inputs=HH/HH/...  the inputs (hexadecimal line bytes) that successive
//                     reads of the board get, the last one held
//   edge=HH           the edge detection state the board reports (hexadecimal
//                     line byte)
//   silent            the board takes requests but never answers
//   busy              another program holds the board open
// With Words::TestDoubles the number may go up to 255, and three more words
// make faults:
//   broken            no WinUSB session starts on the board
//   short             every reply has 1 byte only
//   stop=N            after answering N input reads (1 to 1000000) the board
//                     falls silent
// Spaces and tabs around an entry do not matter, and an empty entry is no
// board. Any other entry (a word given twice among them), and every entry
// after the 20th board, is passed over with a problem that quotes it; the
// other entries still count.
BoardList ParseBoardList(const std::string &list, Words words = Words::Library);

// The value of the environment variable, or "" when it is unset
// (environment_posix.cpp, environment_win32.cpp).
std::string EnvironmentValue(const char *name);

// ParseBoardList of TOBRELIO_SIM_BOARDS; writes each problem to standard
// error, "<program>: TOBRELIO_SIM_BOARDS: " first, so that a mistyped list
// does not just leave a program without boards.
std::vector<BoardEntry> BoardsFromEnvironment(const char *program = "tobrelio (simulated)",
                                              Words words = Words::Library);

}  // namespace tobrelio::simlib
