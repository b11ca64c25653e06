// The narrow seam between the portable core and the operating system.
//
// The core reaches SetupAPI, WinUSB and kernel32 only through a `Platform`
// table. The Windows layer (win/win_platform.cpp) fills it with thin
// forwarders to the real functions; the simulated platform (sim/) is another
// implementation used by the native tests and the benchmarks.
//
// The types below mirror the Win32 records bit for bit on x86-64, so that the
// Windows layer passes them through with a cast. win_platform.cpp checks the
// layouts against the Windows headers at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32_errors.h"

namespace tobrelio {

using Bool = int;            // BOOL
using Handle = void *;       // HANDLE from CreateFileW
using UsbHandle = void *;    // WINUSB_INTERFACE_HANDLE
using DevInfoList = void *;  // HDEVINFO
using WideChar = char16_t;   // WCHAR: UTF-16 code unit

// INVALID_HANDLE_VALUE, which SetupDiGetClassDevsW and CreateFileW return on
// failure.
inline Handle InvalidHandle() { return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1)); }

struct Guid {  // GUID
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

struct InterfaceData {  // SP_DEVICE_INTERFACE_DATA
  std::uint32_t cbSize;
  Guid interfaceClassGuid;
  std::uint32_t flags;
  std::uintptr_t reserved;
};

struct InterfaceDetail {  // SP_DEVICE_INTERFACE_DETAIL_DATA_W
  std::uint32_t cbSize;
  WideChar devicePath[1];  // ANYSIZE_ARRAY: the path runs on past the record
};

// Values the core passes through the seam; they are the Win32 ones. The
// error codes it reads back are in win32_errors.h.
namespace win {
constexpr std::uint32_t DigcfPresent = 0x02;
constexpr std::uint32_t DigcfDeviceInterface = 0x10;
constexpr std::uint32_t GenericRead = 0x80000000u;
constexpr std::uint32_t GenericWrite = 0x40000000u;
constexpr std::uint32_t FileShareRead = 0x1;
constexpr std::uint32_t FileShareWrite = 0x2;
constexpr std::uint32_t OpenExisting = 3;
constexpr std::uint32_t FileAttributeNormal = 0x80;
constexpr std::uint32_t FileFlagOverlapped = 0x40000000u;
constexpr std::uint32_t LmemFixed = 0x0;
constexpr std::uint32_t PipeTransferTimeout = 0x03;  // policy value: ULONG milliseconds
}  // namespace win

// One entry per platform function the library calls, with the Win32
// function's arguments in the Win32 order. Arguments the library always
// passes as null (enumerator, parent window, device info element, security
// attributes, template file, overlapped) are left out of the seam; the
// Windows layer supplies them.
//
// Every function gets the table's `context` first, so that one process can
// hold several implementations, each with state of its own (several
// simulators, a wrapper in front of one). Whoever fills a table owns what
// `context` points to and keeps it alive while the table is in use; the core
// only passes it on. The Windows layer has no state and leaves it null.
struct Platform {
  void *context;

  // SetupAPI
  DevInfoList (*setupDiGetClassDevs)(void *context, const Guid *classGuid, std::uint32_t flags);
  Bool (*setupDiEnumDeviceInterfaces)(void *context, DevInfoList list, const Guid *classGuid,
                                      std::uint32_t index, InterfaceData *data);
  Bool (*setupDiGetDeviceInterfaceDetail)(void *context, DevInfoList list, InterfaceData *data,
                                          InterfaceDetail *detail, std::uint32_t detailSize,
                                          std::uint32_t *requiredSize);
  Bool (*setupDiDestroyDeviceInfoList)(void *context, DevInfoList list);

  // kernel32
  Handle (*createFile)(void *context, const WideChar *path, std::uint32_t desiredAccess,
                       std::uint32_t shareMode, std::uint32_t creationDisposition,
                       std::uint32_t flagsAndAttributes);
  Bool (*closeHandle)(void *context, Handle handle);
  void *(*localAlloc)(void *context, std::uint32_t flags, std::size_t bytes);
  void *(*localFree)(void *context, void *block);
  std::uint32_t (*getLastError)(void *context);

  // WinUSB
  Bool (*winUsbInitialize)(void *context, Handle device, UsbHandle *session);
  Bool (*winUsbFree)(void *context, UsbHandle session);
  Bool (*winUsbSetPipePolicy)(void *context, UsbHandle session, std::uint8_t pipe, std::uint32_t policyType,
                              std::uint32_t valueLength, void *value);
  Bool (*winUsbWritePipe)(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
                          std::uint32_t length, std::uint32_t *transferred);
  Bool (*winUsbReadPipe)(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
                         std::uint32_t length, std::uint32_t *transferred);
};

}  // namespace tobrelio
