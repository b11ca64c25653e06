// The command line: a table of argument lists and what they give.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tobrelio_version.h"

namespace tobrelio_server {
namespace {

struct Case {
  std::vector<std::string> args;
  ParseResult result;
  std::string listen;  // the listeners, "host port;host port;"; for Usage: the first line of the text
  std::uint16_t boards = 0xFFFF;
  unsigned maxClients = 64;
  std::uint64_t idleTimeoutUs = 60000000;
  bool readOnly = false;
  bool verbose = false;
  std::size_t allowCount = 0;
  std::uint64_t boardTimeoutUs = 240000;
};

std::string Listeners(const Options &options) {
  std::string text;
  for (const ListenAddress &listen : options.listen)
    text += listen.host + " " + std::to_string(listen.port) + ";";
  return text;
}

TEST(Options, Table) {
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
    for (const std::string &arg : c.args) name += arg + " ";
    SCOPED_TRACE(name);
    Parsed parsed = ParseCommandLine(c.args, Features{});
    ASSERT_EQ(parsed.result, c.result);
    if (c.result == ParseResult::Usage) {
      EXPECT_EQ(parsed.text, c.listen + "\nTry 'tobrelio-server --help' for more information.\n");
      continue;
    }
    if (c.result != ParseResult::Serve) continue;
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

TEST(Options, HelpVersionAndTheHostsOwnOptions) {
  Parsed help = ParseCommandLine({"--help"}, Features{});
  EXPECT_EQ(help.text.rfind("Usage: tobrelio-server [OPTIONS]\n", 0), 0u);
  EXPECT_EQ(help.text.find("--sim-control"), std::string::npos);
  EXPECT_EQ(help.text.find("service install"), std::string::npos);
  EXPECT_EQ(ParseCommandLine({"--version"}, Features{}).text,
            "tobrelio-server " TOBRELIO_VERSION_STRING "\n");

  Features native{true, false};
  EXPECT_NE(ParseCommandLine({"-h"}, native).text.find("--sim-control"), std::string::npos);
  EXPECT_TRUE(ParseCommandLine({"--sim-control"}, native).options.simControl);

  Features windows{false, true};
  EXPECT_NE(ParseCommandLine({"--help"}, windows).text.find("service install"), std::string::npos);
  Parsed install =
      ParseCommandLine({"service", "install", "--listen", "0.0.0.0:502", "--read-only"}, windows);
  ASSERT_EQ(install.result, ParseResult::ServiceInstall);
  EXPECT_EQ(install.serviceArgs, (std::vector<std::string>{"--listen", "0.0.0.0:502", "--read-only"}));
  EXPECT_TRUE(install.options.readOnly);
  EXPECT_EQ(ParseCommandLine({"service", "install", "--boards", "x"}, windows).result, ParseResult::Usage);
  EXPECT_EQ(ParseCommandLine({"service", "remove"}, windows).result, ParseResult::ServiceRemove);
  EXPECT_EQ(ParseCommandLine({"service", "remove", "now"}, windows).result, ParseResult::Usage);
  Parsed run = ParseCommandLine({"service", "run", "--boards", "2"}, windows);
  ASSERT_EQ(run.result, ParseResult::ServiceRun);
  EXPECT_EQ(run.options.boards, 0x0004);
  EXPECT_EQ(ParseCommandLine({"service"}, windows).result, ParseResult::Usage);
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
    EXPECT_EQ(!warning.empty(), row.warns) << warning;
    if (row.warns) {
      EXPECT_NE(warning.find("Modbus has no authentication"), std::string::npos);
    }
  }
}

// The warning names the port the listener got, not the 0 it was given.
TEST(Options, TheWarningNamesTheBoundPort) {
  std::string warning = ExposureWarning({ListenAddress{"0.0.0.0", 40123}}, {});
  EXPECT_NE(warning.find("0.0.0.0:40123"), std::string::npos) << warning;
}

}  // namespace
}  // namespace tobrelio_server
