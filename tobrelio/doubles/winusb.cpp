// Test-double winusb.dll: the WinUSB functions that the library imports,
// answered by the simulated boards of simboards.dll. The file handles it is
// given come from the real CreateFileW; the simulator finds the board by the
// identity of the file. A real device opens only once; a plain file opens as
// often as asked, so here a second session on one interface is what fails
// (ERROR_ACCESS_DENIED) where the device's second CreateFileW would.
#include <windows.h>

#include "platform.h"
#include "simboards.h"

namespace {

const tobrelio::Platform &Sim() { return *static_cast<const tobrelio::Platform *>(simboards_Platform()); }

BOOL Report(BOOL result) {
  if (!result) SetLastError(simboards_LastError());
  return result;
}

// The library's transfers are synchronous: no OVERLAPPED.
void ExpectNoOverlapped(const OVERLAPPED *overlapped, const char *text) {
  if (overlapped != nullptr) simboards_RecordViolation(text);
}

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE device, void **session) {
  return Report(Sim().winUsbInitialize(device, session));
}

BOOL WINAPI WinUsb_Free(void *session) { return Report(Sim().winUsbFree(session)); }

BOOL WINAPI WinUsb_SetPipePolicy(void *session, UCHAR pipe, ULONG policyType, ULONG valueLength,
                                 void *value) {
  return Report(Sim().winUsbSetPipePolicy(session, pipe, policyType, valueLength, value));
}

BOOL WINAPI WinUsb_WritePipe(void *session, UCHAR pipe, UCHAR *buffer, ULONG length, ULONG *transferred,
                             OVERLAPPED *overlapped) {
  ExpectNoOverlapped(overlapped, "WinUsb_WritePipe: an OVERLAPPED was given");
  std::uint32_t count = 0;
  BOOL result =
      Report(Sim().winUsbWritePipe(session, pipe, buffer, length, transferred != nullptr ? &count : nullptr));
  if (result && transferred != nullptr) *transferred = count;
  return result;
}

BOOL WINAPI WinUsb_ReadPipe(void *session, UCHAR pipe, UCHAR *buffer, ULONG length, ULONG *transferred,
                            OVERLAPPED *overlapped) {
  ExpectNoOverlapped(overlapped, "WinUsb_ReadPipe: an OVERLAPPED was given");
  std::uint32_t count = 0;
  BOOL result =
      Report(Sim().winUsbReadPipe(session, pipe, buffer, length, transferred != nullptr ? &count : nullptr));
  if (result && transferred != nullptr) *transferred = count;
  return result;
}

}  // extern "C"
