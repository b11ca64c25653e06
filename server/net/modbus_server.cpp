#include "modbus_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <list>

#include "accept_failures.h"
#include "request_handler.h"
#include "shortage_report.h"
#include "socket_options.h"
#include "tobrelio_common/mutex.h"

namespace tobrelio_server {

using tobrelio::common::Mutex;

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// Windows lets SO_REUSEADDR bind a port another program listens on; only
// POSIX systems need it, to bind again at once after a stop.
#ifdef _WIN32
constexpr bool ReuseAddress = false;
#else
constexpr bool ReuseAddress = true;
#endif

// Room for a whole frame and the start of the next one a client sent with
// it: a header that is not whole yet never needs more than MaxFrameSize.
constexpr std::size_t InputSize = 2 * MaxFrameSize;

constexpr int SendBufferSize = 64 * 1024;

std::string PeerText(const tcp::endpoint &endpoint) {
  return EndpointText(endpoint.address().to_string(), endpoint.port());
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The handler's view of the boards: what the board service knows without an
// exchange.
class ServiceView : public BoardView {
 public:
  explicit ServiceView(BoardService &boards) : boards_(boards) {}
  std::uint16_t State(int board) override { return boards_.State(board); }
  BoardStatus ReadOutputs(int board, std::uint8_t &outputs) override {
    return boards_.Outputs(board, outputs);
  }
  std::uint16_t EdgeSetting(int board) override { return boards_.EdgeSetting(board); }

 private:
  BoardService &boards_;
};

// Memory for a connection's asynchronous operation of one kind (its read,
// its write, its timer's wait), kept with the connection: one is under way
// at a time, so serving a request takes nothing from the heap, whichever
// thread starts the next read. A larger operation, or a second one, gets
// memory of its own.
class OperationMemory {
 public:
  void *Allocate(std::size_t size) {
    bool wasFree = false;
    if (size <= sizeof storage_ && inUse_.compare_exchange_strong(wasFree, true)) return storage_;
    return ::operator new(size);
  }
  void Deallocate(void *pointer) {
    if (pointer == storage_)
      inUse_ = false;
    else
      ::operator delete(pointer);
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[384];
  std::atomic<bool> inUse_{false};
};

template <typename T>
class OperationAllocator {
 public:
  using value_type = T;
  explicit OperationAllocator(OperationMemory &memory) : memory_(&memory) {}
  template <typename U>
  OperationAllocator(const OperationAllocator<U> &other) noexcept : memory_(other.memory_) {}
  T *allocate(std::size_t count) const { return static_cast<T *>(memory_->Allocate(sizeof(T) * count)); }
  void deallocate(T *pointer, std::size_t) const { memory_->Deallocate(pointer); }
  bool operator==(const OperationAllocator &other) const noexcept { return memory_ == other.memory_; }
  bool operator!=(const OperationAllocator &other) const noexcept { return memory_ != other.memory_; }

 private:
  template <typename>
  friend class OperationAllocator;
  OperationMemory *memory_;
};

// A completion handler whose operation Asio makes in `memory`.
template <typename Handler>
class InMemory {
 public:
  using allocator_type = OperationAllocator<Handler>;
  InMemory(OperationMemory &memory, Handler handler) : memory_(&memory), handler_(std::move(handler)) {}
  allocator_type get_allocator() const noexcept { return allocator_type(*memory_); }
  template <typename... Args>
  void operator()(Args &&...args) {
    handler_(std::forward<Args>(args)...);
  }

 private:
  OperationMemory *memory_;
  Handler handler_;
};

template <typename Handler>
InMemory<Handler> With(OperationMemory &memory, Handler handler) {
  return InMemory<Handler>(memory, std::move(handler));
}

// What a connection is doing, as the acceptor sees it when it looks for one
// to evict: only a connection waiting for its next request may go.
enum Phase : int { Waiting, Busy, Closed };

void Log(EventLog &log, const std::string &line) {
  try {
    log.Event(line);
  } catch (...) {
    // No memory for the line: the event goes unreported.
  }
}

// The end of a connection the server closes while the client may still be
// sending (a refused client sends its request as soon as it connects): the
// send side is shut at once, so the client reads an end of file, and what
// it sends meanwhile is read and dropped until it closes too, since a
// socket closed with bytes unread sends a reset. A client that neither
// closes nor stops sending within `bound`, or whose end of file is stuck
// behind bytes it does not read, gets the reset after all, and so does
// one still waiting when the server stops.
class Farewell : public std::enable_shared_from_this<Farewell> {
 public:
  // `draining` is the server's count, kept alive by the farewell: the I/O
  // contexts, and the farewells still queued in them, may outlive the
  // server.
  Farewell(tcp::socket socket, std::shared_ptr<std::atomic<unsigned>> draining)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), draining_(std::move(draining)) {}
  // The socket's own destructor closes it (the I/O contexts may be going
  // away, with their services): a reset, unless it closed cleanly already.
  ~Farewell() {
    if (!closed_) {
      error_code ignored;
      socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    }
    --*draining_;
  }
  Farewell(const Farewell &) = delete;
  Farewell &operator=(const Farewell &) = delete;

  // `farewell` is counted in `draining` already. Called once, with nothing
  // else under way on the socket.
  static void Start(const std::shared_ptr<Farewell> &farewell, std::chrono::microseconds bound) {
    error_code ignored;
    farewell->socket_.shutdown(tcp::socket::shutdown_send, ignored);
    farewell->timer_.expires_after(bound);
    farewell->timer_.async_wait([farewell](const error_code &error) {
      if (!error) farewell->Close(true);
    });
    farewell->Drain();
  }

 private:
  void Drain() {
    auto self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(sink_), [self](const error_code &error, std::size_t) {
      if (error) {
        self->Close(false);  // the client's FIN, or it is gone
        return;
      }
      self->Drain();
    });
  }

  void Close(bool reset) {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    timer_.cancel();
    if (reset) socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket_.cancel(ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::shared_ptr<std::atomic<unsigned>> draining_;
  std::uint8_t sink_[512];
  bool closed_ = false;
};

// Connections being closed at once, at most: past that a close resets,
// rather than hold a descriptor each for a flood of refused clients.
constexpr unsigned MaxDraining = 64;
// How long a client has to close after the server did: its end of file
// reaches it at once, unless it does not read.
constexpr std::chrono::microseconds DrainBound = std::chrono::milliseconds(500);

}  // namespace

class Connection;

// The connection whose calls this thread is handing to the board service.
thread_local Connection *runningHere = nullptr;

struct ModbusServer::Impl : std::enable_shared_from_this<ModbusServer::Impl> {
  Impl(IoThreads &io, BoardService &boards, const ModbusServerConfig &config, ClientCounts &counts,
       EventLog &log)
      : io(io), boards(boards), view(boards), config(config), counts(counts), log(log) {
    handler.readOnly = config.readOnly;
  }

  // One accept always pending on a listener: several of them take a burst
  // of connections faster (each is a round trip to the system under Wine).
  struct AcceptSlot {
    AcceptSlot(tcp::acceptor &acceptor) : acceptor(acceptor), retry(acceptor.get_executor()) {}
    tcp::acceptor &acceptor;
    boost::asio::steady_timer retry;  // made at start: waiting needs no new memory
    tcp::endpoint peer;               // the accepted client's, as the accept gives it
    bool active = false;              // an accept or a retry is pending
    // Which chain of accepts is this slot's: one whose operation may have
    // been lost (an exception escaped while it was under way) is replaced,
    // and, should it complete after all, serves its client and ends.
    unsigned generation = 0;
  };
  static constexpr int SlotsPerListener = 4;

  void Accept(AcceptSlot &slot);
  // Accepts again, or, when that cannot be started (no memory), tries later.
  void KeepAccepting(AcceptSlot &slot);
  void RetryLater(AcceptSlot &slot, std::chrono::milliseconds delay);
  void Accepted(tcp::socket socket, const tcp::endpoint &peer);
  void AcceptFailed(AcceptSlot &slot, const error_code &error);
  void NoteFailure(const std::string &why);
  void NoteSuccess();
  // Every quarter second, starts the accepts that could not be started
  // again (no memory for them, nor for a retry). Its own wait reuses the
  // memory of the one before, so it goes on when nothing else can.
  void Watch();
  // Under `lock`: makes room for one more, evicting the connection idle
  // longest when all places are taken. False when every connection is busy.
  bool MakeRoom(const std::string &newcomer);
  void Forget(Connection *connection);
  // Closes a client's socket with a clean close where it can (a Farewell).
  // Any thread, with nothing under way on the socket.
  void Part(tcp::socket socket);

  IoThreads &io;
  BoardService &boards;
  ServiceView view;
  const ModbusServerConfig config;
  HandlerOptions handler;
  ClientCounts &counts;
  EventLog &log;
  std::list<tcp::acceptor> acceptors;  // context(0)'s thread only, after Bind
  std::list<AcceptSlot> slots;         // likewise
  std::unique_ptr<boost::asio::steady_timer> watchdog;
  unsigned seenEscapes = 0;  // IoThreads::Escapes() at the watchdog's last round
  // No accept could be started, nor a retry: the next connection that
  // closes (and so frees memory) starts them again.
  std::atomic<bool> stalled{false};
  DescriptorReserve reserve;
  AcceptFailures failures;  // context(0)'s thread
  ShortageReport shortage{log};
  Mutex lock;
  std::list<std::shared_ptr<Connection>> connections;  // under `lock`
  std::atomic<bool> stopping{false};
  std::atomic<unsigned> draining{0};  // refusals waiting for their clients to close
};

// One client, on one I/O thread. Everything but BoardCallsDone runs there.
class Connection : public std::enable_shared_from_this<Connection>, public CallsDone {
 public:
  Connection(ModbusServer::Impl &server, tcp::socket socket, std::string peer)
      : server_(server.shared_from_this()),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        peer_(std::move(peer)) {
    response_.reserve(MaxFrameSize);
  }

  std::list<std::shared_ptr<Connection>>::iterator place;  // in the server's list, under its lock
  std::atomic<int> phase{Waiting};
  std::atomic<std::int64_t> waitingSince{Now()};
  const std::string &peer() const { return peer_; }
  tcp::socket::executor_type executor() { return socket_.get_executor(); }

  // The socket has the listener's keep-alive; the rest of its set-up waits
  // for its first request, since every call costs under Wine and a burst of
  // clients that connect and go must not hold up the next one. Called once,
  // on the accepting thread, before anything else uses the socket.
  void Start() {
    Guard([&] {
      // Reads and writes never wait: they are tried when the socket is ready.
      error_code ignored;
      socket_.non_blocking(true, ignored);
      ReadMore();
    });
  }

  // From any thread: the connection closes on its own thread (or, while
  // its calls run, as soon as they are done).
  void CloseSoon(const char *why) {
    auto self = shared_from_this();
    boost::asio::post(socket_.get_executor(), [self, why] {
      std::lock_guard<Mutex> locked(self->handover_);
      self->Close(why);
    });
  }

  // The calls have run. The worker that ran the last one answers at once:
  // the connection's thread does nothing with it while calls run, and one
  // hand-over between threads per request is cheaper than two. `handover_`
  // keeps a close from another thread (a stop, say) out meanwhile.
  void BoardCallsDone() override {
    auto self = std::move(inFlight_);
    if (runningHere == this) {
      // Answered without ever leaving Run(), on the thread that called it:
      // the answer goes out from the connection's own thread.
      try {
        boost::asio::post(self->socket_.get_executor(), [self] {
          std::lock_guard<Mutex> locked(self->handover_);
          self->Guard([&] { self->Answer(); });
        });
      } catch (...) {
        self->server_->shortage.Failed();
        self->Close("closed: out of memory or another resource");
      }
      return;
    }
    std::lock_guard<Mutex> locked(self->handover_);
    self->Guard([&] { self->Answer(); });
  }

 private:
  // Runs a step; whatever it throws (no memory, say) closes this connection
  // and no other.
  template <typename Step>
  void Guard(Step step) {
    try {
      step();
    } catch (const std::exception &) {
      server_->shortage.Failed();
      Close("closed: out of memory or another resource");
    }
  }

  // Reads what has come. Asio tries a read at once only when the last one
  // did not empty the socket; otherwise it waits for the socket to become
  // readable with no call to the system (the descriptor stays registered),
  // so a request costs one read.
  void ReadMore() {
    auto self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(input_ + have_, InputSize - have_),
                            With(readMemory_, [self](const error_code &error, std::size_t got) {
                              self->Guard([&] { self->Received(error, got); });
                            }));
  }

  void Received(const error_code &error, std::size_t got) {
    if (error) {
      Close(error == boost::asio::error::eof ? "closed by the client" : "closed: connection lost");
      return;
    }
    int waiting = Waiting;
    // The acceptor may have evicted this connection just now.
    if (!phase.compare_exchange_strong(waiting, Busy) && waiting == Closed) return;
    if (!talking_) {
      talking_ = true;
      error_code ignored;
      socket_.set_option(tcp::no_delay(true), ignored);
      // A fixed send buffer, room for hundreds of responses: under Wine the
      // system's buffer grows while a client that reads nothing sends on, to
      // megabytes, and the server's writes never wait, so the time-out of a
      // response nobody takes would not run for half a minute.
      socket_.set_option(boost::asio::socket_base::send_buffer_size(SendBufferSize), ignored);
      EnableKeepAlive(socket_);
    }
    have_ += got;
    lastMoved_ = Now();
    Next();
  }

  // Handles the frame at the head of the input, or reads on.
  void Next() {
    std::size_t frameSize = 0;
    switch (CheckHeader(input_, have_, frameSize)) {
      case HeaderCheck::Close:
        Close("closed: not a Modbus TCP header");
        return;
      case HeaderCheck::NeedMore:
        break;
      case HeaderCheck::Frame:
        if (have_ >= frameSize) {
          Handle(frameSize);
          return;
        }
        break;
    }
    if (have_ == 0) {
      Disarm();
      waitingSince = Now();
      phase = Waiting;
    } else {
      Arm();  // part of a frame: it must come whole within the time-out
    }
    ReadMore();
  }

  void Handle(std::size_t frameSize) {
    Disarm();
    const bool complete = request_.Begin(server_->view, server_->handler, input_, frameSize, response_);
    have_ -= frameSize;
    std::memmove(input_, input_ + frameSize, have_);
    if (complete) {
      Write();
      return;
    }
    chain_.calls = request_.calls().data();
    chain_.count = request_.calls().size();
    chain_.done = this;
    inFlight_ = shared_from_this();
    runningHere = this;
    server_->boards.Run(chain_);
    runningHere = nullptr;
  }

  void Answer() {
    if (phase.load() == Closed) return;
    request_.Finish(response_);
    Write();
  }

  // Most responses fit the socket's buffer at once: try without waiting,
  // and wait (with the time-out) only for what is left.
  void Write() {
    error_code error;
    std::size_t sent = socket_.write_some(boost::asio::buffer(response_), error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      sent = 0;
    } else if (error) {
      Close("closed: connection lost");
      return;
    }
    if (sent == response_.size()) {
      server_->shortage.Served();
      Next();
      return;
    }
    lastMoved_ = Now();
    Arm();
    WriteRest(sent);
  }

  // What the socket did not take at once, as it takes it. The time-out
  // runs from the start of the wait, not from the last piece taken: a
  // client that does not read still has the few bytes its system takes now
  // and then (as it packs its full buffer) taken from it, and would be
  // held for good.
  void WriteRest(std::size_t sent) {
    writing_ = true;
    auto self = shared_from_this();
    socket_.async_write_some(boost::asio::buffer(response_.data() + sent, response_.size() - sent),
                             With(writeMemory_, [self, sent](const error_code &failed, std::size_t more) {
                               self->writing_ = false;
                               self->Guard([&] {
                                 if (failed) {
                                   self->Close("closed: connection lost");
                                   return;
                                 }
                                 if (sent + more < self->response_.size()) {
                                   self->WriteRest(sent + more);
                                   return;
                                 }
                                 self->Disarm();
                                 self->server_->shortage.Served();
                                 self->Next();
                               });
                             }));
  }

  // The time-out bounds a stall: it runs from the last byte of a frame
  // received, or from the moment a response could not be written whole
  // (lastMoved_), not from the start of the frame.
  void Arm() {
    if (armed_) return;
    armed_ = true;
    const unsigned generation = generation_.fetch_add(1) + 1;
    Expire(generation, lastMoved_.load() + TimeoutNs());
  }

  void Expire(unsigned generation, std::int64_t at) {
    timer_.expires_after(std::chrono::nanoseconds(std::max<std::int64_t>(0, at - Now())));
    auto self = shared_from_this();
    timer_.async_wait(With(timerMemory_, [self, generation](const error_code &error) {
      if (error) return;
      // A worker may be answering meanwhile, and arm the timer again.
      std::lock_guard<Mutex> locked(self->handover_);
      if (!self->armed_ || self->generation_ != generation) return;
      const std::int64_t at = self->lastMoved_.load() + self->TimeoutNs();
      if (at > Now()) {
        self->Guard([&] { self->Expire(generation, at); });
        return;
      }
      self->Close("closed: idle time-out in the middle of a request or its response");
    }));
  }

  std::int64_t TimeoutNs() const { return static_cast<std::int64_t>(server_->config.idleTimeoutUs) * 1000; }

  void Disarm() {
    if (!armed_) return;
    armed_ = false;
    timer_.cancel();
  }

  // A clean close (a Farewell) where nothing is left in either direction; a
  // reset where a response is still unsent or a request unread, since
  // neither would ever reach its end and the client would wait for it. The
  // pending I/O is cancelled first: under Wine a close leaves an
  // overlapped write that has not finished running, and the connection
  // open with it.
  void Close(const char *why) {
    if (closed_) return;
    closed_ = true;
    phase = Closed;
    armed_ = false;
    timer_.cancel();
    error_code ignored;
    socket_.cancel(ignored);
    if (writing_ || socket_.available(ignored) > 0) {
      socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
      socket_.close(ignored);
    } else {
      // The cancelled operations complete with the socket closed already.
      server_->Part(std::move(socket_));
    }
    server_->Forget(this);
    if (server_->config.verbose) Log(server_->log, "client " + peer_ + " " + why);
  }

  std::shared_ptr<ModbusServer::Impl> server_;
  // Before the socket and the timer, so that it outlives the operations
  // they may still hold when the connection goes.
  OperationMemory readMemory_, writeMemory_, timerMemory_;
  tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::string peer_;
  std::uint8_t input_[InputSize];
  std::size_t have_ = 0;
  Request request_;
  std::vector<std::uint8_t> response_;
  CallChain chain_;
  std::shared_ptr<Connection> inFlight_;  // keeps the connection while its calls run
  // Atomic: a timer that expired just as it was disarmed may look at them
  // while a worker arms it again.
  std::atomic<bool> armed_{false};
  std::atomic<unsigned> generation_{0};
  std::atomic<std::int64_t> lastMoved_{0};  // a byte of the frame read, or its response stalled
  std::atomic<bool> writing_{false};        // part of a response waits for the socket
  Mutex handover_;
  bool closed_ = false;
  bool talking_ = false;  // a request has come: the socket is set up
};

void ModbusServer::Impl::Accept(AcceptSlot &slot) {
  auto self = shared_from_this();
  slot.acceptor.async_accept(io.Next(), slot.peer,
                             [self, &slot](const error_code &error, tcp::socket socket) {
                               slot.active = false;
                               if (self->stopping || error == boost::asio::error::operation_aborted) return;
                               if (error) {
                                 self->AcceptFailed(slot, error);
                                 return;
                               }
                               try {
                                 self->Accepted(std::move(socket), slot.peer);
                                 self->NoteSuccess();
                               } catch (const std::exception &) {
                                 // No memory for the new connection: it is closed, the others go on.
                                 error_code ignored;
                                 socket.close(ignored);
                                 self->shortage.Failed();
                               }
                               self->KeepAccepting(slot);
                             });
  slot.active = true;
}

void ModbusServer::Impl::KeepAccepting(AcceptSlot &slot) {
  try {
    Accept(slot);
  } catch (...) {
    RetryLater(slot, std::chrono::milliseconds(100));
  }
}

void ModbusServer::Impl::RetryLater(AcceptSlot &slot, std::chrono::milliseconds delay) {
  try {
    slot.retry.expires_after(delay);
    auto self = shared_from_this();
    const unsigned generation = slot.generation;
    slot.retry.async_wait([self, &slot, generation](const error_code &cancelled) {
      if (generation != slot.generation) return;
      slot.active = false;
      if (!cancelled && !self->stopping) self->KeepAccepting(slot);
    });
    slot.active = true;
  } catch (...) {
    stalled = true;
  }
}

void ModbusServer::Impl::AcceptFailed(AcceptSlot &slot, const error_code &error) {
  if (!OutOfResources(error)) {
    KeepAccepting(slot);  // the client went away before it was accepted
    return;
  }
  try {
    NoteFailure("cannot accept a client: " + error.message() + "; closing such connections until it can");
  } catch (...) {
  }
  if (reserve.ShedOne(slot.acceptor)) failures.Closed();
  // Wait a little before the next try, so that a lasting shortage does not
  // keep a thread spinning.
  RetryLater(slot, std::chrono::milliseconds(10));
}

void ModbusServer::Impl::Watch() {
  watchdog->expires_after(std::chrono::milliseconds(250));
  auto self = shared_from_this();
  watchdog->async_wait([self](const error_code &error) {
    if (error || self->stopping) return;
    // First the next round, while the memory of this one is free to take.
    self->Watch();
    const unsigned escapes = self->io.Escapes();
    const bool lost = escapes != self->seenEscapes;
    self->seenEscapes = escapes;
    for (AcceptSlot &slot : self->slots) {
      if (lost) {
        ++slot.generation;
        slot.active = false;
      }
      if (!slot.active) self->KeepAccepting(slot);
    }
  });
}

void ModbusServer::Impl::NoteFailure(const std::string &why) {
  if (failures.Failed()) Log(log, why);
}

void ModbusServer::Impl::NoteSuccess() {
  unsigned closed = 0;
  if (failures.Served(closed))
    Log(log,
        "accepting clients again; " + std::to_string(closed) + " connection attempts could not be served");
}

void ModbusServer::Impl::Accepted(tcp::socket socket, const tcp::endpoint &peer) {
  error_code error;
  std::string text = PeerText(peer);
  const char *refused = nullptr;
  std::shared_ptr<Connection> connection;
  if (!ClientAllowed(config.allow, peer.address())) {
    refused = "refused: its address is not allowed (--allow)";
  } else {
    std::lock_guard<Mutex> locked(lock);
    if (stopping) {
      refused = "refused: the server stops";
    } else if (!MakeRoom(text)) {
      refused = "refused: --max-clients are connected and none has been idle for --idle-timeout";
    } else {
      connection = std::make_shared<Connection>(*this, std::move(socket), text);
      connections.push_front(connection);
      connection->place = connections.begin();
      ++counts.modbus;
    }
  }
  if (refused != nullptr) {
    if (config.verbose) Log(log, "client " + text + " " + refused);
    Part(std::move(socket));
    return;
  }
  // From here on nothing may throw past the connection: it is in the list,
  // and only its Close takes it out.
  if (config.verbose) {
    try {
      Log(log, "client " + text + " connected (" + std::to_string(counts.modbus.load()) + " of " +
                   std::to_string(config.maxClients) + ")");
    } catch (...) {
    }
  }
  // Started here, without a hand-over that would need memory: nothing else
  // touches the new socket until its first wait ends on its own thread.
  connection->Start();
}

bool ModbusServer::Impl::MakeRoom(const std::string &newcomer) {
  if (connections.size() < config.maxClients) return true;
  // Only a client silent for longer than the idle time-out gives up its
  // place: one that polls, or has just connected to, would come back and
  // take another's, and one extra client would close them all in turn.
  const std::int64_t idleSince = Now() - static_cast<std::int64_t>(config.idleTimeoutUs) * 1000;
  std::shared_ptr<Connection> idlest;
  std::int64_t oldest = 0;
  for (const auto &connection : connections) {
    if (connection->phase.load() != Waiting) continue;
    std::int64_t since = connection->waitingSince.load();
    if (since > idleSince) continue;
    if (!idlest || since < oldest) {
      idlest = connection;
      oldest = since;
    }
  }
  int waiting = Waiting;
  if (!idlest || !idlest->phase.compare_exchange_strong(waiting, Closed)) return false;
  connections.erase(idlest->place);
  --counts.modbus;
  if (config.verbose)
    Log(log, "client " + idlest->peer() + " evicted: idle longest, past --idle-timeout; its place goes to " +
                 newcomer);
  idlest->CloseSoon("closed: evicted");
  return true;
}

void ModbusServer::Impl::Part(tcp::socket socket) {
  error_code ignored;
  if (draining.fetch_add(1) < MaxDraining) {
    std::shared_ptr<Farewell> farewell;
    try {
      farewell = std::make_shared<Farewell>(
          std::move(socket), std::shared_ptr<std::atomic<unsigned>>(shared_from_this(), &draining));
    } catch (...) {
      // No memory to wait for the client: a reset now.
      --draining;
      socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      return;
    }
    try {
      Farewell::Start(farewell, std::min(DrainBound, std::chrono::microseconds(config.idleTimeoutUs)));
    } catch (...) {
      // The farewell resets its socket as it goes.
    }
    return;
  }
  --draining;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

void ModbusServer::Impl::Forget(Connection *connection) {
  if (stalled.exchange(false)) {
    auto self = shared_from_this();
    try {
      boost::asio::post(io.context(0), [self] {
        for (AcceptSlot &slot : self->slots) {
          if (!slot.active && !self->stopping) self->KeepAccepting(slot);
        }
      });
    } catch (...) {
      stalled = true;
    }
  }
  std::lock_guard<Mutex> locked(lock);
  // An evicted connection has left the list already.
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (it->get() == connection) {
      connections.erase(it);
      --counts.modbus;
      return;
    }
  }
}

ModbusServer::ModbusServer(IoThreads &io, BoardService &boards, const ModbusServerConfig &config,
                           ClientCounts &counts, EventLog &log)
    : impl_(std::make_shared<Impl>(io, boards, config, counts, log)) {}

// The I/O threads have stopped by now (or never ran).
ModbusServer::~ModbusServer() {
  Stop();
  // Connections hold the server's state and it holds them: once no thread
  // runs any more, that ends here.
  {
    std::lock_guard<Mutex> locked(impl_->lock);
    impl_->connections.clear();
  }
  // The listeners belong to the first I/O context; handlers still queued in
  // the others may keep this state until their contexts go.
  impl_->watchdog.reset();
  impl_->slots.clear();
  impl_->acceptors.clear();
}

bool ModbusServer::Bind(std::string *why) {
  for (const ListenAddress &listen : impl_->config.listen) {
    error_code error;
    tcp::endpoint endpoint(boost::asio::ip::make_address(listen.host, error), listen.port);
    tcp::acceptor acceptor(impl_->io.context(0));
    if (!error) acceptor.open(endpoint.protocol(), error);
    if (!error && ReuseAddress) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    // [::] and 0.0.0.0 may both be listened on.
    if (!error && endpoint.address().is_v6()) acceptor.set_option(boost::asio::ip::v6_only(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    // Accepted connections take it over from their listener.
    if (!error) EnableKeepAlive(acceptor);
    if (error) {
      *why = "cannot listen on " + EndpointText(listen.host, listen.port) + ": " + error.message();
      impl_->acceptors.clear();
      return false;
    }
    impl_->acceptors.push_back(std::move(acceptor));
  }
  return true;
}

std::vector<ListenAddress> ModbusServer::Bound() const {
  std::vector<ListenAddress> bound;
  for (const tcp::acceptor &acceptor : impl_->acceptors) {
    error_code error;
    tcp::endpoint endpoint = acceptor.local_endpoint(error);
    if (!error) bound.push_back(ListenAddress{endpoint.address().to_string(), endpoint.port()});
  }
  return bound;
}

void ModbusServer::Start() {
  auto impl = impl_;
  boost::asio::post(impl->io.context(0), [impl] {
    for (tcp::acceptor &acceptor : impl->acceptors) {
      for (int i = 0; i < Impl::SlotsPerListener; ++i) {
        impl->slots.emplace_back(acceptor);
        impl->KeepAccepting(impl->slots.back());
      }
    }
    impl->watchdog = std::make_unique<boost::asio::steady_timer>(impl->io.context(0));
    impl->Watch();
  });
}

void ModbusServer::Stop() {
  if (impl_->stopping.exchange(true)) return;
  auto impl = impl_;
  boost::asio::post(impl->io.context(0), [impl] {
    for (tcp::acceptor &acceptor : impl->acceptors) {
      error_code ignored;
      acceptor.close(ignored);
    }
    for (Impl::AcceptSlot &slot : impl->slots) slot.retry.cancel();
    if (impl->watchdog) impl->watchdog->cancel();
  });
  std::list<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<Mutex> locked(impl->lock);
    open = impl->connections;
  }
  for (auto &connection : open) connection->CloseSoon("closed: the server stops");
}

}  // namespace tobrelio_server
