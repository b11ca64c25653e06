/*
 * Runs the commands against a board server over HTTP and prints through the same formatting
 * functions as the local ones. RunRemote checks the URL and reads the token before anything is
 * sent, then Remote::Run picks the handler. List, Value and Write each make one request through
 * Ask, which turns an unusable answer into a printed failure and an exit status. Watch instead
 * opens the event stream and takes the board's objects from NextBoardEvent, comparing each one's
 * inputs with the last known. Failures go through Failed, so they are reported once, where they
 * are found, and callers just pass the exit status on.
 */
#include "remote.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "changes.h"
#include "http_client.h"
#include "output.h"

namespace tobrelctl {

namespace {

using Json = nlohmann::json;

// The server sends a comment on its event stream every 15 s: a stream
// silent for that long and the command's bound after it has lost its
// server.
constexpr std::chrono::milliseconds StreamKeepAlive{15000};
// Bounds a request when the command gives no time-out; NextBoardEvent also adds it to the
// keep-alive period.
constexpr std::uint32_t DefaultBoundMs = 5000;
constexpr std::uint64_t StopSliceMs = 20;  // how soon a Ctrl-C is seen while the stream is quiet

std::string Number(std::uint64_t value) { return std::to_string(value); }

// The token's first line, without its line break; the token itself is never
// printed.
bool ReadToken(const std::string &file, std::string *token, std::string *why) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in) {
    *why = "cannot read the token file '" + file + "'";
    return false;
  }
  // Reading from an empty file fails and leaves `line` empty, which the check below reports.
  std::getline(in, line);
  // getline removes the line feed but, in binary mode, leaves the carriage return of a CRLF file,
  // which would otherwise become part of the token.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    *why = "the token file '" + file + "' has an empty first line";
    return false;
  }
  *token = line;
  return true;
}

// A byte of a board object: 0 to 255, or nothing when the member is null
// or missing.
std::optional<std::uint8_t> ByteMember(const Json &object, const char *name) {
  auto found = object.find(name);
  // The type test turns away null, negative and fractional numbers, and the range is checked at
  // full width, so that 256 is refused instead of being narrowed to 0.
  if (found == object.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > 255)
    return std::nullopt;
  return static_cast<std::uint8_t>(found->get<std::uint64_t>());
}

// State 0 is a board that is open and answering. A missing or non-integer state gives -1, which is
// no 0 either, so callers testing for 0 treat it as a failure.
int StateOf(const Json &object) {
  auto found = object.find("state");
  return found != object.end() && found->is_number_integer() ? found->get<int>() : -1;
}

// Holds references to the host and the command, which must outlive it, and one client used for
// either the requests or the event stream.
class Remote {
 public:
  Remote(Host &host, const Command &command, const ServerUrl &url, const std::string &token)
      : host_(host),
        command_(command),
        client_(url, token,
                std::chrono::milliseconds(command.timeoutGiven ? command.timeoutMs : DefaultBoundMs)) {}

  int Run() {
    switch (command_.kind) {
      case CommandKind::List:
        return List();
      case CommandKind::Read:
        return Value("GET", "", "inputs", "inputs");
      case CommandKind::EdgeRead:
        // The last two arguments differ because the server's member is "edge_state" while the
        // tool's own output calls the value "edges".
        return Value("POST", "/edge-state", "edge_state", "edges");
      case CommandKind::Write:
        // Request bodies hold nothing but numbers, so they need no escaping.
        return Write("/outputs", "{\"outputs\": " + Number(command_.value) + "}");
      case CommandKind::EdgeSet:
        return Write("/edge",
                     "{\"mask\": " + Number(command_.value) + ", \"param\": " + Number(command_.param) + "}");
      case CommandKind::Watch:
        return Watch();
      case CommandKind::Detect:
        break;
    }
    return Fail("detect looks at the boards of this machine only", std::nullopt);
  }

 private:
  int Fail(const std::string &message, std::optional<BoardStatus> status) {
    return Failed(host_, command_, message, status);
  }

  std::string BoardPrefix() const { return "board " + Number(command_.board) + ": "; }

  // A board that is not open and answering, told as the same board on this
  // machine would be: its state is the library's status.
  int BoardState(int state) {
    // Catches StateOf's -1 and anything beyond 16 bits before the cast, so that no made-up status
    // is looked up.
    if (state < 0 || state > 0xFFFF)
      return Fail(BoardPrefix() + "the board server gave no state", std::nullopt);
    auto status = static_cast<BoardStatus>(state);
    return Fail(BoardPrefix() + Tobrel_StatusText(status), status);
  }

  // A request whose answer is a JSON object: true with it, or the command
  // fails (exit status in `exit`).
  bool Ask(const std::string &method, const std::string &path, const std::string &body, Json *object,
           int *exit) {
    HttpAnswer answer;
    std::string why;
    // No HTTP answer came, so there is neither a status nor an error object to pass on, just the
    // client's reason.
    if (!client_.Request(method, path, body, &answer, &why)) {
      *exit = Fail(why, std::nullopt);
      return false;
    }
    // With false as the last argument the parser does not throw on malformed text but returns a
    // discarded value, tested next.
    Json parsed = Json::parse(answer.body, nullptr, false);
    bool isObject = !parsed.is_discarded() && parsed.is_object();
    // A success status alone is not enough: a 2xx answer whose body is no JSON object is handled
    // as a refusal, since the callers look up members in it.
    if (answer.status >= 200 && answer.status < 300 && isObject) {
      *object = parsed;
      return true;
    }
    *exit = Refused(answer, isObject ? parsed : Json());
    return false;
  }

  // An answer other than success: the server's error object as the same
  // failure on this machine gives it, where the status says which.
  int Refused(const HttpAnswer &answer, const Json &error) {
    // A list request concerns no single board, so its messages carry no board prefix.
    const bool board = command_.kind != CommandKind::List;
    std::optional<BoardStatus> status;
    // contains() must come first: on a const object, operator[] requires that the key exists.
    if (error.is_object() && error.contains("status") && error["status"].is_number_unsigned())
      status = static_cast<BoardStatus>(error["status"].get<unsigned>());
    // A 503 with a status is the board's own failure, so the text is the library's for that
    // status, without mention of HTTP.
    if (answer.status == 503 && status.has_value() && board)
      return Fail(BoardPrefix() + Tobrel_StatusText(*status), status);
    // Without an error text in JSON, the start of the raw body is shown, at most 200 bytes, so
    // that a whole page does not land in the message.
    std::string text = error.is_object() && error.contains("error") && error["error"].is_string()
                           ? error["error"].get<std::string>()
                           : answer.body.substr(0, 200);
    std::string message = "the board server answered " + Number(answer.status) + ": " + text;
    // The hint is left out when a token file was given, as naming the option would then not help.
    if (answer.status == 403 && command_.tokenFile.empty())
      message += " (a write needs the server's token: --token-file FILE)";
    return Fail((board ? BoardPrefix() : std::string()) + message, status);
  }

  std::string BoardPath() const { return "/api/boards/" + Number(command_.board); }

  int List() {
    Json object;
    int exit = ExitFailed;
    if (!Ask("GET", "/api/boards", "", &object, &exit)) return exit;
    // Collected as a mask with bit b for board b, so the output is ascending and free of
    // duplicates whatever the server's order: boards 5 and 3 give 0x28.
    std::uint16_t boards = 0;
    if (object.contains("boards") && object["boards"].is_array()) {
      for (const Json &each : object["boards"]) {
        // Boards that are not answering are left out, so the list holds those that can be used.
        if (!each.is_object() || StateOf(each) != 0) continue;
        auto number = each.find("board");
        if (number != each.end() && number->is_number_unsigned() && number->get<unsigned>() <= 15)
          boards = static_cast<std::uint16_t>(boards | (1u << number->get<unsigned>()));
      }
    }
    // An empty list is a failure, as it is for the boards of this machine; an answer without a
    // "boards" array ends here too.
    if (boards == 0) return Fail("no attached board answers with a board number from 0 to 15", std::nullopt);
    host_.Out(command_.json ? BoardsJson(boards) + "\n" : BoardLines(boards));
    return ExitOk;
  }

  int Value(const char *method, const char *path, const char *member, const char *name) {
    Json object;
    int exit = ExitFailed;
    // A POST carries an empty JSON object as its body, a GET none.
    if (!Ask(method, BoardPath() + path, std::string(method) == "POST" ? "{}" : "", &object, &exit))
      return exit;
    // The state is tested before the member, so a board that does not answer is reported with its
    // status and not as a missing value.
    if (StateOf(object) != 0) return BoardState(StateOf(object));
    std::optional<std::uint8_t> value = ByteMember(object, member);
    if (!value) return Fail(BoardPrefix() + "the board server's answer has no " + member, std::nullopt);
    host_.Out(
        (command_.json ? ValueJson(command_.board, name, *value) : ValueLine(command_.board, name, *value)) +
        "\n");
    return ExitOk;
  }

  int Write(const char *path, const std::string &body) {
    Json object;
    int exit = ExitFailed;
    if (!Ask("PUT", BoardPath() + path, body, &object, &exit)) return exit;
    // Without --json a successful write prints nothing.
    if (!command_.json) return ExitOk;
    if (command_.kind == CommandKind::Write) {
      std::optional<std::uint8_t> outputs = ByteMember(object, "outputs");
      // The server's value after the write is preferred; the requested one stands in when the
      // answer holds no usable byte.
      host_.Out(OutputsJson(command_.board, outputs.value_or(command_.value)) + "\n");
    } else {
      // A missing member gives an empty object and a null one stays null; ByteMember finds nothing
      // in either, and the requested values are printed.
      Json setting = object.value("edge_setting", Json::object());
      std::optional<std::uint8_t> mask = ByteMember(setting, "mask");
      std::optional<std::uint8_t> param = ByteMember(setting, "param");
      host_.Out(
          EdgeSettingJson(command_.board, mask.value_or(command_.value), param.value_or(command_.param)) +
          "\n");
    }
    return ExitOk;
  }

  // The board's object from the stream's next event about it; false when
  // the command has ended (Ctrl-C, idle time-out: `exit` 0; a failure: 1).
  enum class Wait { Event, Stopped, Failed };
  Wait NextBoardEvent(Json *object, std::uint64_t idleEndUs, int *exit) {
    // With the default bound this is 15000 + 5000 = 20000 ms, longer than the gap between
    // keep-alive comments, so a quiet but living stream does not fail.
    const std::chrono::milliseconds bound =
        StreamKeepAlive +
        std::chrono::milliseconds(command_.timeoutGiven ? command_.timeoutMs : DefaultBoundMs);
    for (;;) {
      // Tested on every pass, including those that skip an event, so traffic about other boards
      // cannot hold off a stop or the idle end. An `idleEndUs` of 0 means no idle end.
      if (host_.StopRequested() || (idleEndUs != 0 && host_.NowUs() >= idleEndUs)) {
        *exit = ExitOk;
        return Wait::Stopped;
      }
      StreamEvent event;
      std::string why;
      switch (client_.NextEvent(std::chrono::milliseconds(StopSliceMs), &event, &why)) {
        case ServerClient::Next::Failed:
          *exit = Fail(BoardPrefix() + why, std::nullopt);
          return Wait::Failed;
        case ServerClient::Next::Quiet:
          // One quiet slice is normal; the command fails when the silence has outlasted the whole
          // bound.
          if (client_.Silence() > bound) {
            *exit = Fail(BoardPrefix() + "the board server sent nothing on its event stream for " +
                             Number(static_cast<std::uint64_t>(bound.count())) + " ms",
                         std::nullopt);
            return Wait::Failed;
          }
          // Continues the outer loop, while the break below leaves just the switch and goes on to
          // the event.
          continue;
        case ServerClient::Next::Event:
          break;
      }
      if (event.name != "board") continue;
      Json parsed = Json::parse(event.data, nullptr, false);
      // A malformed event is skipped and does not end the watch.
      if (parsed.is_discarded() || !parsed.is_object()) continue;
      auto number = parsed.find("board");
      if (number == parsed.end() || !number->is_number_integer() || number->get<int>() != command_.board)
        continue;
      *object = parsed;
      return Wait::Event;
    }
  }

  int Watch() {
    HttpAnswer answer;
    std::string why;
    if (!client_.OpenEvents(&answer, &why)) {
      // Status 0 means that no HTTP answer arrived, so the client's reason is all there is;
      // otherwise the server's answer is explained by Refused.
      if (answer.status == 0) return Fail(why, std::nullopt);
      Json error = Json::parse(answer.body, nullptr, false);
      return Refused(answer, error.is_discarded() ? Json() : error);
    }
    Json object;
    int exit = ExitFailed;
    // The stream starts with every board's object; the inputs may follow
    // in a later one, once the server has read them.
    std::optional<std::uint8_t> inputs;
    while (!inputs) {
      // Passes 0 because the idle time-out does not run until the first inputs are known.
      if (NextBoardEvent(&object, 0, &exit) != Wait::Event) return exit;
      if (StateOf(object) != 0) return BoardState(StateOf(object));
      inputs = ByteMember(object, "inputs");
    }
    // Event times count from here, the moment the first inputs are known, not from the start of
    // the command.
    const std::uint64_t start = host_.NowUs();
    if (command_.initialState)
      host_.Out((command_.json ? InitialJson(0, command_.board, *inputs) : InitialLine(*inputs)) + "\n");
    std::uint64_t events = 0;
    std::uint64_t lastChange = start;
    for (;;) {
      // Worked out anew after each object: a last change at 2000000 with a time-out of 3000000
      // ends at 5000000, and 0 keeps it off.
      std::uint64_t idleEnd = command_.idleTimeoutUs != 0 ? lastChange + command_.idleTimeoutUs : 0;
      if (NextBoardEvent(&object, idleEnd, &exit) != Wait::Event) return exit;
      if (StateOf(object) != 0) {
        int state = StateOf(object);
        auto status = static_cast<BoardStatus>(state);
        return Fail(BoardPrefix() + "the board server reports: " + Tobrel_StatusText(status), status);
      }
      std::optional<std::uint8_t> now = ByteMember(object, "inputs");
      // An object without usable inputs leaves the last known ones in place for the next
      // comparison.
      if (!now) continue;
      // Taken once per object, so all changes found in it share one time, and each is printed with
      // the inputs after all of them.
      std::uint64_t time = host_.NowUs();
      std::vector<LineChange> changes = InputChanges(*inputs, *now);
      for (const LineChange &change : changes) {
        if (!host_.Out((command_.json ? EventJson(time - start, command_.board, change, *now)
                                      : EventLine(time - start, change, *now)) +
                       "\n")) {
          host_.Err("tobrelctl: cannot write to standard output; watch ends\n");
          return ExitFailed;
        }
        // Counted before comparing, so a `numEvents` of 0 is not matched and sets no limit;
        // otherwise output stops at the exact count, even midway through an object's changes.
        if (++events == command_.numEvents) return ExitOk;
      }
      // An object that brings no input change does not put off the idle end.
      if (!changes.empty()) lastChange = time;
      inputs = now;
    }
  }

  Host &host_;
  const Command &command_;
  ServerClient client_;
};

}  // namespace

int RunRemote(Host &host, const Command &command) {
  ServerUrl url;
  std::string why;
  if (!ParseServerUrl(command.server, &url, &why)) return Failed(host, command, why, std::nullopt);
  std::string token;
  // Without a token file the token stays empty and the command still runs.
  if (!command.tokenFile.empty() && !ReadToken(command.tokenFile, &token, &why))
    return Failed(host, command, why, std::nullopt);
  return Remote(host, command, url, token).Run();
}

}  // namespace tobrelctl
