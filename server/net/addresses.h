// Addresses as the listeners and the client filter take them.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace tobrelio_server {

struct ListenAddress {
  std::string host;  // a numeric IPv4 or IPv6 address, without brackets
  std::uint16_t port = 502;
};

// A block of client addresses: 192.168.1.0/24, 10.0.0.7, fd00::/8.
struct Network {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
  unsigned prefixLength = 0;
  // `address`: 4 bytes (v6 false) or 16. An IPv4 address mapped into IPv6
  // (::ffff:a.b.c.d, what a dual-stack listener reports) counts as IPv4.
  bool Contains(bool addressV6, const std::uint8_t *address) const;
};

// Whether a client may connect: `allow` empty lets every address in.
bool ClientAllowed(const std::vector<Network> &allow, const boost::asio::ip::address &address);

// "127.0.0.1:502", "[::1]:502".
std::string EndpointText(const std::string &host, std::uint16_t port);

}  // namespace tobrelio_server
