// Words quoted for a Windows command line, and read back by the rules of
// the C runtime (CommandLineToArgvW), written out here as a reference.
#include "command_line.h"

#include <gtest/gtest.h>

namespace tobrelio_server {
namespace {

// Splits the words after the program's name as the C runtime does.
std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return words;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
      }
    }
    words.push_back(word);
  }
}

TEST(CommandLine, EveryWordComesBackAsItWas) {
  struct Row {
    std::string word;
    std::string quoted;
  };
  const Row rows[] = {
      {"--listen", "--listen"},
      {"0.0.0.0:502", "0.0.0.0:502"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\\b", "a\\\\b"},  // backslashes not before a quote stay as they are
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"\"", "\"\\\"\""},
  };
  std::vector<std::string> words;
  for (const Row &row : rows) {
    EXPECT_EQ(QuoteArgument(row.word), row.quoted) << row.word;
    EXPECT_EQ(Split(row.quoted), std::vector<std::string>{row.word}) << row.quoted;
    words.push_back(row.word);
  }
  std::string line = JoinCommandLine("C:\\Program Files\\tobrelio\\tobrelio-server.exe", words);
  EXPECT_EQ(line.rfind("\"C:\\Program Files\\tobrelio\\tobrelio-server.exe\" --listen 0.0.0.0:502 \"\" ", 0),
            0u);
  std::vector<std::string> back = Split(line);
  ASSERT_FALSE(back.empty());
  back.erase(back.begin());
  EXPECT_EQ(back, words);
}

}  // namespace
}  // namespace tobrelio_server
