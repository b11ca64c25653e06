// The server as a whole, the same on every host: the board manager with its
// discovery thread and the boards' workers, the I/O threads, and Modbus TCP
// (and, with --http, the web panel and the HTTP API) over them.
#pragma once

#include <functional>
#include <memory>

#include "event_log.h"
#include "options.h"
#include "platform.h"
#include "tobrelio_common/exit_codes.h"

namespace tobrelio_server {

using tobrelio::common::ExitFailed;
using tobrelio::common::ExitOk;
using tobrelio::common::ExitUsage;

class Program {
 public:
  // `console` gets the lines the server always prints (listening addresses,
  // a board lost, opened or not opened, "stopped",
  // warnings, errors), each without the program's name; with --verbose it
  // also gets one line per connection and board event.
  Program(const tobrelio::Platform &platform, const Options &options, EventLog &console);
  ~Program();
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  // Binds every listener and serves from then on; opens the boards it
  // finds, then prints "listening on ADDRESS" per listener, calls `serving`
  // (when given) and serves until Stop(); then closes every connection and
  // every board. ExitOk after a stop, ExitFailed when an address cannot be
  // bound.
  int Run(const std::function<void()> &serving = nullptr);
  // From any thread (a signal, the console, the service manager), also
  // before Run.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
