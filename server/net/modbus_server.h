// Modbus TCP on the I/O threads: listeners and connections, each frame
// handed to the request handler, the board calls to the board service.
//
// A connection reads a frame, answers at once what needs no board, and
// hands the rest to the board service; the worker that ran the last call
// writes the answer (a write that cannot finish at once goes on on the
// connection's I/O thread), and only then is the next frame read. Nothing
// here waits for a board, and no board waits for a client.
//
// Connections are managed as the Modbus TCP implementation guide has it: a
// connection idle between requests is kept for as long as the client
// wants while there is room; the idle time-out bounds a frame that stalls
// half-way and a response the client does not take. When maxClients are
// connected, a new client takes the place of the one idle longest if it has
// been idle for longer than the idle time-out, and is refused (with a clean
// close) otherwise, so that a client too many cannot close the others in
// turn. TCP keep-alive ends the connection of a peer that has vanished.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "addresses.h"
#include "board_service.h"
#include "client_counts.h"
#include "event_log.h"
#include "io_threads.h"

namespace tobrelio_server {

struct ModbusServerConfig {
  std::vector<ListenAddress> listen;
  std::vector<Network> allow;  // empty: every client
  unsigned maxClients = 64;
  std::uint64_t idleTimeoutUs = 60000000;
  bool readOnly = false;
  bool verbose = false;  // a line per connection: accepted, refused, evicted, closed
};

class ModbusServer {
 public:
  ModbusServer(IoThreads &io, BoardService &boards, const ModbusServerConfig &config, ClientCounts &counts,
               EventLog &log);
  ~ModbusServer();
  ModbusServer(const ModbusServer &) = delete;
  ModbusServer &operator=(const ModbusServer &) = delete;

  // Binds every address; on failure says why ("cannot listen on
  // 127.0.0.1:502: Address already in use") and binds nothing.
  bool Bind(std::string *why);
  // The bound addresses, with the ports the system chose for port 0.
  std::vector<ListenAddress> Bound() const;
  // Starts accepting; the I/O threads run the rest.
  void Start();
  // From any thread: closes the listeners and every connection.
  void Stop();

  struct Impl;  // shared with the connections, which may outlive a Stop()

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
