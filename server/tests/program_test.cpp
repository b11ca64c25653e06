// The program as a whole at start: it serves while its first discovery pass
// opens the boards, so that a board that falls silent while it is probed
// holds up no client, and it says it listens once the boards are open.
#include "program.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "held_requests.h"
#include "protocol.h"
#include "sim.h"

namespace tobrelio_server {
namespace {

class Lines : public EventLog {
 public:
  void Event(const std::string &line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  bool Has(const std::string &start) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &line : lines_)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A loopback port that was free a moment ago: the program must be told its
// port, since it prints the one it got only once the boards are open.
std::uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
    address.sin_port = 0;
  if (fd >= 0) close(fd);
  return ntohs(address.sin_port);
}

// A client whose every read gives up after 10 s: a bound only so that a
// failing test ends, nothing is measured.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval bound{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  // FC 2 for the eight inputs of `board`; the response's function code and
  // first data byte (the exception code, or the byte count), or {0, 0}
  // when none came.
  std::pair<int, int> ReadInputs(int board) {
    const std::uint8_t request[] = {0, 1, 0, 0, 0, 6, 0xff, 0x02, 0, static_cast<std::uint8_t>(8 * board),
                                    0, 8};
    if (send(fd_, request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) return {0, 0};
    std::uint8_t answer[16];
    ssize_t got = recv(fd_, answer, sizeof answer, 0);
    if (got < 9) return {0, 0};
    return {answer[7], answer[8]};
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(Program, ServesWhileTheFirstPassProbesABoard) {
  tobrelio::sim::Simulator sim;
  tobrelio::sim::Board board;
  board.boardNumber = 3;
  sim.AddBoard(board);
  // Board 3's probe is held: the first pass is under way, and a board that
  // had just fallen silent would keep it there for the probe's full wait.
  HeldRequests held(sim.platform(), tobrelio::Cmd_BoardId);
  held.Hold();
  Options options;
  options.listen = {ListenAddress{"127.0.0.1", FreePort()}};
  ASSERT_NE(options.listen[0].port, 0);
  Lines lines;
  Program program(held.platform(), options, lines);
  std::promise<void> serving;
  std::thread running([&] { program.Run([&serving] { serving.set_value(); }); });
  ASSERT_TRUE(held.WaitHeld()) << "no probe at start";

  {
    Client client(options.listen[0].port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ReadInputs(3), std::make_pair(0x82, 0x0B)) << "no 0x0B while the board is probed";
    EXPECT_FALSE(lines.Has("listening on")) << "said it listens before the boards present are open";
  }
  held.Release();
  const bool served = serving.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(served);
  if (served) {
    EXPECT_TRUE(lines.Has("listening on 127.0.0.1:" + std::to_string(options.listen[0].port)));
    Client client(options.listen[0].port);
    EXPECT_EQ(client.ReadInputs(3), std::make_pair(0x02, 1)) << "board 3 not open once the program listens";
  }
  program.Stop();
  running.join();
  EXPECT_FALSE(held.ForcedOpen());
}

}  // namespace
}  // namespace tobrelio_server
