// The command line: one command with its arguments and options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tobrelctl {

// The two builds of the tool: over real boards, or over the simulated boards
// of TOBRELIO_SIM_BOARDS. Help, version and detect's advice say which.
enum class Build { Real, Simulated };

enum class CommandKind { Detect, List, Read, Write, EdgeSet, EdgeRead, Watch };

struct Command {
  CommandKind kind = CommandKind::Detect;
  std::int16_t board = 0;
  std::uint8_t value = 0;  // write: the outputs; edge-set: the mask
  std::uint8_t param = 0;  // edge-set
  bool json = false;
  // The board number given is outside 0 to 15: what is wrong with it. The
  // command then fails as the library's Open does, with Status_BadBoard,
  // rather than as a usage error.
  std::string badBoard;
  std::string server;     // --server URL: the boards of that board server, not this machine's
  std::string tokenFile;  // --token-file FILE: the server's token for writes
  bool timeoutGiven = false;
  std::uint32_t timeoutMs = 1000;    // --timeout: every exchange with the board
  std::uint64_t intervalUs = 10000;  // watch --interval
  std::uint64_t numEvents = 0;       // watch --num-events; 0: no limit
  std::uint64_t idleTimeoutUs = 0;   // watch --idle-timeout; 0: none
  bool initialState = false;         // watch --initial-state
};

enum class ParseResult {
  Run,      // `command` holds what to do
  Help,     // print `text` (the help asked for) and exit 0
  Version,  // print `text` and exit 0
  Usage,    // print `text` (the problem, then a hint to --help) on standard error and exit 2
};

struct Parsed {
  ParseResult result;
  Command command;
  std::string text;     // with its final line break
  std::string problem;  // Usage: the problem alone, without "tobrelctl: " and the hint
  bool json = false;    // Usage: --json was given before any "--"
};

// `args` are the words after the program's name.
Parsed ParseCommandLine(const std::vector<std::string> &args, Build build);

}  // namespace tobrelctl
