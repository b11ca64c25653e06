// Open's cases, one row per situation: the board interfaces present and how
// each behaves, the boards opened before, the numbers asked for, and what
// Open gives: its status, the board it opens, and the same Open once more.
// The core's tests, the real library's Wine tests and the simulated
// library's tests all run this one table, each the rows that it can set up;
// a new case is a new row here.
//
// What every runner checks after each Open, besides the status: the slots
// named open hold their boards and still reach them (a board unplugged since
// fails the transfer), every other slot is closed (Close and the line
// operations do nothing there), and BadBoard and AlreadyOpen touch no device.
// Where the runner can see them, it also checks the requests each board got,
// that only the open slots hold sessions, and that nothing else is left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "tobrelio.h"

namespace open_cases {

// How a board interface behaves when Open probes it or opens it.
enum class Behaviour {
  Answers,              // reports its number at once
  Silent,               // takes requests, never answers
  Held,                 // another program holds it open, so it cannot be opened
  SilentAndHeld,        // both: the probe gets no further than the open
  OpenFails,            // opening its path fails for another reason
  SessionFails,         // no WinUSB session starts on it
  TimeBoundRefused,     // its pipes refuse a time-out
  WriteFails,           // the request cannot be written
  ReadFails,            // the reply cannot be read
  ShortReply,           // answers with one byte
  EmptyReply,           // answers with a zero-length packet
  AnswersTooLate,       // answers after the probe gave up
  TakesRequestTooLate,  // takes the request after the probe gave up
  PathOf260,            // device path of 260 characters: the longest that fits
  PathOf261,            // one character too long
};

// What goes wrong around the boards rather than on one of them.
enum class Fault {
  None,
  NoList,             // the list of board interfaces cannot be built
  MatchSessionFails,  // once: no session starts on the interface that matched
};

// As a board's number: the board reports the number that the row asks for.
constexpr int AskedNumber = -1;

struct Board {
  int number;  // what it reports; may lie outside 0 to 15
  Behaviour behaviour = Behaviour::Answers;
};

// What one Open gives. `opens`: the position of the board it opens; -1 when
// it opens none.
struct Outcome {
  BoardStatus status;
  int opens = -1;
};

struct OpenCase {
  const char *name;
  std::vector<Board> boards;        // in enumeration order
  std::vector<int> openFirst;       // positions opened (by their numbers) before, in this order
  bool unplugOpenFirst;             // and then unplugged, their slots still open
  Fault fault;                      // in force from the Open asked for on
  std::vector<std::int16_t> asked;  // each asked for on its own, from a fresh start
  Outcome outcome;
  // The same Open once more, after Close of the number if the first opened it.
  Outcome again;
  // Requests each board gets during the first Open; -1: not counted. Empty:
  // not counted at all.
  std::vector<int> requests;
};

// The number a board of the row reports when `asked` is asked for.
inline int NumberOf(const Board &board, std::int16_t asked) {
  return board.number == AskedNumber ? asked : board.number;
}

// Boards that answer with these numbers, in this order.
inline std::vector<Board> Numbered(std::initializer_list<int> numbers) {
  std::vector<Board> boards;
  for (int number : numbers) boards.push_back({number});
  return boards;
}

// `count` boards numbered first, first + step, ..., all modulo 16.
inline std::vector<Board> Counting(int count, int first, int step) {
  std::vector<Board> boards;
  for (int i = 0; i < count; ++i) boards.push_back({((first + i * step) % 16 + 16) % 16});
  return boards;
}

inline std::vector<Board> Join(std::vector<Board> front, const std::vector<Board> &back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// The probe of the first board goes wrong as `behaviour` says; the second
// reports the same number, so Open must pass over the first and open the
// second. A fault that turned the probe's result into another number would
// show only for that number, so the row asks for both ends and the middle;
// 0 first, where a short reply leaves the request's padding byte.
inline OpenCase PassedOver(const char *name, Behaviour behaviour) {
  return {name,
          {{AskedNumber, behaviour}, {AskedNumber}},
          {},
          false,
          Fault::None,
          {0, 6, 15},
          {Status_Ok, 1},
          {Status_Ok, 1},
          {-1, 1}};
}

// With no other board, nothing is found.
inline OpenCase Alone(const char *name, Behaviour behaviour) {
  return {name,
          {{AskedNumber, behaviour}},
          {},
          false,
          Fault::None,
          {0, 6, 15},
          {Status_NotFound},
          {Status_NotFound},
          {}};
}

// Columns: name, boards, openFirst, unplugOpenFirst, fault, asked, outcome,
// again, requests.
inline const OpenCase openCases[] = {
    {"number out of range",
     Numbered({0}),
     {},
     false,
     Fault::None,
     {-32768, -1, 16, 32767},
     {Status_BadBoard},
     {Status_BadBoard},
     {0}},
    {"no board", {}, {}, false, Fault::None, {0, 15}, {Status_NotFound}, {Status_NotFound}, {}},
    {"no list of interfaces",
     Numbered({0}),
     {},
     false,
     Fault::NoList,
     {0},
     {Status_NotFound},
     {Status_NotFound},
     {0}},
    {"no board reports the number",
     Numbered({1, 2}),
     {},
     false,
     Fault::None,
     {0},
     {Status_NotFound},
     {Status_NotFound},
     {1, 1}},
    {"the board that reports the number",
     Numbered({7, 3, 9}),
     {},
     false,
     Fault::None,
     {3},
     {Status_Ok, 1},
     {Status_Ok, 1},
     {1, 1, 0}},
    {"another number while one board is open",
     Numbered({7, 3, 9}),
     {1},
     false,
     Fault::None,
     {4},
     {Status_NotFound},
     {Status_NotFound},
     {1, 0, 1}},
    {"two boards open at once",
     Numbered({3, 5}),
     {0},
     false,
     Fault::None,
     {5},
     {Status_Ok, 1},
     {Status_Ok, 1},
     {0, 1}},
    {"already open",
     Numbered({2}),
     {0},
     false,
     Fault::None,
     {2},
     {Status_AlreadyOpen},
     {Status_AlreadyOpen},
     {0}},
    {"already open, the board since unplugged",
     Numbered({2}),
     {0},
     true,
     Fault::None,
     {2},
     {Status_AlreadyOpen},
     {Status_AlreadyOpen},
     {}},
    {"sixteen interfaces are searched",
     Counting(16, 15, -1),
     {},
     false,
     Fault::None,
     {0},
     {Status_Ok, 15},
     {Status_Ok, 15},
     std::vector<int>(16, 1)},
    {"seventeen interfaces",
     Join(Counting(16, 15, -1), Numbered({0})),
     {},
     false,
     Fault::None,
     {0, 15},
     {Status_TooManyInterfaces},
     {Status_TooManyInterfaces},
     std::vector<int>(17, 0)},
    {"twenty interfaces",
     Counting(20, 0, 0),
     {},
     false,
     Fault::None,
     {0},
     {Status_TooManyInterfaces},
     {Status_TooManyInterfaces},
     std::vector<int>(20, 0)},
    {"thirty interfaces",
     Counting(30, 0, 1),
     {},
     false,
     Fault::None,
     {0},
     {Status_TooManyInterfaces},
     {Status_TooManyInterfaces},
     std::vector<int>(30, 0)},
    {"the earlier of two boards with one number",
     Numbered({5, 5}),
     {},
     false,
     Fault::None,
     {5},
     {Status_Ok, 0},
     {Status_Ok, 0},
     {1, 0}},
    // 0x80 must not be taken as a mirrored 1, 0x83 as 3, nor 16 as anything.
    {"numbers above 15 are never opened",
     Numbered({0x80, 16, 255, 0x13, 0x83}),
     {},
     false,
     Fault::None,
     {0, 1, 3, 15},
     {Status_NotFound},
     {Status_NotFound},
     {1, 1, 1, 1, 1}},
    {"path of 260 characters",
     {{9, Behaviour::PathOf260}},
     {},
     false,
     Fault::None,
     {9},
     {Status_Ok, 0},
     {Status_Ok, 0},
     {1}},
    // The probe's session is the first, the slot's the second.
    {"no session on the match",
     Numbered({4}),
     {},
     false,
     Fault::MatchSessionFails,
     {4},
     {Status_OpenFailed},
     {Status_Ok, 0},
     {1}},
    PassedOver("passes over a path of 261 characters", Behaviour::PathOf261),
    PassedOver("passes over a board that cannot be opened", Behaviour::OpenFails),
    PassedOver("passes over a held board", Behaviour::Held),
    PassedOver("passes over a board without a session", Behaviour::SessionFails),
    PassedOver("passes over a board that refuses a time-out", Behaviour::TimeBoundRefused),
    PassedOver("passes over a failed write", Behaviour::WriteFails),
    PassedOver("passes over a failed read", Behaviour::ReadFails),
    PassedOver("passes over a short reply", Behaviour::ShortReply),
    PassedOver("passes over an empty reply", Behaviour::EmptyReply),
    PassedOver("passes over a silent board", Behaviour::Silent),
    PassedOver("passes over a silent held board", Behaviour::SilentAndHeld),
    PassedOver("passes over an answer too late", Behaviour::AnswersTooLate),
    PassedOver("passes over a request taken too late", Behaviour::TakesRequestTooLate),
    Alone("a silent board alone", Behaviour::Silent),
    Alone("a held board alone", Behaviour::Held),
    Alone("a silent held board alone", Behaviour::SilentAndHeld),
};

// The row of that name; each runner's own follow-ups start from one. A name
// that no row has ends the program: a follow-up must not run on a stranger.
inline const OpenCase &OpenCaseNamed(std::string_view name) {
  for (const OpenCase &row : openCases)
    if (name == row.name) return row;
  std::fprintf(stderr, "no Open case named \"%.*s\"\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace open_cases
