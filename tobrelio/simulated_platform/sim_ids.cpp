// Interfaces by their stable id, and replugging an unplugged board.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim_state.h"

namespace tobrelio::sim {

namespace {

// Looks through unplugged interfaces too, so an old id still resolves. An unknown id aborts, so
// callers never get null. The caller must already hold the lock.
Iface *WithId(const SimState &sim, int id) {
  for (const auto &iface : sim.ifaces) {
    if (iface->id == id) return iface.get();
  }
  std::fprintf(stderr, "simulator: no interface with id %d\n", id);
  std::abort();
}

// Moves the present interface `iface` so that it stands at `position` among
// the present ones; -1 (or a position past the end): last.
void MoveTo(SimState &sim, Iface *iface, int position) {
  auto &ifaces = sim.ifaces;
  auto from =
      std::find_if(ifaces.begin(), ifaces.end(), [iface](const auto &each) { return each.get() == iface; });
  // The pointer is moved out before its slot is erased, so the Iface keeps its address and the
  // files, sessions and lists that point at it stay valid.
  std::unique_ptr<Iface> moving = std::move(*from);
  ifaces.erase(from);
  auto at = ifaces.end();
  int seen = 0;
  for (auto each = ifaces.begin(); position >= 0 && each != ifaces.end(); ++each) {
    // Unplugged interfaces take no position. With A present, B unplugged and C present, position 1
    // passes A, skips B and inserts before C.
    if ((*each)->present && seen++ == position) {
      at = each;
      break;
    }
  }
  ifaces.insert(at, std::move(moving));
}

}  // namespace

int Simulator::IdAt(int position) const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  Iface *iface = impl_->PresentAt(position);
  if (iface == nullptr) {
    std::fprintf(stderr, "simulator: IdAt: no interface at position %d\n", position);
    std::abort();
  }
  return iface->id;
}

int Simulator::PositionOfId(int id) const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return impl_->PositionOf(WithId(*impl_, id));
}

Board &Simulator::BoardWithId(int id) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return WithId(*impl_, id)->board;
}

BoardState Simulator::StateWithId(int id) const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return WithId(*impl_, id)->state;
}

int Simulator::Replug(int id, int position) {
  Board board;
  BoardState state;
  {
    std::lock_guard<common::Mutex> guard(impl_->lock);
    Iface *old = WithId(*impl_, id);
    if (old->present) {
      std::fprintf(stderr, "simulator: Replug: interface %d is plugged in\n", id);
      std::abort();
    }
    // The same Iface returns with its id and state. Replies queued before the unplug are dropped,
    // so no later read gets them.
    if (old->file == nullptr && old->session == nullptr) {
      // Nothing holds the old interface: it comes back itself.
      old->present = true;
      old->replies.clear();
      MoveTo(*impl_, old, position);
      return id;
    }
    board = old->board;
    state = old->state;
  }
  // IdAt takes the lock itself, so the copies above are made in a scope that releases it first.
  // The old Iface stays unplugged under its old id for the handle or session still naming it.
  int newId = IdAt(AddBoard(board));
  std::lock_guard<common::Mutex> guard(impl_->lock);
  Iface *fresh = WithId(*impl_, newId);
  // Only the outputs and the edge settings carry over to the new interface.
  fresh->state.outputsWire = state.outputsWire;
  fresh->state.edgeMaskWire = state.edgeMaskWire;
  fresh->state.edgeParam = state.edgeParam;
  MoveTo(*impl_, fresh, position);
  return newId;
}

}  // namespace tobrelio::sim
