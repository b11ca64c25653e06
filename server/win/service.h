// tobrelio-server as a Windows service, "tobrelio-server": registered with
// the service manager to run the program as
// `service run --config "FILE"` at boot, as NT AUTHORITY\LocalService.
#pragma once

#include <string>

#include "options.h"

namespace tobrelio_server {

constexpr wchar_t ServiceName[] = L"tobrelio-server";

// Each prints what it did or why it failed on standard error and returns the
// exit status.
int InstallService(const Parsed &install);
int RemoveService();
// Runs under the service manager until it stops the service. `run` is
// "service run" as parsed: with a bad configuration file (Usage), the
// service tells the event log why and reports a failed start.
int RunService(const Parsed &run);

}  // namespace tobrelio_server
