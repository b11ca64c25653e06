// The panel's login: sessions that POST /api/login hands out for the token,
// and the slowing down of clients that guess it. Both are bounded in size,
// whatever clients send, and safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "board_object.h"  // Clock
#include "tobrelio_common/mutex.h"

namespace tobrelio_server {

class Sessions {
 public:
  static constexpr std::size_t MaxSessions = 64;  // then a login ends the oldest session
  static constexpr std::chrono::hours Lifetime{8};
  static constexpr std::size_t IdBytes = 32;  // 256 bits, from the system's random source

  // A new session's id (base64url, without padding), or "" when the random
  // source cannot be read.
  std::string Begin(Clock::time_point now);
  // Whether `id` names a session that has not ended or expired; every
  // stored id is compared, each in constant time.
  bool Live(const std::string &id, Clock::time_point now) const;
  void End(const std::string &id);
  std::size_t Count() const;

 private:
  struct Entry {
    std::string id;
    Clock::time_point expires;
  };
  mutable tobrelio::common::Mutex lock_;
  std::list<Entry> entries_;  // under lock_, oldest first
};

// Wrong tokens from one client address: the first few cost nothing (a
// person mistypes), then each further failure makes the client wait before
// its next try, twice as long as the time before, up to a minute. A right
// token ends the count.
class LoginThrottle {
 public:
  static constexpr unsigned FreeFailures = 3;
  static constexpr std::chrono::seconds LongestWait{60};
  // A client not heard of for this long starts afresh.
  static constexpr std::chrono::minutes Memory{15};
  // Clients remembered at most; then the one that failed longest ago goes.
  static constexpr std::size_t MaxClients = 1024;

  // Whole seconds `client` must still wait before a token of its is looked
  // at (Retry-After); 0 when it may try now.
  unsigned Wait(const std::string &client, Clock::time_point now) const;
  // A wrong token from `client`: its failures in a row, this one counted.
  unsigned Failed(const std::string &client, Clock::time_point now);
  void Succeeded(const std::string &client);

 private:
  struct Entry {
    std::string client;
    unsigned failures = 0;
    Clock::time_point last;   // the last failure
    Clock::time_point until;  // no try before
  };
  mutable tobrelio::common::Mutex lock_;
  std::vector<Entry> entries_;  // under lock_
};

}  // namespace tobrelio_server
