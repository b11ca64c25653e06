/* Many libmodbus clients at once, one thread and one connection each, all
   connected before any of them starts. Client i owns coil i (output line
   i % 8 of board i / 8) and does a mix of reads and writes on it; it checks
   every value read against what it wrote last (or against the inputs it was
   told the boards hold), so two clients that share a board must keep each
   other's lines. The first client of each board also owns that board's
   holding register. At the end it prints each board's outputs as the
   clients left them, for the caller to compare with the boards:

     tobrelio-loadclient PORT CLIENTS REQUESTS INPUTS
       INPUTS: each board's input lines in hexadecimal, comma-separated
     prints "board B outputs HH" per board; exit 0 when no request failed
     and every value read was right, 1 otherwise. */
#include <errno.h>
#include <modbus.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_CLIENTS 128
#define MAX_BOARDS (MAX_CLIENTS / 8)

struct client {
  int index;
  modbus_t *ctx;
  long requests;
  int coil;         /* the value of its coil as it last wrote it */
  uint16_t holding; /* its board's holding register, for the first client of a board */
  long failures;
  char first_failure[160];
};

static int port;
static long requests_each;
static uint8_t inputs[MAX_BOARDS];
static pthread_barrier_t start_line;

static void fail(struct client *c, long step, const char *what) {
  if (c->failures++ == 0)
    snprintf(c->first_failure, sizeof c->first_failure, "client %d, request %ld: %s (%s)", c->index, step,
             what, errno != 0 ? modbus_strerror(errno) : "wrong value");
}

static uint32_t next_random(uint32_t *state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 16;
}

static void *run_client(void *argument) {
  struct client *c = argument;
  int board = c->index / 8, line = c->index % 8, address = c->index;
  int owns_holding = line == 0;
  uint32_t random = 0x9e3779b9u ^ (uint32_t)c->index;
  uint8_t bits[8];
  uint16_t registers[1];

  pthread_barrier_wait(&start_line);
  for (long step = 0; step < requests_each; ++step) {
    uint32_t choice = next_random(&random) % 8;
    int value = (int)(next_random(&random) & 1);
    errno = 0;
    switch (choice) {
      case 0: /* FC 5 */
        if (modbus_write_bit(c->ctx, address, value) != 1)
          fail(c, step, "write coil");
        else
          c->coil = value;
        break;
      case 1: /* FC 15, this one coil */
        bits[0] = (uint8_t)value;
        if (modbus_write_bits(c->ctx, address, 1, bits) != 1)
          fail(c, step, "write coils");
        else
          c->coil = value;
        break;
      case 2: /* FC 1, the whole board: the other clients' lines move, ours must not */
        if (modbus_read_bits(c->ctx, board * 8, 8, bits) != 8)
          fail(c, step, "read the board's coils");
        else if (bits[line] != c->coil)
          fail(c, step, "own coil read back from the board's coils");
        break;
      case 3: /* FC 1, own coil */
        if (modbus_read_bits(c->ctx, address, 1, bits) != 1)
          fail(c, step, "read coil");
        else if (bits[0] != c->coil)
          fail(c, step, "own coil read back");
        break;
      case 4: /* FC 2 */
        if (modbus_read_input_bits(c->ctx, address, 1, bits) != 1)
          fail(c, step, "read input");
        else if (bits[0] != ((inputs[board] >> line) & 1))
          fail(c, step, "input line");
        break;
      case 5: /* FC 4: the board's state, open and answering */
        if (modbus_read_input_registers(c->ctx, 16 + board, 1, registers) != 1)
          fail(c, step, "read state");
        else if (registers[0] != 0)
          fail(c, step, "board state");
        break;
      case 6: /* FC 6, or FC 4 for the clients that do not own the register */
        if (owns_holding) {
          uint16_t setting = (uint16_t)next_random(&random);
          if (modbus_write_register(c->ctx, board, setting) != 1)
            fail(c, step, "write holding register");
          else
            c->holding = setting;
        } else if (modbus_read_input_registers(c->ctx, board, 1, registers) != 1) {
          fail(c, step, "read edge state");
        }
        break;
      default: /* FC 3 */
        if (modbus_read_registers(c->ctx, board, 1, registers) != 1)
          fail(c, step, "read holding register");
        else if (owns_holding && registers[0] != c->holding)
          fail(c, step, "own holding register read back");
        break;
    }
    ++c->requests;
  }
  return NULL;
}

int main(int argc, char **argv) {
  static struct client clients[MAX_CLIENTS];
  pthread_t threads[MAX_CLIENTS];
  if (argc != 5) {
    fprintf(stderr, "usage: tobrelio-loadclient PORT CLIENTS REQUESTS INPUTS\n");
    return 2;
  }
  port = atoi(argv[1]);
  int count = atoi(argv[2]);
  requests_each = atol(argv[3]);
  int boards = (count + 7) / 8;
  if (count < 1 || count > MAX_CLIENTS || requests_each < 1) {
    fprintf(stderr, "tobrelio-loadclient: 1 to %d clients, at least 1 request each\n", MAX_CLIENTS);
    return 2;
  }
  char *text = argv[4];
  for (int b = 0; b < boards; ++b) {
    char *end = NULL;
    inputs[b] = (uint8_t)strtoul(text, &end, 16);
    if (end == text || (*end != ',' && *end != '\0')) {
      fprintf(stderr, "tobrelio-loadclient: INPUTS needs %d hexadecimal bytes\n", boards);
      return 2;
    }
    text = *end == ',' ? end + 1 : end;
  }

  int connected = 0;
  for (int i = 0; i < count; ++i) {
    clients[i].index = i;
    clients[i].ctx = modbus_new_tcp("127.0.0.1", port);
    if (clients[i].ctx == NULL) break;
    modbus_set_response_timeout(clients[i].ctx, 5, 0);
    if (modbus_connect(clients[i].ctx) < 0) {
      fprintf(stderr, "tobrelio-loadclient: client %d: connect: %s\n", i, modbus_strerror(errno));
      modbus_free(clients[i].ctx);
      break;
    }
    ++connected;
  }
  int failed = connected < count;
  if (!failed) {
    pthread_barrier_init(&start_line, NULL, (unsigned)count);
    for (int i = 0; i < count; ++i) pthread_create(&threads[i], NULL, run_client, &clients[i]);
    for (int i = 0; i < count; ++i) pthread_join(threads[i], NULL);
    pthread_barrier_destroy(&start_line);
  }

  /* Each client's last write on its own line, read back once more at the end. */
  uint8_t outputs[MAX_BOARDS] = {0};
  long answered = 0;
  for (int i = 0; i < connected; ++i) {
    uint8_t bit = 0;
    if (!failed && (modbus_read_bits(clients[i].ctx, i, 1, &bit) != 1 || bit != clients[i].coil)) {
      errno = 0;
      fail(&clients[i], requests_each, "final read of own coil");
    }
    outputs[i / 8] |= (uint8_t)(clients[i].coil << (i % 8));
    answered += clients[i].requests - clients[i].failures;
    if (clients[i].failures > 0) {
      fprintf(stderr, "tobrelio-loadclient: %ld failures; first: %s\n", clients[i].failures,
              clients[i].first_failure);
      failed = 1;
    }
    modbus_close(clients[i].ctx);
    modbus_free(clients[i].ctx);
  }
  for (int b = 0; b < boards; ++b) printf("board %d outputs %02x\n", b, outputs[b]);
  printf("answered %ld of %ld\n", answered, (long)count * requests_each);
  return failed ? 1 : 0;
}
