/*
 * Makes and checks the login's session ids, and counts each client's wrong tokens to set a growing
 * wait. The two classes are independent, each with its own mutex and a bounded store, and take the
 * time from the caller. For the throttle the caller asks Wait before it looks at a token, then
 * reports the outcome with Failed or Succeeded; Failed does not itself check whether a wait is
 * running.
 */
#include "sessions.h"

#include <algorithm>

#include "random.h"
#include "security.h"

namespace tobrelio_server {

using tobrelio::common::Mutex;

namespace {

std::string Base64Url(const unsigned char *bytes, std::size_t count) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  unsigned bits = 0, value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = (value << 8) | bytes[i];
    bits += 8;
    // At most 4 bits are left over from the byte before, so `bits` reaches 12 at most; older bits
    // shifted out of `value` are already written.
    while (bits >= 6) {
      bits -= 6;
      text += digits[(value >> bits) & 0x3F];
    }
  }
  // 32 bytes are 256 bits: 42 digits take 252, and the last 4 are moved up by 2 to make a 43rd.
  if (bits > 0) text += digits[(value << (6 - bits)) & 0x3F];
  return text;
}

}  // namespace

std::string Sessions::Begin(Clock::time_point now) {
  unsigned char bytes[IdBytes];
  // Drawn before the lock is taken, so a slow source holds up no other caller.
  if (!SystemRandom(bytes, sizeof bytes)) return "";
  Entry entry{Base64Url(bytes, sizeof bytes), now + Lifetime};
  std::lock_guard<Mutex> locked(lock_);
  // Expired sessions go first, so that a live one is dropped only when 64 are still left. All have
  // the same lifetime, and Live does not extend it.
  entries_.remove_if([&](const Entry &old) { return old.expires <= now; });
  while (entries_.size() >= MaxSessions) entries_.pop_front();
  entries_.push_back(entry);
  return entry.id;
}

bool Sessions::Live(const std::string &id, Clock::time_point now) const {
  if (id.empty()) return false;
  // `live` stands on the right of the || below, so that SameSecret runs for each entry even after
  // a match.
  bool live = false;
  std::lock_guard<Mutex> locked(lock_);
  // No early exit: how long the search takes tells nothing of which id
  // came close.
  for (const Entry &entry : entries_) live = (SameSecret(id, entry.id) && entry.expires > now) || live;
  return live;
}

void Sessions::End(const std::string &id) {
  std::lock_guard<Mutex> locked(lock_);
  entries_.remove_if([&](const Entry &entry) { return SameSecret(id, entry.id); });
}

std::size_t Sessions::Count() const {
  std::lock_guard<Mutex> locked(lock_);
  return entries_.size();
}

unsigned LoginThrottle::Wait(const std::string &client, Clock::time_point now) const {
  std::lock_guard<Mutex> locked(lock_);
  for (const Entry &entry : entries_) {
    if (entry.client != client || entry.until <= now) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(entry.until - now).count();
    // Rounded up, so that a client is not told to come back too early: 1500 ms gives 2 seconds.
    return static_cast<unsigned>((left + 999) / 1000);
  }
  return 0;
}

unsigned LoginThrottle::Failed(const std::string &client, Clock::time_point now) {
  std::lock_guard<Mutex> locked(lock_);
  // Memory is longer than LongestWait, so an entry is not forgotten here while its wait still
  // runs.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry &entry) { return now - entry.last > Memory; }),
                 entries_.end());
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry &entry) { return entry.client == client; });
  if (found == entries_.end()) {
    if (entries_.size() >= MaxClients) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const Entry &a, const Entry &b) { return a.last < b.last; }));
    }
    entries_.push_back(Entry{client, 0, now, now});
    // Taken afresh, since push_back may have moved the entries.
    found = entries_.end() - 1;
  }
  Entry &entry = *found;
  ++entry.failures;
  entry.last = now;
  if (entry.failures > FreeFailures) {
    // The fourth failure gives 0 doublings and 1 second, the fifth 2 seconds, the ninth 32; the
    // tenth would give 64 and is cut to 60. The limit of 6 keeps the shift small however high the
    // count goes.
    const unsigned doublings = std::min(entry.failures - FreeFailures - 1, 6u);
    entry.until = now + std::min<std::chrono::seconds>(std::chrono::seconds(1u << doublings), LongestWait);
  }
  return entry.failures;
}

void LoginThrottle::Succeeded(const std::string &client) {
  std::lock_guard<Mutex> locked(lock_);
  // Removes the whole entry, its wait included, so the client's next failure counts as its first.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry &entry) { return entry.client == client; }),
                 entries_.end());
}

}  // namespace tobrelio_server
