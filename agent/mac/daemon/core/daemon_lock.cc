#include "daemon/core/daemon_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantorell {

void mkdir_p(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.empty() || prefix == "/") continue;
    ::mkdir(prefix.c_str(), 0755);
  }
  if (!path.empty() && path != "/") ::mkdir(path.c_str(), 0755);
}

int acquire_daemon_lock(const std::string& path) {
  if (path.empty()) return -1;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) mkdir_p(path.substr(0, slash));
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
