// The boards the server serves, over the library's core and a platform table,
// in a board table of the server's own.
//
// Threads: line operations come from the boards' workers (one per board, see
// board_service.h); one thread at a time calls Discover() (the program's
// own for the first pass, then the discovery thread) and is the only one
// that opens or closes a slot. Each board has its own lock, held for
// every exchange with it and while its slot changes, so calls for one board
// never overlap and a board that stops answering (each transfer waits at
// most the bound given at construction) delays only the requests for it.
// State, ReadOutputs and EdgeSetting take no lock: they never wait for a
// board; nor does a line operation on a board that is not open and
// answering, one being opened included.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "board_access.h"
#include "board_call.h"
#include "board_table.h"
#include "discovery.h"
#include "event_log.h"
#include "platform.h"
#include "tobrelio_common/mutex.h"

namespace tobrelio_server {

class BoardManager : public BoardAccess {
 public:
  // `served`: bit b set for each board number b the server serves; the others
  // stay Status_NotFound and are never opened.
  // `transferTimeoutMs`: the bound of each transfer, on the boards it opens
  // and in the probes that find them.
  BoardManager(const tobrelio::Platform &platform, std::uint16_t served, std::uint32_t transferTimeoutMs,
               EventLog &log);
  // Closes every board still open; no call may run any more.
  ~BoardManager() override;
  BoardManager(const BoardManager &) = delete;
  BoardManager &operator=(const BoardManager &) = delete;

  // Called (from the failing call's thread) when a transfer fails, so that
  // the discovery thread can close the board at once instead of at its next
  // period. Set it before any call runs.
  void OnFailure(std::function<void()> wake) { wake_ = std::move(wake); }
  // Called with the board number whenever a board's state changes (opened,
  // failed, closed), from the thread that changed it. Set it before any call
  // runs; it must not block.
  void OnStateChange(std::function<void(int)> changed) { changed_ = std::move(changed); }

  bool Served(int board) const;

  // One discovery pass, on the discovery thread only: closes every board
  // whose transfer failed, then, while a served board is missing, probes each
  // interface that no open board holds and opens the missing boards that
  // answer, switching all their outputs off.
  void Discover();

  // Closes every open board (at stop, once no connection runs).
  void CloseAll();

  std::uint16_t State(int board) override;
  BoardStatus ReadInputs(int board, std::uint8_t &inputs) override;
  BoardStatus ReadEdgeState(int board, std::uint8_t &state) override;
  BoardStatus WriteOutputs(int board, std::uint8_t mask, std::uint8_t values) override;
  BoardStatus ReadOutputs(int board, std::uint8_t &outputs) override;
  BoardStatus SetEdgeDetection(int board, std::uint8_t mask, std::uint8_t param) override;
  std::uint16_t EdgeSetting(int board) override;

 private:
  struct Board {
    tobrelio::common::Mutex lock;  // held for every call on the board and while its slot changes
    // 0: open and answering; else the status of the last failure. Written
    // under `lock`, read without it.
    std::atomic<std::uint16_t> state{Status_NotFound};
    // A transfer failed: the discovery thread closes the slot.
    std::atomic<bool> closeWanted{false};
    std::atomic<std::uint8_t> outputs{0};  // what the server last wrote; written under `lock`
    std::atomic<std::uint16_t> edgeSetting{0};
    bool edgeWritten = false;  // under `lock`: a setting to send again at reopen
    bool served = false;
    // Discovery thread only: the interface the open slot holds.
    tobrelio::DevicePath path{};
  };

  template <typename Op>
  BoardStatus OnBoard(int board, Op op);
  void Failed(int board, BoardStatus status, const char *doing);
  void SetState(int board, std::uint16_t state);
  void CloseFailed(int board);
  bool HeldByOpenBoard(const tobrelio::DevicePath &path) const;
  void Open(int board, const tobrelio::DevicePath &path, std::uint32_t position);

  const tobrelio::Platform &platform_;
  EventLog &log_;
  const std::uint32_t transferTimeoutMs_;
  std::function<void()> wake_;
  std::function<void(int)> changed_;
  tobrelio::BoardTable table_{};
  Board boards_[ServedBoards];
};

}  // namespace tobrelio_server
