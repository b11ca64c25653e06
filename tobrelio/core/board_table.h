// The table of open boards, indexed by board number, and closing a board.
#pragma once

#include <cstdint>

#include "platform.h"
#include "tobrelio.h"

namespace tobrelio {

constexpr int BoardCount = 16;  // board numbers 0 to 15

struct BoardSlot {
  std::int32_t isOpen;          // 1 while open; only Open stores 1, only Close stores 0
  std::int32_t interfaceIndex;  // enumeration position at which Open found the board
  Handle deviceHandle;          // owned by the slot while it is open
  UsbHandle usbHandle;          // session on deviceHandle, owned by the slot while it is open
  // 1 after an exchange on the slot failed: the board may still send the
  // answer to it, so the next exchange clears the reply pipe first. Only
  // the line operations change it; Open stores 0.
  std::int32_t unsettled;
  // Each transfer's bound on this slot, in milliseconds; 0 for
  // TransferTimeoutMs. Set by Open; a server sets a shorter one.
  std::uint32_t transferTimeoutMs;
};

// All zeros means every board is closed, so a zero-initialised table in
// static storage needs no start-up code.
struct BoardTable {
  BoardSlot slots[BoardCount];
};

// The slot of an open board, or null when the number is out of range or the
// board is not open. Any non-zero isOpen counts as open.
const BoardSlot *OpenSlot(const BoardTable &table, std::int16_t boardNumber);
BoardSlot *OpenSlot(BoardTable &table, std::int16_t boardNumber);

// Ends the board's session, then closes its handle. Does nothing for a board
// number out of range or a board that is not open; sends nothing.
void CloseBoard(const Platform &platform, BoardTable &table, std::int16_t boardNumber);

}  // namespace tobrelio
