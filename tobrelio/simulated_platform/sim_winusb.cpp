// WinUSB: sessions on open file handles, pipe policies and the synchronous
// transfers on the request and reply pipes.
#include <algorithm>
#include <cstddef>

#include "sim_state.h"

namespace tobrelio::sim::calls {

namespace {

// Policy types WinUSB knows (SHORT_PACKET_TERMINATE 1 to RESET_PIPE_ON_RESUME 9);
// only the transfer time-out has an effect here.
constexpr std::uint32_t LastPolicyType = 0x09;

SessionRecord *FindSession(CallScope &call, UsbHandle session, const char *name) {
  SimState &sim = call.sim();
  auto found = sim.sessions.find(session);
  if (found == sim.sessions.end()) {
    sim.Violation(std::string(name) + ": unknown or ended WinUSB session " + HandleText(session));
    return nullptr;
  }
  call.concerns(found->second.iface);
  return &found->second;
}

// Looks up the interface behind a file handle; 0 or the error.
std::uint32_t SimulatedFile(SimState &sim, Handle device, Iface **iface, std::uint64_t *) {
  auto found = sim.files.find(device);
  if (found == sim.files.end()) {
    sim.Violation("winUsbInitialize: unknown or closed file handle " + HandleText(device));
    return err::InvalidHandle;
  }
  if (!found->second.overlapped) return err::InvalidHandle;  // WinUSB needs FILE_FLAG_OVERLAPPED
  *iface = found->second.iface;
  return 0;
}

std::uint32_t RealFile(SimState &sim, Handle device, Iface **iface, std::uint64_t *key) {
  FileIdentity identity;
  if (!sim.identify(device, &identity)) return err::InvalidHandle;
  if (!identity.overlapped) return err::InvalidHandle;
  for (const auto &each : sim.ifaces) {
    if (each->board.fileKey == identity.key) *iface = each.get();
  }
  if (*iface == nullptr) return err::InvalidHandle;  // a file that is no board interface
  *key = identity.key;
  return 0;
}

// A session whose file or device has gone cannot transfer.
std::uint32_t TransferBlocked(const SimState &sim, const SessionRecord &session) {
  if (!session.iface->present) return err::DeviceNotConnected;
  if (sim.identify == nullptr && sim.files.count(session.file) == 0) return err::InvalidHandle;
  return 0;
}

}  // namespace

Bool WinUsbInitialize(void *context, Handle device, UsbHandle *session) {
  CallScope call(Of(context), Call::WinUsbInitialize);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  if (session == nullptr) return call.fail(err::InvalidParameter);
  Iface *iface = nullptr;
  std::uint64_t key = 0;
  std::uint32_t error = sim.identify != nullptr ? RealFile(sim, device, &iface, &key)
                                                : SimulatedFile(sim, device, &iface, &key);
  if (error != 0) return call.fail(error);
  call.concerns(iface);
  if (!iface->present) return call.fail(err::DeviceNotConnected);
  if (iface->board.failInitialize) return call.fail(err::GenFailure);
  // One session per interface. Simulated files get here only through the one
  // handle that the exclusive open allows. Under Wine the real CreateFileW
  // opens a plain file as often as asked, so this is where a second user of
  // an interface is turned away, as the device's exclusive open would.
  if (iface->session != nullptr) return call.fail(err::AccessDenied);

  UsbHandle handle = sim.NewHandle();
  sim.sessions.emplace(handle, SessionRecord{iface, device, key});
  iface->session = handle;
  // A new session starts with the default policies: no time-out.
  iface->state.hasSession = true;
  iface->state.writeTimeoutMs = 0;
  iface->state.readTimeoutMs = 0;
  *session = handle;
  return call.succeed();
}

Bool WinUsbFree(void *context, UsbHandle session) {
  CallScope call(Of(context), Call::WinUsbFree);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  SessionRecord *record = FindSession(call, session, "winUsbFree");
  if (record == nullptr) return call.fail(err::InvalidHandle);
  if (sim.identify != nullptr) {
    // The real CloseHandle is not seen here; a handle that no longer names
    // the session's file was closed (or reused) before the session ended.
    FileIdentity identity;
    if (!sim.identify(record->file, &identity) || identity.key != record->fileKey) {
      sim.Violation("winUsbFree: session " + HandleText(session) + " ended after its file handle " +
                    HandleText(record->file) + " was closed");
    }
  }
  // The queued replies stay: they are on the device, not in the session.
  record->iface->session = nullptr;
  record->iface->state.hasSession = false;
  sim.sessions.erase(session);
  return call.succeed();
}

Bool WinUsbSetPipePolicy(void *context, UsbHandle session, std::uint8_t pipe, std::uint32_t policyType,
                         std::uint32_t valueLength, void *value) {
  CallScope call(Of(context), Call::WinUsbSetPipePolicy);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  SessionRecord *record = FindSession(call, session, "winUsbSetPipePolicy");
  if (record == nullptr) return call.fail(err::InvalidHandle);
  if (std::uint32_t blocked = TransferBlocked(sim, *record)) return call.fail(blocked);
  if (record->iface->board.failSetPolicy) return call.fail(err::InvalidParameter);
  if (pipe != RequestPipe && pipe != ReplyPipe) return call.fail(err::InvalidParameter);
  if (policyType == 0 || policyType > LastPolicyType || value == nullptr)
    return call.fail(err::InvalidParameter);
  if (policyType != win::PipeTransferTimeout) return call.succeed();
  if (valueLength != sizeof(std::uint32_t)) return call.fail(err::InvalidParameter);

  std::uint32_t ms = 0;
  const auto *bytes = static_cast<const std::uint8_t *>(value);
  for (int i = 3; i >= 0; --i) ms = (ms << 8) | bytes[i];  // ULONG, little-endian
  std::uint32_t &slot = pipe == RequestPipe ? record->writeTimeoutMs : record->readTimeoutMs;
  slot = ms;
  BoardState &state = record->iface->state;
  (pipe == RequestPipe ? state.writeTimeoutMs : state.readTimeoutMs) = ms;
  return call.succeed();
}

Bool WinUsbWritePipe(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
                     std::uint32_t length, std::uint32_t *transferred) {
  CallScope call(Of(context), Call::WinUsbWritePipe);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  SessionRecord *record = FindSession(call, session, "winUsbWritePipe");
  if (record == nullptr) return call.fail(err::InvalidHandle);
  if (pipe != RequestPipe) {
    sim.Violation("winUsbWritePipe: pipe " + std::to_string(pipe) + ", the request pipe is 0x02");
    return call.fail(err::InvalidParameter);
  }
  // Without an OVERLAPPED the count is the only report of the transfer.
  if (transferred == nullptr) {
    sim.Violation("winUsbWritePipe: no place for the transferred count");
    return call.fail(err::InvalidParameter);
  }
  if (buffer == nullptr && length != 0) return call.fail(err::InvalidParameter);
  if (std::uint32_t blocked = TransferBlocked(sim, *record)) return call.fail(blocked);
  Iface &iface = *record->iface;
  if (iface.board.failWrite) return call.fail(err::GenFailure);
  // A board slower than the time-out never gets the request: the transfer is
  // cancelled before the data went out.
  std::uint32_t delay = iface.board.writeDelayMs;
  if (record->writeTimeoutMs != 0 && delay > record->writeTimeoutMs) {
    sim.nowMs += record->writeTimeoutMs;
    return call.fail(err::SemTimeout);
  }
  sim.nowMs += delay;
  firmware::TakeRequest(iface, buffer, length, sim.history, sim.nowMs);
  *transferred = length;
  return call.succeed();
}

Bool WinUsbReadPipe(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
                    std::uint32_t length, std::uint32_t *transferred) {
  CallScope call(Of(context), Call::WinUsbReadPipe);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  SessionRecord *record = FindSession(call, session, "winUsbReadPipe");
  if (record == nullptr) return call.fail(err::InvalidHandle);
  if (pipe != ReplyPipe) {
    sim.Violation("winUsbReadPipe: pipe " + std::to_string(pipe) + ", the reply pipe is 0x81");
    return call.fail(err::InvalidParameter);
  }
  if (transferred == nullptr) {
    sim.Violation("winUsbReadPipe: no place for the transferred count");
    return call.fail(err::InvalidParameter);
  }
  if (buffer == nullptr && length != 0) return call.fail(err::InvalidParameter);
  if (std::uint32_t blocked = TransferBlocked(sim, *record)) return call.fail(blocked);
  Iface &iface = *record->iface;
  if (iface.board.failRead) {
    // The reply that was ready arrived damaged: the read fails and the reply
    // is gone with it.
    if (!iface.replies.empty() && iface.replies.front().readyAtMs <= sim.nowMs) iface.replies.pop_front();
    return call.fail(err::GenFailure);
  }
  ++iface.state.reads;
  const std::uint32_t timeout = record->readTimeoutMs;
  if (iface.replies.empty()) {
    // Nothing is on its way: the read ends with the pipe's time-out, and
    // without one it would wait for ever.
    if (timeout == 0) sim.hung = true;
    sim.nowMs += timeout;
    return call.fail(err::SemTimeout);
  }
  QueuedReply &reply = iface.replies.front();
  if (reply.readyAtMs > sim.nowMs) {
    if (timeout != 0 && reply.readyAtMs - sim.nowMs > timeout) {
      // A late answer: it stays queued for whichever read comes next.
      sim.nowMs += timeout;
      return call.fail(err::SemTimeout);
    }
    sim.nowMs = reply.readyAtMs;
  }
  // One reply per read (a short packet ends the transfer); what does not fit
  // stays for the next read.
  std::uint32_t count = std::min(length, reply.length - reply.taken);
  std::copy_n(reply.bytes.begin() + reply.taken, count, buffer);
  reply.taken += count;
  if (reply.taken == reply.length) iface.replies.pop_front();
  *transferred = count;
  return call.succeed();
}

}  // namespace tobrelio::sim::calls
