/*
 * Decides from header texts and the connection's addresses whether a request is served and whether
 * it may write. HeadersOf reduces the header lines to the fields the other checks read, and marks
 * repeated ones so that they cannot pass as single. HostAllowed takes both the Host and the
 * configured names apart with the same parser, so the two are compared in one form. WriteRefusal
 * then combines the server's settings, the Origin, the token and the session. The functions keep
 * no state, and text they cannot parse leads to a refusal.
 */
#include "security.h"

#include <boost/asio/ip/address.hpp>

namespace tobrelio_server {

namespace {

// A Host header, or a --http-host value, taken apart.
struct HostPort {
  std::string host;  // lower case, without brackets
  // Set for an IPv6 address; a colon inside `host` is accepted only then.
  bool bracketed = false;
  bool hasPort = false;
  std::uint16_t port = 0;
};

// Changes ASCII letters only, whatever the locale, so bytes above 127 stay as they are and
// NameCharacter refuses them.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
}

// "name", "name:8080", "1.2.3.4:80", "[::1]:8080". Anything else (user
// information, a path, an IPv6 address without brackets, an empty port) is
// no host of ours.
bool Split(const std::string &text, HostPort *out) {
  // What follows the host: empty, or a colon and the port. On false `out` may be half filled, so
  // callers must not use it.
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    out->host = text.substr(1, close - 1);
    out->bracketed = true;
    rest = text.substr(close + 1);
  } else {
    std::size_t colon = text.find(':');
    // Without a colon both searches give npos and are equal. "::1" has two colons, the positions
    // differ, and it is refused.
    if (colon != text.rfind(':')) return false;
    out->host = text.substr(0, colon);
    if (colon != std::string::npos) rest = text.substr(colon);
  }
  if (out->host.empty()) return false;
  for (char &c : out->host) {
    c = Lower(c);
    if (!NameCharacter(c) || (c == ':' && !out->bracketed)) return false;
  }
  if (rest.empty()) return true;
  // A colon and one to five digits, so the sum below stays at 99999 or less and cannot overflow
  // before it is checked against 65535.
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
  unsigned port = 0;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    // ":8080" runs through 8, 80, 808 and 8080.
    port = port * 10 + static_cast<unsigned>(rest[i] - '0');
  }
  if (port > 65535) return false;
  out->hasPort = true;
  out->port = static_cast<std::uint16_t>(port);
  return true;
}

// Compares parsed addresses rather than texts, so "[0:0:0:0:0:0:0:1]" matches a connection to ::1.
// A host that is a name fails to parse and is no match.
bool SameAddress(const HostPort &host, const boost::asio::ip::address &local) {
  boost::system::error_code error;
  boost::asio::ip::address address = boost::asio::ip::make_address(host.host, error);
  // An IPv6 address in a Host header always has brackets, an IPv4 one never.
  return !error && address.is_v6() == host.bracketed && address == local;
}

bool SameText(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool HostAllowed(const std::string &host, const Arrival &arrival, const std::vector<std::string> &names) {
  HostPort sent;
  if (!Split(host, &sent)) return false;
  boost::system::error_code error;
  const boost::asio::ip::address local = boost::asio::ip::make_address(arrival.localAddress, error);
  // Without a known local address nothing can be compared, so even a configured name does not
  // help.
  if (error) return false;
  // A browser leaves out the port of its scheme, and we speak plain HTTP.
  const std::uint16_t port = sent.hasPort ? sent.port : 80;
  if (port == arrival.localPort) {
    if (SameAddress(sent, local)) return true;
    // Only this machine reaches a loopback address, and only this machine
    // says what "localhost" means.
    if (!sent.bracketed && sent.host == "localhost" && local.is_loopback()) return true;
  }
  for (const std::string &name : names) {
    HostPort given;
    // A configured name that does not parse matches nothing; the rest are still tried.
    if (!Split(name, &given)) continue;
    // A name with a port is held to that port, not to the connection's: "panel:80" accepts the
    // Host "panel" on a listener at 8080. A name without one needs the listener's port.
    if (given.host == sent.host && port == (given.hasPort ? given.port : arrival.localPort)) return true;
  }
  return false;
}

WriteHeaders HeadersOf(const std::vector<HeaderLine> &lines) {
  WriteHeaders headers;
  unsigned origins = 0, tokens = 0;
  for (const HeaderLine &line : lines) {
    if (SameText(line.name, "Host")) {
      // The first value is kept while the lines are counted; the counts decide after the loop
      // whether it stands.
      if (++headers.hosts == 1) headers.host = line.value;
    } else if (SameText(line.name, "Origin")) {
      if (++origins == 1) headers.origin = line.value;
    } else if (SameText(line.name, "X-Tobrelio-Token")) {
      if (++tokens == 1) headers.token = line.value;
    } else if (SameText(line.name, "Cookie")) {
      headers.cookie += (headers.cookie.empty() ? "" : "; ") + line.value;
    } else if (SameText(line.name, "X-Forwarded-Proto")) {
      // The last line wins here, as an assignment replaces what an earlier line gave.
      headers.forwardedProto = line.value;
    } else if (SameText(line.name, "X-Forwarded-For")) {
      headers.forwardedFor = line.value;
    }
  }
  // The count itself stays in `hosts`, so that none and several can both be told from one.
  if (headers.hosts != 1) headers.host.clear();
  headers.hasOrigin = origins > 0;
  if (origins > 1) headers.origin.clear();
  headers.hasToken = tokens > 0;
  if (tokens > 1) headers.token.clear();
  return headers;
}

std::vector<std::string> SessionCookies(const std::string &cookie) {
  static const std::string name = "tobrelio_session=";
  std::vector<std::string> ids;
  std::size_t begin = 0;
  while (begin < cookie.size()) {
    // In "theme=dark; tobrelio_session=abc" the first piece ends at 10 and does not match. The
    // next begins at 11, its text at 12, and the 17 characters of `name` leave the id "abc" from
    // 29 to 32.
    std::size_t end = cookie.find(';', begin);
    if (end == std::string::npos) end = cookie.size();
    std::size_t first = cookie.find_first_not_of(" \t", begin);
    if (first != std::string::npos && first < end && cookie.compare(first, name.size(), name) == 0) {
      // The length cannot go below zero: `name` holds no semicolon, so a match lies wholly before
      // `end`.
      std::string id = cookie.substr(first + name.size(), end - first - name.size());
      while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
      // Each matching cookie is kept, repeated or empty ones too; Sessions::Live answers false for
      // an empty id.
      ids.push_back(id);
    }
    begin = end + 1;
  }
  return ids;
}

bool OwnOrigin(const WriteHeaders &request, const Arrival &arrival) {
  return request.hosts == 1 &&
         SameText(request.origin, (arrival.secure ? "https://" : "http://") + request.host);
}

std::string WriteRefusal(const WriteHeaders &request, const Arrival &arrival, bool readOnly,
                         const std::string &token, bool session) {
  // The order matters: the server's own settings refuse first, then a foreign Origin, so that a
  // right token or a live session cannot outweigh them.
  if (readOnly) return "the server is read-only (--read-only)";
  if (!arrival.writable)
    return "writes are refused on this address: it is not a loopback address and no --http-token-file is "
           "given";
  // An Origin is sent by browsers, and names the page's site: only the
  // panel, served from this very host, may write from a browser.
  if (request.hasOrigin && !OwnOrigin(request, arrival))
    return "writes from another site are refused (Origin)";
  if (request.hasToken) {
    // A token that was sent decides alone: when it is wrong, a live session does not rescue the
    // write.
    if (!SameSecret(request.token, token)) return "a write needs the server's token in X-Tobrelio-Token";
    return "";
  }
  // A session is a browser's: it writes from the panel's page, which
  // always says so.
  if (session && request.hasOrigin) return "";
  if (session) return "a write with the panel's session must come from the panel's page (Origin)";
  return "a write needs the server's token in X-Tobrelio-Token, or the panel's login";
}

bool SameSecret(const std::string &given, const std::string &expected) {
  // An unset token matches nothing, not even an empty one sent.
  if (expected.empty()) return false;
  // Starts at 1 when the lengths differ, so that no run of equal bytes can bring it back to 0.
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  // Runs over the expected length whatever was sent, with 0 in place of missing bytes. Differences
  // are gathered with OR and never end the loop: 'a' against 'b' leaves 3.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char sent = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= sent ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

bool ListenerWritable(const std::string &host, bool tokenFromFile) {
  if (tokenFromFile) return true;
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, error);
  // A text that is not a numeric address, "localhost" included, fails to parse and counts as not
  // writable.
  return !error && address.is_loopback();
}

// The policy has no 'unsafe-inline', so browsers refuse inline scripts and styles in the page;
// images may also come from data: URLs. The size must agree with the declaration in the header.
const FixedHeader ResponseHeaders[4] = {
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

}  // namespace tobrelio_server
