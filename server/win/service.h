// tobrelio-server as a Windows service, "tobrelio-server": registered with
// the service manager to run the program as "service run OPTIONS" at boot.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace tobrelio_server {

constexpr wchar_t ServiceName[] = L"tobrelio-server";

// Each prints what it did or why it failed on standard error and returns the
// exit status.
int InstallService(const std::vector<std::string> &options);
int RemoveService();
// Runs under the service manager until it stops the service.
int RunService(const Options &options);

}  // namespace tobrelio_server
