// A line operation through the library against the bare pair of simulated
// transfers it makes: the difference is what the library adds. Both report
// the allocations per operation; the library's part must be none.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "sim.h"

namespace tobrelio {
namespace {

struct OpenBoardFixture {
  OpenBoardFixture() {
    sim::Board board;
    board.boardNumber = 0;
    simulator.AddBoard(board);
    OpenBoard(platform, table, 0);
    // Keep memory flat: no call log, no record of requests.
    simulator.KeepHistory(false);
  }
  ~OpenBoardFixture() { CloseBoard(platform, table, 0); }

  sim::Simulator simulator;
  const Platform &platform = simulator.platform();
  BoardTable table{};
};

void ReportAllocations(benchmark::State &state, std::uint64_t before, int localAllocs) {
  state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(bench::Allocations() - before),
                                                       benchmark::Counter::kAvgIterations);
  state.counters["local_allocs"] = localAllocs;
}

void BM_ReadInputsThroughLibrary(benchmark::State &state) {
  OpenBoardFixture fixture;
  int localAllocs = fixture.simulator.CallCount(sim::Call::LocalAlloc);
  std::uint64_t before = bench::Allocations();
  for (auto _ : state) {
    std::uint8_t inputs = 0;
    benchmark::DoNotOptimize(ReadInputs(fixture.platform, fixture.table, 0, &inputs));
    benchmark::DoNotOptimize(inputs);
  }
  ReportAllocations(state, before, fixture.simulator.CallCount(sim::Call::LocalAlloc) - localAllocs);
}
BENCHMARK(BM_ReadInputsThroughLibrary);

void BM_ReadInputsBareTransfers(benchmark::State &state) {
  OpenBoardFixture fixture;
  UsbHandle session = fixture.table.slots[0].usbHandle;
  int localAllocs = fixture.simulator.CallCount(sim::Call::LocalAlloc);
  std::uint64_t before = bench::Allocations();
  for (auto _ : state) {
    std::uint8_t message[4] = {0x10, 0x00};
    std::uint32_t count = 0;
    benchmark::DoNotOptimize(
        fixture.platform.winUsbWritePipe(fixture.platform.context, session, 0x02, message, 2, &count));
    benchmark::DoNotOptimize(
        fixture.platform.winUsbReadPipe(fixture.platform.context, session, 0x81, message, 2, &count));
    benchmark::DoNotOptimize(message);
  }
  ReportAllocations(state, before, fixture.simulator.CallCount(sim::Call::LocalAlloc) - localAllocs);
}
BENCHMARK(BM_ReadInputsBareTransfers);

void BM_WriteOutputsThroughLibrary(benchmark::State &state) {
  OpenBoardFixture fixture;
  std::uint64_t before = bench::Allocations();
  std::uint8_t outputs = 0;
  for (auto _ : state) benchmark::DoNotOptimize(WriteOutputs(fixture.platform, fixture.table, 0, ++outputs));
  ReportAllocations(state, before, 0);
}
BENCHMARK(BM_WriteOutputsThroughLibrary);

// A Read on a board that does not answer, then the Read after it, which
// clears the pipe first: their platform calls and their waits on the
// simulator's clock, which on a real board are wall-clock time.
void BM_ReadThatTimesOutAndTheNext(benchmark::State &state) {
  OpenBoardFixture fixture;
  sim::Board &board = fixture.simulator.BoardAt(0);
  std::uint64_t failedMs = 0, nextMs = 0;
  std::size_t failedCalls = 0, nextCalls = 0;
  for (auto _ : state) {
    std::uint8_t inputs = 0;
    board.answers = false;
    std::uint64_t start = fixture.simulator.NowMs();
    if (ReadInputs(fixture.platform, fixture.table, 0, &inputs) != Status_TransferFailed)
      state.SkipWithError("the silent board answered");
    failedMs = fixture.simulator.NowMs() - start;
    board.answers = true;
    start = fixture.simulator.NowMs();
    if (ReadInputs(fixture.platform, fixture.table, 0, &inputs) != Status_Ok)
      state.SkipWithError("no answer");
    nextMs = fixture.simulator.NowMs() - start;
  }
  fixture.simulator.KeepHistory(true);
  fixture.simulator.ClearLog();
  std::uint8_t inputs = 0;
  board.answers = false;
  ReadInputs(fixture.platform, fixture.table, 0, &inputs);
  failedCalls = fixture.simulator.Log().size();
  fixture.simulator.ClearLog();
  board.answers = true;
  ReadInputs(fixture.platform, fixture.table, 0, &inputs);
  nextCalls = fixture.simulator.Log().size();
  state.counters["failed_waited_ms"] = static_cast<double>(failedMs);
  state.counters["failed_calls"] = static_cast<double>(failedCalls);
  state.counters["next_waited_ms"] = static_cast<double>(nextMs);
  state.counters["next_calls"] = static_cast<double>(nextCalls);
}
BENCHMARK(BM_ReadThatTimesOutAndTheNext);

}  // namespace
}  // namespace tobrelio
