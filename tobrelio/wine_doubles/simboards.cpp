// simboards.dll: one simulator in real-file mode, shared by the setupapi.dll
// and winusb.dll doubles, and the control interface of the Wine test program.
#include "simboards.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "board_entry.h"
#include "environment.h"
#include "sim.h"

namespace {

using tobrelio::sim::Board;
using tobrelio::sim::Call;
using tobrelio::sim::FileIdentity;
using tobrelio::sim::Simulator;

static_assert(SimCall_WinUsbReadPipe == static_cast<int>(Call::WinUsbReadPipe), "SimCall follows sim::Call");

// Every entry runs on the test program's threads; the simulator has its own
// lock, and the control calls run only between calls into the library.
Simulator *simulator = nullptr;
std::wstring folder;  // the board files' folder, "\\?\" form, with a trailing backslash
std::vector<std::wstring> files;
std::vector<HANDLE> blockers;  // per board: the share-mode-0 handle of failCreateFile, or null
int boardsMade = 0;
int highestId = 0;  // interface ids run from 1 to this

struct IoStatusBlock {
  void *status;
  ULONG_PTR information;
};
using NtQueryInformationFileFn = LONG(WINAPI *)(HANDLE, IoStatusBlock *, void *, ULONG, int);
constexpr int FileModeInformation = 16;
constexpr ULONG FileSynchronousIoAlert = 0x10, FileSynchronousIoNonAlert = 0x20;

// A file's identity is its file index; whether the handle does overlapped I/O
// shows in its mode: synchronous handles carry a FILE_SYNCHRONOUS_IO_* flag.
bool IdentifyRealFile(tobrelio::Handle file, FileIdentity *identity) {
  static const auto query = reinterpret_cast<NtQueryInformationFileFn>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  DWORD saved = GetLastError();  // the library's last error is not ours to change
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(file, &info) != 0;
  ULONG mode = 0;
  IoStatusBlock status;
  ok = ok && query != nullptr && query(file, &status, &mode, sizeof mode, FileModeInformation) >= 0;
  SetLastError(saved);
  if (!ok) return false;
  identity->key = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->overlapped = (mode & (FileSynchronousIoAlert | FileSynchronousIoNonAlert)) == 0;
  return true;
}

bool boardsFromEnvironment = false;

// TOBRELIO_SIM_BOARDS makes board interfaces present from the start, in
// enumeration order, so that a program that knows nothing of simboards (the
// example client, tobrelctl) finds them. The list has the simulated library's
// grammar and meaning, values in line bytes (environment.h), with the test
// doubles' words besides: board numbers up to 255, "broken", "short" and
// "stop=N". For example "3,5:busy,7:inputs=00/01/03:stop=5". An entry that
// does not parse is passed over, and said so on standard error; the others
// still count. A busy board is one whose file simboards holds open without
// sharing, so that the real CreateFileW fails with ERROR_SHARING_VIOLATION.
void AddBoardsFromEnvironment() {
  std::vector<tobrelio::simlib::BoardEntry> entries =
      tobrelio::simlib::BoardsFromEnvironment("simboards", tobrelio::simlib::Words::TestDoubles);
  boardsFromEnvironment = !entries.empty();
  for (const tobrelio::simlib::BoardEntry &entry : entries) {
    Board board = tobrelio::simlib::SimulatedBoard(entry);
    SimBoardConfig config = simboards_DefaultConfig();
    config.boardNumber = board.boardNumber;
    config.inputsWire = board.inputsWire;
    config.edgeWire = board.edgeWire;
    config.replyLength = board.replyLength;
    config.answers = board.answers ? 1 : 0;
    config.failCreateFile = board.heldElsewhere ? 1 : 0;
    config.failInitialize = board.failInitialize ? 1 : 0;
    config.inputsSequence = board.inputsSequence.data();
    config.inputsSequenceLength = static_cast<std::uint32_t>(board.inputsSequence.size());
    config.silentAfterReads = board.silentAfterReads;
    simboards_AddBoard(&config);
  }
}

// TOBRELIO_SIM_LOG names a file that gets, when the process ends, what
// reached each board (every request, in hexadecimal) and what the simulator
// saw: the boards' last settings, live sessions, hangs and violations. Tests
// of programs that know nothing of simboards read it back.
void WriteLog() {
  wchar_t name[1024];
  DWORD length = GetEnvironmentVariableW(L"TOBRELIO_SIM_LOG", name, 1024);
  if (length == 0 || length >= 1024 || simulator == nullptr) return;
  std::string text;
  char line[160];
  for (int position = 0; position < simulator->BoardCount(); ++position) {
    tobrelio::sim::BoardState state = simulator->State(position);
    for (const std::vector<std::uint8_t> &request : state.requests) {
      std::snprintf(line, sizeof line, "board %d request", position);
      text += line;
      for (std::uint8_t byte : request) {
        std::snprintf(line, sizeof line, " %02x", byte);
        text += line;
      }
      text += "\n";
    }
    std::snprintf(line, sizeof line,
                  "board %d state outputs=%02x edge-mask=%02x edge-param=%02x session=%d write-timeout=%u "
                  "read-timeout=%u\n",
                  position, state.outputsWire, state.edgeMaskWire, state.edgeParam, state.hasSession ? 1 : 0,
                  state.writeTimeoutMs, state.readTimeoutMs);
    text += line;
  }
  tobrelio::sim::Live live = simulator->LiveResources();
  std::snprintf(line, sizeof line, "live lists=%d sessions=%d\nhung %d\n", live.lists, live.sessions,
                simulator->Hung() ? 1 : 0);
  text += line;
  for (const std::string &violation : simulator->Violations()) text += "violation " + violation + "\n";
  HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

Simulator &Sim() {
  if (simulator == nullptr) {
    simulator = new Simulator();
    simulator->UseRealFiles(IdentifyRealFile);
    AddBoardsFromEnvironment();
  }
  return *simulator;
}

const std::wstring &Folder() {
  if (folder.empty()) {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // Process ids come round again; a folder that exists is another run's,
    // perhaps one that crashed and left its board files behind.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      wchar_t name[64];
      std::swprintf(name, 64, L"simboards-%lu-%u\\", GetCurrentProcessId(), attempt);
      folder = L"\\\\?\\" + std::wstring(temp, length) + name;
      if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
  }
  return folder;
}

void DeleteFiles() {
  for (HANDLE &blocker : blockers) {
    if (blocker != nullptr) CloseHandle(blocker);
    blocker = nullptr;
  }
  for (const std::wstring &file : files) DeleteFileW(file.c_str());
  files.clear();
  blockers.clear();
}

// A new file whose "\\?\" path has `length` characters (a short default for 0).
std::wstring MakeBoardFile(std::uint32_t length) {
  wchar_t name[32];
  std::swprintf(name, 32, L"board%03d", ++boardsMade);
  std::wstring path = Folder() + name;
  const std::wstring extension = L".dev";
  if (length != 0) {
    if (length < path.size() + extension.size()) return {};
    path.append(length - path.size() - extension.size(), L'x');
  }
  path += extension;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  CloseHandle(file);
  return path;
}

bool FileKey(const std::wstring &path, std::uint64_t *key) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FileIdentity identity;
  bool ok = IdentifyRealFile(file, &identity);
  CloseHandle(file);
  *key = identity.key;
  return ok;
}

void Apply(const SimBoardConfig &config, Board &board) {
  board.boardNumber = config.boardNumber;
  board.inputsWire = config.inputsWire;
  board.edgeWire = config.edgeWire;
  board.replyByte0 = config.replyByte0;
  board.replyLength = config.replyLength;
  board.answers = config.answers != 0;
  board.failInitialize = config.failInitialize != 0;
  board.failSetPolicy = config.failSetPolicy != 0;
  board.failWrite = config.failWrite != 0;
  board.failRead = config.failRead != 0;
  board.inputsSequence.clear();
  if (config.inputsSequence != nullptr)
    board.inputsSequence.assign(config.inputsSequence, config.inputsSequence + config.inputsSequenceLength);
  board.silentAfterReads = config.silentAfterReads;
  board.writeDelayMs = config.writeDelayMs;
  board.replyDelayMs = config.replyDelayMs;
}

// The real CreateFileW cannot be made to fail for one file, except by
// holding the file open without sharing, as another program would.
void Block(std::size_t index, bool block) {
  HANDLE &blocker = blockers[index];
  if (block && blocker == nullptr) {
    blocker = CreateFileW(files[index].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (blocker == INVALID_HANDLE_VALUE) blocker = nullptr;
  } else if (!block && blocker != nullptr) {
    CloseHandle(blocker);
    blocker = nullptr;
  }
}

// Positions count present interfaces; files and blockers are kept per board
// added, so map a position to its board's index.
int FileIndex(int position) {
  if (position < 0 || position >= Sim().BoardCount()) return -1;
  const std::u16string &path = Sim().BoardAt(position).path;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].size() == path.size() && std::equal(path.begin(), path.end(), files[i].begin()))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

extern "C" {

SimBoardConfig simboards_DefaultConfig(void) {
  SimBoardConfig config;
  std::memset(&config, 0, sizeof config);
  config.inputsWire = 0xFF;
  config.replyLength = 2;
  config.answers = 1;
  return config;
}

void simboards_Reset(void) {
  delete simulator;
  simulator = nullptr;
  highestId = 0;
  DeleteFiles();
  Sim();
}

void simboards_Cleanup(void) {
  delete simulator;
  simulator = nullptr;
  highestId = 0;
  DeleteFiles();
  if (!folder.empty()) RemoveDirectoryW(folder.c_str());
}

int simboards_AddBoard(const SimBoardConfig *config) {
  std::wstring path = MakeBoardFile(config->pathLength);
  Board board;
  if (path.empty() || !FileKey(path, &board.fileKey)) return -1;
  board.path.assign(path.begin(), path.end());
  Apply(*config, board);
  files.push_back(path);
  blockers.push_back(nullptr);
  Block(files.size() - 1, config->failCreateFile != 0);
  int position = Sim().AddBoard(board);
  highestId = std::max(highestId, Sim().IdAt(position));
  return position;
}

int simboards_ConfigureBoard(int position, const SimBoardConfig *config) {
  int index = FileIndex(position);
  if (index < 0) return 0;
  Apply(*config, Sim().BoardAt(position));
  Block(static_cast<std::size_t>(index), config->failCreateFile != 0);
  return 1;
}

int simboards_Unplug(int position) {
  if (position < 0 || position >= Sim().BoardCount()) return -1;
  return Sim().Unplug(position);
}

int simboards_Replug(int id, int position) {
  if (id < 1 || id > highestId) return -1;
  if (Sim().PositionOfId(id) >= 0) return -1;  // plugged in
  int now = Sim().Replug(id, position);
  highestId = std::max(highestId, now);
  return Sim().PositionOfId(now);
}

void simboards_UnplugAtCall(int position, int call, int nth) {
  if (position >= 0 && position < Sim().BoardCount())
    Sim().UnplugAtCall(position, static_cast<Call>(call), nth);
}

uint64_t simboards_NowMs(void) { return Sim().NowMs(); }

void simboards_AdvanceMs(uint32_t ms) { Sim().AdvanceMs(ms); }

int simboards_BoardCount(void) { return Sim().BoardCount(); }

int simboards_BoardPath(int position, wchar_t *path, int capacity) {
  if (position < 0 || position >= Sim().BoardCount()) return -1;
  const std::u16string &text = Sim().BoardAt(position).path;
  if (static_cast<int>(text.size()) >= capacity) return -1;
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = 0;
  return static_cast<int>(text.size());
}

void simboards_SetClassDevsFails(int fails) { Sim().SetClassDevsFails(fails != 0); }

void simboards_FailCall(int call, uint32_t error, int nth, int count) {
  Sim().FailCall(static_cast<Call>(call), error, nth, count);
}

int simboards_GetState(int position, SimBoardState *state) {
  if (position < 0 || position >= Sim().BoardCount()) return 0;
  tobrelio::sim::BoardState board = Sim().State(position);
  state->requestCount = static_cast<uint32_t>(board.requests.size());
  state->reads = board.reads;
  state->outputsWire = board.outputsWire;
  state->edgeMaskWire = board.edgeMaskWire;
  state->edgeParam = board.edgeParam;
  state->hasSession = board.hasSession ? 1 : 0;
  state->writeTimeoutMs = board.writeTimeoutMs;
  state->readTimeoutMs = board.readTimeoutMs;
  state->queuedReplies = board.queuedReplies;
  return 1;
}

int simboards_GetRequest(int position, int index, uint8_t *bytes, int capacity) {
  if (position < 0 || position >= Sim().BoardCount()) return -1;
  tobrelio::sim::BoardState board = Sim().State(position);
  if (index < 0 || index >= static_cast<int>(board.requests.size())) return -1;
  const std::vector<std::uint8_t> &request = board.requests[index];
  if (static_cast<int>(request.size()) > capacity) return -1;
  std::copy(request.begin(), request.end(), bytes);
  return static_cast<int>(request.size());
}

int simboards_CallCount(int call) { return Sim().CallCount(static_cast<Call>(call)); }

void simboards_Live(SimLive *live) {
  tobrelio::sim::Live now = Sim().LiveResources();
  live->lists = now.lists;
  live->sessions = now.sessions;
}

int simboards_ViolationCount(void) { return static_cast<int>(Sim().Violations().size()); }

int simboards_Violation(int index, char *text, int capacity) {
  std::vector<std::string> all = Sim().Violations();
  if (index < 0 || index >= static_cast<int>(all.size()) || capacity <= 0) return -1;
  std::snprintf(text, static_cast<std::size_t>(capacity), "%s", all[index].c_str());
  return static_cast<int>(all[index].size());
}

int simboards_Hung(void) { return Sim().Hung() ? 1 : 0; }

const void *simboards_Platform(void) { return &Sim().platform(); }

uint32_t simboards_LastError(void) { return Simulator::LastError(); }

void simboards_RecordViolation(const char *text) { Sim().RecordViolation(text); }

}  // extern "C"

// Boards made from the environment belong to no test that would clean up
// after them; their files go when the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  WriteLog();
  if (boardsFromEnvironment) simboards_Cleanup();
  return TRUE;
}
