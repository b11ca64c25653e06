#include "tool.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "board_table.h"
#include "changes.h"
#include "discovery.h"
#include "line_ops.h"
#include "output.h"
#include "platform_forward.h"
#include "protocol.h"
#include "remote.h"
#include "tobrelio.h"

namespace tobrelctl {

using tobrelio::Platform;

namespace {

constexpr std::uint32_t ErrorAccessDenied = tobrelio::err::AccessDenied;
constexpr std::uint32_t ErrorSharingViolation = tobrelio::err::SharingViolation;
constexpr std::uint32_t ErrorSemTimeout = tobrelio::err::SemTimeout;

// How the last exchange went, step by step: the line operations report only
// "transfer failed", and the message should say which transfer and why. The
// tool wraps the platform's two transfer calls to keep this record; it runs
// on one thread.
struct TransferRecord {
  bool writeFailed = false;
  bool readFailed = false;
  std::uint32_t error = 0;        // the platform's last error after the failed transfer
  std::uint32_t replyLength = 0;  // bytes of the last reply read
};

class RecordingPlatform : public tobrelio::PlatformForwarder {
 public:
  explicit RecordingPlatform(const Platform &inner) : PlatformForwarder(inner) {
    table_.winUsbWritePipe = Write;
    table_.winUsbReadPipe = Read;
  }

  const TransferRecord &record() const { return record_; }

 private:
  static tobrelio::Bool Write(void *context, tobrelio::UsbHandle session, std::uint8_t pipe,
                              std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred) {
    RecordingPlatform &self = From<RecordingPlatform>(context);
    const Platform &inner = self.inner();
    self.record_ = TransferRecord{};
    tobrelio::Bool ok = inner.winUsbWritePipe(inner.context, session, pipe, buffer, length, transferred);
    if (!ok) {
      self.record_.writeFailed = true;
      self.record_.error = inner.getLastError(inner.context);
    }
    return ok;
  }

  static tobrelio::Bool Read(void *context, tobrelio::UsbHandle session, std::uint8_t pipe,
                             std::uint8_t *buffer, std::uint32_t length, std::uint32_t *transferred) {
    RecordingPlatform &self = From<RecordingPlatform>(context);
    const Platform &inner = self.inner();
    tobrelio::Bool ok = inner.winUsbReadPipe(inner.context, session, pipe, buffer, length, transferred);
    if (!ok) {
      self.record_.readFailed = true;
      self.record_.error = inner.getLastError(inner.context);
    } else {
      self.record_.replyLength = *transferred;
    }
    return ok;
  }

  TransferRecord record_;
};

const char *const DetectHint = "Try 'tobrelctl detect' to see what is attached.\n";

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string SystemText(Host &host, std::uint32_t error) {
  return host.ErrorText(error) + " (error " + Number(error) + ")";
}

// Why the last exchange failed, in words.
std::string TransferFailure(Host &host, const TransferRecord &record, std::uint32_t timeoutMs) {
  if (record.writeFailed && record.error == ErrorSemTimeout)
    return "the board did not take the request within " + Number(timeoutMs) + " ms";
  if (record.writeFailed) return "the request could not be sent: " + SystemText(host, record.error);
  if (record.readFailed && record.error == ErrorSemTimeout)
    return "the board did not answer within " + Number(timeoutMs) + " ms";
  if (record.readFailed) return "its reply could not be read: " + SystemText(host, record.error);
  return "its reply was too short (" + Number(record.replyLength) + " of 2 bytes)";
}

// A board opened with the library's own Open into a table of the tool's own,
// with every transfer on its session bounded. Closed when it goes out of scope.
class OpenedBoard {
 public:
  OpenedBoard(const Platform &platform, std::int16_t board) : platform_(platform), board_(board) {}
  ~OpenedBoard() { tobrelio::CloseBoard(platform_, table_, board_); }
  OpenedBoard(const OpenedBoard &) = delete;
  OpenedBoard &operator=(const OpenedBoard &) = delete;

  // Opens the board and sets the time-out on both pipes; on failure says why.
  bool Open(Host &host, const Command &command) {
    const std::uint32_t timeoutMs = command.timeoutMs;
    BoardStatus status = tobrelio::OpenBoard(platform_, table_, board_);
    if (status != Status_Ok) {
      const char *hint = status == Status_NotFound || status == Status_TooManyInterfaces ? DetectHint : "";
      Failed(host, command, "board " + Number(board_) + ": " + Tobrel_StatusText(status), status, hint);
      return false;
    }
    // The session starts with WinUSB's default policy, which waits for ever.
    const std::uint8_t pipes[] = {tobrelio::RequestPipe, tobrelio::ReplyPipe};
    for (std::uint8_t pipe : pipes) {
      std::uint32_t value = timeoutMs;
      if (!platform_.winUsbSetPipePolicy(platform_.context, table_.slots[board_].usbHandle, pipe,
                                         tobrelio::win::PipeTransferTimeout, sizeof value, &value)) {
        std::uint32_t error = platform_.getLastError(platform_.context);
        // Open itself succeeded: no status of the library's tells this.
        Failed(host, command,
               "board " + Number(board_) + ": cannot bound its transfers to " + Number(timeoutMs) +
                   " ms: " + SystemText(host, error),
               std::nullopt);
        return false;
      }
    }
    return true;
  }

  tobrelio::BoardTable &table() { return table_; }

 private:
  const Platform &platform_;
  std::int16_t board_;
  tobrelio::BoardTable table_{};
};

int TransferFailed(Host &host, const TransferRecord &record, const Command &command, const char *doing) {
  return Failed(host, command,
                "board " + Number(command.board) + ": transfer failed while " + doing + ": " +
                    TransferFailure(host, record, command.timeoutMs),
                Status_TransferFailed);
}

int OutputFailed(Host &host) {
  host.Err("tobrelctl: cannot write to standard output; watch ends\n");
  return ExitFailed;
}

// The interface at `position` as far as its device path tells; on failure
// unavailable, and `path` not to be probed.
InterfaceReport PathReport(const Platform &platform, std::uint32_t position, tobrelio::DevicePath &path) {
  InterfaceReport report{position, false, "", InterfaceState::Unavailable, 0, "", 0, ""};
  if (!tobrelio::GetBoardInterfacePath(platform, path, position)) {
    report.reason = "its device path cannot be read, or is longer than 260 characters";
    return report;
  }
  report.hasPath = true;
  report.path = Utf8(path);
  return report;
}

void Probe(const Platform &platform, Host &host, const tobrelio::DevicePath &path, InterfaceReport &report) {
  tobrelio::ProbeOutcome outcome = tobrelio::ProbeInterface(platform, path);
  using tobrelio::ProbeStep;
  if (outcome.step == ProbeStep::Answered) {
    report.state = InterfaceState::Answered;
    report.board = outcome.boardNumber;
  } else if (outcome.step == ProbeStep::Open &&
             (outcome.error == ErrorAccessDenied || outcome.error == ErrorSharingViolation)) {
    report.state = InterfaceState::Busy;
  } else if ((outcome.step == ProbeStep::Exchange && outcome.error == ErrorSemTimeout) ||
             outcome.step == ProbeStep::ShortReply) {
    report.state = InterfaceState::NoAnswer;
  } else {
    if (outcome.step == ProbeStep::Open)
      report.reason = "it cannot be opened";
    else if (outcome.step == ProbeStep::Session)
      report.reason = "no WinUSB session starts on it";
    else if (outcome.step == ProbeStep::TimeBound)
      report.reason = "its pipes take no time-out";
    else if (outcome.step == ProbeStep::Drain && outcome.error == 0)
      report.reason = "it keeps sending replies that nobody asked for";
    else if (outcome.step == ProbeStep::Drain)
      report.reason = "reading the replies left on it failed";
    else
      report.reason = "the request or its reply did not go through";
    report.error = outcome.error;
    if (outcome.error != 0) report.errorText = host.ErrorText(outcome.error);
  }
}

// The warnings about what detect found, in the order they are printed.
std::vector<DetectWarning> Warnings(const std::vector<InterfaceReport> &reports, std::uint32_t count) {
  std::vector<DetectWarning> warnings;
  std::map<std::uint32_t, std::vector<std::uint32_t>> positionsOf;
  for (const InterfaceReport &report : reports) {
    if (report.state != InterfaceState::Answered) continue;
    positionsOf[report.board].push_back(report.position);
    if (report.board > 15) warnings.push_back(AboveFifteenWarning(report.position, report.board));
  }
  // With more than 16 interfaces Open takes none of them (warned below).
  bool opens = count <= tobrelio::MaxAcceptedInterfaces;
  for (const auto &entry : positionsOf) {
    if (entry.second.size() >= 2 && entry.first <= 15)
      warnings.push_back(DuplicateWarning(entry.first, entry.second, opens));
  }
  if (!opens)
    warnings.push_back(
        TooManyWarning(count, count < tobrelio::MaxCountedInterfaces, tobrelio::MaxAcceptedInterfaces));
  return warnings;
}

// Why no board interface is there, and what to do about it.
std::string NoInterfaceText(Build build) {
  if (build == Build::Simulated)
    return "no board interface is present: TOBRELIO_SIM_BOARDS describes no simulated board; set it to "
           "the boards' numbers, for instance TOBRELIO_SIM_BOARDS=3 (board 3) or TOBRELIO_SIM_BOARDS=3,5";
  return "no board interface is present: no board is attached, or the boards' driver package is not "
         "installed";
}

// The end of detect's JSON document: a failed detect names its failure
// there, as every other command's error object does.
std::string DetectJsonEnd(const std::string &failure) {
  if (failure.empty()) return "\n}\n";
  return ",\n  \"error\": " + JsonString(failure) + ",\n  \"status\": null\n}\n";
}

// Lists each interface as soon as it has been asked (a silent board takes
// seconds), so the device paths are read first for the column widths.
int Detect(const Platform &platform, Build build, Host &host, const Command &command) {
  std::uint32_t count = tobrelio::CountBoardInterfaces(platform);
  if (command.json) host.Out(count == 0 ? "{\n  \"interfaces\": []," : "{\n  \"interfaces\": [");
  if (count == 0) {
    const std::string failure = NoInterfaceText(build);
    if (command.json) host.Out("\n  \"warnings\": []" + DetectJsonEnd(failure));
    host.Err("tobrelctl: " + failure + "\n");
    return ExitFailed;
  }
  std::vector<InterfaceReport> reports;
  struct PathBuffer {
    tobrelio::DevicePath path;
  };
  std::vector<PathBuffer> paths(count);
  for (std::uint32_t position = 0; position < count; ++position)
    reports.push_back(PathReport(platform, position, paths[position].path));
  const DetectColumns columns = ColumnsFor(reports);
  bool answered = false;
  for (InterfaceReport &report : reports) {
    if (report.hasPath) Probe(platform, host, paths[report.position].path, report);
    answered = answered || report.state == InterfaceState::Answered;
    if (command.json)
      host.Out((report.position == 0 ? "\n    " : ",\n    ") + DetectJson(report));
    else
      host.Out(DetectLine(report, tobrelio::ProbeTimeoutMs, columns) + "\n");
  }

  std::vector<DetectWarning> warnings = Warnings(reports, count);
  const std::string failure = answered ? "" : "no board interface answered with its board number";
  if (command.json) {
    std::string json = "\n  ],\n  \"warnings\": [";
    for (std::size_t i = 0; i < warnings.size(); ++i)
      json += (i == 0 ? "\n    " : ",\n    ") + warnings[i].json;
    host.Out(json + (warnings.empty() ? "]" : "\n  ]") + DetectJsonEnd(failure));
  }
  for (const DetectWarning &warning : warnings) host.Err("tobrelctl: warning: " + warning.text + "\n");
  if (!answered) {
    host.Err("tobrelctl: " + failure + "\n");
    return ExitFailed;
  }
  return ExitOk;
}

// The boards that Open can find, as the library's Tobrel_Device_List sees
// them from a program with no board open.
int List(const Platform &platform, Host &host, const Command &command) {
  const tobrelio::BoardTable table{};
  std::uint16_t boards = 0;
  BoardStatus status = tobrelio::ListBoards(platform, table, &boards);
  if (status != Status_Ok) return Failed(host, command, Tobrel_StatusText(status), status, DetectHint);
  // No board is a failure (exit status 1), so --json gives the error object,
  // not an empty list: the status tells which of the two to expect. The
  // library's list itself succeeded, so no status of its own says why.
  if (boards == 0)
    return Failed(host, command, "no attached board answers with a board number from 0 to 15", std::nullopt,
                  DetectHint);
  host.Out(command.json ? BoardsJson(boards) + "\n" : BoardLines(boards));
  return ExitOk;
}

// Waits until `deadline`, or less when a stop is asked for.
void WaitUntil(Host &host, std::uint64_t deadline) {
  constexpr std::uint64_t Slice = 20000;  // how soon a Ctrl-C is seen
  while (!host.StopRequested()) {
    std::uint64_t now = host.NowUs();
    if (now >= deadline) return;
    host.SleepUs(std::min(deadline - now, Slice));
  }
}

int Watch(const RecordingPlatform &recording, Host &host, const Command &command, OpenedBoard &board) {
  const Platform &platform = recording.platform();
  std::uint8_t inputs = 0;
  if (tobrelio::ReadInputs(platform, board.table(), command.board, &inputs) != Status_Ok)
    return TransferFailed(host, recording.record(), command, "reading the inputs");
  const std::uint64_t start = host.NowUs();
  if (command.initialState)
    host.Out((command.json ? InitialJson(0, command.board, inputs) : InitialLine(inputs)) + "\n");

  std::uint64_t events = 0;
  std::uint64_t lastChange = start;
  for (;;) {
    std::uint64_t next = host.NowUs() + command.intervalUs;
    std::uint64_t idleEnd = lastChange + command.idleTimeoutUs;
    bool idleFirst = command.idleTimeoutUs != 0 && idleEnd <= next;
    WaitUntil(host, idleFirst ? idleEnd : next);
    if (host.StopRequested() || (idleFirst && host.NowUs() >= idleEnd)) return ExitOk;

    std::uint8_t now = 0;
    if (tobrelio::ReadInputs(platform, board.table(), command.board, &now) != Status_Ok)
      return TransferFailed(host, recording.record(), command, "reading the inputs");
    std::uint64_t time = host.NowUs();
    std::vector<LineChange> changes = InputChanges(inputs, now);
    for (const LineChange &change : changes) {
      // Nobody reads any more (a closed pipe): stop rather than poll for ever.
      if (!host.Out((command.json ? EventJson(time - start, command.board, change, now)
                                  : EventLine(time - start, change, now)) +
                    "\n"))
        return OutputFailed(host);
      if (++events == command.numEvents) return ExitOk;
    }
    if (!changes.empty()) lastChange = time;
    inputs = now;
  }
}

int LineOperation(const RecordingPlatform &recording, Host &host, const Command &command) {
  const Platform &platform = recording.platform();
  OpenedBoard board(platform, command.board);
  if (!board.Open(host, command)) return ExitFailed;
  tobrelio::BoardTable &table = board.table();
  std::uint8_t value = 0;
  // Prints the value that a read has just returned, or reports the failed transfer.
  auto show = [&](BoardStatus status, const char *name, const char *doing) {
    if (status != Status_Ok) return TransferFailed(host, recording.record(), command, doing);
    host.Out((command.json ? ValueJson(command.board, name, value) : ValueLine(command.board, name, value)) +
             "\n");
    return ExitOk;
  };
  switch (command.kind) {
    case CommandKind::Read:
      return show(tobrelio::ReadInputs(platform, table, command.board, &value), "inputs",
                  "reading the inputs");
    case CommandKind::EdgeRead:
      return show(tobrelio::ReadEdgeDetection(platform, table, command.board, &value), "edges",
                  "reading the edge detection state");
    case CommandKind::Write:
      if (tobrelio::WriteOutputs(platform, table, command.board, command.value) != Status_Ok)
        return TransferFailed(host, recording.record(), command, "setting the outputs");
      if (command.json) host.Out(OutputsJson(command.board, command.value) + "\n");
      return ExitOk;
    case CommandKind::EdgeSet:
      if (tobrelio::SetEdgeDetection(platform, table, command.board, command.value, command.param) !=
          Status_Ok)
        return TransferFailed(host, recording.record(), command, "setting edge detection");
      if (command.json) host.Out(EdgeSettingJson(command.board, command.value, command.param) + "\n");
      return ExitOk;
    case CommandKind::Watch:
      return Watch(recording, host, command, board);
    case CommandKind::Detect:
    case CommandKind::List:
      break;
  }
  return ExitFailed;
}

}  // namespace

int Failed(Host &host, const Command &command, const std::string &message, std::optional<BoardStatus> status,
           const char *hint) {
  host.Err("tobrelctl: " + message + "\n" + hint);
  if (command.json) host.Out(ErrorJson(message, status) + "\n");
  return ExitFailed;
}

int Run(const Platform &platform, Build build, Host &host, const Command &command) {
  if (!command.badBoard.empty()) return Failed(host, command, command.badBoard, Status_BadBoard);
  if (!command.server.empty()) return RunRemote(host, command);
  RecordingPlatform recording(platform);
  if (command.kind == CommandKind::Detect) return Detect(recording.platform(), build, host, command);
  if (command.kind == CommandKind::List) return List(recording.platform(), host, command);
  return LineOperation(recording, host, command);
}

int Main(const Platform &platform, Build build, Host &host, const std::vector<std::string> &args) {
  Parsed parsed = ParseCommandLine(args, build);
  switch (parsed.result) {
    case ParseResult::Help:
    case ParseResult::Version:
      host.Out(parsed.text);
      return ExitOk;
    case ParseResult::Usage:
      host.Err(parsed.text);
      if (parsed.json) host.Out(ErrorJson(parsed.problem, std::nullopt) + "\n");
      return ExitUsage;
    case ParseResult::Run:
      break;
  }
  return Run(platform, build, host, parsed.command);
}

}  // namespace tobrelctl
