// Text for people and JSON for programs, both UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "changes.h"

namespace tobrelctl {

// UTF-16 (a device path) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(const char16_t *text);

// A JSON string literal, quotes included.
std::string JsonString(const std::string &utf8);

// A line byte for people: hexadecimal and the lines that are on,
// "0x81 (lines on: 0 7)" or "0x00 (no line on)".
std::string LineByteText(std::uint8_t value);

// Seconds with microseconds, "12.345678".
std::string Seconds(std::uint64_t microseconds);

// What detect found at one position.
enum class InterfaceState { Answered, Busy, NoAnswer, Unavailable };

struct InterfaceReport {
  std::uint32_t position;
  bool hasPath;      // false: the device path could not be read
  std::string path;  // UTF-8
  InterfaceState state;
  std::uint32_t board;    // the number reported, for Answered
  std::string reason;     // for Unavailable: the step that failed, in words
  std::uint32_t error;    // for Unavailable: the system's error code, or 0 when there is none
  std::string errorText;  // the system's message for `error`
};

const char *StateName(InterfaceState state);  // "answered", "busy", "no-answer", "unavailable"

// The widths of detect's first two columns, in characters, so that every row
// of one listing lines up.
struct DetectColumns {
  std::size_t position;
  std::size_t path;
};
DetectColumns ColumnsFor(const std::vector<InterfaceReport> &reports);

// The path column's text: the path, or a note that it could not be read.
std::string PathText(const InterfaceReport &report);

// One line of detect's human listing and one object of its JSON document
// (neither with a line break). `probeTimeoutMs` is the probe's bound.
std::string DetectLine(const InterfaceReport &report, std::uint32_t probeTimeoutMs,
                       const DetectColumns &columns);
std::string DetectJson(const InterfaceReport &report);

// One of detect's warnings: the words after "tobrelctl: warning: " and a JSON
// object for the document's "warnings".
struct DetectWarning {
  std::string text;
  std::string json;
};
DetectWarning AboveFifteenWarning(std::uint32_t position, std::uint32_t board);
// `opened`: the position Open takes for the board, or none when it takes none.
DetectWarning DuplicateWarning(std::uint32_t board, const std::vector<std::uint32_t> &positions, bool opened);
// `count` interfaces were counted; `countedAll` false: counting stopped there.
DetectWarning TooManyWarning(std::uint32_t count, bool countedAll, std::uint32_t maxAccepted);

// list: the board numbers of a mask (bit b for board b), ascending, one per
// line with its line break, or as a JSON array without one.
std::string BoardLines(std::uint16_t boards);
std::string BoardsJson(std::uint16_t boards);

// read and edge-read: "board 3 inputs 0x81 (lines on: 0 7)" and
// {"board": 3, "inputs": 129}; `name` is "inputs" or "edges".
std::string ValueLine(int board, const char *name, std::uint8_t value);
std::string ValueJson(int board, const char *name, std::uint8_t value);

// write and edge-set with --json: the board after the change,
// {"board": 3, "outputs": 129} and
// {"board": 3, "edge_setting": {"mask": 1, "param": 2}}.
std::string OutputsJson(int board, std::uint8_t outputs);
std::string EdgeSettingJson(int board, std::uint8_t mask, std::uint8_t param);

// watch: one event, and the state before the first change.
std::string EventLine(std::uint64_t microseconds, const LineChange &change, std::uint8_t inputs);
std::string EventJson(std::uint64_t microseconds, int board, const LineChange &change, std::uint8_t inputs);
std::string InitialLine(std::uint8_t inputs);
std::string InitialJson(std::uint64_t microseconds, int board, std::uint8_t inputs);

// A failure for programs: {"error": "board 4: ...", "status": 6}, the status
// being the library's BoardStatus value, or null when the failure has none.
std::string ErrorJson(const std::string &message, std::optional<std::uint16_t> status);

}  // namespace tobrelctl
