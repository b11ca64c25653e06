/*
 * Runs a set of I/O contexts, one thread each, and hands them out in turn to new connections.
 * Start gives each context a work guard and a thread that calls run(); when a handler's exception
 * escapes, it is counted and run() is entered again. Stop undoes this, and the destructor calls
 * it, so the threads end before the contexts they use.
 */
#include "io_threads.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <exception>

#include "socket_options.h"
#include "thread.h"

namespace tobrelio_server {

struct IoThreads::Impl {
  struct Context {
    boost::asio::io_context io{1};  // one thread runs it: no locking inside
    std::unique_ptr<Thread> thread;
  };
  std::vector<std::unique_ptr<Context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> escapes{0};
  EventLog *log = nullptr;
};

IoThreads::IoThreads(std::size_t count, EventLog &log) : impl_(std::make_unique<Impl>()) {
  if (count == 0) {
    count = CoreCount();
    if (count < 2) count = 2;
    if (count > 8) count = 8;
  }
  impl_->log = &log;
  for (std::size_t i = 0; i < count; ++i) impl_->contexts.push_back(std::make_unique<Impl::Context>());
}

IoThreads::~IoThreads() { Stop(); }

std::size_t IoThreads::size() const { return impl_->contexts.size(); }

boost::asio::io_context &IoThreads::context(std::size_t index) { return impl_->contexts[index]->io; }

boost::asio::io_context &IoThreads::Next() {
  return impl_->contexts[impl_->next.fetch_add(1) % impl_->contexts.size()]->io;
}

void IoThreads::Start() {
  // All guards exist before a thread starts: run() on a context without work would return at once
  // and end its thread.
  for (auto &context : impl_->contexts) impl_->work.push_back(boost::asio::make_work_guard(context->io));
  for (auto &context : impl_->contexts) {
    Impl::Context *running = context.get();
    EventLog *log = impl_->log;
    std::atomic<unsigned> *escapes = &impl_->escapes;
    context->thread = std::make_unique<Thread>([running, log, escapes] {
      // Every handler catches what it can throw; should one not, the
      // connections of this thread must still be served.
      for (;;) {
        try {
          running->io.run();
          return;
        } catch (const std::exception &error) {
          // Counted before logging, so an escape shows in Escapes() even when the log line fails.
          ++*escapes;
          try {
            log->Event(std::string("I/O thread: ") + error.what());
          } catch (...) {
          }
        } catch (...) {
          ++*escapes;
        }
      }
    });
  }
}

unsigned IoThreads::Escapes() const { return impl_->escapes.load(); }

void IoThreads::Stop() {
  impl_->work.clear();
  // Every context is stopped before the first join, so the threads wind down together. A second
  // call finds no thread left to join.
  for (auto &context : impl_->contexts) context->io.stop();
  for (auto &context : impl_->contexts) {
    if (context->thread) context->thread->Join();
    context->thread.reset();
  }
}

}  // namespace tobrelio_server
