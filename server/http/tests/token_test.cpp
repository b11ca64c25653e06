// The write token: made at random, or read from --http-token-file.
#include "token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "private_file.h"

namespace tobrelio_server {
namespace {

struct TextRow {
  // This also becomes the last part of the test's name, so it must be unique in the table and hold
  // only letters and digits.
  const char *name;
  std::string text;   // the file's contents
  const char *token;  // nullptr: refused
};

// GoogleTest prints a failing row through this; without it the report would show the raw bytes of
// the struct.
std::ostream &operator<<(std::ostream &out, const TextRow &row) { return out << row.name; }

// Sixteen characters pass and fifteen fail. NulInside gives its length, 8 + 1 + 8 + 1 = 18,
// because a plain literal would end at the NUL and be refused as too short instead. Delete is
// 0x7f, just above the last printable character.
const TextRow TextRows[] = {
    {"Line", "abcdefghijklmnop\n", "abcdefghijklmnop"},
    {"NoLineBreak", "abcdefghijklmnop", "abcdefghijklmnop"},
    {"Trimmed", " \t abcdefghijklmnop \t\r\n", "abcdefghijklmnop"},
    {"FirstLineOnly", "abcdefghijklmnop\r\nqrstuvwxyz0123456789\n", "abcdefghijklmnop"},
    {"Punctuation", "!#$%&'()*+,-./:;<=>?@[]^_`{|}~\"\\\n", "!#$%&'()*+,-./:;<=>?@[]^_`{|}~\"\\"},
    {"Empty", "", nullptr},
    {"BlankLine", " \t\r\n", nullptr},
    {"EmptyFirstLine", "\nabcdefghijklmnop\n", nullptr},
    {"Fifteen", "abcdefghijklmno\n", nullptr},
    {"SpaceInside", "abcdefgh ijklmnop\n", nullptr},
    {"TabInside", "abcdefgh\tijklmnop\n", nullptr},
    {"NulInside", std::string("abcdefgh\0ijklmnop\n", 18), nullptr},
    {"NotAscii", "abcdefgh\xc3\xa4ijklmnop\n", nullptr},
    {"Delete", "abcdefgh\x7fijklmnop\n", nullptr},
};

class Texts : public testing::TestWithParam<TextRow> {};

TEST_P(Texts, Token) {
  const TextRow &row = GetParam();
  // The preset value shows that a refused text leaves the caller's token as it was.
  std::string token = "unchanged", why;
  const bool made = TokenFromText(row.text, &token, &why);
  EXPECT_EQ(made, row.token != nullptr) << why;
  if (row.token != nullptr) {
    EXPECT_EQ(token, row.token);
  } else {
    EXPECT_EQ(token, "unchanged");
    EXPECT_NE(why, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Token, Texts, testing::ValuesIn(TextRows),
                         [](const testing::TestParamInfo<TextRow> &info) {
                           return std::string(info.param.name);
                         });

// An empty file name asks for a random token. Two draws are compared, so a constant result would
// fail.
TEST(Token, RandomTokens) {
  std::string first, second, why;
  ASSERT_TRUE(MakeToken("", &first, &why)) << why;
  ASSERT_TRUE(MakeToken("", &second, &why)) << why;
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

class TokenFile : public testing::Test {
 protected:
  // The result is ignored because some tests never create the file.
  void TearDown() override { std::remove(path_.c_str()); }
  // Binary mode keeps "\r\n" as given on every platform. The temporary stream closes at the end of
  // its statement, so the file is complete before the path is returned, and a second call replaces
  // the earlier contents.
  std::string Write(const std::string &text) {
    std::ofstream(path_, std::ios::binary) << text;
    return path_;
  }
  // The running test's name keeps tests that run at the same time from sharing a file.
  std::string path_ = testing::TempDir() + "tobrelio-http-token-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(TokenFile, Read) {
  std::string token, why;
  ASSERT_TRUE(MakeToken(Write("  secret-of-the-site-0001\r\n"), &token, &why)) << why;
  EXPECT_EQ(token, "secret-of-the-site-0001");
}

TEST_F(TokenFile, TooShortNamesTheFile) {
  std::string token, why;
  EXPECT_FALSE(MakeToken(Write("short\n"), &token, &why));
  EXPECT_NE(why.find(path_), std::string::npos) << why;
  EXPECT_NE(why.find("16"), std::string::npos) << why;
}

TEST_F(TokenFile, Missing) {
  std::string token, why;
  EXPECT_FALSE(MakeToken(path_ + "-missing", &token, &why));
  EXPECT_NE(why.find(path_ + "-missing"), std::string::npos) << why;
}

// A directory may fail at opening or only at reading, depending on the platform, so just a refusal
// with some reason is expected.
TEST_F(TokenFile, Directory) {
  std::string token, why;
  EXPECT_FALSE(MakeToken(testing::TempDir(), &token, &why));
  EXPECT_NE(why, "");
}

// The token kept beside the configuration file: made once, private, then
// read; a bad one is refused with the file's name, as --http-token-file is.
TEST_F(TokenFile, KeptMadeOnceThenRead) {
  std::string first, second, why;
  bool made = false;
  ASSERT_TRUE(KeepToken(path_, &first, &made, &why)) << why;
  EXPECT_TRUE(made);
  EXPECT_EQ(first.size(), 32u);
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(PrivateFileWarning(path_), "");
  // made is still true from the first call, so this also shows that KeepToken resets it.
  ASSERT_TRUE(KeepToken(path_, &second, &made, &why)) << why;
  EXPECT_FALSE(made);
  EXPECT_EQ(second, first);

  // Mode 0604 lets everyone else read but not the group; one of the two is enough for the warning.
  chmod(path_.c_str(), 0604);
  EXPECT_EQ(PrivateFileWarning(path_),
            "warning: the token file '" + path_ +
                "' may be read by other users (its group or everyone): chmod 600 it");
  // The file still exists, so KeepToken must read it and may not replace the bad token with a
  // fresh one.
  Write("short\n");
  EXPECT_FALSE(KeepToken(path_, &second, &made, &why));
  EXPECT_EQ(why, "the panel's token file '" + path_ + "': the token is shorter than 16 characters");
  EXPECT_FALSE(KeepToken(testing::TempDir() + "no-such-folder/tobrelio-server.token", &second, &made, &why));
  // rfind from position 0 matches only at the start, as the rest of the message depends on the
  // system.
  EXPECT_EQ(why.rfind("the panel's token file: cannot make '", 0), 0u) << why;
}

TEST(Token, KeptBesideTheConfigurationFile) {
  const std::pair<const char *, const char *> rows[] = {
      {"C:\\ProgramData\\tobrelio\\tobrelio-server.conf", "C:\\ProgramData\\tobrelio\\tobrelio-server.token"},
      {"/etc/tobrelio/server.conf", "/etc/tobrelio/tobrelio-server.token"},
      {"Z:/tmp/a.conf", "Z:/tmp/tobrelio-server.token"},
      {"server.conf", "tobrelio-server.token"},
  };
  // The rows cover both separators, a drive letter with forward slashes, and a bare name without a
  // folder.
  for (const auto &row : rows) EXPECT_EQ(TokenFileBeside(row.first), row.second) << row.first;
}

}  // namespace
}  // namespace tobrelio_server
