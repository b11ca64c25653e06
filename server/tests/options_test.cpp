// The command line: a table of argument lists and what they give.
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tobrelio_version.h"

namespace tobrelio_server {
namespace {

// Checks the option parser with tables of argument lists, configuration texts and client
// addresses, and the address check and exposure warning that work on its results. Each table has a
// loop that parses a row and compares either the options or the error text. The Features argument
// decides which options and commands exist and how a --config file is read, so one build can test
// the plain, simulated and Windows variants. Most file tests put a lambda in place of the reader,
// and one goes to the disk. Case is filled by position: a row that leaves out trailing fields
// expects the defaults written here.
struct Case {
  std::vector<std::string> args;
  ParseResult result;
  // In the order given, without the brackets of an IPv6 address: [::1]:0 becomes "::1 0;". A Usage
  // row leaves out the help pointer that the loop adds.
  std::string listen;  // the listeners, "host port;host port;"; for Usage: the first line of the text
  // Bit b stands for board b, and the default is all sixteen. "3,5-7,15" sets bits 3, 5, 6, 7 and
  // 15: 0x08 + 0xE0 + 0x8000 = 0x80E8.
  std::uint16_t boards = 0xFFFF;
  unsigned maxClients = 64;
  // In microseconds, by default 60 s. A bare number on the command line is milliseconds, so "2"
  // gives 2000. The least value taken is 1 ms, so 999us is refused.
  std::uint64_t idleTimeoutUs = 60000000;
  bool readOnly = false;
  bool verbose = false;
  std::size_t allowCount = 0;
  // By default 240 ms. Unlike the idle time-out it has an upper limit too: 60s is taken and
  // 60001ms refused.
  std::uint64_t boardTimeoutUs = 240000;
};

// Turns the listeners into one string, so that a single comparison covers their number, order,
// hosts and ports. No listeners give an empty string.
std::string Listeners(const Options &options) {
  std::string text;
  for (const ListenAddress &listen : options.listen)
    text += listen.host + " " + std::to_string(listen.port) + ";";
  return text;
}

TEST(Options, Table) {
  // The start of each error line, kept apart so that the rows show only the reason.
  const std::string usage = "tobrelio-server: ";
  const Case cases[] = {
      {{}, ParseResult::Serve, "127.0.0.1 502;"},
      {{"--listen", "0.0.0.0:1502", "--listen=[::1]:0"}, ParseResult::Serve, "0.0.0.0 1502;::1 0;"},
      {{"--boards", "3,5-7,15"}, ParseResult::Serve, "127.0.0.1 502;", 0x80E8},
      {{"--boards=0-15"}, ParseResult::Serve, "127.0.0.1 502;", 0xFFFF},
      {{"--boards", "4-4"}, ParseResult::Serve, "127.0.0.1 502;", 0x0010},
      {{"--max-clients", "1", "--idle-timeout", "250ms", "--read-only", "--verbose"},
       ParseResult::Serve,
       "127.0.0.1 502;",
       0xFFFF,
       1,
       250000,
       true,
       true},
      {{"--idle-timeout", "2"}, ParseResult::Serve, "127.0.0.1 502;", 0xFFFF, 64, 2000},
      {{"--idle-timeout", "5s"}, ParseResult::Serve, "127.0.0.1 502;", 0xFFFF, 64, 5000000},
      // The limits themselves are taken.
      {{"--max-clients", "1024"}, ParseResult::Serve, "127.0.0.1 502;", 0xFFFF, 1024},
      {{"--idle-timeout", "1000us"}, ParseResult::Serve, "127.0.0.1 502;", 0xFFFF, 64, 1000},
      {{"--idle-timeout", "1"}, ParseResult::Serve, "127.0.0.1 502;", 0xFFFF, 64, 1000},
      {{"--boards", "0"}, ParseResult::Serve, "127.0.0.1 502;", 0x0001},
      {{"--boards", "15-15"}, ParseResult::Serve, "127.0.0.1 502;", 0x8000},
      {{"--board-timeout", "1ms"},
       ParseResult::Serve,
       "127.0.0.1 502;",
       0xFFFF,
       64,
       60000000,
       false,
       false,
       0,
       1000},
      {{"--board-timeout", "60s"},
       ParseResult::Serve,
       "127.0.0.1 502;",
       0xFFFF,
       64,
       60000000,
       false,
       false,
       0,
       60000000},
      // Prefix lengths up to the address's own size: 32 bits, 128 bits.
      {{"--allow", "10.0.0.7/32,10.0.0.0/0"},
       ParseResult::Serve,
       "127.0.0.1 502;",
       0xFFFF,
       64,
       60000000,
       false,
       false,
       2},
      {{"--allow", "fd00::/64,::1/128,::/0,fd00::/33"},
       ParseResult::Serve,
       "127.0.0.1 502;",
       0xFFFF,
       64,
       60000000,
       false,
       false,
       4},
      {{"--allow", "10.0.0.0/8,::1", "--allow", "192.168.1.7"},
       ParseResult::Serve,
       "127.0.0.1 502;",
       0xFFFF,
       64,
       60000000,
       false,
       false,
       3},
      {{"--verbose", "--help"}, ParseResult::Help, ""},
      {{"-v"}, ParseResult::Version, ""},
      {{"--listen", "localhost:502"},
       ParseResult::Usage,
       usage + "--listen: 'localhost' is not a numeric IPv4 address"},
      {{"--listen", "::1:502"},
       ParseResult::Usage,
       usage + "--listen: '::1:502' is not HOST:PORT (an IPv6 address goes in brackets: [::1]:502)"},
      {{"--listen", "[127.0.0.1]:502"},
       ParseResult::Usage,
       usage + "--listen: '127.0.0.1' is not a numeric IPv6 address"},
      {{"--listen", "127.0.0.1:65536"},
       ParseResult::Usage,
       usage + "--listen: port '65536' is not a number from 0 to 65535"},
      {{"--listen", "127.0.0.1:"},
       ParseResult::Usage,
       usage + "--listen: port '' is not a number from 0 to 65535"},
      {{"--listen"}, ParseResult::Usage, usage + "option '--listen' needs a value"},
      {{"--boards", "16"},
       ParseResult::Usage,
       usage + "--boards: '16' is not a board number 0 to 15 or a range such as 5-7"},
      {{"--boards", "0-16"},
       ParseResult::Usage,
       usage + "--boards: '0-16' is not a board number 0 to 15 or a range such as 5-7"},
      {{"--boards", "16-16"},
       ParseResult::Usage,
       usage + "--boards: '16-16' is not a board number 0 to 15 or a range such as 5-7"},
      {{"--boards", "7-5"},
       ParseResult::Usage,
       usage + "--boards: '7-5' is not a board number 0 to 15 or a range such as 5-7"},
      {{"--boards", "3,"},
       ParseResult::Usage,
       usage + "--boards: '' is not a board number 0 to 15 or a range such as 5-7"},
      {{"--max-clients", "0"},
       ParseResult::Usage,
       usage + "--max-clients: '0' is not a number from 1 to 1024"},
      {{"--max-clients", "1025"},
       ParseResult::Usage,
       usage + "--max-clients: '1025' is not a number from 1 to 1024"},
      {{"--idle-timeout", "0"},
       ParseResult::Usage,
       usage + "--idle-timeout: the time-out must be at least 1ms"},
      {{"--idle-timeout", "999us"},
       ParseResult::Usage,
       usage + "--idle-timeout: the time-out must be at least 1ms"},
      {{"--board-timeout", "999us"},
       ParseResult::Usage,
       usage + "--board-timeout: the time-out must be from 1ms to 60s"},
      {{"--board-timeout", "60001ms"},
       ParseResult::Usage,
       usage + "--board-timeout: the time-out must be from 1ms to 60s"},
      {{"--idle-timeout", "1min"},
       ParseResult::Usage,
       usage + "--idle-timeout: '1min' is not a duration (a whole number with us, ms or s; a bare number is "
               "milliseconds)"},
      {{"--allow", "10.0.0.0/33"},
       ParseResult::Usage,
       usage + "--allow: '10.0.0.0/33' has a prefix length outside 0 to 32"},
      {{"--allow", "fd00::/129"},
       ParseResult::Usage,
       usage + "--allow: 'fd00::/129' has a prefix length outside 0 to 128"},
      {{"--allow", "::ffff:0:0/95"},
       ParseResult::Usage,
       usage + "--allow: '::ffff:0:0/95' reaches beyond the IPv4 addresses mapped into IPv6; give an IPv4 "
               "network"},
      {{"--allow", "example.com"},
       ParseResult::Usage,
       usage + "--allow: 'example.com' is not an address or a network such as 192.168.1.0/24"},
      {{"--read-only=yes"}, ParseResult::Usage, usage + "option '--read-only' takes no value"},
      {{"--sim-control"}, ParseResult::Usage, usage + "unknown option '--sim-control'"},
      {{"serve"}, ParseResult::Usage, usage + "unexpected argument 'serve'"},
      {{"service", "install"},
       ParseResult::Usage,
       usage + "the service commands are for the Windows program only"},
  };
  for (const Case &c : cases) {
    std::string name;
    // The joined arguments name the case in a failure report, since the rows have no names of
    // their own.
    for (const std::string &arg : c.args) name += arg + " ";
    SCOPED_TRACE(name);
    Parsed parsed = ParseCommandLine(c.args, Features{});
    // ASSERT, because the fields below mean nothing after a different result. It leaves the whole
    // test, so later rows don't run once one fails here.
    ASSERT_EQ(parsed.result, c.result);
    if (c.result == ParseResult::Usage) {
      // The whole text is compared: the program name and reason, then a second line that points to
      // --help. Here c.listen holds the reason and not a listener.
      EXPECT_EQ(parsed.text, c.listen + "\nTry 'tobrelio-server --help' for more information.\n");
      continue;
    }
    // Help and Version rows check the result only; their texts are tested in
    // HelpVersionAndTheHostsOwnOptions.
    if (c.result != ParseResult::Serve) continue;
    // From here on only Serve rows are left. All the fields are compared, including those a row
    // leaves out, so an option that disturbs another one's default shows up.
    EXPECT_EQ(Listeners(parsed.options), c.listen);
    EXPECT_EQ(parsed.options.boards, c.boards);
    EXPECT_EQ(parsed.options.maxClients, c.maxClients);
    EXPECT_EQ(parsed.options.idleTimeoutUs, c.idleTimeoutUs);
    EXPECT_EQ(parsed.options.readOnly, c.readOnly);
    EXPECT_EQ(parsed.options.verbose, c.verbose);
    EXPECT_EQ(parsed.options.allow.size(), c.allowCount);
    EXPECT_EQ(parsed.options.boardTimeoutUs, c.boardTimeoutUs);
  }
}

// The panel's login, the lines' names and the proxy in front.
TEST(Options, PanelLoginNamesAndProxy) {
  // For a row that fails, only args and usage count; the loop never looks at the other fields.
  struct Row {
    std::vector<std::string> args;
    std::string usage;  // "" when it serves; else the start of the error
    // Needs --http-token-file in the same list: the option alone is a usage error, and so is
    // giving it a value.
    bool loginForReads = false;
    std::string labels;
    std::string proxy;
  };
  const Row rows[] = {
      {{"--http", "127.0.0.1:0"}, "", false, "", ""},
      {{"--http-token-file", "t", "--http-login-for-reads"}, "", true, "", ""},
      {{"--labels", "names.json"}, "", false, "names.json", ""},
      {{"--labels=n.json", "--http-trusted-proxy", "::1"}, "", false, "n.json", "::1"},
      {{"--http-trusted-proxy=10.0.0.1"}, "", false, "", "10.0.0.1"},
      {{"--http-login-for-reads"},
       "tobrelio-server: --http-login-for-reads needs --http-token-file",
       false,
       "",
       ""},
      {{"--http-login-for-reads=yes"},
       "tobrelio-server: option '--http-login-for-reads' takes no value",
       false,
       "",
       ""},
      {{"--labels", ""}, "tobrelio-server: --labels: the file name is empty", false, "", ""},
      {{"--labels"}, "tobrelio-server: option '--labels' needs a value", false, "", ""},
      {{"--http-trusted-proxy", "proxy.example"},
       "tobrelio-server: --http-trusted-proxy: 'proxy.example' is not a numeric IPv4 or IPv6 address",
       false,
       "",
       ""},
      {{"--http-trusted-proxy", "10.0.0.0/8"},
       "tobrelio-server: --http-trusted-proxy: '10.0.0.0/8' is not a numeric IPv4 or IPv6 address",
       false,
       "",
       ""},
  };
  for (const Row &row : rows) {
    const Parsed parsed = ParseCommandLine(row.args, Features{});
    if (!row.usage.empty()) {
      EXPECT_EQ(parsed.result, ParseResult::Usage) << row.usage;
      // Only the start is compared, so rows need not repeat the help pointer. If the text is
      // shorter than expected, substr gives what there is and the comparison fails without an
      // exception.
      EXPECT_EQ(parsed.text.substr(0, row.usage.size()), row.usage) << parsed.text;
      continue;
    }
    ASSERT_EQ(parsed.result, ParseResult::Serve) << parsed.text;
    EXPECT_EQ(parsed.options.httpLoginForReads, row.loginForReads);
    EXPECT_EQ(parsed.options.labelsFile, row.labels);
    EXPECT_EQ(parsed.options.httpTrustedProxy, row.proxy);
  }
}

TEST(Options, HelpVersionAndTheHostsOwnOptions) {
  Parsed help = ParseCommandLine({"--help"}, Features{});
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(help.text.rfind("Usage: tobrelio-server [OPTIONS]\n", 0), 0u);
  // Plain Features offer neither the simulation option nor the service commands, and the help must
  // not mention them.
  EXPECT_EQ(help.text.find("--sim-control"), std::string::npos);
  EXPECT_EQ(help.text.find("service install"), std::string::npos);
  EXPECT_EQ(ParseCommandLine({"--version"}, Features{}).text,
            "tobrelio-server " TOBRELIO_VERSION_STRING "\n");

  // The first flag stands for the simulated build: its version line ends in "(simulated)", and
  // --sim-control, an unknown option elsewhere, is taken and listed in the help.
  Features native{true, false};
  EXPECT_EQ(ParseCommandLine({"--version"}, native)
                .text.rfind("tobrelio-server " TOBRELIO_VERSION_STRING " (simulated)\n", 0),
            0u);
  EXPECT_NE(ParseCommandLine({"-h"}, native).text.find("--sim-control"), std::string::npos);
  EXPECT_TRUE(ParseCommandLine({"--sim-control"}, native).options.simControl);

  // The second flag turns on the service commands, which otherwise end in a usage error.
  Features windows{false, true};
  EXPECT_NE(ParseCommandLine({"--help"}, windows).text.find("service install"), std::string::npos);
  // The options after "service install" are parsed now as well as kept for the service, so a
  // mistake such as --boards x fails at installation and not at the first start.
  Parsed install =
      ParseCommandLine({"service", "install", "--listen", "0.0.0.0:502", "--read-only"}, windows);
  ASSERT_EQ(install.result, ParseResult::ServiceInstall);
  // The two command words are gone, and the rest keeps its order.
  EXPECT_EQ(install.serviceArgs, (std::vector<std::string>{"--listen", "0.0.0.0:502", "--read-only"}));
  EXPECT_TRUE(install.options.readOnly);
  EXPECT_EQ(ParseCommandLine({"service", "install", "--boards", "x"}, windows).result, ParseResult::Usage);
  // "remove" stands alone; a further word is a usage error.
  EXPECT_EQ(ParseCommandLine({"service", "remove"}, windows).result, ParseResult::ServiceRemove);
  EXPECT_EQ(ParseCommandLine({"service", "remove", "now"}, windows).result, ParseResult::Usage);
  Parsed run = ParseCommandLine({"service", "run", "--boards", "2"}, windows);
  ASSERT_EQ(run.result, ParseResult::ServiceRun);
  // Board 2 is bit 2, so the mask is 4.
  EXPECT_EQ(run.options.boards, 0x0004);
  EXPECT_EQ(ParseCommandLine({"service"}, windows).result, ParseResult::Usage);
}

// A --config file and the command line together: the table's files are
// given to the parser in place of the disk's.
TEST(Options, ConfigurationFile) {
  // A row is parsed with --config server.conf in front of its own args. The fields serve both
  // outcomes, and an empty listen decides which one is expected.
  struct Row {
    std::string file;  // the text of "server.conf"
    std::vector<std::string> args;
    std::string listen;   // as in Options.Table; "" for a failure
    std::string problem;  // a failure's reason; for a success, what else it set, in Summary's words
  };
  // Puts the other options into one line to compare. Flags and the token file appear only when
  // set, so a row also proves that nothing else was switched on. The board mask is decimal: boards
  // 3 and 5 give 8 + 32 = 40.
  auto summary = [](const Options &o) {
    std::string text = "boards=" + std::to_string(o.boards) + " clients=" + std::to_string(o.maxClients) +
                       " allow=" + std::to_string(o.allow.size());
    if (o.readOnly) text += " read-only";
    if (o.verbose) text += " verbose";
    // The brackets make spaces at either end of the path visible. The row with spaces after my
    // token.txt expects them gone, while those inside the path stay.
    if (!o.httpTokenFile.empty()) text += " token=[" + o.httpTokenFile + "]";
    return text;
  };
  const Row rows[] = {
      {"# the board server\n\nlisten 0.0.0.0:1502\n  read-only  \n\tboards 3,5\n",
       {},
       "0.0.0.0 1502;",
       "boards=40 clients=64 allow=0 read-only"},
      // Windows line ends, Notepad's byte order mark, no line break at the end.
      {"\xEF\xBB\xBFverbose\r\nlisten 127.0.0.2:1\r\nmax-clients 3",
       {},
       "127.0.0.2 1;",
       "boards=65535 clients=3 allow=0 verbose"},
      // The value is the rest of the line, spaces inside kept.
      {"http-token-file C:\\Program Files\\tobrelio\\my token.txt  \n",
       {},
       "127.0.0.1 502;",
       "boards=65535 clients=64 allow=0 token=[C:\\Program Files\\tobrelio\\my token.txt]"},
      // The command line wins: a single value, and a list replaced whole.
      {"listen 0.0.0.0:1502\nlisten [::1]:1503\nmax-clients 4\nallow 10.0.0.0/8\nallow 192.168.0.0/16\n",
       {"--listen", "127.0.0.1:7", "--max-clients=9"},
       "127.0.0.1 7;",
       "boards=65535 clients=9 allow=2"},
      {"allow 10.0.0.0/8\nallow 192.168.0.0/16\nverbose\n",
       {"--allow", "10.0.0.7", "--verbose"},
       "127.0.0.1 502;",
       "boards=65535 clients=64 allow=1 verbose"},
      {"", {}, "127.0.0.1 502;", "boards=65535 clients=64 allow=0"},
      // What is wrong with a line, and where.
      {"listen 0.0.0.0:99999\n",
       {},
       "",
       "server.conf:1: listen: port '99999' is not a number from 0 to 65535"},
      {"\n# boards\nboards 16\n",
       {},
       "",
       "server.conf:3: boards: '16' is not a board number 0 to 15 or a range such as 5-7"},
      // Overridden, a bad line still stops the start.
      {"read-only\nboards 16\n",
       {"--boards", "3"},
       "",
       "server.conf:2: boards: '16' is not a board number 0 to 15 or a range such as 5-7"},
      {"--listen 1.2.3.4:5\n",
       {},
       "",
       "server.conf:1: '--listen': write the option's name without the leading '--'"},
      {"verbose\ncolour red\n", {}, "", "server.conf:2: unknown option 'colour'"},
      {"listen=127.0.0.1:502\n", {}, "", "server.conf:1: unknown option 'listen=127.0.0.1:502'"},
      {"read-only yes\n", {}, "", "server.conf:1: option 'read-only' takes no value"},
      {"listen   \n", {}, "", "server.conf:1: option 'listen' needs a value"},
      {"config other.conf\n", {}, "", "server.conf:1: a configuration file cannot name another one"},
      {"help\n", {}, "", "server.conf:1: unknown option 'help'"},
      {"sim-control\n", {}, "", "server.conf:1: unknown option 'sim-control'"},
      {"idle-timeout 1min\n",
       {},
       "",
       "server.conf:1: idle-timeout: '1min' is not a duration (a whole number with us, ms or s; a bare "
       "number is "
       "milliseconds)"},
  };
  Features features;
  // Points at the text that the reader below hands out. It must be set before a parse that reads
  // server.conf, and the string must live until that parse is over.
  const std::string *file = nullptr;
  // Captures the pointer itself by reference, so one reader serves all the rows: moving file to
  // another text is enough. Returning false with a reason in why is how a reader reports failure.
  features.readFile = [&file](const std::string &path, std::string *text, std::string *why) {
    // Any other name fails, which also proves that the parser passes on the path it was given.
    if (path != "server.conf") {
      *why = "cannot open the file";
      return false;
    }
    *text = *file;
    return true;
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    file = &row.file;
    std::vector<std::string> args = {"--config", "server.conf"};
    // The row's arguments follow --config. They win over the file: max-clients 4 in the file and
    // --max-clients=9 here give 9. For a list, one --allow here drops both allow lines of the
    // file, while a list not named here keeps the file's entries.
    args.insert(args.end(), row.args.begin(), row.args.end());
    Parsed parsed = ParseCommandLine(args, features);
    // A success always has at least the default listener, so an empty string is free to mark a
    // failure.
    if (row.listen.empty()) {
      ASSERT_EQ(parsed.result, ParseResult::Usage);
      // problem holds the bare reason: the file name, the line number counted from 1 with blank
      // and comment lines included, and what is wrong there.
      EXPECT_EQ(parsed.problem, row.problem);
      // The command line was right: no pointer to --help.
      EXPECT_EQ(parsed.text, "tobrelio-server: " + row.problem + "\n");
      continue;
    }
    ASSERT_EQ(parsed.result, ParseResult::Serve) << parsed.text;
    EXPECT_EQ(Listeners(parsed.options), row.listen);
    EXPECT_EQ(summary(parsed.options), row.problem);
    // The path is kept in the options along with what was read from it.
    EXPECT_EQ(parsed.options.configFile, "server.conf");
  }

  // The file, then the command line: a file that cannot be read, a second
  // --config, and a command line that is wrong.
  std::string empty;
  // From here the file sets nothing, so an error in the parses of server.conf below can only come
  // from the command line.
  file = &empty;
  Parsed missing = ParseCommandLine({"--config", "missing.conf"}, features);
  EXPECT_EQ(missing.result, ParseResult::Usage);
  // The reader's reason follows the path, without a line number, as no line was read.
  EXPECT_EQ(missing.text, "tobrelio-server: missing.conf: cannot open the file\n");
  // Refused even though both name the same file.
  EXPECT_EQ(ParseCommandLine({"--config", "server.conf", "--config=server.conf"}, features).problem,
            "option '--config' may be given once");
  // The file is fine and the command line is wrong, so the text ends with the help pointer that
  // errors inside a file don't get.
  EXPECT_EQ(ParseCommandLine({"--config", "server.conf", "--boards", "16"}, features).text,
            "tobrelio-server: --boards: '16' is not a board number 0 to 15 or a range such as 5-7\n"
            "Try 'tobrelio-server --help' for more information.\n");
  EXPECT_EQ(ParseCommandLine({"--config"}, features).problem, "option '--config' needs a value");
}

// The service's own words: "install" takes --account and --firewall and
// leaves the file to the installation; "run" reads it.
TEST(Options, ServiceInstallAndRunWithAFile) {
  Features windows{false, true};
  // Stays empty until the reader is called, so it tells whether the file was read as well as which
  // path was asked for.
  std::string read;
  // Never fails, so the place for a reason has no name. The text selects board 2 only, which sets
  // its result apart from the default of all boards.
  windows.readFile = [&read](const std::string &path, std::string *text, std::string *) {
    read = path;
    *text = "boards 2\n";
    return true;
  };
  // Mixes the two ways to give a value, "--config X" and "--listen=X", with two flags. Some
  // options are for the installation itself and the others for the service, and the checks below
  // tell them apart.
  Parsed install =
      ParseCommandLine({"service", "install", "--config", "C:\\x\\s.conf", "--account",
                        "NT SERVICE\\tobrelio-server", "--firewall", "--listen=0.0.0.0:502", "--verbose"},
                       windows);
  ASSERT_EQ(install.result, ParseResult::ServiceInstall) << install.text;
  // The installation's own options go into fields of their own and are left out of serviceArgs and
  // configLines.
  EXPECT_EQ(install.configFile, "C:\\x\\s.conf");
  EXPECT_EQ(install.account, "NT SERVICE\\tobrelio-server");
  EXPECT_TRUE(install.firewall);
  EXPECT_EQ(install.serviceArgs, (std::vector<std::string>{"--listen", "0.0.0.0:502", "--verbose"}));
  // The same options in the form of the file: the name without its dashes, then a space and the
  // value. A flag is its name alone.
  EXPECT_EQ(install.configLines, (std::vector<std::string>{"listen 0.0.0.0:502", "verbose"}));
  // In the file each line is an option. Written out, this value would end at the break, and the
  // rest would be read as a listen line of its own.
  EXPECT_EQ(
      ParseCommandLine({"service", "install", "--http-token-file", "a\nlisten 0.0.0.0:502"}, windows).problem,
      "option '--http-token-file': a value with a line break cannot be written into the file");
  // Neither installation called the reader. This must stay above the run below, which fills read.
  EXPECT_EQ(read, "");

  Parsed run = ParseCommandLine({"service", "run", "--config", "C:\\x\\s.conf"}, windows);
  ASSERT_EQ(run.result, ParseResult::ServiceRun);
  EXPECT_EQ(read, "C:\\x\\s.conf");
  // The 2 from the file gives bit 2, so the file's contents reached the options.
  EXPECT_EQ(run.options.boards, 0x0004);
  EXPECT_FALSE(run.firewall);

  // --firewall and --account belong to "service install"; for "run" and for a plain start they are
  // unknown options.
  EXPECT_EQ(ParseCommandLine({"service", "run", "--firewall"}, windows).problem,
            "unknown option '--firewall'");
  EXPECT_EQ(ParseCommandLine({"--account", "x"}, windows).problem, "unknown option '--account'");
  // A flag keeps its rule under "install" too: no value, not even 1.
  EXPECT_EQ(ParseCommandLine({"service", "install", "--read-only=1"}, windows).problem,
            "option '--read-only' takes no value");
}

// The disk's reader: the whole file, and a bound on its length.
TEST(Options, ReadsAConfigurationFileFromDisk) {
  std::string path = testing::TempDir() + "/options_test.conf";
  std::string text, why;
  {
    // Binary mode keeps the bytes as written; in text mode Windows would turn the \n into another
    // \r\n. The block ends the stream's life, so the text is on disk before it is read.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "listen 127.0.0.1:1502\r\nverbose";
  }
  ASSERT_TRUE(ReadConfigFile(path, &text, &why)) << why;
  // The reader changes nothing: the \r is still there, and the parser deals with line ends.
  EXPECT_EQ(text, "listen 127.0.0.1:1502\r\nverbose");
  // Features without a reader of its own goes to the disk, so this covers the whole way from a
  // real file to the options. The last line has no line break and must still count.
  Parsed parsed = ParseCommandLine({"--config", path}, Features{});
  ASSERT_EQ(parsed.result, ParseResult::Serve) << parsed.text;
  EXPECT_TRUE(parsed.options.verbose);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // One byte beyond the limit: 1 << 20 is 1048576, and the file has 1048577. The content would
    // be a single comment line, so the length is the only reason to refuse it.
    out << std::string((1 << 20) + 1, '#');
  }
  EXPECT_FALSE(ReadConfigFile(path, &text, &why));
  EXPECT_EQ(why, "the file is longer than 1048576 bytes");
  // Removing the file cleans up and also sets up the last check, a path that no longer exists.
  std::remove(path.c_str());
  EXPECT_FALSE(ReadConfigFile(path, &text, &why));
  // why still held the message about the length, so the equality also shows that a new failure
  // replaces the old reason.
  EXPECT_EQ(why, "cannot open the file");
}

TEST(Options, AllowedClients) {
  struct Row {
    const char *allow;   // "" : no --allow
    const char *client;  // the client's address as the listener reports it
    bool allowed;
  };
  const Row rows[] = {
      {"", "192.168.7.7", true},
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      // An IPv4 client on a dual-stack listener comes as ::ffff:a.b.c.d and
      // is judged by its IPv4 address; no other IPv6 address is IPv4.
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"10.0.0.0/8", "::ffff:11.1.2.3", false},
      {"10.0.0.0/8", "::ffff:0.1.2.3", false},
      {"10.0.0.0/8", "::10.1.2.3", false},
      {"10.0.0.0/8", "::fffe:10.1.2.3", false},
      {"10.0.0.0/8", "64:ff9b::10.1.2.3", false},
      {"10.0.0.0/8", "::1", false},
      {"0.0.0.0/0", "::ffff:8.8.8.8", true},
      {"0.0.0.0/0", "::1", false},
      // An entry written as an IPv4 address mapped into IPv6 is that IPv4
      // address, and its prefix counts from the mapped part.
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
      {"::ffff:127.0.0.1", "127.0.0.2", false},
      {"::ffff:10.0.0.0/104", "10.9.8.7", true},
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"::ffff:0.0.0.0/96", "8.8.8.8", true},
      {"::ffff:0.0.0.0/96", "::1", false},
      // Prefixes that end inside a byte: its high bits count, from the top.
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.129", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"192.168.1.0/25", "192.168.1.1", true},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"192.168.1.0/25", "::ffff:192.168.1.1", true},
      {"192.168.1.0/25", "::ffff:192.168.1.128", false},
      {"10.64.0.0/10", "10.127.255.255", true},
      {"10.64.0.0/10", "10.128.0.0", false},
      {"10.64.0.0/10", "10.63.255.255", false},
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.6", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"fd00::/8", "fd00::", true},
      {"fd00::/8", "::1", false},
      {"fd80::/9", "fdff::1", true},
      {"fd80::/9", "fd80::", true},
      {"fd80::/9", "fd7f::1", false},
      {"fd00::/9", "fd7f::1", true},
      {"fd00::/9", "fd80::", false},
      {"2001:db8::/33", "2001:db8:7fff:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::", false},
      {"fd00::/64", "fd00::ffff:ffff:ffff:ffff", true},
      {"fd00::/64", "fd00:0:0:1::", false},
      {"fd00::1/128", "fd00::1", true},
      {"fd00::1/128", "fd00::3", false},
      {"::1,10.0.0.0/8", "10.0.0.9", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.allow) + " " + row.client);
    std::vector<std::string> args;
    // An empty string means no --allow at all, not one with an empty value. Without a list any
    // client is admitted, as the first row expects.
    if (*row.allow != 0) args = {"--allow", row.allow};
    Parsed parsed = ParseCommandLine(args, Features{});
    ASSERT_EQ(parsed.result, ParseResult::Serve);
    EXPECT_EQ(ClientAllowed(parsed.options.allow, boost::asio::ip::make_address(row.client)), row.allowed);
  }
}

TEST(Options, WarnsWhenOtherMachinesReachAnUnlimitedServer) {
  struct Row {
    std::vector<std::string> args;
    bool warns;
  };
  const Row rows[] = {
      {{}, false},
      {{"--listen", "[::1]:502", "--listen", "127.0.0.2:502"}, false},
      {{"--listen", "0.0.0.0:502"}, true},
      {{"--listen", "127.0.0.1:502", "--listen", "192.168.1.5:502"}, true},
      {{"--listen", "0.0.0.0:502", "--allow", "192.168.1.0/24"}, false},
  };
  for (const Row &row : rows) {
    Parsed parsed = ParseCommandLine(row.args, Features{});
    std::string warning = ExposureWarning(parsed.options.listen, parsed.options.allow);
    // An empty string means that there is nothing to warn about.
    EXPECT_EQ(!warning.empty(), row.warns) << warning;
    if (row.warns) {
      EXPECT_NE(warning.find("Modbus has no authentication"), std::string::npos);
    }
  }
}

// The warning names the port the listener got, not the 0 it was given.
TEST(Options, TheWarningNamesTheBoundPort) {
  // Called without the parser, with the port as it stands after binding. The allow list must be
  // empty here, since with one there would be no warning to search.
  std::string warning = ExposureWarning({ListenAddress{"0.0.0.0", 40123}}, {});
  EXPECT_NE(warning.find("0.0.0.0:40123"), std::string::npos) << warning;
}

}  // namespace
}  // namespace tobrelio_server
