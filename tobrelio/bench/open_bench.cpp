// What Tobrel_Device_Open costs for the board at position k among n present
// interfaces: every earlier interface is probed (open, session, time bounds,
// clearing old replies, one exchange) before the match is opened.
#include <benchmark/benchmark.h>

#include "board_table.h"
#include "discovery.h"
#include "sim.h"

namespace tobrelio {
namespace {

void BM_OpenAtPosition(benchmark::State &state) {
  const int position = static_cast<int>(state.range(0));
  const int present = static_cast<int>(state.range(1));
  sim::Simulator simulator;
  for (int i = 0; i < present; ++i) {
    sim::Board board;
    board.boardNumber = static_cast<std::uint8_t>(i == position ? 0 : 15);
    simulator.AddBoard(board);
  }
  const Platform &platform = simulator.platform();
  BoardTable table{};

  int platformCalls = 0;
  for (auto _ : state) {
    simulator.ClearLog();
    if (OpenBoard(platform, table, 0) != Status_Ok) state.SkipWithError("open failed");
    platformCalls = static_cast<int>(simulator.Log().size());
    state.PauseTiming();
    CloseBoard(platform, table, 0);
    state.ResumeTiming();
  }
  state.counters["platform_calls"] = platformCalls;
  auto count = [&](sim::Call call) { return simulator.CallCount(call); };
  int files = count(sim::Call::CreateFile);
  int transfers = count(sim::Call::WinUsbWritePipe) + count(sim::Call::WinUsbReadPipe);
  int lists = count(sim::Call::GetClassDevs);
  int policies = count(sim::Call::WinUsbSetPipePolicy);
  std::uint64_t start = simulator.NowMs();
  OpenBoard(platform, table, 0);
  state.counters["createfile"] = count(sim::Call::CreateFile) - files;
  state.counters["transfers"] =
      count(sim::Call::WinUsbWritePipe) + count(sim::Call::WinUsbReadPipe) - transfers;
  state.counters["device_lists"] = count(sim::Call::GetClassDevs) - lists;
  state.counters["pipe_policies"] = count(sim::Call::WinUsbSetPipePolicy) - policies;
  // Waits on the simulator's clock: what the drain's time-outs cost a real Open.
  state.counters["waited_ms"] = static_cast<double>(simulator.NowMs() - start);
  CloseBoard(platform, table, 0);
}
BENCHMARK(BM_OpenAtPosition)
    ->ArgNames({"k", "n"})
    ->Args({0, 1})
    ->Args({0, 16})
    ->Args({7, 16})
    ->Args({15, 16});

// What Tobrel_Device_List costs with n boards present, `open` of them open
// in this program (those are not asked: their probe stops at CreateFileW or
// at the session).
void BM_ListBoards(benchmark::State &state) {
  const int present = static_cast<int>(state.range(0));
  const int open = static_cast<int>(state.range(1));
  sim::Simulator simulator;
  for (int i = 0; i < present; ++i) {
    sim::Board board;
    board.boardNumber = static_cast<std::uint8_t>(i);
    simulator.AddBoard(board);
  }
  const Platform &platform = simulator.platform();
  BoardTable table{};
  for (int i = 0; i < open; ++i) OpenBoard(platform, table, static_cast<std::int16_t>(i));
  simulator.KeepHistory(false);

  std::uint16_t boards = 0;
  for (auto _ : state) {
    if (ListBoards(platform, table, &boards) != Status_Ok) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(boards);
  }
  simulator.KeepHistory(true);
  simulator.ClearLog();
  std::uint64_t start = simulator.NowMs();
  ListBoards(platform, table, &boards);
  state.counters["platform_calls"] = static_cast<double>(simulator.Log().size());
  state.counters["waited_ms"] = static_cast<double>(simulator.NowMs() - start);
  for (int i = 0; i < open; ++i) CloseBoard(platform, table, static_cast<std::int16_t>(i));
}
BENCHMARK(BM_ListBoards)->ArgNames({"n", "open"})->Args({0, 0})->Args({1, 0})->Args({16, 0})->Args({16, 8});

}  // namespace
}  // namespace tobrelio
