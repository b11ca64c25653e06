#include <windows.h>

#include "environment.h"

namespace tobrelio::simlib {

// The process's environment block itself: the C runtime's copy of it is taken
// when the runtime starts, and would miss a variable that the application set
// before it loaded this library.
std::string EnvironmentValue(const char *name) {
  char small[256];
  DWORD length = GetEnvironmentVariableA(name, small, sizeof small);
  if (length == 0) return "";
  if (length < sizeof small) return std::string(small, length);
  std::string value(length, '\0');
  length = GetEnvironmentVariableA(name, &value[0], static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

}  // namespace tobrelio::simlib
