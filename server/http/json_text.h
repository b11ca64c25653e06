// The JSON of the HTTP API: the texts it writes and the request bodies it
// reads. The only file that includes the JSON library, whose headers are
// slow to compile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_object.h"

namespace tobrelio_server {

// {"board": 3, "state": 0, "inputs": 129, "outputs": 0, "edge_state": null,
//  "edge_setting": {"mask": 0, "param": 0}}
std::string BoardJson(const BoardObject &object);
// {"boards": [...]}, each as BoardJson.
std::string BoardsJson(const std::vector<BoardObject> &objects);
// {"error": "text", "status": 6} or with "status": null.
std::string ErrorJson(const std::string &text, std::optional<std::uint16_t> status);
// {"modbus": 1, "http": 2}
std::string ClientsJson(unsigned modbus, unsigned http);
// {"read_only": false, "writes": true, "version": "5.0.0", "clients": {...}}
std::string StatusJson(bool readOnly, bool writes, const std::string &version, unsigned modbus,
                       unsigned http);

// Reads a request body that must be a JSON object whose member names are
// exactly those of one of `forms` (in any order), each an integer from 0 to
// 255. Gives the index of the form it matches, with the values in that
// form's order in `values`; -1 and `why` (for the client) otherwise.
int ParseByteObject(const std::string &body, const std::vector<std::vector<std::string>> &forms,
                    std::vector<std::uint8_t> *values, std::string *why);

}  // namespace tobrelio_server
