// The server's command line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "addresses.h"

namespace tobrelio_server {

struct Options {
  std::vector<ListenAddress> listen;  // at least one after parsing
  std::uint16_t boards = 0xFFFF;      // bit b: board number b is served
  bool readOnly = false;
  unsigned maxClients = 64;
  std::uint64_t idleTimeoutUs = 60000000;  // 60 s
  std::vector<Network> allow;              // empty: every client address
  bool verbose = false;
  bool simControl = false;  // the native program's control lines on standard input
  // Each exchange with a board: at most this long to take the request, and
  // as long for the answer, so that a client hears of a silent board (0x0B)
  // before it gives up waiting itself.
  std::uint64_t boardTimeoutUs = 240000;
  // The web panel and the HTTP API: off while `http` is empty.
  std::vector<ListenAddress> http;
  std::vector<std::string> httpHosts;  // names the panel may be reached by
  std::string httpTokenFile;           // "": a random token for each start
  std::uint64_t httpPollUs = 50000;
  std::string configFile;          // --config, as given; "" without
  bool httpLoginForReads = false;  // reads too need the login (or the token)
  std::string labelsFile;          // the lines' names: "" for none
  std::string httpTrustedProxy;    // a numeric address whose X-Forwarded-* are believed
};

// The warning printed at start ("warning: ...", no line break) when a
// listener is reachable from other machines and no --allow limits who
// connects; "" otherwise.
// `bound`: the Modbus listeners as bound (port 0 replaced by the real one).
std::string ExposureWarning(const std::vector<ListenAddress> &bound, const std::vector<Network> &allow);

// The longest configuration file read: a few dozen lines in practice.
constexpr std::size_t LongestConfig = 1 << 20;

// Reads a configuration file of at most LongestConfig bytes with the C++
// library.
bool ReadConfigFile(const std::string &path, std::string *text, std::string *why);

// What the program is built with: the options and commands it offers.
struct Features {
  bool simControl = false;  // the native program over the simulated platform
  bool service = false;     // the Windows program
  // Reads the whole --config file into `text`; on failure says why (without
  // the file's name). Tests give files of their own.
  std::function<bool(const std::string &path, std::string *text, std::string *why)> readFile = ReadConfigFile;
};

enum class ParseResult {
  Serve,           // serve with `options`
  ServiceInstall,  // register the service, which serves with `options` (given as `serviceArgs`)
  ServiceRemove,
  ServiceRun,  // started by the service manager: serve with `options` as a service
  Help,        // print `text` on standard output and exit 0
  Version,     // likewise
  Usage,       // print `text` on standard error and exit 2
};

struct Parsed {
  ParseResult result = ParseResult::Usage;
  Options options;  // the configuration file's, then the command line's
  // "service install": the server's option words given after it, without
  // --config and the options of the installation itself.
  std::vector<std::string> serviceArgs;
  // The same as lines of a configuration file ("listen 0.0.0.0:502").
  std::vector<std::string> configLines;
  std::string configFile;  // --config FILE
  std::string account;     // "service install --account NAME"
  bool firewall = false;   // "service install --firewall"
  std::string text;        // with its final line break
  // Usage: the reason alone, "FILE:LINE: why" for a line of the configuration
  // file.
  std::string problem;
};

// `args` are the words after the program's name.
Parsed ParseCommandLine(const std::vector<std::string> &args, const Features &features);

}  // namespace tobrelio_server
