// A simulated platform: SetupAPI, WinUSB and the kernel32 calls the library
// makes, with simulated boards behind them.
//
// The simulator behaves as Windows documents these calls (see the comments on
// each member), keeps a ledger of every live resource and of the order in
// which resources are released, and can make any platform call fail.
//
// Time is virtual: the simulator keeps a clock in milliseconds (NowMs) that
// only its transfers and AdvanceMs move, and never sleeps. A transfer that
// has to wait moves the clock by the time it waits.
//
// The reply pipe (0x81) behaves as a WinUSB bulk IN pipe under its default
// policies, as Microsoft's "WinUSB functions for pipe policy modification"
// gives them:
//  - PIPE_TRANSFER_TIMEOUT (3) is 0 for bulk pipes: a transfer waits without
//    a limit. With a time-out set, a transfer not done in time is cancelled
//    and fails with ERROR_SEM_TIMEOUT after that many milliseconds.
//  - IGNORE_SHORT_PACKETS (4) is FALSE: a read ends with the first short
//    packet, so one read takes at most one reply.
//  - ALLOW_PARTIAL_READS (5) is TRUE and AUTO_FLUSH (6) FALSE: when a reply is
//    longer than the read asked for, the read takes what fits and WinUSB
//    keeps the rest, which the next read on the interface gets first.
// Replies are not tied to the request or to the session that asked: each
// reply waits in the interface's queue, in the order the requests came,
// until a read takes it. A read that times out leaves the late reply
// queued; ending the session (WinUsb_Free) or closing the handle does not
// clear the queue, so the next session on the interface, of this program or
// another, reads it first. Only an unplug empties it (the device is gone).
//
// Each Simulator has its own boards, ledger, clock and platform table, so
// several may live in one process; a table acts only on the simulator it came
// from. The last error is the calling thread's, shared by every simulator, as
// Windows keeps one per thread. All members are safe to call from several
// threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace tobrelio::sim {

// Every call of the platform table, for call counts and fault injection.
enum class Call {
  GetClassDevs,
  EnumDeviceInterfaces,
  GetDeviceInterfaceDetail,
  DestroyDeviceInfoList,
  CreateFile,
  CloseHandle,
  LocalAlloc,
  LocalFree,
  GetLastError,
  WinUsbInitialize,
  WinUsbFree,
  WinUsbSetPipePolicy,
  WinUsbWritePipe,
  WinUsbReadPipe,
};
const char *CallName(Call call);

// The largest reply a board sends: one full-speed bulk packet.
constexpr std::uint32_t MaxReplyLength = 64;

// The Win32 error codes the simulator reports are the core's
// (win32_errors.h); sim::err names the same list.
namespace err = tobrelio::err;

// One board interface and the firmware behind it.
struct Board {
  // Device path that SetupAPI reports; empty: the simulator makes one up.
  std::u16string path;
  // Reply byte 1 to Cmd_BoardId (0x40).
  std::uint8_t boardNumber = 0;
  // Reply byte 1 to Cmd_Read (0x10): the wire byte of the inputs.
  std::uint8_t inputsWire = 0xFF;
  // Reply byte 1 to Cmd_EdgeRead (0x60): the wire byte of the edge state.
  std::uint8_t edgeWire = 0x00;
  // Byte 0 of every reply.
  std::uint8_t replyByte0 = 0x00;
  // How many bytes each reply has, 0 to MaxReplyLength: below 2 is a short
  // reply, 0 a zero-length packet. A read gets at most the length it asks
  // for; the rest of a longer reply waits for the next read.
  std::uint32_t replyLength = 2;
  // Bytes 2 and on of a reply longer than 2 bytes.
  std::array<std::uint8_t, 62> replyTail{};
  // false: the board takes requests but never answers; a read then waits for
  // the pipe's PIPE_TRANSFER_TIMEOUT (failing with ERROR_SEM_TIMEOUT), or for
  // ever when no time-out is set, which the simulator records as a hang and
  // fails the read at once so that the test can go on.
  bool answers = true;
  // Cmd_Read replies step through these wire bytes, one per Cmd_Read taken,
  // and hold the last; empty: every reply carries inputsWire.
  std::vector<std::uint8_t> inputsSequence;
  // Non-zero: the board answers this many Cmd_Read requests, then falls
  // silent for good, as if `answers` had turned false.
  std::uint32_t silentAfterReads = 0;

  // Time model, in virtual milliseconds. A write on pipe 0x02 takes
  // writeDelayMs before the board has the request; when the pipe's time-out
  // is shorter, the write fails with ERROR_SEM_TIMEOUT once the time-out has
  // passed and the board never gets the request. The reply comes out on pipe
  // 0x81 replyDelayMs after the board got the request, and never before the
  // replies to earlier requests. A read waits for the first queued reply as
  // long as the pipe's time-out lets it; when that is too short it fails with
  // ERROR_SEM_TIMEOUT and the reply stays queued: a late answer.
  std::uint32_t writeDelayMs = 0;
  std::uint32_t replyDelayMs = 0;

  // Faults of this interface: the named call fails for it with the error.
  bool failCreateFile = false;  // ERROR_GEN_FAILURE
  bool failInitialize = false;  // ERROR_GEN_FAILURE
  bool failSetPolicy = false;   // ERROR_INVALID_PARAMETER
  bool failWrite = false;       // ERROR_GEN_FAILURE
  bool failRead = false;        // ERROR_GEN_FAILURE; a reply that was ready is lost
  // Another program holds the interface open: createFile on it fails with
  // openRefusal.
  bool heldElsewhere = false;
  // What createFile fails with while the interface is held, here or
  // elsewhere: ERROR_ACCESS_DENIED, as for a WinUSB device opened elsewhere,
  // or ERROR_SHARING_VIOLATION, as for a handle opened without sharing.
  std::uint32_t openRefusal = err::AccessDenied;

  // Real-file mode only (see Simulator::UseRealFiles): the identity of the
  // real file at `path`, as the IdentifyFile function reports it.
  std::uint64_t fileKey = 0;
};

// What the firmware of a board has seen and keeps.
struct BoardState {
  std::vector<std::vector<std::uint8_t>> requests;  // every request, in order, as written
  std::uint32_t reads = 0;                          // read calls that reached the board
  std::uint32_t inputRequests = 0;                  // Cmd_Read requests taken
  bool fallenSilent = false;                        // silentAfterReads has run out
  std::uint8_t outputsWire = 0;                     // byte 1 of the last Cmd_Write
  std::uint8_t edgeMaskWire = 0xFF;                 // byte 1 of the last Cmd_EdgeSet
  std::uint8_t edgeParam = 0;                       // byte 2 of the last Cmd_EdgeSet
  bool open = false;                                // a file handle on the interface is live
                                                    // (never set in real-file mode)
  bool hasSession = false;                          // a WinUSB session on it is live
  // PIPE_TRANSFER_TIMEOUT of pipes 0x02 and 0x81 on the live or last session
  // (0: the default, no time limit).
  std::uint32_t writeTimeoutMs = 0;
  std::uint32_t readTimeoutMs = 0;
  // Arguments of the last createFile on the interface's path (0 in real-file
  // mode, where the real CreateFileW is called).
  std::uint32_t createAccess = 0, createShare = 0, createDisposition = 0, createFlags = 0;
  // Replies waiting on pipe 0x81, counting those still on their way (a reply
  // a read has taken in part counts until its last byte is read).
  std::uint32_t queuedReplies = 0;
};

// Resources alive right now.
struct Live {
  int lists = 0;         // device information lists
  int detailBlocks = 0;  // LocalAlloc blocks
  int files = 0;         // file handles from createFile
  int sessions = 0;      // WinUSB sessions
};

// Real-file mode: what IdentifyFile tells about a real file handle.
struct FileIdentity {
  std::uint64_t key = 0;    // stays the same for every handle on one file
  bool overlapped = false;  // the handle was opened with FILE_FLAG_OVERLAPPED
};
// Returns false when `file` is no open file handle.
using IdentifyFile = bool (*)(Handle file, FileIdentity *identity);

struct CallRecord {
  Call call;
  int position;  // board position the call concerned, or -1
  bool ok;
};

struct SimState;  // the inner state, in sim_state.h

class Simulator {
 public:
  Simulator();
  // Handles, sessions and lists still live just vanish; the memory of detail
  // blocks still allocated is returned.
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  // The platform table whose functions act on this simulator; it lives as
  // long as the simulator does.
  const Platform &platform() const;

  // Adds an interface at the end of the enumeration; returns its position.
  int AddBoard(const Board &board);
  // Changes an interface's configuration (faults, replies) in place; change
  // it only while no platform call is running.
  Board &BoardAt(int position);
  BoardState State(int position) const;
  int BoardCount() const;
  // Takes the interface out of the enumeration, as an unplug does: transfers
  // on its live sessions fail with ERROR_DEVICE_NOT_CONNECTED; its handles and
  // sessions must still be released. Positions after it move down by one.
  // Replies still queued on it are gone with the device. Returns the
  // interface's id, as IdAt gives it, for Replug.
  int Unplug(int position);

  // Unplugs the interface now at `position` just before the nth (1-based)
  // call of `call` from now on runs, as a user pulling the cable between two
  // steps of the library would.
  void UnplugAtCall(int position, Call call, int nth = 1);

  // The virtual clock, in milliseconds since the simulator began.
  std::uint64_t NowMs() const;
  // Time passes outside any platform call (the program does something else);
  // replies on their way arrive meanwhile.
  void AdvanceMs(std::uint64_t ms);

  // Interfaces by id: every interface gets an id from 1 when it is added,
  // never reused, which stays its own while it is unplugged.
  int IdAt(int position) const;    // the id of the present interface at `position`
  int PositionOfId(int id) const;  // -1 when the interface is unplugged
  Board &BoardWithId(int id);      // as BoardAt, present or unplugged
  BoardState StateWithId(int id) const;
  // Plugs the board of the unplugged interface `id` in again, as a replug
  // does, with its configuration and firmware state (lines and settings), so
  // that it stands at `position` among the present interfaces (-1: at the
  // end of the enumeration). Its reply queue starts empty. While a handle or
  // session on the old interface is still open, the board comes back as a
  // new interface (with no requests in its history) and the old one stays
  // unplugged, so that handle and session stay dead; otherwise the interface
  // itself comes back. Returns the id the board now has.
  int Replug(int id, int position = -1);

  // SetupDiGetClassDevsW fails (INVALID_HANDLE_VALUE) while this is set.
  void SetClassDevsFails(bool fails);
  // The nth (1-based) call of `call` from now on fails with `error`, and so
  // do the `count - 1` calls of it after that. An injected fault comes before
  // every other check and changes nothing: a release that fails leaves its
  // resource live (localFree returns the block), a failed getClassDevs or
  // createFile returns INVALID_HANDLE_VALUE, localAlloc null. getLastError
  // cannot fail; a fault injected into it makes it return `error`, as if an
  // earlier call had left another error.
  void FailCall(Call call, std::uint32_t error, int nth = 1, int count = 1);

  // Ledger.
  Live LiveResources() const;
  // Release-order faults seen so far, one text each (for example a file
  // handle closed while a WinUSB session on it was live, or a detail block
  // freed while its list was live), and misuse (bad cbSize, unknown handle,
  // double release, null transferred-count pointer, transfer on a pipe other
  // than 0x02 out / 0x81 in).
  std::vector<std::string> Violations() const;
  bool Hung() const;  // a read would have waited for ever

  // Calls made so far.
  int CallCount(Call call) const;
  std::vector<CallRecord> Log() const;
  void ClearLog();

  // Adds a release-order fault or misuse seen outside the simulator (the Wine
  // doubles report arguments that the platform table does not carry).
  void RecordViolation(const std::string &text);
  // false: neither the call log nor BoardState::requests grow any more, so
  // that long runs (benchmarks) keep a flat memory profile. Default true.
  void KeepHistory(bool keep);

  // The calling thread's last error as getLastError() would return it,
  // without counting a call. Failing platform calls set it; others leave it.
  static std::uint32_t LastError();

  // Real-file mode, for running the real library under Wine behind the test
  // doubles: the library opens and closes the interfaces' paths with the real
  // CreateFileW and CloseHandle, which the simulator never sees, so each
  // Board::path names a real file and Board::fileKey its identity.
  // winUsbInitialize finds the interface by the identity of the handle it is
  // given, and winUsbFree checks that the handle is still open. The kernel32
  // entries of platform() are not used in this mode. Set it before AddBoard.
  void UseRealFiles(IdentifyFile identify);

 private:
  std::unique_ptr<SimState> impl_;
  Platform table_;  // its context is impl_
};

}  // namespace tobrelio::sim
