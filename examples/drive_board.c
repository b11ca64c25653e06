/*
 * drive_board: open a board, switch an output on, read the inputs, set and
 * read the edge detection, switch the outputs off again and close the board.
 *
 *   drive_board [board number, default 3]
 */
#include <stdio.h>
#include <stdlib.h>

#include "tobrelio.h"

static int Report(const char *step, BoardStatus status) {
  printf("%-44s %s\n", step, status == Status_Ok ? "ok" : Tobrel_StatusText(status));
  return status == Status_Ok;
}

int main(int argc, char **argv) {
  int16_t board = (int16_t)(argc > 1 ? atoi(argv[1]) : 3);
  uint8_t inputs = 0;
  uint8_t edges = 0;
  int ok;

  printf("board %d\n", board);
  if (!Report("open", Tobrel_Device_Open(board))) return 1;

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
