// tobrelctl.exe: the Windows host of the commands. Gives the commands the
// platform table of this build (tool_platform.h), standard output, a steady
// clock, Ctrl-C and the system's error messages.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "output.h"
#include "tobrelio_common/console_log.h"
#include "tobrelio_common/dll_search.h"
#include "tobrelio_common/windows_error.h"
#include "tool.h"
#include "tool_platform.h"

namespace {

volatile LONG stopRequested = 0;

// Runs on a thread of its own: only raise the flag; the watch loop sees it,
// closes the board and returns.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    InterlockedExchange(&stopRequested, 1);
    return TRUE;
  }
  return FALSE;
}

class WindowsHost : public tobrelctl::Host {
 public:
  WindowsHost() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    frequency_ = static_cast<std::uint64_t>(frequency.QuadPart);
  }

  // Bytes as they are: the text is UTF-8 (the console's code page is set to
  // it while the program runs).
  bool Out(const std::string &utf8) override { return tobrelio::common::WriteAll(stdout, utf8); }
  void Err(const std::string &utf8) override { tobrelio::common::WriteAll(stderr, utf8); }

  std::uint64_t NowUs() override {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    auto ticks = static_cast<std::uint64_t>(count.QuadPart);
    return ticks / frequency_ * 1000000 + ticks % frequency_ * 1000000 / frequency_;
  }

  void SleepUs(std::uint64_t microseconds) override {
    Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
  }

  bool StopRequested() override { return InterlockedCompareExchange(&stopRequested, 0, 0) != 0; }

  std::string ErrorText(std::uint32_t error) override { return tobrelio::common::WindowsErrorText(error); }

 private:
  std::uint64_t frequency_ = 1;
};

}  // namespace

// The command line as the user typed it, in UTF-16: the narrow argv of main
// is in the ANSI code page, which loses what it cannot hold and maps some
// characters to look-alikes (a full-width digit to an ASCII one).
int wmain(int argc, wchar_t **argv) {
  // Before anything loads a library: a DLL put beside the tool is not taken
  // for a system one by a later LoadLibrary.
  tobrelio::common::RestrictDllSearch();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(tobrelctl::Utf8(std::u16string(argv[i], argv[i] + wcslen(argv[i])).c_str()));
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  UINT codePage = GetConsoleOutputCP();
  if (codePage != 0) SetConsoleOutputCP(CP_UTF8);
  WindowsHost host;
  int status = tobrelctl::Main(tobrelctl::ToolPlatform(), tobrelctl::ToolBuild(), host, args);
  if (codePage != 0) SetConsoleOutputCP(codePage);
  return status;
}
