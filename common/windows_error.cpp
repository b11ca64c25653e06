/*
 * Fetches the system's message, trims its end and converts it to UTF-8; the buffer is the system's
 * allocation, released with LocalFree.
 */
#include "tobrelio_common/windows_error.h"

#include <windows.h>

namespace tobrelio::common {

std::string WindowsErrorText(std::uint32_t error) {
  wchar_t *text = nullptr;
  // Inserts such as %1 stay as written, since no arguments are passed for them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    if (text != nullptr) LocalFree(text);
    return "unknown error";
  }
  // The system's messages end in a line break.
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
    --length;
  std::string utf8;
  // The first call only measures; a message trimmed to nothing yields an empty string.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (bytes > 0) {
    utf8.resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], bytes, nullptr, nullptr);
  }
  LocalFree(text);
  return utf8;
}

}  // namespace tobrelio::common
