/*
 * Creates the file with its narrow mode from the start, then writes the whole text or removes the
 * file again. The check for a warning looks only at the mode bits of a file already there.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_file.h"

namespace tobrelio_server {

bool WriteNewPrivateFile(const std::string &path, const std::string &text, std::string *why) {
  // The mode is given at creation, so there is no moment at which the file is open to others; the
  // umask can only take bits away.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot make '" + path + "': " + strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  // Kept before close, which may set errno itself.
  int error = errno;
  bool closed = close(fd) == 0;
  if (done != text.size() || !closed) {
    *why = "cannot write '" + path + "': " + strerror(done != text.size() ? error : errno);
    unlink(path.c_str());
    return false;
  }
  return true;
}

std::string PrivateFileWarning(const std::string &path) {
  struct stat status;
  // Mode 0640 warns because of its group read bit, 0620 does not; a path that stat cannot reach
  // gives no warning.
  if (stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) return "";
  return "warning: the token file '" + path +
         "' may be read by other users (its group or everyone): chmod 600 it";
}

}  // namespace tobrelio_server
