/*
 * Opens a name without waiting, then checks the type on the descriptor itself, so a name swapped
 * after the open cannot change what was judged. Each failure returns -1 with errno set and, on
 * request, a phrase for messages.
 */
#include "shared/fs/open_regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantorell::fs {

const char* FileTypeName(mode_t mode) {
  // The mask drops the permission bits: 0100644 becomes 0100000, a regular file.
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a folder";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device";
  }
  return "not a regular file";
}

int OpenRegularFile(const std::string& path, int flags, mode_t mode, std::string* why) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    int saved = errno;
    struct stat st {};
    // A FIFO or socket without a reader refuses a non-blocking write open
    // with ENXIO: say what is there rather than "no such device".
    if (saved == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (why) *why = std::string("is ") + FileTypeName(st.st_mode) + ", not a regular file";
      // The same errno the check after the open gives for a FIFO or socket, so callers see one
      // code either way.
      saved = EINVAL;
    } else if (why) {
      *why = saved == ELOOP ? "is a symbolic link" : std::strerror(saved);
    }
    errno = saved;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may change errno.
    const int saved = errno;
    ::close(fd);
    if (why) *why = std::strerror(saved);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why) *why = std::string("is ") + FileTypeName(st.st_mode) + ", not a regular file";
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace vantorell::fs
