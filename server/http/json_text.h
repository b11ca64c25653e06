// The JSON of the HTTP API: the texts it writes and the request bodies it
// reads. The only file that includes the JSON library, whose headers are
// slow to compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_object.h"
#include "panel_notes.h"

namespace tobrelio_server {

// {"board": 3, "state": 0, "inputs": 129, "outputs": 0, "edge_state": 2,
//  "edge_state_age_ms": 1200, "edge_setting": {"mask": 0, "param": 0},
//  "labels": {"inputs": [8 names or null], "outputs": [...]}}, the age as
// it is at `now`.
std::string BoardJson(const BoardObject &object, Clock::time_point now);
// {"boards": [...]}, each as BoardJson.
std::string BoardsJson(const std::vector<BoardObject> &objects, Clock::time_point now);
// {"error": "text", "status": 6} or with "status": null.
std::string ErrorJson(const std::string &text, std::optional<std::uint16_t> status);
// {"modbus": 1, "http": 2}
std::string ClientsJson(unsigned modbus, unsigned http);
struct StatusFields {
  bool readOnly = false;
  bool writes = false;
  std::string version;
  unsigned modbus = 0, http = 0;
  bool loginRequired = false;  // a token file: the panel logs in to write
  bool loggedIn = false;       // the request carries a live session
  bool readsNeedLogin = false;
};
// {"read_only": false, "writes": true, "version": "5.0.0", "clients": {...},
//  "login_required": true, "logged_in": false, "reads_need_login": false}
std::string StatusJson(const StatusFields &status);

// {"labels": {"3.input.0": "Start button", ...}}, by board, inputs before
// outputs, by line.
std::string LabelsJson(const Labels &labels);
// The same shape, as PUT /api/labels and the --labels file hold it: keys
// BOARD.KIND.LINE (board 0 to 15, kind "input" or "output", line 0 to 7),
// each name 1 to 64 characters without control characters. False and `why`
// otherwise.
bool ParseLabels(const std::string &text, Labels *labels, std::string *why);

// A login's body, {"token": "..."}: false and `why` for anything else.
bool ParseTokenBody(const std::string &body, std::string *token, std::string *why);

// An edge-state read's body: nothing, or {}.
bool ParseEmptyBody(const std::string &body, std::string *why);

// Reads a request body that must be a JSON object whose member names are
// exactly those of one of `forms` (in any order), each an integer from 0 to
// 255. Gives the index of the form it matches, with the values in that
// form's order in `values`; -1 and `why` (for the client) otherwise.
int ParseByteObject(const std::string &body, const std::vector<std::vector<std::string>> &forms,
                    std::vector<std::uint8_t> *values, std::string *why);

}  // namespace tobrelio_server
