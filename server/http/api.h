// The HTTP API and the panel's files, without sockets: a request comes in
// as its method, target, the few headers that matter and its body, and goes
// out as a response, or as board calls to run and a way to finish the
// response from what they returned. The network layer (http_server.cpp)
// only carries requests here and answers back.
//
//   GET /                          the panel (the token of this start
//                                  written into the page, unless the token
//                                  is from a file: then the panel logs in)
//   GET /<file>                    the panel's other files (assets.h)
//   GET /api/openapi.json          the API described
//   GET /api/status                {"read_only", "writes", "version", "clients",
//                                   "login_required", "logged_in", "reads_need_login"}
//   GET /api/boards                {"boards": [16 board objects]}
//   GET /api/boards/{n}            a board object (json_text.h), n from 0 to 15
//   PUT /api/boards/{n}/outputs    {"outputs": v} or {"mask": m, "values": v}
//   PUT /api/boards/{n}/edge       {"mask": m, "param": p}
//   POST /api/boards/{n}/edge-state   reads the edge state (which may clear
//                                  the board's latch); nothing or {}
//   GET /api/labels                {"labels": {"3.input.0": "name", ...}}
//   PUT /api/labels                the same: replaces every name, saved to --labels
//   POST /api/login                {"token": "..."}: a session cookie
//   POST /api/logout               ends the session
//   GET /api/events                the event stream (event_hub.h)
// HEAD is taken wherever GET is, and answered as it without the body.
//
// A request is checked in this order; the first rule it breaks answers it,
// and nothing has reached a board before every check has passed:
//   1. exactly one Host                                      else 400
//   2. Host names this server (security.h)                   else 421
//   3. the path is one of the above                          else 404
//   4. the method is the path's                              else 405, Allow
//   5. a read, with --http-login-for-reads: a session or the
//      token (the page, its files and /api/status are open)  else 401
//   6. a write is allowed (security.h)                       else 403
//      a client that sent too many wrong tokens waits        else 429, Retry-After
//   7. a write's body is JSON (415) of the members above,
//      each an integer from 0 to 255                         else 400
//   8. a write's board is open and answering                 else 503
// Errors are {"error": "text", "status": BoardStatus or null}.
//
// A read of one board or of all boards reads the inputs of each board that
// is open and answering, each board in a chain of its own so that one
// failing board holds up no other, and never the edge state: reading it may
// clear the board's latch, which a page of another site could otherwise do
// through the visitor's browser (an <img> sends a GET unasked). A board that
// fails there is shown with the state it failed with and no values. A write
// answers the board object as it stands after the write: the inputs read
// after it, the edge state as last read through the API. A board that fails
// in that read is shown as one that failed in a read; the write itself was
// made.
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
#include "panel_notes.h"
#include "security.h"
#include "sessions.h"

namespace tobrelio_server {

struct ApiConfig {
  std::vector<std::string> hostNames;  // --http-host
  std::string token;
  bool tokenFromFile = false;  // then the page does not carry it: the panel logs in
  bool readOnly = false;
  bool readsNeedLogin = false;  // --http-login-for-reads
  std::string labelsFile;       // --labels, "" without
  std::function<Clock::time_point()> clock = Clock::now;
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
  std::string allow;                // the Allow header of a 405
  std::vector<HeaderLine> headers;  // Set-Cookie, Retry-After
  std::string body;
  std::string event;  // a line for the server's log, "" for none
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
  // `notes` what the HTTP side knows beside (the labels as loaded from
  // --labels); `counts` the clients connected. All are read at each request,
  // and `snapshot` and `notes` again when a plan's calls have come back.
  Api(ApiConfig config, std::function<BoardSnapshot(int board)> snapshot, PanelNotes &notes,
      const ClientCounts &counts, AssetTable assets);

  ApiPlan Handle(const HttpRequest &request, const Arrival &arrival) const;

  const Sessions &SessionsHeld() const { return sessions_; }

 private:
  ApiPlan Route(const HttpRequest &request, const Arrival &arrival, const std::string &path) const;
  ApiPlan Asset(const std::string &name) const;
  ApiPlan ReadBoards(int first, int last, bool one) const;
  ApiPlan Write(const HttpRequest &request, const Arrival &arrival, int board, bool outputs) const;
  ApiPlan ReadEdgeState(const HttpRequest &request, int board) const;
  ApiPlan SaveLabelSet(const HttpRequest &request) const;
  ApiPlan Login(const HttpRequest &request, const Arrival &arrival) const;
  ApiPlan Logout(const HttpRequest &request, const Arrival &arrival) const;
  // Why a write may not go ahead ("" when it may), with the status to
  // answer; a wrong token is counted against the client.
  std::string Refusal(const HttpRequest &request, const Arrival &arrival, unsigned *status,
                      HttpResponse *response) const;
  bool SessionLive(const HttpRequest &request) const;
  HttpResponse WrongToken(const Arrival &arrival, unsigned status, const std::string &text) const;

  ApiConfig config_;
  std::function<BoardSnapshot(int board)> snapshot_;
  PanelNotes &notes_;
  const ClientCounts &counts_;
  AssetTable assets_;
  mutable Sessions sessions_;
  mutable LoginThrottle throttle_;
  mutable tobrelio::common::Mutex labelsLock_;  // one save of the labels file at a time
};

}  // namespace tobrelio_server
