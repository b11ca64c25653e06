// Every system call of the launcher failing in turn. A clean run numbers the
// calls that can fail; then, for every k, the run is repeated with call k
// failing (with each error that call gives on Windows), and once with call k
// and every call after it failing. After each run: the output is the lines
// the failure table gives for that fault, the exit status is 0, both handles
// of a started installer are closed, the command-line copy and every message
// text are freed (or at least handed back, when the release itself failed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "launcher.h"

namespace install::testing {
namespace {

// The calls that can fail. GetLastError, StringCchCopyW (its capacity always
// fits) and the output lines cannot.
enum class Sys {
  GetModuleHandle,
  GetProcAddress,
  Wow64Query,
  GetOwnFileName,
  GetProcessHeap,
  HeapAlloc,
  HeapFree,
  CreateProcess,
  Wait,
  ExitCodeProcess,
  ExitCodeThread,
  CloseHandle,
  FormatMessage,
  LocalFree,
};

const char *NameOf(Sys call) {
  static const char *const names[] = {"GetModuleHandleW",   "GetProcAddress",    "GetSystemWow64DirectoryW",
                                      "GetModuleFileNameW", "GetProcessHeap",    "HeapAlloc",
                                      "HeapFree",           "CreateProcessW",    "WaitForSingleObject",
                                      "GetExitCodeProcess", "GetExitCodeThread", "CloseHandle",
                                      "FormatMessageW",     "LocalFree"};
  return names[static_cast<int>(call)];
}

// The last-error values each call leaves when it fails on Windows.
std::vector<std::uint32_t> ErrorsOf(Sys call) {
  switch (call) {
    case Sys::GetModuleHandle:
      return {126};  // ERROR_MOD_NOT_FOUND
    case Sys::GetProcAddress:
      return {127};  // ERROR_PROC_NOT_FOUND
    case Sys::Wow64Query:
      return {120, 5};  // not implemented (32-bit Windows), or another failure
    case Sys::GetOwnFileName:
      return {8, 122};  // no memory; the path cut at the buffer's end
    case Sys::GetProcessHeap:
    case Sys::HeapAlloc:
      return {8};
    case Sys::CreateProcess:
      return {2, 5, 8, 193};  // not found, access denied, no memory, not a valid program
    case Sys::FormatMessage:
      return {317, 8};  // no text for the code; no memory
    case Sys::ExitCodeProcess:
      return {6, 5};
    default:
      return {6};  // ERROR_INVALID_HANDLE
  }
}

enum class Mode { Once, FromHere };

struct Fault {
  Mode mode;
  int step;  // among the calls that can fail, from 1
  std::uint32_t error;
};

// A table in front of the scripted platform that numbers the calls that can
// fail, makes the planned ones fail, and notes what was acquired and what was
// handed back.
class Sweep {
 public:
  Sweep(FakePlatform &fake, std::optional<Fault> fault) : fake_(fake), inner_(fake.Table()), fault_(fault) {}

  Platform Table() {
    Platform table = inner_;
    table.context = this;
    table.getModuleHandle = [](void *c, const char16_t *name) -> Handle {
      Sweep &s = Self(c);
      if (s.Fails(Sys::GetModuleHandle)) return nullptr;
      return s.inner_.getModuleHandle(s.inner_.context, name);
    };
    table.getProcAddress = [](void *c, Handle module, const char *name) -> Procedure {
      Sweep &s = Self(c);
      if (s.Fails(Sys::GetProcAddress)) return nullptr;
      return s.inner_.getProcAddress(s.inner_.context, module, name);
    };
    table.callGetSystemWow64Directory = [](void *c, Procedure f, char16_t *buffer, std::uint32_t size) {
      Sweep &s = Self(c);
      if (s.Fails(Sys::Wow64Query)) return std::uint32_t{0};
      return s.inner_.callGetSystemWow64Directory(s.inner_.context, f, buffer, size);
    };
    table.getLastError = [](void *c) { return Self(c).inner_.getLastError(Self(c).inner_.context); };
    table.stringCchCopy = [](void *c, char16_t *destination, std::size_t capacity, const char16_t *source) {
      return Self(c).inner_.stringCchCopy(Self(c).inner_.context, destination, capacity, source);
    };
    table.printLine = [](void *c, Line line, const LineArgs &args) {
      Self(c).inner_.printLine(Self(c).inner_.context, line, args);
    };
    table.getOwnFileName = [](void *c, char16_t *buffer, std::uint32_t size) {
      Sweep &s = Self(c);
      if (s.Fails(Sys::GetOwnFileName)) {
        if (s.lastError_ != 122) return std::uint32_t{0};
        // Cut at the end of the buffer: the whole buffer, terminated, and its size.
        for (std::uint32_t i = 0; i + 1 < size; ++i) buffer[i] = u'x';
        buffer[size - 1] = u'\0';
        return size;
      }
      return s.inner_.getOwnFileName(s.inner_.context, buffer, size);
    };
    table.getProcessHeap = [](void *c) -> Handle {
      Sweep &s = Self(c);
      if (s.Fails(Sys::GetProcessHeap)) return nullptr;
      return s.inner_.getProcessHeap(s.inner_.context);
    };
    table.heapAlloc = [](void *c, Handle heap, std::uint32_t flags, std::size_t bytes) -> void * {
      Sweep &s = Self(c);
      EXPECT_NE(heap, nullptr) << "HeapAlloc on no heap";
      if (s.Fails(Sys::HeapAlloc)) return nullptr;
      return s.copy_ = s.inner_.heapAlloc(s.inner_.context, heap, flags, bytes);
    };
    table.heapFree = [](void *c, Handle heap, std::uint32_t flags, void *block) {
      Sweep &s = Self(c);
      s.copyHandedBack_ += block == s.copy_ && block != nullptr;
      if (s.Fails(Sys::HeapFree)) return false;
      return s.inner_.heapFree(s.inner_.context, heap, flags, block);
    };
    table.createProcess = [](void *c, const char16_t *app, char16_t *line, const void *pa, const void *ta,
                             bool inherit, std::uint32_t flags, const void *env, const char16_t *dir,
                             const StartupRecord *startup, ProcessRecord *process) {
      Sweep &s = Self(c);
      if (s.Fails(Sys::CreateProcess)) return false;
      bool created = s.inner_.createProcess(s.inner_.context, app, line, pa, ta, inherit, flags, env, dir,
                                            startup, process);
      if (created) s.process_ = *process;
      return created;
    };
    table.waitForSingleObject = [](void *c, Handle object, std::uint32_t ms) {
      Sweep &s = Self(c);
      if (s.Fails(Sys::Wait)) return 0xFFFFFFFFu;  // WAIT_FAILED
      return s.inner_.waitForSingleObject(s.inner_.context, object, ms);
    };
    table.getExitCodeProcess = [](void *c, Handle process, std::uint32_t *code) {
      Sweep &s = Self(c);
      if (s.Fails(Sys::ExitCodeProcess)) return false;
      return s.inner_.getExitCodeProcess(s.inner_.context, process, code);
    };
    table.getExitCodeThread = [](void *c, Handle thread, std::uint32_t *code) {
      Sweep &s = Self(c);
      if (s.Fails(Sys::ExitCodeThread)) return false;
      return s.inner_.getExitCodeThread(s.inner_.context, thread, code);
    };
    table.closeHandle = [](void *c, Handle object) {
      Sweep &s = Self(c);
      ++s.closed_[object];
      if (s.Fails(Sys::CloseHandle)) return false;
      return s.inner_.closeHandle(s.inner_.context, object);
    };
    table.formatMessage = [](void *c, std::uint32_t flags, const void *source, std::uint32_t id,
                             std::uint32_t lang, char16_t **buffer, std::uint32_t size, void *args) {
      Sweep &s = Self(c);
      if (s.Fails(Sys::FormatMessage)) return std::uint32_t{0};
      std::uint32_t length =
          s.inner_.formatMessage(s.inner_.context, flags, source, id, lang, buffer, size, args);
      if (length != 0) s.texts_.push_back(*buffer);
      return length;
    };
    table.localFree = [](void *c, void *block) -> void * {
      Sweep &s = Self(c);
      for (auto it = s.texts_.begin(); it != s.texts_.end(); ++it) {
        if (*it == block) {
          s.texts_.erase(it);
          break;
        }
      }
      if (s.Fails(Sys::LocalFree)) return block;
      return s.inner_.localFree(s.inner_.context, block);
    };
    return table;
  }

  const std::vector<Sys> &Calls() const { return calls_; }
  std::vector<Sys> Failed() const { return failed_; }
  const ProcessRecord &Process() const { return process_; }
  int Closes(Handle handle) const {
    auto found = closed_.find(handle);
    return found == closed_.end() ? 0 : found->second;
  }
  bool CopyAllocated() const { return copy_ != nullptr; }
  int CopyHandedBack() const { return copyHandedBack_; }
  std::size_t TextsKept() const { return texts_.size(); }

 private:
  static Sweep &Self(void *context) { return *static_cast<Sweep *>(context); }

  bool Fails(Sys call) {
    calls_.push_back(call);
    const int step = static_cast<int>(calls_.size());
    if (!fault_ || step < fault_->step || (fault_->mode == Mode::Once && step != fault_->step)) return false;
    failed_.push_back(call);
    lastError_ = fault_->error;
    fake_.SetLastError(fault_->error);
    return true;
  }

  FakePlatform &fake_;
  Platform inner_;
  std::optional<Fault> fault_;
  std::uint32_t lastError_ = 0;
  std::vector<Sys> calls_;
  std::vector<Sys> failed_;
  ProcessRecord process_{};
  std::map<Handle, int> closed_;
  void *copy_ = nullptr;
  int copyHandedBack_ = 0;
  std::vector<void *> texts_;
};

// The failure table: what the launcher prints when the calls named fail. The
// walk follows the run's steps; `fails` answers for each call that can fail,
// in order, whether it fails and with which error.
class Model {
 public:
  Model(const Script &script, std::vector<Sys> clean, Fault fault)
      : script_(script), clean_(std::move(clean)), fault_(fault) {}

  std::string Output() {
    std::string out = "Running dpinst depending on the underlying platform\n";
    bool is64 = true;
    std::uint32_t error = 0;
    if (Fails(Sys::GetModuleHandle, &error) || !script_.hasKernel32 || Fails(Sys::GetProcAddress, &error) ||
        !script_.hasWow64Query) {
      is64 = false;
    } else if (Fails(Sys::Wow64Query, &error)) {
      is64 = error != 120;
    }
    out += is64 ? "We are on a 64 bit OS.\n" : "We are on a 32 bit OS.\n";
    if (Fails(Sys::GetProcessHeap, &error) || Fails(Sys::HeapAlloc, &error)) return out + "Out of memory.\n";
    bool created = false;
    if (Fails(Sys::GetOwnFileName, &error) || Fails(Sys::CreateProcess, &error)) {
      out += Report("CreateProcess()", error);
    } else {
      created = true;
      out += "CreateProcess succeeded\n";
    }
    if (created) {
      out += Fails(Sys::Wait, &error) ? Report("WaitForSingleObject", error) : "Process finished.\n";
      out += Fails(Sys::ExitCodeProcess, &error) ? Report("GetExitCodeProcess()", error)
                                                 : "Process exit code = 0x0\n";
      if (!Fails(Sys::ExitCodeThread, &error)) out += "Thread exit code = 0x0\n";
      Fails(Sys::CloseHandle, &error);
      Fails(Sys::CloseHandle, &error);
    } else {
      out += "No process created\n";
    }
    Fails(Sys::HeapFree, &error);
    return out;
  }

 private:
  std::string Report(const std::string &label, std::uint32_t error) {
    std::uint32_t ignored = 0;
    if (Fails(Sys::FormatMessage, &ignored)) return "";
    auto text = script_.messages.find(error);
    if (text == script_.messages.end()) return "";
    Fails(Sys::LocalFree, &ignored);
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(error));
    return "ERROR: " + label + ": " + code + ": " + Narrow(text->second) + "\n";
  }

  // Steps up to the fault are those of the clean run; from there on the walk
  // goes its own way.
  bool Fails(Sys call, std::uint32_t *error) {
    const int step = ++step_;
    if (step < fault_.step) {
      EXPECT_EQ(call, clean_[static_cast<std::size_t>(step) - 1]) << "the model strays from the clean run";
      return false;
    }
    if (fault_.mode == Mode::Once && step != fault_.step) return false;
    *error = fault_.error;
    return true;
  }

  const Script &script_;
  std::vector<Sys> clean_;
  Fault fault_;
  int step_ = 0;
};

struct Setting {
  const char *name;
  bool is64;
};

void PrintTo(const Setting &setting, std::ostream *out) { *out << setting.name; }

class LauncherSweep : public ::testing::TestWithParam<Setting> {};

TEST_P(LauncherSweep, EveryCallFailingInTurn) {
  Script script;
  script.hasWow64Query = GetParam().is64;
  std::vector<Sys> clean;
  {
    FakePlatform fake(script);
    Sweep sweep(fake, std::nullopt);
    ASSERT_EQ(RunLauncher(sweep.Table()), 0);
    clean = sweep.Calls();
  }
  ASSERT_FALSE(clean.empty());

  int runs = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    std::vector<Fault> faults;
    for (std::uint32_t error : ErrorsOf(clean[i]))
      faults.push_back({Mode::Once, static_cast<int>(i) + 1, error});
    faults.push_back({Mode::FromHere, static_cast<int>(i) + 1, 6});
    for (const Fault &fault : faults) {
      SCOPED_TRACE(::testing::Message() << "step " << fault.step << " (" << NameOf(clean[i]) << ") "
                                        << (fault.mode == Mode::Once ? "fails" : "and every later call fail")
                                        << ", error " << fault.error);
      FakePlatform fake(script);
      Sweep sweep(fake, fault);
      ++runs;

      EXPECT_EQ(RunLauncher(sweep.Table()), 0);

      EXPECT_EQ(fake.Output(), Model(script, clean, fault).Output());
      const std::vector<Sys> failed = sweep.Failed();
      auto refused = [&](Sys call) { return std::find(failed.begin(), failed.end(), call) != failed.end(); };
      // A started installer's handles are both closed, once each.
      const ProcessRecord &process = sweep.Process();
      if (process.process != nullptr) {
        EXPECT_EQ(sweep.Closes(process.process), 1);
        EXPECT_EQ(sweep.Closes(process.thread), 1);
      }
      // The copy is handed back once; it is gone unless the platform refused.
      if (sweep.CopyAllocated()) {
        EXPECT_EQ(sweep.CopyHandedBack(), 1);
        EXPECT_EQ(fake.OutstandingHeapBlocks(), refused(Sys::HeapFree) ? 1u : 0u);
      }
      EXPECT_EQ(sweep.TextsKept(), 0u) << "a message text was never handed back";
      if (!refused(Sys::LocalFree)) {
        EXPECT_EQ(fake.OutstandingTexts(), 0u);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  RecordProperty("steps", static_cast<int>(clean.size()));
  RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Systems, LauncherSweep,
                         ::testing::Values(Setting{"on_64_bit", true}, Setting{"on_32_bit", false}),
                         [](const ::testing::TestParamInfo<Setting> &info) { return info.param.name; });

}  // namespace
}  // namespace install::testing
