#include "daemon/store/database_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/core/base/logger.h"

namespace store_files {
namespace {

// The refusal goes to the log and to standard error, where the failed start
// is reported.
void Refuse(const std::string& path, const char* why) {
  log_printf("Error: event database file %s %s; refusing to open the database\n", path.c_str(), why);
  std::fprintf(stderr, "Error: event database file %s %s; refusing to open the database\n", path.c_str(), why);
}

// 0 when `path` is absent or a regular file; otherwise a refusal.
int CheckKind(const std::string& path, bool& exists) {
  struct stat st {};
  exists = false;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    const int e = errno;
    log_printf("Error: event database file %s cannot be examined: %s\n", path.c_str(), std::strerror(e));
    return SQLITE_CANTOPEN;
  }
  if (S_ISLNK(st.st_mode)) {
    Refuse(path, "is a symbolic link");
    return SQLITE_CANTOPEN_SYMLINK;
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse(path, "is not a regular file");
    return SQLITE_CANTOPEN;
  }
  exists = true;
  return 0;
}

// Narrows an existing file to 0600 through a descriptor that cannot follow a
// link put in its place since it was examined.
void NarrowMode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
  ::close(fd);
}

// Creates the database file 0600 whatever the umask; an existing entry
// (a race with another creator) is left to the caller's second look.
void CreatePrivate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

int PrepareDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    bool exists = false;
    if (const int rc = CheckKind(companion, exists); rc != 0) return rc;
    if (exists) NarrowMode(companion);
  }
  bool exists = false;
  if (const int rc = CheckKind(path, exists); rc != 0) return rc;
  if (exists) {
    NarrowMode(path);
    return 0;
  }
  CreatePrivate(path);
  // A link or something else may have won the race to create it.
  return CheckKind(path, exists);
}

}  // namespace store_files
