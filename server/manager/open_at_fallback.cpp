// Until the core has OpenBoardAt: the interface at `path` into the board's
// slot, with every transfer on it bounded to 1000 ms.
#include "discovery.h"
#include "resources.h"

#include <initializer_list>

namespace tobrelio {

BoardStatus OpenBoardAt(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                        const DevicePath &path, std::uint32_t position) {
  FileHandle device(platform, OpenBoardInterface(platform, path));
  if (!device.valid()) return Status_OpenFailed;
  UsbSession session(platform);
  if (!session.start(device)) return Status_OpenFailed;
  for (std::uint8_t pipe : {std::uint8_t{0x02}, std::uint8_t{0x81}}) {
    std::uint32_t ms = 1000;
    if (!platform.winUsbSetPipePolicy(session.get(), pipe, win::PipeTransferTimeout, sizeof ms, &ms))
      return Status_OpenFailed;
  }
  BoardSlot &slot = table.slots[boardNumber];
  slot.deviceHandle = device.release();
  slot.usbHandle = session.release();
  slot.interfaceIndex = static_cast<std::int32_t>(position);
  slot.isOpen = 1;
  return Status_Ok;
}

}  // namespace tobrelio
