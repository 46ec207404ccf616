#include "shared/fs/append_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantorell::fs {
namespace {

// Whether the file's last byte ends a line; an empty file, or one that can't
// be read back, counts as ending one.
bool EndsInLineFeed(int fd, off_t size) {
  if (size == 0) return true;
  char last = '\n';
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, size - 1);
    if (n < 0 && errno == EINTR) continue;
    return n != 1 || last == '\n';
  }
}

}  // namespace

bool AppendLine(int fd, std::string_view line) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const off_t before = st.st_size;
  std::string bytes;
  if (!EndsInLineFeed(fd, before)) bytes += '\n';
  bytes.append(line);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      // Cut back what this call wrote, unless another writer appended since
      // (its line is not ours to cut): the next append then starts afresh.
      if (done > 0 && ::fstat(fd, &st) == 0 && st.st_size == before + static_cast<off_t>(done)) {
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
      }
      errno = err;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vantorell::fs
