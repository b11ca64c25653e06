// A connection that is set up and polls a board takes nothing from the heap
// for a request, on any of the server's threads: a server short of memory
// then keeps serving the clients it has, whatever the new ones cannot get.
// And a request for a board wakes two of the server's threads, not three:
// the I/O thread that reads it and the board's worker, which writes the
// answer itself.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>

#include "board_manager.h"
#include "board_service.h"
#include "io_threads.h"
#include "modbus_server.h"
#include "platform_forward.h"
#include "sim.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// Every allocation of the program, counted while `counting` is set.
void *operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *block) noexcept { std::free(block); }
void operator delete[](void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
void operator delete[](void *block, std::size_t) noexcept { std::free(block); }

namespace tobrelio_server {
namespace {

class Quiet : public EventLog {
 public:
  void Event(const std::string &) override {}
};

// Sends a request and reads its whole answer; false when the server closed.
bool Exchange(int fd, const std::uint8_t *request, std::size_t size, std::uint8_t *answer,
              std::size_t wanted) {
  if (send(fd, request, size, 0) != static_cast<ssize_t>(size)) return false;
  std::size_t have = 0;
  while (have < wanted) {
    ssize_t got = recv(fd, answer + have, wanted - have, 0);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// The simulated board, whose answers take a millisecond while `slow` is
// set, as a board's exchanges over USB do: the threads that wait for it
// then sleep between requests.
class SlowBoard : public tobrelio::PlatformForwarder {
 public:
  explicit SlowBoard(const tobrelio::Platform &inner) : PlatformForwarder(inner) {
    table_.winUsbReadPipe = Read;
  }
  std::atomic<bool> slow{false};

 private:
  static tobrelio::Bool Read(void *context, tobrelio::UsbHandle session, std::uint8_t pipe,
                             std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred) {
    SlowBoard &self = From<SlowBoard>(context);
    if (self.slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const tobrelio::Platform &inner = self.inner();
    return inner.winUsbReadPipe(inner.context, session, pipe, buffer, length, transferred);
  }
};

// How many times each of this process's threads other than the calling
// one went to sleep (voluntary switches, from /proc: Linux), by thread id.
std::map<std::string, long> SleepsOfTheOtherThreads() {
  const std::string self = std::to_string(syscall(SYS_gettid));
  std::map<std::string, long> sleeps;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return sleeps;
  while (dirent *task = readdir(tasks)) {
    const std::string tid = task->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps[tid] = std::atol(line.c_str() + 24);
    }
  }
  closedir(tasks);
  return sleeps;
}

TEST(SteadyState, ARequestTakesNothingFromTheHeap) {
  tobrelio::sim::Simulator sim;
  sim.KeepHistory(false);
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  sim.AddBoard(board);
  Quiet quiet;
  SlowBoard board3(sim.platform());
  BoardManager manager(board3.platform(), 0x0008, tobrelio::TransferTimeoutMs, quiet);
  manager.Discover();
  BoardService service(manager);
  service.Start();
  IoThreads io(2, quiet);
  ClientCounts counts;
  ModbusServerConfig config;
  config.listen = {ListenAddress{"127.0.0.1", 0}};
  ModbusServer server(io, service, config, counts, quiet);
  std::string why;
  ASSERT_TRUE(server.Bind(&why)) << why;
  io.Start();
  server.Start();

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.Bound()[0].port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

  // FC 2, board 3's eight inputs (an exchange with the board, on its
  // worker), and FC 4, its state register (answered on the I/O thread).
  const std::uint8_t inputs[] = {0, 1, 0, 0, 0, 6, 0xff, 0x02, 0x00, 0x18, 0x00, 0x08};
  const std::uint8_t state[] = {0, 2, 0, 0, 0, 6, 0xff, 0x04, 0x00, 0x13, 0x00, 0x01};
  std::uint8_t answer[16];
  auto poll = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      if (!Exchange(fd, inputs, sizeof inputs, answer, 10) || answer[7] != 0x02) return false;
      if (!Exchange(fd, state, sizeof state, answer, 11) || answer[7] != 0x04) return false;
    }
    return true;
  };
  // The first requests set the connection up (socket options, the threads'
  // caches); from then on nothing more is needed.
  ASSERT_TRUE(poll(200));
  counting = true;
  const bool served = poll(1000);
  counting = false;
  EXPECT_TRUE(served);
  EXPECT_EQ(allocations.load(), 0) << "allocations for 2,000 requests";

  // FC 2 alone, one request at a time, each exchange taking 1 ms: a request
  // wakes the I/O thread that reads it and the board's worker, which sleeps
  // through the exchange as well, and writes the answer itself. An answer
  // handed back to the I/O thread would wake it a second time: four sleeps
  // a request, not three. A lock that two threads meet now and then adds a
  // little, hence the bound halfway.
  board3.slow = true;
  const int requests = 500;
  const std::map<std::string, long> before = SleepsOfTheOtherThreads();
  bool answered = true;
  for (int i = 0; i < requests && answered; ++i)
    answered = Exchange(fd, inputs, sizeof inputs, answer, 10) && answer[7] == 0x02;
  const std::map<std::string, long> after = SleepsOfTheOtherThreads();
  EXPECT_TRUE(answered);
  long sleeps = 0;
  int woken = 0;  // threads that slept for at least every other request
  for (const auto &[tid, count] : after) {
    auto was = before.find(tid);
    const long slept = count - (was == before.end() ? 0 : was->second);
    sleeps += slept;
    if (slept >= requests / 2) ++woken;
  }
  EXPECT_LT(static_cast<double>(sleeps) / requests, 3.5)
      << sleeps << " sleeps for " << requests << " requests";
  EXPECT_EQ(woken, 2) << "threads woken by each request";

  close(fd);
  server.Stop();
  io.Stop();
  service.Stop();
}

}  // namespace
}  // namespace tobrelio_server
