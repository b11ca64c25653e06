// The API as a client sees it: a table of requests and the status, body and
// board exchanges they lead to, against sixteen faked boards:
//   board 3   open: inputs 0x81, outputs 0x0f, edge state 0x02, edge
//             setting mask 0x81 parameter 1; nothing read yet, so only a
//             fresh read can show its inputs, and only the POST that reads
//             the edge state shows that
//   board 5   open, but its next exchange fails (Status_TransferFailed)
//   board 9   open: inputs 0x24 last read, edge state never read
//   the rest  not found (state 6), edge setting 0
// A request comes to 127.0.0.1:8080, a loopback listener that takes writes,
// from the client 127.0.0.9 with the right Host and token and no Origin,
// unless the row says otherwise. The clock stands still unless a test moves
// it.
#include "api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fake_service.h"
#include "tobrelio_version.h"

namespace tobrelio_server {

AssetTable FixtureAssets();  // tests/assets/, embedded as the panel's files are

namespace {

const char *const Token = "0123456789abcdef0123456789abcdef";

// What a row changes in the request or the server, away from the defaults.
enum class Twist {
  None,
  NoToken,
  WrongToken,
  OtherSite,              // Origin: http://evil.example
  OwnSite,                // Origin: http://127.0.0.1:8080
  NullOrigin,             // Origin: null (a sandboxed page, a redirect)
  OtherHost,              // Host: evil.example:8080
  NoHost,                 // no Host header
  TwoHosts,               // two Host headers, each of them right
  Session,                // no token, a live session and the panel's own Origin
  SessionNoOrigin,        // a live session, no token, no Origin
  SessionOtherSite,       // a live session, no token, Origin: http://evil.example
  SessionOtherSiteToken,  // a live session, the token, and two Origins: the panel's and another
  StaleSession,           // no token, a session that has ended, the panel's own Origin
  ReadOnly,               // the server runs with --read-only
  NotWritable,            // the listener is not loopback and the token is not from a file
  ModbusClients,          // two Modbus clients and one HTTP client are connected
  TextBody,               // Content-Type: text/plain (what a page elsewhere may send unasked)
  NoBodyType,             // no Content-Type
  JsonCharset             // Content-Type: Application/JSON; charset=utf-8
};

struct Row {
  const char *name;
  const char *method;
  const char *target;
  std::string body;
  unsigned status;
  // The whole body for a success; for an error, its "status" member ("null"
  // or the BoardStatus), beside an "error" text that must not be empty.
  std::string expected;
  std::vector<std::string> exchanges;
  Twist twist = Twist::None;
};

std::ostream &operator<<(std::ostream &out, const Row &row) { return out << row.name; }

const char *const NoLabels =
    "\"labels\":{\"inputs\":[null,null,null,null,null,null,null,null],"
    "\"outputs\":[null,null,null,null,null,null,null,null]}";

// `edgeState` "null", or the value and its age: "2,\"edge_state_age_ms\":0".
std::string Board3(const char *inputs, int outputs, const char *edgeState, int mask = 0x81, int param = 1) {
  const std::string edge = std::string(edgeState) == "null" ? "null,\"edge_state_age_ms\":null" : edgeState;
  return std::string("{\"board\":3,\"state\":0,\"inputs\":") + inputs +
         ",\"outputs\":" + std::to_string(outputs) + ",\"edge_state\":" + edge +
         ",\"edge_setting\":{\"mask\":" + std::to_string(mask) + ",\"param\":" + std::to_string(param) +
         "}," + NoLabels + "}";
}

std::string Closed(int board, int state) {
  return "{\"board\":" + std::to_string(board) + ",\"state\":" + std::to_string(state) +
         ",\"inputs\":null,\"outputs\":null,\"edge_state\":null,\"edge_state_age_ms\":null,"
         "\"edge_setting\":{\"mask\":0,\"param\":0}," +
         NoLabels + "}";
}

// A read never asks a board for its edge state: that may clear its latch.
const std::vector<std::string> Read3 = {"ReadInputs 3"};
const std::vector<std::string> EdgeRead3 = {"ReadEdgeState 3", "ReadInputs 3"};

const Row Rows[] = {
    // Reads of one board: fresh inputs and edge state of an open board.
    {"ReadOpenBoard", "GET", "/api/boards/3", "", 200, Board3("129", 15, "null"), Read3},
    {"ReadIgnoresQuery", "GET", "/api/boards/3?fresh=1", "", 200, Board3("129", 15, "null"), Read3},
    {"HeadAsGet", "HEAD", "/api/boards/3", "", 200, Board3("129", 15, "null"), Read3},

    // The edge state: read by a POST, under the write rules.
    {"EdgeStateRead", "POST", "/api/boards/3/edge-state", "", 200,
     Board3("129", 15, "2,\"edge_state_age_ms\":0"), EdgeRead3},
    {"EdgeStateEmptyObject", "POST", "/api/boards/3/edge-state", "{}", 200,
     Board3("129", 15, "2,\"edge_state_age_ms\":0"), EdgeRead3},
    {"EdgeStateMembers", "POST", "/api/boards/3/edge-state", R"({"x": 1})", 400, "null", {}},
    {"EdgeStateArray", "POST", "/api/boards/3/edge-state", "[]", 400, "null", {}},
    {"EdgeStateNoToken", "POST", "/api/boards/3/edge-state", "", 403, "null", {}, Twist::NoToken},
    {"EdgeStateOtherSite", "POST", "/api/boards/3/edge-state", "", 403, "null", {}, Twist::OtherSite},
    {"EdgeStateReadOnly", "POST", "/api/boards/3/edge-state", "", 403, "null", {}, Twist::ReadOnly},
    {"EdgeStateTextBody", "POST", "/api/boards/3/edge-state", "{}", 415, "null", {}, Twist::TextBody},
    {"EdgeStateAbsentBoard", "POST", "/api/boards/7/edge-state", "", 503, "6", {}},
    {"EdgeStateFailingBoard", "POST", "/api/boards/5/edge-state", "", 503, "2", {"ReadEdgeState 5"}},
    {"EdgeStateBySession", "POST", "/api/boards/3/edge-state", "", 200,
     Board3("129", 15, "2,\"edge_state_age_ms\":0"), EdgeRead3, Twist::Session},
    {"GetEdgeState", "GET", "/api/boards/3/edge-state", "", 405, "null", {}},
    {"ReadAbsentBoard", "GET", "/api/boards/7", "", 200, Closed(7, 6), {}},
    {"ReadFailingBoard", "GET", "/api/boards/5", "", 200, Closed(5, 2), {"ReadInputs 5"}},
    {"ReadHighestBoard", "GET", "/api/boards/15", "", 200, Closed(15, 6), {}},

    // Writes: the board object after the write, its inputs read after it.
    {"OutputsAll",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     200,
     Board3("129", 5, "null"),
     {"WriteOutputs 3 ff 05", "ReadInputs 3"}},
    {"OutputsMasked",
     "PUT",
     "/api/boards/3/outputs",
     R"({"values": 1, "mask": 3})",
     200,
     Board3("129", 13, "null"),
     {"WriteOutputs 3 03 01", "ReadInputs 3"}},
    {"OutputsLimits",
     "PUT",
     "/api/boards/3/outputs",
     R"({"mask": 255, "values": 0})",
     200,
     Board3("129", 0, "null"),
     {"WriteOutputs 3 ff 00", "ReadInputs 3"}},
    {"EdgeSetting",
     "PUT",
     "/api/boards/3/edge",
     R"({"mask": 66, "param": 7})",
     200,
     Board3("129", 15, "null", 66, 7),
     {"SetEdgeDetection 3 42 07", "ReadInputs 3"}},
    {"WriteFromOwnSite",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     200,
     Board3("129", 5, "null"),
     {"WriteOutputs 3 ff 05", "ReadInputs 3"},
     Twist::OwnSite},

    // Bodies that are not one of the forms: nothing reaches the board.
    {"BodyEmpty", "PUT", "/api/boards/3/outputs", "", 400, "null", {}},
    {"BodyNotJson", "PUT", "/api/boards/3/outputs", "outputs=5", 400, "null", {}},
    {"BodyTruncated", "PUT", "/api/boards/3/outputs", R"({"outputs": 5)", 400, "null", {}},
    {"BodyArray", "PUT", "/api/boards/3/outputs", "[5]", 400, "null", {}},
    {"BodyNumber", "PUT", "/api/boards/3/outputs", "5", 400, "null", {}},
    {"ValueTooLarge", "PUT", "/api/boards/3/outputs", R"({"outputs": 256})", 400, "null", {}},
    {"ValueNegative", "PUT", "/api/boards/3/outputs", R"({"outputs": -1})", 400, "null", {}},
    {"ValueFraction", "PUT", "/api/boards/3/outputs", R"({"outputs": 1.5})", 400, "null", {}},
    {"ValueWholeFloat", "PUT", "/api/boards/3/outputs", R"({"outputs": 1.0})", 400, "null", {}},
    {"ValueString", "PUT", "/api/boards/3/outputs", R"({"outputs": "5"})", 400, "null", {}},
    {"ValueBoolean", "PUT", "/api/boards/3/outputs", R"({"outputs": true})", 400, "null", {}},
    {"ValueNull", "PUT", "/api/boards/3/outputs", R"({"outputs": null})", 400, "null", {}},
    {"MaskTooLarge", "PUT", "/api/boards/3/outputs", R"({"mask": 300, "values": 1})", 400, "null", {}},
    {"FormsMixed", "PUT", "/api/boards/3/outputs", R"({"outputs": 5, "mask": 1})", 400, "null", {}},
    {"MaskWithoutValues", "PUT", "/api/boards/3/outputs", R"({"mask": 1})", 400, "null", {}},
    {"UnknownMember", "PUT", "/api/boards/3/outputs", R"({"mask": 1, "values": 1, "x": 0})", 400, "null", {}},
    {"EmptyObject", "PUT", "/api/boards/3/outputs", "{}", 400, "null", {}},
    {"RepeatedMember", "PUT", "/api/boards/3/outputs", R"({"outputs": 5, "outputs": 6})", 400, "null", {}},
    {"RepeatedMemberOtherForm",
     "PUT",
     "/api/boards/3/outputs",
     R"({"mask": 1, "values": 1, "mask": 3})",
     400,
     "null",
     {}},
    {"DeeplyNested",
     "PUT",
     "/api/boards/3/outputs",
     std::string(2000, '[') + std::string(2000, ']'),
     400,
     "null",
     {}},
    {"EdgeWithoutParam", "PUT", "/api/boards/3/edge", R"({"mask": 1})", 400, "null", {}},
    {"EdgeTakesNoOutputs", "PUT", "/api/boards/3/edge", R"({"outputs": 1})", 400, "null", {}},
    {"EdgeUnknownMember", "PUT", "/api/boards/3/edge", R"({"mask": 1, "param": 1, "x": 1})", 400, "null", {}},

    // Writes to boards that are not open and answering, or that fail.
    {"WriteAbsentBoard", "PUT", "/api/boards/7/outputs", R"({"outputs": 5})", 503, "6", {}},
    {"EdgeAbsentBoard", "PUT", "/api/boards/7/edge", R"({"mask": 1, "param": 1})", 503, "6", {}},
    {"WriteFailingBoard",
     "PUT",
     "/api/boards/5/outputs",
     R"({"outputs": 5})",
     503,
     "2",
     {"WriteOutputs 5 ff 05"}},

    // Paths that name nothing.
    {"BoardNumberTooHigh", "GET", "/api/boards/16", "", 404, "null", {}},
    {"BoardNumberNegative", "GET", "/api/boards/-1", "", 404, "null", {}},
    {"BoardNumberLeadingZero", "GET", "/api/boards/03", "", 404, "null", {}},
    {"BoardNumberNotANumber", "GET", "/api/boards/x", "", 404, "null", {}},
    {"BoardNumberEmpty", "GET", "/api/boards/", "", 404, "null", {}},
    {"BoardTrailingSlash", "GET", "/api/boards/3/", "", 404, "null", {}},
    {"BoardUnknownPart", "GET", "/api/boards/3/inputs", "", 404, "null", {}},
    {"WriteBoardTooHigh",
     "PUT",
     "/api/boards/16/outputs",
     R"({"outputs": 5})",
     404,
     "null",
     {},
     Twist::NoToken},
    {"UnknownApi", "GET", "/api/nothing", "", 404, "null", {}},
    {"PageUnderItsFileName", "GET", "/index.html", "", 404, "null", {}},
    {"DescriptionUnderItsFileName", "GET", "/openapi.json", "", 404, "null", {}},
    {"HiddenFile", "GET", "/.hidden", "", 404, "null", {}},
    {"NestedPath", "GET", "/x/panel.js", "", 404, "null", {}},
    {"AbsoluteTarget", "GET", "http://127.0.0.1:8080/api/status", "", 404, "null", {}},

    // Methods a path does not take, the browser's preflight among them.
    {"PostToBoard", "POST", "/api/boards/3", "", 405, "null", {}},
    {"GetOutputs", "GET", "/api/boards/3/outputs", "", 405, "null", {}},
    {"DeleteOutputs", "DELETE", "/api/boards/3/outputs", "", 405, "null", {}},
    {"Preflight", "OPTIONS", "/api/boards/3/outputs", "", 405, "null", {}},
    {"PutStatus", "PUT", "/api/status", "{}", 405, "null", {}},
    {"HeadOutputs", "HEAD", "/api/boards/3/outputs", "", 405, "null", {}},
    {"PostLabels", "POST", "/api/labels", "", 405, "null", {}},
    {"GetLogin", "GET", "/api/login", "", 405, "null", {}},
    {"MethodListed", "GET,", "/api/status", "", 405, "null", {}},

    // Writes refused, before their bodies are looked at.
    {"NoToken", "PUT", "/api/boards/3/outputs", R"({"outputs": 5})", 403, "null", {}, Twist::NoToken},
    {"WrongToken", "PUT", "/api/boards/3/outputs", R"({"outputs": 5})", 403, "null", {}, Twist::WrongToken},
    {"OtherSite", "PUT", "/api/boards/3/outputs", R"({"outputs": 5})", 403, "null", {}, Twist::OtherSite},
    {"NullOrigin",
     "PUT",
     "/api/boards/3/edge",
     R"({"mask": 1, "param": 1})",
     403,
     "null",
     {},
     Twist::NullOrigin},
    {"ReadOnly", "PUT", "/api/boards/3/outputs", R"({"outputs": 5})", 403, "null", {}, Twist::ReadOnly},
    {"NotWritable", "PUT", "/api/boards/3/outputs", R"({"outputs": 5})", 403, "null", {}, Twist::NotWritable},
    {"RefusedBeforeBody", "PUT", "/api/boards/3/outputs", "not json", 403, "null", {}, Twist::NoToken},
    {"RefusedBeforeState",
     "PUT",
     "/api/boards/7/outputs",
     R"({"outputs": 5})",
     403,
     "null",
     {},
     Twist::NoToken},
    // Writes take JSON only, as it was sent.
    {"TextBody", "PUT", "/api/boards/3/outputs", R"({"outputs": 5})", 415, "null", {}, Twist::TextBody},
    {"NoBodyType",
     "PUT",
     "/api/boards/3/edge",
     R"({"mask": 1, "param": 1})",
     415,
     "null",
     {},
     Twist::NoBodyType},
    {"JsonWithCharset",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     200,
     Board3("129", 5, "null"),
     {"WriteOutputs 3 ff 05", "ReadInputs 3"},
     Twist::JsonCharset},
    {"ReadsNeedNoToken", "GET", "/api/boards/3", "", 200, Board3("129", 15, "null"), Read3, Twist::NoToken},
    {"ReadOnlyReads", "GET", "/api/boards/3", "", 200, Board3("129", 15, "null"), Read3, Twist::ReadOnly},

    // The panel's session writes from the panel's page only; the token
    // from nowhere else; two Origins are never taken for none.
    {"SessionWrites",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     200,
     Board3("129", 5, "null"),
     {"WriteOutputs 3 ff 05", "ReadInputs 3"},
     Twist::Session},
    {"SessionWithoutOrigin",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     403,
     "null",
     {},
     Twist::SessionNoOrigin},
    {"SessionFromOtherSite",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     403,
     "null",
     {},
     Twist::SessionOtherSite},
    {"TwoOriginsWithToken",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     403,
     "null",
     {},
     Twist::SessionOtherSiteToken},
    {"EndedSession",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     403,
     "null",
     {},
     Twist::StaleSession},

    // Exactly one Host.
    {"NoHost", "GET", "/api/status", "", 400, "null", {}, Twist::NoHost},
    {"TwoHosts", "GET", "/api/boards/3", "", 400, "null", {}, Twist::TwoHosts},
    {"TwoHostsWrite", "PUT", "/api/boards/3/outputs", R"({"outputs": 5})", 400, "null", {}, Twist::TwoHosts},

    // The lines' names: none here, and no file to keep new ones in.
    {"LabelsNone", "GET", "/api/labels", "", 200, R"({"labels":{}})", {}},
    {"LabelsWithoutFile", "PUT", "/api/labels", R"({"labels": {}})", 409, "null", {}},
    {"LabelsRefusedFirst", "PUT", "/api/labels", R"({"labels": {}})", 403, "null", {}, Twist::NoToken},

    // Another Host: nothing is served, whatever the path.
    {"OtherHostRead", "GET", "/api/boards/3", "", 421, "null", {}, Twist::OtherHost},
    {"OtherHostWrite",
     "PUT",
     "/api/boards/3/outputs",
     R"({"outputs": 5})",
     421,
     "null",
     {},
     Twist::OtherHost},
    {"OtherHostPage", "GET", "/", "", 421, "null", {}, Twist::OtherHost},
    {"OtherHostNothing", "GET", "/nothing", "", 421, "null", {}, Twist::OtherHost},

    // The server's state.
    {"Status", "GET", "/api/status", "", 200, "", {}, Twist::ModbusClients},
    {"StatusReadOnly", "GET", "/api/status", "", 200, "", {}, Twist::ReadOnly},
    {"StatusNotWritable", "GET", "/api/status", "", 200, "", {}, Twist::NotWritable},
    {"StatusLoggedIn", "GET", "/api/status", "", 200, "", {}, Twist::Session},
};

std::string Version() {
  return std::to_string(TOBRELIO_VERSION_MAJOR) + "." + std::to_string(TOBRELIO_VERSION_MINOR) + "." +
         std::to_string(TOBRELIO_VERSION_PATCH);
}

// The status rows' bodies follow from their twists.
std::string StatusBody(Twist twist) {
  const bool readOnly = twist == Twist::ReadOnly,
             writes = twist == Twist::None || twist == Twist::ModbusClients || twist == Twist::Session;
  const bool clients = twist == Twist::ModbusClients;
  return std::string("{\"read_only\":") + (readOnly ? "true" : "false") +
         ",\"writes\":" + (writes ? "true" : "false") + ",\"version\":\"" + Version() +
         "\",\"clients\":{\"modbus\":" + (clients ? "2" : "0") + ",\"http\":" + (clients ? "1" : "0") +
         "},\"login_required\":false,\"logged_in\":" + (twist == Twist::Session ? "true" : "false") +
         ",\"reads_need_login\":false}";
}

struct Fixture {
  FakeService boards;
  ClientCounts counts;
  PanelNotes notes;
  ApiConfig config;
  Arrival arrival{"127.0.0.1", 8080, true, "127.0.0.9", false};
  HttpRequest request;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1000);
  Twist twist;

  explicit Fixture(Twist twist = Twist::None) : twist(twist) {
    FakeService::Board &b3 = boards.boards[3];
    b3.state = 0;
    b3.inputs = 0x81;
    b3.outputs = 0x0f;
    b3.edgeState = 0x02;
    b3.edgeSetting = 0x0181;
    boards.boards[5].state = 0;
    boards.boards[5].failing = true;
    FakeService::Board &b9 = boards.boards[9];
    b9.state = 0;
    b9.inputs = 0x24;
    b9.inputsKnown = true;
    config.token = Token;
    config.clock = [this] { return now; };
    request.headers.hosts = 1;
    request.headers.host = "127.0.0.1:8080";
    request.headers.hasToken = true;
    request.headers.token = Token;
    request.contentType = "application/json";
    switch (twist) {
      case Twist::None:
        break;
      case Twist::NoToken:
        request.headers.hasToken = false;
        request.headers.token.clear();
        break;
      case Twist::WrongToken:
        request.headers.token = "0123456789abcdef0123456789abcdeF";
        break;
      case Twist::OtherSite:
        request.headers.hasOrigin = true;
        request.headers.origin = "http://evil.example";
        break;
      case Twist::OwnSite:
        request.headers.hasOrigin = true;
        request.headers.origin = "http://127.0.0.1:8080";
        break;
      case Twist::NullOrigin:
        request.headers.hasOrigin = true;
        request.headers.origin = "null";
        break;
      case Twist::OtherHost:
        request.headers.host = "evil.example:8080";
        break;
      case Twist::ReadOnly:
        config.readOnly = true;
        break;
      case Twist::NotWritable:
        arrival.writable = false;
        break;
      case Twist::ModbusClients:
        counts.modbus = 2;
        counts.http = 1;
        break;
      case Twist::TextBody:
        request.contentType = "text/plain";
        break;
      case Twist::NoBodyType:
        request.contentType.clear();
        break;
      case Twist::JsonCharset:
        request.contentType = "Application/JSON; charset=utf-8";
        break;
      case Twist::NoHost:
        request.headers.hosts = 0;
        request.headers.host.clear();
        break;
      case Twist::TwoHosts:
        request.headers.hosts = 2;
        request.headers.host.clear();
        break;
      case Twist::Session:
      case Twist::StaleSession:
        request.headers.hasToken = false;
        request.headers.token.clear();
        request.headers.hasOrigin = true;
        request.headers.origin = "http://127.0.0.1:8080";
        break;
      case Twist::SessionNoOrigin:
        request.headers.hasToken = false;
        request.headers.token.clear();
        break;
      case Twist::SessionOtherSite:
        request.headers.hasToken = false;
        request.headers.token.clear();
        request.headers.hasOrigin = true;
        request.headers.origin = "http://evil.example";
        break;
      case Twist::SessionOtherSiteToken:
        // What HeadersOf makes of "Origin: http://127.0.0.1:8080" and
        // "Origin: http://evil.example".
        request.headers.hasOrigin = true;
        request.headers.origin.clear();
        break;
    }
  }

  Api MakeApi() {
    return Api(
        config, [this](int board) { return boards.Snapshot(board); }, notes, counts, FixtureAssets());
  }

  // Logs in as the panel would, the request's cookie then its session.
  std::string LogIn(const Api &api) {
    HttpRequest login;
    login.method = "POST";
    login.target = "/api/login";
    login.headers.hosts = 1;
    login.headers.host = "127.0.0.1:8080";
    login.contentType = "application/json";
    login.body = std::string("{\"token\": \"") + Token + "\"}";
    const ApiPlan plan = api.Handle(login, arrival);
    EXPECT_EQ(plan.response.status, 204u) << plan.response.body;
    if (plan.response.headers.empty()) return "";
    const std::string cookie = plan.response.headers[0].value;
    return cookie.substr(0, cookie.find(';'));
  }

  // What the network layer does: the calls run, then the response is made.
  HttpResponse Serve(const Api &api, ApiPlan::Kind *kind = nullptr) {
    const bool session = twist == Twist::Session || twist == Twist::SessionNoOrigin ||
                         twist == Twist::SessionOtherSite || twist == Twist::SessionOtherSiteToken ||
                         twist == Twist::StaleSession;
    if (session && request.headers.cookie.empty()) {
      request.headers.cookie = "theme=dark; " + LogIn(api);
      if (twist == Twist::StaleSession) {
        HttpRequest logout;
        logout.method = "POST";
        logout.target = "/api/logout";
        logout.headers.hosts = 1;
        logout.headers.host = "127.0.0.1:8080";
        logout.headers.cookie = request.headers.cookie;
        EXPECT_EQ(api.Handle(logout, arrival).response.status, 204u);
      }
    }
    ApiPlan plan = api.Handle(request, arrival);
    if (kind != nullptr) *kind = plan.kind;
    if (plan.kind != ApiPlan::Kind::Calls) return plan.response;
    EXPECT_FALSE(plan.calls.chains.empty());
    for (std::vector<BoardCall> &chain : plan.calls.chains) boards.RunCalls(chain.data(), chain.size());
    return plan.calls.finish(plan.calls.chains);
  }
};

class Requests : public testing::TestWithParam<Row> {};

TEST_P(Requests, StatusBodyAndExchanges) {
  const Row &row = GetParam();
  Fixture fixture(row.twist);
  fixture.request.method = row.method;
  fixture.request.target = row.target;
  fixture.request.body = row.body;
  const Api api = fixture.MakeApi();
  const HttpResponse response = fixture.Serve(api);

  EXPECT_EQ(response.status, row.status);
  EXPECT_EQ(fixture.boards.exchanges, row.exchanges);
  EXPECT_EQ(response.contentType, "application/json");
  if (row.status == 405) {
    const std::string target = row.target;
    const auto has = [&](const char *part) { return target.find(part) != std::string::npos; };
    EXPECT_EQ(response.allow, has("/edge-state") || has("/login") ? "POST"
                              : has("/outputs") || has("/edge")   ? "PUT"
                              : has("/labels")                    ? "GET, HEAD, PUT"
                                                                  : "GET, HEAD");
  } else {
    EXPECT_EQ(response.allow, "");
  }
  if (row.status == 200) {
    EXPECT_EQ(response.body, row.expected.empty() ? StatusBody(row.twist) : row.expected);
  } else {
    const nlohmann::json error = nlohmann::json::parse(response.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << response.body;
    EXPECT_EQ(error.size(), 2u) << response.body;
    ASSERT_TRUE(error.contains("error") && error["error"].is_string()) << response.body;
    EXPECT_NE(error["error"].get<std::string>(), "");
    EXPECT_EQ(error["status"].dump(), row.expected) << response.body;
  }
}

INSTANTIATE_TEST_SUITE_P(Api, Requests, testing::ValuesIn(Rows), [](const testing::TestParamInfo<Row> &info) {
  return std::string(info.param.name);
});

// All boards: each open board read in a chain of its own, so that board 5
// failing first keeps board 9 from nothing.
TEST(Api, ReadAllBoards) {
  Fixture fixture;
  fixture.request.method = "GET";
  fixture.request.target = "/api/boards";
  fixture.boards.boards[9].edgeState = 0x40;
  const Api api = fixture.MakeApi();
  ApiPlan plan = api.Handle(fixture.request, fixture.arrival);
  ASSERT_EQ(plan.kind, ApiPlan::Kind::Calls);
  ASSERT_EQ(plan.calls.chains.size(), 3u);
  // Run in the order 5, 9, 3: each chain stands alone.
  for (int board : {5, 9, 3}) {
    for (std::vector<BoardCall> &chain : plan.calls.chains) {
      if (chain[0].board == board) fixture.boards.RunCalls(chain.data(), chain.size());
    }
  }
  const HttpResponse response = plan.calls.finish(plan.calls.chains);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(fixture.boards.exchanges,
            (std::vector<std::string>{"ReadInputs 5", "ReadInputs 9", "ReadInputs 3"}));
  std::string expected = "{\"boards\":[";
  for (int board = 0; board < ServedBoards; ++board) {
    if (board > 0) expected += ",";
    if (board == 3)
      expected += Board3("129", 15, "null");
    else if (board == 5)
      expected += Closed(5, 2);
    else if (board == 9)
      expected += std::string(
                      "{\"board\":9,\"state\":0,\"inputs\":36,\"outputs\":0,\"edge_state\":null,"
                      "\"edge_state_age_ms\":null,\"edge_setting\":{\"mask\":0,\"param\":0},") +
                  NoLabels + "}";
    else
      expected += Closed(board, 6);
  }
  EXPECT_EQ(response.body, expected + "]}");
}

// No board open: the answer needs no exchange at all.
TEST(Api, ReadAllWithNoBoardOpen) {
  Fixture fixture;
  for (FakeService::Board &board : fixture.boards.boards) board = FakeService::Board{};
  fixture.request.method = "GET";
  fixture.request.target = "/api/boards";
  const Api api = fixture.MakeApi();
  ApiPlan::Kind kind;
  const HttpResponse response = fixture.Serve(api, &kind);
  EXPECT_EQ(kind, ApiPlan::Kind::Respond);
  EXPECT_EQ(nlohmann::json::parse(response.body)["boards"].size(), 16u);
}

// A board that fails between the check and the exchange: the write is
// answered 503 with the state it failed with.
TEST(Api, BoardGoneBeforeItsWrite) {
  Fixture fixture;
  fixture.request.method = "PUT";
  fixture.request.target = "/api/boards/3/outputs";
  fixture.request.body = R"({"outputs": 1})";
  const Api api = fixture.MakeApi();
  ApiPlan plan = api.Handle(fixture.request, fixture.arrival);
  ASSERT_EQ(plan.kind, ApiPlan::Kind::Calls);
  fixture.boards.boards[3].state = Status_NotFound;
  fixture.boards.RunCalls(plan.calls.chains[0].data(), plan.calls.chains[0].size());
  const HttpResponse response = plan.calls.finish(plan.calls.chains);
  EXPECT_EQ(response.status, 503u);
  EXPECT_EQ(nlohmann::json::parse(response.body)["status"], 6);
  EXPECT_EQ(fixture.boards.boards[3].outputs, 0x0f);
}

TEST(Api, EventsBecomeAStream) {
  Fixture fixture;
  fixture.request.method = "GET";
  fixture.request.target = "/api/events";
  const Api api = fixture.MakeApi();
  ApiPlan::Kind kind;
  fixture.Serve(api, &kind);
  EXPECT_EQ(kind, ApiPlan::Kind::Events);
  EXPECT_TRUE(fixture.boards.exchanges.empty());
}

// The panel's files: the page with the token written in wherever it is
// marked, the others as they are.
struct FileRow {
  const char *target;
  const char *file;  // in tests/assets/
  const char *contentType;
};

std::ostream &operator<<(std::ostream &out, const FileRow &row) { return out << row.target; }

class Files : public testing::TestWithParam<FileRow> {};

TEST_P(Files, ServedAsStored) {
  const FileRow &row = GetParam();
  Fixture fixture;
  fixture.request.method = "GET";
  fixture.request.target = row.target;
  const Api api = fixture.MakeApi();
  const HttpResponse response = fixture.Serve(api);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.contentType, row.contentType);
  const AssetTable table = FixtureAssets();
  std::string stored;
  for (std::size_t i = 0; i < table.count; ++i) {
    if (std::string(table.assets[i].name) == row.file)
      stored.assign(reinterpret_cast<const char *>(table.assets[i].data), table.assets[i].size);
  }
  ASSERT_NE(stored, "");
  EXPECT_EQ(response.body, stored);
}

INSTANTIATE_TEST_SUITE_P(Api, Files,
                         testing::Values(FileRow{"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
                                         FileRow{"/api/openapi.json", "openapi.json", "application/json"},
                                         FileRow{"/bytes.bin", "bytes.bin", "application/octet-stream"}));

TEST(Api, PageCarriesTheToken) {
  Fixture fixture;
  fixture.request.method = "GET";
  fixture.request.target = "/";
  fixture.request.headers.hasToken = false;  // a browser's first visit
  const Api api = fixture.MakeApi();
  const HttpResponse response = fixture.Serve(api);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(response.body, std::string("<!doctype html>\n<meta name=\"tobrelio-token\" content=\"") + Token +
                               "\">\n<p data-token=\"" + Token + "\">panel</p>\n");
}

// A token from a file may hold characters that mean something in markup.
TEST(Api, PageTokenEscaped) {
  Fixture fixture;
  fixture.config.token = R"(a"b<c>d&e'f-ghijklmnop)";
  fixture.request.method = "GET";
  fixture.request.target = "/";
  const Api api = fixture.MakeApi();
  const HttpResponse response = fixture.Serve(api);
  EXPECT_NE(response.body.find("content=\"a&quot;b&lt;c&gt;d&amp;e&#39;f-ghijklmnop\""), std::string::npos)
      << response.body;
}

// A page with the token of a file never carries it: anyone who reaches the
// server may load the page.
TEST(Api, PageWithoutATokenFromAFile) {
  Fixture fixture;
  fixture.config.tokenFromFile = true;
  fixture.request.method = "GET";
  fixture.request.target = "/";
  const Api api = fixture.MakeApi();
  const HttpResponse response = fixture.Serve(api);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body.find(Token), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("content=\"\""), std::string::npos) << response.body;
}

HttpRequest Request(const char *method, const char *target, std::string body = "", std::string cookie = "") {
  HttpRequest request;
  request.method = method;
  request.target = target;
  request.headers.hosts = 1;
  request.headers.host = "127.0.0.1:8080";
  request.contentType = "application/json";
  request.body = std::move(body);
  request.headers.cookie = std::move(cookie);
  return request;
}

std::string HeaderOf(const HttpResponse &response, const char *name) {
  for (const HeaderLine &header : response.headers) {
    if (header.name == name) return header.value;
  }
  return "";
}

// The login: a cookie of a fresh random id at each login, fit only for this
// site's own requests, that logout ends; over the trusted proxy's HTTPS,
// Secure.
TEST(Api, LoginAndLogout) {
  Fixture fixture;
  const Api api = fixture.MakeApi();
  const std::string first = fixture.LogIn(api), second = fixture.LogIn(api);
  ASSERT_EQ(first.rfind("tobrelio_session=", 0), 0u) << first;
  const std::string id = first.substr(std::string("tobrelio_session=").size());
  EXPECT_GE(id.size(), 22u);  // 128 bits in base64url
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(first, second);

  ApiPlan plan = api.Handle(Request("POST", "/api/login", std::string("{\"token\": \"") + Token + "\"}"),
                            fixture.arrival);
  const std::string cookie = HeaderOf(plan.response, "Set-Cookie");
  for (const char *attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/", "; Max-Age=28800"})
    EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute;
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
  Arrival proxied = fixture.arrival;
  proxied.secure = true;
  plan = api.Handle(Request("POST", "/api/login", std::string("{\"token\": \"") + Token + "\"}"), proxied);
  EXPECT_NE(HeaderOf(plan.response, "Set-Cookie").find("; Secure"), std::string::npos);

  const auto loggedIn = [&](const std::string &with) {
    const ApiPlan status = api.Handle(Request("GET", "/api/status", "", with), fixture.arrival);
    return nlohmann::json::parse(status.response.body)["logged_in"].get<bool>();
  };
  EXPECT_TRUE(loggedIn(first));
  EXPECT_TRUE(loggedIn("a=b; " + second + "; c=d"));
  EXPECT_FALSE(loggedIn("tobrelio_session=" + id.substr(1)));
  EXPECT_FALSE(loggedIn(""));

  plan = api.Handle(Request("POST", "/api/logout", "", first), fixture.arrival);
  EXPECT_EQ(plan.response.status, 204u);
  EXPECT_NE(HeaderOf(plan.response, "Set-Cookie").find("tobrelio_session=; "), std::string::npos);
  EXPECT_NE(HeaderOf(plan.response, "Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_FALSE(loggedIn(first));
  EXPECT_TRUE(loggedIn(second));

  // Sessions expire.
  fixture.now += Sessions::Lifetime;
  EXPECT_FALSE(loggedIn(second));
}

// Logins that are not the panel's, and bodies that are not a login.
TEST(Api, LoginRefused) {
  struct Case {
    const char *name;
    std::string body;
    const char *origin;  // nullptr: none
    const char *contentType;
    unsigned status;
  };
  const std::string good = std::string("{\"token\": \"") + Token + "\"}";
  const Case cases[] = {
      {"other site", good, "http://evil.example", "application/json", 403},
      {"text body", good, nullptr, "text/plain", 415},
      {"no object", "[]", nullptr, "application/json", 400},
      {"number", "{\"token\": 5}", nullptr, "application/json", 400},
      {"extra member", std::string("{\"token\": \"") + Token + "\", \"x\": 1}", nullptr, "application/json",
       400},
      {"repeated member", std::string("{\"token\": \"x\", \"token\": \"") + Token + "\"}", nullptr,
       "application/json", 400},
      {"own site", good, "http://127.0.0.1:8080", "application/json", 204},
  };
  for (const Case &c : cases) {
    Fixture fixture;
    const Api api = fixture.MakeApi();
    HttpRequest request = Request("POST", "/api/login", c.body);
    request.contentType = c.contentType;
    request.headers.hasOrigin = c.origin != nullptr;
    if (c.origin) request.headers.origin = c.origin;
    const ApiPlan plan = api.Handle(request, fixture.arrival);
    EXPECT_EQ(plan.response.status, c.status) << c.name;
    EXPECT_EQ(HeaderOf(plan.response, "Set-Cookie").empty(), c.status != 204) << c.name;
    EXPECT_EQ(fixture.MakeApi().SessionsHeld().Count(), 0u);
    EXPECT_EQ(api.SessionsHeld().Count(), c.status == 204 ? 1u : 0u) << c.name;
  }
}

// Guessing costs time, per client address, through the login and through
// the token header alike; each failure is told, without the token.
TEST(Api, WrongTokensSlowTheClientDown) {
  Fixture fixture;
  const Api api = fixture.MakeApi();
  const auto login = [&](const std::string &token, const Arrival &from) {
    return api.Handle(Request("POST", "/api/login", "{\"token\": \"" + token + "\"}"), from).response;
  };
  for (unsigned failure = 1; failure <= LoginThrottle::FreeFailures; ++failure) {
    const HttpResponse response = login("guess-number-one", fixture.arrival);
    EXPECT_EQ(response.status, 401u);
    EXPECT_EQ(response.event, "HTTP client 127.0.0.9 sent a wrong token (" + std::to_string(failure) +
                                  (failure == 1 ? " failure)" : " failures in a row)"));
  }
  EXPECT_EQ(login("guess-number-one", fixture.arrival).status, 401u);  // the fourth: now a wait
  HttpResponse response = login(Token, fixture.arrival);
  EXPECT_EQ(response.status, 429u);  // even the right token waits
  EXPECT_EQ(HeaderOf(response, "Retry-After"), "1");
  // The token header is the same secret, and waits as much.
  HttpRequest write = Request("PUT", "/api/boards/3/outputs", R"({"outputs": 5})");
  write.headers.hasToken = true;
  write.headers.token = Token;
  EXPECT_EQ(api.Handle(write, fixture.arrival).response.status, 429u);
  // Another client is not held up.
  Arrival other = fixture.arrival;
  other.client = "127.0.0.10";
  EXPECT_EQ(login(Token, other).status, 204u);

  // Each further failure doubles the wait.
  fixture.now += std::chrono::seconds(1);
  EXPECT_EQ(login("guess-number-two", fixture.arrival).status, 401u);
  EXPECT_EQ(HeaderOf(login(Token, fixture.arrival), "Retry-After"), "2");
  fixture.now += std::chrono::seconds(2);
  write.headers.token = "wrong-token-in-a-header";
  response = api.Handle(write, fixture.arrival).response;
  EXPECT_EQ(response.status, 403u);
  EXPECT_EQ(response.event, "HTTP client 127.0.0.9 sent a wrong token (6 failures in a row)");
  EXPECT_EQ(response.event.find("wrong-token-in-a-header"), std::string::npos);
  EXPECT_EQ(HeaderOf(login(Token, fixture.arrival), "Retry-After"), "4");
  for (int i = 0; i < 10; ++i) {
    fixture.now += LoginThrottle::LongestWait;
    login("guess", fixture.arrival);
  }
  EXPECT_EQ(HeaderOf(login(Token, fixture.arrival), "Retry-After"), "60");
  // Once it may try again, the right token ends the count.
  fixture.now += LoginThrottle::LongestWait;
  EXPECT_EQ(login(Token, fixture.arrival).status, 204u);
  EXPECT_EQ(login("guess", fixture.arrival).status, 401u);
  EXPECT_EQ(login(Token, fixture.arrival).status, 204u);
}

// --http-login-for-reads: what shows the boards needs the session or the
// token; the page, its files and the status stay open.
TEST(Api, ReadsNeedTheLogin) {
  struct Case {
    const char *target;
    bool open;
  };
  const Case cases[] = {{"/api/boards", false},
                        {"/api/boards/3", false},
                        {"/api/events", false},
                        {"/api/labels", false},
                        {"/api/openapi.json", false},
                        {"/api/status", true},
                        {"/", true},
                        {"/panel.js", true}};
  Fixture fixture;
  fixture.config.tokenFromFile = true;
  fixture.config.readsNeedLogin = true;
  const Api api = fixture.MakeApi();
  const std::string session = fixture.LogIn(api);
  for (const Case &c : cases) {
    HttpRequest request = Request("GET", c.target);
    EXPECT_EQ(api.Handle(request, fixture.arrival).response.status, c.open ? 200u : 401u) << c.target;
    request.headers.cookie = session;
    const ApiPlan plan = api.Handle(request, fixture.arrival);
    EXPECT_TRUE(plan.kind != ApiPlan::Kind::Respond || plan.response.status == 200u) << c.target;
    request.headers.cookie.clear();
    request.headers.hasToken = true;
    request.headers.token = Token;
    const ApiPlan byToken = api.Handle(request, fixture.arrival);
    EXPECT_TRUE(byToken.kind != ApiPlan::Kind::Respond || byToken.response.status == 200u) << c.target;
    request.headers.token = "a-wrong-token-for-reads";
    EXPECT_EQ(api.Handle(request, fixture.arrival).response.status, c.open ? 200u : 401u) << c.target;
  }
  const nlohmann::json status =
      nlohmann::json::parse(api.Handle(Request("GET", "/api/status"), fixture.arrival).response.body);
  EXPECT_EQ(status["login_required"], true);
  EXPECT_EQ(status["reads_need_login"], true);
  EXPECT_EQ(status["logged_in"], false);
}

// The edge state as last read through the POST: its age grows, other reads
// show it without asking the board, and it is gone once the board has
// failed and come back.
TEST(Api, EdgeStateAsLastRead) {
  Fixture fixture;
  const Api api = fixture.MakeApi();
  std::vector<int> told;
  fixture.notes.OnChange([&](int board) { told.push_back(board); });
  fixture.request.method = "POST";
  fixture.request.target = "/api/boards/3/edge-state";
  EXPECT_EQ(fixture.Serve(api).body, Board3("129", 15, "2,\"edge_state_age_ms\":0"));
  EXPECT_EQ(told, std::vector<int>{3});

  fixture.now += std::chrono::milliseconds(1500);
  fixture.boards.boards[3].edgeState = 0x04;
  fixture.request.method = "GET";
  fixture.request.target = "/api/boards/3";
  EXPECT_EQ(fixture.Serve(api).body, Board3("129", 15, "2,\"edge_state_age_ms\":1500"));
  fixture.request.method = "PUT";
  fixture.request.target = "/api/boards/3/outputs";
  fixture.request.body = R"({"outputs": 1})";
  EXPECT_EQ(fixture.Serve(api).body, Board3("129", 1, "2,\"edge_state_age_ms\":1500"));

  fixture.boards.boards[3].stateChanges += 2;  // unplugged and back
  fixture.request.method = "GET";
  fixture.request.target = "/api/boards/3";
  EXPECT_EQ(fixture.Serve(api).body, Board3("129", 1, "null"));
  EXPECT_EQ(std::count(fixture.boards.exchanges.begin(), fixture.boards.exchanges.end(), "ReadEdgeState 3"),
            1);
}

// A read that the board answers only after it has failed and come back is
// not shown as this opening's.
TEST(Api, EdgeStateOfAnEarlierOpening) {
  Fixture fixture;
  const Api api = fixture.MakeApi();
  fixture.request.method = "POST";
  fixture.request.target = "/api/boards/3/edge-state";
  ApiPlan plan = api.Handle(fixture.request, fixture.arrival);
  ASSERT_EQ(plan.kind, ApiPlan::Kind::Calls);
  fixture.boards.RunCalls(plan.calls.chains[0].data(), plan.calls.chains[0].size());
  fixture.boards.boards[3].stateChanges += 2;
  EXPECT_EQ(plan.calls.finish(plan.calls.chains).body, Board3("129", 15, "null"));
}

// The lines' names: saved to the file as a whole, shown in the board
// objects, and refused whole when one is not valid.
TEST(Api, Labels) {
  const std::string file = testing::TempDir() + "labels-test.json";
  std::remove(file.c_str());
  Fixture fixture;
  fixture.config.labelsFile = file;
  const Api api = fixture.MakeApi();
  std::vector<int> told;
  fixture.notes.OnChange([&](int board) { told.push_back(board); });
  HttpRequest put =
      Request("PUT", "/api/labels", R"({"labels": {"3.output.1": "Pump", "3.input.0": "Start button",
                                                      "15.input.7": "Ünterbrecher ⚡"}})");
  put.headers.hasToken = true;
  put.headers.token = Token;
  const std::string saved =
      R"({"labels":{"3.input.0":"Start button","3.output.1":"Pump","15.input.7":"Ünterbrecher ⚡"}})";
  EXPECT_EQ(api.Handle(put, fixture.arrival).response.body, saved);
  EXPECT_EQ(told, (std::vector<int>{3, 15}));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), saved + "\n");
  EXPECT_EQ(api.Handle(Request("GET", "/api/labels"), fixture.arrival).response.body, saved);
  fixture.request.method = "GET";
  fixture.request.target = "/api/boards/3";
  const nlohmann::json board = nlohmann::json::parse(fixture.Serve(api).body);
  EXPECT_EQ(board["labels"]["inputs"][0], "Start button");
  EXPECT_EQ(board["labels"]["inputs"][1], nullptr);
  EXPECT_EQ(board["labels"]["outputs"][1], "Pump");

  const char *const refused[] = {
      R"({"labels": {"16.input.0": "x"}})",
      R"({"labels": {"03.input.0": "x"}})",
      R"({"labels": {"3.input.8": "x"}})",
      R"({"labels": {"3.inputs.0": "x"}})",
      R"({"labels": {"3.input.0": ""}})",
      R"({"labels": {"3.input.0": 5}})",
      R"({"labels": {"3.input.0": null}})",
      R"({"labels": {"3.input.0": "a\nb"}})",
      R"({"labels": {"3.input.0": "a\u0085b"}})",
      R"({"labels": {"3.input.0": "a", "3.input.0": "b"}})",
      R"({"labels": [], "x": 1})",
      R"({"names": {}})",
  };
  for (const char *body : refused) {
    put.body = body;
    EXPECT_EQ(api.Handle(put, fixture.arrival).response.status, 400u) << body;
  }
  put.body = R"({"labels": {"3.input.0": ")" + std::string(64, 'x') + "\"}}";
  EXPECT_EQ(api.Handle(put, fixture.arrival).response.status, 200u);
  put.body = R"({"labels": {"3.input.0": ")" + std::string(65, 'x') + "\"}}";
  EXPECT_EQ(api.Handle(put, fixture.arrival).response.status, 400u);
  std::ifstream again(file);
  std::stringstream kept;
  kept << again.rdbuf();
  EXPECT_EQ(kept.str(), "{\"labels\":{\"3.input.0\":\"" + std::string(64, 'x') + "\"}}\n");
  std::remove(file.c_str());
}

}  // namespace
}  // namespace tobrelio_server
