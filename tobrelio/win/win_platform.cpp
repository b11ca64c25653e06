// Thin forwarders from the platform table to Windows. Nothing here decides
// anything; it only supplies the null arguments the seam leaves out and
// converts between the seam's types and the Windows ones.
#include "win_platform.h"

#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <setupapi.h>
#include <winusb.h>

#include <cstddef>

namespace tobrelio {

namespace {

// The functions below hand the seam's records to Windows through reinterpret_cast, without copying
// them. The assertions down to the WideChar one keep that valid: with another size or offset,
// Windows would read and write the wrong bytes.
static_assert(sizeof(Guid) == sizeof(GUID), "GUID layout");
static_assert(sizeof(InterfaceData) == sizeof(SP_DEVICE_INTERFACE_DATA), "SP_DEVICE_INTERFACE_DATA layout");
static_assert(offsetof(InterfaceData, interfaceClassGuid) ==
                  offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid),
              "SP_DEVICE_INTERFACE_DATA layout");
static_assert(offsetof(InterfaceData, reserved) == offsetof(SP_DEVICE_INTERFACE_DATA, Reserved),
              "SP_DEVICE_INTERFACE_DATA layout");
// SetupAPI compares the size stored in this record with its own. Its packing differs by target,
// which makes the size 6 in 32-bit builds and 8 in 64-bit ones, so the seam's record has to
// follow.
static_assert(sizeof(InterfaceDetail) == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), "detail record layout");
static_assert(offsetof(InterfaceDetail, devicePath) ==
                  offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath),
              "detail record layout");
static_assert(sizeof(WideChar) == sizeof(WCHAR), "UTF-16 code unit");
static_assert(sizeof(std::uint32_t) == sizeof(DWORD), "DWORD");
// Flags and access values are passed on unchanged, so the seam's constants must equal those of
// Windows.
static_assert(win::DigcfPresent == DIGCF_PRESENT && win::DigcfDeviceInterface == DIGCF_DEVICEINTERFACE,
              "flags");
static_assert(win::GenericRead == GENERIC_READ && win::GenericWrite == GENERIC_WRITE, "access");
static_assert(win::FileShareRead == FILE_SHARE_READ && win::FileShareWrite == FILE_SHARE_WRITE, "share");
static_assert(win::OpenExisting == OPEN_EXISTING && win::FileAttributeNormal == FILE_ATTRIBUTE_NORMAL,
              "open");
static_assert(win::FileFlagOverlapped == FILE_FLAG_OVERLAPPED && win::LmemFixed == LMEM_FIXED, "flags");
// LastError returns the Windows code as it is; these equalities let the core compare it with its
// own names.
static_assert(err::FileNotFound == ERROR_FILE_NOT_FOUND && err::AccessDenied == ERROR_ACCESS_DENIED &&
                  err::InvalidHandle == ERROR_INVALID_HANDLE &&
                  err::NotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY && err::GenFailure == ERROR_GEN_FAILURE &&
                  err::SharingViolation == ERROR_SHARING_VIOLATION &&
                  err::InvalidParameter == ERROR_INVALID_PARAMETER && err::SemTimeout == ERROR_SEM_TIMEOUT &&
                  err::InsufficientBuffer == ERROR_INSUFFICIENT_BUFFER &&
                  err::NoMoreItems == ERROR_NO_MORE_ITEMS &&
                  err::DeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
                  err::InvalidUserBuffer == ERROR_INVALID_USER_BUFFER,
              "error codes");
static_assert(win::PipeTransferTimeout == PIPE_TRANSFER_TIMEOUT, "pipe policy");

DevInfoList GetClassDevs(void *, const Guid *classGuid, std::uint32_t flags) {
  // Failure is INVALID_HANDLE_VALUE and not null, and is handed on in that form.
  return SetupDiGetClassDevsW(reinterpret_cast<const GUID *>(classGuid), nullptr, nullptr, flags);
}

Bool EnumDeviceInterfaces(void *, DevInfoList list, const Guid *classGuid, std::uint32_t index,
                          InterfaceData *data) {
  // The caller counts the index up from 0 until the call fails with ERROR_NO_MORE_ITEMS. It must
  // also have set the size field of the record, which nothing here fills in.
  return SetupDiEnumDeviceInterfaces(list, nullptr, reinterpret_cast<const GUID *>(classGuid), index,
                                     reinterpret_cast<SP_DEVICE_INTERFACE_DATA *>(data));
}

Bool GetDeviceInterfaceDetail(void *, DevInfoList list, InterfaceData *data, InterfaceDetail *detail,
                              std::uint32_t detailSize, std::uint32_t *requiredSize) {
  // DWORD and std::uint32_t have the same size but are distinct types, so the result goes through
  // a local instead of a cast pointer.
  DWORD required = 0;
  BOOL result = SetupDiGetDeviceInterfaceDetailW(
      list, reinterpret_cast<SP_DEVICE_INTERFACE_DATA *>(data),
      reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(detail), detailSize, &required, nullptr);
  *requiredSize = required;
  return result;
}

Bool DestroyDeviceInfoList(void *, DevInfoList list) { return SetupDiDestroyDeviceInfoList(list); }

Handle CreateDeviceFile(void *, const WideChar *path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) {
  // WinUsb_Initialize needs a handle opened with FILE_FLAG_OVERLAPPED, which the caller has to
  // include in the flags. Failure is INVALID_HANDLE_VALUE, not null.
  return CreateFileW(reinterpret_cast<const WCHAR *>(path), desiredAccess, shareMode, nullptr,
                     creationDisposition, flagsAndAttributes, nullptr);
}

Bool Close(void *, Handle handle) { return CloseHandle(handle); }
// The result can be used as a pointer when the flags ask for fixed memory (LMEM_FIXED); for
// movable memory it would be a handle. It is null when the allocation fails.
void *Alloc(void *, std::uint32_t flags, std::size_t bytes) { return LocalAlloc(flags, bytes); }
// LocalFree returns null on success and the block itself on failure, the reverse of the other
// calls' results.
void *Free(void *, void *block) { return LocalFree(block); }
// Has to be called straight after the failing call, since a later Windows call may overwrite the
// thread's code.
std::uint32_t LastError(void *) { return GetLastError(); }

Bool UsbInitialize(void *, Handle device, UsbHandle *session) {
  // The session does not take over the device handle: both must be released, the session first.
  return WinUsb_Initialize(device, reinterpret_cast<WINUSB_INTERFACE_HANDLE *>(session));
}

Bool UsbFree(void *, UsbHandle session) { return WinUsb_Free(session); }

Bool UsbSetPipePolicy(void *, UsbHandle session, std::uint8_t pipe, std::uint32_t policyType,
                      std::uint32_t valueLength, void *value) {
  // For the transfer timeout, the value is a ULONG in milliseconds and valueLength is its size, 4.
  return WinUsb_SetPipePolicy(session, pipe, policyType, valueLength, value);
}

// With no OVERLAPPED the transfers are synchronous, and WinUSB then needs a
// place for the transferred count.
Bool UsbWritePipe(void *, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer, std::uint32_t length,
                  std::uint32_t *transferred) {
  ULONG count = 0;
  BOOL result = WinUsb_WritePipe(session, pipe, buffer, length, &count, nullptr);
  *transferred = count;
  return result;
}

Bool UsbReadPipe(void *, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer, std::uint32_t length,
                 std::uint32_t *transferred) {
  ULONG count = 0;
  // A short reply is a success with a count below length, so the caller has to look at the count
  // as well as the result.
  BOOL result = WinUsb_ReadPipe(session, pipe, buffer, length, &count, nullptr);
  *transferred = count;
  return result;
}

// Constant data: the loader fixes the addresses up, no code runs at load.
// The functions keep no state, so the context stays null.
const Platform windowsPlatform = {
    nullptr,
    GetClassDevs,
    EnumDeviceInterfaces,
    GetDeviceInterfaceDetail,
    DestroyDeviceInfoList,
    CreateDeviceFile,
    Close,
    Alloc,
    Free,
    LastError,
    UsbInitialize,
    UsbFree,
    UsbSetPipePolicy,
    UsbWritePipe,
    UsbReadPipe,
};

}  // namespace

// Hands out a reference to the one constant table; it needs no setup and stays valid as long as
// the DLL is loaded.
const Platform &WindowsPlatform() { return windowsPlatform; }

}  // namespace tobrelio
