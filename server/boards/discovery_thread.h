// The one thread that opens and closes boards: a discovery pass every
// period, and one at once when a transfer has failed.
#pragma once

#include <memory>

namespace tobrelio_server {

class BoardManager;

// How often the discovery thread looks for missing boards: a board plugged
// in is served within about this long (plus its probe).
constexpr unsigned DiscoveryPeriodMs = 500;

class DiscoveryThread {
 public:
  explicit DiscoveryThread(BoardManager &manager);
  ~DiscoveryThread();
  DiscoveryThread(const DiscoveryThread &) = delete;
  DiscoveryThread &operator=(const DiscoveryThread &) = delete;

  void Start();
  // From any thread: a pass at once.
  void Wake();
  // Finishes the pass under way and joins the thread.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
