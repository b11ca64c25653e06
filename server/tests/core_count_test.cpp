// The I/O threads follow the processors the process may run on, not all the
// machine has: a server held to one processor (taskset, a container's CPU
// set) does not start one thread per processor of the host.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>

#include "io_threads.h"
#include "socket_options.h"

namespace tobrelio_server {
namespace {

class Quiet : public EventLog {
 public:
  void Event(const std::string &) override {}
};

// Holds the calling thread to one processor, and gives back what it had.
class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&before_);
    held_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    held_ = held_ && sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }
  bool held() const { return held_; }
  int before() const { return CPU_COUNT(&before_); }

 private:
  cpu_set_t before_;
  bool held_ = false;
};

TEST(CoreCount, IsWhatTheProcessMayRunOn) {
  int allowed = 0;
  {
    OneProcessor one;
    ASSERT_TRUE(one.held());
    allowed = one.before();
    EXPECT_EQ(CoreCount(), 1u);
    Quiet quiet;
    IoThreads io(0, quiet);
    EXPECT_EQ(io.size(), 2u);  // never fewer than two
  }
  EXPECT_EQ(CoreCount(), static_cast<unsigned>(allowed));
}

}  // namespace
}  // namespace tobrelio_server
