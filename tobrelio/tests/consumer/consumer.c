/*
 * A client of tobrelio.dll built the way a user of the shipped files builds
 * one: tobrelio.h plus tobrelio.lib (MSVC-style toolchains) or tobrelio.dll
 * itself (MinGW). It links no C runtime, so it needs no SDK headers or
 * libraries either: the three kernel32 functions it uses are declared here.
 *
 * Run with Wine's own SetupAPI, where no board is present: every export is
 * called once through the import table and must give the status that a
 * machine without boards gives.
 */
#include "tobrelio.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long stdHandle);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *buffer, unsigned long length,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static unsigned passed;
static unsigned failed;

static void Print(const char *text) {
  unsigned long length = 0;
  unsigned long written;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void PrintNumber(unsigned value) {
  char digits[12];
  int at = (int)sizeof digits - 1;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Print(&digits[at]);
}

static void Check(int ok, const char *what) {
  Print(ok ? "PASS " : "FAIL ");
  Print(what);
  Print("\n");
  if (ok) {
    ++passed;
  } else {
    ++failed;
  }
}

void ConsumerMain(void) {
  uint8_t inputs = 0xA5;
  uint8_t edgeState = 0x5A;
  uint16_t boards = 0xA5A5;

  Check(Tobrel_Device_Open(0) == Status_NotFound,
        "Tobrel_Device_Open(0) with no board present: Status_NotFound");
  Check(Tobrel_Device_Open(16) == Status_BadBoard, "Tobrel_Device_Open(16): Status_BadBoard");
  Check(Tobrel_Device_List(&boards) == Status_Ok && boards == 0,
        "Tobrel_Device_List with no board present: Status_Ok, no board");
  Check(Tobrel_Device_List(0) == Status_BadBoard, "Tobrel_Device_List(NULL): Status_BadBoard");
  Check(Tobrel_Write(0, 0x55) == Status_BadBoard, "Tobrel_Write on a closed board: Status_BadBoard");
  Check(Tobrel_Read(0, &inputs) == Status_BadBoard && inputs == 0xA5,
        "Tobrel_Read on a closed board: Status_BadBoard, byte untouched");
  Check(Tobrel_EdgeSet(0, 0xFF, 0x01) == Status_BadBoard,
        "Tobrel_EdgeSet on a closed board: Status_BadBoard");
  Check(Tobrel_EdgeRead(0, &edgeState) == Status_BadBoard && edgeState == 0x5A,
        "Tobrel_EdgeRead on a closed board: Status_BadBoard, byte untouched");
  Tobrel_Device_Close(0);
  Check(Tobrel_Write(0, 0x55) == Status_BadBoard, "Tobrel_Device_Close on a closed board leaves it closed");

  PrintNumber(passed);
  Print(" passed, ");
  PrintNumber(failed);
  Print(" failed\n");
  ExitProcess(failed == 0 ? 0 : 1);
}
