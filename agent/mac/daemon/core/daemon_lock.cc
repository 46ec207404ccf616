#include "daemon/core/daemon_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "shared/fs/make_directories.h"

namespace vantorell {

int acquire_daemon_lock(const std::string& path) {
  if (path.empty()) return -1;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) fs::MakeDirectories(path.substr(0, slash), 0755);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vantorell
