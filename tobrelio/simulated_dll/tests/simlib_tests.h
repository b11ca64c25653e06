// Tests of the simulated library through its exports, linked against it: the
// same program runs natively against libtobrelio-sim.so and under Wine
// against the simulated tobrelio.dll.
#pragma once

#include <cstdint>
#include <vector>

#include "check.h"
#include "tobrelio.h"
#include "tobrelio_sim.h"

namespace simlib_tests {

using wine_tests::Context;

constexpr std::int16_t outOfRange[] = {-32768, -1, 16, 32767};

// Starts from no board and no open board.
void Fresh();
// Adds a board that must be accepted; returns its id.
int Add(int boardNumber, std::uint32_t flags = 0);
// The outputs the board last got (checks that the call succeeds).
std::uint8_t Outputs(int board);

// Everything the control interface shows: each board's outputs and edge
// detection, in id order. Equal snapshots before and after a refused call
// show that it changed nothing.
struct Snapshot {
  std::vector<std::uint8_t> lines;  // outputs, mask, param of each board
  bool operator==(const Snapshot &other) const { return lines == other.lines; }
};
Snapshot Take();

void TestLineTable();
void TestLineFailures();
void TestOpenClose();
void TestList();
void TestControl();
void TestEnvironment();
void TestEnvironmentMany();
void TestEnvironmentNone();

}  // namespace simlib_tests
