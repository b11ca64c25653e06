// The request handler alone over boards in memory: what a request costs
// before the network and the boards. The response buffer is kept between
// frames, as a connection keeps it.
#include <benchmark/benchmark.h>

#include "fake_boards.h"
#include "hex.h"
#include "request_handler.h"

namespace tobrelio_server {
namespace {

void Handle(benchmark::State &state, const char *frameHex) {
  FakeBoards boards;
  boards.record = false;
  const std::vector<std::uint8_t> frame = Hex(frameHex);
  std::vector<std::uint8_t> response;
  for (auto _ : state) {
    HandleFrame(boards, HandlerOptions{}, frame.data(), frame.size(), response);
    benchmark::DoNotOptimize(response.data());
  }
}

// FC 2: the eight inputs of one board.
void BM_ReadInputsOneBoard(benchmark::State &state) { Handle(state, "00 01 00 00 00 06 01 02 00 00 00 08"); }
BENCHMARK(BM_ReadInputsOneBoard);

// FC 2: all 128 inputs, 16 boards.
void BM_ReadAllInputs(benchmark::State &state) { Handle(state, "00 01 00 00 00 06 01 02 00 00 00 80"); }
BENCHMARK(BM_ReadAllInputs);

// FC 15: 16 coils over two boards.
void BM_WriteSixteenCoils(benchmark::State &state) {
  Handle(state, "00 01 00 00 00 09 01 0f 00 00 00 10 02 a5 5a");
}
BENCHMARK(BM_WriteSixteenCoils);

// FC 4: all 32 input registers.
void BM_ReadAllInputRegisters(benchmark::State &state) {
  Handle(state, "00 01 00 00 00 06 01 04 00 00 00 20");
}
BENCHMARK(BM_ReadAllInputRegisters);

}  // namespace
}  // namespace tobrelio_server
