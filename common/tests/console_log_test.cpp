// The console's text: every byte written and flushed, or a failure reported;
// log lines whole and named, from several threads at once.
#include "tobrelio_common/console_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tobrelio::common {
namespace {

// What the stream holds from its start.
std::string Contents(std::FILE *stream) {
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, got);
  return text;
}

struct WriteCase {
  const char *path;  // nullptr: a temporary file
  std::string text;
  bool ok;
};

TEST(WriteAll, SaysWhetherEveryByteReachedTheStream) {
  static const char Raw[] = "bytes \xC3\xA9 and \0 as they are\n";
  const WriteCase cases[] = {
      {nullptr, "read 3: 0x81\n", true},
      {nullptr, std::string(Raw, sizeof Raw - 1), true},
      {nullptr, "", true},
      // A device that refuses every byte: the failure shows only when the
      // buffer is flushed.
      {"/dev/full", "read 3: 0x81\n", false},
      {"/dev/full", "", true},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "temporary file");
    std::FILE *stream = c.path != nullptr ? std::fopen(c.path, "w") : std::tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(WriteAll(stream, c.text), c.ok);
    if (c.path == nullptr) {
      EXPECT_EQ(Contents(stream), c.text);
    }
    std::fclose(stream);
  }
}

TEST(ConsoleLog, LinesFromManyThreadsArriveWholeAndNamed) {
  constexpr int Threads = 4;
  constexpr int LinesEach = 500;
  std::FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    ConsoleLog log("tobrelio-server", stream);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < LinesEach; ++i)
          log.Line("thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(100, '.'));
      });
    for (std::thread &thread : threads) thread.join();
  }
  std::string text = Contents(stream);
  std::fclose(stream);

  std::set<std::string> expected;
  for (int t = 0; t < Threads; ++t)
    for (int i = 0; i < LinesEach; ++i)
      expected.insert("tobrelio-server: thread " + std::to_string(t) + " line " + std::to_string(i) +
                      std::string(100, '.'));
  std::multiset<std::string> seen;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    seen.insert(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the text ends within a line";
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
  EXPECT_EQ(seen.size(), expected.size());
}

}  // namespace
}  // namespace tobrelio::common
