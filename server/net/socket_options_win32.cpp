// Asio brings in Winsock in the order Windows wants; mstcpip.h needs it first.
#include "socket_options.h"
// clang-format off
#include <mstcpip.h>
// clang-format on

namespace tobrelio_server {

namespace {

template <typename Socket>
void KeepAlive(Socket &socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = 60000;
  settings.keepaliveinterval = 10000;
  DWORD returned = 0;
  WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
           nullptr, nullptr);
}

}  // namespace

void EnableKeepAlive(boost::asio::ip::tcp::socket &socket) { KeepAlive(socket); }
void EnableKeepAlive(boost::asio::ip::tcp::acceptor &listener) { KeepAlive(listener); }

// Windows accepts into a socket made beforehand; a connection that cannot
// get one stays queued until one can be made.
DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;
bool DescriptorReserve::ShedOne(boost::asio::ip::tcp::acceptor &) { return false; }

unsigned CoreCount() {
  // The processors this process may run on, not all the machine has.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool OutOfResources(const boost::system::error_code &error) {
  const int value = error.value();
  return value == WSAEMFILE || value == WSAENOBUFS || value == ERROR_NOT_ENOUGH_MEMORY ||
         value == ERROR_NO_SYSTEM_RESOURCES;
}

}  // namespace tobrelio_server
