/*
 * Replaces a file by writing a temporary file in the same folder and later renaming it into place.
 * A non-empty `temp_` marks a staged write: Stage sets it only after write, flush and close have
 * succeeded, and Commit and Discard clear it. On failure errno is carried past the clean-up, so
 * the caller sees the step that failed.
 */
#include "shared/fs/staged_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/fs/atomic_write.h"

namespace vantorell::fs {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool StagedWrite::Stage(const std::string& path, std::string_view contents, mode_t mode) {
  Discard();
  const size_t slash = path.rfind('/');
  std::string name;
  if (!TempNameFor(slash == std::string::npos ? path : path.substr(slash + 1), name)) return false;
  const std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // The mode given to open is reduced by the umask; fchmod sets it exactly.
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno; an error from close counts only when nothing
  // failed earlier.
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  path_ = path;
  temp_ = temp;
  return true;
}

bool StagedWrite::Commit() {
  if (temp_.empty()) return true;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int saved = errno;
    Discard();
    errno = saved;
    return false;
  }
  // The temporary name no longer exists after the rename; clearing it keeps the destructor from
  // unlinking that name.
  temp_.clear();
  const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

void StagedWrite::Discard() {
  if (temp_.empty()) return;
  const int saved = errno;
  ::unlink(temp_.c_str());
  temp_.clear();
  errno = saved;
}

}  // namespace vantorell::fs
