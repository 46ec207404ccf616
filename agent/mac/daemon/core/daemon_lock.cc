#include "daemon/core/daemon_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/fs/make_directories.h"

namespace vantorell {

int acquire_daemon_lock(const std::string& path) {
  if (path.empty()) return -1;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) fs::MakeDirectories(path.substr(0, slash), 0755);
  // A link in its place would have the daemon create or lock a file
  // wherever it points; O_NOFOLLOW refuses live and dangling links alike.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    struct stat st {};
    const bool link = errno == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return link ? kDaemonLockIsSymlink : -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vantorell
