// Wine test program for the real tobrelio.dll.
//   wine_tests [GROUP...]   runs the named groups (all but no-board when none
//                           is named) against the doubles: run it with
//                           wine-run.sh --doubles.
//   wine_tests no-board     Wine's own SetupAPI and WinUSB, no board present.
#include <cstdio>
#include <cstring>

#include "boards.h"
#include "check.h"
#include "library.h"
#include "tests.h"

namespace wine_tests {

// Boards 0 and 15 are the ends of the valid range and find no board, while 16 is refused as a
// number. The byte starts as 0xAA to show that a refused read leaves it alone. The last call
// closes a slot that did not open.
void TestWithoutBoards() {
  Context("Wine's own SetupAPI, no board");
  CHECK_EQ(Dll().open(0), Status_NotFound);
  CHECK_EQ(Dll().open(15), Status_NotFound);
  CHECK_EQ(Dll().open(16), Status_BadBoard);
  std::uint8_t byte = 0xAA;
  CHECK_EQ(Dll().read(0, &byte), Status_BadBoard);
  CHECK_EQ(byte, 0xAA);
  Dll().close(0);
}

namespace {

struct Group {
  const char *name;
  void (*run)();
  // Decides whether main cleans up the simulator at the end; it does not keep a group from
  // running.
  bool needsDoubles;
};
const Group groups[] = {
    {"exports", TestExports, false},
    {"version", TestVersionResource, false},
    {"wide-parameters", TestWideParameters, true},
    {"open-statuses", TestOpenStatuses, true},
    {"search", TestSearch, true},
    {"probe-failures", TestProbeFailures, true},
    {"two-boards-close", TestTwoBoardsAndClose, true},
    {"line-table", TestLineTable, true},
    {"line-failures", TestLineFailures, true},
    {"line-refusals", TestLineRefusals, true},
    {"bounded-lines", TestBoundedLines, true},
    {"list", TestList, true},
    {"stale-replies", TestStaleReplies, true},
    {"unplug-replug", TestUnplugReplug, true},
    {"all-board-numbers", TestAllBoardNumbers, true},
    {"no-board", TestWithoutBoards, false},
};

}  // namespace
}  // namespace wine_tests

int main(int argc, char **argv) {
  using namespace wine_tests;
  const Library &dll = Dll();
  // The groups call through these pointers without testing them, so a missing export ends the run
  // here.
  if (dll.module == nullptr || !dll.open || !dll.close || !dll.write || !dll.read || !dll.edgeSet ||
      !dll.edgeRead || !dll.list) {
    std::printf("tobrelio.dll or one of its exports is missing\n0 passed, 1 failed\n");
    return 1;
  }
  bool usedDoubles = false;
  int unknown = 0;
  for (const Group &group : groups) {
    bool wanted = argc == 1 ? std::strcmp(group.name, "no-board") != 0 : false;
    // Groups run in table order, whatever the order of the arguments, and a name given twice runs
    // its group once.
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], group.name) == 0;
    if (!wanted) continue;
    usedDoubles = usedDoubles || group.needsDoubles;
    group.run();
  }
  // Unknown names are reported after the known groups have run, and each one adds to the failures.
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const Group &group : groups) known = known || std::strcmp(argv[i], group.name) == 0;
    if (!known) {
      std::printf("unknown group %s\n", argv[i]);
      ++unknown;
    }
  }
  if (usedDoubles) {
    FreshBoards();
    simboards_Cleanup();
  }
  std::printf("%d passed, %d failed\n", Passed(), Failed() + unknown);
  // A run in which no check passed also counts as failed.
  return Failed() + unknown == 0 && Passed() > 0 ? 0 : 1;
}
