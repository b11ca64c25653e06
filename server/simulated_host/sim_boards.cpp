/*
 * Runs a simulator behind a table of platform functions, and changes its boards by text commands.
 * Most table entries go straight through Guarded, which holds the configuration lock shared while
 * the simulator works; the others wrap it to record which path a file or session belongs to and
 * which time-outs it has. Transfers use these records to count requests and to sleep in real time,
 * after the lock is released. Control holds the configuration lock alone, and may take the maps
 * lock inside it; the wrappers never hold the maps lock while they enter Guarded, so the two
 * orders cannot deadlock.
 */
#include "sim_boards.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "board_entry.h"
#include "protocol.h"
#include "sim.h"
#include "tobrelio_common/values.h"

namespace tobrelio_server {

namespace {

using tobrelio::Bool;
using tobrelio::Handle;
using tobrelio::UsbHandle;
using tobrelio::sim::Simulator;

// A board as the control lines see it. The path stays the same across a replug, while the id is
// replaced, so lasting records are keyed by path.
struct Board {
  int number;
  int id;  // the simulator's interface id, new after a replug
  bool plugged;
  std::u16string path;
};

// The state behind the platform table: its context.
struct Shared {
  Simulator simulator;
  // In the order of the entries, which decides which board is first when two report the same
  // number.
  std::vector<Board> boards;
  // Platform calls hold it shared; a control line that changes a board's
  // configuration holds it alone.
  std::shared_mutex config;
  std::mutex maps;  // the three maps below
  std::map<Handle, std::u16string> fileToPath;
  std::map<UsbHandle, std::u16string> sessionToPath;
  std::map<UsbHandle, std::uint32_t> sessionTimeoutMs[2];  // [0] request pipe, [1] reply pipe
  // This map and the next are also used under the maps lock. Their entries are not erased when a
  // session is freed, so a count runs on over later sessions of the same board.
  std::map<std::u16string, std::uint64_t> lineRequests;    // by the board's path
  std::map<std::u16string, std::uint64_t> exchangeTimeUs;  // by the board's path
};
Shared &Of(void *context) { return *static_cast<Shared *>(context); }

// Every entry holds the configuration lock while the simulator runs it.
template <auto Member>
struct Guarded;
// Takes the return and argument types from the member pointer, so that Call has the signature its
// table slot needs, with the context swapped for the simulator's own.
template <typename R, typename... Args, R (*tobrelio::Platform::*Member)(void *, Args...)>
struct Guarded<Member> {
  static R Call(void *context, Args... args) {
    Shared &shared = Of(context);
    std::shared_lock<std::shared_mutex> lock(shared.config);
    const tobrelio::Platform &inner = shared.simulator.platform();
    return (inner.*Member)(inner.context, args...);
  }
};

Handle CreateFile(void *context, const tobrelio::WideChar *path, std::uint32_t access, std::uint32_t share,
                  std::uint32_t disposition, std::uint32_t flags) {
  Shared *shared = &Of(context);
  Handle file =
      Guarded<&tobrelio::Platform::createFile>::Call(context, path, access, share, disposition, flags);
  // Only a successful open is recorded; the path is copied, so the caller's buffer need not
  // outlive the call.
  if (file != tobrelio::InvalidHandle()) {
    std::lock_guard<std::mutex> lock(shared->maps);
    shared->fileToPath[file] = path;
  }
  return file;
}

// The record goes before the handle is closed. Were it erased afterwards, another thread could
// already have been given the same handle value, and its new record would be lost.
Bool CloseHandle(void *context, Handle file) {
  Shared *shared = &Of(context);
  {
    std::lock_guard<std::mutex> lock(shared->maps);
    shared->fileToPath.erase(file);
  }
  return Guarded<&tobrelio::Platform::closeHandle>::Call(context, file);
}

Bool Initialize(void *context, Handle file, UsbHandle *session) {
  Shared *shared = &Of(context);
  Bool ok = Guarded<&tobrelio::Platform::winUsbInitialize>::Call(context, file, session);
  // The session gets its own copy of the path, so closing the file does not take it away.
  if (ok) {
    std::lock_guard<std::mutex> lock(shared->maps);
    shared->sessionToPath[*session] = shared->fileToPath[file];
  }
  return ok;
}

// Forgets the session before it is freed, for the same reason as in CloseHandle: a reused value
// must not lose its new records.
Bool Free(void *context, UsbHandle session) {
  Shared *shared = &Of(context);
  {
    std::lock_guard<std::mutex> lock(shared->maps);
    shared->sessionToPath.erase(session);
    shared->sessionTimeoutMs[0].erase(session);
    shared->sessionTimeoutMs[1].erase(session);
  }
  return Guarded<&tobrelio::Platform::winUsbFree>::Call(context, session);
}

Bool SetPipePolicy(void *context, UsbHandle session, std::uint8_t pipe, std::uint32_t type,
                   std::uint32_t length, void *value) {
  Shared *shared = &Of(context);
  Bool ok =
      Guarded<&tobrelio::Platform::winUsbSetPipePolicy>::Call(context, session, pipe, type, length, value);
  // Only a time-out the simulator accepted is kept, so a failed call leaves the earlier value in
  // force. Any pipe but the reply pipe uses slot 0, and WaitOutTimeout must choose the slot the
  // same way.
  if (ok && type == tobrelio::win::PipeTransferTimeout && length == sizeof(std::uint32_t)) {
    std::lock_guard<std::mutex> lock(shared->maps);
    shared->sessionTimeoutMs[pipe == tobrelio::ReplyPipe ? 1 : 0][session] =
        *static_cast<std::uint32_t *>(value);
  }
  return ok;
}

// The simulator has failed the transfer at once, its clock moved on by the
// time-out; now the caller waits that long for real.
void WaitOutTimeout(Shared *shared, UsbHandle session, std::uint8_t pipe) {
  // Stays 0, and so means no wait, if no time-out was set for this session and pipe. With 250 set
  // on the reply pipe, a timed-out read sleeps 250 ms.
  std::uint32_t ms = 0;
  {
    std::lock_guard<std::mutex> lock(shared->maps);
    auto &timeouts = shared->sessionTimeoutMs[pipe == tobrelio::ReplyPipe ? 1 : 0];
    auto found = timeouts.find(session);
    if (found != timeouts.end()) ms = found->second;
  }
  // Sleeps with neither lock held, so a silent board delays its own caller and not other sessions
  // or control lines.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Bool WritePipe(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
               std::uint32_t length, std::uint32_t *transferred) {
  Shared *shared = &Of(context);
  Bool ok = Guarded<&tobrelio::Platform::winUsbWritePipe>::Call(context, session, pipe, buffer, length,
                                                                transferred);
  // The first byte is the command. Board id requests are left out of the count: one of them
  // followed by two other successful writes adds 2.
  if (ok && length > 0 && buffer[0] != tobrelio::Cmd_BoardId) {
    std::lock_guard<std::mutex> lock(shared->maps);
    ++shared->lineRequests[shared->sessionToPath[session]];
  }
  if (!ok && Simulator::LastError() == tobrelio::err::SemTimeout) WaitOutTimeout(shared, session, pipe);
  return ok;
}

// A board given an exchange time (control line exchange-time) answers that
// much later, as a real board's USB round trip takes time.
void TakeExchangeTime(Shared *shared, UsbHandle session) {
  // Copied out under the lock and slept on after it, so that one slow board does not hold up the
  // rest. A session freed meanwhile gets no delay.
  std::uint64_t us = 0;
  {
    std::lock_guard<std::mutex> lock(shared->maps);
    auto path = shared->sessionToPath.find(session);
    if (path == shared->sessionToPath.end()) return;
    auto found = shared->exchangeTimeUs.find(path->second);
    if (found != shared->exchangeTimeUs.end()) us = found->second;
  }
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

Bool ReadPipe(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer, std::uint32_t length,
              std::uint32_t *transferred) {
  Shared *shared = &Of(context);
  Bool ok =
      Guarded<&tobrelio::Platform::winUsbReadPipe>::Call(context, session, pipe, buffer, length, transferred);
  // A read waits for one reason at most: the time-out if it failed for want of an answer, the
  // exchange time if it succeeded. Other failures return at once.
  if (!ok && Simulator::LastError() == tobrelio::err::SemTimeout) WaitOutTimeout(shared, session, pipe);
  if (ok) TakeExchangeTime(shared, session);
  return ok;
}

// The entries of every SimulatedBoards' table; its context is its Shared.
const tobrelio::Platform RealTimePlatform = {
    nullptr,
    Guarded<&tobrelio::Platform::setupDiGetClassDevs>::Call,
    Guarded<&tobrelio::Platform::setupDiEnumDeviceInterfaces>::Call,
    Guarded<&tobrelio::Platform::setupDiGetDeviceInterfaceDetail>::Call,
    Guarded<&tobrelio::Platform::setupDiDestroyDeviceInfoList>::Call,
    CreateFile,
    CloseHandle,
    Guarded<&tobrelio::Platform::localAlloc>::Call,
    Guarded<&tobrelio::Platform::localFree>::Call,
    Guarded<&tobrelio::Platform::getLastError>::Call,
    Initialize,
    Free,
    SetPipePolicy,
    WritePipe,
    ReadPipe,
};

// Takes one or two digits in either case, so the value always fits a byte: "1F" gives 1 * 16 + 15
// = 31. On failure *out is left as it was.
bool ParseHexByte(const std::string &text, std::uint8_t *out) {
  if (text.empty() || text.size() > 2) return false;
  unsigned value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *out = static_cast<std::uint8_t>(value);
  return true;
}

// Always two digits, since the mask keeps the low byte and the format pads it: 5 gives "05".
std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

}  // namespace

// The table points into state, so both sit in one heap object that does not move.
struct SimulatedBoards::Impl {
  Shared state;
  tobrelio::Platform table = RealTimePlatform;
};

SimulatedBoards::SimulatedBoards(const std::vector<tobrelio::simlib::BoardEntry> &entries)
    : impl_(std::make_unique<Impl>()) {
  // The copied table has a null context, and every entry dereferences it, so it must be set before
  // the table is used.
  impl_->table.context = &impl_->state;
  // A long run must not grow the simulator's call log; the control lines
  // count line requests themselves.
  impl_->state.simulator.KeepHistory(false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    tobrelio::sim::Board board = tobrelio::simlib::SimulatedBoard(entries[i]);
    // Built from the index and not the board number, so two boards that report the same number
    // still have different paths, and with them separate counts and exchange times.
    std::string path = "\\\\?\\usb#vid_sim&pid_board#" + std::to_string(i) + "#{tobrelio}";
    board.path.assign(path.begin(), path.end());
    int position = impl_->state.simulator.AddBoard(board);
    impl_->state.boards.push_back(
        Board{entries[i].number, impl_->state.simulator.IdAt(position), true, board.path});
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SimulatedBoards::~SimulatedBoards() = default;

const tobrelio::Platform &SimulatedBoards::platform() const { return impl_->table; }

// Checks the line from left to right, then the board, then the command. A missing word stays
// empty, which is how the checks below notice it; a wrong number is therefore reported before an
// unknown command.
std::string SimulatedBoards::Control(const std::string &line) {
  std::istringstream words(line);
  std::string command, numberText, argument, extra;
  words >> command >> numberText >> argument >> extra;
  if (command.empty()) return "error: empty line";
  if (!extra.empty()) return "error: unexpected '" + extra + "'";
  char *end = nullptr;
  long number = std::strtol(numberText.c_str(), &end, 10);
  // The whole word must be a number: "3x" stops the conversion at the x and is refused.
  if (numberText.empty() || *end != 0) return "error: '" + numberText + "' is not a board number";

  Shared &state = impl_->state;
  // Waits until no platform call is inside the simulator, and keeps new ones out until the answer
  // is ready. Callers that are only sleeping do not delay it.
  std::unique_lock<std::shared_mutex> lock(state.config);
  Simulator &sim = state.simulator;
  // The first board that reports the number; unplug takes the first plugged
  // in, replug the first unplugged.
  auto find = [&](int plugged) -> Board * {
    // A negative argument accepts either state, 0 only unplugged boards, 1 only plugged ones. With
    // two boards reporting 3, "unplug 3" twice takes the first and then the second.
    for (Board &board : state.boards) {
      if (board.number == number && (plugged < 0 || board.plugged == (plugged != 0))) return &board;
    }
    return nullptr;
  };
  bool needsArgument =
      command == "silent" || command == "inputs" || command == "edge-state" || command == "exchange-time";
  // Equal means a mismatch: a value is needed and missing, or present and not wanted. An unknown
  // command counts as needing none.
  if (needsArgument == argument.empty())
    return argument.empty() ? "error: " + command + " needs a value" : "error: unexpected '" + argument + "'";

  if (command == "unplug" || command == "replug") {
    bool unplug = command == "unplug";
    Board *board = find(unplug ? 1 : 0);
    if (board == nullptr)
      return "error: no " + std::string(unplug ? "plugged-in" : "unplugged") + " board reports " + numberText;
    // Unplug takes a position, so the id is looked up first. Replug gives the board a new id,
    // which must be stored because the commands below find the board by it.
    if (unplug)
      sim.Unplug(sim.PositionOfId(board->id));
    else
      board->id = sim.Replug(board->id);
    board->plugged = !unplug;
    return "ok";
  }
  // Plugged in or not, so settings can be changed and results read while a board is unplugged.
  Board *board = find(-1);
  if (board == nullptr) return "error: no board reports " + numberText;
  std::uint8_t value = 0;
  if (command == "silent") {
    if (argument != "on" && argument != "off") return "error: silent takes on or off";
    sim.BoardWithId(board->id).answers = argument == "off";
    return "ok";
  }
  if (command == "inputs" || command == "edge-state") {
    if (!ParseHexByte(argument, &value)) return "error: '" + argument + "' is not a hexadecimal byte";
    tobrelio::sim::Board &config = sim.BoardWithId(board->id);
    if (command == "inputs") {
      config.inputsSequence.clear();
      config.inputsWire = tobrelio::EncodeInputs(value);
    } else {
      config.edgeWire = tobrelio::EncodeEdgeState(value);
    }
    return "ok";
  }
  if (command == "exchange-time") {
    std::uint64_t us = 0;
    std::string why;
    if (!tobrelio::common::ParseDuration(argument, &us, &why)) return "error: exchange-time: " + why;
    // Needed besides the configuration lock, because TakeExchangeTime reads this map after its
    // simulator call has let that lock go. A time of 0 ends the delay.
    std::lock_guard<std::mutex> maps(state.maps);
    state.exchangeTimeUs[board->path] = us;
    return "ok";
  }
  if (command == "outputs")
    return "ok " + Hex(tobrelio::DecodeOutputs(sim.StateWithId(board->id).outputsWire));
  // Answers with two bytes, the mask decoded from its wire form and the parameter as stored: a
  // decoded mask of 0x0f and a parameter of 5 give "ok 0f 05".
  if (command == "edge") {
    tobrelio::sim::BoardState firmware = sim.StateWithId(board->id);
    return "ok " + Hex(tobrelio::DecodeEdgeMask(firmware.edgeMaskWire)) + " " + Hex(firmware.edgeParam);
  }
  if (command == "requests") {
    std::lock_guard<std::mutex> maps(state.maps);
    // A board that has had no counted request yet gets an entry here and answers 0.
    return "ok " + std::to_string(state.lineRequests[board->path]);
  }
  return "error: unknown command '" + command + "'";
}

}  // namespace tobrelio_server
