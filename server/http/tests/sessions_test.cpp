// The login's sessions and the count of wrong tokens: bounded whatever
// clients do, and each session id a fresh random one.
#include "sessions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tobrelio_server {
namespace {

const Clock::time_point Start = Clock::time_point() + std::chrono::hours(1000);

TEST(Sessions, BoundedOldestEndsFirst) {
  Sessions sessions;
  std::vector<std::string> ids;
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < Sessions::MaxSessions + 3; ++i) {
    ids.push_back(sessions.Begin(Start + std::chrono::seconds(i)));
    ASSERT_EQ(ids.back().size(), 43u);  // 256 bits in base64url
    distinct.insert(ids.back());
  }
  EXPECT_EQ(distinct.size(), ids.size());
  EXPECT_EQ(sessions.Count(), Sessions::MaxSessions);
  const Clock::time_point now = Start + std::chrono::minutes(5);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(sessions.Live(ids[i], now), i >= 3) << i;
  sessions.End(ids[10]);
  EXPECT_FALSE(sessions.Live(ids[10], now));
  EXPECT_TRUE(sessions.Live(ids[11], now));
  EXPECT_FALSE(sessions.Live("", now));
}

TEST(Sessions, Expire) {
  Sessions sessions;
  const std::string id = sessions.Begin(Start);
  EXPECT_TRUE(sessions.Live(id, Start + Sessions::Lifetime - std::chrono::seconds(1)));
  EXPECT_FALSE(sessions.Live(id, Start + Sessions::Lifetime));
  // An expired session makes room for the next.
  sessions.Begin(Start + Sessions::Lifetime);
  EXPECT_EQ(sessions.Count(), 1u);
}

TEST(LoginThrottle, BoundedAndForgetful) {
  LoginThrottle throttle;
  for (std::size_t i = 0; i < LoginThrottle::MaxClients + 10; ++i) {
    const std::string client = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    for (unsigned n = 0; n <= LoginThrottle::FreeFailures; ++n) throttle.Failed(client, Start);
  }
  // The oldest were forgotten to make room; the newest still wait.
  EXPECT_EQ(throttle.Wait("10.0.0.0", Start), 0u);
  EXPECT_EQ(throttle.Wait("10.0.4.9", Start), 1u);
  // A client that stays away long enough starts afresh.
  const Clock::time_point later = Start + LoginThrottle::Memory + std::chrono::seconds(1);
  EXPECT_EQ(throttle.Failed("10.0.4.9", later), 1u);
  EXPECT_EQ(throttle.Wait("10.0.4.9", later), 0u);
}

}  // namespace
}  // namespace tobrelio_server
