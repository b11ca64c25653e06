// The command line: commands, operands, options, help and usage errors.
#include "cli.h"

#include <gtest/gtest.h>

namespace tobrelctl {
namespace {

Parsed Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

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
    EXPECT_EQ(p.text, "tobrelctl 5.0.0.0\n");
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
      {{"read", "16"},
       "tobrelctl: board number '16' is out of range: boards are numbered 0 to 15\n"
       "Try 'tobrelctl read --help' for more information.\n"},
      {{"write", "3", "256"},
       "tobrelctl: VALUE '256' is out of range: values are 0 to 255\n"
       "Try 'tobrelctl write --help' for more information.\n"},
      {{"edge-set", "3", "1", "0xZZ"},
       "tobrelctl: PARAM '0xZZ' is not a number (decimal, 0x hexadecimal or 0b binary)\n"
       "Try 'tobrelctl edge-set --help' for more information.\n"},
      {{"write", "3", "1", "--json"},
       "tobrelctl: unknown option '--json' for write\nTry 'tobrelctl write --help' for more information.\n"},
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

TEST(CommandLine, DoubleDashEndsOptions) {
  Parsed p = Parse({"write", "--", "3", "7"});
  ASSERT_EQ(p.result, ParseResult::Run);
  EXPECT_EQ(p.command.value, 7);
  EXPECT_EQ(Parse({"read", "--", "--help"}).result, ParseResult::Usage);
}

}  // namespace
}  // namespace tobrelctl
