// The simulated platform's own behaviour, as the Windows documentation gives
// it for the calls it stands for.
#include "sim.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tobrelio::sim {
namespace {

// Drives the simulated Windows calls through the platform table, as a client would, and compares
// results, last errors and the simulator's own records with what is expected. The usual path runs
// from a device list to an interface record, its path, a file handle, a session and then pairs of
// write and read; the fixture's helpers cover these stages. Release runs backwards, session before
// file, since the other order is recorded as a violation. Tests set up boards and faults on the
// Simulator first and read State, Violations, LiveResources or the log afterwards. Time-outs pass
// on a virtual clock, so no test waits for them.
constexpr Guid BoardClass = {0x3B1A0CA6, 0xC1E8, 0x4F81, {0xAF, 0xE0, 0xE8, 0xEE, 0x35, 0xC6, 0xDE, 0x86}};
// A class that no simulated board belongs to, for lookups that must find nothing.
constexpr Guid OtherClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr std::uint32_t ClassFlags = win::DigcfPresent | win::DigcfDeviceInterface;
constexpr std::uint32_t DeviceAccess = win::GenericRead | win::GenericWrite;
constexpr std::uint32_t DeviceShare = win::FileShareRead | win::FileShareWrite;
// The overlapped flag is required: without it the file opens, but winUsbInitialize refuses the
// handle.
constexpr std::uint32_t DeviceFlags = win::FileAttributeNormal | win::FileFlagOverlapped;

// GoogleTest builds a new fixture for each test, so call counts, the virtual clock, the log and
// the boards start afresh and no test depends on another.
class SimTest : public testing::Test {
 protected:
  Simulator sim;
  // Refers to the table inside sim, so sim has to be declared before it.
  const Platform &p = sim.platform();

  InterfaceData Enumerate(DevInfoList list, std::uint32_t index) {
    InterfaceData data{};
    // The record's size with 8-byte pointers: 4 for cbSize, 16 for the GUID, 4 for the flags and 8
    // for reserved. It must be set before the call, which checks it.
    data.cbSize = 32;
    EXPECT_TRUE(p.setupDiEnumDeviceInterfaces(p.context, list, &BoardClass, index, &data));
    return data;
  }

  // The library's two-call read of one path; the block is freed after the list.
  std::u16string PathAt(std::uint32_t index) {
    // Takes a fresh list for each path, so index counts the boards present now, just as the
    // simulator's positions do.
    DevInfoList list = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
    InterfaceData data = Enumerate(list, index);
    std::uint32_t required = 0;
    // Meant to fail: with no buffer the call only reports the number of bytes needed.
    EXPECT_FALSE(p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, nullptr, 0, &required));
    auto *detail = static_cast<InterfaceDetail *>(p.localAlloc(p.context, win::LmemFixed, required));
    // The size of the structure's fixed part, 4 bytes plus one 2-byte character rounded up to 8,
    // and not the size of the block.
    detail->cbSize = 8;
    EXPECT_TRUE(p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, detail, required, nullptr));
    // Copies the path out, as the block it stands in is freed below.
    std::u16string path(detail->devicePath);
    // Freeing a filled block while its list is alive counts as a violation, as
    // WrongReleaseOrderIsAViolation shows, so the list goes first.
    p.setupDiDestroyDeviceInfoList(p.context, list);
    p.localFree(p.context, detail);
    return path;
  }

  // Expects nothing itself, so tests can also use it for opens that must be refused; these return
  // InvalidHandle(), not null.
  Handle Open(const std::u16string &path, std::uint32_t flags = DeviceFlags) {
    return p.createFile(p.context, path.c_str(), DeviceAccess, DeviceShare, win::OpenExisting, flags);
  }

  // On failure the test is marked as failed but goes on, with a null session.
  UsbHandle Session(Handle file) {
    UsbHandle session = nullptr;
    EXPECT_TRUE(p.winUsbInitialize(p.context, file, &session));
    return session;
  }

  // Sends one request and does one read of at most 2 bytes. The result is as long as the count
  // reported, so a short reply gives one byte. An empty result means either a failed read or a
  // zero-length packet; a test that must tell them apart looks at the last error or the queue.
  std::vector<std::uint8_t> Exchange(UsbHandle session, std::vector<std::uint8_t> request) {
    std::uint32_t count = 0;
    EXPECT_TRUE(p.winUsbWritePipe(p.context, session, 0x02, request.data(),
                                  static_cast<std::uint32_t>(request.size()), &count));
    EXPECT_EQ(count, request.size());
    // The filler shows up if the read reports a byte that it did not write.
    std::vector<std::uint8_t> reply(2, 0xEE);
    if (!p.winUsbReadPipe(p.context, session, 0x81, reply.data(), 2, &count)) return {};
    reply.resize(count);
    return reply;
  }
};

TEST_F(SimTest, DetailIsReadInTwoCallsWithTheDocumentedSizes) {
  Board board;
  // A path of known length: 13 characters.
  board.path = u"\\\\?\\usb#sim#1";
  sim.AddBoard(board);
  DevInfoList list = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
  InterfaceData data = Enumerate(list, 0);

  std::uint32_t required = 0;
  EXPECT_FALSE(p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, nullptr, 0, &required));
  EXPECT_EQ(p.getLastError(p.context), err::InsufficientBuffer);
  // 13 characters and the terminating zero at 2 bytes each make 28 bytes, on top of the offset
  // where the path starts.
  const std::uint32_t expected = offsetof(InterfaceDetail, devicePath) + (board.path.size() + 1) * 2;
  EXPECT_EQ(required, expected);

  // Eight bytes more than required, all with a known pattern, so that a write past the end can be
  // seen below.
  std::vector<std::uint8_t> block(required + 8, 0x55);
  auto *detail = reinterpret_cast<InterfaceDetail *>(block.data());
  detail->cbSize = required;  // the block's size is the classic mistake
  EXPECT_FALSE(p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, detail, required, nullptr));
  EXPECT_EQ(p.getLastError(p.context), err::InvalidUserBuffer);

  detail->cbSize = 8;
  // One byte too few is enough to be refused, even with the right cbSize.
  EXPECT_FALSE(p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, detail, required - 1, nullptr));
  EXPECT_EQ(p.getLastError(p.context), err::InsufficientBuffer);

  EXPECT_TRUE(p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, detail, required, nullptr));
  EXPECT_EQ(std::u16string(detail->devicePath), board.path);
  EXPECT_EQ(block[required], 0x55) << "nothing written past the required size";
  p.setupDiDestroyDeviceInfoList(p.context, list);
  // The calls with no buffer or a short one are ordinary failures and add no violation.
  EXPECT_EQ(sim.Violations().size(), 1u) << "the wrong cbSize is recorded as misuse";
}

TEST_F(SimTest, EnumerationChecksItsRecordAndEndsWithNoMoreItems) {
  sim.AddBoard({});
  sim.AddBoard({});
  DevInfoList list = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
  ASSERT_NE(list, InvalidHandle());
  InterfaceData first = Enumerate(list, 0), second = Enumerate(list, 1);
  EXPECT_EQ(std::memcmp(&first.interfaceClassGuid, &BoardClass, sizeof(Guid)), 0);
  // The detail call is handed just the list and this record, so the records of two boards must not
  // be alike.
  EXPECT_NE(first.reserved, second.reserved);

  InterfaceData data{};
  // The size this record has with 4-byte pointers, which the 64-bit call must refuse.
  data.cbSize = 28;
  EXPECT_FALSE(p.setupDiEnumDeviceInterfaces(p.context, list, &BoardClass, 0, &data));
  EXPECT_EQ(p.getLastError(p.context), err::InvalidUserBuffer);
  data.cbSize = 32;
  // Two boards have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_FALSE(p.setupDiEnumDeviceInterfaces(p.context, list, &BoardClass, 2, &data));
  EXPECT_EQ(p.getLastError(p.context), err::NoMoreItems);
  // The list was made for BoardClass; asking it for another class ends at once, even at index 0.
  EXPECT_FALSE(p.setupDiEnumDeviceInterfaces(p.context, list, &OtherClass, 0, &data));
  EXPECT_EQ(p.getLastError(p.context), err::NoMoreItems);
  p.setupDiDestroyDeviceInfoList(p.context, list);

  DevInfoList other = p.setupDiGetClassDevs(p.context, &OtherClass, ClassFlags);
  // Finding nothing is no error: the call returns a real, empty list, which has to be destroyed
  // like another.
  ASSERT_NE(other, InvalidHandle());
  EXPECT_FALSE(p.setupDiEnumDeviceInterfaces(p.context, other, &OtherClass, 0, &data))
      << "another class has no interfaces";
  p.setupDiDestroyDeviceInfoList(p.context, other);
}

TEST_F(SimTest, ListIsASnapshotAndEveryHandleIsDistinct) {
  sim.AddBoard({});
  // Taken with one board present, so index 1 stays out of range in this list after the second
  // board is added. The list taken afterwards has it.
  DevInfoList before = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
  sim.AddBoard({});
  DevInfoList after = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
  InterfaceData data{};
  data.cbSize = 32;
  EXPECT_FALSE(p.setupDiEnumDeviceInterfaces(p.context, before, &BoardClass, 1, &data));
  EXPECT_TRUE(p.setupDiEnumDeviceInterfaces(p.context, after, &BoardClass, 1, &data));

  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  // Handles of different kinds must differ too; otherwise a session passed to closeHandle could
  // pass for a file.
  std::vector<void *> handles = {before, after, file, session};
  for (std::size_t i = 0; i < handles.size(); ++i) {
    EXPECT_NE(handles[i], nullptr);
    EXPECT_NE(handles[i], InvalidHandle());
    // Starting at i + 1 compares each pair once, 6 pairs for the 4 handles.
    for (std::size_t j = i + 1; j < handles.size(); ++j) EXPECT_NE(handles[i], handles[j]);
  }
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
  p.setupDiDestroyDeviceInfoList(p.context, before);
  p.setupDiDestroyDeviceInfoList(p.context, after);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, DeviceOpensOnceAndRecordsTheOpenArguments) {
  sim.AddBoard({});
  std::u16string path = PathAt(0);
  Handle file = Open(path);
  ASSERT_NE(file, InvalidHandle());
  // State returns a copy, so what happens later does not show in it; the check after closing asks
  // again.
  BoardState state = sim.State(0);
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.createAccess, DeviceAccess);
  EXPECT_EQ(state.createShare, DeviceShare);
  EXPECT_EQ(state.createDisposition, win::OpenExisting);
  EXPECT_EQ(state.createFlags, DeviceFlags);

  EXPECT_EQ(Open(path), InvalidHandle()) << "WinUSB devices open once, share mode or not";
  EXPECT_EQ(p.getLastError(p.context), err::AccessDenied);
  EXPECT_TRUE(p.closeHandle(p.context, file));
  EXPECT_FALSE(sim.State(0).open);
  Handle again = Open(path);
  EXPECT_NE(again, InvalidHandle());
  // A closed handle's value is not handed out again at once, so a stale handle cannot pass for the
  // new file.
  EXPECT_NE(again, file);
  p.closeHandle(p.context, again);

  // Failing to open an unknown path is an ordinary outcome and must not count as misuse, hence the
  // empty violations below.
  EXPECT_EQ(Open(u"\\\\?\\usb#nothing"), InvalidHandle());
  EXPECT_EQ(p.getLastError(p.context), err::FileNotFound);
  EXPECT_TRUE(sim.Violations().empty());
}

// A held interface refuses a second handle with the error it is set up to give,
// whether this program or another holds it.
TEST_F(SimTest, HeldInterfaceRefusesWithItsChosenError) {
  sim.AddBoard({});
  std::u16string path = PathAt(0);
  for (std::uint32_t refusal : {err::AccessDenied, err::SharingViolation}) {
    SCOPED_TRACE(refusal);
    // BoardAt gives access to the live settings, so the change holds from the next open on.
    sim.BoardAt(0).openRefusal = refusal;
    // The round before left this set, and the first open below would be refused.
    sim.BoardAt(0).heldElsewhere = false;
    Handle file = Open(path);
    ASSERT_NE(file, InvalidHandle());
    EXPECT_EQ(Open(path), InvalidHandle());
    EXPECT_EQ(p.getLastError(p.context), refusal);
    p.closeHandle(p.context, file);

    // This program's own handle is closed by now, so the refusal can come from this setting alone.
    sim.BoardAt(0).heldElsewhere = true;
    EXPECT_EQ(Open(path), InvalidHandle());
    EXPECT_EQ(p.getLastError(p.context), refusal);
  }
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, SessionNeedsAnOverlappedHandleAndStartsWithDefaultPolicies) {
  sim.AddBoard({});
  std::u16string path = PathAt(0);
  // The open itself succeeds; the missing overlapped flag matters first in winUsbInitialize.
  Handle plain = Open(path, win::FileAttributeNormal);
  UsbHandle session = nullptr;
  EXPECT_FALSE(p.winUsbInitialize(p.context, plain, &session));
  EXPECT_EQ(p.getLastError(p.context), err::InvalidHandle);
  // The device opens once, so the plain handle must go before the next open.
  p.closeHandle(p.context, plain);

  Handle file = Open(path);
  session = Session(file);
  std::uint32_t ms = 500;
  EXPECT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x02, win::PipeTransferTimeout, 4, &ms));
  ms = 700;
  EXPECT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x81, win::PipeTransferTimeout, 4, &ms));
  // The time-out is a 4-byte value, so a length of 2 is refused; in the next call it is the pipe
  // 0x03 that does not exist.
  EXPECT_FALSE(p.winUsbSetPipePolicy(p.context, session, 0x81, win::PipeTransferTimeout, 2, &ms));
  EXPECT_FALSE(p.winUsbSetPipePolicy(p.context, session, 0x03, win::PipeTransferTimeout, 4, &ms));
  // Pipe 0x02 carries requests and sets the write limit, pipe 0x81 carries replies and sets the
  // read limit. Distinct values would expose a mix-up.
  EXPECT_EQ(sim.State(0).writeTimeoutMs, 500u);
  EXPECT_EQ(sim.State(0).readTimeoutMs, 700u);

  UsbHandle second = nullptr;
  // Uses the same file handle again, so it is the interface's existing session that refuses, not
  // the exclusive open.
  EXPECT_FALSE(p.winUsbInitialize(p.context, file, &second)) << "one session per interface";
  EXPECT_EQ(p.getLastError(p.context), err::AccessDenied);

  p.winUsbFree(p.context, session);
  EXPECT_FALSE(sim.State(0).hasSession);
  // The file handle outlives its session and can carry a new one.
  session = Session(file);
  EXPECT_TRUE(sim.State(0).hasSession);
  EXPECT_EQ(sim.State(0).writeTimeoutMs, 0u) << "a new session resets the policies";
  EXPECT_EQ(sim.State(0).readTimeoutMs, 0u);
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, FirmwareAnswersEveryRequest) {
  Board board;
  // Each setting gets a value of its own, so a reply built from the wrong one fails the
  // comparison.
  board.boardNumber = 9;
  board.inputsWire = 0x7F;
  board.edgeWire = 0x80;
  board.replyByte0 = 0xA5;
  sim.AddBoard(board);
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);

  struct Row {
    std::vector<std::uint8_t> request;
    std::uint8_t replyByte1;
  };
  // The first three requests ask for a value, which comes back in the second byte. The last two
  // set something and get 0 there; their effect is checked through the state. The first byte is
  // replyByte0 in each reply.
  const Row rows[] = {
      {{0x40, 0x00}, 9},
      {{0x10, 0x00}, 0x7F},
      {{0x60, 0x00}, 0x80},
      {{0x20, 0x81, 0x00}, 0x00},
      {{0x50, 0x7F, 0x02, 0x00}, 0x00},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(Exchange(session, row.request), (std::vector<std::uint8_t>{0xA5, row.replyByte1}))
        << "request code " << int(row.request[0]);
  }
  BoardState state = sim.State(0);
  // Follows from the request 0x20 with 0x81; the next two values come from the request 0x50 with
  // 0x7F and 0x02.
  EXPECT_EQ(state.outputsWire, 0x81);
  EXPECT_EQ(state.edgeMaskWire, 0x7F);
  EXPECT_EQ(state.edgeParam, 0x02);
  EXPECT_EQ(state.reads, 5u);
  // An assertion, because the loop below indexes the recorded requests by row.
  ASSERT_EQ(state.requests.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(state.requests[i], rows[i].request);
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

TEST_F(SimTest, ShortReplyReportsItsCount) {
  Board board;
  board.boardNumber = 3;
  // Cuts the reply after its first byte, so the board number 3 never arrives and Exchange returns
  // the default first byte alone.
  board.replyLength = 1;
  sim.AddBoard(board);
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  EXPECT_EQ(Exchange(session, {0x40, 0x00}), std::vector<std::uint8_t>{0x00});
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

TEST_F(SimTest, SilentBoardTimesOutOrHangs) {
  Board board;
  board.answers = false;
  sim.AddBoard(board);
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  std::uint8_t buffer[2] = {0x40, 0};
  std::uint32_t count = 0;

  std::uint32_t ms = 100;
  ASSERT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x81, win::PipeTransferTimeout, 4, &ms));
  // The write succeeds although no answer will follow: a silent board still takes its requests.
  EXPECT_TRUE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count));
  EXPECT_FALSE(p.winUsbReadPipe(p.context, session, 0x81, buffer, 2, &count));
  EXPECT_EQ(p.getLastError(p.context), err::SemTimeout);
  // With a limit, waiting in vain is a plain time-out. This has to be checked before the unlimited
  // read below sets the flag.
  EXPECT_FALSE(sim.Hung());

  // Zero means no limit. A real read would then block for ever; the simulator returns SemTimeout
  // and marks itself as hung, so the test can go on.
  ms = 0;
  ASSERT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x81, win::PipeTransferTimeout, 4, &ms));
  EXPECT_FALSE(p.winUsbReadPipe(p.context, session, 0x81, buffer, 2, &count));
  EXPECT_TRUE(sim.Hung());
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

// Scripted inputs step one Cmd_Read at a time and hold the last; other
// requests do not move them on. The board falls silent after the set number
// of Cmd_Read answers, for every request.
TEST_F(SimTest, ScriptedInputsStepThenTheBoardFallsSilent) {
  Board board;
  board.inputsSequence = {0xFF, 0x7F, 0x3F};
  board.silentAfterReads = 4;
  sim.AddBoard(board);
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  std::uint32_t ms = 100;
  // Without this limit the unanswered reads below would mark the simulator as hung and fail the
  // last check.
  ASSERT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x81, win::PipeTransferTimeout, 4, &ms));

  EXPECT_EQ(Exchange(session, {0x10, 0x00}), (std::vector<std::uint8_t>{0x00, 0xFF}));
  // This request comes between two Cmd_Read requests; the next of those still gets 0x7F, so no
  // step was lost.
  EXPECT_EQ(Exchange(session, {0x60, 0x00}), (std::vector<std::uint8_t>{0x00, 0x00}));
  EXPECT_EQ(Exchange(session, {0x10, 0x00}), (std::vector<std::uint8_t>{0x00, 0x7F}));
  EXPECT_EQ(Exchange(session, {0x10, 0x00}), (std::vector<std::uint8_t>{0x00, 0x3F}));
  // The fourth answer: the script has run out, and its last value 0x3F is repeated.
  EXPECT_EQ(Exchange(session, {0x10, 0x00}), (std::vector<std::uint8_t>{0x00, 0x3F}));
  // The fifth Cmd_Read is past the limit of 4 answers. The empty result could also be a
  // zero-length packet, which the last error rules out.
  EXPECT_EQ(Exchange(session, {0x10, 0x00}), std::vector<std::uint8_t>{});
  EXPECT_EQ(p.getLastError(p.context), err::SemTimeout);
  EXPECT_EQ(Exchange(session, {0x40, 0x00}), std::vector<std::uint8_t>{});
  // The unanswered Cmd_Read is counted as well: 4 answered and 1 not.
  EXPECT_EQ(sim.State(0).inputRequests, 5u);
  EXPECT_FALSE(sim.Hung());
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

TEST_F(SimTest, ReleaseInTheRightOrderLeavesAnEmptyLedger) {
  sim.AddBoard({});
  std::u16string path = PathAt(0);
  Handle file = Open(path);
  UsbHandle session = Session(file);
  // PathAt has already given back its list and block, which leaves just the file and the session.
  Live live = sim.LiveResources();
  EXPECT_EQ(live.files, 1);
  EXPECT_EQ(live.sessions, 1);
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
  live = sim.LiveResources();
  // None of these counts can be negative, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(live.lists + live.detailBlocks + live.files + live.sessions, 0);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, WrongReleaseOrderIsAViolation) {
  sim.AddBoard({});
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  // Closing a file under a live session still succeeds; the mistake shows in the violations alone.
  EXPECT_TRUE(p.closeHandle(p.context, file));
  ASSERT_EQ(sim.Violations().size(), 1u);
  EXPECT_NE(sim.Violations()[0].find("session"), std::string::npos);
  std::uint8_t buffer[2] = {0x40, 0};
  std::uint32_t count = 0;
  EXPECT_FALSE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count)) << "its file is gone";
  // The session outlives its file in the ledger and still has to be ended. Neither this nor the
  // refused write adds a violation, as the count of 2 below confirms.
  p.winUsbFree(p.context, session);

  DevInfoList list = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
  InterfaceData data = Enumerate(list, 0);
  std::uint32_t required = 0;
  p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, nullptr, 0, &required);
  auto *detail = static_cast<InterfaceDetail *>(p.localAlloc(p.context, win::LmemFixed, required));
  detail->cbSize = 8;
  ASSERT_TRUE(p.setupDiGetDeviceInterfaceDetail(p.context, list, &data, detail, required, nullptr));
  // LocalFree returns null on success. The block is really freed, but its list is still alive, and
  // that is the second violation.
  EXPECT_EQ(p.localFree(p.context, detail), nullptr);
  ASSERT_EQ(sim.Violations().size(), 2u);
  EXPECT_NE(sim.Violations()[1].find("list"), std::string::npos);
  p.setupDiDestroyDeviceInfoList(p.context, list);
}

TEST_F(SimTest, UnknownAndDoubleReleasesFailAndAreViolations) {
  sim.AddBoard({});
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  DevInfoList list = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
  // Never filled by a detail call, so this block is not tied to the list.
  void *block = p.localAlloc(p.context, win::LmemFixed, 16);
  // First a round of correct releases, each of which must succeed, so that the failures below come
  // from the repetition.
  ASSERT_TRUE(p.winUsbFree(p.context, session));
  ASSERT_TRUE(p.closeHandle(p.context, file));
  ASSERT_TRUE(p.setupDiDestroyDeviceInfoList(p.context, list));
  ASSERT_EQ(p.localFree(p.context, block), nullptr);

  EXPECT_FALSE(p.winUsbFree(p.context, session));
  EXPECT_EQ(p.getLastError(p.context), err::InvalidHandle);
  EXPECT_FALSE(p.closeHandle(p.context, file));
  EXPECT_EQ(p.getLastError(p.context), err::InvalidHandle);
  EXPECT_FALSE(p.closeHandle(p.context, session)) << "a session is no file handle";
  EXPECT_FALSE(p.setupDiDestroyDeviceInfoList(p.context, list));
  // LocalFree reports failure by handing the pointer back, not by returning 0.
  EXPECT_EQ(p.localFree(p.context, block), block);
  // One for each of the five calls above: session, file, session used as a file, list and block.
  EXPECT_EQ(sim.Violations().size(), 5u);
}

TEST_F(SimTest, InjectedFaultsHitTheNthCallsOnly) {
  sim.AddBoard({});
  // Starts at the second call from now and lasts for two, so calls 2 and 3 fail and call 4 works
  // again.
  sim.FailCall(Call::EnumDeviceInterfaces, err::GenFailure, 2, 2);
  DevInfoList list = p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags);
  InterfaceData data{};
  data.cbSize = 32;
  std::vector<bool> results;
  for (int i = 0; i < 4; ++i)
    results.push_back(p.setupDiEnumDeviceInterfaces(p.context, list, &BoardClass, 0, &data) != 0);
  EXPECT_EQ(results, (std::vector<bool>{true, false, false, true}));
  // Calls that were made to fail are counted too.
  EXPECT_EQ(sim.CallCount(Call::EnumDeviceInterfaces), 4);

  // Four calls are done, so with the defaults this hits the fifth, which is the next one.
  sim.FailCall(Call::EnumDeviceInterfaces, err::GenFailure);
  EXPECT_FALSE(p.setupDiEnumDeviceInterfaces(p.context, list, &BoardClass, 0, &data));
  EXPECT_EQ(p.getLastError(p.context), err::GenFailure);
  p.setupDiDestroyDeviceInfoList(p.context, list);

  // For getLastError the injected error becomes the returned value. The thread's stored error is
  // untouched, so the call after it returns GenFailure again.
  sim.FailCall(Call::GetLastError, err::NotEnoughMemory);
  EXPECT_EQ(p.getLastError(p.context), err::NotEnoughMemory)
      << "an injected error stands for another last error";
  EXPECT_EQ(p.getLastError(p.context), err::GenFailure);

  // A switch rather than a count: it stays on until turned off.
  sim.SetClassDevsFails(true);
  EXPECT_EQ(p.setupDiGetClassDevs(p.context, &BoardClass, ClassFlags), InvalidHandle());
  sim.SetClassDevsFails(false);
  // A failed setupDiGetClassDevs leaves no list behind that would need destroying.
  EXPECT_EQ(sim.LiveResources().lists, 0);
}

TEST_F(SimTest, BoardFaultsFailTheirCallWithTheirError) {
  struct Row {
    // A pointer to a member lets each row name the one Board flag that the loop turns on.
    bool Board::*flag;
    Call call;
    std::uint32_t error;
  };
  const Row rows[] = {
      {&Board::failCreateFile, Call::CreateFile, err::GenFailure},
      {&Board::heldElsewhere, Call::CreateFile, err::AccessDenied},
      {&Board::failInitialize, Call::WinUsbInitialize, err::GenFailure},
      {&Board::failSetPolicy, Call::WinUsbSetPipePolicy, err::InvalidParameter},
      {&Board::failWrite, Call::WinUsbWritePipe, err::GenFailure},
      {&Board::failRead, Call::WinUsbReadPipe, err::GenFailure},
  };
  sim.AddBoard({});
  std::u16string path = PathAt(0);
  for (const Row &row : rows) {
    SCOPED_TRACE(CallName(row.call));
    // Clears the flag set in the round before. It wipes the path as well, and a made-up path is
    // given only by AddBoard, so the next line has to put it back.
    sim.BoardAt(0) = Board{};
    sim.BoardAt(0).path = path;
    sim.BoardAt(0).*row.flag = true;
    // Leaves this round's calls alone in the log, which is then read from its end.
    sim.ClearLog();
    Handle file = Open(path);
    UsbHandle session = nullptr;
    std::uint32_t ms = 10, count = 0;
    std::uint8_t buffer[2] = {0x40, 0};
    // The chain stops at the first call that fails, so nothing runs between the faulty call and
    // getLastError.
    if (file != InvalidHandle() && p.winUsbInitialize(p.context, file, &session) &&
        p.winUsbSetPipePolicy(p.context, session, 0x81, win::PipeTransferTimeout, 4, &ms) &&
        p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count)) {
      p.winUsbReadPipe(p.context, session, 0x81, buffer, 2, &count);
    }
    EXPECT_EQ(p.getLastError(p.context), row.error);
    std::vector<CallRecord> log = sim.Log();
    ASSERT_GE(log.size(), 2u);
    // getLastError writes a log entry of its own, so the faulty call is the last but one.
    EXPECT_EQ(log[log.size() - 2].call, row.call) << "the faulty call is the last before getLastError";
    EXPECT_FALSE(log[log.size() - 2].ok);
    EXPECT_EQ(log[log.size() - 2].position, 0);
    // Depending on the row, the open or the session never came about; only what exists is
    // released, or the violations below would not be empty.
    if (session != nullptr) p.winUsbFree(p.context, session);
    if (file != InvalidHandle()) p.closeHandle(p.context, file);
  }
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, UnplugFailsTransfersAndShiftsPositions) {
  Board first, second;
  first.boardNumber = 1;
  second.boardNumber = 2;
  sim.AddBoard(first);
  sim.AddBoard(second);
  std::u16string path = PathAt(0);
  Handle file = Open(path);
  UsbHandle session = Session(file);
  // The second board moves up to position 0, while the open session keeps pointing to the
  // interface that went away.
  sim.Unplug(0);
  EXPECT_EQ(sim.BoardCount(), 1);
  EXPECT_EQ(sim.BoardAt(0).boardNumber, 2);
  std::uint8_t buffer[2] = {0x40, 0};
  std::uint32_t count = 0;
  EXPECT_FALSE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count));
  // The missing device is reported, not the handle, which is still open and valid.
  EXPECT_EQ(p.getLastError(p.context), err::DeviceNotConnected);
  EXPECT_TRUE(p.winUsbFree(p.context, session)) << "an unplugged device's session must still be ended";
  EXPECT_TRUE(p.closeHandle(p.context, file));
  // The path is known, but a board that is gone cannot be found by it.
  EXPECT_EQ(Open(path), InvalidHandle());
  EXPECT_EQ(p.getLastError(p.context), err::FileNotFound);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, UnreadReplyWaitsForTheNextSessionOfAnyProgram) {
  Board board;
  board.boardNumber = 9;
  board.inputsWire = 0x3C;
  sim.AddBoard(board);
  std::u16string path = PathAt(0);
  Handle file = Open(path);
  UsbHandle session = Session(file);
  std::uint8_t request[2] = {0x10, 0};
  std::uint32_t count = 0;
  ASSERT_TRUE(p.winUsbWritePipe(p.context, session, 0x02, request, 2, &count));
  p.winUsbFree(p.context, session);  // the program ends before it reads the reply
  p.closeHandle(p.context, file);
  // Replies are queued on the interface, not in the session, so ending the session and closing the
  // file leave this one in place.
  EXPECT_EQ(sim.State(0).queuedReplies, 1u);

  file = Open(path);
  session = Session(file);
  // Two replies are queued after this write, the old 0x3C and the new 9, and a read takes the
  // front one. From here answers lag one request behind until the extra reply is read.
  EXPECT_EQ(Exchange(session, {0x40, 0x00}), (std::vector<std::uint8_t>{0x00, 0x3C}))
      << "the new session's first read gets the old reply to Cmd_Read";
  std::uint8_t reply[2] = {0, 0};
  ASSERT_TRUE(p.winUsbReadPipe(p.context, session, 0x81, reply, 2, &count));
  EXPECT_EQ(reply[1], 9) << "and its own answer comes one read later";
  EXPECT_EQ(sim.State(0).queuedReplies, 0u);
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, TransfersTakeVirtualTimeAndTimeOutOnTheClock) {
  Board board;
  board.boardNumber = 4;
  board.writeDelayMs = 300;
  board.replyDelayMs = 1500;
  sim.AddBoard(board);
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  std::uint8_t buffer[2] = {0x40, 0};
  std::uint32_t count = 0;
  // Less than the 300 ms that the board takes for a write, so the first write cannot finish.
  std::uint32_t ms = 200;
  ASSERT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x02, win::PipeTransferTimeout, 4, &ms));
  ms = 1000;
  ASSERT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x81, win::PipeTransferTimeout, 4, &ms));

  EXPECT_FALSE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count));
  EXPECT_EQ(p.getLastError(p.context), err::SemTimeout);
  EXPECT_EQ(sim.NowMs(), 200u) << "a write that times out costs its time-out";
  EXPECT_TRUE(sim.State(0).requests.empty()) << "and the board never got the request";

  ms = 0;  // no limit: the write takes as long as the board does
  ASSERT_TRUE(p.winUsbSetPipePolicy(p.context, session, 0x02, win::PipeTransferTimeout, 4, &ms));
  ASSERT_TRUE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count));
  // 200 ms from the write that timed out plus 300 ms for this one. Its reply is ready 1500 ms
  // later, at 2000.
  EXPECT_EQ(sim.NowMs(), 500u);

  EXPECT_FALSE(p.winUsbReadPipe(p.context, session, 0x81, buffer, 2, &count));
  EXPECT_EQ(p.getLastError(p.context), err::SemTimeout);
  // The reply is 1500 ms away and the limit is 1000, so the read gives up at 500 + 1000.
  EXPECT_EQ(sim.NowMs(), 1500u);
  EXPECT_EQ(sim.State(0).queuedReplies, 1u) << "the late answer is still on its way";
  EXPECT_FALSE(sim.Hung());

  // Moves the clock from 1500 to 2100, past the moment the reply is ready.
  sim.AdvanceMs(600);  // the answer arrives while nobody reads
  // Clears the byte, so the 4 checked below must come from this read.
  buffer[1] = 0;
  ASSERT_TRUE(p.winUsbReadPipe(p.context, session, 0x81, buffer, 2, &count));
  EXPECT_EQ(buffer[1], 4);
  EXPECT_EQ(sim.NowMs(), 2100u) << "a reply already there costs no time";
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

TEST_F(SimTest, RestOfALongReplyGoesToTheNextRead) {
  Board board;
  board.boardNumber = 2;
  board.replyByte0 = 0xB0;
  // The full reply is B0 02 77 88 99. Exchange takes the first 2 bytes, and the 64-byte read after
  // it gets the 3 that remain, not more.
  board.replyLength = 5;
  board.replyTail[0] = 0x77;
  board.replyTail[1] = 0x88;
  board.replyTail[2] = 0x99;
  sim.AddBoard(board);
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  EXPECT_EQ(Exchange(session, {0x40, 0x00}), (std::vector<std::uint8_t>{0xB0, 2}));
  std::uint8_t packet[64];
  std::uint32_t count = 0;
  ASSERT_TRUE(p.winUsbReadPipe(p.context, session, 0x81, packet, 64, &count));
  EXPECT_EQ(std::vector<std::uint8_t>(packet, packet + count), (std::vector<std::uint8_t>{0x77, 0x88, 0x99}))
      << "partial reads allowed, no auto-flush: the rest is kept, one reply per read";

  board.replyLength = 0;
  // Replaces all settings, the path included. The file is already open, so the exchange below does
  // not need the path.
  sim.BoardAt(0) = board;
  EXPECT_EQ(Exchange(session, {0x10, 0x00}), std::vector<std::uint8_t>{}) << "a zero-length packet";
  // An empty result from Exchange could also mean a failed read. The empty queue shows that the
  // zero-length reply was there and was taken.
  EXPECT_EQ(sim.State(0).queuedReplies, 0u);
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

TEST_F(SimTest, ReplugAtAPositionComesBackWithoutItsOldReplies) {
  Board first, second;
  first.boardNumber = 1;
  second.boardNumber = 2;
  sim.AddBoard(first);
  sim.AddBoard(second);
  std::u16string path = PathAt(1);
  Handle file = Open(path);
  UsbHandle session = Session(file);
  std::uint8_t buffer[2] = {0x40, 0};
  std::uint32_t count = 0;
  // Leaves a reply unread in the queue, which must not survive the unplugging.
  ASSERT_TRUE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count));

  // Unplug returns the id that Replug needs, because an unplugged board has no position. Board 2
  // comes back ahead of board 1.
  int again = sim.Replug(sim.Unplug(1), 0);
  EXPECT_EQ(sim.PositionOfId(again), 0);
  EXPECT_EQ(sim.BoardAt(0).boardNumber, 2);
  EXPECT_EQ(sim.BoardAt(1).boardNumber, 1);
  EXPECT_EQ(sim.State(0).queuedReplies, 0u) << "the device came back without its old reply";
  // The session still points to the interface that was unplugged, and that one stays gone even
  // though the board is back.
  EXPECT_FALSE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count))
      << "sessions from before stay dead";
  EXPECT_EQ(p.getLastError(p.context), err::DeviceNotConnected);

  Handle fresh = Open(path);
  ASSERT_NE(fresh, InvalidHandle()) << "the old handle does not hold the board that came back";
  UsbHandle other = Session(fresh);
  EXPECT_EQ(Exchange(other, {0x40, 0x00}), (std::vector<std::uint8_t>{0x00, 2}));
  p.winUsbFree(p.context, other);
  p.closeHandle(p.context, fresh);
  // The dead session and its file still count in the ledger and must be released before the board
  // can return as itself below.
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);

  int id = sim.Unplug(0);
  EXPECT_EQ(sim.Replug(id, 1), id) << "nothing holds it now: the interface itself comes back";
  EXPECT_EQ(sim.PositionOfId(id), 1);
  EXPECT_EQ(sim.LiveResources().files + sim.LiveResources().sessions, 0);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, UnplugAtACallHappensJustBeforeIt) {
  sim.AddBoard({});
  std::u16string path = PathAt(0);
  // PathAt opens no file, so the first Open below is call 1 and the second is call 2.
  sim.UnplugAtCall(0, Call::CreateFile, 2);
  Handle file = Open(path);
  ASSERT_NE(file, InvalidHandle());
  p.closeHandle(p.context, file);
  // The unplugging comes before the call looks up the path, so the open reports a missing file and
  // not a lost device.
  EXPECT_EQ(Open(path), InvalidHandle());
  EXPECT_EQ(p.getLastError(p.context), err::FileNotFound);
  EXPECT_EQ(sim.BoardCount(), 0);
}

TEST_F(SimTest, ReplugComesBackAtTheEndAndLeavesOldSessionsDead) {
  Board first, second;
  first.boardNumber = 1;
  second.boardNumber = 2;
  // AddBoard returns a position, which shifts when boards come and go; the id stays with the
  // interface.
  int firstId = sim.IdAt(sim.AddBoard(first));
  int secondId = sim.IdAt(sim.AddBoard(second));
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  // Sets the outputs to 0x81, a value to look for once the board is back.
  Exchange(session, {0x20, 0x81, 0x00});
  sim.Unplug(0);
  // An unplugged interface keeps its id but has no position.
  EXPECT_EQ(sim.PositionOfId(firstId), -1);

  // With no position given, the board goes to the end, behind the second one.
  int again = sim.Replug(firstId);
  EXPECT_NE(again, firstId) << "a handle on the old interface is open: the board comes back as a new one";
  EXPECT_EQ(sim.PositionOfId(secondId), 0);
  EXPECT_EQ(sim.PositionOfId(again), 1);
  EXPECT_EQ(sim.BoardWithId(again).boardNumber, 1);
  // The outputs carry over to the new interface, while its record of requests starts empty.
  EXPECT_EQ(sim.StateWithId(again).outputsWire, 0x81);
  EXPECT_TRUE(sim.StateWithId(again).requests.empty());
  std::uint8_t buffer[2] = {0x40, 0};
  std::uint32_t count = 0;
  EXPECT_FALSE(p.winUsbWritePipe(p.context, session, 0x02, buffer, 2, &count));
  EXPECT_EQ(p.getLastError(p.context), err::DeviceNotConnected);
  EXPECT_TRUE(p.winUsbFree(p.context, session));
  EXPECT_TRUE(p.closeHandle(p.context, file));
  Handle fresh = Open(PathAt(1));
  EXPECT_NE(fresh, InvalidHandle());
  p.closeHandle(p.context, fresh);

  // Nothing holds the second board: it comes back as itself.
  sim.Unplug(0);
  EXPECT_EQ(sim.Replug(secondId), secondId);
  // The second board went from position 0 to the end, so the first one's new interface moved up.
  EXPECT_EQ(sim.IdAt(0), again);
  EXPECT_EQ(sim.IdAt(1), secondId);
  EXPECT_TRUE(sim.Violations().empty());
}

TEST_F(SimTest, LastErrorBelongsToEachThread) {
  // Leaves FileNotFound as this thread's last error. The other thread then causes a different one,
  // so a shared value would be caught in the final check.
  p.createFile(p.context, u"\\\\?\\usb#none", DeviceAccess, DeviceShare, win::OpenExisting, DeviceFlags);
  std::uint32_t seen = 0;
  std::thread other([&] {
    p.closeHandle(p.context, InvalidHandle());
    seen = p.getLastError(p.context);
  });
  // Must come before seen is read, since the other thread writes it.
  other.join();
  EXPECT_EQ(seen, err::InvalidHandle);
  EXPECT_EQ(p.getLastError(p.context), err::FileNotFound);
}

TEST_F(SimTest, BoardsServeThreadsAtTheSameTime) {
  constexpr int Boards = 4, Rounds = 200;
  std::vector<UsbHandle> sessions;
  std::vector<Handle> files;
  for (int i = 0; i < Boards; ++i) {
    Board board;
    // Each board reports its own index, so a reply that reaches the wrong thread is noticed.
    board.inputsWire = static_cast<std::uint8_t>(i);
    sim.AddBoard(board);
  }
  for (int i = 0; i < Boards; ++i) {
    files.push_back(Open(PathAt(i)));
    sessions.push_back(Session(files.back()));
  }
  std::vector<std::thread> threads;
  // Each thread writes its own element only, so the counters need no lock. That holds for int, but
  // not for vector<bool>, whose elements share bytes.
  std::vector<int> good(Boards, 0);
  for (int i = 0; i < Boards; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < Rounds; ++r) {
        // The read below puts the reply into this same buffer, which is why the request code is
        // set again before the second write.
        std::uint8_t buffer[3] = {0x20, static_cast<std::uint8_t>(r), 0};
        std::uint32_t count = 0;
        bool ok = p.winUsbWritePipe(p.context, sessions[i], 0x02, buffer, 3, &count) &&
                  p.winUsbReadPipe(p.context, sessions[i], 0x81, buffer, 2, &count);
        buffer[0] = 0x10;
        ok = ok && p.winUsbWritePipe(p.context, sessions[i], 0x02, buffer, 2, &count) &&
             p.winUsbReadPipe(p.context, sessions[i], 0x81, buffer, 2, &count) && buffer[1] == i;
        // A failed round lowers the count but does not end the loop, so the result shows how many
        // of the 200 went through.
        good[i] += ok ? 1 : 0;
      }
    });
  }
  for (auto &thread : threads) thread.join();
  for (int i = 0; i < Boards; ++i) {
    EXPECT_EQ(good[i], Rounds);
    // Two writes a round make 400 requests for each board, and 1600 write calls for the four
    // together.
    EXPECT_EQ(sim.State(i).requests.size(), 2u * Rounds);
    p.winUsbFree(p.context, sessions[i]);
    p.closeHandle(p.context, files[i]);
  }
  EXPECT_EQ(sim.CallCount(Call::WinUsbWritePipe), 2 * Boards * Rounds);
}

TEST_F(SimTest, WithoutHistoryNothingGrows) {
  sim.AddBoard({});
  Handle file = Open(PathAt(0));
  UsbHandle session = Session(file);
  // Drops the records of opening the file and the session; KeepHistory stops new ones but leaves
  // old ones in place.
  sim.ClearLog();
  sim.KeepHistory(false);
  Exchange(session, {0x10, 0x00});
  EXPECT_TRUE(sim.Log().empty());
  // The switch also stops the board's list of requests, not just the call log.
  EXPECT_TRUE(sim.State(0).requests.empty());
  EXPECT_EQ(sim.CallCount(Call::WinUsbReadPipe), 1) << "calls are still counted";
  p.winUsbFree(p.context, session);
  p.closeHandle(p.context, file);
}

}  // namespace
}  // namespace tobrelio::sim
