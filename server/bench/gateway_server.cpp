// The other yardstick: what a user would build in place of the board
// server, a libmodbus server in the select() loop of libmodbus's own example
// server that calls the board library for each request. Each FC 2 request
// reads every board it addresses with the library's ReadInputs, one after
// the other, on the one thread; 0x0B when a read fails. The other functions
// are answered from memory, as the plain peer answers everything. The
// boards are those of TOBRELIO_SIM_BOARDS on the same simulated platform as
// the native board server's, each exchange taking EXCHANGE_TIME of real
// time (the board server's control line "exchange-time").
//
//   tobrelio-bench-gateway PORT EXCHANGE_TIME
//     PORT 0 takes any free port. Opens the boards, then prints "listening
//     on 127.0.0.1:PORT" on standard error; runs until killed.
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "sim_boards.h"

namespace {

constexpr int MbapSize = 7;  // the function code follows the MBAP header

int Fail(const char *what) {
  std::fprintf(stderr, "tobrelio-bench-gateway: %s: %s\n", what, modbus_strerror(errno));
  return 1;
}

// Reads the boards that an FC 2 request addresses into the map; false when
// one of them failed. A range outside the map is left to modbus_reply.
bool ReadAddressedBoards(const tobrelio::Platform &platform, tobrelio::BoardTable &table,
                         const std::uint8_t *query, modbus_mapping_t *mapping) {
  const int address = query[MbapSize + 1] << 8 | query[MbapSize + 2];
  const int count = query[MbapSize + 3] << 8 | query[MbapSize + 4];
  if (count < 1 || address + count > mapping->nb_input_bits) return true;
  for (int board = address / 8; board <= (address + count - 1) / 8; ++board) {
    std::uint8_t inputs = 0;
    if (tobrelio::ReadInputs(platform, table, static_cast<std::int16_t>(board), &inputs) != Status_Ok)
      return false;
    for (int line = 0; line < 8; ++line) mapping->tab_input_bits[8 * board + line] = inputs >> line & 1;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tobrelio-bench-gateway PORT EXCHANGE_TIME\n");
    return 2;
  }
  tobrelio_server::SimulatedBoards boards(tobrelio::simlib::BoardsFromEnvironment("tobrelio-bench-gateway"));
  const tobrelio::Platform &platform = boards.platform();
  static tobrelio::BoardTable table;
  for (std::int16_t board = 0; board < tobrelio::BoardCount; ++board) {
    if (tobrelio::OpenBoard(platform, table, board) != Status_Ok) continue;
    std::string answer = boards.Control("exchange-time " + std::to_string(board) + " " + argv[2]);
    if (answer != "ok") {
      std::fprintf(stderr, "tobrelio-bench-gateway: %s\n", answer.c_str());
      return 2;
    }
  }

  modbus_t *ctx = modbus_new_tcp("127.0.0.1", std::atoi(argv[1]));
  modbus_mapping_t *mapping = modbus_mapping_new(128, 128, 32, 32);
  if (ctx == nullptr || mapping == nullptr) return Fail("setting up");
  int listener = modbus_tcp_listen(ctx, 64);
  if (listener < 0) return Fail("listen");
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length);
  std::fprintf(stderr, "listening on 127.0.0.1:%d\n", ntohs(bound.sin_port));

  fd_set all;
  FD_ZERO(&all);
  FD_SET(listener, &all);
  int highest = listener;
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    fd_set ready = all;
    if (select(highest + 1, &ready, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return Fail("select");
    }
    for (int fd = 0; fd <= highest; ++fd) {
      if (!FD_ISSET(fd, &ready)) continue;
      if (fd == listener) {
        int client = accept(listener, nullptr, nullptr);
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
        if (query[MbapSize] == MODBUS_FC_READ_DISCRETE_INPUTS &&
            !ReadAddressedBoards(platform, table, query, mapping))
          modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
        else
          modbus_reply(ctx, query, size, mapping);
      } else if (size < 0) {  // closed by the client, or a broken frame
        close(fd);
        FD_CLR(fd, &all);
        while (highest > listener && !FD_ISSET(highest, &all)) --highest;
      }
    }
  }
}
