// The lines the launcher prints, each with the wide format string that the C library's formatted
// printing gets for it. "%ls" is used for strings because MinGW's wprintf may read "%s" as a narrow
// string; "%ls" means a wide string on every C library.
#pragma once

#include <cstdint>

namespace install {

enum class Line : std::uint8_t {
  Banner,
  Os64,
  Os32,
  OutOfMemory,
  Created,
  Finished,
  ProcessExitCode,
  ThreadExitCode,
  NoProcess,
  Error,
};

// Which arguments a line's format takes, in their order.
enum class LineArgKinds : std::uint8_t {
  None,
  Code,
  LabelCodeText,
};

struct LineFormat {
  const wchar_t *format;
  LineArgKinds kinds;
};

// Values for a line's format; only those named by its LineArgKinds are read.
struct LineArgs {
  const char16_t *label;
  std::uint32_t code;
  const char16_t *text;
};

LineFormat FormatOf(Line line);

}  // namespace install
