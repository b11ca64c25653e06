// What the HTTP side keeps of the boards beside the board service, shared by
// the API and the event streams: the edge state each board last gave
// through POST /api/boards/{n}/edge-state, and the lines' names
// (--labels). Any thread may call it; the listener hears of each change on
// the thread that made it.
#pragma once

#include <functional>

#include "board_object.h"
#include "tobrelio_common/mutex.h"

namespace tobrelio_server {

// The names of every board's lines.
struct Labels {
  LineNames inputs[ServedBoards];
  LineNames outputs[ServedBoards];
};

class PanelNotes {
 public:
  PanelNotes() = default;
  PanelNotes(const PanelNotes &) = delete;
  PanelNotes &operator=(const PanelNotes &) = delete;

  // Set before any change; it must not block.
  void OnChange(std::function<void(int board)> listener) { listener_ = std::move(listener); }

  BoardNotes Of(int board) const;
  // The board gave `value` while its state had changed `stateChanges` times.
  void EdgeStateRead(int board, std::uint8_t value, std::uint64_t stateChanges, Clock::time_point at);

  Labels AllLabels() const;
  void SetLabels(const Labels &labels);

 private:
  mutable tobrelio::common::Mutex lock_;
  std::optional<BoardNotes::EdgeRead> edgeReads_[ServedBoards];  // under lock_, as labels_
  Labels labels_;
  std::function<void(int board)> listener_;
};

}  // namespace tobrelio_server
