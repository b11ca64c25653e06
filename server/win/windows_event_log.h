// The server's lines in the Windows event log, the Application log under the
// source "tobrelio-server": a service has no console to tell them on.
#pragma once

#include <windows.h>

#include <string>

#include "event_log.h"
#include "log_events.h"

namespace tobrelio_server {

constexpr wchar_t EventSourceName[] = L"tobrelio-server";

class WindowsEventLog : public EventLog {
 public:
  WindowsEventLog();
  ~WindowsEventLog() override;
  WindowsEventLog(const WindowsEventLog &) = delete;
  WindowsEventLog &operator=(const WindowsEventLog &) = delete;

  // The event's number and level from the line (ClassifyLine).
  void Event(const std::string &line) override;
  // Where the line alone does not say what it is.
  void Report(LogEvent event, const std::string &line);

 private:
  HANDLE source_;  // null when the log cannot be opened: the lines are lost
};

// The source's registry key under the Application log, which names this
// program as the message file; `program` is its full path.
bool AddEventSource(const std::wstring &program, std::string *why);
bool RemoveEventSource(std::string *why);

}  // namespace tobrelio_server
