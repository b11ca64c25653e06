/*
 * Filters clients by address block and formats endpoints as text.
 */
#include "addresses.h"

namespace tobrelio_server {

bool Network::Contains(bool addressV6, const std::uint8_t *address) const {
  static const std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (addressV6 && !v6) {
    for (int i = 0; i < 12; ++i) {
      if (address[i] != mappedPrefix[i]) return false;
    }
    address += 12;
    addressV6 = false;
  }
  if (addressV6 != v6) return false;
  // Goes from the highest bit of each byte down: bit 10 is byte 1, shift 5. A prefix length of 0
  // compares nothing and matches the whole address family.
  for (unsigned bit = 0; bit < prefixLength; ++bit) {
    unsigned byte = bit / 8, shift = 7 - bit % 8;
    if ((address[byte] >> shift & 1) != (bytes[byte] >> shift & 1)) return false;
  }
  return true;
}

bool ClientAllowed(const std::vector<Network> &allow, const boost::asio::ip::address &address) {
  if (allow.empty()) return true;
  const bool v6 = address.is_v6();
  std::array<std::uint8_t, 16> bytes{};
  if (v6) {
    bytes = address.to_v6().to_bytes();
  } else {
    auto four = address.to_v4().to_bytes();
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = four[i];
  }
  for (const Network &network : allow) {
    if (network.Contains(v6, bytes.data())) return true;
  }
  return false;
}

std::string EndpointText(const std::string &host, std::uint16_t port) {
  // A colon marks an IPv6 host; the brackets keep its colons apart from the port's.
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace tobrelio_server
