// The URL of a board server, as --server takes it: http://HOST[:PORT][/PATH].
#pragma once

#include <string>

namespace tobrelctl {

struct ServerUrl {
  std::string host;        // a name, an IPv4 address, or an IPv6 address without its brackets
  std::string port;        // "80" when the URL names none
  std::string prefix;      // the path before /api/..., without a final '/'; "" for none
  std::string hostHeader;  // what the request's Host says: as the URL has it
};

// Only plain http: the server speaks nothing else. Nothing that could end a
// header line or start another part of a request (spaces, control
// characters, '@', '?', '#') is taken, so the URL cannot add to a request.
bool ParseServerUrl(const std::string &text, ServerUrl *out, std::string *why);

inline bool CheckServerUrl(const std::string &text, std::string *why) {
  ServerUrl url;
  return ParseServerUrl(text, &url, why);
}

}  // namespace tobrelctl
