// Thin forwarding of the Platform table to kernel32 and msvcrt. No decisions are taken here.
#include "windows_platform.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

// After the system headers: strsafe.h renames the unbounded string routines that it replaces.
#define STRSAFE_NO_DEPRECATE
#include <strsafe.h>

namespace install {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is handed to the system as is");
static_assert(sizeof(STARTUPINFOW) <= sizeof(StartupRecord::bytes), "startup record must fit");
static_assert(offsetof(STARTUPINFOW, cb) == 0, "the size field leads the startup record");
static_assert(sizeof(STARTUPINFOW) == (sizeof(void *) == 4 ? 68 : 104), "unexpected STARTUPINFOW layout");

using GetSystemWow64DirectoryWFunction = UINT(WINAPI *)(LPWSTR, UINT);

const wchar_t *Wide(const char16_t *text) { return reinterpret_cast<const wchar_t *>(text); }
wchar_t *Wide(char16_t *text) { return reinterpret_cast<wchar_t *>(text); }

Handle GetModuleHandleForward(void *, const char16_t *moduleName) {
  return GetModuleHandleW(Wide(moduleName));
}

Procedure GetProcAddressForward(void *, Handle module, const char *procedureName) {
  return reinterpret_cast<Procedure>(GetProcAddress(static_cast<HMODULE>(module), procedureName));
}

std::uint32_t CallGetSystemWow64Directory(void *, Procedure function, char16_t *buffer, std::uint32_t size) {
  return reinterpret_cast<GetSystemWow64DirectoryWFunction>(function)(Wide(buffer), size);
}

std::uint32_t GetLastErrorForward(void *) { return GetLastError(); }

std::uint32_t GetOwnFileName(void *, char16_t *buffer, std::uint32_t size) {
  return GetModuleFileNameW(nullptr, Wide(buffer), size);
}

Handle GetProcessHeapForward(void *) { return GetProcessHeap(); }

void *HeapAllocForward(void *, Handle heap, std::uint32_t flags, std::size_t bytes) {
  return HeapAlloc(heap, flags, bytes);
}

bool HeapFreeForward(void *, Handle heap, std::uint32_t flags, void *block) {
  return HeapFree(heap, flags, block) != FALSE;
}

std::int32_t StringCchCopyForward(void *, char16_t *destination, std::size_t capacity,
                                  const char16_t *source) {
  return StringCchCopyW(Wide(destination), capacity, Wide(source));
}

bool CreateProcessForward(void *, const char16_t *applicationName, char16_t *commandLine,
                          const void *processAttributes, const void *threadAttributes, bool inheritHandles,
                          std::uint32_t creationFlags, const void *environment,
                          const char16_t *currentDirectory, const StartupRecord *startup,
                          ProcessRecord *process) {
  STARTUPINFOW startupInfo;
  std::memcpy(&startupInfo, startup->bytes, sizeof startupInfo);
  PROCESS_INFORMATION information{process->process, process->thread, process->processId, process->threadId};
  const BOOL created = CreateProcessW(
      Wide(applicationName), Wide(commandLine),
      static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void *>(processAttributes)),
      static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void *>(threadAttributes)), inheritHandles ? TRUE : FALSE,
      creationFlags, const_cast<void *>(environment), Wide(currentDirectory), &startupInfo, &information);
  *process = ProcessRecord{information.hProcess, information.hThread, information.dwProcessId,
                           information.dwThreadId};
  return created != FALSE;
}

std::uint32_t WaitForSingleObjectForward(void *, Handle object, std::uint32_t milliseconds) {
  return WaitForSingleObject(object, milliseconds);
}

bool GetExitCodeProcessForward(void *, Handle process, std::uint32_t *exitCode) {
  DWORD code = 0;
  const BOOL obtained = GetExitCodeProcess(process, &code);
  *exitCode = code;
  return obtained != FALSE;
}

bool GetExitCodeThreadForward(void *, Handle thread, std::uint32_t *exitCode) {
  DWORD code = 0;
  const BOOL obtained = GetExitCodeThread(thread, &code);
  *exitCode = code;
  return obtained != FALSE;
}

bool CloseHandleForward(void *, Handle object) { return CloseHandle(object) != FALSE; }

std::uint32_t FormatMessageForward(void *, std::uint32_t flags, const void *source, std::uint32_t messageId,
                                   std::uint32_t languageId, char16_t **buffer, std::uint32_t size,
                                   void *arguments) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument carries the address of a text pointer.
  return FormatMessageW(flags, source, messageId, languageId, reinterpret_cast<LPWSTR>(buffer), size,
                        static_cast<va_list *>(arguments));
}

void *LocalFreeForward(void *, void *block) { return LocalFree(block); }

void PrintLine(void *, Line line, const LineArgs &args) {
  const LineFormat line_format = FormatOf(line);
  switch (line_format.kinds) {
    case LineArgKinds::None:
      std::wprintf(line_format.format);
      break;
    case LineArgKinds::Code:
      std::wprintf(line_format.format, static_cast<unsigned int>(args.code));
      break;
    case LineArgKinds::LabelCodeText:
      std::wprintf(line_format.format, Wide(args.label), static_cast<unsigned int>(args.code),
                   Wide(args.text));
      break;
  }
}

}  // namespace

Platform WindowsPlatform() {
  return Platform{
      nullptr,
      sizeof(STARTUPINFOW),
      GetModuleHandleForward,
      GetProcAddressForward,
      CallGetSystemWow64Directory,
      GetLastErrorForward,
      GetOwnFileName,
      GetProcessHeapForward,
      HeapAllocForward,
      HeapFreeForward,
      StringCchCopyForward,
      CreateProcessForward,
      WaitForSingleObjectForward,
      GetExitCodeProcessForward,
      GetExitCodeThreadForward,
      CloseHandleForward,
      FormatMessageForward,
      LocalFreeForward,
      PrintLine,
  };
}

}  // namespace install
