/*
 * handle_status: what a program does about each status. Opens each board
 * number given (default: 3 16 3 9), keeping the boards it opened, then reads
 * the inputs of each open board, retrying a failed transfer once, and closes
 * them all.
 *
 *   handle_status [BOARD...]   BOARD: 0 to 32767
 *
 * Numbers above 15 are taken, so that the library's own answer to them
 * (Status_BadBoard) shows. Exit status: 0 every read succeeded, 1 one
 * failed, 2 a bad argument.
 */
#include <stdio.h>

#include "tobrelio.h"

/* The whole of `text` as a decimal number from 0 to max: ASCII digits only,
   no sign, no spaces. Returns 1 and sets *value, or 0. */
static int ParseNumber(const char *text, unsigned long max, unsigned long *value) {
  unsigned long number = 0;
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    unsigned long digit;
    if (*text < '0' || *text > '9') return 0;
    digit = (unsigned long)(*text - '0');
    if (digit > max || number > (max - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  *value = number;
  return 1;
}

/* What to do about the result of Tobrel_Device_Open. Returns 1 when the
   board is open and this program may use it. */
/* The simulated library has only the boards that TOBRELIO_SIM_BOARDS lists. */
#define NOT_FOUND_HINT \
  "with the simulated library, TOBRELIO_SIM_BOARDS lists the boards, for instance TOBRELIO_SIM_BOARDS=3"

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
      printf("%s; check the cable, the board's number, and that no other program holds it (" NOT_FOUND_HINT
             ")\n",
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
  int16_t boards[64];
  int opened[16] = {0};
  int failures = 0;
  int i;

  /* Every argument is checked before any board is opened. */
  for (i = 0; i < count; ++i) {
    unsigned long number = 0;
    if (count > 64 || !ParseNumber(numbers[i], 32767, &number)) {
      fprintf(stderr, "usage: handle_status [BOARD...]   (up to 64 board numbers from 0 to 32767)\n");
      return 2;
    }
    boards[i] = (int16_t)number;
  }
  for (i = 0; i < count; ++i) {
    if (AfterOpen(boards[i], Tobrel_Device_Open(boards[i]))) opened[boards[i]] = 1;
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
