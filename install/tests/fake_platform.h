// A scripted stand-in for the launcher's platform table. Each call is logged in order; the
// results come from a Script. Like the real system, the fake keeps one last-error value: a failing
// call sets it to the scripted code, and every other call overwrites it with Clobbered, a code
// without message text, so a last error read too late shows up in the output.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace install::testing {

inline constexpr std::uint32_t Clobbered = 0xC10BB3EDu;
// What memory the fake platform hands out holds before anything is written.
inline constexpr char16_t Garbage = u'\u2592';

struct Script {
  bool hasKernel32 = true;
  bool hasWow64Query = true;
  // Result of GetSystemWow64DirectoryW; when 0, it fails with wow64Error.
  std::uint32_t wow64Result = 19;
  std::uint32_t wow64Error = 0;
  bool heapExhausted = false;
  // What GetModuleFileNameW yields for the launcher; empty makes it fail with ownFileError.
  std::u16string ownFile = u"C:\\Boards\\install.exe";
  std::uint32_t ownFileError = 0;
  // Makes GetModuleFileNameW fill the whole buffer, as it does when the path does not fit.
  bool ownFileCut = false;
  bool createFails = false;
  std::uint32_t createError = 2;
  std::uint32_t waitResult = 0;
  std::uint32_t waitError = 6;
  bool processCodeFails = false;
  std::uint32_t processCode = 0;
  std::uint32_t processCodeError = 6;
  bool threadCodeFails = false;
  std::uint32_t threadCode = 0;
  std::uint32_t threadCodeError = 6;
  // Message texts known to FormatMessageW, by error code.
  std::map<std::uint32_t, std::u16string> messages = {
      {2, u"The system cannot find the file specified.\r\n"},
      {6, u"The handle is invalid.\r\n"},
      {8, u"Not enough memory resources are available to process this command.\r\n"},
      {122, u"The data area passed to a system call is too small.\r\n"},
  };
  std::uint32_t startupRecordSize = 68;
};

// What CreateProcessW was handed.
struct CreateCall {
  std::u16string applicationName;
  const char16_t *commandLine = nullptr;
  std::u16string commandLineText;
  bool attributesNull = false;
  bool inheritHandles = true;
  std::uint32_t creationFlags = 0xFFFFFFFFu;
  bool environmentNull = false;
  bool currentDirectoryNull = false;
  std::vector<unsigned char> startup;
  bool processRecordZero = false;
};

class FakePlatform {
 public:
  explicit FakePlatform(Script script);
  ~FakePlatform();
  FakePlatform(const FakePlatform &) = delete;
  FakePlatform &operator=(const FakePlatform &) = delete;

  Platform Table();

  const std::vector<std::string> &Calls() const { return calls_; }
  const std::string &Output() const { return output_; }
  const std::vector<CreateCall> &CreateCalls() const { return createCalls_; }
  const void *HeapBlock() const { return heapBlock_.get(); }
  std::size_t OutstandingHeapBlocks() const { return heapBlock_ && !heapBlockFreed_ ? 1 : 0; }
  std::size_t OutstandingTexts() const { return texts_.size(); }
  std::uint32_t LastError() const { return lastError_; }
  void SetLastError(std::uint32_t error) { lastError_ = error; }

 private:
  struct Callbacks;

  void Log(std::string entry) { calls_.push_back(std::move(entry)); }
  std::string HandleName(Handle handle) const;

  Script script_;
  std::uint32_t lastError_ = 0;
  std::vector<std::string> calls_;
  std::string output_;
  std::vector<CreateCall> createCalls_;
  std::unique_ptr<char16_t[]> heapBlock_;
  std::size_t heapBlockUnits_ = 0;
  bool heapBlockFreed_ = false;
  std::vector<std::unique_ptr<char16_t[]>> texts_;
  // Objects whose addresses serve as handles.
  char kernel32_ = 0, heap_ = 0, process_ = 0, thread_ = 0;
};

// ASCII text of a UTF-16 string, for messages and call logs.
std::string Narrow(std::u16string_view text);

}  // namespace install::testing
