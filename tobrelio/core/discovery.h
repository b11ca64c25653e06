// Finding boards among the present device interfaces and opening one by the
// board number it reports.
#pragma once

#include <cstdint>

#include "board_table.h"
#include "platform.h"
#include "protocol.h"
#include "tobrelio.h"

namespace tobrelio {

// The device interface class that boards present.
constexpr Guid BoardInterfaceGuid = {
    0x3B1A0CA6, 0xC1E8, 0x4F81, {0xAF, 0xE0, 0xE8, 0xEE, 0x35, 0xC6, 0xDE, 0x86}};

constexpr std::uint32_t MaxCountedInterfaces = 20;   // counting stops here
constexpr std::uint32_t MaxAcceptedInterfaces = 16;  // more present interfaces refuse an Open
constexpr std::uint32_t NoBoardNumber = 16;          // what a probe yields without an answer

// A device path of up to 260 characters and its terminating null.
constexpr std::uint32_t DevicePathUnits = 261;
using DevicePath = WideChar[DevicePathUnits];

// How long a probe waits for a board to take its request and to answer.
constexpr std::uint32_t ProbeTimeoutMs = TOBRELIO_PROBE_TIMEOUT_MS;
// Before it asks, a probe clears the reply pipe with DrainReplies ("Waiting"
// in tobrelio.h). A board that still has a reply after MaxDrainReads reads is
// not asked.
constexpr std::uint32_t ProbeDrainMs = DrainReadMs;

// Number of present board interfaces, from position 0 up to the first
// position that cannot be enumerated, at most MaxCountedInterfaces.
std::uint32_t CountBoardInterfaces(const Platform &platform);

// Puts the device path of the interface at `position` into `path`. Non-zero
// when the whole path, at most 260 characters, is there; `path` is written
// only once the platform has given the path.
Bool GetBoardInterfacePath(const Platform &platform, DevicePath &path, std::uint32_t position);

// Opens the interface at `path` for WinUSB. Returns the handle, or
// INVALID_HANDLE_VALUE.
Handle OpenBoardInterface(const Platform &platform, const DevicePath &path);

// The step at which a probe stopped.
enum class ProbeStep {
  Answered,    // the board answered with its number
  Open,        // CreateFileW refused the path (ERROR_ACCESS_DENIED: another session holds it)
  Session,     // WinUsb_Initialize failed
  TimeBound,   // the pipes' time-out could not be set
  Drain,       // a read of the waiting replies failed other than by time-out (error given), or
               // replies kept coming for MaxDrainReads reads (error 0)
  Exchange,    // the request or its reply did not go through (ERROR_SEM_TIMEOUT: not within the bound)
  ShortReply,  // the reply was too short to carry a number
};

struct ProbeOutcome {
  ProbeStep step;
  std::uint32_t error;        // the platform's last error at the failing step; 0 for Answered and ShortReply
  std::uint32_t boardNumber;  // 0 to 255 when Answered, NoBoardNumber otherwise
};

// Asks the board at `path` for its number on a session of the probe's own,
// and tells where it stopped: first drains the reply pipe (at most
// MaxDrainReads reads of ProbeDrainMs each), then sends Cmd_BoardId and reads
// the whole reply, waiting at most `timeoutMs` for each of the two
// transfers (ProbeTimeoutMs for the library's own Open and List; a server
// gives its shorter bound). Releases everything it opens.
ProbeOutcome ProbeInterface(const Platform &platform, const DevicePath &path,
                            std::uint32_t timeoutMs = ProbeTimeoutMs);

// The number from ProbeInterface: 0 to 255, or NoBoardNumber when the board
// cannot be reached or does not answer in full.
std::uint32_t ProbeBoardNumber(const Platform &platform, const DevicePath &path);

// Puts the interface at `path`, found at enumeration `position`, into the
// slot of `boardNumber` (in range, not open): opens it, starts a WinUSB
// session and bounds both pipes by `timeoutMs` (TransferTimeoutMs for the
// library's own Open). Status_Ok, or Status_OpenFailed with nothing left open.
BoardStatus OpenBoardAt(const Platform &platform, BoardTable &table, std::int16_t boardNumber,
                        const DevicePath &path, std::uint32_t position,
                        std::uint32_t timeoutMs = TransferTimeoutMs);

// Tobrel_Device_Open.
BoardStatus OpenBoard(const Platform &platform, BoardTable &table, std::int16_t boardNumber);

// Tobrel_Device_List: bit b of *boards for board b open in `table` or
// answering b to a probe. Probes every present interface once; the
// interfaces of open slots refuse a second session and are not asked.
BoardStatus ListBoards(const Platform &platform, const BoardTable &table, std::uint16_t *boards);

}  // namespace tobrelio
