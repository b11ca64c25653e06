/* The load of the board server's benchmark: CLIENTS libmodbus clients, one
   thread and one connection each, all connected before any starts, each
   reading 8 discrete inputs (FC 2) REQUESTS times in a row, as fast as the
   answers come. Client i reads board BOARDS[i % count]'s inputs, addresses
   8·b to 8·b + 7.

     tobrelio-bench-load PORT CLIENTS REQUESTS BOARDS [PID]
       BOARDS: board numbers, comma-separated (3 or 0,1,2,3,4,5,6,7)
       PID: the server's process, whose CPU time the run is charged with

   Prints one line:
     requests=N failed=F seconds=S rps=R median_us=M p99_us=P cpu_us_per_request=C
   (cpu_us_per_request is -1 without PID). Exit 0 when no request failed. */
#include <errno.h>
#include <modbus.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_CLIENTS 256

struct client {
  int index;
  int address;
  modbus_t *ctx;
  long failed;
  double *latency_us; /* one per request */
};

static long requests_each;
static pthread_barrier_t start_line;

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* The process's user and system time so far, in microseconds; -1 if it
   cannot be read. */
static double cpu_us(long pid) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE *file = fopen(path, "r");
  if (file == NULL) return -1;
  size_t got = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[got] = '\0';
  const char *rest = strrchr(text, ')'); /* the command name may hold spaces */
  if (rest == NULL) return -1;
  unsigned long long utime = 0, stime = 0;
  /* After ")": state, then fields 4 to 13, then utime (14) and stime (15). */
  if (sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return (double)(utime + stime) * 1e6 / (double)sysconf(_SC_CLK_TCK);
}

static void *run_client(void *argument) {
  struct client *c = argument;
  uint8_t bits[8];
  pthread_barrier_wait(&start_line);
  for (long i = 0; i < requests_each; ++i) {
    double begin = now_us();
    if (modbus_read_input_bits(c->ctx, c->address, 8, bits) != 8) ++c->failed;
    c->latency_us[i] = now_us() - begin;
  }
  return NULL;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  static struct client clients[MAX_CLIENTS];
  pthread_t threads[MAX_CLIENTS];
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: tobrelio-bench-load PORT CLIENTS REQUESTS BOARDS [PID]\n");
    return 2;
  }
  int port = atoi(argv[1]);
  int count = atoi(argv[2]);
  requests_each = atol(argv[3]);
  long pid = argc == 6 ? atol(argv[5]) : 0;
  int boards[16], board_count = 0;
  for (char *word = strtok(argv[4], ","); word != NULL && board_count < 16; word = strtok(NULL, ","))
    boards[board_count++] = atoi(word);
  if (count < 1 || count > MAX_CLIENTS || requests_each < 1 || board_count == 0) {
    fprintf(stderr, "tobrelio-bench-load: bad arguments\n");
    return 2;
  }

  double *latencies = malloc(sizeof(double) * (size_t)count * (size_t)requests_each);
  if (latencies == NULL) return 1;
  pthread_barrier_init(&start_line, NULL, (unsigned)count + 1);
  for (int i = 0; i < count; ++i) {
    struct client *c = &clients[i];
    c->index = i;
    c->address = 8 * boards[i % board_count];
    c->latency_us = latencies + (size_t)i * (size_t)requests_each;
    c->ctx = modbus_new_tcp("127.0.0.1", port);
    if (c->ctx == NULL || modbus_connect(c->ctx) != 0) {
      fprintf(stderr, "tobrelio-bench-load: client %d: connect: %s\n", i, modbus_strerror(errno));
      return 1;
    }
    modbus_set_response_timeout(c->ctx, 5, 0);
    pthread_create(&threads[i], NULL, run_client, c);
  }
  double cpu_before = pid > 0 ? cpu_us(pid) : -1;
  double begin = now_us();
  pthread_barrier_wait(&start_line);
  long failed = 0;
  for (int i = 0; i < count; ++i) {
    pthread_join(threads[i], NULL);
    failed += clients[i].failed;
  }
  double seconds = (now_us() - begin) / 1e6;
  double cpu_after = pid > 0 ? cpu_us(pid) : -1;
  for (int i = 0; i < count; ++i) {
    modbus_close(clients[i].ctx);
    modbus_free(clients[i].ctx);
  }

  long total = (long)count * requests_each;
  qsort(latencies, (size_t)total, sizeof(double), by_value);
  double cpu_per_request = cpu_before >= 0 && cpu_after >= 0 ? (cpu_after - cpu_before) / (double)total : -1;
  printf("requests=%ld failed=%ld seconds=%.3f rps=%.0f median_us=%.1f p99_us=%.1f cpu_us_per_request=%.2f\n",
         total, failed, seconds, (double)total / seconds, latencies[total / 2], latencies[total * 99 / 100],
         cpu_per_request);
  free(latencies);
  return failed == 0 ? 0 : 1;
}
