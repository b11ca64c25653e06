// Fuzzed platform behaviour. The input builds up to 22 simulated board
// interfaces (reported number, reply length 0 to 64 and bytes, silent,
// slow and late boards, faulty calls, device paths around 260 characters),
// plans platform events at numbered steps (a call failing once or from there
// on, an unplug, a replug, time passing, a crafted detail size, a device path
// without its terminator), and drives the seven operations through the same
// core functions the exports call, with board numbers from the whole 16-bit
// range.
//
// The oracle is a reference model of the 16 slots and of the statuses each
// call may return, the simulator's ledger (nothing alive but the open slots'
// handles and sessions, and what a release the platform refused kept; no
// release out of order; no read waiting for ever), and the caller's byte:
// untouched unless Status_Ok, and on Status_Ok the value the board's firmware
// gives (a late answer cleared away, never taken), and List's mask. A broken
// rule prints what broke and aborts, which libFuzzer reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_table.h"
#include "discovery.h"
#include "line_ops.h"
#include "protocol.h"
#include "sim.h"
#include "step_platform.h"

namespace tobrelio {
namespace {

using sim::Call;

#define ORACLE(condition, ...)                          \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "oracle: %s: ", #condition); \
      std::fprintf(stderr, __VA_ARGS__);                \
      std::fprintf(stderr, "\n");                       \
      DescribeNow();                                    \
      std::abort();                                     \
    }                                                   \
  } while (0)

// Tells the platform as the harness sees it, for the report of a finding.
void (*describe)(void *) = nullptr;
void *describing = nullptr;
void DescribeNow() {
  if (describe != nullptr) describe(describing);
}
// TOBRELIO_FUZZ_TRACE set: each operation and event is told on stderr, for
// reading a finding.
const bool trace = std::getenv("TOBRELIO_FUZZ_TRACE") != nullptr;

// A board that answers later than a probe waits leaves its answer on the way
// when the probe gives up. If the next probe of it starts before that answer
// comes, no bounded drain can see it: the probe takes it for the answer to its
// own request, and its own answer then waits on the pipe for the next
// exchange, which takes it for its value. Nothing in a reply ties it to its
// request, so the library cannot tell. The board stays one answer behind from
// then on: a later probe may even take the answer to a line operation for its
// number and open the board under another number. Neither the values read
// from such a board nor the number of the board opened are checked. The same
// holds for a line operation's answer that comes after its bound, when it is
// still on its way as the next operation clears the pipe.
bool Slow(const sim::Board &board) {
  return board.replyDelayMs > ProbeTimeoutMs || board.replyDelayMs > TransferTimeoutMs;
}

constexpr int MaxInterfaces = 22;
constexpr int MaxOperations = 48;
constexpr int MaxEvents = 12;

// One interface as the harness knows it, mirrored in the simulator.
struct Record {
  sim::Board board;
  // Its replies can come later than a probe waits (see Slow), and one may
  // still be on its way.
  bool lateRisk = false;
  bool present = true;
  int id = 0;  // the simulator's id once unplugged, for Replug
};

enum class EventKind : std::uint8_t { FailOnce, FailRun, Unplug, Replug, Advance, CraftSize, Unterminate };

// An event is armed from its step on and fires at the first call there that
// it fits: a failure fits the call kind it names (or any), the others fit any
// call. So a failure can aim at, say, the next read wherever it falls.
struct Event {
  EventKind kind;
  int step;
  std::uint32_t value;
  bool fired = false;
};

constexpr std::uint32_t CallKinds = static_cast<std::uint32_t>(sim::Call::WinUsbReadPipe) + 1;

bool Fits(const Event &event, sim::Call call) {
  if (event.kind != EventKind::FailOnce) return true;
  std::uint32_t aim = (event.value >> 8) % (CallKinds + 1);  // CallKinds: any call
  return aim == CallKinds || aim == static_cast<std::uint32_t>(call);
}

enum class OpKind : std::uint8_t {
  Open,
  Close,
  Write,
  Read,
  EdgeSet,
  EdgeRead,
  Unplug,
  Replug,
  Advance,
  Reconfigure,
  List
};

// A device path of `length` units (at least 7), different for each index.
std::u16string PathOfLength(std::size_t length, int index) {
  std::u16string path = u"\\\\.\\b";
  path.push_back(static_cast<char16_t>(u'a' + index % 26));
  path.push_back(static_cast<char16_t>(u'a' + index / 26));
  path.resize(length, u'p');
  return path;
}

class Harness {
 public:
  explicit Harness(FuzzedDataProvider &in) : in_(in) {
    describe = &Harness::Describe;
    describing = this;
    // The history (call log, every request) would only cost time here.
    simulator_.KeepHistory(false);
  }
  ~Harness() { describe = nullptr; }

  void Run() {
    int interfaces = in_.ConsumeIntegralInRange<int>(0, MaxInterfaces);
    for (int i = 0; i < interfaces; ++i) AddRecord(i);
    int events = in_.ConsumeIntegralInRange<int>(0, MaxEvents);
    for (int i = 0; i < events; ++i) {
      Event event;
      event.kind = static_cast<EventKind>(in_.ConsumeIntegralInRange<int>(0, 6));
      event.step = in_.ConsumeIntegralInRange<int>(1, 600);
      event.value = in_.ConsumeIntegral<std::uint32_t>();
      events_.push_back(event);
    }
    stepped_.SetStepHook([this](int step, Call call) { return OnStep(step, call); });
    stepped_.SetDetailHook([this](InterfaceDetail *detail, std::uint32_t detailSize, std::uint32_t *required,
                                  Bool result) { OnDetail(detail, detailSize, required, result); });
    for (int i = 0; i < MaxOperations && in_.remaining_bytes() > 0; ++i) Operate();
    stepped_.SetStepHook({});
    stepped_.SetDetailHook({});
    for (std::int16_t number = 0; number < BoardCount; ++number)
      CloseBoard(simulator_.platform(), table_, number);
    for (bool &open : open_) open = false;
    CheckLedger("after closing every board");
  }

 private:
  // ---- building the platform ----

  sim::Board NewBoard(int index) {
    sim::Board board;
    board.boardNumber = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<std::uint8_t>(0, 17)
                                          : in_.ConsumeIntegral<std::uint8_t>();
    switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
      case 4:
        board.path = PathOfLength(259, index);
        break;
      case 5:
        board.path = PathOfLength(260, index);
        break;
      case 6:
        board.path = PathOfLength(261, index);
        break;
      case 7:
        board.path = PathOfLength(262, index);
        break;
      case 8:
        board.path = PathOfLength(8, index);
        break;
      default:
        break;  // the simulator's own path
    }
    std::uint8_t faults = in_.ConsumeIntegral<std::uint8_t>();
    if (faults >= 0xE0) {
      board.failCreateFile = faults & 0x01;
      board.failInitialize = faults & 0x02;
      board.failSetPolicy = faults & 0x04;
      board.failWrite = faults & 0x08;
      board.failRead = faults & 0x10;
    }
    board.answers = in_.ConsumeIntegralInRange<int>(0, 7) != 0;
    Shape(board);
    return board;
  }

  // What a board answers and how fast.
  void Shape(sim::Board &board) {
    board.inputsWire = in_.ConsumeIntegral<std::uint8_t>();
    board.edgeWire = in_.ConsumeIntegral<std::uint8_t>();
    board.replyByte0 = in_.ConsumeIntegral<std::uint8_t>();
    board.replyLength =
        in_.ConsumeBool() ? 2 : in_.ConsumeIntegralInRange<std::uint32_t>(0, sim::MaxReplyLength);
    std::uint8_t tail = in_.ConsumeIntegral<std::uint8_t>();
    for (std::size_t i = 0; i < board.replyTail.size(); ++i)
      board.replyTail[i] = static_cast<std::uint8_t>(tail + i);
    board.writeDelayMs = Delay();
    board.replyDelayMs = Delay();
  }

  std::uint32_t Delay() {
    static const std::uint32_t delays[] = {0, 0, 0, 0, 1, 20, 999, 1000, 1001, 1500, 2500, 60000};
    return delays[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(delays) - 1)];
  }

  void AddRecord(int index) {
    Record record;
    record.board = NewBoard(index);
    record.lateRisk = Slow(record.board);
    simulator_.AddBoard(record.board);
    order_.push_back(static_cast<int>(records_.size()));
    records_.push_back(record);
  }

  int PresentCount() const { return static_cast<int>(order_.size()); }

  void UnplugAt(std::uint32_t selector) {
    if (order_.empty()) return;
    moved_ = true;
    int position = static_cast<int>(selector % order_.size());
    Record &record = records_[order_[position]];
    record.id = simulator_.Unplug(position);
    record.present = false;
    record.lateRisk = Slow(record.board);  // an unplug empties the pipe
    // A slot's session on it is dead for good, a replug notwithstanding.
    for (int i = 0; i < BoardCount; ++i)
      if (open_[i] && pinned_[i] == order_[position]) dead_[i] = true;
    // A slot that holds it keeps its dead handles until Close.
    order_.erase(order_.begin() + position);
  }

  void ReplugOne(std::uint32_t selector) {
    if (PresentCount() >= MaxInterfaces) return;
    std::vector<int> gone;
    for (std::size_t i = 0; i < records_.size(); ++i)
      if (!records_[i].present) gone.push_back(static_cast<int>(i));
    if (gone.empty()) return;
    moved_ = true;
    int index = gone[selector % gone.size()];
    int wanted = static_cast<int>((selector >> 8) % (order_.size() + 2)) - 1;  // -1: at the end
    records_[index].id = simulator_.Replug(records_[index].id, wanted);
    int position = simulator_.PositionOfId(records_[index].id);
    records_[index].present = true;
    order_.insert(order_.begin() + position, index);
  }

  // ---- platform events at numbered steps ----

  std::uint32_t OnStep(int step, Call call) {
    std::uint32_t lose = 0;
    if (failRun_ > 0 && !stepping::IsRelease(call)) {
      --failRun_;
      touched_ = true;
      if (call == Call::WinUsbReadPipe)
        lose = sim::err::DeviceNotConnected;
      else
        simulator_.FailCall(call, sim::err::DeviceNotConnected);
    }
    for (Event &event : events_) {
      if (event.fired || event.step > step || !Fits(event, call)) continue;
      event.fired = true;
      touched_ = true;
      if (trace)
        std::fprintf(stderr, "  event %d at step %d (%s), value %u\n", static_cast<int>(event.kind), step,
                     sim::CallName(call), event.value);
      switch (event.kind) {
        case EventKind::FailOnce: {
          std::vector<std::uint32_t> errors = stepping::ErrorsOf(call);
          std::uint32_t error = errors[event.value % errors.size()];
          if (stepping::IsRelease(call)) ++refused_;
          // A read timing out while an answer waits on the pipe is an answer
          // still on its way: clearing cannot see it, and the board may be
          // one answer behind from then on (see Slow).
          // The same holds for a probe's read (Open, List), which may be of
          // any present board: each one with an answer queued may be behind.
          if (call == Call::WinUsbReadPipe && error == sim::err::SemTimeout) {
            if (lineRecord_ >= 0) {
              int position = PositionOf(lineRecord_);
              if (position >= 0 && simulator_.State(position).queuedReplies > 0)
                records_[lineRecord_].lateRisk = true;
            } else {
              for (int position = 0; position < PresentCount(); ++position)
                if (simulator_.State(position).queuedReplies > 0) records_[order_[position]].lateRisk = true;
            }
          }
          // A time-out leaves the reply queued; a transfer error loses it.
          if (call == Call::WinUsbReadPipe && error != sim::err::SemTimeout)
            lose = error;
          else
            simulator_.FailCall(call, error);
          break;
        }
        case EventKind::FailRun:
          failRun_ = static_cast<int>(event.value % 40);
          break;
        case EventKind::Unplug:
          UnplugAt(event.value);
          break;
        case EventKind::Replug:
          ReplugOne(event.value);
          break;
        case EventKind::Advance:
          simulator_.AdvanceMs(event.value % 5000);
          break;
        case EventKind::CraftSize:
          craftSize_ = true;
          craftedSize_ = CraftedSize(event.value);
          break;
        case EventKind::Unterminate:
          unterminate_ = true;
          break;
      }
    }
    return lose;
  }

  static std::uint32_t CraftedSize(std::uint32_t value) {
    static const std::uint32_t sizes[] = {0,    1,     4,           6,           7,          8,   9,
                                          10,   524,   525,         526,         527,        528, 530,
                                          4096, 65536, 0x7FFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFFFu};
    std::uint32_t pick = value % (std::size(sizes) + 1);
    return pick < std::size(sizes) ? sizes[pick] : value >> 5;
  }

  void OnDetail(InterfaceDetail *detail, std::uint32_t detailSize, std::uint32_t *required, Bool result) {
    if (detail == nullptr && craftSize_ && required != nullptr) {
      *required = craftedSize_;
      craftSize_ = false;
    }
    if (detail != nullptr && result && unterminate_) {
      // Fill the rest of the record, terminator included, with path characters.
      auto *units = detail->devicePath;
      std::size_t count = (detailSize - offsetof(InterfaceDetail, devicePath)) / sizeof(WideChar);
      std::size_t i = 0;
      while (i < count && units[i] != 0) ++i;
      for (; i < count; ++i) units[i] = u'z';
      unterminate_ = false;
    }
  }

  // ---- the operations and the model ----

  std::int16_t BoardNumber() {
    return in_.ConsumeBool() ? in_.ConsumeIntegralInRange<std::int16_t>(0, 15)
                             : in_.ConsumeIntegral<std::int16_t>();
  }

  static bool InRange(std::int16_t number) { return static_cast<std::uint16_t>(number) < BoardCount; }

  void Operate() {
    auto kind = static_cast<OpKind>(in_.ConsumeIntegralInRange<int>(0, 10));
    if (trace)
      std::fprintf(stderr, "op %d at step %d, clock %llu\n", static_cast<int>(kind), stepped_.StepsTaken(),
                   static_cast<unsigned long long>(simulator_.NowMs()));
    switch (kind) {
      case OpKind::Open:
        return Open(BoardNumber());
      case OpKind::Close:
        return Close(BoardNumber());
      case OpKind::Write:
      case OpKind::Read:
      case OpKind::EdgeSet:
      case OpKind::EdgeRead:
        return Line(kind, BoardNumber());
      case OpKind::Unplug:
        return UnplugAt(in_.ConsumeIntegral<std::uint32_t>());
      case OpKind::Replug:
        return ReplugOne(in_.ConsumeIntegral<std::uint32_t>());
      case OpKind::Advance:
        return simulator_.AdvanceMs(in_.ConsumeIntegralInRange<std::uint32_t>(0, 5000));
      case OpKind::List:
        return List();
      case OpKind::Reconfigure: {
        if (order_.empty()) return;
        int position = in_.ConsumeIntegralInRange<int>(0, PresentCount() - 1);
        Record &record = records_[order_[position]];
        Shape(record.board);
        record.lateRisk = record.lateRisk || Slow(record.board);
        sim::Board &live = simulator_.BoardAt(position);
        live.inputsWire = record.board.inputsWire;
        live.edgeWire = record.board.edgeWire;
        live.replyByte0 = record.board.replyByte0;
        live.replyLength = record.board.replyLength;
        live.replyTail = record.board.replyTail;
        live.writeDelayMs = record.board.writeDelayMs;
        live.replyDelayMs = record.board.replyDelayMs;
        return;
      }
    }
  }

  // Runs one call of the library with the events armed; tells whether any fired.
  template <typename F>
  BoardStatus Call_(F call, int *steps) {
    touched_ = false;
    moved_ = false;
    int before = stepped_.StepsTaken();
    BoardStatus status = call();
    *steps = stepped_.StepsTaken() - before;
    if (trace) std::fprintf(stderr, "  status %d after %d calls\n", status, *steps);
    failRun_ = 0;
    craftSize_ = false;
    unterminate_ = false;
    return status;
  }

  // The precise outcome is known when nothing unusual happened: no event in
  // the call, no release ever refused, every open slot tied to its board, and
  // every present board answering at once with exactly two bytes and nothing
  // left queued.
  static void Describe(void *self) { static_cast<Harness *>(self)->Describe(); }
  void Describe() {
    std::string dumpText;
    char line[256];
    std::snprintf(line, sizeof line, "  %d present (simulator: %d), %d refused releases\n", PresentCount(),
                  simulator_.BoardCount(), refused_);
    dumpText += line;
    for (int position = 0; position < PresentCount(); ++position) {
      const sim::Board &b = records_[order_[position]].board;
      std::snprintf(
          line, sizeof line,
          "  position %d: record %d number %u path %zu units, answers %d, reply %u bytes, delays %u/%u ms, "
          "fails %d%d%d%d%d, queued %u\n",
          position, order_[position], b.boardNumber, b.path.size(), b.answers, b.replyLength, b.writeDelayMs,
          b.replyDelayMs, b.failCreateFile, b.failInitialize, b.failSetPolicy, b.failWrite, b.failRead,
          simulator_.State(position).queuedReplies);
      dumpText += line;
    }
    for (int i = 0; i < BoardCount; ++i)
      if (open_[i]) {
        std::snprintf(line, sizeof line, "  slot %d open, record %d\n", i, pinned_[i]);
        dumpText += line;
      }
    std::fputs(dumpText.c_str(), stderr);
  }

  bool Plain() {
    if (touched_ || refused_ > 0) return false;
    for (int i = 0; i < BoardCount; ++i)
      if (open_[i] && pinned_[i] < 0) return false;
    for (int position = 0; position < PresentCount(); ++position) {
      const sim::Board &board = records_[order_[position]].board;
      if (board.writeDelayMs != 0 || board.replyDelayMs != 0 || board.replyLength > 2) return false;
      if (simulator_.State(position).queuedReplies != 0) return false;
    }
    return true;
  }

  bool HeldBySlot(int record) const {
    for (int i = 0; i < BoardCount; ++i)
      if (open_[i] && !dead_[i] && pinned_[i] == record) return true;
    return false;
  }

  // Would a probe of this board get its number?
  bool Answers(int record) const {
    const sim::Board &board = records_[record].board;
    bool pathFits = board.path.size() <= 260;
    return pathFits && board.answers && board.replyLength >= 2 && !board.failCreateFile &&
           !board.failInitialize && !board.failSetPolicy && !board.failWrite && !board.failRead &&
           !HeldBySlot(record);
  }

  void Open(std::int16_t number) {
    const bool wasOpen = InRange(number) && open_[number];
    const int presentBefore = PresentCount();
    const std::vector<int> orderBefore = order_;
    const bool plainBefore = Plain();
    const BoardTable before = table_;
    // What a plain Open gives: the first board that answers with the number.
    BoardStatus expected = Status_NotFound;
    int expectedPosition = -1;
    if (presentBefore > 16) {
      expected = Status_TooManyInterfaces;
    } else {
      for (int position = 0; position < presentBefore; ++position) {
        int record = orderBefore[position];
        if (records_[record].board.boardNumber == number && Answers(record)) {
          expected = Status_Ok;
          expectedPosition = position;
          break;
        }
      }
    }
    int steps = 0;
    BoardStatus status = Call_([&] { return OpenBoard(stepped_.platform(), table_, number); }, &steps);
    const bool plain = plainBefore && !touched_;

    ORACLE(status <= Status_NotFound && status != Status_TransferFailed, "Open(%d) gave %d", number, status);
    if (!InRange(number)) {
      ORACLE(status == Status_BadBoard && steps == 0, "Open(%d) gave %d after %d calls", number, status,
             steps);
      return CheckAfter(before, -1);
    }
    if (wasOpen) {
      ORACLE(status == Status_AlreadyOpen && steps == 0, "Open(%d) of an open board gave %d", number, status);
      return CheckAfter(before, -1);
    }
    ORACLE(status != Status_BadBoard && status != Status_AlreadyOpen, "Open(%d) gave %d", number, status);
    // An interface plugged in during the call may have been counted.
    ORACLE(status != Status_TooManyInterfaces || presentBefore > 16 || PresentCount() > 16 || moved_,
           "Open(%d): too many interfaces with %d present", number, presentBefore);
    ORACLE((table_.slots[number].isOpen == 1) == (status == Status_Ok), "Open(%d) gave %d, isOpen %d", number,
           status, table_.slots[number].isOpen);

    int found = -1;
    if (status == Status_Ok) {
      // The interface opened must be one that reports the number.
      int position = table_.slots[number].interfaceIndex;
      const bool stable = !moved_;  // no unplug or replug in the call: positions held
      ORACLE(position >= 0 && position < 16, "Open(%d): interfaceIndex %d", number, position);
      if (stable && position < PresentCount()) {
        found = order_[position];
      }
      // A slow board's answer still on its way is taken by the next exchange
      // with it, and the board stays one answer behind: a later probe may get
      // the answer to a line operation (see Slow).
      if (found >= 0 && !records_[found].lateRisk) {
        ORACLE(records_[found].board.boardNumber == number, "Open(%d) opened the board reporting %d at %d",
               number, records_[found].board.boardNumber, position);
      }
      open_[number] = true;
      pinned_[number] = found;
      dead_[number] = false;
    }
    if (plain) {
      ORACLE(status == expected, "Open(%d) gave %d, the model %d", number, status, expected);
      if (expected == Status_Ok)
        ORACLE(table_.slots[number].interfaceIndex == expectedPosition, "Open(%d) at %d, the model at %d",
               number, table_.slots[number].interfaceIndex, expectedPosition);
    }
    CheckAfter(before, number);
  }

  std::uint16_t OpenBits() const {
    std::uint16_t bits = 0;
    for (int i = 0; i < BoardCount; ++i)
      if (open_[i]) bits = static_cast<std::uint16_t>(bits | 1u << i);
    return bits;
  }

  void List() {
    const BoardTable before = table_;
    const bool plainBefore = Plain();
    const int presentBefore = PresentCount();
    const std::vector<int> orderBefore = order_;
    const bool nullAddress = in_.ConsumeIntegralInRange<int>(0, 15) == 0;
    // What a plain List gives: the open boards and every board that answers.
    std::uint16_t expected = OpenBits();
    std::uint16_t possible = OpenBits();
    bool anyLate = false;
    for (int position = 0; position < presentBefore; ++position) {
      const Record &record = records_[orderBefore[position]];
      anyLate = anyLate || record.lateRisk;
      if (record.board.boardNumber >= BoardCount) continue;
      const std::uint16_t bit = static_cast<std::uint16_t>(1u << record.board.boardNumber);
      possible = static_cast<std::uint16_t>(possible | bit);
      if (Answers(orderBefore[position])) expected = static_cast<std::uint16_t>(expected | bit);
    }
    std::uint16_t mask = 0x5A5A;
    int steps = 0;
    BoardStatus status =
        Call_([&] { return ListBoards(stepped_.platform(), table_, nullAddress ? nullptr : &mask); }, &steps);
    const bool plain = plainBefore && !touched_;

    if (nullAddress) {
      ORACLE(status == Status_BadBoard && steps == 0, "List(null) gave %d after %d calls", status, steps);
      return CheckAfter(before, -1);
    }
    ORACLE(status == Status_Ok || status == Status_TooManyInterfaces, "List gave %d", status);
    ORACLE(status != Status_TooManyInterfaces || presentBefore > 16 || PresentCount() > 16 || moved_,
           "List: too many interfaces with %d present", presentBefore);
    if (status != Status_Ok) {
      ORACLE(mask == 0x5A5A, "List gave %d and wrote %#x", status, mask);
      return CheckAfter(before, -1);
    }
    ORACLE((mask & OpenBits()) == OpenBits(), "List gave %#x without the open boards %#x", mask, OpenBits());
    // A board one answer behind may report any number.
    if (!moved_ && !anyLate)
      ORACLE((mask & ~possible) == 0, "List gave %#x, the boards present can give %#x", mask, possible);
    if (plain && presentBefore <= 16)
      ORACLE(mask == expected, "List gave %#x, the model %#x", mask, expected);
    CheckAfter(before, -1);
  }

  void Close(std::int16_t number) {
    const BoardTable before = table_;
    int steps = 0;
    Call_(
        [&] {
          CloseBoard(stepped_.platform(), table_, number);
          return BoardStatus{Status_Ok};
        },
        &steps);
    if (!InRange(number) || !open_[number]) {
      ORACLE(steps == 0, "Close(%d) of a closed board made %d calls", number, steps);
    } else {
      ORACLE(table_.slots[number].isOpen == 0, "Close(%d) left the slot open", number);
      open_[number] = false;
      pinned_[number] = -1;
    }
    CheckAfter(before, number);
  }

  void Line(OpKind kind, std::int16_t number) {
    const BoardTable before = table_;
    const bool plainBefore = Plain();
    std::uint8_t byte = 0xA5;
    const bool nullAddress = in_.ConsumeIntegralInRange<int>(0, 15) == 0;
    std::uint8_t *target = nullAddress ? nullptr : &byte;
    std::uint8_t value = in_.ConsumeIntegral<std::uint8_t>();
    std::uint8_t param = in_.ConsumeIntegral<std::uint8_t>();
    const Platform &platform = stepped_.platform();
    int steps = 0;
    lineRecord_ = InRange(number) && open_[number] ? pinned_[number] : -1;
    BoardStatus status = Call_(
        [&] {
          switch (kind) {
            case OpKind::Write:
              return WriteOutputs(platform, table_, number, value);
            case OpKind::Read:
              return ReadInputs(platform, table_, number, target);
            case OpKind::EdgeSet:
              return SetEdgeDetection(platform, table_, number, value, param);
            default:
              return ReadEdgeDetection(platform, table_, number, target);
          }
        },
        &steps);
    lineRecord_ = -1;
    const bool reads = kind == OpKind::Read || kind == OpKind::EdgeRead;

    ORACLE(status <= Status_TransferFailed, "line operation on %d gave %d", number, status);
    if (status != Status_Ok)
      ORACLE(byte == 0xA5, "line operation on %d gave %d and wrote %#x", number, status, byte);
    const bool closed = !InRange(number) || !open_[number];
    if (closed || (reads && nullAddress)) {
      ORACLE(status == Status_BadBoard && steps == 0, "line operation on %d gave %d after %d calls", number,
             status, steps);
      return CheckAfter(before, -1);
    }
    ORACLE(status != Status_BadBoard, "line operation on open board %d gave BadBoard", number);
    const int record = pinned_[number];
    if (status == Status_Ok && record >= 0 && !records_[record].lateRisk) {
      const sim::Board &board = records_[record].board;
      ORACLE(!dead_[number], "line operation on unplugged board %d succeeded", number);
      if (kind == OpKind::Read)
        ORACLE(byte == static_cast<std::uint8_t>(~ReverseBits(board.inputsWire)),
               "Read(%d) gave %#x, the board %#x", number, byte, board.inputsWire);
      if (kind == OpKind::EdgeRead)
        ORACLE(byte == ReverseBits(board.edgeWire), "EdgeRead(%d) gave %#x, the board %#x", number, byte,
               board.edgeWire);
      if (kind == OpKind::Write) {
        int position = PositionOf(record);
        ORACLE(simulator_.State(position).outputsWire == ReverseBits(value),
               "Write(%d, %#x) did not reach the board", number, value);
      }
    }
    if (plainBefore && !touched_ && record >= 0) {
      const sim::Board &board = records_[record].board;
      bool fails = dead_[number] || board.failWrite || board.failRead || !board.answers ||
                   (reads && board.replyLength < 2);
      ORACLE(status == (fails ? Status_TransferFailed : Status_Ok), "line operation on %d gave %d", number,
             status);
    }
    CheckAfter(before, -1);
  }

  int PositionOf(int record) const {
    for (int position = 0; position < PresentCount(); ++position)
      if (order_[position] == record) return position;
    return -1;
  }

  // Slots other than `changed` are as they were; the ledger holds only what
  // the open slots hold (and what refused releases kept).
  void CheckAfter(const BoardTable &before, int changed) {
    for (int i = 0; i < BoardCount; ++i) {
      if (i == changed) continue;
      ORACLE(table_.slots[i].isOpen == before.slots[i].isOpen &&
                 table_.slots[i].usbHandle == before.slots[i].usbHandle &&
                 table_.slots[i].deviceHandle == before.slots[i].deviceHandle,
             "slot %d changed", i);
    }
    for (int i = 0; i < BoardCount; ++i)
      ORACLE((table_.slots[i].isOpen != 0) == open_[i], "slot %d against the model", i);
    CheckLedger("after a call");
  }

  void CheckLedger(const char *when) {
    int open = 0;
    for (bool each : open_) open += each;
    sim::Live live = simulator_.LiveResources();
    ORACLE(!simulator_.Hung(), "a read would wait for ever %s", when);
    if (refused_ == 0) {
      ORACLE(live.lists == 0 && live.detailBlocks == 0, "%s: %d lists and %d detail blocks alive", when,
             live.lists, live.detailBlocks);
      ORACLE(live.files == open && live.sessions == open, "%s: %d files and %d sessions for %d open slots",
             when, live.files, live.sessions, open);
      std::vector<std::string> violations = simulator_.Violations();
      ORACLE(violations.empty(), "%s: %s", when, violations.front().c_str());
    } else {
      ORACLE(live.lists + live.detailBlocks + (live.files - open) + (live.sessions - open) <= refused_,
             "%s: more alive than the %d refused releases kept", when, refused_);
    }
  }

  FuzzedDataProvider &in_;
  sim::Simulator simulator_;
  stepping::SteppedPlatform stepped_{simulator_};
  BoardTable table_{};
  std::vector<Record> records_;
  std::vector<int> order_;  // records present, in enumeration order
  std::vector<Event> events_;
  bool open_[BoardCount] = {};
  bool dead_[BoardCount] = {};  // the slot's board was unplugged since Open
  int pinned_[BoardCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int refused_ = 0;  // releases the platform refused
  int failRun_ = 0;
  bool touched_ = false;
  int lineRecord_ = -1;  // the record of the open board a line operation is on, or -1
  bool moved_ = false;   // an interface was unplugged or replugged in the call
  bool craftSize_ = false;
  std::uint32_t craftedSize_ = 0;
  bool unterminate_ = false;
};

}  // namespace
}  // namespace tobrelio

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  tobrelio::Harness harness(in);
  harness.Run();
  return 0;
}
