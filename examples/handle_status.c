/*
 * handle_status: what a program does about each status. Opens each board
 * number given (default: 3 16 3 9), keeping the boards it opened, then reads
 * the inputs of each open board, retrying a failed transfer once, and closes
 * them all.
 *
 *   handle_status [board number...]
 */
#include <stdio.h>
#include <stdlib.h>

#include "tobrelio.h"

/* What to do about the result of Tobrel_Device_Open. Returns 1 when the
   board is open and this program may use it. */
static int AfterOpen(int16_t board, BoardStatus status) {
  printf("board %d: ", board);
  switch (status) {
    case Status_Ok:
      printf("opened\n");
      return 1;
    case Status_AlreadyOpen:
      printf("already open in this program; use it as it is\n");
      return 0;
    case Status_BadBoard:
      printf("%s; board numbers go from 0 to 15\n", Tobrel_StatusText(status));
      return 0;
    case Status_NotFound:
      printf("%s; check the cable, the board's number, and that no other program holds it\n",
             Tobrel_StatusText(status));
      return 0;
    case Status_OpenFailed:
      printf("%s; is the driver installed (driver/install.exe)? try again later\n",
             Tobrel_StatusText(status));
      return 0;
    case Status_TooManyInterfaces:
      printf("%s; unplug some\n", Tobrel_StatusText(status));
      return 0;
    case Status_TransferFailed: /* line operations only */
    default:
      printf("unexpected: %s\n", Tobrel_StatusText(status));
      return 0;
  }
}

/* A line operation: Status_BadBoard means a mistake in this program (the
   board is not open); Status_TransferFailed leaves the board open, so one
   retry is worth it before giving up. */
static BoardStatus ReadInputs(int16_t board, uint8_t *inputs) {
  BoardStatus status = Tobrel_Read(board, inputs);
  if (status == Status_TransferFailed) {
    printf("board %d: %s; trying once more\n", board, Tobrel_StatusText(status));
    status = Tobrel_Read(board, inputs);
  }
  return status;
}

int main(int argc, char **argv) {
  static const char *defaults[] = {"3", "16", "3", "9"};
  const char **numbers = argc > 1 ? (const char **)(argv + 1) : defaults;
  int count = argc > 1 ? argc - 1 : 4;
  int opened[16] = {0};
  int failures = 0;
  int i;

  for (i = 0; i < count; ++i) {
    int16_t board = (int16_t)atoi(numbers[i]);
    if (AfterOpen(board, Tobrel_Device_Open(board))) opened[board] = 1;
  }
  for (i = 0; i < 16; ++i) {
    uint8_t inputs = 0;
    BoardStatus status;
    if (!opened[i]) continue;
    status = ReadInputs((int16_t)i, &inputs);
    if (status == Status_Ok) {
      printf("board %d: inputs 0x%02X\n", i, inputs);
    } else {
      printf("board %d: %s\n", i, Tobrel_StatusText(status));
      ++failures;
    }
    Tobrel_Device_Close((int16_t)i);
  }
  return failures == 0 ? 0 : 1;
}
