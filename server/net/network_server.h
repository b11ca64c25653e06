// The network layer: listeners and connections over standalone Asio, each
// frame handed to the Modbus handler.
//
// Each connection has a thread and an I/O context of its own, so a request
// that waits for a board (at most the library's transfer bound) holds up only
// the connection that sent it; --max-clients caps the threads. Reads and
// writes are bounded by the idle time-out: a client that sends part of a
// frame and falls silent, or never reads its responses, is closed when the
// time-out passes, without touching any other connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board_access.h"
#include "event_log.h"
#include "options.h"

namespace tobrelio_server {

class NetworkServer {
 public:
  NetworkServer(BoardAccess &boards, const Options &options, EventLog &log);
  ~NetworkServer();
  NetworkServer(const NetworkServer &) = delete;
  NetworkServer &operator=(const NetworkServer &) = delete;

  // Binds every address of --listen; on failure says why ("cannot listen on
  // 127.0.0.1:502: Address already in use") and binds nothing.
  bool Bind(std::string *why);
  // The bound addresses, with the ports the system chose for port 0.
  std::vector<std::string> Bound() const;
  // Accepts and serves until Stop(), then closes every connection and
  // returns once their threads have ended.
  void Run();
  // From any thread, before or during Run.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
