/* board_lines BOARD...: the inputs and the edge state of each board, read
   through the simulated library's exports as an application reads them, in
   the board tool's words ("board 3 inputs 0x81"). Boards come from
   TOBRELIO_SIM_BOARDS; same_lines.sh compares these lines with every other
   program over simulated boards. */
#include <stdio.h>
#include <stdlib.h>

#include "tobrelio.h"

int main(int argc, char **argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    int16_t board = (int16_t)atoi(argv[i]);
    uint8_t inputs = 0, edges = 0;
    BoardStatus status = Tobrel_Device_Open(board);
    if (status == Status_Ok) status = Tobrel_Read(board, &inputs);
    if (status == Status_Ok) status = Tobrel_EdgeRead(board, &edges);
    Tobrel_Device_Close(board);
    if (status != Status_Ok) {
      fprintf(stderr, "board_lines: board %d: status %d\n", board, (int)status);
      failed = 1;
      continue;
    }
    printf("board %d inputs 0x%02X\nboard %d edges 0x%02X\n", board, inputs, board, edges);
  }
  return failed;
}
