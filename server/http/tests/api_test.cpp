// The API as a client sees it: a table of requests and the status, body and
// board exchanges they lead to, against sixteen faked boards:
//   board 3   open: inputs 0x81, outputs 0x0f, edge state 0x02, edge
//             setting mask 0x81 parameter 1; nothing read yet, so only a
//             fresh read can show its inputs and edge state
//   board 5   open, but its next exchange fails (Status_TransferFailed)
//   board 9   open: inputs 0x24 last read, edge state never read
//   the rest  not found (state 6), edge setting 0
// A request comes to 127.0.0.1:8080, a loopback listener that takes writes,
// with the right Host and token and no Origin, unless the row says otherwise.
#include "api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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
  OtherSite,      // Origin: http://evil.example
  OwnSite,        // Origin: http://127.0.0.1:8080
  NullOrigin,     // Origin: null (a sandboxed page, a redirect)
  OtherHost,      // Host: evil.example:8080
  ReadOnly,       // the server runs with --read-only
  NotWritable,    // the listener is not loopback and the token is not from a file
  ModbusClients,  // two Modbus clients and one HTTP client are connected
  TextBody,       // Content-Type: text/plain (what a page elsewhere may send unasked)
  NoBodyType,     // no Content-Type
  JsonCharset     // Content-Type: Application/JSON; charset=utf-8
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

std::string Board3(const char *inputs, int outputs, const char *edgeState, int mask = 0x81, int param = 1) {
  return std::string("{\"board\":3,\"state\":0,\"inputs\":") + inputs +
         ",\"outputs\":" + std::to_string(outputs) + ",\"edge_state\":" + edgeState +
         ",\"edge_setting\":{\"mask\":" + std::to_string(mask) + ",\"param\":" + std::to_string(param) + "}}";
}

std::string Closed(int board, int state) {
  return "{\"board\":" + std::to_string(board) + ",\"state\":" + std::to_string(state) +
         ",\"inputs\":null,\"outputs\":null,\"edge_state\":null,\"edge_setting\":{\"mask\":0,\"param\":0}}";
}

const std::vector<std::string> Read3 = {"ReadInputs 3", "ReadEdgeState 3"};

const Row Rows[] = {
    // Reads of one board: fresh inputs and edge state of an open board.
    {"ReadOpenBoard", "GET", "/api/boards/3", "", 200, Board3("129", 15, "2"), Read3},
    {"ReadIgnoresQuery", "GET", "/api/boards/3?fresh=1", "", 200, Board3("129", 15, "2"), Read3},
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
    {"HeadPage", "HEAD", "/", "", 405, "null", {}},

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
    {"ReadsNeedNoToken", "GET", "/api/boards/3", "", 200, Board3("129", 15, "2"), Read3, Twist::NoToken},
    {"ReadOnlyReads", "GET", "/api/boards/3", "", 200, Board3("129", 15, "2"), Read3, Twist::ReadOnly},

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
};

std::string Version() {
  return std::to_string(TOBRELIO_VERSION_MAJOR) + "." + std::to_string(TOBRELIO_VERSION_MINOR) + "." +
         std::to_string(TOBRELIO_VERSION_PATCH);
}

// The status rows' bodies follow from their twists.
std::string StatusBody(Twist twist) {
  const bool readOnly = twist == Twist::ReadOnly,
             writes = twist == Twist::None || twist == Twist::ModbusClients || twist == Twist::JsonCharset;
  const bool clients = twist == Twist::ModbusClients;
  return std::string("{\"read_only\":") + (readOnly ? "true" : "false") +
         ",\"writes\":" + (writes ? "true" : "false") + ",\"version\":\"" + Version() +
         "\",\"clients\":{\"modbus\":" + (clients ? "2" : "0") + ",\"http\":" + (clients ? "1" : "0") + "}}";
}

struct Fixture {
  FakeService boards;
  ClientCounts counts;
  ApiConfig config;
  Arrival arrival{"127.0.0.1", 8080, true};
  HttpRequest request;

  explicit Fixture(Twist twist = Twist::None) {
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
    }
  }

  Api MakeApi() {
    return Api(
        config, [this](int board) { return boards.Snapshot(board); }, counts, FixtureAssets());
  }

  // What the network layer does: the calls run, then the response is made.
  HttpResponse Serve(const Api &api, ApiPlan::Kind *kind = nullptr) {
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
    EXPECT_EQ(response.allow, std::string(row.target).find("/outputs") != std::string::npos ||
                                      std::string(row.target).find("/edge") != std::string::npos
                                  ? "PUT"
                                  : "GET");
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
            (std::vector<std::string>{"ReadInputs 5", "ReadInputs 9", "ReadEdgeState 9", "ReadInputs 3",
                                      "ReadEdgeState 3"}));
  std::string expected = "{\"boards\":[";
  for (int board = 0; board < ServedBoards; ++board) {
    if (board > 0) expected += ",";
    if (board == 3)
      expected += Board3("129", 15, "2");
    else if (board == 5)
      expected += Closed(5, 2);
    else if (board == 9)
      expected +=
          "{\"board\":9,\"state\":0,\"inputs\":36,\"outputs\":0,\"edge_state\":64,"
          "\"edge_setting\":{\"mask\":0,\"param\":0}}";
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

}  // namespace
}  // namespace tobrelio_server
