// The launcher's one seam over the operating system: every kernel and C library call that the run
// makes goes through this table. The Windows layer forwards each entry to kernel32 or msvcrt; the
// native tests put a scripted fake behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lines.h"

namespace install {

// A module, heap, process or thread handle; only compared with null here.
using Handle = void *;
// A procedure found at run time; its real type is known to the Windows layer alone.
using Procedure = void (*)();

inline constexpr std::uint32_t ErrorCallNotImplemented = 120;
inline constexpr std::uint32_t WaitObject0 = 0;
inline constexpr std::uint32_t Infinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t FormatMessageAllocateBuffer = 0x00000100u;
inline constexpr std::uint32_t FormatMessageIgnoreInserts = 0x00000200u;
inline constexpr std::uint32_t FormatMessageFromSystem = 0x00001000u;
inline constexpr std::uint32_t LangUserDefault = 0x0400u;

// Room for the platform's startup record, whose size differs between builds (68 bytes for 32-bit,
// 104 for 64-bit). The record is opaque here except for its leading 32-bit size field.
struct StartupRecord {
  alignas(8) unsigned char bytes[128];
};

// The platform's process record after creation.
struct ProcessRecord {
  Handle process;
  Handle thread;
  std::uint32_t processId;
  std::uint32_t threadId;
};

struct Platform {
  void *context;
  // Size of the platform's startup record in this build.
  std::uint32_t startupRecordSize;

  Handle (*getModuleHandle)(void *context, const char16_t *moduleName);
  Procedure (*getProcAddress)(void *context, Handle module, const char *procedureName);
  // Calls a looked-up GetSystemWow64DirectoryW.
  std::uint32_t (*callGetSystemWow64Directory)(void *context, Procedure function, char16_t *buffer,
                                               std::uint32_t size);
  std::uint32_t (*getLastError)(void *context);
  // The full path of the launcher's own file; returns its length, `size` when it was cut, 0 on failure.
  std::uint32_t (*getOwnFileName)(void *context, char16_t *buffer, std::uint32_t size);

  Handle (*getProcessHeap)(void *context);
  void *(*heapAlloc)(void *context, Handle heap, std::uint32_t flags, std::size_t bytes);
  bool (*heapFree)(void *context, Handle heap, std::uint32_t flags, void *block);
  std::int32_t (*stringCchCopy)(void *context, char16_t *destination, std::size_t capacity,
                                const char16_t *source);

  bool (*createProcess)(void *context, const char16_t *applicationName, char16_t *commandLine,
                        const void *processAttributes, const void *threadAttributes, bool inheritHandles,
                        std::uint32_t creationFlags, const void *environment,
                        const char16_t *currentDirectory, const StartupRecord *startup,
                        ProcessRecord *process);
  std::uint32_t (*waitForSingleObject)(void *context, Handle object, std::uint32_t milliseconds);
  bool (*getExitCodeProcess)(void *context, Handle process, std::uint32_t *exitCode);
  bool (*getExitCodeThread)(void *context, Handle thread, std::uint32_t *exitCode);
  bool (*closeHandle)(void *context, Handle object);

  // FormatMessageW; with FormatMessageAllocateBuffer, `buffer` receives the allocated text.
  std::uint32_t (*formatMessage)(void *context, std::uint32_t flags, const void *source,
                                 std::uint32_t messageId, std::uint32_t languageId, char16_t **buffer,
                                 std::uint32_t size, void *arguments);
  void *(*localFree)(void *context, void *block);

  // Writes one output line with the C library's wide formatted printing (see lines.h).
  void (*printLine)(void *context, Line line, const LineArgs &args);
};

}  // namespace install
