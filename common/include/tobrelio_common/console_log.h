// Text on the console: standard output and standard error as the tool and
// the server write them, in UTF-8 bytes as they are.
#pragma once

#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "tobrelio_common/mutex.h"

namespace tobrelio::common {

// Writes all of `text` and flushes it at once; false when any of it could
// not be written.
bool WriteAll(std::FILE *stream, const std::string &text);

// Lines with the program's name first ("tobrelio-server: "), from any thread,
// each written whole: lines of two threads never mix.
class ConsoleLog {
 public:
  explicit ConsoleLog(std::string program, std::FILE *stream = stderr)
      : prefix_(std::move(program) + ": "), stream_(stream) {}
  ConsoleLog(const ConsoleLog &) = delete;
  ConsoleLog &operator=(const ConsoleLog &) = delete;

  // `line` has no line break; nobody is told when it cannot be written.
  void Line(const std::string &line) {
    std::string text;
    try {
      text = prefix_ + line + "\n";
    } catch (const std::bad_alloc &) {
      // No memory for the whole line, which may tell of just that: its
      // pieces, still under the lock, so that no other line comes between.
      std::lock_guard<Mutex> locked(mutex_);
      std::fwrite(prefix_.data(), 1, prefix_.size(), stream_);
      std::fwrite(line.data(), 1, line.size(), stream_);
      WriteAll(stream_, "\n");
      return;
    }
    std::lock_guard<Mutex> locked(mutex_);
    WriteAll(stream_, text);
  }

 private:
  std::string prefix_;
  std::FILE *stream_;
  Mutex mutex_;
};

}  // namespace tobrelio::common
