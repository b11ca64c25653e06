/*
 * Turns the program's words and the lines of a configuration file into one Parsed result: what to
 * run and with which options, or what to print. ParseCommandLine looks for help and version first,
 * then gathers the words as Given entries, brings the file's lines into the same form and passes
 * both through Apply, the file's first, so that one set of checks serves both. The order matters
 * because list options append while the others overwrite. The helpers return false with a reason
 * in `why`, which ends up in a Usage result.
 */
#include "options.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <fstream>

#include "tobrelio_common/values.h"
#include "tobrelio_version.h"

namespace tobrelio_server {

namespace {

// The help is kept in pieces so that ParseCommandLine can leave out what the program's Features do
// not offer. The defaults quoted here are written by hand and must follow those in Options: 60s
// here is idleTimeoutUs = 60000000 there.
const char *const HelpBegin =
    "Usage: tobrelio-server [OPTIONS]\n"
    "       tobrelio-server --help | --version\n"
    "\n"
    "Serves the digital input/output boards over Modbus TCP, so that several\n"
    "programs, on this machine or others, use them at once. Opens the boards at\n"
    "start and switches all their outputs off, finds boards plugged in later,\n"
    "and closes and reopens a board that stops answering. Stops cleanly on\n"
    "Ctrl-C.\n"
    "\n"
    "  --listen HOST:PORT       address to listen on (default 127.0.0.1:502); may\n"
    "                           be given more than once; HOST is a numeric IPv4\n"
    "                           address or an IPv6 address in brackets\n"
    "                           ([::1]:502); PORT 0 takes any free port\n"
    "  --boards LIST            board numbers to serve, such as 3,5-7 (default\n"
    "                           0-15); the others answer exception 0x0B\n"
    "  --read-only              refuse every write (exception 01)\n"
    "  --max-clients N          most clients connected at once (default 64); a\n"
    "                           new client then takes the place of the one\n"
    "                           idle longest if it has been idle for longer\n"
    "                           than --idle-timeout, and is refused otherwise\n"
    "  --idle-timeout DURATION  close a connection that stops in the middle of\n"
    "                           a request, or does not take its response, for\n"
    "                           this long (default 60s); a connection idle\n"
    "                           between requests is kept while there is room\n"
    "  --board-timeout DURATION how long a board may take to accept a request,\n"
    "                           and as long to answer it (default 240ms); a\n"
    "                           client should wait at least twice as long\n"
    "  --allow CIDR,...         client addresses allowed to connect, such as\n"
    "                           192.168.1.0/24,10.0.0.7,fd00::/8; may be given\n"
    "                           more than once (default: any); others are closed\n"
    "                           at once\n"
    "  --verbose                one line on standard error per connection and\n"
    "                           per board event\n"
    "  --http HOST:PORT         serve the web panel and the HTTP API there too\n"
    "                           (default: off); may be given more than once\n"
    "  --http-host NAME         a host name the panel may be reached by, beside\n"
    "                           the address itself; may be given more than once\n"
    "  --http-token-file FILE   the token that HTTP writes must carry (default:\n"
    "                           a random one for each start, given to the panel);\n"
    "                           the panel then asks for it once, to log in\n"
    "  --http-login-for-reads   reads too need the panel's login or the token\n"
    "                           (needs --http-token-file)\n"
    "  --http-trusted-proxy ADDR  the reverse proxy in front of the panel: its\n"
    "                           X-Forwarded-For and X-Forwarded-Proto are believed,\n"
    "                           nobody else's\n"
    "  --labels FILE            names of the lines, as JSON; the panel edits them\n"
    "                           and saves them there\n"
    "  --http-poll DURATION     how often the inputs are read while a panel or\n"
    "                           an event stream is open (default 50ms)\n"
    "  --config FILE            read options from FILE too: one a line, named\n"
    "                           without the dashes (listen 0.0.0.0:502), '#'\n"
    "                           begins a comment line; an option given here\n"
    "                           replaces the file's\n";

// Continues the option list of HelpBegin directly, hence no empty line at its start.
const char *const HelpSimControl =
    "  --sim-control            read control lines for the simulated boards on\n"
    "                           standard input (see the README)\n";

// Printed after the option list and before HelpEnd when features.service is set; it opens with an
// empty line to stand apart from the options.
const char *const HelpService =
    "\n"
    "  tobrelio-server service install [OPTIONS]   register the Windows service\n"
    "                                               \"tobrelio-server\", started at\n"
    "                                               boot, which serves with its\n"
    "                                               configuration file\n"
    "  tobrelio-server service remove              stop and remove it\n"
    "\n"
    "  service install takes, beside the options above:\n"
    "  --config FILE            the service's file (default\n"
    "                           %ProgramData%\\tobrelio\\tobrelio-server.conf);\n"
    "                           the options given are written into it when it\n"
    "                           does not exist yet\n"
    "  --account NAME           the account it runs as (default\n"
    "                           NT AUTHORITY\\LocalService), one without a\n"
    "                           password\n"
    "  --firewall               let the Modbus ports through Windows Firewall\n";

const char *const HelpEnd =
    "\n"
    "A DURATION is a whole number with us, ms or s; a bare number is\n"
    "milliseconds. Modbus has no authentication: whoever reaches a listening\n"
    "address drives the boards.\n"
    "\n"
    "Exit status: 0 after a clean stop, 1 when it cannot serve (an address cannot\n"
    "be bound, a thread cannot be started), 2 a usage error or a bad configuration\n"
    "file.\n";

// Keeps the bare reason in `problem` beside the finished text, so that ParseCommandLine can take a
// reason from Apply and put the file's name and line before it.
Parsed Usage(const std::string &problem) {
  Parsed parsed;
  parsed.result = ParseResult::Usage;
  parsed.problem = problem;
  parsed.text = "tobrelio-server: " + problem + "\nTry 'tobrelio-server --help' for more information.\n";
  return parsed;
}

// The command line was right; the file it names is not, and --help would not
// tell why.
Parsed ConfigProblem(const std::string &problem) {
  // Only the text changes; the result stays Usage, so a bad file leads to exit status 2 just as a
  // bad command line does.
  Parsed parsed = Usage(problem);
  parsed.text = "tobrelio-server: " + problem + "\n";
  return parsed;
}

// One option as given: its name with the dashes, its value ("" for a flag),
// and for a line of the configuration file its number.
struct Given {
  std::string option;
  std::string value;
  // 0 for a word of the command line; lines of the file count from 1.
  std::size_t line;
};

// Tells the callers whether a value must follow, must not follow, or the name is wrong; each
// caller words the error itself.
enum class OptionKind { Unknown, Flag, Value };

// The server's own options; --config and the service's are the command
// line's alone.
OptionKind KindOf(const std::string &option, const Features &features) {
  // Without the feature, --sim-control falls through to Unknown and is refused like a misspelt
  // name.
  bool flag = option == "--read-only" || option == "--verbose" || option == "--http-login-for-reads" ||
              (option == "--sim-control" && features.simControl);
  // A name added here needs its own branch in Apply, because Apply takes whatever it does not
  // recognise for --allow.
  bool takesValue = option == "--listen" || option == "--boards" || option == "--max-clients" ||
                    option == "--idle-timeout" || option == "--allow" || option == "--board-timeout" ||
                    option == "--http" || option == "--http-host" || option == "--http-token-file" ||
                    option == "--http-poll" || option == "--labels" || option == "--http-trusted-proxy";
  return flag ? OptionKind::Flag : takesValue ? OptionKind::Value : OptionKind::Unknown;
}

// '\n' is absent because ParseConfigText splits the text there; '\r' is included so that files
// with CR LF line ends read the same as those with LF.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string Trimmed(const std::string &text) {
  // For text of blanks alone, `begin` runs up to `end` and the result is empty; the second loop
  // then stops at once.
  std::size_t begin = 0, end = text.size();
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The lines of a configuration file: "NAME VALUE" or "NAME" for a flag,
// NAME as on the command line without its dashes, the value the rest of the
// line; blank lines and lines that begin with '#' are skipped. On failure
// `why` is "LINE: reason".
bool ParseConfigText(std::string text, const Features &features, std::vector<Given> *out, std::string *why) {
  // Notepad begins a UTF-8 file with a byte order mark.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::size_t number = 0;
  // `begin` moves to one past each line break, so a break at the very end of the text does not
  // produce another, empty line.
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    // The last line may lack its line break.
    if (end == std::string::npos) end = text.size();
    std::string line = Trimmed(text.substr(begin, end - begin));
    begin = end + 1;
    // Counted before blank and comment lines are skipped, so that the number in an error is the
    // one an editor shows.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::size_t blank = 0;
    while (blank < line.size() && !Blank(line[blank])) ++blank;
    std::string name = line.substr(0, blank);
    std::string value = Trimmed(line.substr(blank));
    auto fail = [&](const std::string &reason) {
      *why = std::to_string(number) + ": " + reason;
      return false;
    };
    if (name[0] == '-') return fail("'" + name + "': write the option's name without the leading '--'");
    // KindOf would refuse this name as well, but as an unknown option, which would puzzle someone
    // who knows --config.
    if (name == "config") return fail("a configuration file cannot name another one");
    OptionKind kind = KindOf("--" + name, features);
    if (kind == OptionKind::Unknown) return fail("unknown option '" + name + "'");
    // A flag is set by its name alone: "verbose yes" is refused rather than the "yes" being
    // ignored.
    if (kind == OptionKind::Flag && !value.empty()) return fail("option '" + name + "' takes no value");
    if (kind == OptionKind::Value && value.empty()) return fail("option '" + name + "' needs a value");
    // The dashes are put back so that Apply, and the comparison with the command line's options,
    // see one spelling.
    out->push_back(Given{"--" + name, value, number});
  }
  return true;
}

// Reads plain digits: no sign, no blanks, though leading zeros are accepted, so "0502" is 502.
// `out` is written only on success.
bool DecimalUpTo(const std::string &text, unsigned limit, unsigned *out) {
  // Six digits give at most 999999, which cannot overflow `value`, so the limit can be checked
  // once after the loop.
  if (text.empty() || text.size() > 6) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > limit) return false;
  *out = value;
  return true;
}

// A numeric address into 4 or 16 bytes.
bool ParseAddress(const std::string &text, bool *v6, std::array<std::uint8_t, 16> *bytes) {
  // The overload with an error code reports malformed text by a return value where the other one
  // would throw.
  boost::system::error_code error;
  boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
  if (error) return false;
  *bytes = {};
  if (address.is_v4()) {
    auto four = address.to_v4().to_bytes();
    // An IPv4 address takes the first four bytes and the other twelve stay zero; ParseAllow brings
    // mapped addresses into the same layout.
    for (std::size_t i = 0; i < 4; ++i) (*bytes)[i] = four[i];
    *v6 = false;
  } else {
    *bytes = address.to_v6().to_bytes();
    *v6 = true;
  }
  return true;
}

// Splits the text into host and port by its first character, then checks both. `out` is written
// only when the whole text is right.
bool ParseListen(const std::string &text, ListenAddress *out, std::string *why) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    // In "[::1]:502" the "]:" is at 4, so the host is the three characters from 1, "::1", and the
    // port begins at 6. Searching for both characters together passes over the colons inside the
    // address.
    std::size_t close = text.find("]:");
    if (close == std::string::npos) {
      *why = "--listen: '" + text + "' is not [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    std::size_t colon = text.rfind(':');
    // The first and the last colon differ when there are several, as in "::1:502", where it is not
    // clear which one begins the port; such text must use brackets.
    if (colon == std::string::npos || text.find(':') != colon) {
      *why = "--listen: '" + text + "' is not HOST:PORT (an IPv6 address goes in brackets: [::1]:502)";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes;
  if (!ParseAddress(host, &v6, &bytes) || v6 != (text[0] == '[')) {
    *why = "--listen: '" + host + "' is not a numeric " + (text[0] == '[' ? "IPv6" : "IPv4") + " address";
    return false;
  }
  unsigned number = 0;
  if (!DecimalUpTo(port, 65535, &number)) {
    *why = "--listen: port '" + port + "' is not a number from 0 to 65535";
    return false;
  }
  // The host is stored as written, not in a normalised form.
  out->host = host;
  out->port = static_cast<std::uint16_t>(number);
  return true;
}

// Builds the mask in a local variable, so `out` keeps its old value when a later entry is wrong.
bool ParseBoards(const std::string &text, std::uint16_t *out, std::string *why) {
  std::uint16_t boards = 0;
  std::size_t begin = 0;
  // The comparison is <= so that an empty entry at the end is still looked at: "3," leaves `begin`
  // equal to the size, the entry is "" and DecimalUpTo refuses it. Empty text fails in the same
  // way.
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(begin, end - begin);
    std::size_t dash = entry.find('-');
    unsigned first = 0, last = 0;
    // A single number is read into both ends, making it a range of one. In "1-2-3" the part after
    // the first dash is "2-3", which is not a number.
    bool ok = dash == std::string::npos ? DecimalUpTo(entry, 15, &first) && DecimalUpTo(entry, 15, &last)
                                        : DecimalUpTo(entry.substr(0, dash), 15, &first) &&
                                              DecimalUpTo(entry.substr(dash + 1), 15, &last);
    if (!ok || first > last) {
      *why = "--boards: '" + entry + "' is not a board number 0 to 15 or a range such as 5-7";
      return false;
    }
    // "3,5-7" sets bits 3, 5, 6 and 7, which is 0x00E8. Boards named twice or in overlapping
    // ranges do no harm, since the bits are ORed.
    for (unsigned b = first; b <= last; ++b) boards = static_cast<std::uint16_t>(boards | 1u << b);
    begin = end + 1;
  }
  *out = boards;
  return true;
}

// Entries go into `out` as they are read, so those before a wrong one stay there on failure; the
// callers then give up the whole parse.
bool ParseAllow(const std::string &text, std::vector<Network> *out, std::string *why) {
  std::size_t begin = 0;
  // As in ParseBoards, <= makes a trailing comma or an empty list an error.
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(begin, end - begin);
    std::size_t slash = entry.find('/');
    Network network;
    // Without a slash, the count is npos and the whole entry is taken as the address.
    if (!ParseAddress(entry.substr(0, slash), &network.v6, &network.bytes)) {
      *why = "--allow: '" + entry + "' is not an address or a network such as 192.168.1.0/24";
      return false;
    }
    unsigned bits = network.v6 ? 128 : 32;
    // An address without a prefix length stands for that one client: all 32 or 128 bits must
    // match.
    network.prefixLength = bits;
    if (slash != std::string::npos && !DecimalUpTo(entry.substr(slash + 1), bits, &network.prefixLength)) {
      *why = "--allow: '" + entry + "' has a prefix length outside 0 to " + std::to_string(bits);
      return false;
    }
    // ::ffff:a.b.c.d is how IPv6 writes an IPv4 address, and an IPv4
    // client's address is judged as IPv4: the entry is taken as IPv4 too.
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (network.v6 && std::equal(mapped, mapped + 12, network.bytes.begin())) {
      if (network.prefixLength < 96) {
        *why = "--allow: '" + entry +
               "' reaches beyond the IPv4 addresses mapped into IPv6; give an IPv4 network";
        return false;
      }
      network.v6 = false;
      std::copy(network.bytes.begin() + 12, network.bytes.end(), network.bytes.begin());
      // Clears what is left of the IPv6 bytes, so that the entry looks as if it had been written
      // as IPv4.
      std::fill(network.bytes.begin() + 4, network.bytes.end(), 0);
      network.prefixLength -= 96;
    }
    out->push_back(network);
    begin = end + 1;
  }
  return true;
}

// Text that is not a numeric address counts as not loopback, which makes ExposureWarning lean
// towards warning.
bool IsLoopback(const std::string &host) {
  boost::system::error_code error;
  boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
  return !error && address.is_loopback();
}

// Sets what one option says; Serve, or Usage with the reason.
Parsed Apply(Options &options, const std::string &option, const std::string &value) {
  // Callers pass names that KindOf has accepted. Options held in vectors grow with each call; for
  // the others the last value wins. After a Usage result `options` may be partly changed, so it
  // must not be used.
  std::string why;
  if (option == "--read-only") {
    options.readOnly = true;
  } else if (option == "--verbose") {
    options.verbose = true;
  } else if (option == "--http-login-for-reads") {
    options.httpLoginForReads = true;
  } else if (option == "--labels") {
    // An empty value can come from "--labels=" on the command line; in a configuration file
    // ParseConfigText has refused it already.
    if (value.empty()) return Usage("--labels: the file name is empty");
    options.labelsFile = value;
  } else if (option == "--http-trusted-proxy") {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes;
    // The parsed bytes serve only as a check; the address is kept as text.
    if (!ParseAddress(value, &v6, &bytes))
      return Usage("--http-trusted-proxy: '" + value + "' is not a numeric IPv4 or IPv6 address");
    options.httpTrustedProxy = value;
  } else if (option == "--sim-control") {
    options.simControl = true;
  } else if (option == "--listen") {
    ListenAddress listen;
    if (!ParseListen(value, &listen, &why)) return Usage(why);
    options.listen.push_back(listen);
  } else if (option == "--boards") {
    // Replaces the mask instead of adding to it: "--boards 3 --boards 5" serves board 5 alone.
    if (!ParseBoards(value, &options.boards, &why)) return Usage(why);
  } else if (option == "--max-clients") {
    unsigned count = 0;
    // DecimalUpTo has no lower limit, so 0 is excluded here.
    if (!DecimalUpTo(value, 1024, &count) || count == 0)
      return Usage("--max-clients: '" + value + "' is not a number from 1 to 1024");
    options.maxClients = count;
  } else if (option == "--idle-timeout") {
    if (!tobrelio::common::ParseDuration(value, &options.idleTimeoutUs, &why))
      return Usage("--idle-timeout: " + why);
    // The field is in microseconds, so 1000 is 1ms. The value has been stored by now, but the
    // Usage result discards it.
    if (options.idleTimeoutUs < 1000) return Usage("--idle-timeout: the time-out must be at least 1ms");
  } else if (option == "--board-timeout") {
    if (!tobrelio::common::ParseDuration(value, &options.boardTimeoutUs, &why))
      return Usage("--board-timeout: " + why);
    if (options.boardTimeoutUs < 1000 || options.boardTimeoutUs > 60000000)
      return Usage("--board-timeout: the time-out must be from 1ms to 60s");
  } else if (option == "--http") {
    ListenAddress listen;
    // ParseListen begins its reasons with "--listen:", so the name up to the first colon is
    // exchanged: "--listen: port 'x' is not..." becomes "--http: port 'x' is not...". A reason
    // without a colon would make substr throw.
    if (!ParseListen(value, &listen, &why)) return Usage("--http" + why.substr(why.find(':')));
    options.http.push_back(listen);
  } else if (option == "--http-host") {
    // Refuses blanks, line breaks and the characters that separate a host from the rest of a URL;
    // whether the name exists is not looked up.
    if (value.empty() || value.find_first_of(" \t\r\n/@") != std::string::npos)
      return Usage("--http-host: '" + value + "' is not a host name");
    options.httpHosts.push_back(value);
  } else if (option == "--http-token-file") {
    if (value.empty()) return Usage("--http-token-file: the file name is empty");
    options.httpTokenFile = value;
  } else if (option == "--http-poll") {
    if (!tobrelio::common::ParseDuration(value, &options.httpPollUs, &why))
      return Usage("--http-poll: " + why);
    // From 10000 to 10000000 microseconds, both ends included.
    if (options.httpPollUs < 10000 || options.httpPollUs > 10000000)
      return Usage("--http-poll: the period must be from 10ms to 10s");
  } else {
    // The one name left is --allow, as long as each other option that KindOf accepts has a branch
    // above.
    if (!ParseAllow(value, &options.allow, &why)) return Usage(why);
  }
  // A Parsed starts out as Usage, so success has to be set explicitly.
  Parsed parsed;
  parsed.result = ParseResult::Serve;
  return parsed;
}

}  // namespace

bool ReadConfigFile(const std::string &path, std::string *text, std::string *why) {
  // Binary mode hands over the bytes unchanged; the '\r' of Windows line ends is trimmed later by
  // ParseConfigText.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot open the file";
    return false;
  }
  // Room for one byte more than allowed: if that byte gets filled, the file is too long, and the
  // rest of it need not be read.
  text->assign(LongestConfig + 1, '\0');
  // A file shorter than the buffer ends the read with the eof and fail bits set, which is the
  // normal case here. So only bad(), a real read error, is tested, and gcount() gives the true
  // length.
  in.read(&(*text)[0], static_cast<std::streamsize>(text->size()));
  if (in.bad()) {
    *why = "cannot read the file";
    return false;
  }
  text->resize(static_cast<std::size_t>(in.gcount()));
  // Exactly 1048576 bytes are accepted; 1048577 are not.
  if (text->size() > LongestConfig) {
    *why = "the file is longer than " + std::to_string(LongestConfig) + " bytes";
    return false;
  }
  return true;
}

// Names the first listener that is not on loopback and stops there. The text must keep its
// "warning: " beginning, by which ClassifyLine files it as a Warning event.
std::string ExposureWarning(const std::vector<ListenAddress> &bound, const std::vector<Network> &allow) {
  // A single --allow entry silences the warning, however wide its network is.
  if (!allow.empty()) return "";
  for (const ListenAddress &listen : bound) {
    if (!IsLoopback(listen.host))
      return "warning: listening on " + EndpointText(listen.host, listen.port) +
             ", which other machines may reach, and any client is allowed: Modbus has no "
             "authentication; limit the clients with --allow";
  }
  return "";
}

Parsed ParseCommandLine(const std::vector<std::string> &args, const Features &features) {
  Parsed parsed;
  parsed.result = ParseResult::Serve;
  std::size_t first = 0;
  // "service" is a command only as the first word; anywhere else it is an unexpected argument or
  // an option's value.
  if (!args.empty() && args[0] == "service") {
    if (!features.service) return Usage("the service commands are for the Windows program only");
    if (args.size() < 2) return Usage("service: missing install, remove or run");
    if (args[1] == "install") {
      parsed.result = ParseResult::ServiceInstall;
    } else if (args[1] == "remove") {
      parsed.result = ParseResult::ServiceRemove;
      // Returns before the options are looked at, so "service remove --help" is a usage error and
      // not a request for help.
      if (args.size() > 2) return Usage("service remove: unexpected argument '" + args[2] + "'");
      return parsed;
    } else if (args[1] == "run") {
      parsed.result = ParseResult::ServiceRun;
    } else {
      return Usage("service: unknown command '" + args[1] + "'");
    }
    // The words after "service install" or "service run" are options, read by the same loops as
    // those of a plain start.
    first = 2;
  }

  // A pass of its own before any option is checked, so that --help and --version work even when
  // another word on the line is wrong.
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "-h" || arg == "--help") {
      parsed.result = ParseResult::Help;
      parsed.text = std::string(HelpBegin) + (features.simControl ? HelpSimControl : "") +
                    (features.service ? HelpService : "") + HelpEnd;
      return parsed;
    }
    if (arg == "-v" || arg == "--version") {
      parsed.result = ParseResult::Version;
      // The native program serves simulated boards only: it says so, so
      // that nobody takes them for real ones.
      parsed.text = features.simControl
                        ? "tobrelio-server " TOBRELIO_VERSION_STRING
                          " (simulated)\n"
                          "Serves simulated boards only, those that TOBRELIO_SIM_BOARDS describes\n"
                          "(TOBRELIO_SIM_BOARDS=3,5: boards 3 and 5); never a real board.\n"
                        : "tobrelio-server " TOBRELIO_VERSION_STRING "\n";
      return parsed;
    }
  }

  // The options are collected and not applied yet: the file named by --config, perhaps in the last
  // word, has to be applied before them.
  std::vector<Given> given;
  bool install = parsed.result == ParseResult::ServiceInstall;
  for (std::size_t i = first; i < args.size(); ++i) {
    std::string option = args[i];
    std::string value;
    bool hasValue = false;
    std::size_t equals = option.find('=');
    // Splits at the first '=', so "--labels=a=b" gives the value "a=b". A word without the two
    // dashes is left whole.
    if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
      hasValue = true;
    }
    // Options of "service install" itself, not of the server it installs.
    bool installFlag = install && option == "--firewall";
    bool installValue = install && option == "--account";
    OptionKind kind = installFlag                            ? OptionKind::Flag
                      : installValue || option == "--config" ? OptionKind::Value
                                                             : KindOf(option, features);
    if (kind == OptionKind::Unknown) {
      // A lone "-" is reported as an unexpected argument, not as an option.
      if (option.size() > 1 && option[0] == '-') return Usage("unknown option '" + option + "'");
      return Usage("unexpected argument '" + option + "'");
    }
    if (kind == OptionKind::Flag && hasValue) return Usage("option '" + option + "' takes no value");
    if (kind == OptionKind::Value && !hasValue) {
      if (i + 1 >= args.size()) return Usage("option '" + option + "' needs a value");
      // The next word is the value whatever it looks like, even when it begins with dashes;
      // advancing `i` keeps it from being read as an option.
      value = args[++i];
    }
    if (option == "--config") {
      // A non-empty name is the sign that --config was seen, which is why an empty one must be
      // refused below.
      if (!parsed.configFile.empty()) return Usage("option '--config' may be given once");
      if (value.empty()) return Usage("--config: the file name is empty");
      parsed.configFile = value;
    } else if (option == "--firewall") {
      parsed.firewall = true;
    } else if (option == "--account") {
      if (value.empty()) return Usage("--account: the account name is empty");
      parsed.account = value;
    } else {
      given.push_back(Given{option, value, 0});
      if (install) {
        parsed.serviceArgs.push_back(option);
        if (kind == OptionKind::Value) parsed.serviceArgs.push_back(value);
        // A line break would begin another line of the file.
        if (value.find_first_of("\r\n") != std::string::npos)
          return Usage("option '" + option + "': a value with a line break cannot be written into the file");
        // substr(2) drops the dashes, the form in which ParseConfigText expects a name.
        parsed.configLines.push_back(option.substr(2) + (kind == OptionKind::Value ? " " + value : ""));
      }
    }
  }

  // The file's options first, each but those the command line names, which
  // win: a list given there replaces the file's list.
  std::vector<Given> fromFile;
  // The installation writes the file or checks it itself.
  if (!parsed.configFile.empty() && !install) {
    std::string text, why;
    if (!features.readFile(parsed.configFile, &text, &why))
      return ConfigProblem(parsed.configFile + ": " + why);
    // `why` begins with the line number, so no blank follows the colon: "FILE:3: unknown option
    // 'x'".
    if (!ParseConfigText(text, features, &fromFile, &why))
      return ConfigProblem(parsed.configFile + ":" + why);
    parsed.options.configFile = parsed.configFile;
  }
  Options &options = parsed.options;
  for (const Given &line : fromFile) {
    bool overridden = false;
    // Compares names alone, so one --listen on the command line sets aside all the listen lines of
    // the file.
    for (const Given &word : given) overridden = overridden || word.option == line.option;
    // A line the command line overrides must still be right.
    Options ignored;
    // An overridden line is applied to a throwaway Options: its mistakes are still reported, but
    // its value goes nowhere.
    Parsed applied = Apply(overridden ? ignored : options, line.option, line.value);
    if (applied.result == ParseResult::Usage) {
      std::string why = applied.problem;
      // The file names its options without the dashes.
      if (why.compare(0, 2, "--") == 0) why.erase(0, 2);
      return ConfigProblem(parsed.configFile + ":" + std::to_string(line.line) + ": " + why);
    }
  }
  // Applied after the file's options, so single values replace the defaults; the first wrong word
  // ends the parse.
  for (const Given &word : given) {
    Parsed applied = Apply(options, word.option, word.value);
    if (applied.result == ParseResult::Usage) return applied;
  }
  // Checked after both sources are merged, since the flag may come from one and the token file
  // from the other.
  if (options.httpLoginForReads && options.httpTokenFile.empty())
    return Usage("--http-login-for-reads needs --http-token-file: the token of each start is in the page");
  // The default is added last and not set in Options, because --listen appends: set beforehand,
  // port 502 on loopback would stay beside the addresses asked for.
  if (options.listen.empty()) options.listen.push_back(ListenAddress{"127.0.0.1", 502});
  return parsed;
}

}  // namespace tobrelio_server
