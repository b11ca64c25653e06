#include "program.h"

#include <asio.hpp>
#include <chrono>

#include "board_manager.h"
#include "network_server.h"

namespace tobrelio_server {

namespace {

// Passes --verbose events on, and nothing else.
class VerboseLog : public EventLog {
 public:
  VerboseLog(EventLog &console, bool verbose) : console_(console), verbose_(verbose) {}
  void Event(const std::string &line) override {
    if (verbose_) console_.Event(line);
  }

 private:
  EventLog &console_;
  bool verbose_;
};

// The one thread that opens and closes boards: a pass every period, and one
// at once when a transfer has failed.
class DiscoveryThread {
 public:
  explicit DiscoveryThread(BoardManager &manager) : manager_(manager) {}
  ~DiscoveryThread() { Stop(); }

  void Start() {
    Arm();
    thread_ = std::make_unique<asio::thread>([this] { io_.run(); });
  }
  // From any thread.
  void Wake() {
    asio::post(io_, [this] { timer_.cancel(); });
  }
  void Stop() {
    io_.stop();
    if (thread_) thread_->join();
    thread_.reset();
  }

 private:
  void Arm() {
    timer_.expires_after(std::chrono::milliseconds(DiscoveryPeriodMs));
    timer_.async_wait([this](const asio::error_code &) {
      manager_.Discover();
      Arm();
    });
  }

  BoardManager &manager_;
  asio::io_context io_{1};
  asio::steady_timer timer_{io_};
  std::unique_ptr<asio::thread> thread_;
};

}  // namespace

struct Program::Impl {
  Impl(const tobrelio::Platform &platform, const Options &options, EventLog &console)
      : options(options),
        console(console),
        events(console, options.verbose),
        manager(platform, options.boards, events),
        discovery(manager),
        network(manager, options, events) {
    manager.OnFailure([this] { discovery.Wake(); });
  }

  const Options &options;
  EventLog &console;
  VerboseLog events;
  BoardManager manager;
  DiscoveryThread discovery;
  NetworkServer network;
};

Program::Program(const tobrelio::Platform &platform, const Options &options, EventLog &console)
    : impl_(std::make_unique<Impl>(platform, options, console)) {}

Program::~Program() = default;

int Program::Run(const std::function<void()> &serving) {
  std::string why;
  if (!impl_->network.Bind(&why)) {
    impl_->console.Event(why);
    return ExitFailed;
  }
  std::string warning = ExposureWarning(impl_->options);
  if (!warning.empty()) impl_->console.Event(warning);
  // The boards present now are open, their outputs off, before the first
  // client can connect.
  impl_->manager.Discover();
  impl_->discovery.Start();
  for (const std::string &address : impl_->network.Bound()) impl_->console.Event("listening on " + address);
  if (serving) serving();
  impl_->network.Run();
  impl_->discovery.Stop();
  impl_->manager.CloseAll();
  return ExitOk;
}

void Program::Stop() { impl_->network.Stop(); }

}  // namespace tobrelio_server
