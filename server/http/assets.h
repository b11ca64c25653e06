// The panel's files, compiled into the program from server/http/assets/ by
// embed_assets.cmake: whatever files that folder holds at build time.
#pragma once

#include <cstddef>

namespace tobrelio_server {

struct Asset {
  const char *name;         // the file's name: "index.html"
  const char *contentType;  // from its extension: "text/html; charset=utf-8"
  const unsigned char *data;
  std::size_t size;
};

struct AssetTable {
  const Asset *assets = nullptr;
  std::size_t count = 0;
};

// The files of server/http/assets/, sorted by name.
AssetTable PanelAssets();

}  // namespace tobrelio_server
