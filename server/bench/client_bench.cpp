// What the board server costs a Modbus client, against calling the library's
// core directly. Not a test: it prints figures (see BENCHMARKS.md).
//
//   direct        ReadInputs of the core over the simulated platform, the same
//                 call the server makes for one FC 2 request
//   loopback      a bare TCP exchange of the same sizes (12 bytes out, 10 back)
//                 with an echo thread: what the kernel's loopback costs alone
//   server        FC 2 requests (8 inputs of one board) from libmodbus clients
//                 to the native tobrelio-server over simulated boards: 1 client,
//                 then 8 clients on 8 boards at once; and FC 5 from 1 client
//
// Each request is timed on its own; the median and the 99th percentile are
// given with the requests per second of the whole run, and the server's own
// CPU time per request (from /proc), which waiting for a core does not
// change.
//
//   tobrelio_server_client_bench [--requests N] [--server PATH]
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "sim.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> latenciesUs;  // every request
  double seconds = 0;               // wall-clock time of the whole run
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void Print(const char *what, const Figures &figures) {
  std::printf("%-34s %10.0f req/s   median %8.2f us   p99 %8.2f us   (%zu requests)\n", what,
              static_cast<double>(figures.latenciesUs.size()) / figures.seconds,
              Percentile(figures.latenciesUs, 0.5), Percentile(figures.latenciesUs, 0.99),
              figures.latenciesUs.size());
}

template <typename Request>
Figures TimeEach(int count, Request request) {
  Figures figures;
  figures.latenciesUs.reserve(static_cast<std::size_t>(count));
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    Clock::time_point before = Clock::now();
    request();
    figures.latenciesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return figures;
}

// The core's line operation over the simulated platform, history off as in
// the native server.
Figures Direct(int count) {
  tobrelio::sim::Simulator simulator;
  simulator.KeepHistory(false);
  tobrelio::sim::Board board;
  board.boardNumber = 0;
  simulator.AddBoard(board);
  const tobrelio::Platform &platform = simulator.platform();
  tobrelio::BoardTable table{};
  if (tobrelio::OpenBoard(platform, table, 0) != Status_Ok) {
    std::fprintf(stderr, "direct: board 0 does not open\n");
    std::exit(1);
  }
  std::uint8_t inputs = 0;
  Figures figures = TimeEach(count, [&] {
    if (tobrelio::ReadInputs(platform, table, 0, &inputs) != Status_Ok) std::exit(1);
  });
  tobrelio::CloseBoard(platform, table, 0);
  return figures;
}

bool ReadAll(int fd, std::uint8_t *data, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    ssize_t n = recv(fd, data + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// A TCP exchange with no Modbus and no board behind it.
Figures Loopback(int count) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    std::perror("loopback");
    std::exit(1);
  }
  std::thread echo([listener] {
    int fd = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t request[12], response[10] = {};
    while (ReadAll(fd, request, sizeof request)) send(fd, response, sizeof response, 0);
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    std::perror("loopback connect");
    std::exit(1);
  }
  std::uint8_t request[12] = {}, response[10];
  Figures figures = TimeEach(count, [&] {
    if (send(fd, request, sizeof request, 0) != sizeof request || !ReadAll(fd, response, sizeof response))
      std::exit(1);
  });
  close(fd);
  echo.join();
  close(listener);
  return figures;
}

// The native server with boards 0 to 7, on a free port read from its
// "listening on" line.
struct Server {
  pid_t pid = -1;
  int port = 0;

  explicit Server(const std::string &program) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    setenv("TOBRELIO_SIM_BOARDS", "0,1,2,3,4,5,6,7", 1);
    std::vector<std::string> args = {program, "--listen", "127.0.0.1:0"};
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::perror(program.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string text;
    char c;
    while (read(pipeFds[0], &c, 1) == 1) {
      if (c != '\n') {
        text += c;
        continue;
      }
      if (std::sscanf(text.c_str(), "tobrelio-server: listening on 127.0.0.1:%d", &port) == 1) break;
      text.clear();
    }
    close(pipeFds[0]);  // the server's later lines go nowhere; it ignores SIGPIPE
    if (port == 0) {
      std::fprintf(stderr, "the server printed no listening line\n");
      std::exit(1);
    }
  }

  // The server's own CPU time so far (user and system), in microseconds.
  double CpuUs() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) return 0;
    char text[1024];
    std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = 0;
    // Fields 14 and 15, counted after the command name in parentheses.
    const char *at = std::strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (at == nullptr ||
        std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
      return 0;
    return static_cast<double>(user + system) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  ~Server() {
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

modbus_t *Connect(int port) {
  modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
  if (ctx == nullptr || modbus_connect(ctx) != 0) {
    std::fprintf(stderr, "connect: %s\n", modbus_strerror(errno));
    std::exit(1);
  }
  return ctx;
}

Figures ReadInputsOverServer(int port, int board, int count) {
  modbus_t *ctx = Connect(port);
  std::uint8_t bits[8];
  Figures figures = TimeEach(count, [&] {
    if (modbus_read_input_bits(ctx, board * 8, 8, bits) != 8) {
      std::fprintf(stderr, "FC 2: %s\n", modbus_strerror(errno));
      std::exit(1);
    }
  });
  modbus_close(ctx);
  modbus_free(ctx);
  return figures;
}

Figures WriteCoilOverServer(int port, int count) {
  modbus_t *ctx = Connect(port);
  int value = 0;
  Figures figures = TimeEach(count, [&] {
    if (modbus_write_bit(ctx, 0, value ^= 1) != 1) {
      std::fprintf(stderr, "FC 5: %s\n", modbus_strerror(errno));
      std::exit(1);
    }
  });
  modbus_close(ctx);
  modbus_free(ctx);
  return figures;
}

// Eight clients at once, one board each; the run lasts from the first
// request to the last answer of all.
Figures EightClients(int port, int count) {
  std::vector<Figures> each(8);
  std::vector<std::thread> threads;
  Clock::time_point start = Clock::now();
  for (int board = 0; board < 8; ++board)
    threads.emplace_back(
        [&, board] { each[static_cast<std::size_t>(board)] = ReadInputsOverServer(port, board, count); });
  for (std::thread &thread : threads) thread.join();
  Figures all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const Figures &figures : each)
    all.latenciesUs.insert(all.latenciesUs.end(), figures.latenciesUs.begin(), figures.latenciesUs.end());
  return all;
}

}  // namespace

int main(int argc, char **argv) {
  int count = 50000;
  std::string program = TOBRELIO_SERVER_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--requests") == 0)
      count = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--server") == 0)
      program = argv[i + 1];
  }
  if (count < 100) {
    std::fprintf(stderr,
                 "usage: tobrelio_server_client_bench [--requests N (100 or more)] [--server PATH]\n");
    return 2;
  }

  Figures direct = Direct(count);
  Print("direct: core ReadInputs", direct);
  Figures loopback = Loopback(count);
  Print("loopback: TCP exchange, no server", loopback);
  Server server(program);
  ReadInputsOverServer(server.port, 0, count / 10);  // warm-up: first connection, caches
  double cpuBefore = server.CpuUs();
  Figures one = ReadInputsOverServer(server.port, 0, count);
  double serverCpuUs = (server.CpuUs() - cpuBefore) / count;
  Print("server: FC 2, 1 client", one);
  Print("server: FC 5, 1 client", WriteCoilOverServer(server.port, count));
  Figures eight = EightClients(server.port, count / 8 * 2);
  Print("server: FC 2, 8 clients", eight);

  double added = Percentile(one.latenciesUs, 0.5) - Percentile(direct.latenciesUs, 0.5);
  double throughput = static_cast<double>(eight.latenciesUs.size()) / eight.seconds;
  std::printf(
      "\nadded per request at the median (1 client, FC 2 - direct): %.2f us  (goal: 50 us or less: %s)\n",
      added, added <= 50 ? "met" : "MISSED");
  std::printf("  the loopback exchange alone: %.2f us; the server's CPU time per request: %.2f us\n",
              Percentile(loopback.latenciesUs, 0.5), serverCpuUs);
  std::printf("requests per second with 8 clients: %.0f  (goal: 10000 or more: %s)\n", throughput,
              throughput >= 10000 ? "met" : "MISSED");
  return 0;
}
