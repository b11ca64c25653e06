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
#include "modbus_server.h"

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
    if (!MakeToken(impl.options.httpTokenFile, &impl.httpConfig.token, &why)) {
      impl.console.Event(why);
      return ExitFailed;
    }
    impl.http =
        std::make_unique<HttpServer>(impl.io, impl.service, impl.httpConfig, impl.counts, impl.console);
    if (!impl.http->Bind(&why)) {
      impl.console.Event(why);
      return ExitFailed;
    }
    panels = impl.http->Bound();  // before Start: then the listeners are the I/O threads'
    HttpServer *http = impl.http.get();
    impl.service.OnChange([http](int board) { http->BoardChanged(board); });
  }
  std::vector<ListenAddress> bound = impl.modbus.Bound();
  std::string warning = ExposureWarning(bound, impl.options.allow);
  if (!warning.empty()) impl.console.Event(warning);
  if (impl.http) {
    for (const std::string &line : impl.http->Warnings()) impl.console.Event(line);
  }

  // The boards present now are open, their outputs off, before the first
  // client can connect.
  impl.manager.Discover();
  try {
    impl.service.Start();
    impl.discovery.Start();
    impl.io.Start();
  } catch (const std::exception &error) {
    // The system would not start one more thread (a limit on threads or on
    // memory): the server cannot serve, and says so rather than abort.
    impl.console.Event(std::string("cannot start a thread: ") + error.what());
    impl.service.Stop();
    impl.io.Stop();
    impl.discovery.Stop();
    impl.manager.CloseAll();
    return ExitFailed;
  }
  impl.modbus.Start();
  if (impl.http) impl.http->Start();
  for (const ListenAddress &address : bound)
    impl.console.Event("listening on " + EndpointText(address.host, address.port));
  for (const std::string &address : panels) impl.console.Event("panel at http://" + address + "/");
  if (serving) serving();

  auto work = boost::asio::make_work_guard(impl.stopped);
  impl.stopped.run();

  // Connections first, so that no new call reaches the boards; then the
  // calls under way end (what is queued is answered as failed) and the
  // threads stop; the boards close last.
  impl.modbus.Stop();
  if (impl.http) impl.http->Stop();
  impl.service.Stop();
  impl.io.Stop();
  impl.discovery.Stop();
  impl.manager.CloseAll();
  return ExitOk;
}

void Program::Stop() { impl_->stopped.stop(); }

}  // namespace tobrelio_server
