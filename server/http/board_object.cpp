/*
 * Joins what the board service knows of a board with what the HTTP side has noted into one object,
 * and compares such objects field by field, so that a caller can tell whether a board has to be
 * shown again.
 */
#include "board_object.h"

namespace tobrelio_server {

bool BoardObject::operator==(const BoardObject &other) const {
  return board == other.board && state == other.state && inputs == other.inputs && outputs == other.outputs &&
         edgeState == other.edgeState && edgeStateAt == other.edgeStateAt && edgeMask == other.edgeMask &&
         edgeParam == other.edgeParam && inputNames == other.inputNames && outputNames == other.outputNames;
}

BoardObject ObjectOf(const BoardSnapshot &snapshot, const BoardNotes &notes) {
  BoardObject object;
  object.board = snapshot.board;
  object.state = snapshot.state;
  // The setting packs both bytes: 0x0A03 gives mask 0x03 and param 0x0A.
  object.edgeMask = static_cast<std::uint8_t>(snapshot.edgeSetting & 0xFF);
  object.edgeParam = static_cast<std::uint8_t>(snapshot.edgeSetting >> 8);
  object.inputNames = notes.inputNames;
  object.outputNames = notes.outputNames;
  // A board in any other state keeps its values empty; its edge setting and names are filled in by
  // now.
  if (snapshot.state != 0) return object;
  object.outputs = snapshot.outputs;
  if (snapshot.inputsKnown) object.inputs = snapshot.inputs;
  // A read from before the board last failed tells nothing of it now.
  if (notes.edgeRead && notes.edgeRead->stateChanges == snapshot.stateChanges) {
    object.edgeState = notes.edgeRead->value;
    object.edgeStateAt = notes.edgeRead->at;
  }
  return object;
}

}  // namespace tobrelio_server
