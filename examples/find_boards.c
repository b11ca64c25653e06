/*
 * find_boards: find which board numbers are attached by trying to open each
 * number from 0 to 15 and closing it again at once.
 *
 * A board that another program holds open cannot be asked for its number, so
 * it is not found here; boards this program holds open answer AlreadyOpen.
 *
 *   find_boards   (no arguments)
 */
#include <stdio.h>

#include "tobrelio.h"

int main(int argc, char **argv) {
  int16_t board;
  int found = 0;
  (void)argv;
  if (argc > 1) {
    fprintf(stderr, "usage: find_boards   (no arguments)\n");
    return 2;
  }
  for (board = 0; board <= 15; ++board) {
    BoardStatus status = Tobrel_Device_Open(board);
    if (status == Status_Ok) {
      printf("board %d attached\n", board);
      ++found;
      Tobrel_Device_Close(board);
    } else if (status == Status_TooManyInterfaces) {
      printf("%s; unplug some and try again\n", Tobrel_StatusText(status));
      return 1;
    } else if (status != Status_NotFound) {
      printf("board %d: %s\n", board, Tobrel_StatusText(status));
    }
  }
  printf("%d board%s found\n", found, found == 1 ? "" : "s");
  return 0;
}
