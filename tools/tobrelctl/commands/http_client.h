// A board server's HTTP API as the tool speaks it: one request at a time on
// a connection of its own, and the event stream. Every wait is bounded: a
// server that does not answer, or that goes away, fails the call with a
// reason instead of holding the tool.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "server_url.h"

namespace tobrelctl {

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

// One event of the stream: its name ("board", "clients") and its data.
struct StreamEvent {
  std::string name;
  std::string data;
};

class ServerClient {
 public:
  // `token`: sent as X-Tobrelio-Token when not empty. `bound`: the longest
  // a request may take, from resolving the name to the answer's last byte.
  ServerClient(const ServerUrl &url, const std::string &token, std::chrono::milliseconds bound);
  ~ServerClient();
  ServerClient(const ServerClient &) = delete;
  ServerClient &operator=(const ServerClient &) = delete;

  // `path` after the URL's own ("/api/boards/3"); `body` JSON or "" for none.
  // False with `why` when no answer came (whatever its status, an answer is
  // true).
  bool Request(const std::string &method, const std::string &path, const std::string &body,
               HttpAnswer *answer, std::string *why);

  // GET /api/events: true once the server has answered 200 and the stream
  // runs; otherwise false with `why`, and `answer` holds an answer that
  // came (status 0 when none did).
  bool OpenEvents(HttpAnswer *answer, std::string *why);

  enum class Next { Event, Quiet, Failed };
  // The stream's next event, waiting at most `wait`: Quiet when none came
  // in that time (a comment that keeps the stream alive counts as nothing
  // but resets `Silence`), Failed with `why` when the stream ended.
  Next NextEvent(std::chrono::milliseconds wait, StreamEvent *event, std::string *why);

  // How long the stream has sent nothing at all, not even a comment.
  std::chrono::milliseconds Silence() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tobrelctl
