/*
 * Reads a regular file of whatever owner, links followed, and gives back all of it or an empty
 * string.
 */
#include "shared/fs/read_whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/fs/open_regular_file.h"

namespace vantorell::fs {

bool ReadWholeFile(const std::string& path, std::string& out, size_t max_bytes, std::string* why) {
  out.clear();
  const int fd = OpenRegularFile(path, O_RDONLY, 0, why);
  if (fd < 0) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    // `out` never exceeds max_bytes, so the subtraction cannot wrap; a negative n is tested first
    // because the cast would make it huge. With a limit of 100, 100 bytes pass.
    if (n < 0 || static_cast<size_t>(n) > max_bytes - out.size()) {
      const int saved = errno;
      ::close(fd);
      out.clear();
      errno = n < 0 ? saved : EFBIG;
      if (why) *why = n < 0 ? std::strerror(saved) : "holds more than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace vantorell::fs
