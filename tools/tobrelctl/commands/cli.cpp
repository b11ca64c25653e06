/*
 * Turns the words of a command line into a Parsed: a command to run, a help or version text, or a
 * usage error. ParseCommandLine hands the words to ParseWords, which moves leading options behind
 * the command's name, finds the command in Commands() and checks the remaining words against
 * AllOptions and the command's operand list. The same two tables decide what is accepted and which
 * shared option lines CommandHelp adds to a help text. Texts are returned in Parsed for the caller
 * to print, and a failed check ends the parse at once, so the first problem found is the one
 * reported.
 */
#include "cli.h"

#include "server_url.h"
#include "tobrelio_common/values.h"
#include "tobrelio_version.h"

namespace tobrelctl {

using tobrelio::common::ParseBoardNumber;
using tobrelio::common::ParseByte;
using tobrelio::common::ParseDuration;
using tobrelio::common::ParsePositiveCount;

namespace {

// Which options a command takes.
enum Options : unsigned {
  // Each group has a bit of its own: a command ORs together the groups it takes, and ParseWords
  // tests an option's group against that with &.
  Json = 1u << 0,
  Timeout = 1u << 1,
  WatchOptions = 1u << 2,  // --interval, --num-events, --idle-timeout, --initial-state
  Remote = 1u << 3,        // --server, --token-file
};

// The name is the canonical spelling. ParseWords accepts the alias as well but goes on with the
// name, so its later comparisons need only one spelling.
struct OptionInfo {
  const char *name;
  const char *alias;  // a short form, or null
  unsigned group;
  bool takesValue;
};

// A row here is only half of an option: ParseWords also needs a branch for its name. The last
// branch there takes every name left over as --num-events, so a row without a branch would have
// its value parsed as a count.
const OptionInfo AllOptions[] = {
    {"--json", nullptr, Json, false},
    {"--timeout", nullptr, Timeout, true},
    {"--interval", nullptr, WatchOptions, true},
    {"--num-events", "-n", WatchOptions, true},
    {"--idle-timeout", nullptr, WatchOptions, true},
    {"--initial-state", nullptr, WatchOptions, false},
    {"--server", nullptr, Remote, true},
    {"--token-file", nullptr, Remote, true},
};

// The operands are the names shown in messages, and their number is exactly how many the command
// requires. BOARD has to come first, since ParseWords reads operand 0 as a board number and the
// later ones as bytes.
struct CommandInfo {
  const char *name;
  CommandKind kind;
  std::vector<const char *> operands;
  unsigned options;
  const char *help;
};

// --timeout is common to every command that talks to a board; its line is
// added to each such help in the column of that help's other options.
const char *const TimeoutOption = "--timeout DURATION";
// Written without line breaks and with single spaces, because OptionLines breaks the text at
// spaces to fit the column of each help.
const char *const TimeoutText =
    "longest wait for the board to take a request and to answer it (default 1s); a longer wait is a "
    "failed transfer";

// --server and --token-file, common to every command that a board server
// can run, likewise.
const char *const ServerOption = "--server URL";
const char *const ServerText =
    "drive the boards of the board server at URL (http://HOST:PORT) over its HTTP API instead of this "
    "machine's; --timeout then bounds each exchange with the server (default 5s)";
const char *const TokenFileOption = "--token-file FILE";
const char *const TokenFileText =
    "with --server: the server's token, the first line of FILE, which write, edge-set and edge-read need";

constexpr std::size_t HelpWidth = 80;  // characters in a line of help at most

// The column where the descriptions of a help's options start: that of its
// first option line ("  --json    ..."), or 22 when it has none.
std::size_t OptionColumn(const std::string &help) {
  // The search for two spaces starts at index 2 to skip the line's own indentation. In "  --json
  // one JSON document" the gap is found at 8 and the text starts at 10, which is the column
  // returned. Usage lines and continuation lines do not begin with "  -" and are passed over.
  std::size_t end = 0;
  for (std::size_t at = 0; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    if (end == std::string::npos) end = help.size();
    std::string line = help.substr(at, end - at);
    std::size_t gap = line.find("  ", 2);
    if (line.compare(0, 3, "  -") == 0 && gap != std::string::npos) return line.find_first_not_of(' ', gap);
  }
  return 22;
}

// "  OPTION  text..." with the text from `column` on, wrapped at HelpWidth.
std::string OptionLines(const std::string &option, const std::string &text, std::size_t column) {
  std::string lines = "  " + option;
  // Pads up to the column, but with two spaces at least, so that a long option never touches its
  // text. "  --token-file FILE" has 19 characters and gets 3 spaces for column 22; "  --timeout
  // DURATION" has 20 and gets the minimum of 2, which also ends at 22.
  lines += std::string(column > lines.size() + 2 ? column - lines.size() : 2, ' ');
  std::size_t length = lines.size();
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    // The 1 is the space before the word, and a line may be exactly HelpWidth long: at length 75 a
    // word of 4 letters still fits and one of 5 wraps. The first word of a line is placed whatever
    // its length, so an overlong word stands alone instead of leaving an empty line before it.
    if (!first && length + 1 + word.size() > HelpWidth) {
      lines += "\n" + std::string(column, ' ');
      length = column;
      first = true;
    }
    lines += (first ? "" : " ") + word;
    length += (first ? 0 : 1) + word.size();
    first = false;
    // Steps over the space. After the last word end is text.size(), so this passes the end and the
    // loop stops.
    at = end + 1;
  }
  return lines + "\n";
}

// The table is built on the first call and lives until the process ends, so the pointers that
// FindCommand gives out into it stay valid. The help texts leave out the lines of --timeout,
// --server and --token-file, which CommandHelp appends. MainHelp lists the commands separately, so
// a new command needs a line there too.
const std::vector<CommandInfo> &Commands() {
  static const std::vector<CommandInfo> commands = {
      {"detect",
       CommandKind::Detect,
       {},
       Json,
       "Usage: tobrelctl detect [--json]\n"
       "\n"
       "Lists every present board interface in enumeration order: its position,\n"
       "its device path and what it answered when asked for its board number\n"
       "(waiting at most 1000 ms): the number, busy (another program holds it\n"
       "open), no answer, or unavailable with the system's reason. Warns when two\n"
       "interfaces report the same number, when a number is above 15 and when more\n"
       "than 16 interfaces are present. Exits with 1 when none answered.\n"
       "\n"
       "  --json  one JSON document: {\"interfaces\": [...], \"warnings\": [...]}, an\n"
       "          object per interface:\n"
       "          {\"position\": 0, \"path\": \"...\", \"state\": \"answered\", \"board\": 3,\n"
       "           \"reason\": null, \"error\": null, \"error_message\": null};\n"
       "          state is answered, busy, no-answer or unavailable; board is null\n"
       "          unless the interface answered; for unavailable, reason is the step\n"
       "          that failed, error the system's error code and error_message its\n"
       "          message (null when the step has no error code). Each warning has\n"
       "          \"warning\" (above-15, duplicate or too-many-interfaces), its numbers\n"
       "          and the \"message\" also printed on standard error. When detect\n"
       "          fails, the document ends with \"error\" and \"status\" (null).\n"},
      {"list",
       CommandKind::List,
       {},
       Json | Remote,
       "Usage: tobrelctl list [--json] [--server URL]\n"
       "\n"
       "Prints the number of every attached board that answers with a number from\n"
       "0 to 15, one per line in ascending order, each number once: the boards\n"
       "that 'tobrelctl read BOARD' can open. A board that another program holds,\n"
       "or that does not answer, is not listed ('tobrelctl detect' shows those).\n"
       "Exits with 1 when no board is found, or when more than 16 board interfaces\n"
       "are present.\n"
       "\n"
       "  --json              one JSON array of the numbers, [3, 5]; on a failure the\n"
       "                      error object instead, {\"error\": \"...\", \"status\": null}\n"
       "                      when no board is found\n"},
      {"read",
       CommandKind::Read,
       {"BOARD"},
       Json | Timeout | Remote,
       "Usage: tobrelctl read [--json] [--timeout DURATION] [--server URL] BOARD\n"
       "\n"
       "Opens board BOARD (0 to 15), reads its 8 input lines and closes it.\n"
       "\n"
       "  --json              {\"board\": 3, \"inputs\": 129}, bit n for input line n;\n"
       "                      on a failure {\"error\": \"...\", \"status\": 6}\n"},
      {"write",
       CommandKind::Write,
       {"BOARD", "VALUE"},
       Json | Timeout | Remote,
       "Usage: tobrelctl write [--json] [--timeout DURATION] [--server URL] BOARD VALUE\n"
       "\n"
       "Opens board BOARD (0 to 15), sets its 8 output lines to VALUE (bit n for\n"
       "output line n) and closes it. Prints nothing on success.\n"
       "\n"
       "  --json              {\"board\": 3, \"outputs\": 129}, the outputs after the\n"
       "                      change; on a failure {\"error\": \"...\", \"status\": 6}\n"},
      {"edge-set",
       CommandKind::EdgeSet,
       {"BOARD", "MASK", "PARAM"},
       Json | Timeout | Remote,
       "Usage: tobrelctl edge-set [--json] [--timeout DURATION] [--server URL]\n"
       "                          BOARD MASK PARAM\n"
       "\n"
       "Opens board BOARD (0 to 15), sets its edge detection (MASK: bit n for\n"
       "line n; PARAM: passed to the board as it is) and closes it. Prints nothing\n"
       "on success.\n"
       "\n"
       "  --json              {\"board\": 3, \"edge_setting\": {\"mask\": 1, \"param\": 2}},\n"
       "                      the setting after the change; on a failure\n"
       "                      {\"error\": \"...\", \"status\": 6}\n"},
      {"edge-read",
       CommandKind::EdgeRead,
       {"BOARD"},
       Json | Timeout | Remote,
       "Usage: tobrelctl edge-read [--json] [--timeout DURATION] [--server URL] BOARD\n"
       "\n"
       "Opens board BOARD (0 to 15), reads its edge detection state and closes it.\n"
       "\n"
       "  --json              {\"board\": 3, \"edges\": 5}, bit n for line n;\n"
       "                      on a failure {\"error\": \"...\", \"status\": 6}\n"},
      {"watch",
       CommandKind::Watch,
       {"BOARD"},
       Json | Timeout | WatchOptions | Remote,
       "Usage: tobrelctl watch [OPTIONS] BOARD\n"
       "\n"
       "Keeps board BOARD (0 to 15) open, reads its inputs every interval and\n"
       "prints one line per input line that changed: the seconds since the watch\n"
       "began, the line and rising (became active) or falling. Stops after\n"
       "--num-events, after --idle-timeout, or on Ctrl-C or Ctrl-Break, closes\n"
       "the board and exits with 0. With --server, the changes come from the\n"
       "server's event stream, which reads the inputs as often as the server\n"
       "polls (--interval is not used).\n"
       "\n"
       "  --interval DURATION      time between two readings, more than 0\n"
       "                           (default 10ms)\n"
       "  -n, --num-events N       stop after N events (also -nN)\n"
       "  --idle-timeout DURATION  stop after DURATION without a change, more than 0\n"
       "  --initial-state          print the inputs before the first change\n"
       "  --json                   JSON Lines, one object per event:\n"
       "                           {\"time\": 1.234567, \"board\": 3, \"line\": 0,\n"
       "                            \"edge\": \"rising\", \"inputs\": 129};\n"
       "                           the initial state has no line and no edge; a\n"
       "                           failure adds {\"error\": \"...\", \"status\": 2}\n"},
  };
  return commands;
}

// Kept apart from MainHelp so that HelpText can put the simulated build's note between the two.
const char *const MainHelpTop =
    "Usage: tobrelctl COMMAND [OPTIONS] ARGUMENTS\n"
    "       tobrelctl --server URL [--token-file FILE] COMMAND [OPTIONS] ARGUMENTS\n"
    "       tobrelctl --help | --version\n"
    "\n"
    "Finds, reads and drives the digital input/output boards that tobrelio.dll\n"
    "drives, from the command line.\n"
    "\n";

// What the simulated build says in every help, so that nobody takes its
// boards for real ones.
const char *const SimulatedNote =
    "This build is simulated: it drives simulated boards, never a real one.\n"
    "TOBRELIO_SIM_BOARDS describes them, a comma-separated list of board numbers\n"
    "(TOBRELIO_SIM_BOARDS=3,5: boards 3 and 5), read as the simulated library\n"
    "reads it. With --server, the boards are the board server's, whatever they\n"
    "are.\n";

const char *const MainHelp =
    "Commands:\n"
    "  detect                     list every board interface and what it answered\n"
    "  list                       print the numbers of the boards that answer\n"
    "  read BOARD                 read the board's 8 input lines\n"
    "  write BOARD VALUE          set the board's 8 output lines\n"
    "  edge-set BOARD MASK PARAM  set the board's edge detection\n"
    "  edge-read BOARD            read the board's edge detection state\n"
    "  watch BOARD                report every change of an input line\n"
    "\n"
    "BOARD is a board number, 0 to 15. VALUE, MASK and PARAM are 0 to 255, in\n"
    "decimal, 0x hexadecimal or 0b binary; bit n stands for line n. A DURATION\n"
    "is a whole number with us, ms or s; a bare number is milliseconds. Numbers\n"
    "are written in ASCII digits.\n"
    "\n"
    "With --json, a command prints JSON on standard output whatever happens: a\n"
    "failure, a usage error included, is {\"error\": \"...\", \"status\": 6}, where\n"
    "status is the library's BoardStatus value, or null when the failure has\n"
    "none. Messages for people still go to standard error.\n"
    "\n"
    "With --server URL (http://HOST:PORT), list, read, write, edge-set, edge-read\n"
    "and watch drive the boards of the board server there over its HTTP API,\n"
    "with the same output; --token-file FILE gives the server's token, which\n"
    "write, edge-set and edge-read need. A server that cannot be reached, or\n"
    "that does not answer within --timeout (default 5s), fails the command.\n"
    "\n"
    "A board number outside 0 to 15 fails as the library's Open does (status\n"
    "1); other wrong words on the command line are usage errors.\n"
    "\n"
    "Exit status: 0 success, 1 the operation failed, 2 a usage error.\n"
    "'tobrelctl COMMAND --help' tells more about a command.\n";

// A null command means that none is known yet, and the hint then points to the main help. The bare
// problem is returned beside the finished message, for a use that wants neither the program's name
// nor the hint.
Parsed Usage(const std::string &problem, const char *command) {
  std::string hint =
      command != nullptr ? std::string("tobrelctl ") + command + " --help" : "tobrelctl --help";
  return Parsed{ParseResult::Usage, Command{},
                "tobrelctl: " + problem + "\nTry '" + hint + "' for more information.\n", problem};
}

std::string HelpText(Build build) {
  return std::string(MainHelpTop) + (build == Build::Simulated ? std::string(SimulatedNote) + "\n" : "") +
         MainHelp;
}

std::string CommandHelp(const CommandInfo &info, Build build) {
  std::string help = info.help;
  // Every text in Commands() ends with a newline, as does what OptionLines returns, so lines can
  // simply be appended. OptionColumn goes by the first option line, so the added lines keep the
  // column of the help's own options: 27 for watch, 22 for read.
  if (info.options & Timeout) help += OptionLines(TimeoutOption, TimeoutText, OptionColumn(help));
  if (info.options & Remote) {
    help += OptionLines(ServerOption, ServerText, OptionColumn(help));
    help += OptionLines(TokenFileOption, TokenFileText, OptionColumn(help));
  }
  if (build == Build::Simulated) help += std::string("\n") + SimulatedNote;
  return help;
}

// The first line names the program and its version; the second what it
// drives, which for the real build is the library's code compiled in.
std::string VersionText(Build build) {
  // The texts are joined to TOBRELIO_VERSION_STRING at compile time, so that macro has to be a
  // string literal.
  if (build == Build::Simulated)
    return "tobrelctl " TOBRELIO_VERSION_STRING
           " (simulated)\n"
           "Drives simulated boards only, built in: those that TOBRELIO_SIM_BOARDS\n"
           "describes, as the simulated library " TOBRELIO_VERSION_STRING " reads it; never a real board.\n";
  return "tobrelctl " TOBRELIO_VERSION_STRING
         "\n"
         "Drives the boards with the code of tobrelio.dll " TOBRELIO_VERSION_STRING ", built in.\n";
}

// Only the exact name matches: no abbreviation and no other case. Null means that there is no such
// command.
const CommandInfo *FindCommand(const std::string &name) {
  for (const CommandInfo &each : Commands()) {
    if (name == each.name) return &each;
  }
  return nullptr;
}

// --json as a word of its own anywhere before "--": then even a usage error
// (an unknown command, no command at all) is answered with a JSON document.
bool AsksForJson(const std::vector<std::string> &args) {
  // This scans the raw words because a command line that failed to parse leaves no finished
  // Command to ask. Only the exact word counts, so "--json=1" does not.
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--json") return true;
  }
  return false;
}

// "-1" is a number below 0, given where a number goes, not an option.
bool IsOption(const std::string &arg) {
  // A lone "-" is an operand as well. "--" does count as an option here, so ParseWords has to pick
  // it out itself before it looks options up.
  return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// The options that may come before the command, for all of them:
// "tobrelctl --server URL read 3" is "tobrelctl read --server URL 3". The
// words are moved behind the command's name; true when that was done (or
// nothing needed moving), false with `problem` set when one needs a value
// that is missing.
bool MoveLeadingOptions(std::vector<std::string> &args, std::string *problem) {
  // For "--server URL read 3", leading collects "--server" and "URL", i stops at "read", and the
  // result is "read --server URL 3".
  std::vector<std::string> leading;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Without an "=" find gives npos and the name is the whole word. That is why name == arg below
    // means that the value is the next word.
    std::string name = arg.substr(0, arg.find('='));
    if (arg == "--json") {
      leading.push_back(arg);
    } else if (name == "--server" || name == "--token-file") {
      leading.push_back(arg);
      if (name == arg) {
        if (i + 1 >= args.size()) {
          *problem = "option '" + arg + "' needs a value";
          return false;
        }
        // The next word is taken as the value whatever it looks like, so it can never be mistaken
        // for the command.
        leading.push_back(args[++i]);
      }
    } else {
      // Any other word ends the leading options, even another option. "--json --help" becomes
      // "--help --json" and still prints the main help, while "--timeout 1s read 3" stays as it is
      // and ParseWords refuses --timeout as an unknown option.
      break;
    }
  }
  if (leading.empty()) return true;
  if (i >= args.size()) {
    // The empty list makes ParseWords answer "no command given" rather than take an option for the
    // command.
    args.clear();  // options and no command
    return true;
  }
  // The increment steps past the command's name, so that the last insert below copies only the
  // words after it.
  std::vector<std::string> moved{args[i++]};
  // The moved options go before the command's own words, for two reasons: a "--" further on cannot
  // turn them into operands, and an option given in both places takes its later value, the one
  // after the command.
  moved.insert(moved.end(), leading.begin(), leading.end());
  moved.insert(moved.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  args = moved;
  return true;
}

// The words are taken by value because MoveLeadingOptions rewrites them, while ParseCommandLine
// still needs the originals for AsksForJson.
Parsed ParseWords(std::vector<std::string> args, Build build) {
  std::string leadingProblem;
  if (!MoveLeadingOptions(args, &leadingProblem)) return Usage(leadingProblem, nullptr);
  // This has to come before args[0] is read.
  if (args.empty()) return Usage("no command given", nullptr);
  const std::string &first = args[0];
  if (first == "-h" || first == "--help") return Parsed{ParseResult::Help, Command{}, HelpText(build), ""};
  if (first == "-v" || first == "--version")
    return Parsed{ParseResult::Version, Command{}, VersionText(build), ""};
  if (IsOption(first)) return Usage("unknown option '" + first + "'", nullptr);

  const CommandInfo *info = FindCommand(first);
  if (info == nullptr) return Usage("unknown command '" + first + "'", nullptr);
  const char *name = info->name;

  // Help gets a pass of its own so that it wins over any mistake elsewhere on the line: "read
  // --bogus --help" prints the help of read. The pass does not know which words are values, so
  // --help counts even right after an option that takes one. Only "--" ends the search.
  bool optionsEnd = false;
  for (std::size_t i = 1; i < args.size() && !optionsEnd; ++i) {
    if (args[i] == "--") optionsEnd = true;
    if (!optionsEnd && (args[i] == "-h" || args[i] == "--help"))
      return Parsed{ParseResult::Help, Command{}, CommandHelp(*info, build), ""};
  }

  Command command;
  command.kind = info->kind;
  std::vector<std::string> operands;
  // The second pass starts over, and its own "--" has to be met again.
  optionsEnd = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // After "--" every word is an operand, a second "--" or a "--json" included.
    if (optionsEnd || !IsOption(arg)) {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // "--name=value", "--name value", "-nvalue" and "-n value".
    std::string option = arg;
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits, so a value may hold others: "--token-file=a=b" names the file
    // "a=b". hasValue is kept apart from the value because "--json=" gives an empty value that
    // still has to be refused.
    std::size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      option = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    } else if (arg[1] != '-' && arg.size() > 2) {
      // "-n5" becomes option "-n" with value "5". An "=" has no meaning in the short form and
      // stays part of the value.
      option = arg.substr(0, 2);
      value = arg.substr(2);
      hasValue = true;
    }
    const OptionInfo *found = nullptr;
    // The search covers all options, not only those of this command, so that the checks below can
    // tell an option that exists elsewhere from one that does not exist.
    for (const OptionInfo &each : AllOptions) {
      if (option == each.name || (each.alias != nullptr && option == each.alias)) found = &each;
    }
    // Only a short option that takes a value has it attached: "-x1" is unknown as a whole.
    if (hasValue && option.size() == 2 && (found == nullptr || !found->takesValue)) {
      // The whole word goes back into option so that the message names what was typed, and
      // clearing found sends it to the unknown option answer below.
      option = arg;
      found = nullptr;
    }
    // Of the commands in the table only detect lacks the Remote group. It gets a reason of its own
    // here, before the general check would call a documented option unknown.
    if (found != nullptr && found->group == Remote && (info->options & Remote) == 0)
      return Usage(
          std::string(name) + " looks at the boards of this machine only; it takes no '" + option + "'",
          name);
    if (found == nullptr || (info->options & found->group) == 0)
      return Usage("unknown option '" + option + "' for " + name, name);
    if (!found->takesValue && hasValue) return Usage("option '" + option + "' takes no value", name);
    if (found->takesValue && !hasValue) {
      if (i + 1 >= args.size()) return Usage("option '" + option + "' needs a value", name);
      // Moving i on keeps the value from being read again as an option or operand. As with the
      // leading options, a value may begin with "-".
      value = args[++i];
    }
    // From here on "-n" is handled as "--num-events", while option keeps the spelling that was
    // typed, for the messages.
    const std::string canonical = found->name;

    std::string why;
    if (canonical == "--json") {
      command.json = true;
    } else if (canonical == "--initial-state") {
      command.initialState = true;
    } else if (canonical == "--server") {
      // A wrong address is a usage error found while parsing, before any command runs.
      if (!CheckServerUrl(value, &why)) return Usage("--server: " + why, name);
      command.server = value;
    } else if (canonical == "--token-file") {
      if (value.empty()) return Usage("--token-file: the file name is empty", name);
      command.tokenFile = value;
    } else if (canonical == "--timeout") {
      std::uint64_t us = 0;
      if (!ParseDuration(value, &us, &why)) return Usage("--timeout: " + why, name);
      if (us == 0) return Usage("--timeout: the time-out must be longer than 0", name);
      // Records that the time came from the command line, since the default is not one number: the
      // help texts give 1s for a board and 5s for a server.
      command.timeoutGiven = true;
      // Rounds up to whole milliseconds, so that a short time never becomes 0: 1 us gives (1 +
      // 999) / 1000 = 1 ms, 1000 us gives 1 ms and 1500 us gives 2 ms.
      command.timeoutMs = static_cast<std::uint32_t>((us + 999) / 1000);
    } else if (canonical == "--interval") {
      // A reading as soon as the last one ends would keep a processor busy for nothing.
      if (!ParseDuration(value, &command.intervalUs, &why)) return Usage("--interval: " + why, name);
      if (command.intervalUs == 0) return Usage("--interval: the interval must be longer than 0", name);
    } else if (canonical == "--idle-timeout") {
      if (!ParseDuration(value, &command.idleTimeoutUs, &why)) return Usage("--idle-timeout: " + why, name);
      if (command.idleTimeoutUs == 0)
        return Usage("--idle-timeout: the time-out must be longer than 0", name);
    } else {
      // The one name left is --num-events. The message starts with option rather than canonical,
      // so it says "-n" to someone who typed "-n".
      if (!ParsePositiveCount(value, &command.numEvents, &why)) return Usage(option + ": " + why, name);
    }
  }

  // The number of operands given is also the index of the first one missing: "edge-set 3 255" has
  // two, so the message names PARAM. With the check after it, this guarantees that the loop below
  // never indexes past the command's operand list.
  if (operands.size() < info->operands.size())
    return Usage(std::string(name) + ": missing " + info->operands[operands.size()], name);
  if (operands.size() > info->operands.size())
    return Usage(std::string(name) + ": unexpected argument '" + operands[info->operands.size()] + "'", name);
  for (std::size_t i = 0; i < operands.size(); ++i) {
    std::string what = info->operands[i];
    std::string why;
    // Operand 1 goes to value, which is VALUE for write and MASK for edge-set, and operand 2 goes
    // to param. Operand 0 does not use this target, as it is parsed into board.
    std::uint8_t *target = i == 1 ? &command.value : &command.param;
    if (i == 0) {
      // A number outside 0 to 15 is the library's bad board, not a usage
      // error, so that the tool and every binding give one answer for it.
      if (!ParseBoardNumber(operands[i], &command.board, &why)) {
        // The two kinds of failure are told apart only by the words "out of range" in the message
        // of ParseBoardNumber. If that wording changes, a board number out of range turns into a
        // usage error.
        if (why.find("out of range") == std::string::npos) return Usage(why, name);
        // Parsing goes on and can still end in Run, so whoever runs the command has to look at
        // badBoard before using board.
        command.badBoard = why;
      }
    } else if (!ParseByte(operands[i], target, &why)) {
      return Usage(what + " " + why, name);
    }
  }
  // Checked only after all words are read, because --server may come after --token-file.
  if (!command.tokenFile.empty() && command.server.empty())
    return Usage("--token-file is for a board server: give --server URL too", name);
  return Parsed{ParseResult::Run, command, "", ""};
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string> &args, Build build) {
  Parsed parsed = ParseWords(args, build);
  // Set for usage errors only; a command that parsed carries the choice in command.json. The scan
  // uses the original words, so "--json" with no command is still seen, although ParseWords
  // emptied its own copy.
  parsed.json = parsed.result == ParseResult::Usage && AsksForJson(args);
  return parsed;
}

}  // namespace tobrelctl
