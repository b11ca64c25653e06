#include "api.h"

#include <utility>

#include "json_text.h"
#include "tobrelio_version.h"

namespace tobrelio_server {

namespace {

enum class Resource { None, Asset, Status, Boards, Board, Outputs, Edge, Events };

struct Target {
  Resource resource = Resource::None;
  int board = -1;     // Board, Outputs, Edge
  std::string asset;  // Asset: the file's name
  std::string why;    // None: for the 404
};

const char *const TokenMark = "%TOBRELIO_TOKEN%";

// "0" to "15" as written, without leading zeros or signs: one path per board.
int BoardNumber(const std::string &text) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] == '0')) return -1;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number < ServedBoards ? number : -1;
}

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

Target Parse(const std::string &path, const AssetTable &assets) {
  Target target;
  const std::string boards = "/api/boards/";
  if (path == "/api/status") {
    target.resource = Resource::Status;
  } else if (path == "/api/boards") {
    target.resource = Resource::Boards;
  } else if (path == "/api/events") {
    target.resource = Resource::Events;
  } else if (path.compare(0, boards.size(), boards) == 0) {
    std::string rest = path.substr(boards.size());
    std::size_t slash = rest.find('/');
    std::string number = rest.substr(0, slash), tail = slash == std::string::npos ? "" : rest.substr(slash);
    target.board = BoardNumber(number);
    if (tail.empty()) target.resource = Resource::Board;
    if (tail == "/outputs") target.resource = Resource::Outputs;
    if (tail == "/edge") target.resource = Resource::Edge;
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

const char *MethodOf(Resource resource) {
  return resource == Resource::Outputs || resource == Resource::Edge ? "PUT" : "GET";
}

// The token goes into the page's markup; a token from a file may hold
// characters that mean something there.
std::string HtmlEscaped(const std::string &text) {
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
    if (call.ran && call.status != Status_Ok) {
      object.state = call.status;
      object.inputs.reset();
      object.outputs.reset();
      object.edgeState.reset();
      return;
    }
  }
  // Still answering now: another client's exchange may have failed since.
  if (object.state != 0) return;
  for (const BoardCall &call : chain) {
    if (call.op == BoardOp::ReadInputs) object.inputs = call.value;
    if (call.op == BoardOp::ReadEdgeState) object.edgeState = call.value;
  }
}

}  // namespace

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

Api::Api(ApiConfig config, std::function<BoardSnapshot(int board)> snapshot, const ClientCounts &counts,
         AssetTable assets)
    : config_(std::move(config)), snapshot_(std::move(snapshot)), counts_(counts), assets_(assets) {}

ApiPlan Api::Handle(const HttpRequest &request, const Arrival &arrival) const {
  if (!HostAllowed(request.headers.host, arrival, config_.hostNames)) {
    return Respond(ErrorResponse(
        421, "the Host header names neither this server's address nor a name given with --http-host", {}));
  }
  return Route(request, arrival, request.target.substr(0, request.target.find_first_of("?#")));
}

ApiPlan Api::Route(const HttpRequest &request, const Arrival &arrival, const std::string &path) const {
  const Target target = Parse(path, assets_);
  if (target.resource == Resource::None) return Respond(ErrorResponse(404, target.why, {}));
  const char *method = MethodOf(target.resource);
  if (request.method != method) {
    HttpResponse response = ErrorResponse(405, request.method + " is not allowed here, only " + method, {});
    response.allow = method;
    return Respond(response);
  }
  switch (target.resource) {
    case Resource::Asset:
      return Asset(target.asset);
    case Resource::Status:
      return Respond(JsonResponse(StatusJson(config_.readOnly, !config_.readOnly && arrival.writable,
                                             ServerVersion(), counts_.modbus.load(), counts_.http.load())));
    case Resource::Boards:
      return ReadBoards(0, ServedBoards - 1, false);
    case Resource::Board:
      return ReadBoards(target.board, target.board, true);
    case Resource::Outputs:
    case Resource::Edge:
      return Write(request, arrival, target.board, target.resource == Resource::Outputs);
    case Resource::Events: {
      ApiPlan plan;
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
    const tobrelio_server::Asset &asset = assets_.assets[i];
    if (name != asset.name) continue;
    HttpResponse response;
    response.contentType = asset.contentType;
    response.body.assign(reinterpret_cast<const char *>(asset.data), asset.size);
    if (name == "index.html") {
      const std::string mark = TokenMark, token = HtmlEscaped(config_.token);
      for (std::size_t at = response.body.find(mark); at != std::string::npos;
           at = response.body.find(mark, at + token.size())) {
        response.body.replace(at, mark.size(), token);
      }
    }
    return Respond(response);
  }
  return Respond(ErrorResponse(404, "there is nothing at /" + name, {}));
}

ApiPlan Api::ReadBoards(int first, int last, bool one) const {
  ApiPlan plan;
  for (int board = first; board <= last; ++board) {
    if (snapshot_(board).state != 0) continue;
    plan.calls.chains.push_back({Call(board, BoardOp::ReadInputs), Call(board, BoardOp::ReadEdgeState)});
  }
  auto finish = [this, first, last, one](const std::vector<std::vector<BoardCall>> &chains) {
    std::vector<BoardObject> objects;
    for (int board = first; board <= last; ++board) {
      BoardObject object = ObjectOf(snapshot_(board));
      for (const std::vector<BoardCall> &chain : chains) {
        if (!chain.empty() && chain[0].board == board) Apply(chain, object);
      }
      objects.push_back(object);
    }
    return JsonResponse(one ? BoardJson(objects[0]) : BoardsJson(objects));
  };
  if (plan.calls.chains.empty()) return Respond(finish({}));
  plan.kind = ApiPlan::Kind::Calls;
  plan.calls.finish = finish;
  return plan;
}

namespace {

// "application/json", with any parameters ("; charset=utf-8") and in any case.
bool IsJson(const std::string &contentType) {
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::size_t first = type.find_first_not_of(" \t");
  type = first == std::string::npos ? "" : type.substr(first);
  for (char &c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return type == "application/json";
}

}  // namespace

ApiPlan Api::Write(const HttpRequest &request, const Arrival &arrival, int board, bool outputs) const {
  std::string refusal = WriteRefusal(request.headers, arrival, config_.readOnly, config_.token);
  if (!refusal.empty()) return Respond(ErrorResponse(403, refusal, {}));
  // A form or a text body is what a page elsewhere can send without asking
  // first; the API takes JSON only.
  if (!IsJson(request.contentType))
    return Respond(ErrorResponse(415, "a write's body must be sent as application/json", {}));

  std::vector<std::uint8_t> values;
  std::string why;
  const int form = outputs ? ParseByteObject(request.body, {{"outputs"}, {"mask", "values"}}, &values, &why)
                           : ParseByteObject(request.body, {{"mask", "param"}}, &values, &why);
  if (form < 0) return Respond(ErrorResponse(400, why, {}));
  BoardCall call = !outputs    ? Call(board, BoardOp::SetEdgeDetection, values[0], values[1])
                   : form == 0 ? Call(board, BoardOp::WriteOutputs, 0xFF, values[0])
                               : Call(board, BoardOp::WriteOutputs, values[0], values[1]);

  const std::uint16_t state = snapshot_(board).state;
  if (state != 0) {
    return Respond(ErrorResponse(
        503, "board " + std::to_string(board) + " is not open and answering: " + Tobrel_StatusText(state),
        state));
  }
  ApiPlan plan;
  plan.kind = ApiPlan::Kind::Calls;
  plan.calls.chains.push_back({call, Call(board, BoardOp::ReadInputs)});
  plan.calls.finish = [this, board](const std::vector<std::vector<BoardCall>> &chains) {
    const BoardCall &written = chains[0][0];
    if (written.status != Status_Ok) {
      return ErrorResponse(503,
                           "board " + std::to_string(board) + " failed: " + Tobrel_StatusText(written.status),
                           written.status);
    }
    BoardObject object = ObjectOf(snapshot_(board));
    Apply(chains[0], object);
    return JsonResponse(BoardJson(object));
  };
  return plan;
}

}  // namespace tobrelio_server
