// The tool over simulated boards, for trying it without a board: the boards
// are those that the simulated library would have, read from
// TOBRELIO_SIM_BOARDS by the simulated library's own code.
#include "board_entry.h"
#include "environment.h"
#include "sim.h"
#include "tool_platform.h"

namespace tobrelctl {

namespace {

struct SimulatedBoards {
  tobrelio::sim::Simulator simulator;

  SimulatedBoards() {
    // A long watch must not see memory grow with every reading.
    simulator.KeepHistory(false);
    for (const tobrelio::simlib::BoardEntry &entry : tobrelio::simlib::BoardsFromEnvironment())
      simulator.AddBoard(tobrelio::simlib::SimulatedBoard(entry));
  }
};

}  // namespace

const tobrelio::Platform &ToolPlatform() {
  static SimulatedBoards boards;
  return boards.simulator.platform();
}

Build ToolBuild() { return Build::Simulated; }

}  // namespace tobrelctl
