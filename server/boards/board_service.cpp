#include "board_service.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "board_manager.h"
#include "thread.h"
#include "tobrelio_common/condition.h"
#include "tobrelio_common/mutex.h"

namespace tobrelio_server {

using tobrelio::common::Condition;
using tobrelio::common::Mutex;

namespace {

BoardOp OpOf(const CallChain &chain) { return chain.calls[chain.next].op; }

// Calls a board's queue holds before it needs more memory: one from each of
// the most Modbus clients, and the HTTP API's.
constexpr std::size_t QueueRoom = 1024 + 64;

}  // namespace

struct BoardService::Impl {
  // One board's worker: the only thread that makes exchanges with it. A
  // call hands over to it with no memory taken: the queue has room for a
  // call from every client, and waking it needs none.
  struct Worker {
    int board = 0;
    Mutex lock;
    Condition wake;                  // a call came to a sleeping worker, or Stop
    std::vector<CallChain *> queue;  // under `lock`, in arrival order
    bool sleeping = false;           // under `lock`: waiting for a call
    bool stopping = false;           // under `lock`
    std::vector<CallChain *> batch;  // the worker's own
    std::unique_ptr<Thread> thread;
    std::atomic<std::uint64_t> exchanges{0};
  };

  // What the exchanges returned, for the snapshots.
  struct Seen {
    Mutex lock;
    bool inputsKnown = false;  // under `lock`, as the three below
    std::uint8_t inputs = 0;
    bool edgeStateKnown = false;
    std::uint8_t edgeState = 0;
    std::uint64_t stateChanges = 0;
  };

  explicit Impl(BoardManager &manager) : manager(manager) {
    for (int b = 0; b < ServedBoards; ++b) workers[b].board = b;
  }

  void Enqueue(CallChain &chain) {
    const int board = chain.calls[chain.next].board;
    if (board < 0 || board >= ServedBoards || !manager.Served(board)) {
      Fail(chain, Status_NotFound);
      return;
    }
    Worker &worker = workers[board];
    bool wake = false, refused = false;
    {
      std::lock_guard<Mutex> locked(worker.lock);
      if (worker.stopping) {
        refused = true;
      } else {
        try {
          worker.queue.push_back(&chain);
        } catch (...) {
          refused = true;  // no memory for a longer queue
        }
        wake = !refused && worker.sleeping;
        if (wake) worker.sleeping = false;
      }
    }
    // Told once the lock is free, so that the worker does not wake only to
    // wait for it.
    if (wake) worker.wake.NotifyOne();
    if (refused) Fail(chain, Status_TransferFailed);
  }

  // Fails the chain's current call and tells its owner.
  static void Fail(CallChain &chain, BoardStatus status) {
    BoardCall &call = chain.calls[chain.next];
    call.ran = true;
    call.status = status;
    chain.done->BoardCallsDone();
  }

  // Takes the next batch: every input read at the head of the queue (they
  // share one exchange, which begins after each of them arrived), or the one
  // call at the head. Sleeps while the queue is empty; false at Stop.
  bool Take(Worker &worker) {
    std::lock_guard<Mutex> locked(worker.lock);
    worker.batch.clear();
    while (worker.queue.empty()) {
      if (worker.stopping) return false;
      worker.sleeping = true;
      while (worker.sleeping && !worker.stopping) worker.wake.Wait(worker.lock);
    }
    std::size_t taken = 1;
    if (OpOf(*worker.queue[0]) == BoardOp::ReadInputs) {
      while (taken < worker.queue.size() && OpOf(*worker.queue[taken]) == BoardOp::ReadInputs) ++taken;
    }
    worker.batch.assign(worker.queue.begin(), worker.queue.begin() + static_cast<std::ptrdiff_t>(taken));
    worker.queue.erase(worker.queue.begin(), worker.queue.begin() + static_cast<std::ptrdiff_t>(taken));
    return true;
  }

  void Work(Worker &worker) {
    while (Take(worker)) {
      BoardCall &first = worker.batch[0]->calls[worker.batch[0]->next];
      BoardCall result = first;
      try {
        Exchange(worker, result);
      } catch (...) {
        // Only a log line can throw (no memory): the call counts as failed.
        result.status = Status_TransferFailed;
      }
      for (CallChain *chain : worker.batch) {
        BoardCall &call = chain->calls[chain->next];
        call.ran = true;
        call.status = result.status;
        call.value = result.value;
        Advance(*chain);
      }
    }
  }

  void Exchange(Worker &worker, BoardCall &result) {
    if (manager.State(worker.board) == 0) ++worker.exchanges;
    RunCall(manager, result);
    Note(worker.board, result);
  }

  void Advance(CallChain &chain) {
    const BoardCall &call = chain.calls[chain.next];
    if (call.status != Status_Ok || chain.next + 1 >= chain.count) {
      chain.done->BoardCallsDone();
      return;
    }
    ++chain.next;
    Enqueue(chain);
  }

  // Keeps what an exchange returned and tells the listener of a change.
  void Note(int board, const BoardCall &call) {
    if (call.status != Status_Ok) return;  // the state change tells of it
    bool changed = false;
    {
      Seen &seen = this->seen[board];
      std::lock_guard<Mutex> locked(seen.lock);
      if (call.op == BoardOp::ReadInputs) {
        changed = !seen.inputsKnown || seen.inputs != call.value;
        seen.inputsKnown = true;
        seen.inputs = call.value;
      } else if (call.op == BoardOp::ReadEdgeState) {
        changed = !seen.edgeStateKnown || seen.edgeState != call.value;
        seen.edgeStateKnown = true;
        seen.edgeState = call.value;
      } else {
        changed = true;  // the outputs or the setting were written
      }
    }
    if (changed && listener) listener(board);
  }

  void StateChanged(int board) {
    {
      Seen &seen = this->seen[board];
      std::lock_guard<Mutex> locked(seen.lock);
      seen.inputsKnown = false;
      seen.edgeStateKnown = false;
      ++seen.stateChanges;
    }
    if (listener) listener(board);
  }

  BoardManager &manager;
  Worker workers[ServedBoards];
  Seen seen[ServedBoards];
  std::function<void(int)> listener;
  bool started = false;
};

BoardService::BoardService(BoardManager &manager) : impl_(std::make_unique<Impl>(manager)) {
  manager.OnStateChange([impl = impl_.get()](int board) { impl->StateChanged(board); });
}

BoardService::~BoardService() {
  Stop();
  impl_->manager.OnStateChange(nullptr);
}

void BoardService::Start() {
  for (Impl::Worker &worker : impl_->workers) {
    if (!impl_->manager.Served(worker.board)) continue;
    {
      std::lock_guard<Mutex> locked(worker.lock);
      // Room for a call from every client before the queue needs memory.
      worker.queue.reserve(QueueRoom);
      worker.batch.reserve(QueueRoom);
    }
    worker.thread = std::make_unique<Thread>([impl = impl_.get(), &worker] {
      // Nothing a batch calls throws; should it ever, the worker runs on.
      for (;;) {
        try {
          impl->Work(worker);
          return;
        } catch (...) {
        }
      }
    });
  }
  impl_->started = true;
}

void BoardService::Stop() {
  for (Impl::Worker &worker : impl_->workers) {
    std::vector<CallChain *> queued;
    {
      std::lock_guard<Mutex> locked(worker.lock);
      worker.stopping = true;
      queued.swap(worker.queue);
    }
    worker.wake.NotifyAll();
    for (CallChain *chain : queued) Impl::Fail(*chain, Status_TransferFailed);
  }
  for (Impl::Worker &worker : impl_->workers) {
    if (worker.thread) worker.thread->Join();
    worker.thread.reset();
  }
}

std::uint16_t BoardService::State(int board) const { return impl_->manager.State(board); }

BoardStatus BoardService::Outputs(int board, std::uint8_t &outputs) const {
  return impl_->manager.ReadOutputs(board, outputs);
}

std::uint16_t BoardService::EdgeSetting(int board) const { return impl_->manager.EdgeSetting(board); }

BoardSnapshot BoardService::Snapshot(int board) const {
  BoardSnapshot snapshot;
  snapshot.board = board;
  if (board < 0 || board >= ServedBoards) return snapshot;
  snapshot.state = impl_->manager.State(board);
  snapshot.edgeSetting = impl_->manager.EdgeSetting(board);
  impl_->manager.ReadOutputs(board, snapshot.outputs);
  Impl::Seen &seen = impl_->seen[board];
  std::lock_guard<Mutex> locked(seen.lock);
  snapshot.inputsKnown = seen.inputsKnown;
  snapshot.inputs = seen.inputs;
  snapshot.edgeStateKnown = seen.edgeStateKnown;
  snapshot.edgeState = seen.edgeState;
  snapshot.stateChanges = seen.stateChanges;
  return snapshot;
}

void BoardService::Run(CallChain &chain) {
  chain.next = 0;
  impl_->Enqueue(chain);
}

void BoardService::OnChange(std::function<void(int board)> listener) {
  impl_->listener = std::move(listener);
}

std::uint64_t BoardService::Exchanges(int board) const {
  if (board < 0 || board >= ServedBoards) return 0;
  return impl_->workers[board].exchanges.load();
}

}  // namespace tobrelio_server
