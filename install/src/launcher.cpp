#include "launcher.h"

#include <cstring>
#include <string>

namespace install {
namespace {

struct Installer {
  // The installer's file name, looked for in the launcher's folder only.
  const char16_t *fileName;
  // The fixed command line that the installer gets.
  const char16_t *commandLine;
};

constexpr Installer Installer64{u"dpinstx64.exe", u"dpinstx64.exe /lm"};
constexpr Installer Installer32{u"dpinstx86.exe", u"dpinstx86.exe /lm"};

// GetSystemWow64DirectoryW writes here; the directory name itself is never used.
constexpr std::uint32_t DirectoryBufferSize = 260;
// Room behind the launcher's folder for the installer's file name and terminator.
constexpr std::size_t FileNameRoom = 16;
static_assert(std::char_traits<char16_t>::length(Installer64.fileName) < FileNameRoom &&
                  std::char_traits<char16_t>::length(Installer32.fileName) < FileNameRoom,
              "installer names must fit behind the folder");

void Print(const Platform &platform, Line line, std::uint32_t code = 0) {
  platform.printLine(platform.context, line, LineArgs{nullptr, code, nullptr});
}

// Writes "<folder of the launcher's file>\<fileName>" into `path`. Fails, with the platform's last
// error left as the failing call set it, when the launcher's path cannot be obtained whole.
bool BuildInstallerPath(const Platform &platform, const char16_t *fileName, char16_t *path) {
  const std::uint32_t length = platform.getOwnFileName(platform.context, path, OwnFileNameCapacity);
  if (length == 0 || length >= OwnFileNameCapacity) {
    return false;
  }
  const std::u16string_view ownFile(path, length);
  const std::size_t lastBackslash = ownFile.rfind(u'\\');
  // A path without a folder would let process creation complete it from the current directory.
  if (lastBackslash == std::u16string_view::npos) {
    return false;
  }
  const std::size_t nameLength = std::char_traits<char16_t>::length(fileName);
  std::char_traits<char16_t>::copy(path + lastBackslash + 1, fileName, nameLength + 1);
  return true;
}

}  // namespace

Bitness DecideBitness(const Platform &platform) {
  const Handle kernel = platform.getModuleHandle(platform.context, u"kernel32.dll");
  if (kernel == nullptr) {
    return Bitness::k32;
  }
  const Procedure query = platform.getProcAddress(platform.context, kernel, "GetSystemWow64DirectoryW");
  if (query == nullptr) {
    return Bitness::k32;
  }
  char16_t directory[DirectoryBufferSize];
  if (platform.callGetSystemWow64Directory(platform.context, query, directory, DirectoryBufferSize) != 0) {
    return Bitness::k64;
  }
  return platform.getLastError(platform.context) == ErrorCallNotImplemented ? Bitness::k32 : Bitness::k64;
}

void ReportLastError(const Platform &platform, const char16_t *label) {
  const std::uint32_t error = platform.getLastError(platform.context);
  char16_t *text = nullptr;
  const std::uint32_t flags =
      FormatMessageFromSystem | FormatMessageAllocateBuffer | FormatMessageIgnoreInserts;
  if (platform.formatMessage(platform.context, flags, nullptr, error, LangUserDefault, &text, 0, nullptr) ==
      0) {
    return;
  }
  // The text goes out as the system gave it: a closing line break stays, so an empty line follows.
  platform.printLine(platform.context, Line::Error, LineArgs{label, error, text});
  platform.localFree(platform.context, text);
}

int RunLauncher(const Platform &platform) {
  Print(platform, Line::Banner);
  const bool is64 = DecideBitness(platform) == Bitness::k64;
  Print(platform, is64 ? Line::Os64 : Line::Os32);
  const Installer &installer = is64 ? Installer64 : Installer32;

  const std::size_t length = std::char_traits<char16_t>::length(installer.commandLine);
  const Handle heap = platform.getProcessHeap(platform.context);
  // Process creation may write into its command line, so it gets this writable copy.
  // Without a heap there is no memory to be had (and HeapAlloc on none would fault).
  auto *commandLine = heap == nullptr ? nullptr
                                      : static_cast<char16_t *>(platform.heapAlloc(
                                            platform.context, heap, 0, (length + 1) * sizeof(char16_t)));
  if (commandLine == nullptr) {
    Print(platform, Line::OutOfMemory);
    return 0;
  }
  platform.stringCchCopy(platform.context, commandLine, length + 1, installer.commandLine);

  ProcessRecord process{};
  StartupRecord startup{};
  const std::uint32_t startupSize = platform.startupRecordSize;
  std::memcpy(startup.bytes, &startupSize, sizeof startupSize);

  // The installer is named by its full path so that neither the current directory nor PATH can
  // supply a program of the same name.
  char16_t applicationName[OwnFileNameCapacity + FileNameRoom];
  const bool created = BuildInstallerPath(platform, installer.fileName, applicationName) &&
                       platform.createProcess(platform.context, applicationName, commandLine, nullptr,
                                              nullptr, false, 0, nullptr, nullptr, &startup, &process);
  if (created) {
    Print(platform, Line::Created);
  } else {
    ReportLastError(platform, u"CreateProcess()");
  }

  if (process.process != nullptr) {
    if (platform.waitForSingleObject(platform.context, process.process, Infinite) == WaitObject0) {
      Print(platform, Line::Finished);
    } else {
      ReportLastError(platform, u"WaitForSingleObject");
    }
    std::uint32_t exitCode = 0;
    if (platform.getExitCodeProcess(platform.context, process.process, &exitCode)) {
      Print(platform, Line::ProcessExitCode, exitCode);
    } else {
      ReportLastError(platform, u"GetExitCodeProcess()");
    }
    if (platform.getExitCodeThread(platform.context, process.thread, &exitCode)) {
      Print(platform, Line::ThreadExitCode, exitCode);
    }
    platform.closeHandle(platform.context, process.process);
    platform.closeHandle(platform.context, process.thread);
  } else {
    Print(platform, Line::NoProcess);
  }

  platform.heapFree(platform.context, heap, 0, commandLine);
  return 0;
}

}  // namespace install
