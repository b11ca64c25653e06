#include "discovery.h"

#include <cstddef>

#include "protocol.h"
#include "resources.h"

namespace tobrelio {

namespace {

constexpr std::uint32_t ClassDevsFlags = win::DigcfPresent | win::DigcfDeviceInterface;
constexpr std::uint32_t InterfaceDataSize = 32;   // SP_DEVICE_INTERFACE_DATA on x64
constexpr std::uint32_t InterfaceDetailSize = 8;  // fixed part of SP_DEVICE_INTERFACE_DETAIL_DATA_W on x64
constexpr std::size_t DevicePathOffset = offsetof(InterfaceDetail, devicePath);
// The record that holds the longest usable path, 260 characters and the null.
// The platform asks for more only for a longer path, which could not be used
// anyway; nothing is allocated for it, however large the size it reports.
constexpr std::uint32_t MaxDetailSize = DevicePathOffset + DevicePathUnits * sizeof(WideChar);

static_assert(sizeof(InterfaceData) == InterfaceDataSize, "SP_DEVICE_INTERFACE_DATA has 32 bytes on x64");
static_assert(sizeof(InterfaceDetail) == InterfaceDetailSize, "the detail record's fixed part has 8 bytes");

DevInfoList BuildInterfaceList(const Platform &platform) {
  return platform.setupDiGetClassDevs(platform.context, &BoardInterfaceGuid, ClassDevsFlags);
}

Bool EnumerateInterface(const Platform &platform, const DeviceInfoList &list, std::uint32_t position,
                        InterfaceData &data) {
  data = InterfaceData{};
  data.cbSize = InterfaceDataSize;
  return platform.setupDiEnumDeviceInterfaces(platform.context, list.get(), &BoardInterfaceGuid, position,
                                              &data);
}

// Copies a null-terminated path of at most `sourceUnits` units into `path`,
// as StringCchCopyW does at a capacity of DevicePathUnits: a longer path is
// cut and terminated, and the copy then counts as failed.
bool CopyPath(DevicePath &path, const WideChar *source, std::size_t sourceUnits) {
  std::size_t i = 0;
  for (; i < sourceUnits && source[i] != 0; ++i) {
    if (i == DevicePathUnits - 1) {
      path[i] = 0;
      return false;
    }
    path[i] = source[i];
  }
  path[i] = 0;
  // A path the platform did not terminate inside its record is no path.
  return i < sourceUnits;
}

constexpr std::uint32_t DeviceAccess = win::GenericRead | win::GenericWrite;
constexpr std::uint32_t DeviceShare = win::FileShareRead | win::FileShareWrite;
// WinUSB needs the handle opened for overlapped I/O.
constexpr std::uint32_t DeviceFlags = win::FileAttributeNormal | win::FileFlagOverlapped;

bool SetTimeout(const Platform &platform, const UsbSession &session, std::uint8_t pipe, std::uint32_t ms) {
  return SetPipeTimeout(platform, session.get(), pipe, ms);
}

}  // namespace

std::uint32_t CountBoardInterfaces(const Platform &platform) {
  DeviceInfoList list(platform, BuildInterfaceList(platform));
  if (!list.valid()) return 0;
  std::uint32_t count = 0;
  InterfaceData data;
  while (count < MaxCountedInterfaces && EnumerateInterface(platform, list, count, data)) ++count;
  return count;
}

Bool GetBoardInterfacePath(const Platform &platform, DevicePath &path, std::uint32_t position) {
  LocalBlock block(platform);  // declared first: freed after the list is destroyed
  DeviceInfoList list(platform, BuildInterfaceList(platform));
  if (!list.valid()) return 0;

  InterfaceData data;
  if (!EnumerateInterface(platform, list, position, data)) return 0;

  // The size query has to fail for want of a buffer; read the error before
  // any other call can change it.
  std::uint32_t required = 0;
  if (platform.setupDiGetDeviceInterfaceDetail(platform.context, list.get(), &data, nullptr, 0, &required))
    return 0;
  if (platform.getLastError(platform.context) != err::InsufficientBuffer) return 0;
  if (required < sizeof(InterfaceDetail) || required > MaxDetailSize) return 0;

  auto *detail = static_cast<InterfaceDetail *>(block.allocate(required));
  if (detail == nullptr) return 0;
  auto *bytes = reinterpret_cast<unsigned char *>(detail);
  for (std::uint32_t i = 0; i < required; ++i) bytes[i] = 0;
  // cbSize names the fixed part of the record, not the size of the block.
  detail->cbSize = InterfaceDetailSize;

  std::uint32_t ignored = 0;
  Bool result = platform.setupDiGetDeviceInterfaceDetail(platform.context, list.get(), &data, detail,
                                                         required, &ignored);
  if (!result) return 0;

  std::size_t pathUnits = (required - DevicePathOffset) / sizeof(WideChar);
  return CopyPath(path, detail->devicePath, pathUnits) ? result : 0;
}

Handle OpenBoardInterface(const Platform &platform, const DevicePath &path) {
  return platform.createFile(platform.context, path, DeviceAccess, DeviceShare, win::OpenExisting,
                             DeviceFlags);
}

ProbeOutcome ProbeInterface(const Platform &platform, const DevicePath &path, std::uint32_t timeoutMs) {
  // The last error is read straight after the failing call, before a release
  // can change it.
  auto stopped = [&platform](ProbeStep step) {
    return ProbeOutcome{step, platform.getLastError(platform.context), NoBoardNumber};
  };

  FileHandle device(platform, OpenBoardInterface(platform, path));
  if (!device.valid()) return stopped(ProbeStep::Open);
  UsbSession session(platform);  // declared after the handle: ended before it is closed
  if (!session.start(device)) return stopped(ProbeStep::Session);
  // WinUsb_Initialize has just reset the pipes to the default policy, which
  // waits for ever; a probe must not hang on an interface that never answers.
  if (!SetTimeout(platform, session, RequestPipe, timeoutMs) ||
      !SetTimeout(platform, session, ReplyPipe, ProbeDrainMs))
    return stopped(ProbeStep::TimeBound);

  // An old reply would be taken for the number ("Waiting" in tobrelio.h).
  std::uint32_t drainError = DrainReplies(platform, session.get());
  if (drainError != 0)
    return ProbeOutcome{ProbeStep::Drain, drainError == NotDrained ? 0 : drainError, NoBoardNumber};
  if (!SetTimeout(platform, session, ReplyPipe, timeoutMs)) return stopped(ProbeStep::TimeBound);

  std::uint8_t message[MessageBufferSize] = {Cmd_BoardId, RequestPadding};
  std::uint8_t reply[MaxPacketSize] = {};
  std::uint32_t replyLength = 0;
  if (!ExchangeRequest(platform, session.get(), message, 2, reply, &replyLength))
    return stopped(ProbeStep::Exchange);
  // Too short to carry a number; a longer reply was read whole and leaves
  // nothing behind for the open slot's session.
  if (replyLength < ReplyLength) return ProbeOutcome{ProbeStep::ShortReply, 0, NoBoardNumber};
  return ProbeOutcome{ProbeStep::Answered, 0, reply[1]};
}

std::uint32_t ProbeBoardNumber(const Platform &platform, const DevicePath &path) {
  return ProbeInterface(platform, path).boardNumber;
}

BoardStatus OpenBoardAt(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                        const DevicePath &path, std::uint32_t position, std::uint32_t timeoutMs) {
  FileHandle device(platform, OpenBoardInterface(platform, path));
  if (!device.valid()) return Status_OpenFailed;
  UsbSession session(platform);
  if (!session.start(device)) return Status_OpenFailed;
  // WinUsb_Initialize has reset the pipes to the default policy, which waits
  // for ever: a board that stops answering would hang every line operation.
  if (!SetTimeout(platform, session, RequestPipe, timeoutMs) ||
      !SetTimeout(platform, session, ReplyPipe, timeoutMs))
    return Status_OpenFailed;

  BoardSlot &slot = table.slots[boardNumber];
  slot.deviceHandle = device.release();
  slot.usbHandle = session.release();
  slot.interfaceIndex = static_cast<std::int32_t>(position);
  slot.unsettled = 0;
  slot.transferTimeoutMs = timeoutMs == TransferTimeoutMs ? 0 : timeoutMs;
  slot.isOpen = 1;
  return Status_Ok;
}

BoardStatus OpenBoard(const Platform &platform, BoardTable &table, std::int16_t boardNumber) {
  if (static_cast<std::uint16_t>(boardNumber) >= BoardCount) return Status_BadBoard;
  if (table.slots[boardNumber].isOpen == 1) return Status_AlreadyOpen;

  std::uint32_t count = CountBoardInterfaces(platform);
  if (count > MaxAcceptedInterfaces) return Status_TooManyInterfaces;

  // The path that answered is the one opened: positions can name another
  // interface by the time a fresh list is built.
  DevicePath path;
  std::uint32_t position = 0;
  for (; position < count; ++position) {
    if (GetBoardInterfacePath(platform, path, position) &&
        ProbeBoardNumber(platform, path) == static_cast<std::uint32_t>(boardNumber))
      break;
  }
  if (position == count) return Status_NotFound;
  return OpenBoardAt(platform, table, boardNumber, path, position);
}

BoardStatus ListBoards(const Platform &platform, const BoardTable &table, std::uint16_t *boards) {
  if (boards == nullptr) return Status_BadBoard;
  std::uint32_t count = CountBoardInterfaces(platform);
  if (count > MaxAcceptedInterfaces) return Status_TooManyInterfaces;

  std::uint16_t found = 0;
  for (std::int16_t number = 0; number < BoardCount; ++number)
    if (OpenSlot(table, number) != nullptr) found = static_cast<std::uint16_t>(found | 1u << number);
  // An open slot's interface turns the probe away (one session per
  // interface), so the boards open here are neither asked nor disturbed.
  DevicePath path;
  for (std::uint32_t position = 0; position < count; ++position) {
    if (!GetBoardInterfacePath(platform, path, position)) continue;
    std::uint32_t number = ProbeBoardNumber(platform, path);
    if (number < static_cast<std::uint32_t>(BoardCount))
      found = static_cast<std::uint16_t>(found | 1u << number);
  }
  *boards = found;
  return Status_Ok;
}

}  // namespace tobrelio
