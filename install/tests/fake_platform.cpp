#include "fake_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <sstream>
#include <utility>

namespace install::testing {
namespace {

FakePlatform &Self(void *context) { return *static_cast<FakePlatform *>(context); }

std::string Hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned int>(value));
  return buffer;
}

std::wstring Widen(const char16_t *text) {
  std::wstring wide;
  for (; *text != u'\0'; ++text) {
    wide.push_back(static_cast<wchar_t>(*text));
  }
  return wide;
}

void DummyProcedure() {}

}  // namespace

std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (const char16_t unit : text) {
    EXPECT_LT(unit, 0x80) << "test texts are ASCII";
    narrow.push_back(static_cast<char>(unit));
  }
  return narrow;
}

// The table entries; each records the call and answers as the script says.
struct FakePlatform::Callbacks {
  static Handle GetModuleHandle(void *context, const char16_t *moduleName) {
    FakePlatform &fake = Self(context);
    fake.Log("GetModuleHandleW " + Narrow(moduleName));
    if (!fake.script_.hasKernel32) {
      fake.lastError_ = 126;
      return nullptr;
    }
    fake.lastError_ = Clobbered;
    return &fake.kernel32_;
  }

  static Procedure GetProcAddress(void *context, Handle module, const char *procedureName) {
    FakePlatform &fake = Self(context);
    fake.Log("GetProcAddress " + fake.HandleName(module) + " " + procedureName);
    if (!fake.script_.hasWow64Query) {
      fake.lastError_ = 127;
      return nullptr;
    }
    fake.lastError_ = Clobbered;
    return DummyProcedure;
  }

  static std::uint32_t CallGetSystemWow64Directory(void *context, Procedure function, char16_t *buffer,
                                                   std::uint32_t size) {
    FakePlatform &fake = Self(context);
    fake.Log(std::string("GetSystemWow64DirectoryW ") + (function == DummyProcedure ? "looked-up" : "other") +
             " " + std::to_string(size));
    EXPECT_NE(buffer, nullptr);
    if (fake.script_.wow64Result == 0) {
      fake.lastError_ = fake.script_.wow64Error;
      return 0;
    }
    fake.lastError_ = Clobbered;
    return fake.script_.wow64Result;
  }

  static std::uint32_t GetLastError(void *context) {
    FakePlatform &fake = Self(context);
    fake.Log("GetLastError");
    return fake.lastError_;
  }

  static std::uint32_t GetOwnFileName(void *context, char16_t *buffer, std::uint32_t size) {
    FakePlatform &fake = Self(context);
    fake.Log("GetModuleFileNameW " + std::to_string(size));
    const std::u16string &file = fake.script_.ownFile;
    if (fake.script_.ownFileCut) {
      std::fill(buffer, buffer + size - 1, u'x');
      buffer[size - 1] = u'\0';
      fake.lastError_ = 122;
      return size;
    }
    if (file.empty()) {
      fake.lastError_ = fake.script_.ownFileError;
      return 0;
    }
    EXPECT_LT(file.size(), size);
    // Whatever the buffer held before stays behind the terminator; make it
    // garbage, so that a path built on it without its own terminator shows.
    std::fill(buffer, buffer + size, Garbage);
    std::memcpy(buffer, file.c_str(), (file.size() + 1) * sizeof(char16_t));
    fake.lastError_ = Clobbered;
    return static_cast<std::uint32_t>(file.size());
  }

  static Handle GetProcessHeap(void *context) {
    FakePlatform &fake = Self(context);
    fake.Log("GetProcessHeap");
    fake.lastError_ = Clobbered;
    return &fake.heap_;
  }

  static void *HeapAlloc(void *context, Handle heap, std::uint32_t flags, std::size_t bytes) {
    FakePlatform &fake = Self(context);
    fake.Log("HeapAlloc " + fake.HandleName(heap) + " " + Hex(flags) + " " + std::to_string(bytes));
    fake.lastError_ = Clobbered;
    if (fake.script_.heapExhausted || fake.heapBlock_) {
      return nullptr;
    }
    fake.heapBlockUnits_ = (bytes + 1) / sizeof(char16_t);
    // HeapAlloc without HEAP_ZERO_MEMORY hands out whatever the block held.
    fake.heapBlock_ = std::make_unique<char16_t[]>(fake.heapBlockUnits_);
    std::fill(fake.heapBlock_.get(), fake.heapBlock_.get() + fake.heapBlockUnits_, Garbage);
    return fake.heapBlock_.get();
  }

  static bool HeapFree(void *context, Handle heap, std::uint32_t flags, void *block) {
    FakePlatform &fake = Self(context);
    const bool known = block != nullptr && block == fake.heapBlock_.get() && !fake.heapBlockFreed_;
    fake.Log("HeapFree " + fake.HandleName(heap) + " " + Hex(flags) + " " + (known ? "copy" : "unknown"));
    fake.heapBlockFreed_ = fake.heapBlockFreed_ || known;
    fake.lastError_ = Clobbered;
    return known;
  }

  static std::int32_t StringCchCopy(void *context, char16_t *destination, std::size_t capacity,
                                    const char16_t *source) {
    FakePlatform &fake = Self(context);
    fake.Log("StringCchCopyW " + std::string(destination == fake.heapBlock_.get() ? "copy" : "other") + " " +
             std::to_string(capacity) + " " + Narrow(source));
    fake.lastError_ = Clobbered;
    EXPECT_LE(capacity, fake.heapBlockUnits_);
    std::size_t i = 0;
    for (; i + 1 < capacity && source[i] != u'\0'; ++i) {
      destination[i] = source[i];
    }
    destination[i] = u'\0';
    return source[i] == u'\0' ? 0 : static_cast<std::int32_t>(0x8007007Au);
  }

  static bool CreateProcess(void *context, const char16_t *applicationName, char16_t *commandLine,
                            const void *processAttributes, const void *threadAttributes, bool inheritHandles,
                            std::uint32_t creationFlags, const void *environment,
                            const char16_t *currentDirectory, const StartupRecord *startup,
                            ProcessRecord *process) {
    FakePlatform &fake = Self(context);
    fake.Log("CreateProcessW");
    CreateCall call;
    call.applicationName = applicationName != nullptr ? applicationName : u"";
    call.commandLine = commandLine;
    call.commandLineText = commandLine != nullptr ? commandLine : u"";
    call.attributesNull = processAttributes == nullptr && threadAttributes == nullptr;
    call.inheritHandles = inheritHandles;
    call.creationFlags = creationFlags;
    call.environmentNull = environment == nullptr;
    call.currentDirectoryNull = currentDirectory == nullptr;
    call.startup.assign(startup->bytes, startup->bytes + sizeof startup->bytes);
    call.processRecordZero = process->process == nullptr && process->thread == nullptr &&
                             process->processId == 0 && process->threadId == 0;
    fake.createCalls_.push_back(std::move(call));
    if (fake.script_.createFails) {
      fake.lastError_ = fake.script_.createError;
      return false;
    }
    *process = ProcessRecord{&fake.process_, &fake.thread_, 1234, 5678};
    fake.lastError_ = Clobbered;
    return true;
  }

  static std::uint32_t WaitForSingleObject(void *context, Handle object, std::uint32_t milliseconds) {
    FakePlatform &fake = Self(context);
    fake.Log("WaitForSingleObject " + fake.HandleName(object) + " " + Hex(milliseconds));
    fake.lastError_ = fake.script_.waitResult == WaitObject0 ? Clobbered : fake.script_.waitError;
    return fake.script_.waitResult;
  }

  static bool GetExitCodeProcess(void *context, Handle process, std::uint32_t *exitCode) {
    FakePlatform &fake = Self(context);
    fake.Log("GetExitCodeProcess " + fake.HandleName(process));
    if (fake.script_.processCodeFails) {
      fake.lastError_ = fake.script_.processCodeError;
      return false;
    }
    *exitCode = fake.script_.processCode;
    fake.lastError_ = Clobbered;
    return true;
  }

  static bool GetExitCodeThread(void *context, Handle thread, std::uint32_t *exitCode) {
    FakePlatform &fake = Self(context);
    fake.Log("GetExitCodeThread " + fake.HandleName(thread));
    if (fake.script_.threadCodeFails) {
      fake.lastError_ = fake.script_.threadCodeError;
      return false;
    }
    *exitCode = fake.script_.threadCode;
    fake.lastError_ = Clobbered;
    return true;
  }

  static bool CloseHandle(void *context, Handle object) {
    FakePlatform &fake = Self(context);
    fake.Log("CloseHandle " + fake.HandleName(object));
    fake.lastError_ = Clobbered;
    return true;
  }

  static std::uint32_t FormatMessage(void *context, std::uint32_t flags, const void *source,
                                     std::uint32_t messageId, std::uint32_t languageId, char16_t **buffer,
                                     std::uint32_t size, void *arguments) {
    FakePlatform &fake = Self(context);
    std::ostringstream entry;
    entry << "FormatMessageW " << Hex(flags) << " " << (source == nullptr ? "null" : "source") << " "
          << Hex(messageId) << " " << Hex(languageId) << " " << size << " "
          << (arguments == nullptr ? "null" : "arguments");
    fake.Log(entry.str());
    const auto found = fake.script_.messages.find(messageId);
    if (found == fake.script_.messages.end()) {
      fake.lastError_ = 317;
      return 0;
    }
    const std::u16string &text = found->second;
    auto copy = std::make_unique<char16_t[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *buffer = copy.get();
    fake.texts_.push_back(std::move(copy));
    fake.lastError_ = Clobbered;
    return static_cast<std::uint32_t>(text.size());
  }

  static void *LocalFree(void *context, void *block) {
    FakePlatform &fake = Self(context);
    for (auto it = fake.texts_.begin(); it != fake.texts_.end(); ++it) {
      if (it->get() == block) {
        fake.texts_.erase(it);
        fake.Log("LocalFree text");
        fake.lastError_ = Clobbered;
        return nullptr;
      }
    }
    fake.Log("LocalFree unknown");
    return block;
  }

  // Formats the line with the very format string that the Windows layer gives wprintf, through the
  // C library's own wide formatted printing.
  static void PrintLine(void *context, Line line, const LineArgs &args) {
    FakePlatform &fake = Self(context);
    const LineFormat lineFormat = FormatOf(line);
    wchar_t buffer[1024];
    int length = -1;
    switch (lineFormat.kinds) {
      case LineArgKinds::None:
        length = std::swprintf(buffer, std::size(buffer), lineFormat.format);
        break;
      case LineArgKinds::Code:
        length =
            std::swprintf(buffer, std::size(buffer), lineFormat.format, static_cast<unsigned int>(args.code));
        break;
      case LineArgKinds::LabelCodeText:
        length = std::swprintf(buffer, std::size(buffer), lineFormat.format, Widen(args.label).c_str(),
                               static_cast<unsigned int>(args.code), Widen(args.text).c_str());
        break;
    }
    EXPECT_GE(length, 0);
    std::string text;
    for (int i = 0; i < length; ++i) {
      text.push_back(static_cast<char>(buffer[i]));
    }
    fake.Log("wprintf " + text);
    fake.output_ += text;
    fake.lastError_ = Clobbered;
  }
};

FakePlatform::FakePlatform(Script script) : script_(std::move(script)) {}

FakePlatform::~FakePlatform() = default;

Platform FakePlatform::Table() {
  return Platform{
      this,
      script_.startupRecordSize,
      Callbacks::GetModuleHandle,
      Callbacks::GetProcAddress,
      Callbacks::CallGetSystemWow64Directory,
      Callbacks::GetLastError,
      Callbacks::GetOwnFileName,
      Callbacks::GetProcessHeap,
      Callbacks::HeapAlloc,
      Callbacks::HeapFree,
      Callbacks::StringCchCopy,
      Callbacks::CreateProcess,
      Callbacks::WaitForSingleObject,
      Callbacks::GetExitCodeProcess,
      Callbacks::GetExitCodeThread,
      Callbacks::CloseHandle,
      Callbacks::FormatMessage,
      Callbacks::LocalFree,
      Callbacks::PrintLine,
  };
}

std::string FakePlatform::HandleName(Handle handle) const {
  if (handle == &kernel32_) return "kernel32";
  if (handle == &heap_) return "heap";
  if (handle == &process_) return "process";
  if (handle == &thread_) return "thread";
  return handle == nullptr ? "null" : "unknown";
}

}  // namespace install::testing
