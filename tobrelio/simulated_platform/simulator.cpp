// The Simulator object: configuration, ledger queries, fault rules, the call
// log, and the platform table whose context is the simulator's state.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_state.h"

namespace tobrelio::sim {

namespace {

// Gives a test its control over the simulated platform: it adds and unplugs boards, plans faults,
// moves virtual time and reads back what the calls did. The functions in the table reach the same
// SimState through the table's context. A call opens a CallScope, which takes the state's lock,
// counts the call and applies the fault and unplug rules due at that number. Queries and rule
// setters take that same lock, so they may run while other threads are inside calls. The last
// error lives outside the state, one value for each thread, shared by simulators.
thread_local std::uint32_t lastError = 0;

// Does not return: BoardAt has to give back a reference, and a wrong position leaves none to give.
[[noreturn]] void Die(const char *text) {
  std::fprintf(stderr, "simulator: %s\n", text);
  std::abort();
}

std::size_t Index(Call call) { return static_cast<std::size_t>(call); }

// The id makes the path unique; it is padded to four digits, so id 7 gives simboard0007. The text
// is plain ASCII, so widening char by char yields valid UTF-16.
std::u16string MadeUpPath(int id) {
  char text[96];
  std::snprintf(text, sizeof text,
                "\\\\?\\usb#vid_0000&pid_0000#simboard%04d#{3b1a0ca6-c1e8-4f81-afe0-e8ee35c6de86}", id);
  std::u16string path;
  for (const char *c = text; *c != 0; ++c) path.push_back(static_cast<char16_t>(*c));
  return path;
}

// Every simulator's table has these functions; only the context differs.
const Platform callTable = {
    nullptr,
    calls::GetClassDevs,
    calls::EnumDeviceInterfaces,
    calls::GetDeviceInterfaceDetail,
    calls::DestroyDeviceInfoList,
    calls::CreateFile,
    calls::CloseHandle,
    calls::LocalAlloc,
    calls::LocalFree,
    calls::GetLastError,
    calls::WinUsbInitialize,
    calls::WinUsbFree,
    calls::WinUsbSetPipePolicy,
    calls::WinUsbWritePipe,
    calls::WinUsbReadPipe,
};

}  // namespace

// The enumerator's value picks the name, so this order must match that of Call. A new call without
// a name here would leave a null pointer at the end.
const char *CallName(Call call) {
  static const char *const names[CallKinds] = {
      "setupDiGetClassDevs",
      "setupDiEnumDeviceInterfaces",
      "setupDiGetDeviceInterfaceDetail",
      "setupDiDestroyDeviceInfoList",
      "createFile",
      "closeHandle",
      "localAlloc",
      "localFree",
      "getLastError",
      "winUsbInitialize",
      "winUsbFree",
      "winUsbSetPipePolicy",
      "winUsbWritePipe",
      "winUsbReadPipe",
  };
  std::size_t i = Index(call);
  return i < CallKinds ? names[i] : "unknown call";
}

bool SameGuid(const Guid &a, const Guid &b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

std::string HandleText(const void *handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

void SetLastErrorValue(std::uint32_t error) { lastError = error; }

// Counts present interfaces only. With A unplugged and B and C present, position 1 is C; a
// negative or too large position gives null.
Iface *SimState::PresentAt(int position) const {
  int at = 0;
  for (const auto &iface : ifaces) {
    if (!iface->present) continue;
    if (at++ == position) return iface.get();
  }
  return nullptr;
}

// The reverse of PresentAt: the number of present interfaces ahead of this one, or -1 for null or
// an unplugged one.
int SimState::PositionOf(const Iface *iface) const {
  if (iface == nullptr || !iface->present) return -1;
  int at = 0;
  for (const auto &each : ifaces) {
    if (each.get() == iface) return at;
    if (each->present) ++at;
  }
  return -1;
}

void SimState::Violation(std::string text) { violations.push_back(std::move(text)); }

CallScope::CallScope(SimState &sim, Call call) : sim_(sim), guard_(sim.lock), call_(call) {
  // Counting starts at 1 and includes calls that go on to fail.
  std::int64_t number = ++sim_.counts[Index(call)];
  for (const FaultRule &rule : sim_.faults[Index(call)]) {
    // Both ends belong to the range. When ranges overlap, the rule added last wins.
    if (number >= rule.first && number <= rule.last) injected_ = rule.error;
  }
  for (const UnplugRule &rule : sim_.unplugs[Index(call)]) {
    // The exact match makes a rule fire once, before the call's own checks, so this call already
    // finds the device gone.
    if (number == rule.callNumber && rule.iface->present) {
      rule.iface->present = false;
      rule.iface->replies.clear();
    }
  }
}

CallScope::~CallScope() {
  // Recorded at the end, when position and result are known. The guard_ member is destroyed after
  // this body, so the log is still locked here.
  if (sim_.history) sim_.log.push_back(CallRecord{call_, position_, ok_});
}

// Returns 0, the Windows FALSE, so a call can end with return call.fail(error).
Bool CallScope::fail(std::uint32_t error) {
  ok_ = false;
  SetLastErrorValue(error);
  return 0;
}

Simulator::Simulator() : impl_(std::make_unique<SimState>()), table_(callTable) {
  // The table holds a bare pointer to the state, so a table must not be used after its simulator
  // is gone.
  table_.context = impl_.get();
  lastError = 0;
}

Simulator::~Simulator() {
  // Blocks still in the ledger were never given back by the code under test.
  for (auto &block : impl_->blocks) std::free(block.first);
}

const Platform &Simulator::platform() const { return table_; }

int Simulator::AddBoard(const Board &board) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  auto iface = std::make_unique<Iface>();
  iface->id = static_cast<int>(impl_->ifaces.size()) + 1;
  iface->board = board;
  if (iface->board.path.empty()) iface->board.path = MadeUpPath(iface->id);
  impl_->ifaces.push_back(std::move(iface));
  // Id and position differ once something is unplugged: with two interfaces, one of them gone, the
  // new board gets id 3 and position 1.
  return impl_->PositionOf(impl_->ifaces.back().get());
}

// The lock covers the lookup, not later use of the returned reference.
Board &Simulator::BoardAt(int position) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  Iface *iface = impl_->PresentAt(position);
  if (iface == nullptr) Die("BoardAt: no interface at that position");
  return iface->board;
}

BoardState Simulator::State(int position) const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  Iface *iface = impl_->PresentAt(position);
  if (iface == nullptr) Die("State: no interface at that position");
  BoardState state = iface->state;
  // The queue's length is filled in on the copy; iface->state does not track it.
  state.queuedReplies = static_cast<std::uint32_t>(iface->replies.size());
  return state;
}

int Simulator::BoardCount() const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  int count = 0;
  for (const auto &iface : impl_->ifaces) count += iface->present ? 1 : 0;
  return count;
}

int Simulator::Unplug(int position) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  Iface *iface = impl_->PresentAt(position);
  if (iface == nullptr) Die("Unplug: no interface at that position");
  // The interface stays in the list, marked as gone, because open sessions still point to it.
  iface->present = false;
  iface->replies.clear();
  return iface->id;
}

void Simulator::UnplugAtCall(int position, Call call, int nth) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  Iface *iface = impl_->PresentAt(position);
  if (iface == nullptr) Die("UnplugAtCall: no interface at that position");
  // nth counts from now: after 3 calls, nth 2 means call 5. The rule keeps the interface, so later
  // shifts of position do not redirect it.
  impl_->unplugs[Index(call)].push_back(UnplugRule{iface, impl_->counts[Index(call)] + nth});
}

std::uint64_t Simulator::NowMs() const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return impl_->nowMs;
}

void Simulator::AdvanceMs(std::uint64_t ms) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  impl_->nowMs += ms;
}

void Simulator::SetClassDevsFails(bool fails) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  impl_->classDevsFails = fails;
}

void Simulator::FailCall(Call call, std::uint32_t error, int nth, int count) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  std::int64_t done = impl_->counts[Index(call)];
  // After 3 calls, nth 2 and count 2 cover calls 5 and 6.
  impl_->faults[Index(call)].push_back(FaultRule{error, done + nth, done + nth + count - 1});
}

Live Simulator::LiveResources() const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  Live live;
  live.lists = static_cast<int>(impl_->lists.size());
  live.detailBlocks = static_cast<int>(impl_->blocks.size());
  live.files = static_cast<int>(impl_->files.size());
  live.sessions = static_cast<int>(impl_->sessions.size());
  return live;
}

std::vector<std::string> Simulator::Violations() const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return impl_->violations;
}

bool Simulator::Hung() const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return impl_->hung;
}

int Simulator::CallCount(Call call) const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return static_cast<int>(impl_->counts[Index(call)]);
}

std::vector<CallRecord> Simulator::Log() const {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  return impl_->log;
}

void Simulator::ClearLog() {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  impl_->log.clear();
}

// Takes the lock itself, unlike SimState::Violation, which code inside a CallScope calls with the
// lock already held.
void Simulator::RecordViolation(const std::string &text) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  impl_->Violation(text);
}

void Simulator::KeepHistory(bool keep) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  impl_->history = keep;
}

// Reads the calling thread's value without counting or logging a call.
std::uint32_t Simulator::LastError() { return lastError; }

void Simulator::UseRealFiles(IdentifyFile identify) {
  std::lock_guard<common::Mutex> guard(impl_->lock);
  impl_->identify = identify;
}

}  // namespace tobrelio::sim
