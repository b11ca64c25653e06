/*
 * Turns one HTTP request into a plan: a finished response, an event stream, or chains of board
 * calls with a function that builds the response from their results. Handle checks the Host
 * header; Route then parses the path, checks the method and, where reads need it, the login, and
 * hands over to the method for that resource. No board exchange happens here: whoever receives the
 * plan runs its calls and passes the chains to finish. Writes, edge state reads and label changes
 * must pass Refusal first, while login and logout check the Origin themselves. The throttle, the
 * sessions and the notes outlast a request; board state is looked up before the calls and again
 * after them.
 */
#include "api.h"

#include <utility>

#include "json_text.h"
#include "labels_file.h"
#include "tobrelio_version.h"

namespace tobrelio_server {

namespace {

enum class Resource {
  None,
  Asset,
  Status,
  Boards,
  Board,
  Outputs,
  Edge,
  EdgeState,
  Events,
  Labels,
  Login,
  Logout
};

// What Parse makes of a path. A board number out of range never gets further than Parse, so the
// methods that take target.board can rely on 0 to 15.
struct Target {
  Resource resource = Resource::None;
  int board = -1;     // Board, Outputs, Edge, EdgeState
  std::string asset;  // Asset: the file's name
  std::string why;    // None: for the 404
};

// Asset replaces each occurrence of this mark in index.html, in the copy it sends.
const char *const TokenMark = "%TOBRELIO_TOKEN%";

// "0" to "15" as written, without leading zeros or signs: one path per board.
int BoardNumber(const std::string &text) {
  // At most two digits pass, so the sum below cannot exceed 99. "7" gives 7 and "15" gives 15,
  // while "07", "16" and an empty text give -1.
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return -1;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number < ServedBoards ? number : -1;
}

// Only names in the table match, by exact comparison, so a request path never reaches the file
// system.
bool HasAsset(const AssetTable &assets, const std::string &name) {
  for (std::size_t i = 0; i < assets.count; ++i) {
    if (name == assets.assets[i].name) return true;
  }
  return false;
}

// The file a path names, or "". The page and the description have paths of
// their own and are served under no other: the page only with its token
// written in.
std::string AssetName(const std::string &path) {
  if (path == "/") return "index.html";
  if (path == "/api/openapi.json") return "openapi.json";
  if (path.size() < 2 || path.find('/', 1) != std::string::npos) return "";
  const std::string name = path.substr(1);
  return name == "index.html" || name == "openapi.json" ? "" : name;
}

// Classifies a path that has already lost its query. "/api/boards/12/edge" leaves "12/edge" after
// the prefix, which splits into the number "12" and the tail "/edge", giving Edge on board 12. A
// tail that matches none of the four forms leaves the resource at None.
Target Parse(const std::string &path, const AssetTable &assets) {
  Target target;
  const std::string boards = "/api/boards/";
  if (path == "/api/status") {
    target.resource = Resource::Status;
  } else if (path == "/api/boards") {
    target.resource = Resource::Boards;
  } else if (path == "/api/events") {
    target.resource = Resource::Events;
  } else if (path == "/api/labels") {
    target.resource = Resource::Labels;
  } else if (path == "/api/login") {
    target.resource = Resource::Login;
  } else if (path == "/api/logout") {
    target.resource = Resource::Logout;
  } else if (path.compare(0, boards.size(), boards) == 0) {
    std::string rest = path.substr(boards.size());
    std::size_t slash = rest.find('/');
    std::string number = rest.substr(0, slash), tail = slash == std::string::npos ? "" : rest.substr(slash);
    target.board = BoardNumber(number);
    if (tail.empty()) target.resource = Resource::Board;
    if (tail == "/outputs") target.resource = Resource::Outputs;
    if (tail == "/edge") target.resource = Resource::Edge;
    if (tail == "/edge-state") target.resource = Resource::EdgeState;
    // The text about board numbers is for a path that would otherwise be good. With an unknown
    // tail the resource is None already and the general 404 text below applies.
    if (target.board < 0 && target.resource != Resource::None) {
      target.resource = Resource::None;
      target.why = "there is no board " + number + ": board numbers are 0 to 15";
    }
  } else {
    const std::string name = AssetName(path);
    if (!name.empty() && HasAsset(assets, name)) {
      target.resource = Resource::Asset;
      target.asset = name;
    }
  }
  if (target.resource == Resource::None && target.why.empty()) target.why = "there is nothing at " + path;
  return target;
}

// The methods a path takes, as the Allow header lists them; HEAD wherever
// GET is.
const char *MethodsOf(Resource resource) {
  switch (resource) {
    case Resource::Outputs:
    case Resource::Edge:
      return "PUT";
    case Resource::Labels:
      return "GET, HEAD, PUT";
    case Resource::EdgeState:
    case Resource::Login:
    case Resource::Logout:
      return "POST";
    // A resource added to the enum is readable and nothing more until it gets a case here.
    default:
      return "GET, HEAD";
  }
}

bool Takes(Resource resource, const std::string &method) {
  // Commas are put round the list so that whole names are compared: "PUT" is looked up as ", PUT,"
  // in ", GET, HEAD, PUT,". A method that holds a comma or a space is turned away first, or "GET,
  // HEAD" would match as if it were one method. The comparison minds case.
  const std::string methods = std::string(", ") + MethodsOf(resource) + ",";
  return method.find_first_of(", ") == std::string::npos && !method.empty() &&
         methods.find(", " + method + ",") != std::string::npos;
}

// Requests that show the boards, and so need the login with
// --http-login-for-reads: all of /api/ but the login and the status, which
// tells the panel whether to log in.
bool ShowsBoards(Resource resource, const std::string &asset) {
  switch (resource) {
    case Resource::Boards:
    case Resource::Board:
    case Resource::Events:
    case Resource::Labels:
      return true;
    case Resource::Asset:
      // The API description counts as part of the API although it is served from the asset table;
      // the page's own files stay readable so that the panel can load and log in.
      return asset == "openapi.json";
    // A new resource that shows board data must be listed above, or it is readable without the
    // login.
    default:
      return false;
  }
}

constexpr const char *SessionCookie = "tobrelio_session";

// The token goes into the page's markup; a token from a file may hold
// characters that mean something there.
std::string HtmlEscaped(const std::string &text) {
  // Goes through the input once, character by character, so the ampersands it adds are not escaped
  // a second time.
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Wraps a response that needs no board call; the plan's kind stays at its default.
ApiPlan Respond(HttpResponse response) {
  ApiPlan plan;
  plan.response = std::move(response);
  return plan;
}

HttpResponse JsonResponse(std::string body) {
  HttpResponse response;
  response.body = std::move(body);
  return response;
}

// A read leaves mask and values at 0. For SetEdgeDetection, values carries the parameter.
BoardCall Call(int board, BoardOp op, std::uint8_t mask = 0, std::uint8_t values = 0) {
  BoardCall call;
  call.board = board;
  call.op = op;
  call.mask = mask;
  call.values = values;
  return call;
}

// The object of a board after its chain of reads: the values read, or the
// state the board failed with and no values.
void Apply(const std::vector<BoardCall> &chain, BoardObject &object) {
  for (const BoardCall &call : chain) {
    // The first failure decides: calls after it in the chain have not run, and their default
    // Status_Ok means nothing, hence the test of ran.
    if (call.ran && call.status != Status_Ok) {
      object.state = call.status;
      object.inputs.reset();
      object.outputs.reset();
      object.edgeState.reset();
      object.edgeStateAt.reset();
      return;
    }
  }
  // Still answering now: another client's exchange may have failed since.
  if (object.state != 0) return;
  // Only the inputs are taken from the chain. Outputs and edge state are already in the object,
  // which ObjectOf made from the snapshot and the notes.
  for (const BoardCall &call : chain) {
    if (call.op == BoardOp::ReadInputs) object.inputs = call.value;
  }
}

// "application/json", with any parameters ("; charset=utf-8") and in any case.
bool IsJson(const std::string &contentType) {
  // Without a semicolon find gives npos and substr keeps the whole text. " Application/JSON ;
  // charset=utf-8" is cut to " Application/JSON ", then trimmed and put in lower case, and
  // matches.
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::size_t first = type.find_first_not_of(" \t");
  type = first == std::string::npos ? "" : type.substr(first);
  for (char &c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return type == "application/json";
}

// For answers without a body, such as the 204 of login and logout; the content type is cleared
// because there is nothing for it to describe.
HttpResponse Empty(unsigned status) {
  HttpResponse response;
  response.status = status;
  response.contentType.clear();
  return response;
}

}  // namespace

// boardStatus is given when a board's state is the reason for the error, and left empty otherwise.
HttpResponse ErrorResponse(unsigned status, const std::string &text,
                           std::optional<std::uint16_t> boardStatus) {
  HttpResponse response;
  response.status = status;
  response.body = ErrorJson(text, boardStatus);
  return response;
}

std::string ServerVersion() {
  return std::to_string(TOBRELIO_VERSION_MAJOR) + "." + std::to_string(TOBRELIO_VERSION_MINOR) + "." +
         std::to_string(TOBRELIO_VERSION_PATCH);
}

Api::Api(ApiConfig config, std::function<BoardSnapshot(int board)> snapshot, PanelNotes &notes,
         const ClientCounts &counts, AssetTable assets)
    : config_(std::move(config)),
      snapshot_(std::move(snapshot)),
      notes_(notes),
      counts_(counts),
      assets_(assets) {}

// The Host check comes before any routing, so it covers the page, the assets and unknown paths as
// well. A request with no Host header and one with two are both answered 400.
ApiPlan Api::Handle(const HttpRequest &request, const Arrival &arrival) const {
  if (request.headers.hosts != 1)
    return Respond(ErrorResponse(400, "a request must carry exactly one Host header", {}));
  if (!HostAllowed(request.headers.host, arrival, config_.hostNames)) {
    return Respond(ErrorResponse(
        421, "the Host header names neither this server's address nor a name given with --http-host", {}));
  }
  // The path ends at the first "?" or "#": "/api/status?x=1" is routed as "/api/status". With
  // neither present the whole target is the path.
  return Route(request, arrival, request.target.substr(0, request.target.find_first_of("?#")));
}

// A request may carry several session cookies; one live session among them is enough. The clock is
// read once, so all are judged at the same instant.
bool Api::SessionLive(const HttpRequest &request) const {
  const Clock::time_point now = config_.clock();
  for (const std::string &id : SessionCookies(request.headers.cookie)) {
    if (sessions_.Live(id, now)) return true;
  }
  return false;
}

// Counts the failure against the client's address before answering, so the throttle's next Wait
// takes it into account. The event names the client and the count but not the token sent. Callers
// pass 403 for a write and 401 for a read or a login.
HttpResponse Api::WrongToken(const Arrival &arrival, unsigned status, const std::string &text) const {
  const unsigned failures = throttle_.Failed(arrival.client, config_.clock());
  HttpResponse response = ErrorResponse(status, text, {});
  response.event = "HTTP client " + arrival.client + " sent a wrong token (" + std::to_string(failures) +
                   (failures == 1 ? " failure" : " failures in a row") + ")";
  return response;
}

namespace {

HttpResponse TooManyFailures(unsigned wait) {
  HttpResponse response = ErrorResponse(
      429, "too many wrong tokens from this address: try again in " + std::to_string(wait) + " s", {});
  response.headers.push_back({"Retry-After", std::to_string(wait)});
  return response;
}

}  // namespace

// Gives "" when the request may go ahead, and then leaves status and response untouched. Otherwise
// both are filled in; the callers here test the returned text only for being empty and send the
// response.
std::string Api::Refusal(const HttpRequest &request, const Arrival &arrival, unsigned *status,
                         HttpResponse *response) const {
  const WriteHeaders &headers = request.headers;
  // While the client has to wait, its token is not compared at all, so even the right one gets 429
  // and the answer tells nothing about a guess. A request that relies on its session cookie alone
  // skips this.
  if (headers.hasToken) {
    const unsigned wait = throttle_.Wait(arrival.client, config_.clock());
    if (wait > 0) {
      *response = TooManyFailures(wait);
      *status = 429;
      return response->body;
    }
  }
  const std::string refusal =
      WriteRefusal(headers, arrival, config_.readOnly, config_.token, SessionLive(request));
  if (refusal.empty()) {
    if (headers.hasToken) throttle_.Succeeded(arrival.client);
    return "";
  }
  *status = 403;
  // Only a token that was looked at counts: one refused for the Origin or
  // the address was not.
  const bool looked =
      !config_.readOnly && arrival.writable && (!headers.hasOrigin || OwnOrigin(headers, arrival));
  *response = headers.hasToken && looked && !SameSecret(headers.token, config_.token)
                  ? WrongToken(arrival, 403, refusal)
                  : ErrorResponse(403, refusal, {});
  return refusal;
}

// The order of checks sets which error a client sees: 404 for the path, then 405 for the method,
// then 401 or 429 for a read that needs the login. Only after these does the resource's own method
// look at the request.
ApiPlan Api::Route(const HttpRequest &request, const Arrival &arrival, const std::string &path) const {
  const Target target = Parse(path, assets_);
  if (target.resource == Resource::None) return Respond(ErrorResponse(404, target.why, {}));
  const char *methods = MethodsOf(target.resource);
  if (!Takes(target.resource, request.method)) {
    HttpResponse response = ErrorResponse(405, request.method + " is not allowed here, only " + methods, {});
    response.allow = methods;
    return Respond(response);
  }
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (read && config_.readsNeedLogin && ShowsBoards(target.resource, target.asset)) {
    // The session is tried first, so a logged-in browser is not held up by failures counted
    // against its address. The token counts only when no session is live.
    bool allowed = SessionLive(request);
    if (!allowed && request.headers.hasToken) {
      // The wait is checked before the comparison, as in Refusal, so a throttled client learns
      // nothing about its token.
      const unsigned wait = throttle_.Wait(arrival.client, config_.clock());
      if (wait > 0) return Respond(TooManyFailures(wait));
      allowed = SameSecret(request.headers.token, config_.token);
      if (!allowed) return Respond(WrongToken(arrival, 401, "the token in X-Tobrelio-Token is wrong"));
      throttle_.Succeeded(arrival.client);
    }
    if (!allowed)
      return Respond(ErrorResponse(
          401, "reads need the panel's login or the token in X-Tobrelio-Token (--http-login-for-reads)", {}));
  }
  switch (target.resource) {
    case Resource::Asset:
      return Asset(target.asset);
    case Resource::Status: {
      StatusFields status;
      status.readOnly = config_.readOnly;
      // False as well when the server takes writes but this connection may not make them, so the
      // panel sees what holds for itself.
      status.writes = !config_.readOnly && arrival.writable;
      status.version = ServerVersion();
      status.modbus = counts_.modbus.load();
      status.http = counts_.http.load();
      status.loginRequired = config_.tokenFromFile;
      status.loggedIn = SessionLive(request);
      status.readsNeedLogin = config_.readsNeedLogin;
      return Respond(JsonResponse(StatusJson(status)));
    }
    case Resource::Boards:
      // The range includes both ends: boards 0 to 15.
      return ReadBoards(0, ServedBoards - 1, false);
    case Resource::Board:
      return ReadBoards(target.board, target.board, true);
    case Resource::Outputs:
    case Resource::Edge:
      return Write(request, arrival, target.board, target.resource == Resource::Outputs);
    case Resource::EdgeState: {
      // Reading the edge state may clear the board's latch, so it is a POST and must pass the same
      // check as a write.
      unsigned status = 0;
      HttpResponse refused;
      if (!Refusal(request, arrival, &status, &refused).empty()) return Respond(refused);
      return ReadEdgeState(request, target.board);
    }
    case Resource::Labels: {
      // GET and HEAD stop here; what goes on is a PUT, the only other method Labels takes.
      if (read) return Respond(JsonResponse(LabelsJson(notes_.AllLabels())));
      unsigned status = 0;
      HttpResponse refused;
      if (!Refusal(request, arrival, &status, &refused).empty()) return Respond(refused);
      return SaveLabelSet(request);
    }
    case Resource::Login:
      return Login(request, arrival);
    case Resource::Logout:
      return Logout(request, arrival);
    case Resource::Events: {
      ApiPlan plan;
      // An events plan carries neither a response nor calls; its kind is all the receiver gets.
      plan.kind = ApiPlan::Kind::Events;
      return plan;
    }
    case Resource::None:
      break;
  }
  return Respond(ErrorResponse(404, target.why, {}));
}

ApiPlan Api::Asset(const std::string &name) const {
  for (std::size_t i = 0; i < assets_.count; ++i) {
    // The namespace is written out because Asset alone means the member function here.
    const tobrelio_server::Asset &asset = assets_.assets[i];
    if (name != asset.name) continue;
    HttpResponse response;
    response.contentType = asset.contentType;
    response.body.assign(reinterpret_cast<const char *>(asset.data), asset.size);
    if (name == "index.html") {
      // A token from a file is the plant's: the page, which anyone who
      // reaches the server may load, never holds it, and the panel logs in.
      const std::string mark = TokenMark, token = config_.tokenFromFile ? "" : HtmlEscaped(config_.token);
      // The search goes on behind the text just put in, so a token that itself contains the mark
      // cannot make the loop run forever.
      for (std::size_t at = response.body.find(mark); at != std::string::npos;
           at = response.body.find(mark, at + token.size())) {
        response.body.replace(at, mark.size(), token);
      }
    }
    return Respond(response);
  }
  return Respond(ErrorResponse(404, "there is nothing at /" + name, {}));
}

// Reads the inputs of the boards from first to last. Each answering board gets a chain of its own,
// so a failure on one does not keep the others from being read. With boards 0 and 3 answering, the
// list takes two chains and still shows all 16 boards.
ApiPlan Api::ReadBoards(int first, int last, bool one) const {
  ApiPlan plan;
  for (int board = first; board <= last; ++board) {
    // A board that is not answering gets no call; finish shows it with the state from its
    // snapshot.
    if (snapshot_(board).state != 0) continue;
    plan.calls.chains.push_back({Call(board, BoardOp::ReadInputs)});
  }
  // Runs after this method has returned when there are calls, so it captures the numbers by value.
  // It also holds this: the Api must outlive the plans it gives out.
  auto finish = [this, first, last, one](const std::vector<std::vector<BoardCall>> &chains) {
    std::vector<BoardObject> objects;
    for (int board = first; board <= last; ++board) {
      // The snapshot is taken anew because the state may have changed while the calls ran.
      BoardObject object = ObjectOf(snapshot_(board), notes_.Of(board));
      for (const std::vector<BoardCall> &chain : chains) {
        // Chains are matched by board number, not by position, since boards that were skipped have
        // none.
        if (!chain.empty() && chain[0].board == board) Apply(chain, object);
      }
      objects.push_back(object);
    }
    const Clock::time_point now = config_.clock();
    // With one set, first equals last, so objects holds exactly one entry.
    return JsonResponse(one ? BoardJson(objects[0], now) : BoardsJson(objects, now));
  };
  // With no board answering there is nothing to run, and the response is made at once from the
  // snapshots.
  if (plan.calls.chains.empty()) return Respond(finish({}));
  plan.kind = ApiPlan::Kind::Calls;
  plan.calls.finish = finish;
  return plan;
}

ApiPlan Api::Write(const HttpRequest &request, const Arrival &arrival, int board, bool outputs) const {
  unsigned status = 0;
  HttpResponse refused;
  if (!Refusal(request, arrival, &status, &refused).empty()) return Respond(refused);
  // A form or a text body is what a page elsewhere can send without asking
  // first; the API takes JSON only.
  if (!IsJson(request.contentType))
    return Respond(ErrorResponse(415, "a write's body must be sent as application/json", {}));

  std::vector<std::uint8_t> values;
  std::string why;
  // The result is the index of the form the body matched, or negative with the reason in why.
  // Outputs take either all lines at once (form 0) or a mask with values (form 1); edge detection
  // has a single form.
  const int form = outputs ? ParseByteObject(request.body, {{"outputs"}, {"mask", "values"}}, &values, &why)
                           : ParseByteObject(request.body, {{"mask", "param"}}, &values, &why);
  if (form < 0) return Respond(ErrorResponse(400, why, {}));
  BoardCall call = !outputs    ? Call(board, BoardOp::SetEdgeDetection, values[0], values[1])
                   : form == 0 ? Call(board, BoardOp::WriteOutputs, 0xFF, values[0])
                               : Call(board, BoardOp::WriteOutputs, values[0], values[1]);

  // A board known to be down is answered 503 without an exchange. It can still fail before the
  // call runs, which finish checks for itself.
  const std::uint16_t state = snapshot_(board).state;
  if (state != 0) {
    return Respond(ErrorResponse(
        503, "board " + std::to_string(board) + " is not open and answering: " + Tobrel_StatusText(state),
        state));
  }
  ApiPlan plan;
  plan.kind = ApiPlan::Kind::Calls;
  // The inputs are read after the write in the same chain, so the answer shows them as they are
  // once the write is done.
  plan.calls.chains.push_back({call, Call(board, BoardOp::ReadInputs)});
  plan.calls.finish = [this, board](const std::vector<std::vector<BoardCall>> &chains) {
    const BoardCall &written = chains[0][0];
    // Only the write's own failure makes the answer an error. If the write succeeds and the read
    // of the inputs then fails, the client gets the board object, in which Apply has put the
    // failure's state.
    if (written.status != Status_Ok) {
      return ErrorResponse(503,
                           "board " + std::to_string(board) + " failed: " + Tobrel_StatusText(written.status),
                           written.status);
    }
    BoardObject object = ObjectOf(snapshot_(board), notes_.Of(board));
    Apply(chains[0], object);
    return JsonResponse(BoardJson(object, config_.clock()));
  };
  return plan;
}

ApiPlan Api::ReadEdgeState(const HttpRequest &request, int board) const {
  // An empty body needs no content type; one that is present must be declared as JSON and then
  // pass ParseEmptyBody.
  if (!request.body.empty() && !IsJson(request.contentType))
    return Respond(ErrorResponse(415, "a body must be sent as application/json", {}));
  std::string why;
  if (!ParseEmptyBody(request.body, &why)) return Respond(ErrorResponse(400, why, {}));
  // One snapshot serves for both the state and stateChanges, so the opening remembered below is
  // the one found answering.
  const BoardSnapshot snapshot = snapshot_(board);
  if (snapshot.state != 0) {
    return Respond(ErrorResponse(
        503,
        "board " + std::to_string(board) + " is not open and answering: " + Tobrel_StatusText(snapshot.state),
        snapshot.state));
  }
  ApiPlan plan;
  plan.kind = ApiPlan::Kind::Calls;
  plan.calls.chains.push_back({Call(board, BoardOp::ReadEdgeState), Call(board, BoardOp::ReadInputs)});
  // The read belongs to the board as it was opened when the request came:
  // should it have failed and come back since, the value tells nothing of
  // it now, and ObjectOf leaves it out.
  const std::uint64_t opening = snapshot.stateChanges;
  plan.calls.finish = [this, board, opening](const std::vector<std::vector<BoardCall>> &chains) {
    const BoardCall &read = chains[0][0];
    if (read.status != Status_Ok) {
      return ErrorResponse(
          503, "board " + std::to_string(board) + " failed: " + Tobrel_StatusText(read.status), read.status);
    }
    // The value is noted before the object is built, because the object takes its edge state from
    // the notes; the chain supplies only the inputs.
    notes_.EdgeStateRead(board, read.value, opening, config_.clock());
    BoardObject object = ObjectOf(snapshot_(board), notes_.Of(board));
    Apply(chains[0], object);
    return JsonResponse(BoardJson(object, config_.clock()));
  };
  return plan;
}

ApiPlan Api::SaveLabelSet(const HttpRequest &request) const {
  // Without a file a change would be lost at the next start, so it is refused before the body is
  // looked at.
  if (config_.labelsFile.empty()) {
    return Respond(ErrorResponse(
        409, "the names of the lines are kept nowhere: start the server with --labels FILE to edit them",
        {}));
  }
  if (!IsJson(request.contentType))
    return Respond(ErrorResponse(415, "the names must be sent as application/json", {}));
  Labels labels;
  std::string why;
  if (!ParseLabels(request.body, &labels, &why)) return Respond(ErrorResponse(400, why, {}));
  {
    // Held over both the save and SetLabels: otherwise two requests could interleave and leave one
    // set in the file and the other in memory.
    std::lock_guard<tobrelio::common::Mutex> locked(labelsLock_);
    // The file comes first, so a failed save leaves the names in use unchanged.
    if (!SaveLabels(config_.labelsFile, labels, &why)) {
      HttpResponse response = ErrorResponse(500, "the names were not saved: " + why, {});
      response.event = "cannot save the lines' names: " + why;
      return Respond(response);
    }
    notes_.SetLabels(labels);
  }
  // Answers with the set this request saved, even if another request has replaced it since the
  // lock was released.
  return Respond(JsonResponse(LabelsJson(labels)));
}

// Exchanges the token for a session cookie. Refusal is not used, so logging in also works on a
// read-only server, where the session can still open the reads.
ApiPlan Api::Login(const HttpRequest &request, const Arrival &arrival) const {
  // A page of another site must not log the visitor's browser in (nor out)
  // under a token of its choosing.
  if (request.headers.hasOrigin && !OwnOrigin(request.headers, arrival))
    return Respond(ErrorResponse(403, "a login from another site is refused (Origin)", {}));
  // The wait comes before the body is parsed, so a throttled client gets 429 whatever it sends.
  const unsigned wait = throttle_.Wait(arrival.client, config_.clock());
  if (wait > 0) return Respond(TooManyFailures(wait));
  if (!IsJson(request.contentType))
    return Respond(ErrorResponse(415, "the login must be sent as application/json", {}));
  std::string token, why;
  if (!ParseTokenBody(request.body, &token, &why)) return Respond(ErrorResponse(400, why, {}));
  if (!SameSecret(token, config_.token)) return Respond(WrongToken(arrival, 401, "the token is wrong"));
  throttle_.Succeeded(arrival.client);
  const std::string id = sessions_.Begin(config_.clock());
  // Without random bytes there is no session id, and no cookie is set.
  if (id.empty()) return Respond(ErrorResponse(503, "the system's random source cannot be read", {}));
  HttpResponse response = Empty(204);
  // The cookie gets the lifetime of the sessions, so the browser drops it after the same span.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Sessions::Lifetime).count();
  // HttpOnly keeps the id from the page's scripts, and SameSite=Strict keeps browsers from sending
  // it with requests that other sites start. Secure is added only on a secure connection, since
  // browsers do not accept such a cookie over plain HTTP from an ordinary host.
  response.headers.push_back(
      {"Set-Cookie", std::string(SessionCookie) + "=" + id + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
                         std::to_string(seconds) + (arrival.secure ? "; Secure" : "")});
  return Respond(response);
}

// Needs no live session: without a cookie the loop does nothing and the answer is still 204.
ApiPlan Api::Logout(const HttpRequest &request, const Arrival &arrival) const {
  if (request.headers.hasOrigin && !OwnOrigin(request.headers, arrival))
    return Respond(ErrorResponse(403, "a logout from another site is refused (Origin)", {}));
  // The sessions are ended on the server too, so a copy of the cookie kept elsewhere stops
  // working.
  for (const std::string &id : SessionCookies(request.headers.cookie)) sessions_.End(id);
  HttpResponse response = Empty(204);
  // Max-Age=0 makes the browser delete the cookie. Name and path must stay the same as in Login,
  // or the browser takes it for another cookie and keeps the old one.
  response.headers.push_back({"Set-Cookie", std::string(SessionCookie) +
                                                "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" +
                                                (arrival.secure ? "; Secure" : "")});
  return Respond(response);
}

}  // namespace tobrelio_server
