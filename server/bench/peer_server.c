/* The yardstick for the board server's benchmark: a plain Modbus TCP server
   made of libmodbus alone, the select() loop that libmodbus's own example
   server uses, answering from memory (128 coils, 128 discrete inputs, 32
   holding and 32 input registers, all zero) with no board behind it.
   Whatever the board server costs beyond this is its own doing.

     tobrelio-bench-peer PORT
       PORT 0 takes any free port. Prints "listening on 127.0.0.1:PORT" on
       standard error once it listens; runs until killed. */
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tobrelio-bench-peer PORT\n");
    return 2;
  }
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
  modbus_mapping_t *mapping = modbus_mapping_new(128, 128, 32, 32);
  if (ctx == NULL || mapping == NULL) {
    fprintf(stderr, "tobrelio-bench-peer: %s\n", modbus_strerror(errno));
    return 1;
  }
  int listener = modbus_tcp_listen(ctx, 64);
  if (listener < 0) {
    fprintf(stderr, "tobrelio-bench-peer: listen: %s\n", modbus_strerror(errno));
    return 1;
  }
  struct sockaddr_in bound;
  socklen_t length = sizeof bound;
  getsockname(listener, (struct sockaddr *)&bound, &length);
  fprintf(stderr, "listening on 127.0.0.1:%d\n", ntohs(bound.sin_port));

  fd_set all;
  FD_ZERO(&all);
  FD_SET(listener, &all);
  int highest = listener;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set ready = all;
    if (select(highest + 1, &ready, NULL, NULL, NULL) < 0) {
      if (errno == EINTR) continue;
      perror("tobrelio-bench-peer: select");
      return 1;
    }
    for (int fd = 0; fd <= highest; ++fd) {
      if (!FD_ISSET(fd, &ready)) continue;
      if (fd == listener) {
        int client = accept(listener, NULL, NULL);
        if (client < 0) continue;
        if (client >= FD_SETSIZE) {
          close(client);
          continue;
        }
        FD_SET(client, &all);
        if (client > highest) highest = client;
        continue;
      }
      modbus_set_socket(ctx, fd);
      int size = modbus_receive(ctx, query);
      if (size > 0) {
        modbus_reply(ctx, query, size, mapping);
      } else if (size < 0) { /* closed by the client, or a broken frame */
        close(fd);
        FD_CLR(fd, &all);
        while (highest > listener && !FD_ISSET(highest, &all)) --highest;
      }
    }
  }
}
