/*
 * Asks getrandom until the buffer is full, and turns to the device file for whatever is still
 * missing when the kernel answers ENOSYS. On false the buffer may be partly filled and must not be
 * used.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "random.h"

namespace tobrelio_server {

namespace {

bool FromDevice(unsigned char *bytes, std::size_t count) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < count) {
    // A read may give fewer bytes than asked for, so `done` moves on by what came; an end of file
    // or an error leaves it short of `count`.
    ssize_t got = read(fd, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  return done == count;
}

}  // namespace

bool SystemRandom(void *bytes, std::size_t count) {
  unsigned char *out = static_cast<unsigned char *>(bytes);
  std::size_t done = 0;
  while (done < count) {
    // With flags 0 the call waits until the kernel's source has been seeded.
    ssize_t got = getrandom(out + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ENOSYS) return FromDevice(out + done, count - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tobrelio_server
