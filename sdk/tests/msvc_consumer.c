/*
 * A client built with clang for the MSVC target and lld-link against
 * lib/tobrelio.lib of the unpacked archive, with no SDK and no C runtime: the
 * three kernel32 functions it needs are declared here. Run against the
 * simulated boards 3 and 5, it drives board 5 and leaves its outputs off.
 */
#include "tobrelio.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long stdHandle);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *buffer, unsigned long length,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);

static int failed;

static void Print(const char *text) {
  unsigned long length = 0;
  unsigned long written;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void Step(const char *what, BoardStatus status, BoardStatus expected) {
  Print(what);
  Print(": ");
  Print(Tobrel_StatusText(status));
  Print(status == expected ? "\n" : " (UNEXPECTED)\n");
  if (status != expected) failed = 1;
}

void ConsumerMain(void) {
  uint8_t inputs = 0xA5;
  uint16_t boards = 0;
  Tobrel_Device_Open_Fn open = &Tobrel_Device_Open; /* the types fit the imports */
  Tobrel_Device_List_Fn list = &Tobrel_Device_List;
  Step("list", list(&boards), Status_Ok);
  if (boards != (1u << 3 | 1u << 5)) failed = 1; /* boards 3 and 5 are there */
  Step("open 5", open(5), Status_Ok);
  Step("open 7", Tobrel_Device_Open(7), Status_NotFound);
  Step("write 5", Tobrel_Write(5, 0x81), Status_Ok);
  Step("read 5", Tobrel_Read(5, &inputs), Status_Ok);
  if (inputs != 0x00) failed = 1; /* the simulated board's inputs are all off */
  Step("edge set 5", Tobrel_EdgeSet(5, 0x0F, 0x01), Status_Ok);
  Step("outputs off 5", Tobrel_Write(5, 0x00), Status_Ok);
  Tobrel_Device_Close(5);
  Step("write after close", Tobrel_Write(5, 0x00), Status_BadBoard);
  Print(failed ? "FAILED\n" : "all steps as expected\n");
  ExitProcess(failed ? 1u : 0u);
}
