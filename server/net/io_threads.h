// A small fixed set of I/O threads, each running an I/O context of its own.
// Connections are spread over them in turn; everything a connection does
// runs on its context's one thread, so a connection needs no lock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "event_log.h"

namespace tobrelio_server {

class IoThreads {
 public:
  // `count` 0: about one per core, at least 2 and at most 8.
  IoThreads(std::size_t count, EventLog &log);
  ~IoThreads();
  IoThreads(const IoThreads &) = delete;
  IoThreads &operator=(const IoThreads &) = delete;

  std::size_t size() const;
  boost::asio::io_context &context(std::size_t index);
  // The next context in turn, for a new connection (any thread).
  boost::asio::io_context &Next();

  // Runs every context on its thread until Stop(). An exception that escapes
  // a handler is logged and the context runs on.
  void Start();
  // How many times an exception has escaped a handler so far: an operation
  // that was under way then may never complete.
  unsigned Escapes() const;

  // Stops the contexts and joins their threads; handlers not yet run are
  // dropped with their contexts' work.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tobrelio_server
