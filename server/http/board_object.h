// A board as the HTTP API and the event stream show it: the values a client
// may rely on, and nothing where the server knows nothing. Two objects that
// compare equal give the same JSON (the edge state's age aside, which is
// counted from the moment of its read), so a change worth an event is a
// change of the object.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "board_service.h"

namespace tobrelio_server {

using Clock = std::chrono::steady_clock;

// A name for each of a board's eight input or output lines, or none.
using LineNames = std::array<std::optional<std::string>, 8>;

// What the HTTP side knows of a board beside the board service: the edge
// state last read through the API, and the lines' names.
struct BoardNotes {
  struct EdgeRead {
    std::uint8_t value = 0;
    Clock::time_point at;
    std::uint64_t stateChanges = 0;  // the board's (BoardSnapshot) when it was read
  };
  std::optional<EdgeRead> edgeRead;
  LineNames inputNames;
  LineNames outputNames;
};

struct BoardObject {
  int board = 0;
  std::uint16_t state = Status_NotFound;  // 0: open and answering
  // Empty while the board is not open and answering, and the inputs also
  // until they have been read since it was opened.
  std::optional<std::uint8_t> inputs;
  std::optional<std::uint8_t> outputs;
  // Read through the API since the board was opened, and when: reading it
  // may clear the board's latch, so that only a write-like request reads it.
  std::optional<std::uint8_t> edgeState;
  std::optional<Clock::time_point> edgeStateAt;
  // As last set, whether or not the board is open: the setting a board is
  // given again when it comes back.
  std::uint8_t edgeMask = 0;
  std::uint8_t edgeParam = 0;
  LineNames inputNames;
  LineNames outputNames;

  bool operator==(const BoardObject &other) const;
  bool operator!=(const BoardObject &other) const { return !(*this == other); }
};

BoardObject ObjectOf(const BoardSnapshot &snapshot, const BoardNotes &notes);

}  // namespace tobrelio_server
