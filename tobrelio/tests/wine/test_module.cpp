// The module as a client sees it: its export directory, names and ordinals,
// parameters read in their stated widths only, and the version resource.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "boards.h"
#include "check.h"
#include "library.h"
#include "tests.h"

namespace wine_tests {

namespace {

// The loaded library is examined from outside in three tests. The first walks the export directory
// in memory and compares it with a table of names and ordinals, then with what GetProcAddress
// returns. The second calls the exports through 64-bit signatures and checks the request bytes
// that reach a simulated board. The third reads the version resource from the module's file on
// disk.
struct ExportRow {
  const char *name;
  WORD ordinal;
};
const ExportRow exports[] = {
    {"Tobrel_Device_Close", 1}, {"Tobrel_Device_Open", 2}, {"Tobrel_EdgeRead", 3},    {"Tobrel_EdgeSet", 4},
    {"Tobrel_Read", 5},         {"Tobrel_Write", 6},       {"Tobrel_Device_List", 7},
};
// Compared with both the function count and the name count, so an extra export fails the test even
// if it has no name.
constexpr DWORD ExportCount = sizeof exports / sizeof exports[0];

// The export directory sorts names; the rows above go by ordinal.
const ExportRow *RowNamed(const char *name) {
  for (const ExportRow &row : exports)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

// A module handle is the address the image is loaded at, and the offsets in its headers are
// relative to that address. Returns null when the image has no export directory.
const IMAGE_EXPORT_DIRECTORY *ExportDirectory(HMODULE module) {
  const auto *base = reinterpret_cast<const BYTE *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0) return nullptr;
  return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
}

// 64-bit views of the exports: what a caller that leaves garbage in the upper
// bits of a parameter register passes.
using WideOpen = std::uint64_t (*)(std::uint64_t);
using WideClose = void (*)(std::uint64_t);
using WideWrite = std::uint64_t (*)(std::uint64_t, std::uint64_t);
using WideRead = std::uint64_t (*)(std::uint64_t, std::uint8_t *);
using WideEdgeSet = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t);

// The x64 calling convention leaves the upper bits of the return register undefined for a narrower
// result, so only the low 16 bits may be compared.
std::uint16_t Low16(std::uint64_t value) { return static_cast<std::uint16_t>(value); }

std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(Dll().module, path, MAX_PATH);
  return std::wstring(path, length);
}

}  // namespace

void TestExports() {
  Context("exports");
  const IMAGE_EXPORT_DIRECTORY *directory = ExportDirectory(Dll().module);
  CHECK(directory != nullptr);
  if (directory == nullptr) return;
  const auto *base = reinterpret_cast<const BYTE *>(Dll().module);
  CHECK_EQ(directory->Base, 1);
  CHECK_EQ(directory->NumberOfFunctions, ExportCount);
  CHECK_EQ(directory->NumberOfNames, ExportCount);
  CHECK(std::strcmp(reinterpret_cast<const char *>(base + directory->Name), "tobrelio.dll") == 0);

  // Entry i of the names belongs to entry i of the name ordinals, and that value, without the base
  // added, is the index into the functions.
  const auto *names = reinterpret_cast<const DWORD *>(base + directory->AddressOfNames);
  const auto *nameOrdinals = reinterpret_cast<const WORD *>(base + directory->AddressOfNameOrdinals);
  const auto *functions = reinterpret_cast<const DWORD *>(base + directory->AddressOfFunctions);
  // The second bound keeps the walk within the expected size when the directory's own count is
  // wrong, which was already reported above.
  for (DWORD i = 0; i < directory->NumberOfNames && i < ExportCount; ++i) {
    const char *name = reinterpret_cast<const char *>(base + names[i]);
    const ExportRow *found = RowNamed(name);
    Context(std::string("export ") + name);
    CHECK(found != nullptr);
    if (found == nullptr) continue;
    const ExportRow &row = *found;
    // With base 1, Tobrel_Read must have index 4 here to give ordinal 5.
    CHECK_EQ(directory->Base + nameOrdinals[i], row.ordinal);
    FARPROC byName = GetProcAddress(Dll().module, row.name);
    FARPROC byOrdinal = GetProcAddress(Dll().module, MAKEINTRESOURCEA(row.ordinal));
    CHECK(byName != nullptr);
    CHECK(byName == byOrdinal);
    // Equal addresses also rule out a forwarded export, whose entry points to a string while
    // GetProcAddress returns an address in another module.
    CHECK(reinterpret_cast<const BYTE *>(byName) == base + functions[row.ordinal - directory->Base]);
  }
}

void TestWideParameters() {
  FreshBoards();
  SimBoardConfig config = Config(3);
  config.inputsWire = 0x7F;
  int board = AddBoard(config);
  auto open = Export<WideOpen>("Tobrel_Device_Open");
  auto close = Export<WideClose>("Tobrel_Device_Close");
  auto write = Export<WideWrite>("Tobrel_Write");
  auto read = Export<WideRead>("Tobrel_Read");
  auto edgeSet = Export<WideEdgeSet>("Tobrel_EdgeSet");
  auto edgeRead = Export<WideRead>("Tobrel_EdgeRead");

  Context("board numbers out of range, upper bits set");
  // As signed 16-bit numbers these are -1, 16, -32765 and -13. A library that looked at more or
  // fewer bits could refuse them for the wrong reason or accept them, as the low four bits of the
  // last two are 3.
  const std::uint64_t outOfRange[] = {0x123456780000FFFFull, 0xFFFFFFFF00000010ull, 0x0000000000008003ull,
                                      0xFFFF00000000FFF3ull};
  for (std::uint64_t number : outOfRange) {
    int calls = TotalCalls();
    CHECK_EQ(Low16(open(number)), Status_BadBoard);
    CHECK_EQ(TotalCalls(), calls);
  }

  Context("board number 3 with garbage above bit 15");
  CHECK_EQ(Low16(open(0xDEADBEEF00000003ull)), Status_Ok);
  // Bit 16 is set, but the low 16 bits are 3 again, so this must be the slot opened just above.
  CHECK_EQ(Low16(open(0x0000000000010003ull)), Status_AlreadyOpen);
  ExpectQuiet({board});

  Context("byte parameters with garbage above bit 7");
  // Only the low byte 0x81 counts. It reads the same with its bits reversed, so the next write
  // uses 0x01, which must travel as 0x80.
  CHECK_EQ(Low16(write(0xFFFFFFFF00000003ull, 0xABCDEF0000000181ull)), Status_Ok);
  CHECK(LastRequest(board) == (std::vector<std::uint8_t>{0x20, 0x81, 0x00}));
  CHECK_EQ(Low16(write(0x7FFF000000000003ull, 0x0000000000000301ull)), Status_Ok);
  CHECK(LastRequest(board) == (std::vector<std::uint8_t>{0x20, 0x80, 0x00}));
  // The first byte, 0x01, is reversed to 0x80 and inverted to 0x7F, while the second, 0x02,
  // travels unchanged.
  CHECK_EQ(Low16(edgeSet(0x8000000000000003ull, 0x123456789ABCFF01ull, 0xFFFFFFFFFFFFAB02ull)), Status_Ok);
  CHECK(LastRequest(board) == (std::vector<std::uint8_t>{0x50, 0x7F, 0x02, 0x00}));

  // The exports get the address of the middle byte, so a store wider than one byte would damage
  // the last one.
  std::uint8_t value[3] = {0x5A, 0xAA, 0x5A};
  CHECK_EQ(Low16(read(0x0000FFFF00000003ull, &value[1])), Status_Ok);
  CHECK_EQ(value[1], 0x01);
  CHECK_EQ(Low16(edgeRead(0xFFFFFFFF00010003ull, &value[1])), Status_Ok);
  CHECK_EQ(value[1], 0x00);
  CHECK_EQ(value[0], 0x5A);
  CHECK_EQ(value[2], 0x5A);
  Context("line operations and Close refuse numbers whose low 4 or 8 bits are 3");
  int calls = TotalCalls();
  // Board 3 is open, so a number cut to 4 or 8 bits would reach it: 0x13 ends in 3, and 0x103 has
  // the low byte 0x03. Close returns nothing, so only the unchanged call count and the session
  // still held show that it refused.
  for (std::uint64_t number :
       {0x0000000000000013ull, 0x0000000000008003ull, 0x0000000000000103ull, 0xFFFFFFFFFFFFFF03ull}) {
    CHECK_EQ(Low16(write(number, 0x01)), Status_BadBoard);
    CHECK_EQ(Low16(read(number, &value[1])), Status_BadBoard);
    CHECK_EQ(Low16(edgeSet(number, 0x01, 0x02)), Status_BadBoard);
    CHECK_EQ(Low16(edgeRead(number, &value[1])), Status_BadBoard);
    close(number);
  }
  CHECK_EQ(TotalCalls(), calls);
  CHECK_EQ(value[1], 0x00);
  ExpectQuiet({board});

  Context("Close with garbage above bit 15");
  close(0x77777777FFFFFFFFull);  // -1: nothing happens
  ExpectQuiet({board});
  close(0x7777777700000003ull);
  ExpectQuiet({});
  CHECK_EQ(Low16(write(3, 0x01)), Status_BadBoard);
}

void TestVersionResource() {
  Context("version resource");
  std::wstring path = ModulePath();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  CHECK(size != 0);
  if (size == 0) return;
  // The pointers that VerQueryValueW returns point into this buffer, so it must live until the
  // last string is checked.
  std::vector<BYTE> info(size);
  CHECK(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  CHECK(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
  if (fixed != nullptr) {
    CHECK_EQ(fixed->dwSignature, 0xFEEF04BD);
    // The high word is the major number and the low word the minor, so this is 5.0, in step with
    // the version strings below.
    CHECK_EQ(fixed->dwFileVersionMS, 0x00050000);
    CHECK_EQ(fixed->dwFileVersionLS, 0x00000000);
    CHECK_EQ(fixed->dwProductVersionMS, 0x00050000);
    CHECK_EQ(fixed->dwProductVersionLS, 0x00000000);
    CHECK_EQ(fixed->dwFileFlagsMask, 0x3F);
    CHECK_EQ(fixed->dwFileFlags, 0);
    CHECK_EQ(fixed->dwFileOS, 0x40004);
    CHECK_EQ(fixed->dwFileType, VFT_DLL);
    CHECK_EQ(fixed->dwFileSubtype, 0);
    CHECK_EQ(fixed->dwFileDateMS, 0);
    CHECK_EQ(fixed->dwFileDateLS, 0);
  }

  WORD *translation = nullptr;
  CHECK(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                       &length));
  // Four bytes are exactly one pair of language and code page; a second translation would make it
  // longer.
  CHECK_EQ(length, 4);
  if (translation != nullptr && length >= 4) {
    CHECK_EQ(translation[0], 0x0411);
    CHECK_EQ(translation[1], 1200);
  }

  struct StringRow {
    const wchar_t *name;
    const wchar_t *value;  // null: present, any text
  };
  const StringRow strings[] = {
      {L"FileDescription", L"tobrelio"},  {L"FileVersion", L"5.0.0.0"},
      {L"InternalName", L"tobrelio.dll"}, {L"OriginalFilename", L"tobrelio.dll"},
      {L"ProductVersion", L"5.0.0.0"},    {L"CompanyName", nullptr},
      {L"LegalCopyright", nullptr},       {L"ProductName", nullptr},
  };
  for (const StringRow &row : strings) {
    // The key repeats the translation in hexadecimal: 0x0411, then 1200, which is 04b0. If the
    // translation changes, this path must change with it.
    std::wstring query = std::wstring(L"\\StringFileInfo\\041104b0\\") + row.name;
    Context("version string " + std::string(query.begin(), query.end()));
    wchar_t *text = nullptr;
    CHECK(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void **>(&text), &length));
    // The failed lookup is already reported; moving on lets the remaining strings be checked too.
    if (text == nullptr) continue;
    if (row.value != nullptr) {
      CHECK(std::wstring(text) == row.value);
    } else {
      CHECK(text[0] != 0);
    }
  }
}

}  // namespace wine_tests
