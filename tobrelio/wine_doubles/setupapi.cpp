// Test-double setupapi.dll: the four SetupAPI functions that the library
// imports, answered by the simulated boards of simboards.dll.
#include <windows.h>

#include "forward.h"

namespace {

using tobrelio::Guid;
using tobrelio::InterfaceData;
using tobrelio::InterfaceDetail;

using doubles::Call;
using doubles::ExpectNull;
using doubles::Report;

}  // namespace

extern "C" {

HANDLE WINAPI SetupDiGetClassDevsW(const GUID *classGuid, const wchar_t *enumerator, HWND parent,
                                   DWORD flags) {
  // The simulator's call has no place for an enumerator or a parent window, so these checks are
  // all that becomes of the two arguments.
  ExpectNull(enumerator, "SetupDiGetClassDevsW: an enumerator was given");
  ExpectNull(parent, "SetupDiGetClassDevsW: a parent window was given");
  HANDLE list =
      Call(&tobrelio::Platform::setupDiGetClassDevs, reinterpret_cast<const Guid *>(classGuid), flags);
  // This call fails with INVALID_HANDLE_VALUE, not FALSE, so the simulator's error is copied here
  // into the thread's real last error, where the caller's GetLastError reads it.
  if (list == INVALID_HANDLE_VALUE) SetLastError(simboards_LastError());
  return list;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HANDLE list, void *deviceInfoData, const GUID *classGuid, DWORD index,
                                        void *interfaceData) {
  ExpectNull(deviceInfoData, "SetupDiEnumDeviceInterfaces: a device information element was given");
  return Report(Call(&tobrelio::Platform::setupDiEnumDeviceInterfaces, list,
                     reinterpret_cast<const Guid *>(classGuid), index,
                     static_cast<InterfaceData *>(interfaceData)));
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HANDLE list, void *interfaceData, void *detail, DWORD detailSize,
                                             DWORD *requiredSize, void *deviceInfoData) {
  ExpectNull(deviceInfoData, "SetupDiGetDeviceInterfaceDetailW: a device information element was given");
  // The simulator gets a local std::uint32_t because DWORD is another type, and null when the
  // caller gave null, so that it sees which of the two was asked.
  std::uint32_t required = 0;
  BOOL result = Report(Call(
      &tobrelio::Platform::setupDiGetDeviceInterfaceDetail, list, static_cast<InterfaceData *>(interfaceData),
      static_cast<InterfaceDetail *>(detail), detailSize, requiredSize != nullptr ? &required : nullptr));
  // The size is handed on even when the call failed: a caller first asks without a buffer, fails
  // and allocates by this number. Zero means that none was reported, and the caller's variable
  // keeps its value.
  if (requiredSize != nullptr && required != 0) *requiredSize = required;
  return result;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HANDLE list) {
  return Report(Call(&tobrelio::Platform::setupDiDestroyDeviceInfoList, list));
}

}  // extern "C"
