// Two simulators in one process, each behind its own platform table and board
// table: the core reaches a simulator only through the context of the table
// it is given, so neither sees the other's boards, resources or calls. The
// same holds for two stepped platforms, whose hooks and step counts are their
// own.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "protocol.h"
#include "sim.h"
#include "step_platform.h"

namespace tobrelio {
namespace {

using sim::Call;

sim::Board Numbered(std::uint8_t number, std::uint8_t inputs) {
  sim::Board board;
  board.boardNumber = number;
  board.inputsWire = EncodeInputs(inputs);
  return board;
}

std::uint16_t Mask(std::initializer_list<int> boards) {
  std::uint16_t mask = 0;
  for (int board : boards) mask = static_cast<std::uint16_t>(mask | 1u << board);
  return mask;
}

void ExpectNothingLive(const sim::Simulator &simulator) {
  sim::Live live = simulator.LiveResources();
  EXPECT_EQ(live.lists, 0);
  EXPECT_EQ(live.detailBlocks, 0);
  EXPECT_EQ(live.files, 0);
  EXPECT_EQ(live.sessions, 0);
  EXPECT_TRUE(simulator.Violations().empty());
  EXPECT_FALSE(simulator.Hung());
}

TEST(SeparatePlatforms, EachSimulatorServesOnlyItsOwnBoards) {
  // Both simulators make up the same device paths for their first
  // interfaces; only the context tells them apart. Board 3 is on both, with
  // different inputs.
  sim::Simulator first;
  sim::Simulator second;
  int firstThree = first.AddBoard(Numbered(3, 0x11));
  first.AddBoard(Numbered(5, 0x00));
  second.AddBoard(Numbered(7, 0x00));
  int secondThree = second.AddBoard(Numbered(3, 0x22));
  ASSERT_EQ(first.BoardAt(0).path, second.BoardAt(0).path);
  BoardTable firstTable{};
  BoardTable secondTable{};

  std::uint16_t boards = 0;
  ASSERT_EQ(ListBoards(first.platform(), firstTable, &boards), Status_Ok);
  EXPECT_EQ(boards, Mask({3, 5}));
  ASSERT_EQ(ListBoards(second.platform(), secondTable, &boards), Status_Ok);
  EXPECT_EQ(boards, Mask({3, 7}));

  EXPECT_EQ(OpenBoard(first.platform(), firstTable, 7), Status_NotFound);
  EXPECT_EQ(OpenBoard(second.platform(), secondTable, 5), Status_NotFound);
  ASSERT_EQ(OpenBoard(first.platform(), firstTable, 5), Status_Ok);
  ASSERT_EQ(OpenBoard(second.platform(), secondTable, 7), Status_Ok);
  ASSERT_EQ(OpenBoard(first.platform(), firstTable, 3), Status_Ok);
  ASSERT_EQ(OpenBoard(second.platform(), secondTable, 3), Status_Ok);
  EXPECT_EQ(first.LiveResources().sessions, 2);
  EXPECT_EQ(second.LiveResources().sessions, 2);

  // Board 3 answers from the simulator of the table it was opened through.
  std::uint8_t inputs = 0;
  ASSERT_EQ(ReadInputs(first.platform(), firstTable, 3, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x11);
  ASSERT_EQ(ReadInputs(second.platform(), secondTable, 3, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x22);

  // A write through one table reaches only that simulator's board.
  int secondCallsBefore = static_cast<int>(second.Log().size());
  ASSERT_EQ(WriteOutputs(first.platform(), firstTable, 3, 0x0F), Status_Ok);
  EXPECT_EQ(DecodeOutputs(first.State(firstThree).outputsWire), 0x0F);
  EXPECT_EQ(second.State(secondThree).outputsWire, sim::BoardState{}.outputsWire);
  EXPECT_EQ(static_cast<int>(second.Log().size()), secondCallsBefore);

  // Closing in one table leaves the other's boards open.
  for (std::int16_t number : {3, 5}) CloseBoard(first.platform(), firstTable, number);
  ExpectNothingLive(first);
  EXPECT_EQ(second.LiveResources().sessions, 2);
  ASSERT_EQ(ReadInputs(second.platform(), secondTable, 3, &inputs), Status_Ok);
  EXPECT_EQ(inputs, 0x22);
  for (std::int16_t number : {3, 7}) CloseBoard(second.platform(), secondTable, number);
  ExpectNothingLive(second);
}

TEST(SeparatePlatforms, EachSteppedPlatformHasItsOwnHookAndCount) {
  sim::Simulator first;
  sim::Simulator second;
  first.AddBoard(Numbered(2, 0x00));
  second.AddBoard(Numbered(2, 0x00));
  stepping::SteppedPlatform firstStepped(first);
  stepping::SteppedPlatform secondStepped(second);
  // Every reply read through the first table is lost; the second has a hook
  // that only counts.
  firstStepped.SetStepHook(
      [](int, Call call) -> std::uint32_t { return call == Call::WinUsbReadPipe ? err::GenFailure : 0; });
  int secondReads = 0;
  secondStepped.SetStepHook([&secondReads](int, Call call) -> std::uint32_t {
    secondReads += call == Call::WinUsbReadPipe;
    return 0;
  });
  BoardTable firstTable{};
  BoardTable secondTable{};

  EXPECT_EQ(OpenBoard(firstStepped.platform(), firstTable, 2), Status_NotFound);
  int firstSteps = firstStepped.StepsTaken();
  EXPECT_EQ(firstSteps, static_cast<int>(first.Log().size()));
  EXPECT_EQ(secondStepped.StepsTaken(), 0);

  ASSERT_EQ(OpenBoard(secondStepped.platform(), secondTable, 2), Status_Ok);
  EXPECT_EQ(secondStepped.StepsTaken(), static_cast<int>(second.Log().size()));
  EXPECT_GT(secondReads, 0);
  EXPECT_EQ(firstStepped.StepsTaken(), firstSteps);

  CloseBoard(secondStepped.platform(), secondTable, 2);
  ExpectNothingLive(first);
  ExpectNothingLive(second);
}

}  // namespace
}  // namespace tobrelio
