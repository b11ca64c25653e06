/*
 * Runs discovery passes one after another on a single thread, each re-arming a timer for the next,
 * which a wake-up cuts short.
 */
#include "discovery_thread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "board_manager.h"
#include "thread.h"

namespace tobrelio_server {

struct DiscoveryThread::Impl {
  explicit Impl(BoardManager &manager) : manager(manager) {}

  void Arm() {
    timer.expires_after(std::chrono::milliseconds(DiscoveryPeriodMs));
    // The error code is ignored because a cancelled wait must run a pass too: that is how Wake()
    // works.
    timer.async_wait([this](const boost::system::error_code &) {
      manager.Discover();
      Arm();
    });
  }

  BoardManager &manager;
  boost::asio::io_context io{1};
  boost::asio::steady_timer timer{io};
  std::unique_ptr<Thread> thread;
};

DiscoveryThread::DiscoveryThread(BoardManager &manager) : impl_(std::make_unique<Impl>(manager)) {}

DiscoveryThread::~DiscoveryThread() { Stop(); }

void DiscoveryThread::Start() {
  impl_->Arm();
  impl_->thread = std::make_unique<Thread>([impl = impl_.get()] {
    // A pass that throws (memory, say) is retried at the next period.
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (...) {
        // The throw skipped the handler's own Arm(); without a new wait, run() would return and
        // end the thread.
        impl->Arm();
      }
    }
  });
}

void DiscoveryThread::Wake() {
  // Posted because the timer isn't thread-safe; during a pass, it cancels the wait armed
  // afterwards, so another pass follows.
  boost::asio::post(impl_->io, [impl = impl_.get()] { impl->timer.cancel(); });
}

void DiscoveryThread::Stop() {
  impl_->io.stop();
  if (impl_->thread) impl_->thread->Join();
  impl_->thread.reset();
}

}  // namespace tobrelio_server
