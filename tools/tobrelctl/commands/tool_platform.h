// The platform table that a build of the tool runs over: the library's own
// Windows layer (win/real_platform.cpp) or the simulator with the boards of
// TOBRELIO_SIM_BOARDS (simulated_host/sim_platform.cpp).
#pragma once

#include "cli.h"
#include "platform.h"

namespace tobrelctl {

const tobrelio::Platform &ToolPlatform();
Build ToolBuild();  // which of the two the platform table makes this program

}  // namespace tobrelctl
