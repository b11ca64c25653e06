#include "board_entry.h"

#include "protocol.h"
#include "tobrelio_sim.h"

namespace tobrelio::simlib {

sim::Board SimulatedBoard(const BoardEntry &entry) {
  sim::Board board;
  board.boardNumber = static_cast<std::uint8_t>(entry.number);
  board.answers = (entry.flags & TOBRELSIM_SILENT) == 0;
  board.heldElsewhere = (entry.flags & TOBRELSIM_HELD) != 0;
  // Successive reads step through the inputs, the last one held.
  for (std::uint8_t inputs : entry.inputs) board.inputsSequence.push_back(InputsWire(inputs));
  board.edgeWire = ReverseBits(entry.edgeState);
  return board;
}

std::uint8_t InputsWire(std::uint8_t inputs) { return static_cast<std::uint8_t>(~ReverseBits(inputs)); }

}  // namespace tobrelio::simlib
