// tobrelio.dll loaded with LoadLibraryW, its exports looked up by name.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tobrelio.h"

namespace wine_tests {

struct Library {
  HMODULE module = nullptr;
  BoardStatus (*open)(std::int16_t) = nullptr;
  void (*close)(std::int16_t) = nullptr;
  BoardStatus (*write)(std::int16_t, std::uint8_t) = nullptr;
  BoardStatus (*read)(std::int16_t, std::uint8_t *) = nullptr;
  BoardStatus (*edgeSet)(std::int16_t, std::uint8_t, std::uint8_t) = nullptr;
  BoardStatus (*edgeRead)(std::int16_t, std::uint8_t *) = nullptr;
  BoardStatus (*list)(std::uint16_t *) = nullptr;
};

// Loads the library beside the program once; null members when it is missing.
const Library &Dll();

// GetProcAddress into any function pointer type: the x64 calling convention
// lets a caller pass wider registers than the callee reads.
template <typename F>
F ExportOf(HMODULE module, const char *nameOrOrdinal) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, nameOrOrdinal)));
}
template <typename F>
F Export(const char *nameOrOrdinal) {
  return ExportOf<F>(Dll().module, nameOrOrdinal);
}

}  // namespace wine_tests
