/*
 * Runs RunLauncher and ReportLastError against a fake set of system functions and checks what they
 * print, call and release. A Script says how the fake system answers, a FakePlatform built from it
 * hands out the function table and records the calls, and the expectations read those records
 * after the run. One parameterized suite covers the output of each path, another the arguments of
 * process creation, and the single tests pin the order of calls.
 */
#include "launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace install::testing {
namespace {

const std::string Banner = "Running dpinst depending on the underlying platform\n";
const std::string Os64 = "We are on a 64 bit OS.\n";
const std::string Os32 = "We are on a 32 bit OS.\n";
const std::string Created = "CreateProcess succeeded\n";
const std::string Finished = "Process finished.\n";
const std::string NoProcess = "No process created\n";
// The message texts end with their own line break and the report adds another, so an expected
// error line is this text followed by "\n".
const std::string FileNotFound = "The system cannot find the file specified.\r\n";
const std::string InvalidHandle = "The handle is invalid.\r\n";

// Takes the codes as finished text, so that the expected form (0x, capital digits, no padding) is
// spelled out in each case. Paths on which one code cannot be read write the remaining line by
// hand.
std::string ExitLines(const std::string &process, const std::string &thread) {
  return "Process exit code = " + process + "\n" + "Thread exit code = " + thread + "\n";
}

struct PathCase {
  const char *name;
  // Changes a default Script, so a case names only what differs from the usual run.
  std::function<void(Script &)> setUp;
  // Compared with the whole output, so a surplus line fails the case as a missing one does.
  std::string output;
  const char16_t *applicationName;  // what CreateProcessW gets; null when it must not be called
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase. A failure then shows the case's name instead of the raw bytes of the struct.
void PrintTo(const PathCase &path, std::ostream *out) { *out << path.name; }

class LauncherPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LauncherPath, PrintsItsLinesFreesEverythingAndReturnsZero) {
  const PathCase &path = GetParam();
  Script script;
  path.setUp(script);
  FakePlatform fake(script);

  // The launcher returns 0 on failing paths too; what went wrong shows only in the output.
  EXPECT_EQ(RunLauncher(fake.Table()), 0);

  EXPECT_EQ(fake.Output(), path.output);
  if (path.applicationName == nullptr) {
    EXPECT_TRUE(fake.CreateCalls().empty());
  } else {
    // An assertion that ends the test here, because the next line indexes the first call.
    ASSERT_EQ(fake.CreateCalls().size(), 1u);
    EXPECT_EQ(fake.CreateCalls()[0].applicationName, path.applicationName);
  }
  EXPECT_EQ(fake.OutstandingHeapBlocks(), 0u);
  EXPECT_EQ(fake.OutstandingTexts(), 0u);
  const std::vector<std::string> &calls = fake.Calls();
  // The success line tells whether there are handles to close. If it was printed, each handle must
  // be closed exactly once, even when the wait or an exit code query failed; otherwise a close
  // would act on a handle that was never obtained.
  const bool started = fake.Output().find(Created) != std::string::npos;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseHandle process"), started ? 1 : 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseHandle thread"), started ? 1 : 0);
}

const char16_t *const Beside64 = u"C:\\Boards\\dpinstx64.exe";
const char16_t *const Beside86 = u"C:\\Boards\\dpinstx86.exe";

// The lambda at the end turns each name into part of the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryPath, LauncherPath,
    ::testing::Values(
        PathCase{"installer_ends_with_0", [](Script &) {},
                 Banner + Os64 + Created + Finished + ExitLines("0x0", "0x0"), Beside64},
        PathCase{"installer_ends_with_255",
                 [](Script &s) {
                   // 255 must appear as 0xFF: hexadecimal, in capitals and without leading zeros.
                   s.processCode = 255;
                   s.threadCode = 255;
                 },
                 Banner + Os64 + Created + Finished + ExitLines("0xFF", "0xFF"), Beside64},
        PathCase{"exit_codes_differ_and_are_large",
                 [](Script &s) {
                   // Two different codes reveal swapped lines, and the first has its top bit set,
                   // so it must be printed as an unsigned value.
                   s.processCode = 0xC0000135u;
                   s.threadCode = 0x1Au;
                 },
                 Banner + Os64 + Created + Finished + ExitLines("0xC0000135", "0x1A"), Beside64},
        PathCase{"no_kernel32_module", [](Script &s) { s.hasKernel32 = false; },
                 Banner + Os32 + Created + Finished + ExitLines("0x0", "0x0"), Beside86},
        PathCase{"no_wow64_query", [](Script &s) { s.hasWow64Query = false; },
                 Banner + Os32 + Created + Finished + ExitLines("0x0", "0x0"), Beside86},
        PathCase{"wow64_query_not_implemented",
                 [](Script &s) {
                   // A result of 0 does not settle the question by itself. With error 120 the
                   // launcher takes the system for 32 bit; the next case has the same result with
                   // another error.
                   s.wow64Result = 0;
                   s.wow64Error = 120;
                 },
                 Banner + Os32 + Created + Finished + ExitLines("0x0", "0x0"), Beside86},
        PathCase{"wow64_query_fails_otherwise",
                 [](Script &s) {
                   // Same result as above, but with error 122 the system still counts as 64 bit
                   // and dpinstx64.exe is started.
                   s.wow64Result = 0;
                   s.wow64Error = 122;
                 },
                 Banner + Os64 + Created + Finished + ExitLines("0x0", "0x0"), Beside64},
        PathCase{"out_of_memory", [](Script &s) { s.heapExhausted = true; },
                 Banner + Os64 + "Out of memory.\n", nullptr},
        PathCase{"creation_fails", [](Script &s) { s.createFails = true; },
                 Banner + Os64 + "ERROR: CreateProcess(): 0x2: " + FileNotFound + "\n" + NoProcess,
                 Beside64},
        PathCase{"creation_fails_on_32_bit",
                 [](Script &s) {
                   // The failure report does not depend on the system's width; only the chosen
                   // installer does.
                   s.hasWow64Query = false;
                   s.createFails = true;
                 },
                 Banner + Os32 + "ERROR: CreateProcess(): 0x2: " + FileNotFound + "\n" + NoProcess,
                 Beside86},
        PathCase{"creation_fails_without_message_text",
                 [](Script &s) {
                   // There is no text for this code, so the ERROR line is dropped as a whole,
                   // while the closing "No process created" remains.
                   s.createFails = true;
                   s.createError = 0x4C7;
                 },
                 Banner + Os64 + NoProcess, Beside64},
        PathCase{"own_file_name_not_obtained",
                 [](Script &s) {
                   // Without its own path the launcher cannot name the installer, so
                   // CreateProcessW is not called. The error is nevertheless reported under the
                   // CreateProcess() label.
                   s.ownFile.clear();
                   s.ownFileError = 8;
                 },
                 Banner + Os64 + "ERROR: CreateProcess(): 0x8: " +
                     "Not enough memory resources are available to process this command.\r\n\n" + NoProcess,
                 nullptr},
        PathCase{"own_file_name_too_long", [](Script &s) { s.ownFileCut = true; },
                 Banner + Os64 + "ERROR: CreateProcess(): 0x7A: " +
                     "The data area passed to a system call is too small.\r\n\n" + NoProcess,
                 nullptr},
        PathCase{"own_file_name_without_folder", [](Script &s) { s.ownFile = u"install.exe"; },
                 Banner + Os64 + NoProcess, nullptr},
        PathCase{"wait_fails", [](Script &s) { s.waitResult = 0xFFFFFFFFu; },
                 Banner + Os64 + Created + "ERROR: WaitForSingleObject: 0x6: " + InvalidHandle + "\n" +
                     ExitLines("0x0", "0x0"),
                 Beside64},
        PathCase{"wait_ends_otherwise",
                 [](Script &s) {
                   // A wait result that is neither success nor 0xFFFFFFFF is also reported with
                   // the last error, here 2. The exit codes are still read afterwards, which the 3
                   // shows.
                   s.waitResult = 0x80;
                   s.waitError = 2;
                   s.processCode = 3;
                 },
                 Banner + Os64 + Created + "ERROR: WaitForSingleObject: 0x2: " + FileNotFound + "\n" +
                     ExitLines("0x3", "0x0"),
                 Beside64},
        PathCase{"wait_fails_without_message_text",
                 [](Script &s) {
                   // Neither the error line nor "Process finished." appears, yet both exit codes
                   // follow.
                   s.waitResult = 0xFFFFFFFFu;
                   s.waitError = 0x4C7;
                 },
                 Banner + Os64 + Created + ExitLines("0x0", "0x0"), Beside64},
        PathCase{"process_exit_code_missing", [](Script &s) { s.processCodeFails = true; },
                 Banner + Os64 + Created + Finished + "ERROR: GetExitCodeProcess(): 0x6: " + InvalidHandle +
                     "\n" + "Thread exit code = 0x0\n",
                 Beside64},
        PathCase{"process_exit_code_missing_without_message_text",
                 [](Script &s) {
                   // A failed process query prints nothing here, and must not keep the thread's
                   // code from being read.
                   s.processCodeFails = true;
                   s.processCodeError = 0x4C7;
                 },
                 Banner + Os64 + Created + Finished + "Thread exit code = 0x0\n", Beside64},
        PathCase{"thread_exit_code_missing", [](Script &s) { s.threadCodeFails = true; },
                 Banner + Os64 + Created + Finished + "Process exit code = 0x0\n", Beside64},
        PathCase{"every_step_after_creation_fails",
                 [](Script &s) {
                   // Each step is tried although the one before it failed. A failed thread query
                   // leaves no line, unlike the other two, and the handles still have to be
                   // closed.
                   s.waitResult = 0xFFFFFFFFu;
                   s.processCodeFails = true;
                   s.threadCodeFails = true;
                 },
                 Banner + Os64 + Created + "ERROR: WaitForSingleObject: 0x6: " + InvalidHandle + "\n" +
                     "ERROR: GetExitCodeProcess(): 0x6: " + InvalidHandle + "\n",
                 Beside64}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return info.param.name; });

// The whole conversation with the system on the usual path, in order.
TEST(Launcher, CallsTheSystemInOrder) {
  FakePlatform fake(Script{});
  RunLauncher(fake.Table());
  // The copy holds "dpinstx64.exe /lm", 17 characters and a terminator: 18 units for
  // StringCchCopyW, and 36 bytes for HeapAlloc at two bytes each. It is freed last, after both
  // handles are closed.
  const std::vector<std::string> expected = {
      "wprintf " + Banner,
      "GetModuleHandleW kernel32.dll",
      "GetProcAddress kernel32 GetSystemWow64DirectoryW",
      "GetSystemWow64DirectoryW looked-up 260",
      "wprintf " + Os64,
      "GetProcessHeap",
      "HeapAlloc heap 0x0 36",
      "StringCchCopyW copy 18 dpinstx64.exe /lm",
      "GetModuleFileNameW " + std::to_string(OwnFileNameCapacity),
      "CreateProcessW",
      "wprintf " + Created,
      "WaitForSingleObject process 0xFFFFFFFF",
      "wprintf " + Finished,
      "GetExitCodeProcess process",
      "wprintf Process exit code = 0x0\n",
      "GetExitCodeThread thread",
      "wprintf Thread exit code = 0x0\n",
      "CloseHandle process",
      "CloseHandle thread",
      "HeapFree heap 0x0 copy",
  };
  EXPECT_EQ(fake.Calls(), expected);
}

// The last error must be fetched directly after CreateProcessW, since another system call in
// between could overwrite it.
TEST(Launcher, ReportsAFailedCreationStraightAway) {
  Script script;
  script.createFails = true;
  FakePlatform fake(script);
  RunLauncher(fake.Table());
  const std::vector<std::string> &calls = fake.Calls();
  const auto created = std::find(calls.begin(), calls.end(), "CreateProcessW");
  // Ends the test if the call is absent, because created + 1 would then step past the end.
  ASSERT_NE(created, calls.end());
  // Reaches to the end of the run, so it also shows that no handle is closed and that the heap
  // copy is still freed.
  const std::vector<std::string> rest(created + 1, calls.end());
  const std::vector<std::string> expected = {
      "GetLastError",
      "FormatMessageW 0x1300 null 0x2 0x400 0 null",
      "wprintf ERROR: CreateProcess(): 0x2: " + FileNotFound + "\n",
      "LocalFree text",
      "wprintf " + NoProcess,
      "HeapFree heap 0x0 copy",
  };
  EXPECT_EQ(rest, expected);
}

struct CreationCase {
  const char *name;
  std::u16string ownFile;
  // Passed on as hasWow64Query: a system without that query counts as 32 bit.
  bool is64;
  // Size of the startup record on the simulated build, independent of the system's width: 68 in
  // the 32 bit cases, 104 in the 64 bit one.
  std::uint32_t startupRecordSize;
  // The launcher's path up to and including its last backslash, followed by the installer's name.
  std::u16string applicationName;
};

void PrintTo(const CreationCase &creation, std::ostream *out) { *out << creation.name; }

class LauncherCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(LauncherCreation, StartsTheInstallerBesideTheLauncherWithAWritableCommandLine) {
  const CreationCase &creation = GetParam();
  Script script;
  script.ownFile = creation.ownFile;
  script.hasWow64Query = creation.is64;
  script.startupRecordSize = creation.startupRecordSize;
  FakePlatform fake(script);
  RunLauncher(fake.Table());

  ASSERT_EQ(fake.CreateCalls().size(), 1u);
  const CreateCall &call = fake.CreateCalls()[0];
  EXPECT_EQ(call.applicationName, creation.applicationName);
  // Must be the heap copy itself, because CreateProcessW may write to its command line and a
  // string literal would not allow that.
  EXPECT_EQ(call.commandLine, fake.HeapBlock());
  // Carries only the bare file name; the full path in applicationName decides which program runs.
  EXPECT_EQ(call.commandLineText, creation.is64 ? u"dpinstx64.exe /lm" : u"dpinstx86.exe /lm");
  EXPECT_TRUE(call.attributesNull);
  EXPECT_FALSE(call.inheritHandles);
  EXPECT_EQ(call.creationFlags, 0u);
  EXPECT_TRUE(call.environmentNull);
  EXPECT_TRUE(call.currentDirectoryNull);
  EXPECT_TRUE(call.processRecordZero);
  std::uint32_t size = 0;
  // The record is kept as raw bytes, so its leading size field is copied out instead of being read
  // through a cast pointer.
  std::memcpy(&size, call.startup.data(), sizeof size);
  EXPECT_EQ(size, creation.startupRecordSize);
  // All bytes behind the size must be zero; for a 68 byte record these are bytes 4 to 67.
  for (std::size_t i = sizeof size; i < call.startup.size(); ++i) {
    EXPECT_EQ(call.startup[i], 0) << "startup record byte " << i;
  }
}

// The folders test the cut at the last backslash: blanks and dots must not end it early, and
// D:\install.exe must keep the backslash of its root.
INSTANTIATE_TEST_SUITE_P(
    Installers, LauncherCreation,
    ::testing::Values(CreationCase{"x64_on_32_bit_build", u"C:\\Boards\\install.exe", true, 68,
                                   u"C:\\Boards\\dpinstx64.exe"},
                      CreationCase{"x86_on_32_bit_build", u"C:\\Boards\\install.exe", false, 68,
                                   u"C:\\Boards\\dpinstx86.exe"},
                      CreationCase{"x64_on_64_bit_build", u"C:\\Boards\\install64.exe", true, 104,
                                   u"C:\\Boards\\dpinstx64.exe"},
                      CreationCase{"folder_with_blanks_and_dots",
                                   u"C:\\Program Files (x86)\\Boards v5.0\\install.exe", true, 68,
                                   u"C:\\Program Files (x86)\\Boards v5.0\\dpinstx64.exe"},
                      CreationCase{"network_share", u"\\\\server\\share\\setup\\install.exe", false, 68,
                                   u"\\\\server\\share\\setup\\dpinstx86.exe"},
                      CreationCase{"drive_root", u"D:\\install.exe", true, 68, u"D:\\dpinstx64.exe"}),
    [](const ::testing::TestParamInfo<CreationCase> &info) { return info.param.name; });

TEST(ReportLastError, ReadsTheLastErrorFirstAndPrintsTheTextUnchanged) {
  Script script;
  // Insert sequences and format characters in the text stay as they are.
  script.messages[0x20] = u"The process cannot access %1 (100%% %ls %X).\r\n";
  FakePlatform fake(script);
  fake.SetLastError(0x20);
  ReportLastError(fake.Table(), u"WaitForSingleObject");
  // The text goes out as data and not as a format, so %1, %% and %X survive. The first line break
  // is its own, the last one comes from the report.
  const std::string line =
      "ERROR: WaitForSingleObject: 0x20: The process cannot access %1 (100%% %ls %X).\r\n\n";
  const std::vector<std::string> expected = {
      "GetLastError",
      "FormatMessageW 0x1300 null 0x20 0x400 0 null",
      "wprintf " + line,
      "LocalFree text",
  };
  EXPECT_EQ(fake.Calls(), expected);
  EXPECT_EQ(fake.Output(), line);
  EXPECT_EQ(fake.OutstandingTexts(), 0u);
}

TEST(ReportLastError, TextWithoutLineBreakIsFollowedByTheFormatsOwn) {
  Script script;
  script.messages[5] = u"Access is denied.";
  FakePlatform fake(script);
  fake.SetLastError(5);
  ReportLastError(fake.Table(), u"GetExitCodeProcess()");
  EXPECT_EQ(fake.Output(), "ERROR: GetExitCodeProcess(): 0x5: Access is denied.\n");
}

// Without a text there is nothing to print and nothing to release, so the calls end with
// FormatMessageW.
TEST(ReportLastError, PrintsNothingWhenTheSystemHasNoText) {
  FakePlatform fake(Script{});
  fake.SetLastError(0xDEADu);
  ReportLastError(fake.Table(), u"CreateProcess()");
  const std::vector<std::string> expected = {"GetLastError",
                                             "FormatMessageW 0x1300 null 0xDEAD 0x400 0 null"};
  EXPECT_EQ(fake.Calls(), expected);
  EXPECT_EQ(fake.Output(), "");
}

}  // namespace
}  // namespace install::testing
