// The groups of checks, each run by name from main.
#pragma once

namespace wine_tests {

void TestExports();
void TestWideParameters();
void TestVersionResource();
void TestOpenStatuses();
void TestSearch();
void TestProbeFailures();
void TestTwoBoardsAndClose();
void TestLineTable();
void TestLineFailures();
void TestLineRefusals();
void TestBoundedLines();
void TestList();
void TestWithoutBoards();
void TestStaleReplies();
void TestUnplugReplug();
void TestAllBoardNumbers();

}  // namespace wine_tests
