/*
 * Reads a file only once its open descriptor shows the right type, owner and mode; the bytes then
 * come from that same descriptor, so a rename in between cannot swap in another file.
 */
#include "shared/fs/read_own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "shared/fs/open_regular_file.h"
#include "shared/fs/root_only.h"

namespace vantorell::fs {

std::string NotOwnFileWhy(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return "owned by uid " + std::to_string(st.st_uid) + ", not by this daemon's user";
  // Write bits of group and others: 0644 & 022 is 0 and passes, 0664 & 022 is 020 and is refused.
  if ((st.st_mode & 022) != 0) return "writable by others (mode " + OctalMode(st.st_mode) + ")";
  return {};
}

bool ReadOwnFile(const std::string& path, size_t max_bytes, std::string& text, std::string& error, bool& missing) {
  missing = false;
  text.clear();
  std::string why;
  const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, 0, &why);
  if (fd < 0) {
    // A link fails with ELOOP instead, so it counts as unreadable, not missing.
    missing = errno == ENOENT;
    error = why;
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = std::strerror(errno);
  } else if (std::string why_not = NotOwnFileWhy(st); !why_not.empty()) {
    error = std::move(why_not);
    ok = false;
  }
  char chunk[65536];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text.size() + static_cast<size_t>(n) > max_bytes) {
      error = "larger than " + std::to_string(max_bytes) + " bytes";
      ok = false;
    } else {
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // Chunks read before a failure are dropped, so a part is never taken for the whole.
  if (!ok) text.clear();
  return ok;
}

}  // namespace vantorell::fs
