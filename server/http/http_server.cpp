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
#include <map>
#include <optional>
#include <sstream>

#include "accept_failures.h"
#include "api.h"
#include "assets.h"
#include "event_hub.h"
#include "json_text.h"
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

constexpr unsigned MaxConnections = 128;
// A client address's own share, so that one client cannot take every place;
// and its share of the event streams.
constexpr unsigned MaxPerClient = 64;
constexpr unsigned MaxStreamsPerClient = 8;
// Refused clients being told so (a 503) at once; beyond, they are closed
// without a word.
constexpr unsigned MaxRefusing = 64;
constexpr std::size_t HeaderLimit = 8 * 1024;
constexpr std::size_t BodyLimit = 4 * 1024;
// PUT /api/labels carries every name at once: 256 of up to 64 characters,
// each of which JSON may write as up to 12 bytes (a surrogate pair).
constexpr std::size_t LabelsBodyLimit = 256 * 1024;
// A request that fills its header and body limits, and the start of the
// next one that came with it.
constexpr std::size_t InputLimit = 2 * (HeaderLimit + BodyLimit);
constexpr std::size_t EventBacklog = 64 * 1024;
// A header must be whole within HeaderTime of its first byte (of the
// connection, for its first request), however slowly it trickles in; a
// body within BodyTime of its header. A keep-alive connection may wait
// KeepAliveIdle for its next request, and is the first closed to make room.
constexpr auto HeaderTime = 5s;
constexpr auto BodyTime = 5s;
constexpr auto KeepAliveIdle = 10s;
constexpr auto RefusalTime = 2s;  // to take a 503 and close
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

std::string Trimmed(const std::string &text) {
  const std::size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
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
  ServiceSource(BoardService &boards, const PanelNotes &notes) : boards_(boards), notes_(notes) {}
  BoardSnapshot Snapshot(int board) const override { return boards_.Snapshot(board); }
  void Run(CallChain &chain) override { boards_.Run(chain); }
  BoardNotes Notes(int board) const override { return notes_.Of(board); }

 private:
  BoardService &boards_;
  const PanelNotes &notes_;
};

ApiConfig MakeApiConfig(const HttpConfig &config) {
  ApiConfig api;
  api.hostNames = config.hostNames;
  api.token = config.token;
  api.tokenFromFile = config.tokenFromFile;
  api.readOnly = config.readOnly;
  api.readsNeedLogin = config.readsNeedLogin;
  api.labelsFile = config.labelsFile;
  return api;
}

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
        source(boards, notes),
        config(config),
        counts(counts),
        log(log),
        api(
            MakeApiConfig(config), [this](int board) { return source.Snapshot(board); }, notes, counts,
            PanelAssets()),
        hub(std::make_shared<EventHub>(io.context(0), source, counts,
                                       std::chrono::microseconds(config.pollUs), KeepAlivePeriod)) {
    notes.SetLabels(config.labels);
    error_code error;
    if (!config.trustedProxy.empty()) {
      const boost::asio::ip::address proxy = boost::asio::ip::make_address(config.trustedProxy, error);
      if (!error) trustedProxy = Unmapped(proxy);
    }
    // A read of the edge state, or new names, is news for every stream.
    notes.OnChange([hub = std::weak_ptr<EventHub>(hub)](int board) {
      if (auto open = hub.lock()) open->BoardChanged(board);
    });
  }

  void Accept(Listener &listener);
  void Accepted(Listener &listener, tcp::socket socket);
  void Forget(Session *session, bool streamed);
  void Release(Session *session);
  // Under `lock`: the idle session to close for room, of `address` only if
  // given; claimed, or null when none is idle.
  std::shared_ptr<Session> MakeRoom(const boost::asio::ip::address *address);
  void Refuse(tcp::socket socket, const std::string &why);
  bool StreamAllowed(const boost::asio::ip::address &address);
  void StreamEnded(const boost::asio::ip::address &address);

  struct ClientRecord {
    unsigned connections = 0;  // its sessions, those being evicted among them
    unsigned evicting = 0;
    unsigned streams = 0;
  };

  IoThreads &io;
  PanelNotes notes;
  ServiceSource source;
  const HttpConfig config;
  std::optional<boost::asio::ip::address> trustedProxy;  // from config.trustedProxy
  ClientCounts &counts;
  EventLog &log;
  const Api api;
  std::shared_ptr<EventHub> hub;
  std::list<Listener> listeners;  // context(0)'s thread only, after Bind
  AcceptFailures failures;        // context(0)'s thread, as the listeners
  DescriptorReserve reserve;
  Mutex lock;
  std::list<std::shared_ptr<Session>> sessions;              // under `lock`; counts.http is their number
  std::map<boost::asio::ip::address, ClientRecord> clients;  // under `lock`
  unsigned evicting = 0;                                     // under `lock`
  unsigned lingering = 0;  // under `lock`: sessions released, only waiting to close
  std::atomic<unsigned> refusing{0};
  AcceptFailures refusals;  // context(0)'s thread, as the listeners
  std::atomic<bool> stopping{false};
};

// One connection, on one I/O thread: requests and their responses one after
// the other, until it becomes an event stream. Everything but the board
// service's answers and CloseSoon runs on that thread.
class Session : public std::enable_shared_from_this<Session>, public EventSink {
 public:
  Session(Server &server, tcp::socket socket, Arrival arrival, boost::asio::ip::address address,
          std::string peer)
      : server_(server.shared_from_this()),
        peerAddress_(address),
        stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        buffer_(InputLimit),
        arrival_(std::move(arrival)),
        peer_(std::move(peer)) {}

  boost::asio::any_io_executor executor() { return stream_.get_executor(); }
  const boost::asio::ip::address &address() const { return peerAddress_; }

  // Since when it waits, idle, for its next request (steady clock ticks), or
  // 0 while it does not. Whoever sets it to 0 from another value owns that
  // wait: the connection going on with a request, or the server closing it
  // to make room (then `evicted` is set first).
  std::atomic<Clock::rep> idleSince_{0};
  std::atomic<bool> evicted{false};
  bool released = false;  // under the server's `lock`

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

  // The next request: at once when its bytes are here already (pipelined,
  // or the connection's first request), otherwise after an idle wait for
  // its first byte, during which the connection may be closed to make room.
  void Read() {
    head_ = false;
    parser_.emplace();
    parser_->header_limit(HeaderLimit);
    // The largest any request may have; HeaderReceived sets the request's own.
    parser_->body_limit(LabelsBodyLimit);
    if (buffer_.size() > 0 || first_) {
      first_ = false;
      ReadHeader();
      return;
    }
    stream_.expires_after(KeepAliveIdle);
    idleSince_.store(Clock::now().time_since_epoch().count());
    auto self = shared_from_this();
    stream_.async_read_some(buffer_.prepare(512), [self](const error_code &error, std::size_t got) {
      self->Guard([&] {
        // Claimed for closing (Server::MakeRoom): the request is not begun.
        if (self->idleSince_.exchange(0) == 0 && !error) return;
        self->buffer_.commit(got);
        if (error == boost::beast::error::timeout) {
          self->Close("closed: idle between requests for too long");
          return;
        }
        if (error) {
          self->Received(error);
          return;
        }
        self->ReadHeader();
      });
    });
  }

  void ReadHeader() {
    stream_.expires_after(HeaderTime);
    auto self = shared_from_this();
    http::async_read_header(stream_, buffer_, *parser_, [self](const error_code &error, std::size_t) {
      self->Guard([&] { self->HeaderReceived(error); });
    });
  }

  void HeaderReceived(const error_code &error) {
    if (closed_) return;
    if (error) {
      Received(error);
      return;
    }
    const std::string refusal = FramingRefusal(parser_->get());
    if (!refusal.empty()) {
      // The length of the body is unknown, and so where the next request
      // begins: the connection cannot go on (request smuggling).
      version_ = parser_->get().version();
      Answer(ErrorResponse(400, refusal, {}), true);
      return;
    }
    if (parser_->is_done()) {
      Handle();
      return;
    }
    const auto &header = parser_->get();
    const bool labels = header.method() == http::verb::put &&
                        header.target().substr(0, header.target().find_first_of("?#")) == "/api/labels";
    bodyLimit_ = labels ? LabelsBodyLimit : BodyLimit;
    if (parser_->content_length() && *parser_->content_length() > bodyLimit_) {
      Received(http::error::body_limit);
      return;
    }
    parser_->body_limit(bodyLimit_);
    stream_.expires_after(BodyTime);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](const error_code &error, std::size_t) {
      self->Guard([&] { self->Received(error); });
    });
  }

  // RFC 9112 6.1 and 6.3: a Transfer-Encoding the server does not know, or
  // one that does not end in chunked, or one beside a Content-Length.
  static std::string FramingRefusal(const http::request<http::string_body> &message) {
    std::string codings;
    unsigned fields = 0;
    for (const auto &field : message) {
      if (field.name() != http::field::transfer_encoding) continue;
      codings += (fields++ == 0 ? "" : ",") + std::string(field.value());
    }
    if (fields == 0) return "";
    if (message.count(http::field::content_length) > 0)
      return "a request may not carry both Transfer-Encoding and Content-Length";
    std::vector<std::string> list;
    std::size_t begin = 0;
    while (begin <= codings.size()) {
      std::size_t end = codings.find(',', begin);
      if (end == std::string::npos) end = codings.size();
      const std::string coding = Lower(Trimmed(codings.substr(begin, end - begin)));
      if (!coding.empty()) list.push_back(coding);
      begin = end + 1;
    }
    if (list.size() == 1 && list[0] == "chunked") return "";
    return "the only Transfer-Encoding taken is chunked, and \"" + Trimmed(codings) + "\" is not it";
  }

  void Received(const error_code &error) {
    if (closed_) return;
    if (!error) {
      Handle();
    } else if (error == http::error::end_of_stream || error == boost::asio::error::eof) {
      Close("closed by the client");
    } else if (error == boost::beast::error::timeout) {
      Close("closed: no whole request in time");
    } else if (error == http::error::partial_message) {
      Close("closed by the client in the middle of a request");
    } else if (error == http::error::body_limit) {
      Answer(ErrorResponse(413, "the body is larger than " + std::to_string(bodyLimit_) + " bytes", {}),
             true);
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
    head_ = message.method() == http::verb::head;
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    std::vector<HeaderLine> lines;
    for (const auto &field : message)
      lines.push_back({std::string(field.name_string()), std::string(field.value())});
    request.headers = HeadersOf(lines);
    if (message.count(http::field::content_type) == 1)
      request.contentType = std::string(message[http::field::content_type]);
    request.body = std::move(message.body());
    parser_.reset();

    Arrival arrival = arrival_;
    arrival.client = peerAddress_.to_string();
    // What a proxy says of the client is believed of the proxy named with
    // --http-trusted-proxy only: anyone else could claim any address, or
    // HTTPS.
    if (server_->trustedProxy && peerAddress_ == *server_->trustedProxy) {
      arrival.secure = Lower(Trimmed(request.headers.forwardedProto)) == "https";
      const std::string &chain = request.headers.forwardedFor;
      const std::string last =
          Trimmed(chain.substr(chain.rfind(',') == std::string::npos ? 0 : chain.rfind(',') + 1));
      if (!last.empty()) arrival.client = last;
    }

    ApiPlan plan = server_->api.Handle(request, arrival);
    switch (plan.kind) {
      case ApiPlan::Kind::Respond:
        Answer(plan.response, false);
        break;
      case ApiPlan::Kind::Calls:
        RunCalls(std::move(plan.calls));
        break;
      case ApiPlan::Kind::Events:
        if (head_) {
          HttpResponse answer;
          answer.contentType = "text/event-stream";
          Answer(answer, false);
        } else {
          OpenStream();
        }
        break;
    }
  }

  void Answer(const HttpResponse &answer, bool close) {
    if (!answer.event.empty()) Log(server_->log, answer.event);
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), version_);
    if (!answer.contentType.empty()) response->set(http::field::content_type, answer.contentType);
    for (const FixedHeader &header : ResponseHeaders) response->set(header.name, header.value);
    if (!answer.allow.empty()) response->set(http::field::allow, answer.allow);
    for (const HeaderLine &header : answer.headers) response->insert(header.name, header.value);
    response->body() = answer.body;
    response->keep_alive(keepAlive_ && !close);
    response->prepare_payload();
    // RFC 9110 8.6: a 204 has no content, and says no length either.
    if (answer.status == 204) response->erase(http::field::content_length);
    // HEAD: the header a GET would have, its length among it, and no body.
    if (head_) response->body().clear();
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
    // Its place is free for the next client: it only waits to close.
    server_->Release(this);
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
    streamCounted_ = server_->StreamAllowed(peerAddress_);
    if (!streamCounted_) {
      Answer(
          ErrorResponse(
              503, "this address has " + std::to_string(MaxStreamsPerClient) + " event streams open already",
              {}),
          false);
      return;
    }
    if (!server_->hub->Add(shared_from_this(), executor())) {
      server_->StreamEnded(peerAddress_);
      streamCounted_ = false;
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
    server_->Forget(this, streamCounted_);
    if (server_->config.verbose) Log(server_->log, "HTTP client " + peer_ + " " + why);
  }

  std::shared_ptr<Server> server_;
  const boost::asio::ip::address peerAddress_;  // without IPv4 mapped into IPv6
  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer timer_;  // board calls under way
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Arrival arrival_;
  std::string peer_;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool head_ = false;                  // the request being answered is a HEAD
  bool first_ = true;                  // no request read yet
  std::size_t bodyLimit_ = BodyLimit;  // the request's
  bool streamCounted_ = false;         // among its address's event streams
  std::shared_ptr<Calls> calls_;       // the calls the response waits for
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
  const boost::asio::ip::address address = Unmapped(peer.address());
  if (!ClientAllowed(config.allow, peer.address())) {
    // A FIN, not a reset: the client sees the server close.
    socket.shutdown(tcp::socket::shutdown_send, error);
    socket.close(error);
    if (config.verbose) Log(log, "HTTP client " + text + " refused: its address is not allowed (--allow)");
    return;
  }
  std::string refused;
  std::shared_ptr<Session> session, evicted;
  {
    Arrival arrival{Unmapped(local.address()).to_string(), local.port(), listener.writable, "", false};
    std::lock_guard<Mutex> locked(lock);
    ClientRecord &client = clients[address];
    if (stopping) {
      refused = "the server stops";
    } else if (client.connections - client.evicting >= MaxPerClient) {
      evicted = MakeRoom(&address);
      if (!evicted)
        refused =
            "its address has " + std::to_string(MaxPerClient) + " HTTP connections open, none of them idle";
    } else if (sessions.size() - evicting - lingering >= MaxConnections) {
      evicted = MakeRoom(nullptr);
      if (!evicted)
        refused = std::to_string(MaxConnections) + " HTTP connections are open, none of them idle";
    }
    if (refused.empty()) {
      session = std::make_shared<Session>(*this, std::move(socket), std::move(arrival), address, text);
      sessions.push_front(session);
      ++client.connections;
      ++counts.http;
    } else if (client.connections == 0) {
      clients.erase(address);
    }
  }
  if (evicted) {
    evicted->CloseSoon("closed: idle longest, its place taken by a new connection");
    if (config.verbose) Log(log, "HTTP client " + text + " takes the place of an idle keep-alive connection");
  }
  if (!refused.empty()) {
    refusals.Closed();
    if (refusals.Failed())
      Log(log, "refusing HTTP clients (503): " + refused + "; told once for the run of refusals");
    if (config.verbose) Log(log, "HTTP client " + text + " refused: " + refused);
    if (!stopping) Refuse(std::move(socket), refused);
    return;
  }
  unsigned count = 0;
  if (refusals.Served(count))
    Log(log, "taking HTTP clients again; " + std::to_string(count) + " connections were refused");
  if (config.verbose)
    Log(log, "HTTP client " + text + " connected (" + std::to_string(counts.http.load()) + " of " +
                 std::to_string(MaxConnections) + ")");
  // The connection's own thread starts it.
  boost::asio::post(session->executor(), [session] { session->Start(); });
}

std::shared_ptr<Session> Server::MakeRoom(const boost::asio::ip::address *address) {
  for (;;) {
    std::shared_ptr<Session> idlest;
    Clock::rep oldest = 0;
    for (const std::shared_ptr<Session> &session : sessions) {
      if (address != nullptr && session->address() != *address) continue;
      const Clock::rep since = session->idleSince_.load();
      if (since != 0 && (!idlest || since < oldest)) {
        idlest = session;
        oldest = since;
      }
    }
    if (!idlest) return nullptr;
    // It may have begun a request meanwhile: then it is not idle, and
    // another is looked for.
    idlest->evicted = true;
    if (idlest->idleSince_.compare_exchange_strong(oldest, 0)) {
      ++evicting;
      ++clients[idlest->address()].evicting;
      return idlest;
    }
    idlest->evicted = false;
  }
}

// A refused client is told why, with a 503 and when to try again, and the
// connection closes once it has taken that (or after RefusalTime).
class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(std::shared_ptr<Server> server, tcp::socket socket, std::string text)
      : server_(std::move(server)), stream_(std::move(socket)), text_(std::move(text)) {}
  ~Refusal() { --server_->refusing; }
  boost::asio::any_io_executor Executor() { return stream_.get_executor(); }

  void Start() {
    stream_.expires_after(RefusalTime);
    auto self = shared_from_this();
    boost::asio::async_write(stream_, boost::asio::buffer(text_),
                             [self](const error_code &error, std::size_t) {
                               if (error) return;
                               error_code ignored;
                               self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                               self->Drain(0);
                             });
  }

 private:
  // What the client sent is read and dropped until it closes: a close with
  // unread bytes would reset the connection, and the client could lose
  // the response.
  void Drain(std::size_t dropped) {
    auto self = shared_from_this();
    stream_.async_read_some(boost::asio::buffer(discard_),
                            [self, dropped](const error_code &error, std::size_t got) {
                              if (error || dropped + got > LingerBytes) return;
                              self->Drain(dropped + got);
                            });
  }

  std::shared_ptr<Server> server_;
  boost::beast::tcp_stream stream_;
  std::string text_;
  char discard_[512];
};

void Server::Refuse(tcp::socket socket, const std::string &why) {
  error_code error;
  if (refusing.fetch_add(1) >= MaxRefusing) {
    --refusing;
    socket.shutdown(tcp::socket::shutdown_send, error);
    socket.close(error);
    return;
  }
  http::response<http::string_body> response{http::status::service_unavailable, 11};
  response.set(http::field::content_type, "application/json");
  for (const FixedHeader &header : ResponseHeaders) response.set(header.name, header.value);
  response.set(http::field::retry_after, "1");
  response.body() = ErrorJson("the server is busy: " + why + "; try again in 1 s", {});
  response.keep_alive(false);
  response.prepare_payload();
  std::ostringstream text;
  text << response;
  auto refusal = std::make_shared<Refusal>(shared_from_this(), std::move(socket), text.str());
  boost::asio::post(refusal->Executor(), [refusal] { refusal->Start(); });
}

bool Server::StreamAllowed(const boost::asio::ip::address &address) {
  std::lock_guard<Mutex> locked(lock);
  ClientRecord &client = clients[address];
  if (client.streams >= MaxStreamsPerClient) return false;
  ++client.streams;
  return true;
}

void Server::StreamEnded(const boost::asio::ip::address &address) {
  std::lock_guard<Mutex> locked(lock);
  auto record = clients.find(address);
  if (record != clients.end() && record->second.streams > 0) --record->second.streams;
}

void Server::Release(Session *session) {
  std::lock_guard<Mutex> locked(lock);
  if (session->released || session->evicted) return;
  for (const std::shared_ptr<Session> &open : sessions) {
    if (open.get() != session) continue;
    session->released = true;
    ++lingering;
    auto record = clients.find(session->address());
    if (record != clients.end() && --record->second.connections == 0) clients.erase(record);
    return;
  }
}

void Server::Forget(Session *session, bool streamed) {
  std::lock_guard<Mutex> locked(lock);
  // Gone from the list already when the server was destroyed.
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->get() == session) {
      auto record = clients.find(session->address());
      if (session->released) {
        --lingering;
      } else if (record != clients.end()) {
        ClientRecord &client = record->second;
        --client.connections;
        if (session->evicted) --client.evicting;
        if (streamed) --client.streams;
        if (client.connections == 0) clients.erase(record);
      }
      if (session->evicted) --evicting;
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

std::vector<std::string> HttpServer::PanelLines() const {
  std::vector<std::string> lines;
  for (const Listener &listener : impl_->server->listeners) {
    error_code error;
    tcp::endpoint endpoint = listener.acceptor.local_endpoint(error);
    if (error) continue;
    if (!endpoint.address().is_unspecified()) {
      lines.push_back("panel at http://" + EndpointText(listener.host, endpoint.port()) + "/");
      continue;
    }
    // A browser cannot reach "0.0.0.0", and the Host check would refuse it.
    const std::string loopback = endpoint.address().is_v4() ? "127.0.0.1" : "::1";
    lines.push_back("panel at http://" + EndpointText(loopback, endpoint.port()) + "/");
    lines.push_back("the panel listens on every address of this machine (" +
                    EndpointText(listener.host, endpoint.port()) + "): from another machine, open http://" +
                    (endpoint.address().is_v4() ? "ADDRESS" : "[ADDRESS]") + ":" +
                    std::to_string(endpoint.port()) + "/ with one of this machine's addresses");
  }
  return lines;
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
