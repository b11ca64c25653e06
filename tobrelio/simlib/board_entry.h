// A board of TOBRELIO_SIM_BOARDS as the simulator's interface configuration:
// shared by the simulated library and the simulated board tool, so that both
// give a list the same boards.
#pragma once

#include "environment.h"
#include "sim.h"

namespace tobrelio::simlib {

// The simulated firmware speaks wire bytes; the list gives line bytes.
sim::Board SimulatedBoard(const BoardEntry &entry);

// The wire byte that the library reads as these inputs: inputs travel
// inverted and in reverse bit order.
std::uint8_t InputsWire(std::uint8_t inputs);

}  // namespace tobrelio::simlib
