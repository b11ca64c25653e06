// The simulator's inner state, shared by the files that implement the
// platform calls: the interfaces, the ledger of live resources, fault rules,
// the call log and the violations.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim.h"
#include "tobrelio_common/mutex.h"

namespace tobrelio::sim {

constexpr std::size_t CallKinds = static_cast<std::size_t>(Call::WinUsbReadPipe) + 1;

// {3B1A0CA6-C1E8-4F81-AFE0-E8EE35C6DE86}: the only class with interfaces.
constexpr Guid BoardClass = {0x3B1A0CA6, 0xC1E8, 0x4F81, {0xAF, 0xE0, 0xE8, 0xEE, 0x35, 0xC6, 0xDE, 0x86}};
bool SameGuid(const Guid &a, const Guid &b);

constexpr std::uint8_t RequestPipe = 0x02;
constexpr std::uint8_t ReplyPipe = 0x81;
constexpr std::uint32_t InterfaceDataSize = 32;   // SP_DEVICE_INTERFACE_DATA on x64
constexpr std::uint32_t InterfaceDetailSize = 8;  // fixed part of SP_DEVICE_INTERFACE_DETAIL_DATA_W on x64
constexpr std::uint32_t InterfaceActive = 0x1;    // SPINT_ACTIVE

// One reply on its way to the host or waiting there.
struct QueuedReply {
  std::array<std::uint8_t, MaxReplyLength> bytes{};
  std::uint32_t length = 0;
  std::uint32_t taken = 0;      // bytes a read has already taken (partial reads)
  std::uint64_t readyAtMs = 0;  // when it can be read, on the virtual clock
};

// The replies of one interface, oldest first. Its storage is kept when it
// runs empty, so that a steady exchange allocates nothing (the benchmarks
// count allocations).
class ReplyQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  QueuedReply &front() { return items_[head_]; }
  const QueuedReply &back() const { return items_.back(); }
  void push_back(const QueuedReply &reply) { items_.push_back(reply); }
  void pop_front() {
    if (++head_ == items_.size()) clear();
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<QueuedReply> items_;
  std::size_t head_ = 0;
};

// One interface, present or unplugged. Unplugged ones stay here so that the
// lists, handles and sessions that still name them keep working.
struct Iface {
  int id = 0;  // stable, from 1; the enumeration record's `reserved`
  Board board;
  BoardState state;
  bool present = true;
  // Replies on pipe 0x81, oldest first, until reads take them.
  ReplyQueue replies;
  Handle file = nullptr;        // live file handle (simulated files only)
  UsbHandle session = nullptr;  // live WinUSB session
};

struct FileRecord {
  Iface *iface;
  bool overlapped;
};

struct SessionRecord {
  Iface *iface;
  Handle file;
  std::uint64_t fileKey;  // real-file mode
  std::uint32_t writeTimeoutMs = 0;
  std::uint32_t readTimeoutMs = 0;
};

struct ListRecord {
  std::vector<Iface *> ifaces;  // the present interfaces when the list was built
};

struct BlockRecord {
  std::size_t bytes;
  DevInfoList filledFrom = nullptr;  // the list of the detail call that filled it
};

struct FaultRule {
  std::uint32_t error;
  std::int64_t first, last;  // call numbers (1-based, counted since the simulator began), inclusive
};

struct UnplugRule {
  Iface *iface;
  std::int64_t callNumber;  // counted since the simulator began
};

struct SimState {
  mutable common::Mutex lock;
  std::vector<std::unique_ptr<Iface>> ifaces;
  std::map<Handle, FileRecord> files;
  std::map<UsbHandle, SessionRecord> sessions;
  std::map<DevInfoList, ListRecord> lists;
  std::map<void *, BlockRecord> blocks;
  std::uintptr_t lastHandle = 0x5100000;
  bool classDevsFails = false;
  std::array<std::int64_t, CallKinds> counts{};  // 64 bits: a long-running program makes billions of calls
  std::array<std::vector<FaultRule>, CallKinds> faults;
  std::array<std::vector<UnplugRule>, CallKinds> unplugs;
  std::vector<CallRecord> log;
  std::vector<std::string> violations;
  bool hung = false;
  bool history = true;
  std::uint64_t nowMs = 0;          // the virtual clock
  IdentifyFile identify = nullptr;  // non-null: real-file mode

  // Handles of every kind come from one counter and are never reused, so a
  // stale handle is always recognised as unknown.
  void *NewHandle() {
    lastHandle += 0x10;
    return reinterpret_cast<void *>(lastHandle);
  }
  Iface *PresentAt(int position) const;
  int PositionOf(const Iface *iface) const;  // -1 when not present
  void Violation(std::string text);
};

// The state behind a simulator's platform table: its context.
inline SimState &Of(void *context) { return *static_cast<SimState *>(context); }

// Sets the calling thread's last error.
void SetLastErrorValue(std::uint32_t error);

// One platform call from start to end: holds the lock, counts the call,
// tells whether an injected fault applies, and logs it when it ends.
class CallScope {
 public:
  CallScope(SimState &sim, Call call);
  ~CallScope();
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;

  // The error of an injected fault for this call, or 0.
  std::uint32_t injected() const { return injected_; }
  void concerns(const Iface *iface) { position_ = sim_.PositionOf(iface); }
  void concerns(int position) { position_ = position; }
  // Marks the call failed with `error` and returns FALSE.
  Bool fail(std::uint32_t error);
  Bool succeed() {
    ok_ = true;
    return 1;
  }
  SimState &sim() { return sim_; }

 private:
  SimState &sim_;
  std::lock_guard<common::Mutex> guard_;
  Call call_;
  std::uint32_t injected_ = 0;
  int position_ = -1;
  bool ok_ = false;
};

// The platform calls, one file per library they stand for. Each acts on the
// simulator whose state is its context.
namespace calls {
DevInfoList GetClassDevs(void *context, const Guid *classGuid, std::uint32_t flags);
Bool EnumDeviceInterfaces(void *context, DevInfoList list, const Guid *classGuid, std::uint32_t index,
                          InterfaceData *data);
Bool GetDeviceInterfaceDetail(void *context, DevInfoList list, InterfaceData *data, InterfaceDetail *detail,
                              std::uint32_t detailSize, std::uint32_t *requiredSize);
Bool DestroyDeviceInfoList(void *context, DevInfoList list);

Handle CreateFile(void *context, const WideChar *path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                  std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes);
Bool CloseHandle(void *context, Handle handle);
void *LocalAlloc(void *context, std::uint32_t flags, std::size_t bytes);
void *LocalFree(void *context, void *block);
std::uint32_t GetLastError(void *context);

Bool WinUsbInitialize(void *context, Handle device, UsbHandle *session);
Bool WinUsbFree(void *context, UsbHandle session);
Bool WinUsbSetPipePolicy(void *context, UsbHandle session, std::uint8_t pipe, std::uint32_t policyType,
                         std::uint32_t valueLength, void *value);
Bool WinUsbWritePipe(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
                     std::uint32_t length, std::uint32_t *transferred);
Bool WinUsbReadPipe(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
                    std::uint32_t length, std::uint32_t *transferred);
}  // namespace calls

// The board's firmware (sim_firmware.cpp).
namespace firmware {
// Takes one request that reached the board at `nowMs` and queues its reply
// (Board::replyLength bytes, Board::replyDelayMs later), unless the board
// does not answer.
void TakeRequest(Iface &iface, const std::uint8_t *request, std::uint32_t length, bool keepHistory,
                 std::uint64_t nowMs);
}  // namespace firmware

std::string HandleText(const void *handle);

}  // namespace tobrelio::sim
