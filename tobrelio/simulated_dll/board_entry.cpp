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
  for (std::uint8_t inputs : entry.inputs) board.inputsSequence.push_back(EncodeInputs(inputs));
  if (!entry.inputs.empty()) board.inputsWire = EncodeInputs(entry.inputs.front());
  board.edgeWire = EncodeEdgeState(entry.edgeState);
  board.failInitialize = entry.broken;
  if (entry.shortReplies) board.replyLength = 1;
  board.silentAfterReads = entry.stopAfterReads;
  return board;
}

}  // namespace tobrelio::simlib
