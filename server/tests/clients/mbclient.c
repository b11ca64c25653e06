/* A small Modbus TCP client on libmodbus: one request per run, for the
   end-to-end tests. It prints the values read (decimal, space-separated),
   "ok" after a write, the response PDU in hexadecimal after a raw request,
   or "exception 0xNN" when the server answers with an exception (a raw
   request prints the exception response as it came); all of
   these exit with 0. A failure of the connection or of the client exits
   with 1, a usage error with 2.

     tobrelio-mbclient [--unit N] PORT COMMAND ARGS...
       read-coils ADDR COUNT      read-inputs ADDR COUNT
       read-holding ADDR COUNT    read-input-regs ADDR COUNT
       write-coil ADDR 0|1        write-coils ADDR BIT BIT...
       write-reg ADDR VALUE       write-regs ADDR VALUE VALUE...
       mask-write ADDR AND OR     raw HEXPDU
*/
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_VALUES 2000

static int usage(void) {
  fprintf(stderr, "usage: tobrelio-mbclient [--unit N] PORT COMMAND ARGS...\n");
  return 2;
}

static long number(const char *text) {
  char *end = NULL;
  long value = strtol(text, &end, 0);
  if (*text == '\0' || *end != '\0') {
    fprintf(stderr, "tobrelio-mbclient: '%s' is not a number\n", text);
    exit(2);
  }
  return value;
}

/* What a failed call of libmodbus means: an exception from the server, or a
   failure of the exchange itself. */
static int report_failure(const char *what) {
  if (errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 0x20) {
    printf("exception 0x%02x\n", errno - MODBUS_ENOBASE);
    return 0;
  }
  fprintf(stderr, "tobrelio-mbclient: %s: %s\n", what, modbus_strerror(errno));
  return 1;
}

static int parse_hex(const char *text, uint8_t *bytes, int capacity) {
  int count = 0;
  size_t length = strlen(text);
  if (length % 2 != 0) return -1;
  for (size_t at = 0; at < length; at += 2) {
    unsigned value;
    if (count == capacity || sscanf(text + at, "%2x", &value) != 1) return -1;
    bytes[count++] = (uint8_t)value;
  }
  return count;
}

static int run(modbus_t *ctx, int unit, const char *command, int argc, char **argv) {
  static uint8_t bits[MAX_VALUES];
  static uint16_t registers[MAX_VALUES];
  int raw = strcmp(command, "raw") == 0;
  int count = argc >= 2 && !raw ? (int)number(argv[1]) : 0;
  int address = argc >= 1 && !raw ? (int)number(argv[0]) : 0;
  int got;
  int is_bits = strncmp(command, "read-coils", 10) == 0 || strcmp(command, "read-inputs") == 0;

  if (strncmp(command, "read-", 5) == 0) {
    if (argc != 2 || count < 0 || count > MAX_VALUES) return usage();
    if (strcmp(command, "read-coils") == 0)
      got = modbus_read_bits(ctx, address, count, bits);
    else if (strcmp(command, "read-inputs") == 0)
      got = modbus_read_input_bits(ctx, address, count, bits);
    else if (strcmp(command, "read-holding") == 0)
      got = modbus_read_registers(ctx, address, count, registers);
    else if (strcmp(command, "read-input-regs") == 0)
      got = modbus_read_input_registers(ctx, address, count, registers);
    else
      return usage();
    if (got < 0) return report_failure(command);
    for (int i = 0; i < got; ++i) printf(i == 0 ? "%d" : " %d", is_bits ? bits[i] : registers[i]);
    printf("\n");
    return 0;
  }
  if (strncmp(command, "write-", 6) == 0 || strcmp(command, "mask-write") == 0) {
    int values = argc - 1;
    if (values < 1 || values > MAX_VALUES) return usage();
    for (int i = 0; i < values; ++i) {
      long value = number(argv[1 + i]);
      bits[i] = (uint8_t)(value != 0);
      registers[i] = (uint16_t)value;
    }
    if (strcmp(command, "write-coil") == 0 && values == 1)
      got = modbus_write_bit(ctx, address, bits[0]);
    else if (strcmp(command, "write-coils") == 0)
      got = modbus_write_bits(ctx, address, values, bits);
    else if (strcmp(command, "write-reg") == 0 && values == 1)
      got = modbus_write_register(ctx, address, registers[0]);
    else if (strcmp(command, "write-regs") == 0)
      got = modbus_write_registers(ctx, address, values, registers);
    else if (strcmp(command, "mask-write") == 0 && values == 2)
      got = modbus_mask_write_register(ctx, address, registers[0], registers[1]);
    else
      return usage();
    if (got < 0) return report_failure(command);
    printf("ok\n");
    return 0;
  }
  if (raw && argc == 1) {
    /* libmodbus takes the unit id and the PDU, and builds the MBAP header;
       the response it hands back starts with that header (unit id included). */
    uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH], response[MODBUS_TCP_MAX_ADU_LENGTH];
    int length = parse_hex(argv[0], request + 1, (int)sizeof request - 1);
    if (length < 1) return usage();
    request[0] = (uint8_t)unit;
    if (modbus_send_raw_request(ctx, request, length + 1) < 0) return report_failure("raw request");
    got = modbus_receive_confirmation(ctx, response);
    if (got < 0) return report_failure("raw response");
    for (int i = modbus_get_header_length(ctx); i < got; ++i) printf("%02x", response[i]);
    printf("\n");
    return 0;
  }
  return usage();
}

int main(int argc, char **argv) {
  int unit = 1;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--unit") == 0) {
    unit = (int)number(argv[2]);
    first = 3;
  }
  if (argc - first < 2) return usage();
  int port = (int)number(argv[first]);

  modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == NULL) return report_failure("new context");
  modbus_set_slave(ctx, unit);
  /* Longer than a board's one-second line bound: a request to a board that
     stopped answering gets its exception, not a client-side time-out. */
  modbus_set_response_timeout(ctx, 5, 0);
  if (modbus_connect(ctx) < 0) {
    int status = report_failure("connect");
    modbus_free(ctx);
    return status;
  }
  int status = run(ctx, unit, argv[first + 1], argc - first - 2, argv + first + 2);
  modbus_close(ctx);
  modbus_free(ctx);
  return status;
}
