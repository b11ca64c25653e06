// The commands, over the library's portable core and a platform table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "platform.h"
#include "tobrelio.h"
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

// A command that failed: the message (and a hint, where one helps) on
// standard error for people and, with --json, the error object on standard
// output, so that a program reading it always gets JSON. Returns ExitFailed.
int Failed(Host &host, const Command &command, const std::string &message, std::optional<BoardStatus> status,
           const char *hint = "");

// Runs `command` and returns the exit status. Every exchange with a board is
// bounded by the command's time-out; every board opened is closed again.
// With --json, standard output gets JSON alone, a failure included.
int Run(const tobrelio::Platform &platform, Build build, Host &host, const Command &command);

// The whole program: parses `args` (the words after the program's name),
// prints help, version or usage errors, and runs the command.
int Main(const tobrelio::Platform &platform, Build build, Host &host, const std::vector<std::string> &args);

}  // namespace tobrelctl
