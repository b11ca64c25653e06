// The event streams of GET /api/events, and the polling that feeds them.
//
// A stream gets, on opening, one `board` event for each board 0 to 15 and a
// `clients` event; then a `board` event whenever what the API shows of a
// board changes (board_object.h), a `clients` event when the numbers of
// clients change, and a comment every keep-alive period so that proxies and
// the client see the connection live. Every stream sees the same events in
// the same order.
//
// While at least one stream is open, the hub reads the inputs of each board
// that is open and answering once per poll period, never with two reads of
// one board under way; with no stream open it asks the boards nothing.
//
// The hub's state lives on one I/O context (`home`); its public functions
// may be called from any thread. A stream lives on its connection's own
// context, and its events are handed to it there.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board_call.h"
#include "board_object.h"
#include "board_service.h"
#include "client_counts.h"

namespace tobrelio_server {

// What the hub needs of the boards: BoardService in the program.
class BoardSource {
 public:
  virtual BoardSnapshot Snapshot(int board) const = 0;
  virtual void Run(CallChain &chain) = 0;
  // What the HTTP side knows of the board beside (panel_notes.h).
  virtual BoardNotes Notes(int /*board*/) const { return {}; }

 protected:
  ~BoardSource() = default;
};

// Where one stream's events go. Called on the executor it was added with.
class EventSink {
 public:
  // Texts are shared between the streams; the sink keeps them until sent.
  virtual void Send(const std::shared_ptr<const std::string> &text) = 0;
  // The server stops: the stream ends.
  virtual void End() = 0;

 protected:
  ~EventSink() = default;
};

// The texts of the stream.
std::string BoardEvent(const BoardObject &object, Clock::time_point now);
std::string ClientsEvent(unsigned modbus, unsigned http);
extern const char KeepAliveComment[];

class EventHub : public std::enable_shared_from_this<EventHub> {
 public:
  static constexpr unsigned MaxStreams = 32;

  EventHub(boost::asio::io_context &home, BoardSource &boards, const ClientCounts &counts,
           std::chrono::microseconds pollPeriod, std::chrono::milliseconds keepAlivePeriod);
  EventHub(const EventHub &) = delete;
  EventHub &operator=(const EventHub &) = delete;

  // Adds a stream; false (and nothing added) when MaxStreams are open or the
  // hub has stopped. The stream's first events follow soon on `executor`.
  bool Add(const std::shared_ptr<EventSink> &sink, boost::asio::any_io_executor executor);
  // The stream has ended; once for each Add that returned true.
  void Remove(const EventSink *sink);
  // A board's snapshot may have changed.
  void BoardChanged(int board);
  // Ends every stream; Add refuses from now on.
  void Stop();
  // Once no thread runs the contexts any more: lets go of the timer, which
  // belongs to `home`, so that the hub may outlive that context.
  void Drop();

  unsigned Streams() const { return streams_.load(); }

 private:
  struct Member {
    std::weak_ptr<EventSink> sink;
    const EventSink *id = nullptr;
    boost::asio::any_io_executor executor;
  };
  // One board's poll: the hub's own call, never two under way.
  struct Poll : CallsDone {
    EventHub *hub = nullptr;
    BoardCall call;
    CallChain chain;
    std::atomic<bool> underWay{false};
    std::shared_ptr<EventHub> keep;  // while under way
    void BoardCallsDone() override;
  };

  // These run on `home`.
  void Join(const Member &member);
  void Leave(const EventSink *sink);
  void Compare(int board);
  void Broadcast(const std::string &text);
  void Deliver(const Member &member, const std::shared_ptr<const std::string> &text);
  void Tick();
  void Arm();
  void Polled(int board);
  bool ClientsChanged();

  boost::asio::io_context &home_;
  BoardSource &boards_;
  const ClientCounts &counts_;
  const std::chrono::microseconds pollPeriod_;
  const std::chrono::milliseconds keepAlivePeriod_;
  std::atomic<unsigned> streams_{0};
  std::atomic<bool> stopped_{false};
  // On `home` only:
  std::unique_ptr<boost::asio::steady_timer> timer_;
  bool ticking_ = false;
  std::chrono::steady_clock::time_point lastKeepAlive_;
  std::vector<Member> members_;
  std::optional<BoardObject> shown_[ServedBoards];  // what every stream has been sent
  bool clientsShown_ = false;
  unsigned modbusShown_ = 0, httpShown_ = 0;
  Poll polls_[ServedBoards];
};

}  // namespace tobrelio_server
