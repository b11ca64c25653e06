/*
 * Splits a board server's URL into host, port, path prefix and Host header text, refusing anything
 * outside narrow character sets. ParseServerUrl cuts the authority at the first '/' after the
 * scheme, takes host and port from it, then checks the rest as the path. The result is built in a
 * local and copied out at the end, so a failure leaves `*out` untouched and sets `*why`.
 */
#include "server_url.h"

namespace tobrelctl {

namespace {

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsPathCharacter(char c) { return IsHostCharacter(c) || c == '/' || c == '_' || c == '~' || c == '%'; }

}  // namespace

bool ParseServerUrl(const std::string &text, ServerUrl *out, std::string *why) {
  const std::string scheme = "http://";
  auto fail = [&](const std::string &problem) {
    *why = "'" + text + "' " + problem;
    return false;
  };
  if (text.compare(0, scheme.size(), scheme) != 0)
    return fail("is not an http:// URL (the board server speaks plain HTTP: http://HOST:PORT)");
  std::size_t at = scheme.size();
  std::size_t end = text.find('/', at);
  if (end == std::string::npos) end = text.size();
  const std::string authority = text.substr(at, end - at);
  ServerUrl url;
  std::size_t portAt = std::string::npos;
  // Brackets are handled apart because an IPv6 address itself contains colons, which would be
  // taken for the port's.
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos || close == 1) return fail("has an IPv6 address without its ']'");
    url.host = authority.substr(1, close - 1);
    for (char c : url.host)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
            c == '.'))
        return fail("has a character that no IPv6 address has");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return fail("has something after its IPv6 address that is no port");
      portAt = close + 2;
    }
  } else {
    std::size_t colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) portAt = colon + 1;
    for (char c : url.host)
      if (!IsHostCharacter(c))
        return fail("has a character that no host name has (only letters, digits, '-' and '.')");
  }
  if (url.host.empty()) return fail("names no host");
  url.port = "80";
  if (portAt != std::string::npos) {
    std::string port = authority.substr(portAt);
    unsigned long value = 0;
    for (char c : port) {
      // Testing `value` before it grows stops a long digit string early, so the multiplication
      // cannot overflow.
      if (c < '0' || c > '9' || value > 65535) return fail("has a port that is no number from 1 to 65535");
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    // Catches what the loop lets through: "host:" with no digits, 0, and a last digit that passes
    // the limit, as in 65536.
    if (port.empty() || value == 0 || value > 65535)
      return fail("has a port that is no number from 1 to 65535");
    // Written back from the number, which drops leading zeros: "080" becomes "80".
    url.port = std::to_string(value);
  }
  url.prefix = text.substr(end);
  for (char c : url.prefix)
    if (!IsPathCharacter(c)) return fail("has a path with a character other than letters, digits and -._~%/");
  while (!url.prefix.empty() && url.prefix.back() == '/') url.prefix.pop_back();
  url.hostHeader = authority;
  *out = url;
  return true;
}

}  // namespace tobrelctl
