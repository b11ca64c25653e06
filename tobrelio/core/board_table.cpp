#include "board_table.h"

namespace tobrelio {

namespace {

// Taken as unsigned, every negative board number lands above 15 as well.
bool InRange(std::int16_t boardNumber) { return static_cast<std::uint16_t>(boardNumber) < BoardCount; }

}  // namespace

const BoardSlot *OpenSlot(const BoardTable &table, std::int16_t boardNumber) {
  if (!InRange(boardNumber)) return nullptr;
  const BoardSlot &slot = table.slots[boardNumber];
  return slot.isOpen != 0 ? &slot : nullptr;
}

BoardSlot *OpenSlot(BoardTable &table, std::int16_t boardNumber) {
  return const_cast<BoardSlot *>(OpenSlot(static_cast<const BoardTable &>(table), boardNumber));
}

void CloseBoard(const Platform &platform, BoardTable &table, std::int16_t boardNumber) {
  if (OpenSlot(table, boardNumber) == nullptr) return;
  BoardSlot &slot = table.slots[boardNumber];
  // The session goes before the handle it runs on. Neither result matters:
  // after an unplug both calls may fail, and the slot is emptied all the same.
  platform.winUsbFree(platform.context, slot.usbHandle);
  platform.closeHandle(platform.context, slot.deviceHandle);
  slot.usbHandle = nullptr;
  slot.deviceHandle = nullptr;
  slot.unsettled = 0;
  slot.transferTimeoutMs = 0;
  slot.isOpen = 0;
}

}  // namespace tobrelio
