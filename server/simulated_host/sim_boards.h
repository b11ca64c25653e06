// The native program's boards: the simulator with the boards of
// TOBRELIO_SIM_BOARDS, behind a platform table that waits in real time, and
// the control lines of --sim-control.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "environment.h"
#include "platform.h"

namespace tobrelio_server {

class SimulatedBoards {
 public:
  // One board per entry of TOBRELIO_SIM_BOARDS (its words included), in
  // enumeration order.
  explicit SimulatedBoards(const std::vector<tobrelio::simlib::BoardEntry> &entries);
  ~SimulatedBoards();
  SimulatedBoards(const SimulatedBoards &) = delete;
  SimulatedBoards &operator=(const SimulatedBoards &) = delete;

  // The simulator's own table never sleeps: it moves a virtual clock. This
  // one sleeps in real time whenever a transfer fails for want of an answer,
  // for the time-out that the failed transfer had, so that a silent board
  // holds up its callers as long as a real one would. Every call of it is
  // safe on any thread, and Control() changes nothing under a running call.
  const tobrelio::Platform &platform() const;

  // One control line ("silent 3 on") and its answer without a line break:
  // "ok", "ok VALUES" or "error: WHY".
  std::string Control(const std::string &line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
