#include "network_server.h"

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <list>

#include "modbus.h"

namespace tobrelio_server {

namespace {

using asio::ip::tcp;

// Windows lets SO_REUSEADDR bind a port another program listens on; only
// POSIX systems need it, to bind again at once after a stop.
#ifdef _WIN32
constexpr bool ReuseAddress = false;
#else
constexpr bool ReuseAddress = true;
#endif

std::string PeerText(const tcp::endpoint &endpoint) {
  return EndpointText(endpoint.address().to_string(), endpoint.port());
}

bool Allowed(const Options &options, const asio::ip::address &address) {
  if (address.is_v4()) return ClientAllowed(options, false, address.to_v4().to_bytes().data());
  return ClientAllowed(options, true, address.to_v6().to_bytes().data());
}

// One client: its socket on an I/O context of its own, served on its thread.
class Connection {
 public:
  Connection(BoardAccess &boards, const Options &options, EventLog &log)
      : boards_(boards), options_(options), log_(log) {}

  asio::io_context &io() { return io_; }
  tcp::socket &socket() { return socket_; }
  bool Finished() const { return finished_.load(); }

  void Start(const std::string &peer) {
    peer_ = peer;
    thread_ = std::make_unique<asio::thread>([this] { Serve(); });
  }
  // From any thread: the connection ends at its next step, or at once when
  // it waits for the client.
  void Stop() {
    stopping_ = true;
    io_.stop();
  }
  void Join() {
    if (thread_) thread_->join();
    thread_.reset();
  }

 private:
  void Serve() {
    asio::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // Reads and writes are first tried without waiting (see Transfer).
    socket_.non_blocking(true, ignored);
    std::uint8_t frame[MaxFrameSize];
    std::vector<std::uint8_t> response;
    HandlerOptions handler;
    handler.readOnly = options_.readOnly;
    const char *why = "closed by the client";
    for (;;) {
      if (!Await(
              [&](auto done) { asio::async_read(socket_, asio::buffer(frame, MbapHeaderSize), done); }, &why))
        break;
      std::size_t frameSize = 0;
      if (CheckHeader(frame, MbapHeaderSize, frameSize) != HeaderCheck::Frame) {
        why = "closed: not a Modbus TCP header";
        break;
      }
      if (!Transfer(Direction::Read, frame + MbapHeaderSize, frameSize - MbapHeaderSize, &why)) break;
      HandleFrame(boards_, handler, frame, frameSize, response);
      if (!Transfer(Direction::Write, response.data(), response.size(), &why)) break;
    }
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (options_.verbose) log_.Event("client " + peer_ + " " + why);
    finished_ = true;
  }

  enum class Direction { Read, Write };

  // The rest of a frame has mostly arrived with its header, and a response
  // mostly fits the socket's buffer at once: try the transfer without
  // waiting first, and wait (with the idle time-out) only for what is left.
  // That spares each request a wait, a timer and a turn of the I/O context.
  bool Transfer(Direction direction, std::uint8_t *data, std::size_t size, const char **why) {
    asio::error_code error;
    std::size_t done = direction == Direction::Read ? socket_.read_some(asio::buffer(data, size), error)
                                                    : socket_.write_some(asio::buffer(data, size), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      done = 0;
    } else if (error) {
      *why = error == asio::error::eof ? "closed by the client" : "closed: connection lost";
      return false;
    }
    if (done == size) return true;
    auto rest = asio::buffer(data + done, size - done);
    if (direction == Direction::Read)
      return Await([&](auto handler) { asio::async_read(socket_, rest, handler); }, why);
    return Await([&](auto handler) { asio::async_write(socket_, rest, handler); }, why);
  }

  // Runs one read or write to its end, or until the idle time-out closes the
  // socket, or until Stop(). False when it did not complete, with the reason.
  template <typename StartOp>
  bool Await(StartOp start, const char **why) {
    io_.restart();
    if (stopping_) {
      *why = "closed: the server stops";
      return false;
    }
    bool timedOut = false;
    asio::error_code result = asio::error::would_block;
    timer_.expires_after(std::chrono::microseconds(options_.idleTimeoutUs));
    timer_.async_wait([&](const asio::error_code &error) {
      // Cancelled, or expired just as the transfer ended (both handlers run
      // on this thread, the transfer's first): nothing to close.
      if (error || result != asio::error::would_block) return;
      timedOut = true;
      asio::error_code ignored;
      socket_.close(ignored);
    });
    start([&](const asio::error_code &error, std::size_t) {
      result = error;
      timer_.cancel();
    });
    io_.run();
    if (stopping_) {
      *why = "closed: the server stops";
      return false;
    }
    if (timedOut) {
      *why = "closed: idle time-out";
      return false;
    }
    if (result) {
      *why = result == asio::error::eof ? "closed by the client" : "closed: connection lost";
      return false;
    }
    return true;
  }

  BoardAccess &boards_;
  const Options &options_;
  EventLog &log_;
  asio::io_context io_{1};
  tcp::socket socket_{io_};
  asio::steady_timer timer_{io_};
  std::string peer_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::unique_ptr<asio::thread> thread_;
};

}  // namespace

struct NetworkServer::Impl {
  Impl(BoardAccess &boards, const Options &options, EventLog &log)
      : boards(boards), options(options), log(log) {}

  void Accept(tcp::acceptor &acceptor) {
    auto next = std::make_unique<Connection>(boards, options, log);
    Connection &connection = *next;
    acceptor.async_accept(connection.socket(), [this, &acceptor, next = std::move(next)](
                                                   const asio::error_code &error) mutable {
      if (error == asio::error::operation_aborted || stopping) return;
      if (!error) Admit(std::move(next));
      Accept(acceptor);
    });
  }

  void Admit(std::unique_ptr<Connection> connection) {
    Reap();
    asio::error_code error;
    tcp::endpoint peer = connection->socket().remote_endpoint(error);
    if (error) return;  // gone already
    std::string text = PeerText(peer);
    const char *refused = nullptr;
    if (!Allowed(options, peer.address()))
      refused = "refused: its address is not allowed (--allow)";
    else if (connections.size() >= options.maxClients)
      refused = "refused: --max-clients are connected already";
    if (refused != nullptr) {
      connection->socket().close(error);
      if (options.verbose) log.Event("client " + text + " " + refused);
      return;
    }
    if (options.verbose)
      log.Event("client " + text + " connected (" + std::to_string(connections.size() + 1) + " of " +
                std::to_string(options.maxClients) + ")");
    connection->Start(text);
    connections.push_back(std::move(connection));
  }

  // Joins the threads of the connections that have ended.
  void Reap() {
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->Finished()) {
        (*it)->Join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  BoardAccess &boards;
  const Options &options;
  EventLog &log;
  asio::io_context io{1};
  std::list<tcp::acceptor> acceptors;
  // Only the thread in Run() touches the list; Stop() reaches it by post.
  std::list<std::unique_ptr<Connection>> connections;
  std::atomic<bool> stopping{false};
};

NetworkServer::NetworkServer(BoardAccess &boards, const Options &options, EventLog &log)
    : impl_(std::make_unique<Impl>(boards, options, log)) {}

NetworkServer::~NetworkServer() {
  Stop();
  for (auto &connection : impl_->connections) connection->Join();
}

bool NetworkServer::Bind(std::string *why) {
  for (const ListenAddress &listen : impl_->options.listen) {
    asio::error_code error;
    tcp::endpoint endpoint(asio::ip::make_address(listen.host, error), listen.port);
    tcp::acceptor acceptor(impl_->io);
    if (!error) acceptor.open(endpoint.protocol(), error);
    if (!error && ReuseAddress) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    // [::] and 0.0.0.0 may both be listened on.
    if (!error && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      *why = "cannot listen on " + EndpointText(listen.host, listen.port) + ": " + error.message();
      impl_->acceptors.clear();
      return false;
    }
    impl_->acceptors.push_back(std::move(acceptor));
  }
  return true;
}

std::vector<std::string> NetworkServer::Bound() const {
  std::vector<std::string> bound;
  for (const tcp::acceptor &acceptor : impl_->acceptors) {
    asio::error_code error;
    tcp::endpoint endpoint = acceptor.local_endpoint(error);
    if (!error) bound.push_back(PeerText(endpoint));
  }
  return bound;
}

void NetworkServer::Run() {
  for (tcp::acceptor &acceptor : impl_->acceptors) impl_->Accept(acceptor);
  impl_->io.run();
  for (auto &connection : impl_->connections) connection->Stop();
  for (auto &connection : impl_->connections) connection->Join();
  impl_->connections.clear();
}

void NetworkServer::Stop() {
  if (impl_->stopping.exchange(true)) return;
  asio::post(impl_->io, [impl = impl_.get()] {
    for (tcp::acceptor &acceptor : impl->acceptors) {
      asio::error_code ignored;
      acceptor.close(ignored);
    }
    for (auto &connection : impl->connections) connection->Stop();
  });
}

}  // namespace tobrelio_server
