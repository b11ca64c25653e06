// Starts a program from another folder than its own, for the Wine tests of where the launcher looks
// for its installer: run_elsewhere.exe PATH_DIR PROGRAM [ARGS...] puts PATH_DIR first on PATH, keeps
// this process's current directory and standard handles for PROGRAM, waits for it and exits with its
// exit code (or 1000 when it cannot be started).
#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) {
    return 1000;
  }
  std::vector<wchar_t> oldPath(32768, L'\0');
  const DWORD oldLength =
      GetEnvironmentVariableW(L"PATH", oldPath.data(), static_cast<DWORD>(oldPath.size()));
  std::wstring path = argv[1];
  if (oldLength > 0 && oldLength < oldPath.size()) {
    path += L";";
    path += oldPath.data();
  }
  SetEnvironmentVariableW(L"PATH", path.c_str());

  std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
  for (int i = 3; i < argc; ++i) {
    commandLine += L" ";
    commandLine += argv[i];
  }
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[2], writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 1000;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1000;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
