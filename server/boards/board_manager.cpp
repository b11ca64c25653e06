#include "board_manager.h"

#include <cstring>
#include <string>

#include "line_ops.h"

namespace tobrelio_server {

using tobrelio::common::Mutex;

namespace {

bool SamePath(const tobrelio::DevicePath &a, const tobrelio::DevicePath &b) {
  for (std::uint32_t i = 0; i < tobrelio::DevicePathUnits; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

std::string BoardName(int board) { return "board " + std::to_string(board); }

}  // namespace

BoardManager::BoardManager(const tobrelio::Platform &platform, std::uint16_t served,
                           std::uint32_t transferTimeoutMs, EventLog &log)
    : platform_(platform), log_(log), transferTimeoutMs_(transferTimeoutMs) {
  for (int b = 0; b < ServedBoards; ++b) boards_[b].served = (served >> b & 1) != 0;
}

BoardManager::~BoardManager() { CloseAll(); }

template <typename Op>
BoardStatus BoardManager::OnBoard(int board, Op op) {
  if (board < 0 || board >= ServedBoards || !boards_[board].served) return Status_NotFound;
  Board &entry = boards_[board];
  // A board that is being opened, or waits to be closed, is not open and
  // answering: its calls fail at once rather than wait for the lock that an
  // open holds through its exchanges. The state is checked again under the
  // lock, for a call that finds the board open and then waits behind one
  // that fails.
  std::uint16_t state = entry.state.load();
  if (state != 0) return static_cast<BoardStatus>(state);
  std::lock_guard<Mutex> locked(entry.lock);
  state = entry.state.load();
  if (state != 0) return static_cast<BoardStatus>(state);
  return op(entry);
}

bool BoardManager::Served(int board) const {
  return board >= 0 && board < ServedBoards && boards_[board].served;
}

void BoardManager::SetState(int board, std::uint16_t state) {
  if (boards_[board].state.exchange(state) != state && changed_) changed_(board);
}

void BoardManager::Failed(int board, BoardStatus status, const char *doing) {
  Board &entry = boards_[board];
  entry.closeWanted = true;
  SetState(board, static_cast<std::uint16_t>(status));
  log_.Event(BoardName(board) + ": " + doing + " failed: " + Tobrel_StatusText(status) + "; closing it");
  if (wake_) wake_();
}

std::uint16_t BoardManager::State(int board) {
  if (board < 0 || board >= ServedBoards || !boards_[board].served) return Status_NotFound;
  return boards_[board].state.load();
}

BoardStatus BoardManager::ReadInputs(int board, std::uint8_t &inputs) {
  return OnBoard(board, [&](Board &) {
    BoardStatus status = tobrelio::ReadInputs(platform_, table_, static_cast<std::int16_t>(board), &inputs);
    if (status != Status_Ok) Failed(board, status, "reading the inputs");
    return status;
  });
}

BoardStatus BoardManager::ReadEdgeState(int board, std::uint8_t &state) {
  return OnBoard(board, [&](Board &) {
    BoardStatus status =
        tobrelio::ReadEdgeDetection(platform_, table_, static_cast<std::int16_t>(board), &state);
    if (status != Status_Ok) Failed(board, status, "reading the edge state");
    return status;
  });
}

// One read-modify-write under the board's lock: two clients that write
// different lines of one board both keep their lines.
BoardStatus BoardManager::WriteOutputs(int board, std::uint8_t mask, std::uint8_t values) {
  return OnBoard(board, [&](Board &entry) {
    auto outputs = static_cast<std::uint8_t>((entry.outputs & ~mask) | (values & mask));
    BoardStatus status = tobrelio::WriteOutputs(platform_, table_, static_cast<std::int16_t>(board), outputs);
    if (status == Status_Ok)
      entry.outputs = outputs;
    else
      Failed(board, status, "writing the outputs");
    return status;
  });
}

BoardStatus BoardManager::ReadOutputs(int board, std::uint8_t &outputs) {
  if (!Served(board)) return Status_NotFound;
  std::uint16_t state = boards_[board].state.load();
  if (state != 0) return static_cast<BoardStatus>(state);
  outputs = boards_[board].outputs.load();
  return Status_Ok;
}

BoardStatus BoardManager::SetEdgeDetection(int board, std::uint8_t mask, std::uint8_t param) {
  return OnBoard(board, [&](Board &entry) {
    BoardStatus status =
        tobrelio::SetEdgeDetection(platform_, table_, static_cast<std::int16_t>(board), mask, param);
    if (status == Status_Ok) {
      entry.edgeSetting = static_cast<std::uint16_t>(mask | param << 8);
      entry.edgeWritten = true;
    } else {
      Failed(board, status, "setting the edge detection");
    }
    return status;
  });
}

std::uint16_t BoardManager::EdgeSetting(int board) {
  if (board < 0 || board >= ServedBoards) return 0;
  return boards_[board].edgeSetting.load();
}

void BoardManager::CloseFailed(int board) {
  Board &entry = boards_[board];
  std::lock_guard<Mutex> locked(entry.lock);
  tobrelio::CloseBoard(platform_, table_, static_cast<std::int16_t>(board));
  entry.path[0] = 0;
  entry.closeWanted = false;
}

bool BoardManager::HeldByOpenBoard(const tobrelio::DevicePath &path) const {
  for (int b = 0; b < ServedBoards; ++b) {
    if (boards_[b].path[0] != 0 && SamePath(boards_[b].path, path)) return true;
  }
  return false;
}

void BoardManager::Open(int board, const tobrelio::DevicePath &path, std::uint32_t position) {
  Board &entry = boards_[board];
  std::lock_guard<Mutex> locked(entry.lock);
  auto number = static_cast<std::int16_t>(board);
  // A slot whose transfer has just failed is closed by the next pass first.
  if (tobrelio::OpenSlot(table_, number) != nullptr) return;
  BoardStatus status = tobrelio::OpenBoardAt(platform_, table_, number, path, position, transferTimeoutMs_);
  // A client reads the coils as the outputs are: the server switches every
  // board it opens to all outputs off, and sends the edge detection it last
  // set again (the board may have lost it with its power).
  const char *doing = "opening it";
  if (status == Status_Ok) {
    doing = "switching its outputs off";
    status = tobrelio::WriteOutputs(platform_, table_, number, 0);
  }
  if (status == Status_Ok && entry.edgeWritten) {
    doing = "setting its edge detection again";
    std::uint16_t setting = entry.edgeSetting.load();
    status = tobrelio::SetEdgeDetection(platform_, table_, number, static_cast<std::uint8_t>(setting & 0xFF),
                                        static_cast<std::uint8_t>(setting >> 8));
  }
  if (status != Status_Ok) {
    tobrelio::CloseBoard(platform_, table_, number);
    SetState(board, static_cast<std::uint16_t>(status));
    log_.Event(BoardName(board) + ": " + doing + " at position " + std::to_string(position) +
               " failed: " + Tobrel_StatusText(status));
    return;
  }
  std::memcpy(entry.path, path, sizeof entry.path);
  entry.outputs = 0;
  SetState(board, 0);
  log_.Event(BoardName(board) + ": opened at position " + std::to_string(position) + ", outputs off");
}

void BoardManager::Discover() {
  bool missing = false;
  for (int b = 0; b < ServedBoards; ++b) {
    if (boards_[b].closeWanted) CloseFailed(b);
    if (boards_[b].served && boards_[b].state.load() != 0) missing = true;
  }
  if (!missing) return;

  std::uint32_t count = tobrelio::CountBoardInterfaces(platform_);
  if (count > tobrelio::MaxAcceptedInterfaces) {
    // The library opens nothing while more than 16 interfaces are present;
    // the server keeps to the same rule.
    for (int b = 0; b < ServedBoards; ++b) {
      Board &entry = boards_[b];
      if (!entry.served || entry.state.load() == 0 || entry.state.load() == Status_TooManyInterfaces)
        continue;
      std::lock_guard<Mutex> locked(entry.lock);
      SetState(b, Status_TooManyInterfaces);
      log_.Event(BoardName(b) + ": not opened: " + Tobrel_StatusText(Status_TooManyInterfaces));
    }
    return;
  }

  // Probing an interface needs a session on it, so the library's Open
  // overlaps no other call: it would probe the interfaces of open boards as
  // well. This pass probes only the interfaces that no open slot holds (and
  // WinUSB refuses a second session on a held one all the same), so it never
  // touches the session of an open board and takes no board's lock while it
  // probes: line operations on the open boards go on meanwhile.
  for (std::uint32_t position = 0; position < count; ++position) {
    tobrelio::DevicePath path;
    if (!tobrelio::GetBoardInterfacePath(platform_, path, position) || HeldByOpenBoard(path)) continue;
    // Bounded as the exchanges are, not by the library's second: a board
    // that falls silent while it is probed is passed over sooner, and one
    // too slow for the bound is not opened only to fail every call.
    tobrelio::ProbeOutcome outcome = tobrelio::ProbeInterface(platform_, path, transferTimeoutMs_);
    if (outcome.step != tobrelio::ProbeStep::Answered || outcome.boardNumber >= ServedBoards) continue;
    int board = static_cast<int>(outcome.boardNumber);
    // Another interface that reports an open board's number stays unopened:
    // the first one found keeps the number.
    if (!boards_[board].served || boards_[board].state.load() == 0) continue;
    Open(board, path, position);
  }

  for (int b = 0; b < ServedBoards; ++b) {
    Board &entry = boards_[b];
    if (entry.served && entry.state.load() == Status_TooManyInterfaces) {
      std::lock_guard<Mutex> locked(entry.lock);
      SetState(b, Status_NotFound);
    }
  }
}

void BoardManager::CloseAll() {
  for (int b = 0; b < ServedBoards; ++b) {
    Board &entry = boards_[b];
    std::lock_guard<Mutex> locked(entry.lock);
    if (tobrelio::OpenSlot(table_, static_cast<std::int16_t>(b)) != nullptr) {
      tobrelio::CloseBoard(platform_, table_, static_cast<std::int16_t>(b));
      log_.Event(BoardName(b) + ": closed");
    }
    entry.path[0] = 0;
    entry.closeWanted = false;
    if (entry.served) SetState(b, Status_NotFound);
  }
}

}  // namespace tobrelio_server
