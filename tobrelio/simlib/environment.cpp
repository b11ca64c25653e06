#include "environment.h"

#include <cstdio>

#include "discovery.h"
#include "tobrelio_sim.h"

namespace tobrelio::simlib {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The whole of `text` as a number up to `max` in `base` (10 or 16), with at
// most `digits` digits and nothing else: no sign, no spaces, no "0x".
bool ParseNumber(const std::string &text, int base, std::size_t digits, unsigned max, unsigned *value) {
  if (text.empty() || text.size() > digits) return false;
  unsigned number = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    number = number * static_cast<unsigned>(base) + digit;
  }
  *value = number;
  return number <= max;
}

bool ParseByte(const std::string &text, std::uint8_t *byte) {
  unsigned value = 0;
  if (!ParseNumber(text, 16, 2, 0xFF, &value)) return false;
  *byte = static_cast<std::uint8_t>(value);
  return true;
}

// The pieces of `text` between the separators.
std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = text.find(separator, begin);
    pieces.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) return pieces;
    begin = end + 1;
  }
}

// One entry, already without the spaces around it.
bool ParseEntry(const std::string &text, BoardEntry *entry) {
  std::vector<std::string> words = Split(text, ':');
  unsigned number = 0;
  if (!ParseNumber(words[0], 10, 2, 15, &number)) return false;
  entry->number = static_cast<int>(number);
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string &word = words[i];
    std::size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::string argument = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (word == "silent") {
      entry->flags |= TOBRELSIM_SILENT;
    } else if (word == "busy") {
      entry->flags |= TOBRELSIM_HELD;
    } else if (name == "edge" && equals != std::string::npos) {
      if (!ParseByte(argument, &entry->edgeState)) return false;
    } else if (name == "inputs" && equals != std::string::npos) {
      entry->inputs.clear();
      for (const std::string &value : Split(argument, '/')) {
        std::uint8_t byte = 0;
        if (!ParseByte(value, &byte)) return false;
        entry->inputs.push_back(byte);
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

BoardList ParseBoardList(const std::string &list) {
  BoardList result;
  for (const std::string &piece : Split(list, ',')) {
    std::size_t begin = 0, end = piece.size();
    while (begin < end && IsSpace(piece[begin])) ++begin;
    while (end > begin && IsSpace(piece[end - 1])) --end;
    if (begin == end) continue;
    std::string text = piece.substr(begin, end - begin);
    BoardEntry entry;
    if (!ParseEntry(text, &entry)) {
      result.problems.push_back("\"" + text +
                                "\" is not a board: a board is a number from 0 to 15, then any of "
                                ":inputs=HH/HH/..., :edge=HH, :silent and :busy");
    } else if (result.boards.size() >= MaxCountedInterfaces) {
      result.problems.push_back("\"" + text + "\" is passed over: " + std::to_string(MaxCountedInterfaces) +
                                " boards at most");
    } else {
      result.boards.push_back(entry);
    }
  }
  return result;
}

std::vector<BoardEntry> BoardsFromEnvironment() {
  BoardList list = ParseBoardList(EnvironmentValue("TOBRELIO_SIM_BOARDS"));
  for (const std::string &problem : list.problems)
    std::fprintf(stderr, "tobrelio (simulated): TOBRELIO_SIM_BOARDS: %s\n", problem.c_str());
  return list.boards;
}

}  // namespace tobrelio::simlib
