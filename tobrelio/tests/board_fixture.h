// A board table and a simulated platform, with the checks every test of the
// core makes after its calls: nothing left alive but what open slots hold,
// nothing released out of order, no transfer left waiting for ever.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "sim.h"

namespace tobrelio {

class BoardFixture : public ::testing::Test {
 protected:
  // Adds an interface whose board reports `number`; returns its position.
  int AddBoard(std::uint8_t number) {
    sim::Board board;
    board.boardNumber = number;
    return simulator.AddBoard(board);
  }

  // Open and Close, each followed by the ledger check.
  BoardStatus Open(std::int16_t boardNumber) {
    BoardStatus status = OpenBoard(platform, table, boardNumber);
    ExpectOnlyOpenSlotsLive();
    return status;
  }
  void Close(std::int16_t boardNumber) {
    CloseBoard(platform, table, boardNumber);
    ExpectOnlyOpenSlotsLive();
  }

  int OpenSlotCount() const {
    int open = 0;
    for (const BoardSlot &slot : table.slots) open += slot.isOpen != 0;
    return open;
  }

  // Every list and detail block is gone; each open slot holds one handle and
  // one session, and nothing else is open.
  void ExpectOnlyOpenSlotsLive() const {
    sim::Live live = simulator.LiveResources();
    EXPECT_EQ(live.lists, 0);
    EXPECT_EQ(live.detailBlocks, 0);
    EXPECT_EQ(live.files, OpenSlotCount());
    EXPECT_EQ(live.sessions, OpenSlotCount());
  }

  void TearDown() override {
    ExpectOnlyOpenSlotsLive();
    EXPECT_THAT(simulator.Violations(), ::testing::IsEmpty());
    EXPECT_FALSE(simulator.Hung());
  }

  sim::Simulator simulator;
  const Platform &platform = simulator.platform();
  BoardTable table{};
};

}  // namespace tobrelio
