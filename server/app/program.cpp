#include "program.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <string>

#include "board_manager.h"
#include "board_service.h"
#include "client_counts.h"
#include "discovery_thread.h"
#include "http_server.h"
#include "io_threads.h"
#include "labels_file.h"
#include "log_events.h"
#include "modbus_server.h"
#include "private_file.h"

namespace tobrelio_server {

namespace {

// The board manager's lines: a board lost, opened (at start and when it is
// back) or not opened are always told, as an operator needs them; the rest
// (closed, a probe that failed) only with --verbose.
class VerboseLog : public EventLog {
 public:
  VerboseLog(EventLog &console, bool verbose) : console_(console), verbose_(verbose) {}
  void Event(const std::string &line) override {
    EventId id = ClassifyLine(line).id;
    if (verbose_ || id == EventId::BoardLost || id == EventId::BoardOpened || id == EventId::BoardNotOpened)
      console_.Event(line);
  }

 private:
  EventLog &console_;
  bool verbose_;
};

ModbusServerConfig ModbusConfig(const Options &options) {
  ModbusServerConfig config;
  config.listen = options.listen;
  config.allow = options.allow;
  config.maxClients = options.maxClients;
  config.idleTimeoutUs = options.idleTimeoutUs;
  config.readOnly = options.readOnly;
  config.verbose = options.verbose;
  return config;
}

HttpConfig MakeHttpConfig(const Options &options) {
  HttpConfig config;
  config.listen = options.http;
  config.hostNames = options.httpHosts;
  config.tokenFromFile = !options.httpTokenFile.empty();
  config.readOnly = options.readOnly;
  config.allow = options.allow;
  config.pollUs = options.httpPollUs;
  config.verbose = options.verbose;
  config.readsNeedLogin = options.httpLoginForReads;
  config.labelsFile = options.labelsFile;
  config.trustedProxy = options.httpTrustedProxy;
  return config;
}

std::uint32_t Milliseconds(std::uint64_t microseconds) {
  return static_cast<std::uint32_t>((microseconds + 999) / 1000);
}

}  // namespace

struct Program::Impl {
  Impl(const tobrelio::Platform &platform, const Options &options, EventLog &console)
      : options(options),
        console(console),
        events(console, options.verbose),
        manager(platform, options.boards, Milliseconds(options.boardTimeoutUs), events),
        discovery(manager),
        service(manager),
        io(0, console),
        // The listeners gate their per-connection lines on --verbose
        // themselves; what they cannot serve (no descriptor, no memory) is
        // always told.
        modbus(io, service, ModbusConfig(options), counts, console),
        httpConfig(MakeHttpConfig(options)) {
    manager.OnFailure([this] { discovery.Wake(); });
  }

  const Options &options;
  EventLog &console;
  VerboseLog events;
  ClientCounts counts;
  BoardManager manager;
  DiscoveryThread discovery;
  BoardService service;
  IoThreads io;
  ModbusServer modbus;
  HttpConfig httpConfig;
  std::unique_ptr<HttpServer> http;

  // Run() waits on it until Stop(); it has a thread of its own to wait on.
  boost::asio::io_context stopped{1};
};

Program::Program(const tobrelio::Platform &platform, const Options &options, EventLog &console)
    : impl_(std::make_unique<Impl>(platform, options, console)) {}

Program::~Program() = default;

int Program::Run(const std::function<void()> &serving) {
  Impl &impl = *impl_;
  std::string why;
  if (!impl.modbus.Bind(&why)) {
    impl.console.Event(why);
    return ExitFailed;
  }
  std::vector<std::string> panels;
  if (!impl.options.http.empty()) {
    // With a configuration file, the token is kept beside it, so that a
    // script run by an administrator finds it across restarts.
    std::string tokenFile = impl.options.httpTokenFile;
    bool made = false;
    bool ok = tokenFile.empty() && !impl.options.configFile.empty()
                  ? KeepToken(tokenFile = TokenFileBeside(impl.options.configFile), &impl.httpConfig.token,
                              &made, &why)
                  : MakeToken(tokenFile, &impl.httpConfig.token, &why);
    if (!ok) {
      impl.console.Event(why);
      return ExitFailed;
    }
    impl.httpConfig.tokenFromFile = !tokenFile.empty();
    if (made) impl.console.Event("the panel's token is kept in " + tokenFile);
    std::string warning = tokenFile.empty() ? "" : PrivateFileWarning(tokenFile);
    if (!warning.empty()) impl.console.Event(warning);
    if (!impl.options.labelsFile.empty() &&
        !LoadLabels(impl.options.labelsFile, &impl.httpConfig.labels, &why)) {
      impl.console.Event(why);
      return ExitFailed;
    }
    impl.http =
        std::make_unique<HttpServer>(impl.io, impl.service, impl.httpConfig, impl.counts, impl.console);
    if (!impl.http->Bind(&why)) {
      impl.console.Event(why);
      return ExitFailed;
    }
    panels = impl.http->PanelLines();  // before Start: then the listeners are the I/O threads'
    HttpServer *http = impl.http.get();
    impl.service.OnChange([http](int board) { http->BoardChanged(board); });
  }
  std::vector<ListenAddress> bound = impl.modbus.Bound();
  std::string warning = ExposureWarning(bound, impl.options.allow);
  if (!warning.empty()) impl.console.Event(warning);
  if (impl.http) {
    for (const std::string &line : impl.http->Warnings()) impl.console.Event(line);
  }

  // Clients are served from the moment the listeners are bound, while the
  // first pass opens the boards present (their outputs off): a probe of a
  // board that falls silent just then waits for it far longer than
  // --board-timeout, and a client that connected meanwhile gets 0x0B at once
  // for a board not open yet instead of waiting for the pass. The
  // "listening on" lines come once the pass is over, so that whoever waits
  // for them finds those boards open.
  // Connections first, so that no new call reaches the boards; then the
  // calls under way end (what is queued is answered as failed) and the
  // threads stop; the boards close last.
  auto stopAll = [&impl] {
    impl.modbus.Stop();
    if (impl.http) impl.http->Stop();
    impl.service.Stop();
    impl.io.Stop();
    impl.discovery.Stop();
    impl.manager.CloseAll();
  };
  // A thread the system will not start (a limit on threads or on memory)
  // means the server cannot serve: it says so rather than abort.
  auto cannotStart = [&](const std::exception &error) {
    impl.console.Event(std::string("cannot start a thread: ") + error.what());
    stopAll();
    return ExitFailed;
  };
  try {
    impl.service.Start();
    impl.io.Start();
  } catch (const std::exception &error) {
    return cannotStart(error);
  }
  impl.modbus.Start();
  if (impl.http) impl.http->Start();
  impl.manager.Discover();
  try {
    impl.discovery.Start();
  } catch (const std::exception &error) {
    return cannotStart(error);
  }
  for (const ListenAddress &address : bound)
    impl.console.Event("listening on " + EndpointText(address.host, address.port));
  for (const std::string &line : panels) impl.console.Event(line);
  if (serving) serving();

  auto work = boost::asio::make_work_guard(impl.stopped);
  impl.stopped.run();
  stopAll();
  impl.console.Event("stopped");
  return ExitOk;
}

void Program::Stop() { impl_->stopped.stop(); }

}  // namespace tobrelio_server
