#include "http_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <list>
#include <optional>
#include <sstream>

#include "accept_failures.h"
#include "api.h"
#include "assets.h"
#include "event_hub.h"
#include "security.h"
#include "socket_options.h"
#include "tobrelio_common/mutex.h"

namespace tobrelio_server {

using tobrelio::common::Mutex;

namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Windows lets SO_REUSEADDR bind a port another program listens on; only
// POSIX systems need it, to bind again at once after a stop.
#ifdef _WIN32
constexpr bool ReuseAddress = false;
#else
constexpr bool ReuseAddress = true;
#endif

constexpr unsigned MaxConnections = 64;
constexpr std::size_t HeaderLimit = 8 * 1024;
constexpr std::size_t BodyLimit = 4 * 1024;
// A request that fills its header and body limits, and the start of the
// next one that came with it.
constexpr std::size_t InputLimit = 2 * (HeaderLimit + BodyLimit);
constexpr std::size_t EventBacklog = 64 * 1024;
constexpr auto RequestTime = 10s;  // for the whole of each request, idle time before it included
constexpr auto ResponseTime = 10s;
constexpr auto EventTime = 20s;  // for each write to an event stream
constexpr auto CallsTime = 30s;  // for the board service to answer
constexpr auto KeepAlivePeriod = 15s;
// After a response that ends the connection: how long, and how much, of
// what the client still sends is read and dropped before the close, so that
// the close does not reset the connection before the client has read the
// response.
constexpr auto LingerTime = 2s;
constexpr std::size_t LingerBytes = 64 * 1024;

std::string PeerText(const tcp::endpoint &endpoint) {
  return EndpointText(endpoint.address().to_string(), endpoint.port());
}

// What the Host header must name: an IPv4 client of a dual-stack socket
// reached the IPv4 address.
boost::asio::ip::address Unmapped(const boost::asio::ip::address &address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

void Log(EventLog &log, const std::string &line) {
  try {
    log.Event(line);
  } catch (...) {
    // No memory for the line: the event goes unreported.
  }
}

class ServiceSource : public BoardSource {
 public:
  explicit ServiceSource(BoardService &boards) : boards_(boards) {}
  BoardSnapshot Snapshot(int board) const override { return boards_.Snapshot(board); }
  void Run(CallChain &chain) override { boards_.Run(chain); }

 private:
  BoardService &boards_;
};

struct Listener {
  Listener(tcp::acceptor made, std::string given, bool mayWrite)
      : acceptor(std::move(made)),
        host(std::move(given)),
        writable(mayWrite),
        retry(acceptor.get_executor()) {}
  tcp::acceptor acceptor;
  std::string host;  // as given
  bool writable = false;
  boost::asio::steady_timer retry;  // its own: each listener waits for room by itself
};

class Session;

// The server's state, shared by its connections: they may outlive the
// HttpServer object in the I/O contexts' queues.
struct Server : std::enable_shared_from_this<Server> {
  Server(IoThreads &io, BoardService &boards, const HttpConfig &config, ClientCounts &counts, EventLog &log)
      : io(io),
        source(boards),
        config(config),
        counts(counts),
        log(log),
        api(
            ApiConfig{config.hostNames, config.token, config.readOnly},
            [this](int board) { return source.Snapshot(board); }, counts, PanelAssets()),
        hub(std::make_shared<EventHub>(io.context(0), source, counts,
                                       std::chrono::microseconds(config.pollUs), KeepAlivePeriod)) {}

  void Accept(Listener &listener);
  void Accepted(Listener &listener, tcp::socket socket);
  void Forget(Session *session);

  IoThreads &io;
  ServiceSource source;
  const HttpConfig config;
  ClientCounts &counts;
  EventLog &log;
  const Api api;
  std::shared_ptr<EventHub> hub;
  std::list<Listener> listeners;  // context(0)'s thread only, after Bind
  AcceptFailures failures;        // context(0)'s thread, as the listeners
  DescriptorReserve reserve;
  Mutex lock;
  std::list<std::shared_ptr<Session>> sessions;  // under `lock`; counts.http is their number
  std::atomic<bool> stopping{false};
};

// One connection, on one I/O thread: requests and their responses one after
// the other, until it becomes an event stream. Everything but the board
// service's answers and CloseSoon runs on that thread.
class Session : public std::enable_shared_from_this<Session>, public EventSink {
 public:
  Session(Server &server, tcp::socket socket, Arrival arrival, std::string peer)
      : server_(server.shared_from_this()),
        stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        buffer_(InputLimit),
        arrival_(std::move(arrival)),
        peer_(std::move(peer)) {}

  boost::asio::any_io_executor executor() { return stream_.get_executor(); }

  void Start() {
    Guard([&] {
      error_code ignored;
      stream_.socket().set_option(tcp::no_delay(true), ignored);
      // A vanished peer of an event stream, which sends nothing, is found.
      EnableKeepAlive(stream_.socket());
      Read();
    });
  }

  // From any thread: the connection closes on its own thread.
  void CloseSoon(const char *why) {
    auto self = shared_from_this();
    boost::asio::post(executor(), [self, why] { self->Close(why); });
  }

  void Send(const std::shared_ptr<const std::string> &text) override {
    Guard([&] {
      if (closed_) return;
      if (waiting_ + text->size() > EventBacklog) {
        Close("closed: it does not take its events");
        return;
      }
      events_.push_back(text);
      waiting_ += text->size();
      if (!writing_) WriteEvents();
    });
  }

  void End() override { Close("closed: the server stops"); }

 private:
  // Board calls under way: the chains, and one CallsDone for each.
  struct Calls {
    struct Run : CallsDone {
      CallChain chain;
      std::shared_ptr<Calls> keep;  // the calls live while this chain is under way
      void BoardCallsDone() override;
    };
    std::shared_ptr<Session> session;
    CallsPlan plan;
    std::vector<Run> runs;
    std::size_t left = 0;  // chains not yet returned, on the session's thread
  };

  // Runs a step; whatever it throws (no memory, say) closes this connection
  // and no other.
  template <typename Step>
  void Guard(Step step) {
    try {
      step();
    } catch (const std::exception &) {
      Close("closed: out of memory or another resource");
    }
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(HeaderLimit);
    parser_->body_limit(BodyLimit);
    stream_.expires_after(RequestTime);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](const error_code &error, std::size_t) {
      self->Guard([&] { self->Received(error); });
    });
  }

  void Received(const error_code &error) {
    if (closed_) return;
    if (!error) {
      Handle();
    } else if (error == http::error::end_of_stream || error == boost::asio::error::eof) {
      Close("closed by the client");
    } else if (error == boost::beast::error::timeout) {
      Close("closed: no whole request in time");
    } else if (error == http::error::body_limit) {
      Answer(ErrorResponse(413, "the body is larger than " + std::to_string(BodyLimit) + " bytes", {}), true);
    } else if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      Answer(ErrorResponse(431, "the header is larger than " + std::to_string(HeaderLimit) + " bytes", {}),
             true);
    } else if (error.category() == http::make_error_code(http::error::bad_target).category()) {
      Answer(ErrorResponse(400, "the request is not valid HTTP/1.1", {}), true);
    } else {
      Close("closed: connection lost");
    }
  }

  void Handle() {
    http::request<http::string_body> &message = parser_->get();
    version_ = message.version();
    keepAlive_ = message.keep_alive();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    // One of each, or none: two Host or token headers make neither count,
    // and two Origins match no origin.
    if (message.count(http::field::host) == 1) request.headers.host = std::string(message[http::field::host]);
    request.headers.hasOrigin = message.count(http::field::origin) > 0;
    if (message.count(http::field::origin) == 1)
      request.headers.origin = std::string(message[http::field::origin]);
    request.headers.hasToken = message.count("X-Tobrelio-Token") == 1;
    if (request.headers.hasToken) request.headers.token = std::string(message["X-Tobrelio-Token"]);
    if (message.count(http::field::content_type) == 1)
      request.contentType = std::string(message[http::field::content_type]);
    request.body = std::move(message.body());
    parser_.reset();

    ApiPlan plan = server_->api.Handle(request, arrival_);
    switch (plan.kind) {
      case ApiPlan::Kind::Respond:
        Answer(plan.response, false);
        break;
      case ApiPlan::Kind::Calls:
        RunCalls(std::move(plan.calls));
        break;
      case ApiPlan::Kind::Events:
        OpenStream();
        break;
    }
  }

  void Answer(const HttpResponse &answer, bool close) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), version_);
    response->set(http::field::content_type, answer.contentType);
    for (const FixedHeader &header : ResponseHeaders) response->set(header.name, header.value);
    if (!answer.allow.empty()) response->set(http::field::allow, answer.allow);
    response->body() = answer.body;
    response->keep_alive(keepAlive_ && !close);
    response->prepare_payload();
    stream_.expires_after(ResponseTime);
    auto self = shared_from_this();
    http::async_write(stream_, *response, [self, response](const error_code &error, std::size_t) {
      self->Guard([&] {
        if (error) {
          self->Close("closed: connection lost, or the response not taken in time");
        } else if (!response->keep_alive()) {
          self->Linger();
        } else {
          self->Read();
        }
      });
    });
  }

  void Linger() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(LingerTime);
    Drain(0);
  }

  void Drain(std::size_t dropped) {
    auto self = shared_from_this();
    stream_.async_read_some(boost::asio::buffer(discard_),
                            [self, dropped](const error_code &error, std::size_t got) {
                              if (error || dropped + got > LingerBytes) {
                                self->Close("closed after its response");
                                return;
                              }
                              self->Guard([&] { self->Drain(dropped + got); });
                            });
  }

  void RunCalls(CallsPlan plan) {
    auto calls = std::make_shared<Calls>();
    calls->session = shared_from_this();
    calls->plan = std::move(plan);
    calls->runs.resize(calls->plan.chains.size());
    for (std::size_t i = 0; i < calls->runs.size(); ++i) {
      Calls::Run &run = calls->runs[i];
      run.keep = calls;
      run.chain.calls = calls->plan.chains[i].data();
      run.chain.count = calls->plan.chains[i].size();
      run.chain.done = &run;
    }
    calls->left = calls->runs.size();
    calls_ = calls;
    // A board service that does not answer in time loses the client
    // nothing but this request.
    timer_.expires_after(CallsTime);
    auto self = shared_from_this();
    timer_.async_wait([self, calls](const error_code &error) {
      if (error || self->calls_ != calls) return;
      self->calls_.reset();
      self->Guard([&] { self->Answer(ErrorResponse(503, "the boards did not answer in time", {}), true); });
    });
    for (Calls::Run &run : calls->runs) server_->source.Run(run.chain);
  }

  void ChainReturned(const std::shared_ptr<Calls> &calls) {
    if (--calls->left > 0 || calls_ != calls || closed_) return;
    calls_.reset();
    timer_.cancel();
    Answer(calls->plan.finish(calls->plan.chains), false);
  }

  void OpenStream() {
    if (!server_->hub->Add(shared_from_this(), executor())) {
      Answer(ErrorResponse(
                 503, "too many event streams are open (" + std::to_string(EventHub::MaxStreams) + ")", {}),
             false);
      return;
    }
    streaming_ = true;
    // The response never ends: no length, and the connection closes after it.
    http::response<http::empty_body> header{http::status::ok, version_};
    header.set(http::field::content_type, "text/event-stream");
    for (const FixedHeader &fixed : ResponseHeaders) header.set(fixed.name, fixed.value);
    header.keep_alive(false);
    std::ostringstream text;
    text << header;
    // Ahead of the hub's first events, which come through the I/O context.
    Send(std::make_shared<const std::string>(text.str()));
    stream_.expires_never();
    Watch();
  }

  // A stream's client sends nothing more; a read sees it leave.
  void Watch() {
    auto self = shared_from_this();
    stream_.async_read_some(boost::asio::buffer(discard_), [self](const error_code &error, std::size_t) {
      if (error) {
        self->Close("closed by the client");
        return;
      }
      self->Guard([&] { self->Watch(); });
    });
  }

  void WriteEvents() {
    writing_ = true;
    stream_.expires_after(EventTime);
    auto self = shared_from_this();
    boost::asio::async_write(
        stream_, boost::asio::buffer(*events_.front()),
        [self](const error_code &error, std::size_t) { self->Guard([&] { self->EventsWritten(error); }); });
  }

  void EventsWritten(const error_code &error) {
    writing_ = false;
    if (error) {
      Close(error == boost::beast::error::timeout ? "closed: it took no events in time"
                                                  : "closed: connection lost");
      return;
    }
    waiting_ -= events_.front()->size();
    events_.pop_front();
    if (!events_.empty() && !closed_) WriteEvents();
  }

  void Close(const char *why) {
    if (closed_) return;
    closed_ = true;
    calls_.reset();
    timer_.cancel();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    if (streaming_) server_->hub->Remove(this);
    server_->Forget(this);
    if (server_->config.verbose) Log(server_->log, "HTTP client " + peer_ + " " + why);
  }

  std::shared_ptr<Server> server_;
  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer timer_;  // board calls under way
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Arrival arrival_;
  std::string peer_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  std::shared_ptr<Calls> calls_;  // the calls the response waits for
  char discard_[512];
  bool streaming_ = false;
  std::deque<std::shared_ptr<const std::string>> events_;  // the first is being written
  std::size_t waiting_ = 0;                                // bytes in `events_`
  bool writing_ = false;
  bool closed_ = false;
};

void Session::Calls::Run::BoardCallsDone() {
  // A worker's thread: the answer goes to the session's thread, and the
  // calls may end with this function.
  std::shared_ptr<Calls> keep = std::move(this->keep);
  std::shared_ptr<Session> session = keep->session;
  try {
    boost::asio::post(session->executor(),
                      [session, keep] { session->Guard([&] { session->ChainReturned(keep); }); });
  } catch (...) {
    // No memory for the hand-off: the client waits until the calls' time
    // runs out.
  }
}

void Server::Accept(Listener &listener) {
  auto self = shared_from_this();
  listener.acceptor.async_accept(io.Next(), [self, &listener](const error_code &error, tcp::socket socket) {
    if (self->stopping || error == boost::asio::error::operation_aborted) return;
    try {
      if (!error) {
        self->Accepted(listener, std::move(socket));
        unsigned closed = 0;
        if (self->failures.Served(closed))
          Log(self->log, "accepting HTTP clients again; " + std::to_string(closed) +
                             " connection attempts could not be served");
      } else if (OutOfResources(error)) {
        if (self->failures.Failed())
          Log(self->log,
              "cannot accept an HTTP client: " + error.message() + "; closing such connections until it can");
        // The client waiting in the queue hears of it; then a little wait
        // before the next try, so that a lasting shortage does not keep a
        // thread spinning.
        if (self->reserve.ShedOne(listener.acceptor)) self->failures.Closed();
        listener.retry.expires_after(10ms);
        listener.retry.async_wait([self, &listener](const error_code &cancelled) {
          if (!cancelled && !self->stopping) self->Accept(listener);
        });
        return;
      }
    } catch (const std::exception &problem) {
      // No memory for the new connection: it is closed, the others go on.
      error_code ignored;
      socket.close(ignored);
      self->failures.Closed();
      if (self->failures.Failed())
        Log(self->log, std::string("cannot serve a new HTTP client: ") + problem.what());
    }
    self->Accept(listener);
  });
}

void Server::Accepted(Listener &listener, tcp::socket socket) {
  error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;  // gone already
  const tcp::endpoint local = socket.local_endpoint(error);
  if (error) return;
  const std::string text = PeerText(peer);
  const char *refused = nullptr;
  std::shared_ptr<Session> session;
  if (!ClientAllowed(config.allow, peer.address())) {
    refused = "refused: its address is not allowed (--allow)";
  } else {
    Arrival arrival{Unmapped(local.address()).to_string(), local.port(), listener.writable};
    std::lock_guard<Mutex> locked(lock);
    if (stopping) {
      refused = "refused: the server stops";
    } else if (sessions.size() >= MaxConnections) {
      refused = "refused: too many HTTP connections are open";
    } else {
      session = std::make_shared<Session>(*this, std::move(socket), std::move(arrival), text);
      sessions.push_front(session);
      ++counts.http;
    }
  }
  if (refused != nullptr) {
    // A FIN, not a reset: the client sees the server close.
    socket.shutdown(tcp::socket::shutdown_send, error);
    socket.close(error);
    if (config.verbose) Log(log, "HTTP client " + text + " " + refused);
    return;
  }
  if (config.verbose)
    Log(log, "HTTP client " + text + " connected (" + std::to_string(counts.http.load()) + " of " +
                 std::to_string(MaxConnections) + ")");
  // The connection's own thread starts it.
  boost::asio::post(session->executor(), [session] { session->Start(); });
}

void Server::Forget(Session *session) {
  std::lock_guard<Mutex> locked(lock);
  // Gone from the list already when the server was destroyed.
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->get() == session) {
      sessions.erase(it);
      --counts.http;
      return;
    }
  }
}

}  // namespace

struct HttpServer::Impl {
  std::shared_ptr<Server> server;
};

HttpServer::HttpServer(IoThreads &io, BoardService &boards, const HttpConfig &config, ClientCounts &counts,
                       EventLog &log)
    : impl_(std::make_unique<Impl>(Impl{std::make_shared<Server>(io, boards, config, counts, log)})) {}

HttpServer::~HttpServer() {
  Stop();
  // No thread runs the contexts any more. Connections hold the server's
  // state and it holds them, and what is still queued in the contexts may
  // hold both: the listeners, the timers and the list go here, while their
  // contexts are still there.
  Server &server = *impl_->server;
  server.hub->Drop();
  server.listeners.clear();
  std::list<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<Mutex> locked(server.lock);
    sessions.swap(server.sessions);
    server.counts.http -= static_cast<unsigned>(sessions.size());
  }
}

bool HttpServer::Bind(std::string *why) {
  Server &server = *impl_->server;
  for (const ListenAddress &listen : server.config.listen) {
    error_code error;
    tcp::endpoint endpoint(boost::asio::ip::make_address(listen.host, error), listen.port);
    tcp::acceptor acceptor(server.io.context(0));
    if (!error) acceptor.open(endpoint.protocol(), error);
    if (!error && ReuseAddress) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    // [::] and 0.0.0.0 may both be listened on.
    if (!error && endpoint.address().is_v6()) acceptor.set_option(boost::asio::ip::v6_only(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) {
      *why = "cannot listen on " + EndpointText(listen.host, listen.port) + ": " + error.message();
      server.listeners.clear();
      return false;
    }
    server.listeners.emplace_back(std::move(acceptor), listen.host,
                                  ListenerWritable(listen.host, server.config.tokenFromFile));
  }
  return true;
}

std::vector<std::string> HttpServer::Bound() const {
  std::vector<std::string> bound;
  for (const Listener &listener : impl_->server->listeners) {
    error_code error;
    tcp::endpoint endpoint = listener.acceptor.local_endpoint(error);
    if (!error) bound.push_back(EndpointText(listener.host, endpoint.port()));
  }
  return bound;
}

std::vector<std::string> HttpServer::Warnings() const {
  std::vector<std::string> warnings;
  const Server &server = *impl_->server;
  if (server.config.readOnly) return warnings;  // no write is taken anywhere
  for (const Listener &listener : server.listeners) {
    if (listener.writable) continue;
    error_code error;
    tcp::endpoint endpoint = listener.acceptor.local_endpoint(error);
    warnings.push_back("warning: HTTP writes are refused on " + EndpointText(listener.host, endpoint.port()) +
                       ": it is not a loopback address and no --http-token-file is given");
  }
  return warnings;
}

void HttpServer::Start() {
  auto server = impl_->server;
  boost::asio::post(server->io.context(0), [server] {
    for (Listener &listener : server->listeners) server->Accept(listener);
  });
}

void HttpServer::Stop() {
  auto server = impl_->server;
  if (server->stopping.exchange(true)) return;
  boost::asio::post(server->io.context(0), [server] {
    for (Listener &listener : server->listeners) {
      error_code ignored;
      listener.acceptor.close(ignored);
      listener.retry.cancel();
    }
  });
  server->hub->Stop();
  std::list<std::shared_ptr<Session>> open;
  {
    std::lock_guard<Mutex> locked(server->lock);
    open = server->sessions;
  }
  for (auto &session : open) session->CloseSoon("closed: the server stops");
}

void HttpServer::BoardChanged(int board) { impl_->server->hub->BoardChanged(board); }

}  // namespace tobrelio_server
