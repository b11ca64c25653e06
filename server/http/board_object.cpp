#include "board_object.h"

namespace tobrelio_server {

bool BoardObject::operator==(const BoardObject &other) const {
  return board == other.board && state == other.state && inputs == other.inputs && outputs == other.outputs &&
         edgeState == other.edgeState && edgeMask == other.edgeMask && edgeParam == other.edgeParam;
}

BoardObject ObjectOf(const BoardSnapshot &snapshot) {
  BoardObject object;
  object.board = snapshot.board;
  object.state = snapshot.state;
  object.edgeMask = static_cast<std::uint8_t>(snapshot.edgeSetting & 0xFF);
  object.edgeParam = static_cast<std::uint8_t>(snapshot.edgeSetting >> 8);
  if (snapshot.state != 0) return object;
  object.outputs = snapshot.outputs;
  if (snapshot.inputsKnown) object.inputs = snapshot.inputs;
  if (snapshot.edgeStateKnown) object.edgeState = snapshot.edgeState;
  return object;
}

}  // namespace tobrelio_server
