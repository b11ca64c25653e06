#include "json_text.h"

#include <nlohmann/json.hpp>

namespace tobrelio_server {

namespace {

// Members in the order written here: people read these objects too.
using Json = nlohmann::ordered_json;

Json Optional(const std::optional<std::uint8_t> &value) { return value ? Json(*value) : Json(nullptr); }

Json BoardMembers(const BoardObject &object) {
  return Json{{"board", object.board},
              {"state", object.state},
              {"inputs", Optional(object.inputs)},
              {"outputs", Optional(object.outputs)},
              {"edge_state", Optional(object.edgeState)},
              {"edge_setting", {{"mask", object.edgeMask}, {"param", object.edgeParam}}}};
}

Json ClientsObject(unsigned modbus, unsigned http) { return Json{{"modbus", modbus}, {"http", http}}; }

// Never throws for text that is not UTF-8: such bytes are replaced.
std::string Text(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Names(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
  return text;
}

}  // namespace

std::string BoardJson(const BoardObject &object) { return Text(BoardMembers(object)); }

std::string BoardsJson(const std::vector<BoardObject> &objects) {
  Json boards = Json::array();
  for (const BoardObject &object : objects) boards.push_back(BoardMembers(object));
  return Text(Json{{"boards", boards}});
}

std::string ErrorJson(const std::string &text, std::optional<std::uint16_t> status) {
  return Text(Json{{"error", text}, {"status", status ? Json(*status) : Json(nullptr)}});
}

std::string ClientsJson(unsigned modbus, unsigned http) { return Text(ClientsObject(modbus, http)); }

std::string StatusJson(bool readOnly, bool writes, const std::string &version, unsigned modbus,
                       unsigned http) {
  return Text(Json{{"read_only", readOnly},
                   {"writes", writes},
                   {"version", version},
                   {"clients", ClientsObject(modbus, http)}});
}

int ParseByteObject(const std::string &body, const std::vector<std::vector<std::string>> &forms,
                    std::vector<std::uint8_t> *values, std::string *why) {
  // Without exceptions: a body that is not JSON gives a discarded value.
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) {
    *why = "the body is not JSON";
    return -1;
  }
  std::string expected;
  for (const auto &form : forms) expected += (expected.empty() ? "{" : " or {") + Names(form) + "}";
  if (!json.is_object()) {
    *why = "the body must be a JSON object: " + expected;
    return -1;
  }
  for (std::size_t index = 0; index < forms.size(); ++index) {
    const std::vector<std::string> &form = forms[index];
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
