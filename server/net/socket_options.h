// What the platforms do differently with sockets.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tobrelio_server {

// Keep-alive probes after 60 s of silence, every 10 s: a peer that has
// vanished (cable pulled, machine off) loses its connection within about
// two minutes.
void EnableKeepAlive(boost::asio::ip::tcp::socket &socket);
void EnableKeepAlive(boost::asio::ip::tcp::acceptor &listener);

// Accepting can fail for want of a descriptor, and the connection then stays
// in the listener's queue. ShedOne closes one such connection (on POSIX
// systems with a descriptor kept in reserve for this) so that the client
// hears of it; false where the platform cannot.
class DescriptorReserve {
 public:
  DescriptorReserve();
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve &) = delete;
  DescriptorReserve &operator=(const DescriptorReserve &) = delete;
  bool ShedOne(boost::asio::ip::tcp::acceptor &acceptor);

 private:
  int spare_ = -1;
};

// The processors this process may run on, for the number of I/O threads.
unsigned CoreCount();

// Whether an accept failed for want of a resource (descriptors, memory).
bool OutOfResources(const boost::system::error_code &error);

}  // namespace tobrelio_server
