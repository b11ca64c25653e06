/*
 * Turns board, client, status and label data into JSON text, and reads request bodies and label
 * texts back into plain C++ values. The writers build ordered objects from shared helpers and hand
 * them to Text, so members come out in the order the code lists them. The readers send their input
 * through Parse, which refuses broken JSON and repeated members, and only then check the exact
 * shape. Bad input is reported by the return value and a sentence in `why`, not by an exception.
 */
#include "json_text.h"

#include <nlohmann/json.hpp>
#include <set>

namespace tobrelio_server {

namespace {

// Members in the order written here: people read these objects too.
using Json = nlohmann::ordered_json;

// GoodName counts against this, and ParseLabels quotes it in its message. In UTF-8 a name of this
// length can take up to 256 bytes.
constexpr std::size_t LongestName = 64;  // characters

// Both branches are wrapped in Json because a number and nullptr have no common type for the
// conditional.
Json Optional(const std::optional<std::uint8_t> &value) { return value ? Json(*value) : Json(nullptr); }

// An unnamed line becomes null instead of being left out, so the position in the array stays the
// line number.
Json Names(const LineNames &names) {
  Json list = Json::array();
  for (const std::optional<std::string> &name : names) list.push_back(name ? Json(*name) : Json(nullptr));
  return list;
}

// The age stays null while there is no edge state time. A time later than `now` gives 0, never a
// negative age.
Json BoardMembers(const BoardObject &object, Clock::time_point now) {
  Json age = nullptr;
  if (object.edgeStateAt) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *object.edgeStateAt);
    age = elapsed.count() < 0 ? 0 : elapsed.count();
  }
  return Json{{"board", object.board},
              {"state", object.state},
              {"inputs", Optional(object.inputs)},
              {"outputs", Optional(object.outputs)},
              {"edge_state", Optional(object.edgeState)},
              {"edge_state_age_ms", age},
              {"edge_setting", {{"mask", object.edgeMask}, {"param", object.edgeParam}}},
              {"labels", {{"inputs", Names(object.inputNames)}, {"outputs", Names(object.outputNames)}}}};
}

Json ClientsObject(unsigned modbus, unsigned http) { return Json{{"modbus", modbus}, {"http", http}}; }

// Never throws for text that is not UTF-8: such bytes are replaced.
std::string Text(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Quotes and joins member names for error messages: mask and param become "mask", "param".
std::string Names(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
  return text;
}

// Parses a body, refusing a member named twice in one object: JSON leaves
// its meaning open, and two readers of one text must not see two values.
// Without exceptions: a body that is not JSON gives false.
bool Parse(const std::string &body, nlohmann::json *json, std::string *why) {
  // One set of names for each object still open, innermost last. The same name may thus occur in
  // two different objects, and closing an inner object brings back the names of the outer one.
  std::vector<std::set<std::string>> objects;
  bool repeated = false;
  std::string name;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json &parsed) {
    if (event == nlohmann::json::parse_event_t::object_start) {
      objects.emplace_back();
    } else if (event == nlohmann::json::parse_event_t::object_end) {
      if (!objects.empty()) objects.pop_back();
    } else if (event == nlohmann::json::parse_event_t::key && !objects.empty() && parsed.is_string()) {
      // The name arrives with its escapes decoded, so two spellings of one name count as a repeat.
      // Only the first repeat is kept for the message.
      if (!objects.back().insert(parsed.get<std::string>()).second && !repeated) {
        repeated = true;
        name = parsed.get<std::string>();
      }
    }
    // True keeps every value; the callback only watches and filters nothing.
    return true;
  };
  *json = nlohmann::json::parse(body, watch, false);
  // Checked before `repeated`, so text that is both broken and repetitive is reported as not JSON.
  if (json->is_discarded()) {
    *why = "the body is not JSON";
    return false;
  }
  if (repeated) {
    *why = "the body names the member \"" + name + "\" more than once";
    return false;
  }
  return true;
}

// Counts UTF-8 characters (the parser has checked the encoding) and finds
// control characters: C0, DEL and C1 (U+0080 to U+009F, 0xC2 0x80-0x9F).
bool GoodName(const std::string &name) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative and fall
    // under the 0x20 test.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < name.size()) {
      const unsigned char next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
    // Continuation bytes (10xxxxxx) are not counted: "é", 0xC3 0xA9, is one character.
    if ((c & 0xC0) != 0x80) ++characters;
  }
  return characters >= 1 && characters <= LongestName;
}

// "3.input.0" into its parts; numbers as written, without leading zeros.
bool LabelKey(const std::string &key, int *board, bool *input, int *line) {
  // For "3.input.0" the dots are at 1 and 7, giving "3", "input" and "0". A further dot stays in
  // the line part, which then fails the one-digit test.
  const std::size_t first = key.find('.'), second = key.find('.', first == std::string::npos ? 0 : first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  const std::string number = key.substr(0, first), kind = key.substr(first + 1, second - first - 1),
                    lineText = key.substr(second + 1);
  // At most two characters, checked as digits below, so std::stoi can neither throw nor overflow.
  // Refusing "03" leaves each line one spelling; otherwise "3.input.0" and "03.input.0" would pass
  // Parse as different members and name the same line.
  if (number.empty() || number.size() > 2 || (number.size() == 2 && number[0] == '0')) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  *board = std::stoi(number);
  // ParseLabels uses the board as an index, so this bound must hold before true is returned.
  if (*board >= ServedBoards || (kind != "input" && kind != "output")) return false;
  if (lineText.size() != 1 || lineText[0] < '0' || lineText[0] > '7') return false;
  *input = kind == "input";
  *line = lineText[0] - '0';
  return true;
}

}  // namespace

std::string BoardJson(const BoardObject &object, Clock::time_point now) {
  return Text(BoardMembers(object, now));
}

std::string BoardsJson(const std::vector<BoardObject> &objects, Clock::time_point now) {
  // Starts as an array so that no boards gives [] and not null.
  Json boards = Json::array();
  for (const BoardObject &object : objects) boards.push_back(BoardMembers(object, now));
  return Text(Json{{"boards", boards}});
}

std::string ErrorJson(const std::string &text, std::optional<std::uint16_t> status) {
  return Text(Json{{"error", text}, {"status", status ? Json(*status) : Json(nullptr)}});
}

std::string ClientsJson(unsigned modbus, unsigned http) { return Text(ClientsObject(modbus, http)); }

std::string StatusJson(const StatusFields &status) {
  return Text(Json{{"read_only", status.readOnly},
                   {"writes", status.writes},
                   {"version", status.version},
                   {"clients", ClientsObject(status.modbus, status.http)},
                   {"login_required", status.loginRequired},
                   {"logged_in", status.loggedIn},
                   {"reads_need_login", status.readsNeedLogin}});
}

std::string LabelsJson(const Labels &labels) {
  // Starts as an object so that no names gives {} and not null; unnamed lines are left out.
  Json names = Json::object();
  for (int board = 0; board < ServedBoards; ++board) {
    for (bool input : {true, false}) {
      const LineNames &lines = input ? labels.inputs[board] : labels.outputs[board];
      for (int line = 0; line < 8; ++line) {
        if (lines[line])
          names[std::to_string(board) + (input ? ".input." : ".output.") + std::to_string(line)] =
              *lines[line];
      }
    }
  }
  return Text(Json{{"labels", names}});
}

bool ParseLabels(const std::string &text, Labels *labels, std::string *why) {
  nlohmann::json json;
  if (!Parse(text, &json, why)) return false;
  // The order matters: operator[] would throw on a non-object and insert a missing member, so
  // is_object and contains come first.
  if (!json.is_object() || json.size() != 1 || !json.contains("labels") || !json["labels"].is_object()) {
    *why = "the labels must be given as {\"labels\": {\"3.input.0\": \"name\", ...}}";
    return false;
  }
  // Filled apart and assigned only at the end: a bad entry leaves *labels as it was, and a good
  // text replaces all names instead of merging with the old ones.
  Labels parsed;
  for (const auto &member : json["labels"].items()) {
    int board = 0, line = 0;
    bool input = false;
    if (!LabelKey(member.key(), &board, &input, &line)) {
      *why = "\"" + member.key() +
             "\" is not BOARD.input.LINE or BOARD.output.LINE (board 0 to 15, line 0 to 7)";
      return false;
    }
    if (!member.value().is_string() || !GoodName(member.value().get<std::string>())) {
      *why = "the name of \"" + member.key() + "\" must be a text of 1 to " + std::to_string(LongestName) +
             " characters without control characters";
      return false;
    }
    (input ? parsed.inputs : parsed.outputs)[board][line] = member.value().get<std::string>();
  }
  *labels = parsed;
  return true;
}

bool ParseTokenBody(const std::string &body, std::string *token, std::string *why) {
  nlohmann::json json;
  if (!Parse(body, &json, why)) return false;
  if (!json.is_object() || json.size() != 1 || !json.contains("token") || !json["token"].is_string()) {
    *why = "the body must be {\"token\": \"...\"}";
    return false;
  }
  *token = json["token"].get<std::string>();
  return true;
}

bool ParseEmptyBody(const std::string &body, std::string *why) {
  // Must come before Parse, which refuses empty text as not JSON.
  if (body.empty()) return true;
  nlohmann::json json;
  if (!Parse(body, &json, why)) return false;
  // is_object is needed too, since empty() also holds for [] and null.
  if (!json.is_object() || !json.empty()) {
    *why = "the body must be empty or {}";
    return false;
  }
  return true;
}

// With forms {"value"} and {"mask", "value"}, the body {"value": 5, "mask": 3} skips form 0 by its
// size, matches form 1 and gives values 3, 5 and index 1. Index 0 is a success, so test for a
// negative result. After -1, `values` may be untouched or partly filled.
int ParseByteObject(const std::string &body, const std::vector<std::vector<std::string>> &forms,
                    std::vector<std::uint8_t> *values, std::string *why) {
  nlohmann::json json;
  if (!Parse(body, &json, why)) return -1;
  std::string expected;
  for (const auto &form : forms) expected += (expected.empty() ? "{" : " or {") + Names(form) + "}";
  if (!json.is_object()) {
    *why = "the body must be a JSON object: " + expected;
    return -1;
  }
  for (std::size_t index = 0; index < forms.size(); ++index) {
    const std::vector<std::string> &form = forms[index];
    // Equal size plus every name present means exactly these names, provided that a form does not
    // list a name twice.
    if (json.size() != form.size()) continue;
    bool matches = true;
    for (const std::string &name : form) matches = matches && json.contains(name);
    if (!matches) continue;
    values->clear();
    for (const std::string &name : form) {
      const nlohmann::json &value = json.at(name);
      // Integers only: 1.0 and "1" are refused as much as 256 and -1.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255) {
        *why = "\"" + name + "\" must be an integer from 0 to 255";
        return -1;
      }
      values->push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
    }
    return static_cast<int>(index);
  }
  *why = "the body must have the members " + expected + " and no others";
  return -1;
}

}  // namespace tobrelio_server
