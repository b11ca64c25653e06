// The boards for many clients on a few threads. Each served board has one
// worker thread, the only one that talks to it, and a queue: a client's
// calls never wait for the network, and the network never waits for a board.
//
// Input reads that meet share one exchange: every ReadInputs queued for a
// board when its worker starts the next exchange is answered by that one
// exchange, which began after each of them arrived. Edge-state reads and
// writes are one exchange each, in the order they arrived, and a read queued
// behind a write waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "board_call.h"
#include "event_log.h"

namespace tobrelio_server {

class BoardManager;

// Told when a sequence of calls has finished. Called on a worker's thread:
// it must not block, and should hand the result to its own thread.
class CallsDone {
 public:
  virtual void BoardCallsDone() = 0;

 protected:
  ~CallsDone() = default;
};

// Calls that run in order, each on its board's worker, and stop at the first
// that fails. The caller owns the calls and the chain until `done` is told.
struct CallChain {
  BoardCall *calls = nullptr;
  std::size_t count = 0;
  CallsDone *done = nullptr;
  std::size_t next = 0;  // the service's own
};

// What the service knows of a board without asking it: the values of its
// last exchanges, for the state views and the change events.
struct BoardSnapshot {
  int board = 0;
  std::uint16_t state = Status_NotFound;  // 0: open and answering
  bool inputsKnown = false;               // inputs read since the board was opened
  std::uint8_t inputs = 0;
  std::uint8_t outputs = 0;  // as the server last wrote them (all off at open)
  bool edgeStateKnown = false;
  std::uint8_t edgeState = 0;     // as last read
  std::uint16_t edgeSetting = 0;  // mask in the low byte, parameter in the high byte
  // How many times the board's state has changed: a value read while it was
  // one number belongs to that opening of the board and to no later one.
  std::uint64_t stateChanges = 0;
};

class BoardService {
 public:
  explicit BoardService(BoardManager &manager);
  // Stops the workers; calls still queued are answered as failed.
  ~BoardService();
  BoardService(const BoardService &) = delete;
  BoardService &operator=(const BoardService &) = delete;

  // Starts a worker for each served board.
  void Start();
  // Finishes the exchange in flight on each board, answers what is queued
  // with Status_TransferFailed (done is told for each chain), and joins the
  // workers. Nothing may be run after it.
  void Stop();

  // Never block: 0 while the board is open and answering, otherwise the
  // BoardStatus of its last failure (Status_NotFound for a board not served).
  std::uint16_t State(int board) const;
  // The outputs as the server last wrote them, Status_Ok while answering.
  BoardStatus Outputs(int board, std::uint8_t &outputs) const;
  std::uint16_t EdgeSetting(int board) const;
  BoardSnapshot Snapshot(int board) const;

  // Runs the chain (count at least 1). A call for a board that is not open
  // and answering fails with its state at once, on its worker.
  void Run(CallChain &chain);

  // Called with a board number whenever its snapshot changes (inputs,
  // outputs, state or edge state), on the thread that changed it. Set before
  // Start(); the listener must not block.
  void OnChange(std::function<void(int board)> listener);

  // Exchanges made with the board so far, for tests and benchmarks.
  std::uint64_t Exchanges(int board) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
