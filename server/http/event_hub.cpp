/*
 * Pushes changes of boards and client counts to the open event streams. Requests from outside are
 * posted to home_, where the member list and the objects last shown are kept, so that these need
 * no lock. Compare broadcasts a board only when its object differs from the one last shown. While
 * there are members, Tick polls the inputs of the boards that answer, and each result returns
 * through BoardCallsDone and Polled to Compare. Text for a stream is posted to that stream's own
 * executor.
 */
#include "event_hub.h"

#include <boost/asio/post.hpp>

#include "json_text.h"

namespace tobrelio_server {

namespace {

// Runs a step of the hub's own. What it can throw is a failed allocation,
// and that must not end the I/O thread's other work: the step is lost.
template <typename Step>
void Safely(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// The hub holds its streams weakly: one that is gone by the time this runs is passed over.
void End(const std::weak_ptr<EventSink> &sink) {
  if (auto open = sink.lock()) open->End();
}

}  // namespace

std::string BoardEvent(const BoardObject &object, Clock::time_point now) {
  return "event: board\ndata: " + BoardJson(object, now) + "\n\n";
}

std::string ClientsEvent(unsigned modbus, unsigned http) {
  return "event: clients\ndata: " + ClientsJson(modbus, http) + "\n\n";
}

const char KeepAliveComment[] = ": keep-alive\n\n";

EventHub::EventHub(boost::asio::io_context &home, BoardSource &boards, const ClientCounts &counts,
                   std::chrono::microseconds pollPeriod, std::chrono::milliseconds keepAlivePeriod)
    : home_(home),
      boards_(boards),
      counts_(counts),
      pollPeriod_(pollPeriod),
      keepAlivePeriod_(keepAlivePeriod),
      timer_(std::make_unique<boost::asio::steady_timer>(home)) {
  // Each poll is one reusable call in a chain that points back into the same Poll, so the elements
  // of polls_ must stay where they are.
  for (int board = 0; board < ServedBoards; ++board) {
    Poll &poll = polls_[board];
    poll.hub = this;
    poll.call.board = board;
    poll.call.op = BoardOp::ReadInputs;
    poll.chain.calls = &poll.call;
    poll.chain.count = 1;
    poll.chain.done = &poll;
  }
}

bool EventHub::Add(const std::shared_ptr<EventSink> &sink, boost::asio::any_io_executor executor) {
  // Takes a place before the stream joins. A failed exchange loads the current count into open and
  // the limit is tested again: of two callers racing for the last place, one gets it and the other
  // then reads MaxStreams and is refused.
  unsigned open = streams_.load();
  do {
    if (open >= MaxStreams || stopped_.load()) return false;
  } while (!streams_.compare_exchange_weak(open, open + 1));
  Member member{sink, sink.get(), std::move(executor)};
  auto self = shared_from_this();
  try {
    boost::asio::post(home_, [self, member] {
      try {
        self->Join(member);
      } catch (...) {
        // No memory to show it the boards: the stream ends, and its client
        // opens another.
        Safely([&] { boost::asio::post(member.executor, [sink = member.sink] { End(sink); }); });
      }
    });
  } catch (...) {
    // The join was never queued, so the place taken above is given back here.
    --streams_;
    throw;
  }
  return true;
}

// Gives back the place that Add took. The pointer serves only as an identity to compare, never to
// reach the sink, which may be gone when Leave runs.
void EventHub::Remove(const EventSink *sink) {
  --streams_;
  auto self = shared_from_this();
  boost::asio::post(home_, [self, sink] { self->Leave(sink); });
}

void EventHub::BoardChanged(int board) {
  // Without streams nothing is shown: the next stream compares afresh.
  if (streams_.load() == 0 || board < 0 || board >= ServedBoards) return;
  auto self = shared_from_this();
  boost::asio::post(home_, [self, board] { Safely([&] { self->Compare(board); }); });
}

void EventHub::Stop() {
  // Only the first call goes on; from here Add refuses and a Join still queued ends its stream.
  if (stopped_.exchange(true)) return;
  auto self = shared_from_this();
  boost::asio::post(home_, [self] {
    for (const Member &member : self->members_) {
      Safely([&] { boost::asio::post(member.executor, [sink = member.sink] { End(sink); }); });
    }
    self->members_.clear();
    if (self->timer_) self->timer_->cancel();
  });
}

void EventHub::Drop() { timer_.reset(); }

void EventHub::Join(const Member &member) {
  if (stopped_.load()) {
    boost::asio::post(member.executor, [sink = member.sink] { End(sink); });
    return;
  }
  // What the streams open already have not seen yet they get first, so that
  // every stream has been shown the same.
  std::string first;
  const Clock::time_point now = Clock::now();
  for (int board = 0; board < ServedBoards; ++board) {
    // Compare leaves shown_[board] filled, so it can be dereferenced below. The new member is
    // listed only after this loop, or it would get these changes twice.
    Compare(board);
    first += BoardEvent(*shown_[board], now);
  }
  ClientsChanged();
  first += ClientsEvent(modbusShown_, httpShown_);
  members_.push_back(member);
  Deliver(member, std::make_shared<const std::string>(std::move(first)));
  // One timer loop serves all streams; a second Tick chain would double the polling.
  if (!ticking_) {
    ticking_ = true;
    lastKeepAlive_ = std::chrono::steady_clock::now();
    Tick();
  }
}

void EventHub::Leave(const EventSink *sink) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->id == sink) {
      members_.erase(it);
      return;
    }
  }
}

void EventHub::Compare(int board) {
  BoardObject object = ObjectOf(boards_.Snapshot(board), boards_.Notes(board));
  if (shown_[board] && *shown_[board] == object) return;
  // Kept even with no members to tell, as Join builds a new stream's first text from it.
  shown_[board] = object;
  Broadcast(BoardEvent(object, Clock::now()));
}

bool EventHub::ClientsChanged() {
  const unsigned modbus = counts_.modbus.load(), http = counts_.http.load();
  if (clientsShown_ && modbus == modbusShown_ && http == httpShown_) return false;
  clientsShown_ = true;
  modbusShown_ = modbus;
  httpShown_ = http;
  return true;
}

void EventHub::Broadcast(const std::string &text) {
  if (members_.empty()) return;
  auto shared = std::make_shared<const std::string>(text);
  for (const Member &member : members_) Deliver(member, shared);
}

void EventHub::Deliver(const Member &member, const std::shared_ptr<const std::string> &text) {
  boost::asio::post(member.executor, [sink = member.sink, text] {
    if (auto open = sink.lock()) open->Send(text);
  });
}

void EventHub::Tick() {
  if (members_.empty() || stopped_.load() || !timer_) {
    ticking_ = false;
    return;
  }
  for (int board = 0; board < ServedBoards; ++board) {
    Poll &poll = polls_[board];
    // A poll still under way is left alone, because its call and chain are in use until the result
    // is back; a slow board thus skips rounds without holding up the others.
    if (poll.underWay.load() || boards_.Snapshot(board).state != 0) continue;
    // Both are set before Run, since the completion, on the worker's thread, takes keep and may
    // clear underWay.
    poll.underWay = true;
    poll.keep = shared_from_this();
    boards_.Run(poll.chain);
  }
  if (ClientsChanged()) Broadcast(ClientsEvent(modbusShown_, httpShown_));
  const auto now = std::chrono::steady_clock::now();
  // Tested once a round, so the comment may come late: with rounds of 50 ms and a period of 120 ms
  // it goes out at about 150 ms.
  if (now - lastKeepAlive_ >= keepAlivePeriod_) {
    lastKeepAlive_ = now;
    Broadcast(KeepAliveComment);
  }
  Arm();
}

void EventHub::Arm() {
  timer_->expires_after(pollPeriod_);
  auto self = shared_from_this();
  timer_->async_wait([self](const boost::system::error_code &error) {
    if (error) {
      self->ticking_ = false;
      return;
    }
    try {
      self->Tick();
    } catch (...) {
      // No memory for this round: the next stream to open starts again.
      self->ticking_ = false;
    }
  });
}

void EventHub::Polled(int board) {
  // Cleared before Compare, so that a failure in there can't keep the board from being polled
  // again.
  polls_[board].underWay = false;
  Compare(board);
}

void EventHub::Poll::BoardCallsDone() {
  // The worker's thread: the result goes home, and the hub lives until then.
  auto self = std::move(keep);
  const int board = call.board;
  try {
    boost::asio::post(self->home_, [self, board] { Safely([&] { self->Polled(board); }); });
  } catch (...) {
    // No memory for the hand-off: the next round polls the board again.
    underWay = false;
  }
}

}  // namespace tobrelio_server
