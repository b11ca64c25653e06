// Sixteen boards in memory as the board service shows them, for the API's
// and the event hub's tests. A chain runs as the service runs it: call by
// call, stopping at the first that fails; a call for a board that is not
// open fails with its state, and a call on a `failing` board fails with
// Status_TransferFailed, which becomes the board's state. Every exchange is
// recorded as a table row names it ("WriteOutputs 3 ff 05").
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "event_hub.h"

namespace tobrelio_server {

class FakeService : public BoardSource {
 public:
  struct Board {
    std::uint16_t state = Status_NotFound;
    bool failing = false;
    std::uint8_t inputs = 0;  // what the board reads, known to the service once read
    bool inputsKnown = false;
    std::uint8_t outputs = 0;
    std::uint8_t edgeState = 0;
    bool edgeStateKnown = false;
    std::uint16_t edgeSetting = 0;
    std::uint64_t stateChanges = 0;
  };
  Board boards[ServedBoards];
  BoardNotes notes[ServedBoards];  // what the HTTP side adds
  std::vector<std::string> exchanges;
  std::vector<CallChain *> queued;  // chains given to Run, not yet run

  BoardSnapshot Snapshot(int board) const override {
    const Board &b = boards[board];
    BoardSnapshot snapshot;
    snapshot.board = board;
    snapshot.state = b.state;
    snapshot.inputsKnown = b.inputsKnown;
    snapshot.inputs = b.inputs;
    snapshot.outputs = b.outputs;
    snapshot.edgeStateKnown = b.edgeStateKnown;
    snapshot.edgeState = b.edgeState;
    snapshot.edgeSetting = b.edgeSetting;
    snapshot.stateChanges = b.stateChanges;
    return snapshot;
  }

  BoardNotes Notes(int board) const override { return notes[board]; }

  // Queued until the test lets it run (RunQueued), as a worker would later.
  void Run(CallChain &chain) override { queued.push_back(&chain); }

  void RunQueued() {
    std::vector<CallChain *> chains;
    chains.swap(queued);
    for (CallChain *chain : chains) {
      RunCalls(chain->calls, chain->count);
      chain->done->BoardCallsDone();
    }
  }

  void RunCalls(BoardCall *calls, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!Exchange(calls[i])) return;
    }
  }

 private:
  bool Exchange(BoardCall &call) {
    Board &b = boards[call.board];
    call.ran = true;
    if (b.state != 0) {
      call.status = b.state;
      return false;
    }
    Note(call);
    if (b.failing) {
      call.status = b.state = Status_TransferFailed;
      b.inputsKnown = b.edgeStateKnown = false;
      ++b.stateChanges;
      return false;
    }
    call.status = Status_Ok;
    switch (call.op) {
      case BoardOp::ReadInputs:
        call.value = b.inputs;
        b.inputsKnown = true;
        break;
      case BoardOp::ReadEdgeState:
        call.value = b.edgeState;
        b.edgeStateKnown = true;
        break;
      case BoardOp::WriteOutputs:
        b.outputs = static_cast<std::uint8_t>((b.outputs & ~call.mask) | (call.values & call.mask));
        break;
      case BoardOp::SetEdgeDetection:
        b.edgeSetting = static_cast<std::uint16_t>(call.values << 8 | call.mask);
        break;
    }
    return true;
  }

  void Note(const BoardCall &call) {
    static const char *const names[] = {"ReadInputs", "ReadEdgeState", "WriteOutputs", "SetEdgeDetection"};
    char text[64];
    const char *name = names[static_cast<int>(call.op)];
    if (call.op == BoardOp::WriteOutputs || call.op == BoardOp::SetEdgeDetection)
      std::snprintf(text, sizeof text, "%s %d %02x %02x", name, call.board, call.mask, call.values);
    else
      std::snprintf(text, sizeof text, "%s %d", name, call.board);
    exchanges.push_back(text);
  }
};

}  // namespace tobrelio_server
