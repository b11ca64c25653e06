// The DLL links no C runtime. Its entry point, and the two memory routines
// the compiler may call on its own for copying or clearing records.
#include <windows.h>

#include <cstddef>

extern "C" {

// Nothing runs at load or unload: the board table is zero from the start, and
// boards still open at unload are the client's to close.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// Built with -fno-tree-loop-distribute-patterns, so these loops are not turned
// back into calls to themselves.
void *memset(void *destination, int value, std::size_t count) {
  auto *bytes = static_cast<unsigned char *>(destination);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value);
  return destination;
}

void *memcpy(void *destination, const void *source, std::size_t count) {
  auto *to = static_cast<unsigned char *>(destination);
  const auto *from = static_cast<const unsigned char *>(source);
  for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  return destination;
}

}  // extern "C"
