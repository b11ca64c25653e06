// simlib_tests GROUP...: runs the named groups against the simulated library.
// The environment groups expect TOBRELIO_SIM_BOARDS as their ctest entries
// set it, since the library reads it when it loads.
#include <cstdio>
#include <cstring>

#include "simlib_tests.h"

namespace simlib_tests {

void Fresh() { CHECK_EQ(TobrelSim_Reset(), SimStatus_Ok); }

// An accepted board's id is 0 or more, so the check treats a negative result as a refusal.
int Add(int boardNumber, std::uint32_t flags) {
  TobrelSimResult id = TobrelSim_AddBoard(boardNumber, flags);
  CHECK(id >= 0);
  return id;
}

std::uint8_t Outputs(int board) {
  // Starts from a value other than 0, so that a call which succeeds without writing does not look
  // like outputs that are all off.
  std::uint8_t outputs = 0xEE;
  CHECK_EQ(TobrelSim_GetOutputs(board, &outputs), SimStatus_Ok);
  return outputs;
}

Snapshot Take() {
  Snapshot snapshot;
  for (int board = 0;; ++board) {
    std::uint8_t outputs = 0, mask = 0, param = 0;
    // Ids run from 0 without gaps, and an unplugged board keeps its id, so the first refused id
    // marks the end. Two boards give six bytes, and no boards give an empty snapshot.
    if (TobrelSim_GetOutputs(board, &outputs) != SimStatus_Ok) break;
    CHECK_EQ(TobrelSim_GetEdgeDetection(board, &mask, &param), SimStatus_Ok);
    snapshot.lines.insert(snapshot.lines.end(), {outputs, mask, param});
  }
  return snapshot;
}

namespace {

struct Group {
  const char *name;
  void (*run)();
};
const Group groups[] = {
    {"line-table", TestLineTable},
    {"line-failures", TestLineFailures},
    {"open-close", TestOpenClose},
    {"list", TestList},
    {"control", TestControl},
    {"environment", TestEnvironment},
    {"environment-many", TestEnvironmentMany},
    {"environment-none", TestEnvironmentNone},
};

}  // namespace
}  // namespace simlib_tests

int main(int argc, char **argv) {
  using namespace simlib_tests;
  int unknown = 0;
  for (int i = 1; i < argc; ++i) {
    const Group *found = nullptr;
    for (const Group &group : groups) {
      if (std::strcmp(argv[i], group.name) == 0) found = &group;
    }
    if (found == nullptr) {
      std::printf("unknown group %s\n", argv[i]);
      // Counts as a failure in the exit code, so a mistyped group name cannot pass, while the
      // remaining groups still run.
      ++unknown;
      continue;
    }
    found->run();
  }
  std::printf("%d passed, %d failed\n", wine_tests::Passed(), wine_tests::Failed() + unknown);
  // Success also needs at least one passed check: without arguments no group runs, and the program
  // returns 1.
  return wine_tests::Failed() + unknown == 0 && wine_tests::Passed() > 0 ? 0 : 1;
}
