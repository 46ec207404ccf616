/*
 * Reads to end of file in chunks instead of trusting a size taken beforehand.
 */
#include "daemon/core/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantorell {

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // Drops the chunks already read, so a caller never takes part of a file for the whole.
      out.clear();
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace vantorell
