// The command line: commands, operands, options, help and usage errors.
#include "cli.h"

#include <gtest/gtest.h>

#include "server_url.h"

namespace tobrelctl {
namespace {

Parsed Parse(std::vector<std::string> args, Build build = Build::Real) {
  return ParseCommandLine(args, build);
}

TEST(CommandLine, CommandsWithTheirOperandsAndDefaults) {
  Parsed p = Parse({"write", "3", "0x81"});
  ASSERT_EQ(p.result, ParseResult::Run);
  EXPECT_EQ(p.command.kind, CommandKind::Write);
  EXPECT_EQ(p.command.board, 3);
  EXPECT_EQ(p.command.value, 0x81);
  EXPECT_EQ(p.command.timeoutMs, 1000u);
  EXPECT_FALSE(p.command.json);

  p = Parse({"edge-set", "15", "0b1", "2"});
  ASSERT_EQ(p.result, ParseResult::Run);
  EXPECT_EQ(p.command.kind, CommandKind::EdgeSet);
  EXPECT_EQ(p.command.board, 15);
  EXPECT_EQ(p.command.value, 1);
  EXPECT_EQ(p.command.param, 2);

  p = Parse({"watch", "0"});
  ASSERT_EQ(p.result, ParseResult::Run);
  EXPECT_EQ(p.command.intervalUs, 10000u);
  EXPECT_EQ(p.command.numEvents, 0u);
  EXPECT_EQ(p.command.idleTimeoutUs, 0u);
  EXPECT_FALSE(p.command.initialState);

  EXPECT_EQ(Parse({"detect"}).command.kind, CommandKind::Detect);
  EXPECT_EQ(Parse({"list", "--json"}).command.kind, CommandKind::List);
  EXPECT_TRUE(Parse({"list", "--json"}).command.json);
  EXPECT_EQ(Parse({"read", "1"}).command.kind, CommandKind::Read);
  EXPECT_EQ(Parse({"edge-read", "1"}).command.kind, CommandKind::EdgeRead);
}

TEST(CommandLine, OptionsAnywhereInBothForms) {
  Parsed p = Parse({"watch", "--json", "--interval=500us", "7", "-n", "4", "--idle-timeout", "2s",
                    "--initial-state", "--timeout", "250ms"});
  ASSERT_EQ(p.result, ParseResult::Run) << p.text;
  EXPECT_TRUE(p.command.json);
  EXPECT_EQ(p.command.board, 7);
  EXPECT_EQ(p.command.intervalUs, 500u);
  EXPECT_EQ(p.command.numEvents, 4u);
  EXPECT_EQ(p.command.idleTimeoutUs, 2000000u);
  EXPECT_TRUE(p.command.initialState);
  EXPECT_EQ(p.command.timeoutMs, 250u);

  // A time-out is whole milliseconds, rounded up: never shorter than asked.
  EXPECT_EQ(Parse({"read", "1", "--timeout", "1500us"}).command.timeoutMs, 2u);
  EXPECT_EQ(Parse({"read", "1", "--timeout=1"}).command.timeoutMs, 1u);
  EXPECT_EQ(Parse({"read", "--num-events=2", "1"}).result, ParseResult::Usage);
}

TEST(CommandLine, ShortOptionsTakeTheirValueAttachedOrSeparate) {
  const std::vector<std::vector<std::string>> forms = {{"watch", "-n1", "3"},
                                                       {"watch", "-n", "1", "3"},
                                                       {"watch", "3", "-n1"},
                                                       {"watch", "--num-events=1", "3"}};
  for (const std::vector<std::string> &args : forms) {
    Parsed p = Parse(args);
    ASSERT_EQ(p.result, ParseResult::Run) << p.text;
    EXPECT_EQ(p.command.numEvents, 1u);
    EXPECT_EQ(p.command.board, 3);
  }
  EXPECT_EQ(Parse({"watch", "-n25", "3"}).command.numEvents, 25u);
  // The value after the letter is taken as it is, as getopt takes it.
  EXPECT_EQ(Parse({"watch", "-n=2", "3"}).text,
            "tobrelctl: -n: '=2' is not a whole number from 1 to 4294967295\n"
            "Try 'tobrelctl watch --help' for more information.\n");
}

TEST(CommandLine, HelpAndVersion) {
  for (const char *word : {"--help", "-h"}) {
    Parsed p = Parse({word});
    EXPECT_EQ(p.result, ParseResult::Help);
    EXPECT_EQ(p.text.rfind("Usage: tobrelctl COMMAND", 0), 0u);
    EXPECT_NE(p.text.find("Exit status: 0 success, 1 the operation failed, 2 a usage error."),
              std::string::npos);
  }
  // A command's help wins over anything wrong beside it.
  Parsed p = Parse({"watch", "99", "--bogus", "--help"});
  EXPECT_EQ(p.result, ParseResult::Help);
  EXPECT_EQ(p.text.rfind("Usage: tobrelctl watch [OPTIONS] BOARD\n", 0), 0u);
  EXPECT_NE(p.text.find("--idle-timeout DURATION"), std::string::npos);
  EXPECT_NE(p.text.find("--timeout DURATION"), std::string::npos);
  EXPECT_EQ(Parse({"detect", "-h"}).text.find("--timeout"), std::string::npos);

  for (const char *word : {"--version", "-v"}) {
    p = Parse({word});
    EXPECT_EQ(p.result, ParseResult::Version);
    EXPECT_EQ(p.text,
              "tobrelctl 5.0.0.0\n"
              "Drives the boards with the code of tobrelio.dll 5.0.0.0, built in.\n");
  }
}

const char *const CommandNames[] = {"detect", "list", "read", "write", "edge-set", "edge-read", "watch"};

// Every help that a build prints: the program's and each command's.
std::vector<std::string> AllHelp(Build build) {
  std::vector<std::string> texts = {Parse({"--help"}, build).text};
  for (const char *name : CommandNames) texts.push_back(Parse({name, "--help"}, build).text);
  return texts;
}

// The simulated build says so wherever the real one would be taken for it.
TEST(CommandLine, TheSimulatedBuildSaysItIsSimulated) {
  Parsed p = Parse({"--version"}, Build::Simulated);
  EXPECT_EQ(p.result, ParseResult::Version);
  EXPECT_EQ(p.text,
            "tobrelctl 5.0.0.0 (simulated)\n"
            "Drives simulated boards only, built in: those that TOBRELIO_SIM_BOARDS\n"
            "describes, as the simulated library 5.0.0.0 reads it; never a real board.\n");
  EXPECT_EQ(Parse({"--version"}).text.find("simulated"), std::string::npos);

  const std::vector<std::string> real = AllHelp(Build::Real), simulated = AllHelp(Build::Simulated);
  for (std::size_t i = 0; i < real.size(); ++i) {
    SCOPED_TRACE(real[i].substr(0, real[i].find('\n')));
    EXPECT_EQ(real[i].find("simulated"), std::string::npos);
    EXPECT_NE(simulated[i].find("This build is simulated"), std::string::npos);
    EXPECT_NE(simulated[i].find("TOBRELIO_SIM_BOARDS=3,5"), std::string::npos);
  }
  // The help of the program tells it before the commands.
  EXPECT_LT(simulated[0].find("simulated"), simulated[0].find("Commands:"));
}

// In every help the descriptions of the options (and the program's list of
// commands) start in one column, and their continuation lines no further
// left; no line is wider than 80 characters.
TEST(CommandLine, HelpLinesAlign) {
  for (Build build : {Build::Real, Build::Simulated}) {
    for (const std::string &help : AllHelp(build)) {
      SCOPED_TRACE(help);
      std::size_t column = 0;  // of the first entry; 0: none yet
      std::size_t end = 0;
      for (std::size_t at = 0; at < help.size(); at = end + 1) {
        end = help.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = help.substr(at, end - at);
        EXPECT_LE(line.size(), 80u) << line;
        // An entry: two spaces, its name, two or more spaces, what it does.
        bool entry = line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ';
        if (entry) {
          std::size_t gap = line.find("  ", 2);
          ASSERT_NE(gap, std::string::npos) << line;
          std::size_t text = line.find_first_not_of(' ', gap);
          if (column == 0) column = text;
          EXPECT_EQ(text, column) << line;
        } else if (column != 0 && !line.empty() && line[0] == ' ') {
          EXPECT_GE(line.find_first_not_of(' '), column) << line;
        } else if (!line.empty() && line[0] != ' ') {
          column = 0;  // a paragraph of prose ends the list
        }
      }
    }
  }
}

// --json anywhere before "--" asks for JSON even when the command line is
// wrong, whatever the command, or with none.
TEST(CommandLine, UsageErrorsKnowWhetherJsonWasAskedFor) {
  struct Case {
    std::vector<std::string> args;
    bool json;
    const char *problem;
  } cases[] = {
      {{"read", "--json", "0x"}, true, "board number '0x' is not a number"},
      {{"read", "--bogus", "--json", "3"}, true, "unknown option '--bogus' for read"},
      {{"list", "--json", "3"}, true, "list: unexpected argument '3'"},
      {{"watch", "3", "--json", "-n", "0"}, true, "-n: '0' is not a whole number from 1 to 4294967295"},
      {{"detect", "--json", "--timeout=1s"}, true, "unknown option '--timeout' for detect"},
      {{"read", "x"}, false, "board number 'x' is not a number"},
      // After "--" the word is an operand.
      {{"read", "--", "--json"}, false, "board number '--json' is not a number"},
      {{"write", "--json", "3", "256"}, true, "VALUE '256' is out of range: values are 0 to 255"},
      {{"write", "--json", "3", "-1"}, true, "VALUE '-1' is out of range: values are 0 to 255"},
      {{"edge-set", "3", "1", "--json"}, true, "edge-set: missing PARAM"},
      {{"edge-set", "3", "1", "2", "--json", "--frob"}, true, "unknown option '--frob' for edge-set"},
      {{"frob", "--json"}, true, "unknown command 'frob'"},
      {{"--json"}, true, "no command given"},
      {{"--json", "frob"}, true, "unknown command 'frob'"},
      {{"--json", "--server"}, true, "option '--server' needs a value"},
      {{"--frob", "--json"}, true, "unknown option '--frob'"},
      {{"detect", "--json", "--server", "http://h:1"},
       true,
       "detect looks at the boards of this machine only; it takes no '--server'"},
      {{"read", "--json", "--server", "https://h:1", "3"},
       true,
       "--server: 'https://h:1' is not an http:// URL (the board server speaks plain HTTP: "
       "http://HOST:PORT)"},
      {{"read", "--json", "--token-file", "t", "3"},
       true,
       "--token-file is for a board server: give --server URL too"},
      {{"frob", "--", "--json"}, false, "unknown command 'frob'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.problem);
    Parsed p = Parse(c.args);
    ASSERT_EQ(p.result, ParseResult::Usage);
    EXPECT_EQ(p.json, c.json);
    EXPECT_EQ(p.problem, c.problem);
    EXPECT_EQ(p.text.rfind("tobrelctl: " + std::string(c.problem) + "\nTry '", 0), 0u) << p.text;
  }
}

TEST(CommandLine, UsageErrorsSayWhatAndPointToHelp) {
  struct Case {
    std::vector<std::string> args;
    const char *text;
  } cases[] = {
      {{}, "tobrelctl: no command given\nTry 'tobrelctl --help' for more information.\n"},
      {{"frob"}, "tobrelctl: unknown command 'frob'\nTry 'tobrelctl --help' for more information.\n"},
      {{"--frob"}, "tobrelctl: unknown option '--frob'\nTry 'tobrelctl --help' for more information.\n"},
      {{"read"}, "tobrelctl: read: missing BOARD\nTry 'tobrelctl read --help' for more information.\n"},
      {{"write", "3"},
       "tobrelctl: write: missing VALUE\nTry 'tobrelctl write --help' for more information.\n"},
      {{"edge-set", "3", "1"},
       "tobrelctl: edge-set: missing PARAM\nTry 'tobrelctl edge-set --help' for more information.\n"},
      {{"read", "3", "4"},
       "tobrelctl: read: unexpected argument '4'\nTry 'tobrelctl read --help' for more information.\n"},
      {{"list", "3"},
       "tobrelctl: list: unexpected argument '3'\nTry 'tobrelctl list --help' for more information.\n"},
      {{"detect", "0"},
       "tobrelctl: detect: unexpected argument '0'\nTry 'tobrelctl detect --help' for more information.\n"},
      {{"write", "3", "256"},
       "tobrelctl: VALUE '256' is out of range: values are 0 to 255\n"
       "Try 'tobrelctl write --help' for more information.\n"},
      {{"edge-set", "3", "1", "0xZZ"},
       "tobrelctl: PARAM '0xZZ' is not a number (decimal, 0x hexadecimal or 0b binary)\n"
       "Try 'tobrelctl edge-set --help' for more information.\n"},
      {{"write", "3", "1", "--json=1"},
       "tobrelctl: option '--json' takes no value\nTry 'tobrelctl write --help' for more information.\n"},
      {{"write", "3", "-0x1"},
       "tobrelctl: VALUE '-0x1' is out of range: values are 0 to 255\n"
       "Try 'tobrelctl write --help' for more information.\n"},
      {{"detect", "--timeout", "1s"},
       "tobrelctl: unknown option '--timeout' for detect\nTry 'tobrelctl detect --help' for more "
       "information.\n"},
      {{"read", "1", "--timeout"},
       "tobrelctl: option '--timeout' needs a value\nTry 'tobrelctl read --help' for more information.\n"},
      {{"read", "1", "--timeout", "0"},
       "tobrelctl: --timeout: the time-out must be longer than 0\n"
       "Try 'tobrelctl read --help' for more information.\n"},
      {{"watch", "1", "--interval", "1min"},
       "tobrelctl: --interval: '1min' is not a duration (a whole number with us, ms or s; a bare number is "
       "milliseconds)\nTry 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "-n", "0"},
       "tobrelctl: -n: '0' is not a whole number from 1 to 4294967295\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "--json=yes"},
       "tobrelctl: option '--json' takes no value\nTry 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "--interval", "0"},
       "tobrelctl: --interval: the interval must be longer than 0\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "--interval=0us"},
       "tobrelctl: --interval: the interval must be longer than 0\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "--idle-timeout", "0s"},
       "tobrelctl: --idle-timeout: the time-out must be longer than 0\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "-nx"},
       "tobrelctl: -n: 'x' is not a whole number from 1 to 4294967295\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "-x1"},
       "tobrelctl: unknown option '-x1' for watch\nTry 'tobrelctl watch --help' for more information.\n"},
      {{"read", "1", "-n1"},
       "tobrelctl: unknown option '-n' for read\nTry 'tobrelctl read --help' for more information.\n"},
      // Digits are ASCII only; what the user typed comes back as it was, in UTF-8.
      {{"read", "\xEF\xBC\x93"},  // U+FF13 FULLWIDTH DIGIT THREE
       "tobrelctl: board number '\xEF\xBC\x93' is not a number\n"
       "Try 'tobrelctl read --help' for more information.\n"},
      {{"write", "3", "\xD9\xA3"},  // U+0663 ARABIC-INDIC DIGIT THREE
       "tobrelctl: VALUE '\xD9\xA3' is not a number (decimal, 0x hexadecimal or 0b binary)\n"
       "Try 'tobrelctl write --help' for more information.\n"},
      {{"watch", "1", "-n", "\xC2\xB3"},  // U+00B3 SUPERSCRIPT THREE
       "tobrelctl: -n: '\xC2\xB3' is not a whole number from 1 to 4294967295\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"read", "1", "--timeout", "\xEF\xBC\x95s"},
       "tobrelctl: --timeout: '\xEF\xBC\x95s' is not a duration (a whole number with us, ms or s; a bare "
       "number is milliseconds)\nTry 'tobrelctl read --help' for more information.\n"},
      // Numbers longer than 64 bits do not wrap round to a value in range.
      {{"write", "3", "18446744073709551617"},
       "tobrelctl: VALUE '18446744073709551617' is out of range: values are 0 to 255\n"
       "Try 'tobrelctl write --help' for more information.\n"},
      {{"edge-set", "3", "0x10000000000000001", "1"},
       "tobrelctl: MASK '0x10000000000000001' is out of range: values are 0 to 255\n"
       "Try 'tobrelctl edge-set --help' for more information.\n"},
      {{"edge-set", "3", "1", "18446744073709551616"},
       "tobrelctl: PARAM '18446744073709551616' is out of range: values are 0 to 255\n"
       "Try 'tobrelctl edge-set --help' for more information.\n"},
      {{"watch", "1", "-n", "18446744073709551617"},
       "tobrelctl: -n: '18446744073709551617' is not a whole number from 1 to 4294967295\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"read", "1", "--timeout", "18446744073709551617"},
       "tobrelctl: --timeout: duration '18446744073709551617' is too long\n"
       "Try 'tobrelctl read --help' for more information.\n"},
      {{"watch", "1", "--interval=18446744073709551617us"},
       "tobrelctl: --interval: duration '18446744073709551617us' is too long\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"watch", "1", "--idle-timeout", "18446744073709551625s"},
       "tobrelctl: --idle-timeout: duration '18446744073709551625s' is too long\n"
       "Try 'tobrelctl watch --help' for more information.\n"},
      {{"r\xC3\xA9"
        "ad",
        "1"},
       "tobrelctl: unknown command 'r\xC3\xA9"
       "ad'\nTry 'tobrelctl --help' for more information.\n"},
  };
  for (const Case &c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.result, ParseResult::Usage) << c.text;
    EXPECT_EQ(p.text, c.text);
  }
}

// A board number outside 0 to 15, negative ones included, is no usage
// error: the command runs and fails as the library's Open does. What else
// is wrong on the line still comes first.
TEST(CommandLine, BoardNumbersOutOfRangeRunToFailAsTheLibraryDoes) {
  struct Case {
    std::vector<std::string> args;
    const char *badBoard;  // nullptr: a usage error
  } cases[] = {
      {{"read", "16"}, "board number '16' is out of range: boards are numbered 0 to 15"},
      {{"read", "--json", "-1"}, "board number '-1' is out of range: boards are numbered 0 to 15"},
      {{"read", "--", "-1"}, "board number '-1' is out of range: boards are numbered 0 to 15"},
      {{"write", "-3", "1"}, "board number '-3' is out of range: boards are numbered 0 to 15"},
      {{"edge-read", "0x10"}, "board number '0x10' is out of range: boards are numbered 0 to 15"},
      {{"watch", "-n", "1", "18446744073709551619"},
       "board number '18446744073709551619' is out of range: boards are numbered 0 to 15"},
      {{"edge-set", "16", "1", "2"}, "board number '16' is out of range: boards are numbered 0 to 15"},
      {{"write", "16", "256"}, nullptr},
      {{"read", "16", "--frob"}, nullptr},
      {{"read", "-x"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Parsed p = Parse(c.args);
    if (c.badBoard == nullptr) {
      EXPECT_EQ(p.result, ParseResult::Usage);
      continue;
    }
    ASSERT_EQ(p.result, ParseResult::Run) << p.text;
    EXPECT_EQ(p.command.badBoard, c.badBoard);
  }
  EXPECT_EQ(Parse({"read", "15"}).command.badBoard, "");
}

// --server and --token-file before the command or among its options, in
// both forms; URLs that could not be a board server's are usage errors.
TEST(CommandLine, ServerOptions) {
  struct Case {
    std::vector<std::string> args;
    const char *server;  // nullptr: a usage error
    const char *tokenFile;
  } cases[] = {
      {{"--server", "http://127.0.0.1:8080", "read", "3"}, "http://127.0.0.1:8080", ""},
      {{"--server=http://h", "--token-file", "t.txt", "write", "3", "1"}, "http://h", "t.txt"},
      {{"--json", "--server", "http://[::1]:80/panel/", "list"}, "http://[::1]:80/panel/", ""},
      {{"edge-read", "--server", "http://h:1", "--token-file=x", "3"}, "http://h:1", "x"},
      {{"watch", "3", "--server=http://a.b-c:65535"}, "http://a.b-c:65535", ""},
      {{"read", "--server", "http://h:0", "3"}, nullptr, nullptr},
      {{"read", "--server", "http://h:65536", "3"}, nullptr, nullptr},
      {{"read", "--server", "http://:80", "3"}, nullptr, nullptr},
      {{"read", "--server", "http://user@h", "3"}, nullptr, nullptr},
      {{"read", "--server", "http://h/a b", "3"}, nullptr, nullptr},
      {{"read", "--server", "http://h/x\r\nX-Other: 1", "3"}, nullptr, nullptr},
      {{"read", "--server", "http://h/?q", "3"}, nullptr, nullptr},
      {{"read", "--server", "http://[::1", "3"}, nullptr, nullptr},
      {{"read", "--server", "ftp://h", "3"}, nullptr, nullptr},
      {{"detect", "--server", "http://h"}, nullptr, nullptr},
      {{"--server", "http://h"}, nullptr, nullptr},
      {{"read", "--server", "http://h", "--token-file=", "3"}, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    Parsed p = Parse(c.args);
    if (c.server == nullptr) {
      EXPECT_EQ(p.result, ParseResult::Usage);
      continue;
    }
    ASSERT_EQ(p.result, ParseResult::Run) << p.text;
    EXPECT_EQ(p.command.server, c.server);
    EXPECT_EQ(p.command.tokenFile, c.tokenFile);
    EXPECT_EQ(p.command.board, c.args[0] == "--json" ? 0 : 3);
  }
  ServerUrl url;
  std::string why;
  ASSERT_TRUE(ParseServerUrl("http://[::1]:8080/panel//", &url, &why));
  EXPECT_EQ(url.host, "::1");
  EXPECT_EQ(url.port, "8080");
  EXPECT_EQ(url.prefix, "/panel");
  EXPECT_EQ(url.hostHeader, "[::1]:8080");
  ASSERT_TRUE(ParseServerUrl("http://board-host", &url, &why));
  EXPECT_EQ(url.port, "80");
  EXPECT_EQ(url.prefix, "");
}

TEST(CommandLine, DoubleDashEndsOptions) {
  Parsed p = Parse({"write", "--", "3", "7"});
  ASSERT_EQ(p.result, ParseResult::Run);
  EXPECT_EQ(p.command.value, 7);
  EXPECT_EQ(Parse({"read", "--", "--help"}).result, ParseResult::Usage);
}

}  // namespace
}  // namespace tobrelctl
