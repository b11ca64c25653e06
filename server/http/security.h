// What the HTTP layer checks before it lets a request reach the boards,
// apart from the sockets, so that each rule can be tried directly.
//
// Host: a page from another site can make the browser send requests to us
// under a name of its own that it points at our address (DNS rebinding); the
// browser then treats our answers as that site's. A request is served only
// when its Host names the address the connection reached, a name given with
// --http-host, or "localhost" on a loopback address, each with the port the
// connection reached.
//
// Writes: a page from another site can send a PUT only after a preflight we
// never grant (no Access-Control-Allow-Origin is ever sent), and could not
// read the token anyway. A write must come from no site (Origin absent: a
// program) or from the panel's own origin, and carry the token
// (X-Tobrelio-Token), or come from the panel's own origin with a session of
// the login (a cookie the browser sends to no other site's requests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tobrelio_server {

// Where a request came in.
struct Arrival {
  // The connection's local address without brackets (an IPv4 address mapped
  // into IPv6 given as IPv4) and port: what the Host header must name.
  std::string localAddress;
  std::uint16_t localPort = 0;
  // The listener takes writes: it listens on a loopback address, or the
  // token comes from --http-token-file.
  bool writable = false;
  // The client's address, for the login's count of wrong tokens and the
  // log: the peer's, or the one the trusted proxy names.
  std::string client;
  // The request came through the trusted proxy over HTTPS: the panel's
  // origin is https, and the session cookie is Secure.
  bool secure = false;
};

// Whether `host`, the Host header as sent ("" when there was none), names
// the connection's own address or one of `names` (--http-host: a name, or a
// name and a port) with the right port.
bool HostAllowed(const std::string &host, const Arrival &arrival, const std::vector<std::string> &names);

// The headers of a request that decide what it may do.
struct WriteHeaders {
  unsigned hosts = 0;  // Host headers sent: exactly one is valid
  std::string host;    // as sent, when there was one
  bool hasOrigin = false;
  std::string origin;  // when there was one
  bool hasToken = false;
  std::string token;                         // X-Tobrelio-Token, when there was one
  std::string cookie;                        // every Cookie header, joined with "; "
  std::string forwardedProto, forwardedFor;  // X-Forwarded-*, as sent (last of each)
};

struct HeaderLine {
  std::string name;  // in any case
  std::string value;
};

// The headers above from all the header lines of a request. A header that
// must be one (Host, Origin, X-Tobrelio-Token) and came twice is kept as
// present but empty: two Origins are never taken for none, nor two tokens
// for one.
WriteHeaders HeadersOf(const std::vector<HeaderLine> &lines);

// The session ids of tobrelio_session cookies in a Cookie header.
std::vector<std::string> SessionCookies(const std::string &cookie);

// The panel's own origin for a request: "http://" and its Host, or
// "https://" through the trusted proxy over HTTPS.
bool OwnOrigin(const WriteHeaders &request, const Arrival &arrival);

// Why a write is refused, or "" when it may go ahead. `token` is the one
// the server expects; `session` whether the request carries a live session.
std::string WriteRefusal(const WriteHeaders &request, const Arrival &arrival, bool readOnly,
                         const std::string &token, bool session);

// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string &given, const std::string &expected);

// Whether writes can be taken on a listener at `host` (a numeric address):
// on a loopback address, or anywhere with a token from a file. The token
// made at each start is given to whoever loads the panel, so on an address
// others reach it would protect nothing.
bool ListenerWritable(const std::string &host, bool tokenFromFile);

// The headers every response carries: the panel's page may load only its
// own scripts and styles and talk only to this server, may not be framed,
// and nothing is cached (the page holds the token of this start).
struct FixedHeader {
  const char *name;
  const char *value;
};
extern const FixedHeader ResponseHeaders[4];

}  // namespace tobrelio_server
