#include "environment.h"

#include "discovery.h"

namespace tobrelio::simlib {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The number 0 to 15 that the entry holds, or -1.
int EntryNumber(const std::string &list, std::size_t begin, std::size_t end) {
  while (begin < end && IsSpace(list[begin])) ++begin;
  while (end > begin && IsSpace(list[end - 1])) --end;
  if (begin == end || end - begin > 2) return -1;
  int number = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (list[i] < '0' || list[i] > '9') return -1;
    number = number * 10 + (list[i] - '0');
  }
  return number <= 15 ? number : -1;
}

}  // namespace

std::vector<int> ParseBoardList(const std::string &list) {
  std::vector<int> numbers;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    int number = EntryNumber(list, begin, end);
    if (number >= 0 && numbers.size() < MaxCountedInterfaces) numbers.push_back(number);
    begin = end + 1;
  }
  return numbers;
}

std::vector<int> BoardsFromEnvironment() { return ParseBoardList(EnvironmentValue("TOBRELIO_SIM_BOARDS")); }

}  // namespace tobrelio::simlib
