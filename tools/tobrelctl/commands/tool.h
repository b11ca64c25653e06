// The commands, over the library's portable core and a platform table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "platform.h"
#include "tobrelio_common/exit_codes.h"

namespace tobrelctl {

// What the commands need from the system besides the platform table.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool Out(const std::string &utf8) = 0;  // standard output; false when it cannot be written
  virtual void Err(const std::string &utf8) = 0;  // standard error
  virtual std::uint64_t NowUs() = 0;              // a steady clock, in microseconds
  virtual void SleepUs(std::uint64_t microseconds) = 0;
  virtual bool StopRequested() = 0;                        // Ctrl-C or Ctrl-Break came
  virtual std::string ErrorText(std::uint32_t error) = 0;  // the system's message for an error code
};

using tobrelio::common::ExitFailed;
using tobrelio::common::ExitOk;
using tobrelio::common::ExitUsage;

// Runs `command` and returns the exit status. Every exchange with a board is
// bounded by the command's time-out; every board opened is closed again.
// With --json, standard output gets JSON alone, a failure included.
int Run(const tobrelio::Platform &platform, Build build, Host &host, const Command &command);

// The whole program: parses `args` (the words after the program's name),
// prints help, version or usage errors, and runs the command.
int Main(const tobrelio::Platform &platform, Build build, Host &host, const std::vector<std::string> &args);

}  // namespace tobrelctl
