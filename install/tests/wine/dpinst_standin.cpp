// Stands in for the driver package installer in the Wine tests. It takes no arguments from its
// caller: it records the command line that it was given in "dpinst-ran.txt" beside itself, then
// ends with the exit code written in decimal in "dpinst-exit.txt" beside itself (0 when absent).
#include <windows.h>

#include <string>

namespace {

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring file(path, length < MAX_PATH ? length : 0);
  return file.substr(0, file.rfind(L'\\') + 1);
}

void RecordCommandLine(const std::wstring &folder) {
  const wchar_t *commandLine = GetCommandLineW();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
  std::string text(bytes > 0 ? bytes - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, text.data(), bytes, nullptr, nullptr);
  const HANDLE file = CreateFileW((folder + L"dpinst-ran.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

DWORD ChosenExitCode(const std::wstring &folder) {
  const HANDLE file = CreateFileW((folder + L"dpinst-exit.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 0;
  }
  char digits[16] = {};
  DWORD read = 0;
  ReadFile(file, digits, sizeof digits - 1, &read, nullptr);
  CloseHandle(file);
  DWORD code = 0;
  for (DWORD i = 0; i < read && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    code = code * 10 + static_cast<DWORD>(digits[i] - '0');
  }
  return code;
}

}  // namespace

int wmain(int, wchar_t **) {
  const std::wstring folder = OwnFolder();
  RecordCommandLine(folder);
  return static_cast<int>(ChosenExitCode(folder));
}
