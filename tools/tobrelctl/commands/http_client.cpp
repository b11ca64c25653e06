/*
 * Speaks HTTP to the board server over blocking calls built from asynchronous Beast operations, so
 * that a deadline can end each wait. Every exchange resolves, connects, writes and reads in turn,
 * and its steps share one deadline. The event stream is opened the same way, then read in chunks
 * that are gathered as text and split into events. The I/O context runs only inside these calls,
 * on the caller's thread, so handlers need no locks. OpenEvents must succeed before NextEvent is
 * called, and a Request on the same object closes the stream's socket, because both use the one in
 * State.
 */
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace tobrelctl {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

namespace {

// The longest answer the API gives is the sixteen boards, a few kilobytes.
constexpr std::uint64_t MaxAnswerBytes = 1 << 20;
// One event is one board object; a line longer than this is no event of ours.
constexpr std::size_t MaxEventBytes = 64 * 1024;

// Gives common failures a fixed wording and leaves the rest to the system's message. The calls
// that have a time bound report timed_out themselves, with the bound in the text.
std::string Reason(const error_code &error) {
  if (error == asio::error::connection_refused) return "connection refused";
  if (error == asio::error::timed_out) return "no answer in time";
  if (error == asio::error::eof || error == http::error::end_of_stream ||
      error == http::error::partial_message)
    return "the server closed the connection";
  if (error == asio::error::connection_reset) return "the server reset the connection";
  return error.message();
}

}  // namespace

// Lives on the heap behind state_, so its address stays put while a read of the stream holds
// pointers to it between calls.
struct ServerClient::State {
  ServerUrl url;
  std::string token;
  std::chrono::milliseconds bound;
  asio::io_context io;
  tcp::resolver resolver{io};
  tcp::socket socket{io};
  // A read may take in more than it was asked for, such as body bytes behind the header. They stay
  // here, so each later read of the same answer must use this buffer.
  boost::beast::flat_buffer buffer;
  // The event stream, once open.
  std::optional<http::response_parser<http::buffer_body>> stream;
  std::string pending;  // stream bytes not yet split into events
  // Set when the stream opens and again whenever body bytes arrive; Silence measures from it.
  Clock::time_point lastHeard;
  bool reading = false;  // a read of the stream is under way
  bool readDone = false;
  error_code readError;
  // A member and not a local, since a read left under way by NextEvent still writes into it after
  // that call has returned.
  char chunk[4096];

  // Runs the operation that `start` begins until it completes or `deadline`
  // passes; then the socket is closed, which ends it, and it fails with
  // timed_out. Nothing is left under way either way.
  template <class Start>
  error_code RunUntil(Clock::time_point deadline, Start start) {
    bool done = false;
    error_code result;
    // The handler refers to locals of this call, so it must have run before the call returns.
    start([&](const error_code &error) {
      result = error;
      done = true;
    });
    // A context that has run out of work stays stopped, and would run nothing more without a
    // restart.
    io.restart();
    io.run_until(deadline);
    if (!done) {
      error_code ignored;
      resolver.cancel();
      socket.close(ignored);
      // Runs the cancelled operation's handler now, while the locals and buffers it refers to
      // still exist.
      io.restart();
      io.run();
      return asio::error::timed_out;
    }
    return result;
  }

  // Starts afresh: the old socket is closed and bytes left from an earlier answer are dropped, or
  // they would be parsed as the start of the next one. Resolving and connecting share the
  // deadline, and each resolved endpoint is tried in turn until one accepts.
  error_code Connect(Clock::time_point deadline) {
    error_code ignored;
    socket.close(ignored);
    buffer.clear();
    tcp::resolver::results_type endpoints;
    error_code error = RunUntil(deadline, [&](auto done) {
      resolver.async_resolve(url.host, url.port,
                             [&endpoints, done](const error_code &e, tcp::resolver::results_type r) {
                               endpoints = r;
                               done(e);
                             });
    });
    if (error) return error;
    return RunUntil(deadline, [&](auto done) {
      asio::async_connect(socket, endpoints, [done](const error_code &e, const tcp::endpoint &) { done(e); });
    });
  }

  http::request<http::string_body> MakeRequest(const std::string &method, const std::string &path,
                                               const std::string &body) {
    http::request<http::string_body> request{http::string_to_verb(method), url.prefix + path, 11};
    request.set(http::field::host, url.hostHeader);
    request.set(http::field::user_agent, "tobrelctl");
    request.set(http::field::accept, path == "/api/events" ? "text/event-stream" : "application/json");
    if (!token.empty()) request.set("X-Tobrelio-Token", token);
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Each request has its own connection, so the server is told to close it after the answer.
    request.keep_alive(false);
    // Sets the length header from the body, so it must come after the body is assigned.
    request.prepare_payload();
    return request;
  }

  std::string Where() const { return "the board server at http://" + url.hostHeader + url.prefix; }
};

ServerClient::ServerClient(const ServerUrl &url, const std::string &token, std::chrono::milliseconds bound)
    : state_(std::make_unique<State>()) {
  state_->url = url;
  state_->token = token;
  state_->bound = bound;
}

// Defined here because unique_ptr can delete State only where the type is complete.
ServerClient::~ServerClient() = default;

bool ServerClient::Request(const std::string &method, const std::string &path, const std::string &body,
                           HttpAnswer *answer, std::string *why) {
  State &s = *state_;
  const Clock::time_point deadline = Clock::now() + s.bound;
  error_code error = s.Connect(deadline);
  // Holds `error` by reference, so it reports whichever step failed last.
  auto failed = [&](const std::string &doing) {
    *why = doing + " " + s.Where() + ": " +
           (error == asio::error::timed_out ? "no answer within " + std::to_string(s.bound.count()) + " ms"
                                            : Reason(error));
    return false;
  };
  if (error) return failed("cannot reach");
  auto request = s.MakeRequest(method, path, body);
  error = s.RunUntil(deadline, [&](auto done) {
    http::async_write(s.socket, request, [done](const error_code &e, std::size_t) { done(e); });
  });
  if (error) return failed("cannot send the request to");
  http::response_parser<http::string_body> parser;
  parser.body_limit(MaxAnswerBytes);
  error = s.RunUntil(deadline, [&](auto done) {
    http::async_read(s.socket, s.buffer, parser, [done](const error_code &e, std::size_t) { done(e); });
  });
  error_code ignored;
  s.socket.close(ignored);
  if (error) return failed("no whole answer from");
  answer->status = parser.get().result_int();
  answer->body = parser.get().body();
  return true;
}

bool ServerClient::OpenEvents(HttpAnswer *answer, std::string *why) {
  State &s = *state_;
  answer->status = 0;
  const Clock::time_point deadline = Clock::now() + s.bound;
  error_code error = s.Connect(deadline);
  auto failed = [&](const std::string &doing) {
    *why = doing + " " + s.Where() + ": " +
           (error == asio::error::timed_out ? "no answer within " + std::to_string(s.bound.count()) + " ms"
                                            : Reason(error));
    return false;
  };
  if (error) return failed("cannot reach");
  auto request = s.MakeRequest("GET", "/api/events", "");
  error = s.RunUntil(deadline, [&](auto done) {
    http::async_write(s.socket, request, [done](const error_code &e, std::size_t) { done(e); });
  });
  if (error) return failed("cannot send the request to");
  s.stream.emplace();
  // The stream has no end to its body, so the parser's default size limit would cut it off in
  // time.
  s.stream->body_limit(boost::none);
  error = s.RunUntil(deadline, [&](auto done) {
    // Reads the header alone, since waiting for a whole body would never end on a running stream.
    http::async_read_header(s.socket, s.buffer, *s.stream,
                            [done](const error_code &e, std::size_t) { done(e); });
  });
  if (error) return failed("no answer from");
  answer->status = s.stream->get().result_int();
  if (answer->status != 200) {
    // An error answer is short: read it whole for its message.
    std::string body;
    // At most 64 chunks of 4096 bytes are kept, 256 KiB, and the request's deadline still holds.
    for (int reads = 0; reads < 64 && !s.stream->is_done(); ++reads) {
      s.stream->get().body().data = s.chunk;
      s.stream->get().body().size = sizeof s.chunk;
      error = s.RunUntil(deadline, [&](auto done) {
        http::async_read(s.socket, s.buffer, *s.stream,
                         [done](const error_code &e, std::size_t) { done(e); });
      });
      // The parser lowers size to the space left: with 3996 left of 4096, 100 bytes came. They are
      // kept even if the read then failed.
      body.append(s.chunk, sizeof s.chunk - s.stream->get().body().size);
      // need_buffer only says that the chunk is full and another is needed.
      if (error && error != http::error::need_buffer) break;
    }
    answer->body = body;
    *why = s.Where() + " answered " + std::to_string(answer->status) + " to the event stream";
    error_code ignored;
    s.socket.close(ignored);
    return false;
  }
  s.lastHeard = Clock::now();
  return true;
}

// Takes an event from the pending text if a whole one is there, otherwise reads a chunk and looks
// again. The deadline is fixed at entry, so keep-alive comments do not prolong the wait.
ServerClient::Next ServerClient::NextEvent(std::chrono::milliseconds wait, StreamEvent *event,
                                           std::string *why) {
  State &s = *state_;
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    // Events end with an empty line; lines end with LF (or CR LF).
    for (;;) {
      std::size_t end = s.pending.find("\n\n");
      std::size_t crlf = s.pending.find("\r\n\r\n");
      std::size_t skip = 2;
      // Whichever blank line comes first ends the event. For "data: 1" followed by CR LF CR LF,
      // end is 7 and skip is 4, so 11 characters leave pending.
      if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) {
        end = crlf;
        skip = 4;
      }
      if (end == std::string::npos) break;
      std::string block = s.pending.substr(0, end);
      s.pending.erase(0, end + skip);
      StreamEvent found{"message", ""};
      bool hasData = false;
      std::size_t at = 0;
      while (at <= block.size()) {
        std::size_t lineEnd = block.find('\n', at);
        if (lineEnd == std::string::npos) lineEnd = block.size();
        std::string line = block.substr(at, lineEnd - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = lineEnd + 1;
        std::size_t colon = line.find(':');
        if (line.empty() || colon == 0) continue;  // a comment
        std::string field = line.substr(0, colon);
        // A line without a colon is a field name with an empty value.
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (field == "event") found.name = value;
        if (field == "data") {
          // Several data lines make one value: "data: a" then "data: b" gives "a", a line feed and
          // "b".
          found.data += (hasData ? "\n" : "") + value;
          hasData = true;
        }
      }
      // A block without data, such as a lone comment, is dropped and the search goes on.
      if (hasData) {
        *event = found;
        return Next::Event;
      }
    }
    // Whole events are already gone from pending, so this bounds only the unfinished one.
    if (s.pending.size() > MaxEventBytes) {
      *why = s.Where() + " sent an event longer than " + std::to_string(MaxEventBytes) + " bytes";
      return Next::Failed;
    }
    if (!s.reading) {
      // One read under way at a time: a wait that ends before it does
      // leaves it running for the next call, so no byte is lost.
      s.stream->get().body().data = s.chunk;
      s.stream->get().body().size = sizeof s.chunk;
      s.reading = true;
      s.readDone = false;
      State *self = &s;
      // Captures State and no locals, because the handler may run during a later call.
      http::async_read_some(s.socket, s.buffer, *s.stream, [self](const error_code &e, std::size_t) {
        self->readError = e;
        self->readDone = true;
      });
    }
    s.io.restart();
    s.io.run_until(deadline);
    // `reading` stays true here, so the next call resumes waiting for the same read.
    if (!s.readDone) return Next::Quiet;
    s.reading = false;
    const error_code error = s.readError;
    std::size_t got = sizeof s.chunk - s.stream->get().body().size;
    s.pending.append(s.chunk, got);
    if (got > 0) s.lastHeard = Clock::now();
    if (error && error != http::error::need_buffer) {
      *why = "the event stream of " + s.Where() + " ended: " + Reason(error);
      return Next::Failed;
    }
    if (!error && s.stream->is_done()) {
      *why = "the event stream of " + s.Where() + " ended: the server closed the connection";
      return Next::Failed;
    }
  }
}

std::chrono::milliseconds ServerClient::Silence() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state_->lastHeard);
}

}  // namespace tobrelctl
