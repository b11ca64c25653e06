// tobrelio-server.exe: the Windows host. The boards through the library's own
// Windows layer; Ctrl-C, Ctrl-Break and closing the console stop it cleanly;
// "service" commands register it with the service manager.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_event_log.h"
#include "program.h"
#include "service.h"
#include "tobrelio_common/dll_search.h"
#include "win_platform.h"

namespace {

using tobrelio_server::Program;

Program *program = nullptr;  // set while it serves
HANDLE stopped = nullptr;    // set once it has closed everything

// Runs on a thread of its own. Windows ends the process when this returns
// for a console close, so it waits for the stop to finish (the system allows
// about 5 s).
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (program != nullptr) program->Stop();
  if (event == CTRL_CLOSE_EVENT) WaitForSingleObject(stopped, 4500);
  return TRUE;
}

std::string Utf8(const wchar_t *wide) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes > 1 ? bytes - 1 : 0), '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], bytes, nullptr, nullptr);
  return utf8;
}

// The configuration file by its UTF-16 name: the narrow one of the C++
// library is in the ANSI code page.
bool ReadConfigFile(const std::string &path, std::string *text, std::string *why) {
  int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 1), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], units);
  std::FILE *file = _wfopen(wide.c_str(), L"rb");
  if (file == nullptr) {
    *why = "cannot open the file";
    return false;
  }
  text->assign(tobrelio_server::LongestConfig + 1, '\0');
  std::size_t got = std::fread(&(*text)[0], 1, text->size(), file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  text->resize(got);
  if (failed) {
    *why = "cannot read the file";
    return false;
  }
  if (got > tobrelio_server::LongestConfig) {
    *why = "the file is longer than " + std::to_string(tobrelio_server::LongestConfig) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  // Before anything loads a library: a DLL put beside the program is not
  // taken for a system one by a later LoadLibrary.
  tobrelio::common::RestrictDllSearch();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
  tobrelio_server::Features features;
  features.service = true;
  features.readFile = ReadConfigFile;
  tobrelio_server::Parsed parsed = tobrelio_server::ParseCommandLine(args, features);
  using tobrelio_server::ParseResult;
  // Under the service manager, a bad configuration file is the service's
  // failed start, told in the event log.
  if (parsed.result == ParseResult::Usage && args.size() >= 2 && args[0] == "service" && args[1] == "run")
    return tobrelio_server::RunService(parsed);
  switch (parsed.result) {
    case ParseResult::Help:
    case ParseResult::Version:
      std::fputs(parsed.text.c_str(), stdout);
      return tobrelio_server::ExitOk;
    case ParseResult::Usage:
      std::fputs(parsed.text.c_str(), stderr);
      return tobrelio_server::ExitUsage;
    case ParseResult::ServiceInstall:
      return tobrelio_server::InstallService(parsed);
    case ParseResult::ServiceRemove:
      return tobrelio_server::RemoveService();
    case ParseResult::ServiceRun:
      return tobrelio_server::RunService(parsed);
    case ParseResult::Serve:
      break;
  }

  stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  tobrelio_server::ConsoleEventLog console;
  Program serving(tobrelio::WindowsPlatform(), parsed.options, console);
  program = &serving;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  int status = serving.Run();
  SetEvent(stopped);
  return status;
}
