// The web panel and the HTTP API on the I/O threads: listeners, connections
// (Boost.Beast reads each request and writes each response), the event
// streams, and the board calls handed to the board service. What a request
// means is api.h's; this layer carries requests there and answers back.
//
// Limits, so that a slow or hostile client holds nothing for long:
//   - a request's header at most 8 KiB (else 431), its body at most 4 KiB
//     (else 413), each request whole within 10 s of the connection being
//     ready for it (else the connection is closed), each response taken
//     within 10 s;
//   - at most 64 HTTP connections, event streams among them (a connection
//     beyond is closed at once), at most 32 event streams (another is
//     answered 503), and a client that does not take its events (64 KiB
//     waiting, or one write not taken within 20 s) loses its stream;
//   - the board service answers a request's calls within 30 s, or the
//     request is answered 503 and its connection closed;
//   - a client whose address --allow does not list is closed at once.
//
// Lifetime: `io`, `boards`, `counts` and `log` outlive the server, and the
// I/O contexts outlive it too (connections may still be queued there).
// Destroy the server only once the I/O threads have stopped, and stop the
// board service before the I/O contexts go (its last answers are posted to
// them).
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
#include "panel_notes.h"
#include "token.h"  // MakeToken: the token for HttpConfig

namespace tobrelio_server {

struct HttpConfig {
  std::vector<ListenAddress> listen;
  std::vector<std::string> hostNames;  // --http-host
  std::string token;                   // what writes must carry in X-Tobrelio-Token
  bool tokenFromFile = false;          // --http-token-file given
  bool readOnly = false;
  bool readsNeedLogin = false;  // --http-login-for-reads
  std::string labelsFile;       // --labels, "" without
  Labels labels;                // as loaded from it
  std::string trustedProxy;     // --http-trusted-proxy: a numeric address, "" for none
  std::vector<Network> allow;
  std::uint64_t pollUs = 50000;
  bool verbose = false;  // a line per connection: accepted, refused, closed
};

class HttpServer {
 public:
  HttpServer(IoThreads &io, BoardService &boards, const HttpConfig &config, ClientCounts &counts,
             EventLog &log);
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  // Binds every address; on failure says why ("cannot listen on
  // 127.0.0.1:8080: Address already in use") and binds nothing.
  bool Bind(std::string *why);
  // The bound addresses, with the ports the system chose for port 0:
  // "127.0.0.1:8080", "[::1]:8080".
  std::vector<std::string> Bound() const;
  // After Bind: the lines that tell where the panel is, a URL that opens
  // it for each listener ("panel at http://127.0.0.1:8080/"). A listener on
  // every address (0.0.0.0, ::) is given as the loopback address, which
  // answers, with a line that says so.
  std::vector<std::string> PanelLines() const;
  // After Bind: one line for each listener where writes are refused
  // because it is reachable from other machines and the token is not from
  // a file.
  std::vector<std::string> Warnings() const;
  // Starts accepting; the I/O threads run already.
  void Start();
  // From any thread: closes the listeners, the event streams and every
  // connection.
  void Stop();
  // From any thread (BoardService::OnChange): the board's snapshot changed.
  void BoardChanged(int board);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
