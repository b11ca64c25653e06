/*
 * demo.c - open a board, drive its lines, close it.
 *
 * Build with MinGW-w64:
 *   x86_64-w64-mingw32-gcc demo.c -o demo.exe -L. -l:tobrelio.dll
 * or with MSVC:
 *   cl demo.c tobrelio.lib
 * and run it with tobrelio.dll beside it:  demo.exe [board number]
 */
#include <stdio.h>
#include <stdlib.h>

#include "tobrelio.h"

static const char *StatusName(BoardStatus status) {
  switch (status) {
    case Status_Ok:
      return "Status_Ok";
    case Status_BadBoard:
      return "Status_BadBoard";
    case Status_TransferFailed:
      return "Status_TransferFailed";
    case Status_AlreadyOpen:
      return "Status_AlreadyOpen";
    case Status_TooManyInterfaces:
      return "Status_TooManyInterfaces";
    case Status_OpenFailed:
      return "Status_OpenFailed";
    case Status_NotFound:
      return "Status_NotFound";
    default:
      return "unknown status";
  }
}

int main(int argc, char **argv) {
  int16_t board = (int16_t)(argc > 1 ? atoi(argv[1]) : 3);
  BoardStatus status;
  uint8_t inputs = 0;
  uint8_t edges = 0;

  status = Tobrel_Device_Open(board);
  printf("Tobrel_Device_Open(%d) = %s\n", board, StatusName(status));
  if (status != Status_Ok) return 1;

  status = Tobrel_Write(board, 0x81);
  printf("Tobrel_Write(%d, 0x81): outputs 0 and 7 on = %s\n", board, StatusName(status));

  status = Tobrel_Read(board, &inputs);
  if (status == Status_Ok)
    printf("Tobrel_Read(%d) = %s, inputs 0x%02X\n", board, StatusName(status), inputs);
  else
    printf("Tobrel_Read(%d) = %s\n", board, StatusName(status));

  status = Tobrel_EdgeSet(board, 0x0F, 0x01);
  printf("Tobrel_EdgeSet(%d, 0x0F, 0x01): lines 0 to 3 = %s\n", board, StatusName(status));

  status = Tobrel_EdgeRead(board, &edges);
  if (status == Status_Ok)
    printf("Tobrel_EdgeRead(%d) = %s, edge state 0x%02X\n", board, StatusName(status), edges);
  else
    printf("Tobrel_EdgeRead(%d) = %s\n", board, StatusName(status));

  Tobrel_Device_Close(board);
  printf("Tobrel_Device_Close(%d)\n", board);

  /* A closed board answers Status_BadBoard and sends nothing. */
  status = Tobrel_Write(board, 0x00);
  printf("Tobrel_Write(%d) after Close = %s\n", board, StatusName(status));
  return 0;
}
