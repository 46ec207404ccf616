/*
 * Keeps one install id in a file: a valid stored id is returned as it is, and otherwise a fresh
 * one is generated and written in its place.
 */
#include "daemon/store/install_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shared/fs/atomic_write.h"
#include "shared/fs/open_regular_file.h"
#include "shared/uuid/uuid.h"

namespace vantorell {

// Accepts lowercase version 4 UUIDs only. A trailing newline makes 37 characters and fails, so
// GetOrCreateInstallId would replace such a file.
bool IsValidInstallId(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  const char variant = id[19];
  return id[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string GetOrCreateInstallId(const std::string& path) {
  if (path.empty()) return std::string();
  const int fd = vantorell::fs::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd >= 0) {
    std::string content;
    char buf[128];
    ssize_t n;
    // Anything longer than an id is invalid; stop reading early.
    while (content.size() <= 64 && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (IsValidInstallId(content)) return content;
  }
  const std::string id = vantorell::uuid::GenerateString();
  if (id.empty()) return std::string();
  // An id that could not be saved is not returned, as the next call would produce a different one.
  if (!vantorell::fs::AtomicWrite(path, id)) return std::string();
  return id;
}

}  // namespace vantorell
