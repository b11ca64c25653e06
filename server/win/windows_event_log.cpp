/*
 * Sends lines to the Windows event log and manages the registry key that describes their source.
 * Report turns a line into UTF-16 and its event id and level into the system's message number and
 * type, then hands them to ReportEventW. Event does the same after ClassifyLine has chosen the id
 * and level from the text. AddEventSource belongs to installation and RemoveEventSource to removal
 * or to undoing a failed installation.
 */
#include "windows_event_log.h"

#include "messages.h"
#include "tobrelio_common/windows_error.h"

namespace tobrelio_server {

namespace {

// The last part must equal EventSourceName, because Windows finds the message file by the source's
// name.
const wchar_t SourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tobrelio-server";

// The first call only measures and the second fills. The length is passed explicitly, so no
// terminator is counted, and empty text yields an empty string.
std::wstring Wide(const std::string &utf8) {
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
  return wide;
}

// The message table's id: the number with the severity bits that windmc
// puts on it.
DWORD MessageId(EventId id) {
  switch (id) {
    case EventId::Serving:
      return MSG_SERVING;
    case EventId::Stopped:
      return MSG_STOPPED;
    case EventId::Warning:
      return MSG_WARNING;
    case EventId::CannotServe:
      return MSG_CANNOT_SERVE;
    case EventId::BadConfig:
      return MSG_BAD_CONFIG;
    case EventId::BoardLost:
      return MSG_BOARD_LOST;
    case EventId::BoardOpened:
      return MSG_BOARD_OPENED;
    case EventId::BoardNotOpened:
      return MSG_BOARD_NOT_OPENED;
    case EventId::BoardOther:
      return MSG_BOARD_OTHER;
    case EventId::ShortOfResources:
      return MSG_SHORT_OF_RESOURCES;
    case EventId::ResourcesBack:
      return MSG_RESOURCES_BACK;
    case EventId::ThreadFailed:
      return MSG_THREAD_FAILED;
    case EventId::Client:
      return MSG_CLIENT;
    case EventId::Other:
      break;
  }
  return MSG_OTHER;
}

WORD EventType(EventLevel level) {
  switch (level) {
    case EventLevel::Error:
      return EVENTLOG_ERROR_TYPE;
    case EventLevel::Warning:
      return EVENTLOG_WARNING_TYPE;
    case EventLevel::Information:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

// Registry functions return their error instead of setting GetLastError, so the status is passed
// in.
std::string Failure(const char *doing, LSTATUS status) {
  return std::string("cannot ") + doing + ": " +
         tobrelio::common::WindowsErrorText(static_cast<DWORD>(status)) + " (error " +
         std::to_string(status) + ")";
}

}  // namespace

WindowsEventLog::WindowsEventLog() : source_(RegisterEventSourceW(nullptr, EventSourceName)) {}

WindowsEventLog::~WindowsEventLog() {
  if (source_ != nullptr) DeregisterEventSource(source_);
}

void WindowsEventLog::Event(const std::string &line) { Report(ClassifyLine(line), line); }

void WindowsEventLog::Report(LogEvent event, const std::string &line) {
  if (source_ == nullptr) return;
  std::wstring text = Wide(line);
  const wchar_t *strings[] = {text.c_str()};
  // The single string is what the message's %1 insert stands for.
  ReportEventW(source_, EventType(event.level), 0, MessageId(event.id), nullptr, 1, 0, strings, nullptr);
}

bool AddEventSource(const std::wstring &program, std::string *why) {
  HKEY key = nullptr;
  // Opens the key if it already exists, so installing again just rewrites its values.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    *why = Failure("register the event source", status);
    return false;
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The size is in bytes and includes the terminator: a path of 10 characters gives (10 + 1) * 2 =
  // 22.
  status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE *>(program.c_str()),
                          static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS)
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types),
                            sizeof types);
  // Closed before the status is looked at, so failure and success both release the key.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    *why = Failure("register the event source", status);
    return false;
  }
  return true;
}

bool RemoveEventSource(std::string *why) {
  LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey);
  // A key that is already gone counts as removed: InstallService also calls this when it failed
  // before adding the source.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    *why = Failure("remove the event source", status);
    return false;
  }
  return true;
}

}  // namespace tobrelio_server
