// tobrelctl-sim: the commands on Linux over simulated boards, for trying the
// tool without Windows. Standard output, a steady clock and Ctrl-C as on
// Windows; the simulated platform's error codes are Win32 codes, which this
// system has no messages for.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tobrelio_common/console_log.h"
#include "tool.h"
#include "tool_platform.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnInterrupt(int) { stopRequested = 1; }

class PosixHost : public tobrelctl::Host {
 public:
  bool Out(const std::string &utf8) override { return tobrelio::common::WriteAll(stdout, utf8); }
  void Err(const std::string &utf8) override { tobrelio::common::WriteAll(stderr, utf8); }

  std::uint64_t NowUs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  }

  void SleepUs(std::uint64_t microseconds) override {
    timespec wait{static_cast<std::time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000 * 1000)};
    nanosleep(&wait, nullptr);  // a signal ends it early; the watch then sees the stop
  }

  bool StopRequested() override { return stopRequested != 0; }

  std::string ErrorText(std::uint32_t) override { return "Windows error"; }
};

}  // namespace

int main(int argc, char **argv) {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  PosixHost host;
  return tobrelctl::Main(tobrelctl::ToolPlatform(), tobrelctl::ToolBuild(), host,
                         std::vector<std::string>(argv + 1, argv + argc));
}
