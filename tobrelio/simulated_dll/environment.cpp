#include "environment.h"

#include <cstdio>
#include <set>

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

std::string Grammar(Words words) {
  if (words == Words::Library)
    return "a board is a number from 0 to 15, then any of :inputs=HH/HH/..., :edge=HH, :silent and :busy";
  return "a board is a number from 0 to 255, then any of :inputs=HH/HH/..., :edge=HH, :silent, :busy, "
         ":broken, :short and :stop=N";
}

// One entry, already without the spaces around it. Returns "" when it is a
// board, otherwise why it is not.
std::string ParseEntry(const std::string &text, Words words, BoardEntry *entry) {
  const bool doubles = words == Words::TestDoubles;
  std::vector<std::string> pieces = Split(text, ':');
  unsigned number = 0;
  if (!ParseNumber(pieces[0], 10, doubles ? 3 : 2, doubles ? 255 : 15, &number)) return Grammar(words);
  entry->number = static_cast<int>(number);
  std::set<std::string> seen;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string &word = pieces[i];
    std::size_t equals = word.find('=');
    bool hasArgument = equals != std::string::npos;
    std::string name = word.substr(0, equals);
    std::string argument = hasArgument ? word.substr(equals + 1) : "";
    unsigned value = 0;
    if (!hasArgument && name == "silent") {
      entry->flags |= TOBRELSIM_SILENT;
    } else if (!hasArgument && name == "busy") {
      entry->flags |= TOBRELSIM_HELD;
    } else if (doubles && !hasArgument && name == "broken") {
      entry->broken = true;
    } else if (doubles && !hasArgument && name == "short") {
      entry->shortReplies = true;
    } else if (doubles && hasArgument && name == "stop") {
      if (!ParseNumber(argument, 10, 7, 1000000, &value) || value == 0) return Grammar(words);
      entry->stopAfterReads = value;
    } else if (hasArgument && name == "edge") {
      if (!ParseByte(argument, &entry->edgeState)) return Grammar(words);
    } else if (hasArgument && name == "inputs") {
      for (const std::string &piece : Split(argument, '/')) {
        std::uint8_t byte = 0;
        if (!ParseByte(piece, &byte)) return Grammar(words);
        entry->inputs.push_back(byte);
      }
    } else {
      return Grammar(words);
    }
    // A word given twice would leave one of the two values unused without a word.
    if (!seen.insert(name).second) return name + " is given twice";
  }
  return "";
}

}  // namespace

BoardList ParseBoardList(const std::string &list, Words words) {
  BoardList result;
  for (const std::string &piece : Split(list, ',')) {
    std::size_t begin = 0, end = piece.size();
    while (begin < end && IsSpace(piece[begin])) ++begin;
    while (end > begin && IsSpace(piece[end - 1])) --end;
    if (begin == end) continue;
    std::string text = piece.substr(begin, end - begin);
    BoardEntry entry;
    std::string why = ParseEntry(text, words, &entry);
    if (!why.empty()) {
      result.problems.push_back("\"" + text + "\" is not a board: " + why);
    } else if (result.boards.size() >= MaxCountedInterfaces) {
      result.problems.push_back("\"" + text + "\" is passed over: " + std::to_string(MaxCountedInterfaces) +
                                " boards at most");
    } else {
      result.boards.push_back(entry);
    }
  }
  return result;
}

std::vector<BoardEntry> BoardsFromEnvironment(const char *program, Words words) {
  BoardList list = ParseBoardList(EnvironmentValue("TOBRELIO_SIM_BOARDS"), words);
  for (const std::string &problem : list.problems)
    std::fprintf(stderr, "%s: TOBRELIO_SIM_BOARDS: %s\n", program, problem.c_str());
  return list.boards;
}

}  // namespace tobrelio::simlib
