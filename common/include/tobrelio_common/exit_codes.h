// The exit status of the tool and of the server, the same in both so that a
// script tells their outcomes apart the same way.
#pragma once

namespace tobrelio::common {

constexpr int ExitOk = 0;      // done; also when a limit or a stop ended the run
constexpr int ExitFailed = 1;  // the work was tried and failed
constexpr int ExitUsage = 2;   // the command line was wrong; nothing was tried

}  // namespace tobrelio::common
