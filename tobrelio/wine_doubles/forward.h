// What setupapi.dll and winusb.dll share: the simulator's platform table in
// simboards.dll, and the hand-over of its results to the real thread state.
#pragma once

#include <windows.h>

#include "platform.h"
#include "simboards.h"

namespace doubles {

inline const tobrelio::Platform &Sim() {
  return *static_cast<const tobrelio::Platform *>(simboards_Platform());
}

// Runs one entry of the simulator's table, with the table's context.
template <typename Entry, typename... Args>
auto Call(Entry tobrelio::Platform::*entry, Args... args) {
  const tobrelio::Platform &sim = Sim();
  return (sim.*entry)(sim.context, args...);
}

// The simulator's failures become the thread's real last error, where the
// library reads it with the real GetLastError.
inline BOOL Report(BOOL result) {
  if (!result) SetLastError(simboards_LastError());
  return result;
}

// The seam leaves out the arguments that the library always passes as null
// (enumerator, parent window, device information element, OVERLAPPED).
inline void ExpectNull(const void *argument, const char *text) {
  if (argument != nullptr) simboards_RecordViolation(text);
}

}  // namespace doubles
