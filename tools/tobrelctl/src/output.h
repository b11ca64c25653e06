// Text for people and JSON for programs, both UTF-8.
#pragma once

#include <cstdint>
#include <string>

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
  std::uint32_t board;  // the number reported, for Answered
  std::string reason;   // for Unavailable: the step and the system's message
};

const char *StateName(InterfaceState state);  // "answered", "busy", "no-answer", "unavailable"

// One line of detect's human listing and one object of its JSON array
// (neither with a line break). `probeTimeoutMs` is the probe's bound.
std::string DetectLine(const InterfaceReport &report, std::uint32_t probeTimeoutMs);
std::string DetectJson(const InterfaceReport &report);

// read and edge-read: "board 3 inputs 0x81 (lines on: 0 7)" and
// {"board": 3, "inputs": 129}; `name` is "inputs" or "edges".
std::string ValueLine(int board, const char *name, std::uint8_t value);
std::string ValueJson(int board, const char *name, std::uint8_t value);

// watch: one event, and the state before the first change.
std::string EventLine(std::uint64_t microseconds, const LineChange &change, std::uint8_t inputs);
std::string EventJson(std::uint64_t microseconds, int board, const LineChange &change, std::uint8_t inputs);
std::string InitialLine(std::uint8_t inputs);
std::string InitialJson(std::uint64_t microseconds, int board, std::uint8_t inputs);

}  // namespace tobrelctl
