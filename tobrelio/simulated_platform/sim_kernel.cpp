// kernel32: file handles on the interfaces' paths, local memory blocks and
// the per-thread last error.
#include <cstdlib>
#include <cstring>

#include "sim_state.h"

namespace tobrelio::sim::calls {

namespace {

constexpr std::uint32_t LmemZeroInit = 0x40;

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Device paths compare without regard to ASCII case, as Windows names do.
bool SamePath(const WideChar *path, const std::u16string &other) {
  std::size_t i = 0;
  for (; path[i] != 0; ++i) {
    if (i >= other.size() || Lower(path[i]) != Lower(other[i])) return false;
  }
  // A path that is only a prefix must not match: "ab" against "abc" leaves i at 2 while the size
  // is 3.
  return i == other.size();
}

}  // namespace

// The order of the checks decides which error the caller sees: injected fault, null path, no
// present board at that path, a board set to fail, then a board already open. Each refusal returns
// the invalid handle and leaves the ledger of files unchanged.
Handle CreateFile(void *context, const WideChar *path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                  std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) {
  CallScope call(Of(context), Call::CreateFile);
  SimState &sim = call.sim();
  if (call.injected() != 0) {
    call.fail(call.injected());
    return InvalidHandle();
  }
  if (path == nullptr) {
    call.fail(err::InvalidParameter);
    return InvalidHandle();
  }
  Iface *iface = nullptr;
  for (const auto &each : sim.ifaces) {
    // Unplugged boards are skipped, so their paths count as not found. The loop runs to the end,
    // so if two present boards share a path the later one is opened.
    if (each->present && SamePath(path, each->board.path)) iface = each.get();
  }
  if (iface == nullptr) {
    call.fail(err::FileNotFound);
    return InvalidHandle();
  }
  call.concerns(iface);
  BoardState &state = iface->state;
  // The arguments are recorded before the refusals below, so a failed open also shows in the state
  // what was asked for.
  state.createAccess = desiredAccess;
  state.createShare = shareMode;
  state.createDisposition = creationDisposition;
  state.createFlags = flagsAndAttributes;
  if (iface->board.failCreateFile) {
    call.fail(err::GenFailure);
    return InvalidHandle();
  }
  // A WinUSB device is opened by one handle at a time, whatever the share mode.
  if (iface->file != nullptr || iface->board.heldElsewhere) {
    call.fail(iface->board.openRefusal);
    return InvalidHandle();
  }
  Handle file = sim.NewHandle();
  // The handle is linked both ways, from the file record to the interface and from the interface
  // back. CloseHandle has to undo both, or the board would keep refusing new opens.
  sim.files.emplace(file, FileRecord{iface, (flagsAndAttributes & win::FileFlagOverlapped) != 0});
  iface->file = file;
  state.open = true;
  call.succeed();
  return file;
}

Bool CloseHandle(void *context, Handle handle) {
  CallScope call(Of(context), Call::CloseHandle);
  SimState &sim = call.sim();
  // An injected failure returns before the lookup, so the handle stays live and can be closed
  // again.
  if (call.injected() != 0) return call.fail(call.injected());
  auto found = sim.files.find(handle);
  if (found == sim.files.end()) {
    sim.Violation("closeHandle: unknown or already closed handle " + HandleText(handle));
    return call.fail(err::InvalidHandle);
  }
  Iface *iface = found->second.iface;
  call.concerns(iface);
  // A live session on the handle is reported as a violation, but the close still goes through.
  for (const auto &session : sim.sessions) {
    if (session.second.file == handle) {
      sim.Violation("closeHandle: file handle " + HandleText(handle) + " closed while WinUSB session " +
                    HandleText(session.first) + " on it is live");
    }
  }
  sim.files.erase(found);
  iface->file = nullptr;
  iface->state.open = false;
  return call.succeed();
}

void *LocalAlloc(void *context, std::uint32_t flags, std::size_t bytes) {
  CallScope call(Of(context), Call::LocalAlloc);
  SimState &sim = call.sim();
  if (call.injected() != 0) {
    call.fail(call.injected());
    return nullptr;
  }
  // Movable blocks would hand out a handle instead of memory.
  if ((flags & ~LmemZeroInit) != win::LmemFixed) {
    sim.Violation("localAlloc: flags " + std::to_string(flags) +
                  ", only LMEM_FIXED (and LMEM_ZEROINIT) expected");
    call.fail(err::InvalidParameter);
    return nullptr;
  }
  // malloc(0) may return null, which would pass for lack of memory, so an empty request takes one
  // byte. The ledger still records 0 bytes.
  void *block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    call.fail(err::NotEnoughMemory);
    return nullptr;
  }
  if ((flags & LmemZeroInit) != 0) std::memset(block, 0, bytes);
  sim.blocks.emplace(block, BlockRecord{bytes, nullptr});
  call.succeed();
  return block;
}

// Returns null on success and the block itself on failure, the reverse of the usual pointer
// convention. Freeing null succeeds and does nothing.
void *LocalFree(void *context, void *block) {
  CallScope call(Of(context), Call::LocalFree);
  SimState &sim = call.sim();
  if (call.injected() != 0) {
    call.fail(call.injected());
    return block;
  }
  if (block == nullptr) {
    call.succeed();
    return nullptr;
  }
  auto found = sim.blocks.find(block);
  if (found == sim.blocks.end()) {
    sim.Violation("localFree: unknown or already freed block " + HandleText(block));
    call.fail(err::InvalidHandle);
    return block;
  }
  // GetDeviceInterfaceDetail noted which list filled this block. List handles are never reused, so
  // finding that handle in the ledger means the same list is still live. This is only reported;
  // the block is freed either way.
  DevInfoList list = found->second.filledFrom;
  if (list != nullptr && sim.lists.count(list) != 0) {
    sim.Violation("localFree: detail block " + HandleText(block) +
                  " freed while its device information list " + HandleText(list) + " is live");
  }
  std::free(block);
  sim.blocks.erase(found);
  call.succeed();
  return nullptr;
}

// Counts as a call of its own, so fault rules can target it. succeed() only marks the call's
// outcome and leaves the stored error as it was.
std::uint32_t GetLastError(void *context) {
  CallScope call(Of(context), Call::GetLastError);
  call.succeed();
  // An injected fault stands for another error left by an earlier call.
  return call.injected() != 0 ? call.injected() : Simulator::LastError();
}

}  // namespace tobrelio::sim::calls
