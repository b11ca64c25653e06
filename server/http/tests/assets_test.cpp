// embed_assets.cmake, through what it made of tests/assets/: every file but
// the hidden one, byte for byte, sorted, with its content type.
#include "assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tobrelio_server {

AssetTable FixtureAssets();

namespace {

std::string FileText(const std::string &name) {
  std::ifstream in(std::string(TOBRELIO_HTTP_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Assets, EmbeddedAsStored) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bytes.bin", "application/octet-stream"},      {"empty.txt", "text/plain; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},     {"openapi.json", "application/json"},
      {"panel.js", "text/javascript; charset=utf-8"},
  };
  const AssetTable table = FixtureAssets();
  ASSERT_EQ(table.count, expected.size());
  for (std::size_t i = 0; i < table.count; ++i) {
    const Asset &asset = table.assets[i];
    EXPECT_EQ(asset.name, expected[i].first);
    EXPECT_EQ(asset.contentType, expected[i].second) << asset.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(asset.data), asset.size), FileText(asset.name))
        << asset.name;
  }
  // Every byte value survives, the ones a string would end at included.
  EXPECT_EQ(FileText("bytes.bin").size(), 256u);
}

}  // namespace
}  // namespace tobrelio_server
