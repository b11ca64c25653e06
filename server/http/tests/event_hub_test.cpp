// The event hub on an I/O context of the test's own, with sinks that keep
// what they are sent and faked boards whose calls wait until the test runs
// them: what a stream is shown, when, and what the boards are asked.
//   board 3  open, inputs 0x81 (not read yet)
//   board 9  open, inputs 0x24 (not read yet)
#include "event_hub.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "fake_service.h"

namespace tobrelio_server {
namespace {

using namespace std::chrono_literals;

class Sink : public EventSink {
 public:
  std::string received;
  int ended = 0;
  void Send(const std::shared_ptr<const std::string> &text) override { received += *text; }
  void End() override { ++ended; }
};

// What every board object ends with while nothing was read of its edge
// state through the API and no line has a name.
const std::string Rest =
    ",\"edge_state_age_ms\":null,\"edge_setting\":{\"mask\":0,\"param\":0},\"labels\":{\"inputs\":[null,null,"
    "null,"
    "null,null,null,null,null],\"outputs\":[null,null,null,null,null,null,null,null]}}\n\n";

std::size_t Count(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class Hub : public testing::Test {
 protected:
  void SetUp() override { Make(1h); }

  void Make(std::chrono::milliseconds keepAlive) {
    boards.boards[3].state = 0;
    boards.boards[3].inputs = 0x81;
    boards.boards[9].state = 0;
    boards.boards[9].inputs = 0x24;
    hub = std::make_shared<EventHub>(io, boards, counts, 1ms, keepAlive);
  }

  void TearDown() override {
    // Calls under way hold the hub: they come back, and the hub lets go.
    hub->Stop();
    boards.RunQueued();
    io.restart();
    io.poll();
    hub->Drop();
  }

  std::shared_ptr<Sink> Open() {
    auto sink = std::make_shared<Sink>();
    EXPECT_TRUE(hub->Add(sink, io.get_executor()));
    EXPECT_TRUE(RunUntil([&] { return Count(sink->received, "event: clients\n") == 1; }));
    return sink;
  }

  // Runs the hub's context until `done`, for at most 5 s.
  bool RunUntil(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (io.stopped()) io.restart();
      io.run_one_for(10ms);
    }
    return true;
  }

  // Runs it for a while, for what must not happen.
  void RunFor(std::chrono::milliseconds time) {
    io.restart();
    io.run_for(time);
  }

  boost::asio::io_context io;
  FakeService boards;
  ClientCounts counts;
  std::shared_ptr<EventHub> hub;
};

TEST_F(Hub, FirstEventsShowEveryBoardThenTheClients) {
  counts.modbus = 2;
  counts.http = 1;
  auto sink = Open();
  std::string expected;
  for (int board = 0; board < ServedBoards; ++board) {
    const std::string open = "\"state\":0,\"inputs\":null,\"outputs\":0,\"edge_state\":null";
    const std::string closed = "\"state\":6,\"inputs\":null,\"outputs\":null,\"edge_state\":null";
    expected += "event: board\ndata: {\"board\":" + std::to_string(board) + "," +
                (board == 3 || board == 9 ? open : closed) + Rest;
  }
  expected += "event: clients\ndata: {\"modbus\":2,\"http\":1}\n\n";
  EXPECT_EQ(sink->received, expected);
}

TEST_F(Hub, OnlyChangesAreSent) {
  auto sink = Open();
  sink->received.clear();
  hub->BoardChanged(3);  // nothing has changed
  boards.boards[9].outputs = 0x11;
  hub->BoardChanged(9);
  ASSERT_TRUE(RunUntil([&] { return !sink->received.empty(); }));
  RunFor(20ms);
  EXPECT_EQ(
      sink->received,
      "event: board\ndata: {\"board\":9,\"state\":0,\"inputs\":null,\"outputs\":17,\"edge_state\":null" +
          Rest);
}

TEST_F(Hub, PollsEachOpenBoardOneReadAtATime) {
  auto sink = Open();
  ASSERT_TRUE(RunUntil([&] { return boards.queued.size() == 2; }));
  RunFor(30ms);  // many poll periods: the reads under way are not doubled
  ASSERT_EQ(boards.queued.size(), 2u);
  sink->received.clear();
  boards.RunQueued();
  EXPECT_EQ(boards.exchanges, (std::vector<std::string>{"ReadInputs 3", "ReadInputs 9"}));
  // The reads' values are news, without a word from the service, and the
  // boards are polled again.
  ASSERT_TRUE(
      RunUntil([&] { return Count(sink->received, "event: board\n") == 2 && boards.queued.size() == 2; }));
  EXPECT_NE(sink->received.find("{\"board\":3,\"state\":0,\"inputs\":129,"), std::string::npos);
  EXPECT_NE(sink->received.find("{\"board\":9,\"state\":0,\"inputs\":36,"), std::string::npos);
}

TEST_F(Hub, NoPollingWithoutStreams) {
  RunFor(20ms);
  EXPECT_TRUE(boards.queued.empty());
  auto sink = Open();
  ASSERT_TRUE(RunUntil([&] { return boards.queued.size() == 2; }));
  hub->Remove(sink.get());
  boards.RunQueued();
  RunFor(30ms);
  EXPECT_TRUE(boards.queued.empty());
  EXPECT_EQ(hub->Streams(), 0u);
}

TEST_F(Hub, BoardGoneIsNotPolled) {
  boards.boards[9].state = Status_NotFound;
  auto sink = Open();
  ASSERT_TRUE(RunUntil([&] { return !boards.queued.empty(); }));
  RunFor(20ms);
  ASSERT_EQ(boards.queued.size(), 1u);
  EXPECT_EQ(boards.queued[0]->calls[0].board, 3);
}

// A change no one announced is shown to the streams already open before a
// new one gets its first events: every stream has seen the same.
TEST_F(Hub, StreamsAgreeWhenOneJoins) {
  auto first = Open();
  first->received.clear();
  boards.boards[9].inputsKnown = true;
  auto second = Open();
  const std::string board9 =
      "event: board\ndata: {\"board\":9,\"state\":0,\"inputs\":36,\"outputs\":0,\"edge_state\":null" + Rest;
  EXPECT_EQ(first->received, board9);
  EXPECT_NE(second->received.find(board9), std::string::npos);
}

// What the HTTP side knows beside the service (the edge state read through
// the API, the lines' names) is part of what a stream is shown; the edge
// state only while the board is as it was opened when it was read.
TEST_F(Hub, NotesAreShown) {
  auto sink = Open();
  sink->received.clear();
  boards.notes[3].edgeRead = BoardNotes::EdgeRead{0x24, Clock::now(), 0};
  boards.notes[3].outputNames[2] = "Pump";
  hub->BoardChanged(3);
  EXPECT_TRUE(RunUntil([&] { return Count(sink->received, "event: board\n") == 1; }));
  EXPECT_NE(sink->received.find("\"board\":3,"), std::string::npos) << sink->received;
  EXPECT_NE(sink->received.find("\"edge_state\":36,\"edge_state_age_ms\":"), std::string::npos)
      << sink->received;
  EXPECT_NE(sink->received.find("\"outputs\":[null,null,\"Pump\",null"), std::string::npos) << sink->received;
  sink->received.clear();
  boards.boards[3].stateChanges = 2;
  hub->BoardChanged(3);
  EXPECT_TRUE(RunUntil([&] { return Count(sink->received, "event: board\n") == 1; }));
  EXPECT_NE(sink->received.find("\"edge_state\":null,\"edge_state_age_ms\":null"), std::string::npos)
      << sink->received;
}

TEST_F(Hub, ClientsChangeIsSent) {
  auto sink = Open();
  counts.modbus = 1;
  counts.http = 3;
  EXPECT_TRUE(RunUntil([&] {
    return sink->received.find("event: clients\ndata: {\"modbus\":1,\"http\":3}\n\n") != std::string::npos;
  }));
}

TEST_F(Hub, KeepAliveComments) {
  TearDown();
  Make(0ms);
  auto sink = Open();
  EXPECT_TRUE(RunUntil([&] { return Count(sink->received, KeepAliveComment) >= 2; }));
}

TEST_F(Hub, StreamLimit) {
  std::vector<std::shared_ptr<Sink>> sinks;
  for (unsigned i = 0; i < EventHub::MaxStreams; ++i) {
    sinks.push_back(std::make_shared<Sink>());
    EXPECT_TRUE(hub->Add(sinks.back(), io.get_executor())) << i;
  }
  auto late = std::make_shared<Sink>();
  EXPECT_FALSE(hub->Add(late, io.get_executor()));
  hub->Remove(sinks[0].get());
  EXPECT_TRUE(hub->Add(late, io.get_executor()));
  ASSERT_TRUE(RunUntil([&] { return Count(late->received, "event: clients\n") == 1; }));
}

TEST_F(Hub, RemovedStreamHearsNoMore) {
  auto kept = Open(), removed = Open();
  kept->received.clear();
  removed->received.clear();
  hub->Remove(removed.get());
  boards.boards[3].outputs = 1;
  hub->BoardChanged(3);
  ASSERT_TRUE(RunUntil([&] { return !kept->received.empty(); }));
  EXPECT_EQ(removed->received, "");
}

TEST_F(Hub, StopEndsEveryStream) {
  auto first = Open(), second = Open();
  hub->Stop();
  EXPECT_TRUE(RunUntil([&] { return first->ended == 1 && second->ended == 1; }));
  EXPECT_FALSE(hub->Add(std::make_shared<Sink>(), io.get_executor()));
}

}  // namespace
}  // namespace tobrelio_server
