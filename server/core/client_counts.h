// How many clients are connected, over Modbus and over HTTP, for the panel.
#pragma once

#include <atomic>

namespace tobrelio_server {

struct ClientCounts {
  std::atomic<unsigned> modbus{0};
  std::atomic<unsigned> http{0};  // HTTP connections open, event streams among them
};

}  // namespace tobrelio_server
