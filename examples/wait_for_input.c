/*
 * wait_for_input: wait until an input line of a board changes, reading the
 * inputs every 20 ms, and give up after a bounded time. The library has no
 * call that waits for a change, so polling with a limit is the way to wait.
 *
 *   wait_for_input [BOARD [LIMIT]]   BOARD: 0 to 15, default 3;
 *                                    LIMIT: milliseconds, 0 to 3600000, default 5000
 *
 * Exit status: 0 a change came or the limit passed, 1 the board failed, 2 a
 * bad argument.
 */
#include <stdio.h>
#include <windows.h>

#include "tobrelio.h"

#define POLL_INTERVAL_MS 20
#define MAX_LIMIT_MS 3600000UL

/* The whole of `text` as a decimal number from 0 to max: ASCII digits only,
   no sign, no spaces (strtoul would take "-5" for 4294967291). Returns 1 and
   sets *value, or 0. */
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

int main(int argc, char **argv) {
  unsigned long number = 3;
  unsigned long limit = 5000;
  int16_t board;
  uint8_t first = 0;
  uint8_t now = 0;
  ULONGLONG start;
  BoardStatus status;

  if (argc > 3 || (argc > 1 && !ParseNumber(argv[1], 15, &number)) ||
      (argc > 2 && !ParseNumber(argv[2], MAX_LIMIT_MS, &limit))) {
    fprintf(stderr,
            "usage: wait_for_input [BOARD [LIMIT]]   (BOARD: a board number from 0 to 15, default 3;"
            " LIMIT: milliseconds from 0 to %lu, default 5000)\n",
            MAX_LIMIT_MS);
    return 2;
  }
  board = (int16_t)number;
  status = Tobrel_Device_Open(board);
  if (status != Status_Ok) {
    printf("open board %d: %s\n", board, Tobrel_StatusText(status));
    /* The simulated library has only the boards that TOBRELIO_SIM_BOARDS lists. */
    if (status == Status_NotFound)
      printf(
          "  no board %d: attach it; with the simulated library, TOBRELIO_SIM_BOARDS lists the boards, for "
          "instance TOBRELIO_SIM_BOARDS=3\n",
          board);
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
