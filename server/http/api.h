// The HTTP API and the panel's files, without sockets: a request comes in
// as its method, target, the few headers that matter and its body, and goes
// out as a response, or as board calls to run and a way to finish the
// response from what they returned. The network layer (http_server.cpp)
// only carries requests here and answers back.
//
//   GET /                          the panel (its token written into the page)
//   GET /<file>                    the panel's other files (assets.h)
//   GET /api/openapi.json          the API described
//   GET /api/status                {"read_only", "writes", "version", "clients"}
//   GET /api/boards                {"boards": [16 board objects]}
//   GET /api/boards/{n}            a board object (json_text.h), n from 0 to 15
//   PUT /api/boards/{n}/outputs    {"outputs": v} or {"mask": m, "values": v}
//   PUT /api/boards/{n}/edge       {"mask": m, "param": p}
//   GET /api/events                the event stream (event_hub.h)
//
// A request is checked in this order; the first rule it breaks answers it,
// and nothing has reached a board before every check has passed:
//   1. Host names this server (security.h)                   else 421
//   2. the path is one of the above                          else 404
//   3. the method is the path's                              else 405, Allow
//   4. a write is allowed (security.h)                       else 403
//   5. a write's body is a JSON object of the members above,
//      each an integer from 0 to 255                         else 400
//   6. a write's board is open and answering                 else 503
// Errors are {"error": "text", "status": BoardStatus or null}.
//
// A read of one board or of all boards reads the inputs and the edge state
// of each board that is open and answering, each board in a chain of its
// own so that one failing board holds up no other. A board that fails there
// is shown with the state it failed with and no values. A write answers the
// board object as it stands after the write: the inputs read after it, and
// the edge state as last read (reading it may clear the board's latch, which
// a write must leave alone). A board that fails in that read is shown as one
// that failed in a read; the write itself was made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assets.h"
#include "board_call.h"
#include "board_service.h"
#include "client_counts.h"
#include "security.h"

namespace tobrelio_server {

struct ApiConfig {
  std::vector<std::string> hostNames;  // --http-host
  std::string token;
  bool readOnly = false;
};

struct HttpRequest {
  std::string method;  // "GET"
  std::string target;  // "/api/boards/3?x" (the query is ignored)
  WriteHeaders headers;
  std::string contentType;  // as sent, "" when there was none
  std::string body;
};

struct HttpResponse {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string allow;  // the Allow header of a 405
  std::string body;
};

// Board calls for the service: each chain runs on its own, and `finish`
// makes the response from the chains as they came back.
struct CallsPlan {
  std::vector<std::vector<BoardCall>> chains;
  std::function<HttpResponse(const std::vector<std::vector<BoardCall>> &chains)> finish;
};

struct ApiPlan {
  enum class Kind {
    Respond,  // send `response`
    Calls,    // run `calls`, then send what its finish makes
    Events,   // turn the connection into an event stream
  };
  Kind kind = Kind::Respond;
  HttpResponse response;
  CallsPlan calls;
};

// A response with the error object.
HttpResponse ErrorResponse(unsigned status, const std::string &text,
                           std::optional<std::uint16_t> boardStatus);

// "5.0.0", from tobrelio_version.h.
std::string ServerVersion();

class Api {
 public:
  // `snapshot` gives what the service knows of a board without asking it;
  // `counts` the clients connected. Both are read at each request, and
  // `snapshot` again when a plan's calls have come back.
  Api(ApiConfig config, std::function<BoardSnapshot(int board)> snapshot, const ClientCounts &counts,
      AssetTable assets);

  ApiPlan Handle(const HttpRequest &request, const Arrival &arrival) const;

 private:
  ApiPlan Route(const HttpRequest &request, const Arrival &arrival, const std::string &path) const;
  ApiPlan Asset(const std::string &name) const;
  ApiPlan ReadBoards(int first, int last, bool one) const;
  ApiPlan Write(const HttpRequest &request, const Arrival &arrival, int board, bool outputs) const;

  ApiConfig config_;
  std::function<BoardSnapshot(int board)> snapshot_;
  const ClientCounts &counts_;
  AssetTable assets_;
};

}  // namespace tobrelio_server
