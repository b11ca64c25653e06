/*
 * Keeps the last edge reads and the names under one mutex, hands out copies of them, and calls the
 * listener only once the mutex is released, so that the listener may itself call Of or AllLabels.
 * A board number outside 0 to ServedBoards - 1 gets default notes and is ignored when an edge
 * state is stored.
 */
#include "panel_notes.h"

namespace tobrelio_server {

using tobrelio::common::Mutex;

BoardNotes PanelNotes::Of(int board) const {
  BoardNotes notes;
  if (board < 0 || board >= ServedBoards) return notes;
  std::lock_guard<Mutex> locked(lock_);
  notes.edgeRead = edgeReads_[board];
  notes.inputNames = labels_.inputs[board];
  notes.outputNames = labels_.outputs[board];
  return notes;
}

void PanelNotes::EdgeStateRead(int board, std::uint8_t value, std::uint64_t stateChanges,
                               Clock::time_point at) {
  if (board < 0 || board >= ServedBoards) return;
  {
    std::lock_guard<Mutex> locked(lock_);
    edgeReads_[board] = BoardNotes::EdgeRead{value, at, stateChanges};
  }
  // Called for each read, even one that gives the same value again, since its time is new.
  if (listener_) listener_(board);
}

Labels PanelNotes::AllLabels() const {
  std::lock_guard<Mutex> locked(lock_);
  return labels_;
}

void PanelNotes::SetLabels(const Labels &labels) {
  // Filled under the lock, while the old names are still there to compare, and used after it.
  bool changed[ServedBoards];
  {
    std::lock_guard<Mutex> locked(lock_);
    for (int board = 0; board < ServedBoards; ++board) {
      changed[board] =
          labels_.inputs[board] != labels.inputs[board] || labels_.outputs[board] != labels.outputs[board];
    }
    labels_ = labels;
  }
  if (!listener_) return;
  for (int board = 0; board < ServedBoards; ++board) {
    if (changed[board]) listener_(board);
  }
}

}  // namespace tobrelio_server
