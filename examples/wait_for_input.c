/*
 * wait_for_input: wait until an input line of a board changes, reading the
 * inputs every 20 ms, and give up after a bounded time. The library has no
 * call that waits for a change, so polling with a limit is the way to wait.
 *
 *   wait_for_input [board number, default 3] [limit in ms, default 5000]
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "tobrelio.h"

#define POLL_INTERVAL_MS 20

int main(int argc, char **argv) {
  int16_t board = (int16_t)(argc > 1 ? atoi(argv[1]) : 3);
  unsigned long limit = argc > 2 ? strtoul(argv[2], NULL, 10) : 5000;
  uint8_t first = 0;
  uint8_t now = 0;
  ULONGLONG start;
  BoardStatus status = Tobrel_Device_Open(board);
  if (status != Status_Ok) {
    printf("open board %d: %s\n", board, Tobrel_StatusText(status));
    return 1;
  }
  status = Tobrel_Read(board, &first);
  if (status == Status_Ok) {
    printf("board %d inputs 0x%02X; waiting up to %lu ms for a change\n", board, first, limit);
    start = GetTickCount64();
    for (;;) {
      status = Tobrel_Read(board, &now);
      if (status != Status_Ok || now != first) break;
      if (GetTickCount64() - start >= limit) break;
      Sleep(POLL_INTERVAL_MS);
    }
  }
  Tobrel_Device_Close(board);

  if (status != Status_Ok) {
    printf("read board %d: %s\n", board, Tobrel_StatusText(status));
    return 1;
  }
  if (now != first)
    printf("inputs changed to 0x%02X (lines that changed: 0x%02X)\n", now, (unsigned)(now ^ first));
  else
    printf("no change within %lu ms\n", limit);
  return 0;
}
