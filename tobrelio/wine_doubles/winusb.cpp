// Test-double winusb.dll: the WinUSB functions that the library imports,
// answered by the simulated boards of simboards.dll. The file handles it is
// given come from the real CreateFileW; the simulator finds the board by the
// identity of the file. A real device opens only once; a plain file opens as
// often as asked, so here a second session on one interface is what fails
// (ERROR_ACCESS_DENIED) where the device's second CreateFileW would.
#include <windows.h>

#include <cstdint>

#include "forward.h"

namespace {

using doubles::Call;
using doubles::ExpectNull;
using doubles::Report;

using PipeTransfer = decltype(&tobrelio::Platform::winUsbWritePipe);

// The library's transfers are synchronous: no OVERLAPPED, and a place for
// the transferred count, which is written only on success.
BOOL Transfer(PipeTransfer transfer, void *session, UCHAR pipe, UCHAR *buffer, ULONG length,
              ULONG *transferred, OVERLAPPED *overlapped, const char *overlappedText) {
  ExpectNull(overlapped, overlappedText);
  std::uint32_t count = 0;
  BOOL result =
      Report(Call(transfer, session, pipe, buffer, length, transferred != nullptr ? &count : nullptr));
  if (result && transferred != nullptr) *transferred = count;
  return result;
}

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE device, void **session) {
  return Report(Call(&tobrelio::Platform::winUsbInitialize, device, session));
}

BOOL WINAPI WinUsb_Free(void *session) { return Report(Call(&tobrelio::Platform::winUsbFree, session)); }

BOOL WINAPI WinUsb_SetPipePolicy(void *session, UCHAR pipe, ULONG policyType, ULONG valueLength,
                                 void *value) {
  return Report(
      Call(&tobrelio::Platform::winUsbSetPipePolicy, session, pipe, policyType, valueLength, value));
}

BOOL WINAPI WinUsb_WritePipe(void *session, UCHAR pipe, UCHAR *buffer, ULONG length, ULONG *transferred,
                             OVERLAPPED *overlapped) {
  return Transfer(&tobrelio::Platform::winUsbWritePipe, session, pipe, buffer, length, transferred,
                  overlapped, "WinUsb_WritePipe: an OVERLAPPED was given");
}

BOOL WINAPI WinUsb_ReadPipe(void *session, UCHAR pipe, UCHAR *buffer, ULONG length, ULONG *transferred,
                            OVERLAPPED *overlapped) {
  return Transfer(&tobrelio::Platform::winUsbReadPipe, session, pipe, buffer, length, transferred, overlapped,
                  "WinUsb_ReadPipe: an OVERLAPPED was given");
}

}  // extern "C"
