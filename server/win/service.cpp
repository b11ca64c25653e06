#include "service.h"

#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <cstdio>
#include <utility>

#include "command_line.h"
#include "console_event_log.h"
#include "firewall.h"
#include "program.h"
#include "tobrelio_common/windows_error.h"
#include "win_platform.h"
#include "windows_event_log.h"

namespace tobrelio_server {

using tobrelio::common::Mutex;

namespace {

const wchar_t DefaultAccount[] = L"NT AUTHORITY\\LocalService";
const wchar_t DefaultConfig[] = L"%ProgramData%\\tobrelio\\tobrelio-server.conf";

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

// A security descriptor from LocalAlloc, freed when it goes out of scope.
class LocalDescriptor {
 public:
  LocalDescriptor() = default;
  ~LocalDescriptor() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  LocalDescriptor(const LocalDescriptor &) = delete;
  LocalDescriptor &operator=(const LocalDescriptor &) = delete;
  PSECURITY_DESCRIPTOR *put() { return &descriptor_; }
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

void Tell(const std::string &line) { ConsoleEventLog().Event(line); }

int Failed(const std::string &doing) {
  DWORD error = GetLastError();
  Tell("cannot " + doing + ": " + SystemError(error));
  return ExitFailed;
}

// The service's state, shared with the service manager's control handler.
struct Running {
  const Parsed *parsed = nullptr;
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
  // A service has no console: its lines go to the event log.
  WindowsEventLog log;
  if (running.parsed->result != ParseResult::ServiceRun) {
    log.Report({EventId::BadConfig, EventLevel::Error}, running.parsed->problem);
    running.exitStatus = ExitUsage;
    Report(SERVICE_STOPPED, static_cast<DWORD>(running.exitStatus));
    return;
  }
  Program program(tobrelio::WindowsPlatform(), running.parsed->options, log);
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

std::wstring ExpandedPath(const std::wstring &path) {
  wchar_t expanded[MAX_PATH * 2];
  DWORD length = ExpandEnvironmentStringsW(path.c_str(), expanded, MAX_PATH * 2);
  if (length == 0 || length > MAX_PATH * 2) return L"";
  wchar_t full[MAX_PATH * 2];
  length = GetFullPathNameW(expanded, MAX_PATH * 2, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 2) return L"";
  return full;
}

// The account's SID as SDDL text: "LS" for LocalService, which every
// Windows names so; another account as the system finds it.
bool AccountSid(const std::wstring &account, std::wstring *sid) {
  // The names the service manager takes for the built-in accounts, which
  // LookupAccountName does not all know.
  const std::pair<const wchar_t *, const wchar_t *> builtIn[] = {
      {DefaultAccount, L"LS"},
      {L"NT AUTHORITY\\NetworkService", L"NS"},
      {L"LocalSystem", L"SY"},
      {L".\\LocalSystem", L"SY"},
  };
  for (const auto &name : builtIn) {
    if (lstrcmpiW(account.c_str(), name.first) == 0) {
      *sid = name.second;
      return true;
    }
  }
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  wchar_t domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account.c_str(), buffer, &size, domain, &domainSize, &use)) return false;
  wchar_t *text = nullptr;
  if (!ConvertSidToStringSidW(buffer, &text)) return false;
  *sid = text;
  LocalFree(text);
  return true;
}

// The configuration file's folder, made when missing: administrators and
// the system may change it, users read it, and the service's account may
// also add files (the panel's token file), so that no other user puts a
// file of theirs there for the service to take.
bool MakeFolder(const std::wstring &file, const std::wstring &accountSid) {
  std::wstring folder = file.substr(0, file.find_last_of(L"\\/"));
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  std::wstring sddl =
      L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;;0x1200ab;;;" + accountSid + L")";
  LocalDescriptor descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.put(),
                                                            nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
  return CreateDirectoryW(folder.c_str(), &attributes) != 0;
}

bool WriteNewFile(const std::wstring &path, const std::string &text) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok && written == text.size();
}

// The service's configuration file: written from the options given when it
// does not exist; otherwise kept as it is, and checked.
// `serves`: the options the service will serve with.
int PrepareConfig(const Parsed &install, const std::wstring &file, const std::wstring &accountSid,
                  Options *serves) {
  *serves = install.options;
  if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (!install.configLines.empty()) {
      Tell(Utf8(file) + " exists: edit it instead of giving options, or remove it first");
      return ExitFailed;
    }
    Features features;
    features.service = true;
    Parsed check = ParseCommandLine({"service", "run", "--config", Utf8(file)}, features);
    if (check.result != ParseResult::ServiceRun) {
      Tell(check.problem);
      return ExitUsage;
    }
    *serves = check.options;
    Tell("configuration kept: " + Utf8(file));
    return ExitOk;
  }
  std::string text =
      "# tobrelio-server's options, one a line, named as on the command line without\r\n"
      "# the dashes (see the README). Restart the service after a change:\r\n"
      "#   net stop tobrelio-server && net start tobrelio-server\r\n";
  for (const std::string &line : install.configLines) text += line + "\r\n";
  if (install.configLines.empty()) text += "listen 127.0.0.1:502\r\n";
  if (!MakeFolder(file, accountSid)) return Failed("make the folder of " + Utf8(file));
  if (!WriteNewFile(file, text)) return Failed("write " + Utf8(file));
  Tell("configuration written: " + Utf8(file));
  return ExitOk;
}

// A setting the platform may lack (ERROR_INVALID_LEVEL: Wine's service
// manager, for one): told, and the service installed without it.
bool Configure(SC_HANDLE service, DWORD level, void *info, const char *what) {
  if (ChangeServiceConfig2W(service, level, info)) return true;
  DWORD error = GetLastError();
  if (error != ERROR_INVALID_LEVEL) {
    Tell(std::string("cannot set the service's ") + what + ": " + SystemError(error));
    return false;
  }
  Tell(std::string("warning: the service manager does not take the service's ") + what + ", left out");
  return true;
}

// The description; a restart after a failure, a crash or a start that failed
// (an address still taken at boot), 5 s, 10 s and then 60 s later, counted
// afresh after a day without failure; and the service's own SID in its
// token, which the token file's DACL names. Unrestricted: a write-restricted
// token passes a write check only where the DACL also grants one of its
// restricting SIDs, and the boards' device interfaces, opened for writing,
// carry the DACL of their driver package, not ours.
bool ConfigureService(SC_HANDLE service) {
  wchar_t text[] = L"Serves the tobrelio digital input/output boards over Modbus TCP.";
  SERVICE_DESCRIPTIONW description = {text};
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure = {};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = sizeof actions / sizeof actions[0];
  failure.lpsaActions = actions;
  SERVICE_FAILURE_ACTIONS_FLAG failureFlag = {TRUE};
  SERVICE_SID_INFO sid = {SERVICE_SID_TYPE_UNRESTRICTED};
  return Configure(service, SERVICE_CONFIG_DESCRIPTION, &description, "description") &&
         Configure(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restart after a failure") &&
         Configure(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &failureFlag,
                   "restart after a failed start (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)") &&
         Configure(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sid,
                   "own SID (SERVICE_CONFIG_SERVICE_SID_INFO)");
}

}  // namespace

int InstallService(const Parsed &install) {
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return Failed("find the program's own path");
  std::wstring program(path, length);
  std::wstring config = ExpandedPath(install.configFile.empty() ? DefaultConfig : Wide(install.configFile));
  if (config.empty()) return Failed("find the configuration file's full path");
  std::wstring account = install.account.empty() ? DefaultAccount : Wide(install.account);
  std::wstring accountSid;
  if (!AccountSid(account, &accountSid)) return Failed("find the account " + Utf8(account));

  Options serves;
  int status = PrepareConfig(install, config, accountSid, &serves);
  if (status != ExitOk) return status;

  // A path cannot hold a quote, so quotes alone keep it one word.
  std::wstring commandLine = L"\"" + program + L"\" service run --config \"" + config + L"\"";
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.get() == nullptr) return Failed("open the service manager");
  // An account without a password: LocalService, NetworkService, a virtual
  // or a managed service account.
  ScHandle service(CreateServiceW(manager.get(), ServiceName, L"tobrelio board server",
                                  SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG | DELETE,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  commandLine.c_str(), nullptr, nullptr, nullptr, account.c_str(), nullptr));
  if (service.get() == nullptr) return Failed("install the service");

  std::string why;
  if (!ConfigureService(service.get())) {
    status = ExitFailed;
  } else if (!AddEventSource(program, &why)) {
    Tell(why);
    status = ExitFailed;
  } else if (install.firewall && !AddFirewallRule(serves.listen, &why)) {
    Tell(why);
    status = ExitFailed;
  }
  if (status != ExitOk) {
    DeleteService(service.get());
    RemoveEventSource(&why);
    return status;
  }
  Tell("service installed, started at boot as " + Utf8(account) + ": " + Utf8(commandLine));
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
  std::string why;
  int result = ExitOk;
  if (!RemoveEventSource(&why) || !RemoveFirewallRule(&why)) {
    Tell(why);
    result = ExitFailed;
  }
  Tell("service removed");
  return result;
}

int RunService(const Parsed &run) {
  running.parsed = &run;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(ServiceName), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    if (run.result != ParseResult::ServiceRun) {
      std::fputs(run.text.c_str(), stderr);
      return ExitUsage;
    }
    return Failed("start as a service (run it from the service manager)");
  }
  return running.exitStatus;
}

}  // namespace tobrelio_server
