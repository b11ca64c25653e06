/*
 * Wraps the simulator's C interface for the tests: it sets up boards, reads back what reached them
 * and checks what must hold between library calls. A scenario starts with FreshBoards, and the
 * position AddBoard returns, not the board number, then names the board in the other helpers.
 * LeaveUnreadReply goes around the library and talks to WinUSB directly.
 */
#include "boards.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "check.h"
#include "library.h"

namespace wine_tests {

namespace {
bool Contains(const std::vector<int> &list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

void FreshBoards() {
  // Slots are closed before the reset, so the library gives up its sessions while the boards
  // behind them still exist.
  for (std::int16_t slot = 0; slot < 16; ++slot) Dll().close(slot);
  simboards_Reset();
}

SimBoardConfig Config(std::uint8_t boardNumber) {
  SimBoardConfig config = simboards_DefaultConfig();
  config.boardNumber = boardNumber;
  return config;
}

int AddBoard(const SimBoardConfig &config) {
  int position = simboards_AddBoard(&config);
  CHECK(position >= 0);
  return position;
}

int AddBoard(std::uint8_t boardNumber) { return AddBoard(Config(boardNumber)); }

SimBoardState State(int position) {
  SimBoardState state{};
  CHECK(simboards_GetState(position, &state));
  return state;
}

std::vector<std::uint8_t> LastRequest(int position) {
  std::uint8_t bytes[16];
  // The cast comes before the subtraction, so a count of 3 asks for request 2 and a count of 0
  // asks for -1. A negative length becomes an empty vector.
  int length = simboards_GetRequest(position, static_cast<int>(State(position).requestCount) - 1, bytes, 16);
  if (length < 0) return {};
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

int TotalCalls() {
  int total = 0;
  // Relies on these two being the first and last call kinds; one added outside that range would
  // not be counted.
  for (int call = SimCall_GetClassDevs; call <= SimCall_WinUsbReadPipe; ++call)
    total += simboards_CallCount(call);
  return total;
}

bool FileFree(int position) {
  wchar_t path[400];
  if (simboards_BoardPath(position, path, 400) < 0) return false;
  // Share mode 0 makes the open fail while another handle to the file exists. The handle is closed
  // at once, so the probe does not hold the file itself.
  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void ExpectQuiet(const std::vector<int> &held, const std::vector<int> &blocked) {
  SimLive live{};
  simboards_Live(&live);
  CHECK_EQ(live.lists, 0);
  CHECK_EQ(live.sessions, held.size());
  for (int position = 0; position < simboards_BoardCount(); ++position) {
    bool isHeld = Contains(held, position);
    CHECK_EQ(State(position).hasSession, isHeld ? 1 : 0);
    // A blocked file cannot be opened whatever the library does, so just its session is checked.
    if (!Contains(blocked, position)) CHECK_EQ(FileFree(position), !isHeld);
  }
  int violations = simboards_ViolationCount();
  CHECK_EQ(violations, 0);
  for (int i = 0; i < violations; ++i) {
    char text[300];
    simboards_Violation(i, text, sizeof text);
    std::printf("  violation: %s\n", text);
  }
  CHECK_EQ(simboards_Hung(), 0);
}

// What a program leaves on an interface when it sends a request and ends
// before it reads the reply: it goes through the WinUSB double itself, as
// another program would, and ends its session and handle as the system does
// at exit.
void LeaveUnreadReply(int position, std::uint8_t command) {
  using Initialize = BOOL(WINAPI *)(HANDLE, void **);
  using Free = BOOL(WINAPI *)(void *);
  using WritePipe = BOOL(WINAPI *)(void *, UCHAR, UCHAR *, ULONG, ULONG *, OVERLAPPED *);
  HMODULE winusb = LoadLibraryW(L"winusb.dll");
  CHECK(winusb != nullptr);
  // CHECK records a failure but does not stop the function, so the missing module needs its own
  // return.
  if (winusb == nullptr) return;
  auto initialize = ExportOf<Initialize>(winusb, "WinUsb_Initialize");
  auto freeSession = ExportOf<Free>(winusb, "WinUsb_Free");
  auto writePipe = ExportOf<WritePipe>(winusb, "WinUsb_WritePipe");
  wchar_t path[400];
  CHECK(simboards_BoardPath(position, path, 400) > 0);
  // WinUSB needs a handle opened with FILE_FLAG_OVERLAPPED.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  CHECK(file != INVALID_HANDLE_VALUE);
  void *session = nullptr;
  CHECK(initialize(file, &session));
  UCHAR request[2] = {command, 0};
  ULONG written = 0;
  CHECK(writePipe(session, 0x02, request, 2, &written, nullptr));
  // The session is built on the file handle, so it is freed first.
  freeSession(session);
  CloseHandle(file);
  FreeLibrary(winusb);
}

}  // namespace wine_tests
