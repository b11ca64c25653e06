// The commands over a board server's HTTP API (--server URL): the same
// output, exit statuses and --json as over the boards of this machine.
#pragma once

#include "cli.h"
#include "tool.h"

namespace tobrelctl {

// Runs list, read, write, edge-set, edge-read or watch against
// `command.server`. Every wait for the server is bounded by the command's
// --timeout (5 s when none is given); a server that goes away fails the
// command with exit status 1.
int RunRemote(Host &host, const Command &command);

}  // namespace tobrelctl
