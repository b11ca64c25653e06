/*
 * drive_board: open a board, switch an output on, read the inputs, set and
 * read the edge detection, switch the outputs off again and close the board.
 *
 *   drive_board [BOARD]   BOARD: 0 to 15, default 3
 *
 * Exit status: 0 every step succeeded, 1 a step failed, 2 a bad argument.
 */
#include <stdio.h>

#include "tobrelio.h"

/* The whole of `text` as a decimal number from 0 to max: ASCII digits only,
   no sign, no spaces. atoi() would take "abc" for 0 and "65539" for a number
   that a 16-bit board number turns into 3. Returns 1 and sets *value, or 0. */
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

static int Report(const char *step, BoardStatus status) {
  printf("%-44s %s\n", step, status == Status_Ok ? "ok" : Tobrel_StatusText(status));
  return status == Status_Ok;
}

int main(int argc, char **argv) {
  unsigned long number = 3;
  int16_t board;
  BoardStatus status;
  uint8_t inputs = 0;
  uint8_t edges = 0;
  int ok;

  if (argc > 2 || (argc == 2 && !ParseNumber(argv[1], 15, &number))) {
    fprintf(stderr, "usage: drive_board [BOARD]   (BOARD: a board number from 0 to 15, default 3)\n");
    return 2;
  }
  board = (int16_t)number;
  printf("board %d\n", board);
  status = Tobrel_Device_Open(board);
  if (!Report("open", status)) {
    /* The simulated library has only the boards that TOBRELIO_SIM_BOARDS lists. */
    if (status == Status_NotFound)
      printf(
          "  no board %d: attach it; with the simulated library, TOBRELIO_SIM_BOARDS lists the boards, for "
          "instance TOBRELIO_SIM_BOARDS=3\n",
          board);
    return 1;
  }

  ok = Report("write 0x01: output 0 on", Tobrel_Write(board, 0x01));
  ok = ok && Report("read the inputs", Tobrel_Read(board, &inputs));
  if (ok) printf("  inputs 0x%02X (bit n is input line n)\n", inputs);
  ok = ok && Report("edge detection on lines 0 to 3 (0x0F, 0x01)", Tobrel_EdgeSet(board, 0x0F, 0x01));
  ok = ok && Report("read the edge detection state", Tobrel_EdgeRead(board, &edges));
  if (ok) printf("  edge state 0x%02X\n", edges);

  /* Whatever happened above, leave every output off before letting go. */
  ok = Report("write 0x00: every output off", Tobrel_Write(board, 0x00)) && ok;
  Tobrel_Device_Close(board);
  printf("closed\n");
  return ok ? 0 : 1;
}
