#include <windows.h>

#include "tobrelio_common/dll_search.h"

namespace tobrelio::common {

bool RestrictDllSearch() {
  using SetDirectories = BOOL(WINAPI *)(DWORD);
  // Kernel32 is loaded in every process, and GetModuleHandle loads nothing.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  FARPROC address = kernel32 == nullptr ? nullptr : GetProcAddress(kernel32, "SetDefaultDllDirectories");
  if (address != nullptr) {
    // LOAD_LIBRARY_SEARCH_SYSTEM32, which older headers do not name.
    const DWORD system32Only = 0x00000800;
    return reinterpret_cast<SetDirectories>(reinterpret_cast<void (*)()>(address))(system32Only) != 0;
  }
  return SetDllDirectoryW(L"") != 0;
}

}  // namespace tobrelio::common
