// A board of TOBRELIO_SIM_BOARDS as the simulator's interface configuration:
// shared by every program over simulated boards, so that all of them give a
// list the same boards.
#pragma once

#include "environment.h"
#include "sim.h"

namespace tobrelio::simlib {

// The simulated firmware speaks wire bytes; the list gives line bytes, which
// the protocol's wire encoding (protocol.h) turns into what the board sends.
sim::Board SimulatedBoard(const BoardEntry &entry);

}  // namespace tobrelio::simlib
