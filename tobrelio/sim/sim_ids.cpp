// Interfaces by their stable id, and replugging an unplugged board.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim_state.h"

namespace tobrelio::sim {

namespace {

Iface *WithId(const SimState &sim, int id) {
  for (const auto &iface : sim.ifaces) {
    if (iface->id == id) return iface.get();
  }
  std::fprintf(stderr, "simulator: no interface with id %d\n", id);
  std::abort();
}

}  // namespace

int Simulator::IdAt(int position) const {
  Guard guard(impl_->lock);
  Iface *iface = impl_->PresentAt(position);
  if (iface == nullptr) {
    std::fprintf(stderr, "simulator: IdAt: no interface at position %d\n", position);
    std::abort();
  }
  return iface->id;
}

int Simulator::PositionOfId(int id) const {
  Guard guard(impl_->lock);
  return impl_->PositionOf(WithId(*impl_, id));
}

Board &Simulator::BoardWithId(int id) {
  Guard guard(impl_->lock);
  return WithId(*impl_, id)->board;
}

BoardState Simulator::StateWithId(int id) const {
  Guard guard(impl_->lock);
  return WithId(*impl_, id)->state;
}

int Simulator::Replug(int id) {
  Board board;
  BoardState state;
  {
    Guard guard(impl_->lock);
    Iface *old = WithId(*impl_, id);
    if (old->present) {
      std::fprintf(stderr, "simulator: Replug: interface %d is plugged in\n", id);
      std::abort();
    }
    if (old->file == nullptr && old->session == nullptr) {
      // Nothing holds the old interface: it comes back itself, at the end.
      auto &ifaces = impl_->ifaces;
      auto at =
          std::find_if(ifaces.begin(), ifaces.end(), [old](const auto &each) { return each.get() == old; });
      std::rotate(at, at + 1, ifaces.end());
      old->present = true;
      return id;
    }
    board = old->board;
    state = old->state;
  }
  int newId = IdAt(AddBoard(board));
  Guard guard(impl_->lock);
  BoardState &fresh = WithId(*impl_, newId)->state;
  fresh.outputsWire = state.outputsWire;
  fresh.edgeMaskWire = state.edgeMaskWire;
  fresh.edgeParam = state.edgeParam;
  return newId;
}

}  // namespace tobrelio::sim
