/*
 * Writes the new bytes to a sibling temporary file and renames it over the target, so whoever
 * opens the path finds the old contents or the new, not a mix.
 */
#include "daemon/core/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorell {

bool AtomicWrite(const std::string& path, const std::string& contents) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  auto fail = [&]() {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  };
  // The mode passed to open counts only when it creates the file, so a leftover temporary file is
  // narrowed here.
  if (::fchmod(fd, 0600) != 0) return fail();
  ssize_t written = ::write(fd, contents.data(), contents.size());
  if (written < 0 || static_cast<size_t>(written) != contents.size()) return fail();
  if (::fsync(fd) != 0) return fail();
  int rc = ::close(fd);
  // Cleared so that fail() does not close the descriptor twice.
  fd = -1;
  if (rc != 0) return fail();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail();

  std::string dir;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
  } else if (slash == 0) {
    dir = "/";
  } else {
    dir = path.substr(0, slash);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace vantorell
