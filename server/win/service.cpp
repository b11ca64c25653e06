#include "service.h"

#include <windows.h>

#include "command_line.h"
#include "console_event_log.h"
#include "program.h"
#include "tobrelio_common/windows_error.h"
#include "win_platform.h"

namespace tobrelio_server {

using tobrelio::common::Mutex;

namespace {

std::wstring Wide(const std::string &utf8) {
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
  return wide;
}

std::string Utf8(const std::wstring &wide) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                  nullptr);
  std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], bytes, nullptr,
                        nullptr);
  return utf8;
}

// The text and the code: a failure of the service manager is looked up by
// its number.
std::string SystemError(DWORD error) {
  return tobrelio::common::WindowsErrorText(error) + " (error " + std::to_string(error) + ")";
}

// A service manager handle, closed when it goes out of scope.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle &) = delete;
  ScHandle &operator=(const ScHandle &) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

int Failed(const std::string &doing) {
  DWORD error = GetLastError();
  ConsoleEventLog().Event("cannot " + doing + ": " + SystemError(error));
  return ExitFailed;
}

// The service's state, shared with the service manager's control handler.
struct Running {
  const Options *options = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  Program *program = nullptr;
  Mutex lock;  // guards `program`
  int exitStatus = ExitOk;
};
Running running;

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exitCode;
  status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 5000;
  SetServiceStatus(running.handle, &status);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void *, void *) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOP_PENDING);
    std::lock_guard<Mutex> locked(running.lock);
    if (running.program != nullptr) running.program->Stop();
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, wchar_t **) {
  running.handle = RegisterServiceCtrlHandlerExW(ServiceName, OnServiceControl, nullptr);
  if (running.handle == nullptr) return;
  Report(SERVICE_START_PENDING);
  // A service has no console: its lines go to a standard error that nobody
  // reads unless the service manager was given one.
  ConsoleEventLog log;
  Program program(tobrelio::WindowsPlatform(), *running.options, log);
  {
    std::lock_guard<Mutex> locked(running.lock);
    running.program = &program;
  }
  // Running once it is reachable: a client started after "net start" finds it.
  running.exitStatus = program.Run([] { Report(SERVICE_RUNNING); });
  {
    std::lock_guard<Mutex> locked(running.lock);
    running.program = nullptr;
  }
  Report(SERVICE_STOPPED, static_cast<DWORD>(running.exitStatus));
}

}  // namespace

int InstallService(const std::vector<std::string> &options) {
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return Failed("find the program's own path");
  std::vector<std::string> words = {"service", "run"};
  words.insert(words.end(), options.begin(), options.end());
  std::wstring commandLine = Wide(JoinCommandLine(Utf8(std::wstring(path, length)), words));

  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.get() == nullptr) return Failed("open the service manager");
  ScHandle service(CreateServiceW(manager.get(), ServiceName, L"tobrelio board server", SERVICE_QUERY_STATUS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.get() == nullptr) return Failed("install the service");
  ConsoleEventLog().Event("service installed, started at boot as: " + Utf8(commandLine));
  return ExitOk;
}

int RemoveService() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return Failed("open the service manager");
  ScHandle service(OpenServiceW(manager.get(), ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.get() == nullptr) return Failed("open the service");
  SERVICE_STATUS status;
  // Stopped already, or stopping: nothing to ask.
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  if (!DeleteService(service.get())) return Failed("remove the service");
  ConsoleEventLog().Event("service removed");
  return ExitOk;
}

int RunService(const Options &options) {
  running.options = &options;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(ServiceName), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table))
    return Failed("start as a service (run it from the service manager)");
  return running.exitStatus;
}

}  // namespace tobrelio_server
