// The server's command line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tobrelio_server {

struct ListenAddress {
  std::string host;  // a numeric IPv4 or IPv6 address, without brackets
  std::uint16_t port = 502;
};

// A block of client addresses: --allow 192.168.1.0/24, 10.0.0.7, fd00::/8.
struct Network {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
  unsigned prefixLength = 0;
  // `address`: 4 bytes (v6 false) or 16. An IPv4 address mapped into IPv6
  // (::ffff:a.b.c.d, what a dual-stack listener reports) counts as IPv4.
  bool Contains(bool addressV6, const std::uint8_t *address) const;
};

struct Options {
  std::vector<ListenAddress> listen;  // at least one after parsing
  std::uint16_t boards = 0xFFFF;      // bit b: board number b is served
  bool readOnly = false;
  unsigned maxClients = 16;
  std::uint64_t idleTimeoutUs = 60000000;  // 60 s
  std::vector<Network> allow;              // empty: every client address
  bool verbose = false;
  bool simControl = false;  // the native program's control lines on standard input
};

// Whether a client may stay connected.
bool ClientAllowed(const Options &options, bool v6, const std::uint8_t *address);

// The warning printed at start ("warning: ...", no line break) when a
// listener is reachable from other machines and no --allow limits who
// connects; "" otherwise.
std::string ExposureWarning(const Options &options);

// "127.0.0.1:502", "[::1]:502".
std::string EndpointText(const std::string &host, std::uint16_t port);

// What the program is built with: the options and commands it offers.
struct Features {
  bool simControl = false;  // the native program over the simulated platform
  bool service = false;     // the Windows program
};

enum class ParseResult {
  Serve,          // serve with `options`
  ServiceInstall, // register the service, which serves with `options` (given as `serviceArgs`)
  ServiceRemove,
  ServiceRun,     // started by the service manager: serve with `options` as a service
  Help,           // print `text` on standard output and exit 0
  Version,        // likewise
  Usage,          // print `text` on standard error and exit 2
};

struct Parsed {
  ParseResult result = ParseResult::Usage;
  Options options;
  std::vector<std::string> serviceArgs;  // the option words after "service install"
  std::string text;                      // with its final line break
};

// `args` are the words after the program's name.
Parsed ParseCommandLine(const std::vector<std::string> &args, const Features &features);

}  // namespace tobrelio_server
