// A board as the HTTP API and the event stream show it: the values a client
// may rely on, and nothing where the server knows nothing. Two objects that
// compare equal give the same JSON, so a change worth an event is a change
// of the object.
#pragma once

#include <cstdint>
#include <optional>

#include "board_service.h"

namespace tobrelio_server {

struct BoardObject {
  int board = 0;
  std::uint16_t state = Status_NotFound;  // 0: open and answering
  // Empty while the board is not open and answering, and the inputs and
  // edge state also until they have been read since it was opened.
  std::optional<std::uint8_t> inputs;
  std::optional<std::uint8_t> outputs;
  std::optional<std::uint8_t> edgeState;
  // As last set, whether or not the board is open: the setting a board is
  // given again when it comes back.
  std::uint8_t edgeMask = 0;
  std::uint8_t edgeParam = 0;

  bool operator==(const BoardObject &other) const;
  bool operator!=(const BoardObject &other) const { return !(*this == other); }
};

BoardObject ObjectOf(const BoardSnapshot &snapshot);

}  // namespace tobrelio_server
