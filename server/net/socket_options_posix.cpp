/*
 * Sets TCP keep-alive, refuses queued connections when descriptors run out, counts usable
 * processors and sorts accept errors. DescriptorReserve holds one descriptor open on /dev/null and
 * gives it up for a moment so that one accept can succeed. Failures here are not thrown: options
 * are best effort, and ShedOne answers false.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "socket_options.h"

namespace tobrelio_server {

namespace {

template <typename Socket>
void KeepAlive(Socket &socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  // A dead peer is given up after 60 + 5 * 10 = 110 s of silence.
  const int idle = 60, interval = 10, count = 5;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

void EnableKeepAlive(boost::asio::ip::tcp::socket &socket) { KeepAlive(socket); }
void EnableKeepAlive(boost::asio::ip::tcp::acceptor &listener) { KeepAlive(listener); }

DescriptorReserve::DescriptorReserve() : spare_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

DescriptorReserve::~DescriptorReserve() {
  if (spare_ >= 0) close(spare_);
}

bool DescriptorReserve::ShedOne(boost::asio::ip::tcp::acceptor &acceptor) {
  // An earlier call may have failed to reopen the spare, so try again before giving up.
  if (spare_ < 0) spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (spare_ < 0) return false;
  // Closing the spare frees the one descriptor that accept4 needs; if another thread takes it
  // first, accept4 fails and the result is false.
  close(spare_);
  spare_ = -1;
  int connection = accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (connection >= 0) {
    // A FIN rather than a reset, where nothing is left unread.
    shutdown(connection, SHUT_RDWR);
    close(connection);
  }
  spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return connection >= 0;
}

unsigned CoreCount() {
#ifdef __linux__
  // The processors this process may run on (taskset, a container's CPU set),
  // not all the machine has.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool OutOfResources(const boost::system::error_code &error) {
  const int value = error.value();
  // The numbers are errno values, so they mean this only in the system category.
  return error.category() == boost::system::system_category() &&
         (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

}  // namespace tobrelio_server
