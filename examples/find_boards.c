/*
 * find_boards: list the board numbers that are attached, with one call that
 * asks every attached board for its number and opens none of them.
 *
 * A board that another program holds open cannot be asked for its number, so
 * it is not listed here; boards this program holds open are listed without
 * being asked.
 *
 *   find_boards   (no arguments)
 */
#include <stdio.h>

#include "tobrelio.h"

int main(int argc, char **argv) {
  uint16_t boards = 0;
  int board;
  int found = 0;
  BoardStatus status;
  (void)argv;
  if (argc > 1) {
    fprintf(stderr, "usage: find_boards   (no arguments)\n");
    return 2;
  }
  status = Tobrel_Device_List(&boards);
  if (status == Status_TooManyInterfaces) {
    printf("%s; unplug some and try again\n", Tobrel_StatusText(status));
    return 1;
  }
  if (status != Status_Ok) {
    printf("%s\n", Tobrel_StatusText(status));
    return 1;
  }
  for (board = 0; board <= 15; ++board) {
    if (boards & (1u << board)) {
      printf("board %d attached\n", board);
      ++found;
    }
  }
  printf("%d board%s found\n", found, found == 1 ? "" : "s");
  return 0;
}
