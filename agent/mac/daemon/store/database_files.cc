/*
 * Vets, creates, moves and reads the event database's file and its -wal and -shm, working by path
 * and keeping no state in memory. One function makes the three paths fit to open; another renames
 * a damaged trio to a kept name, and a third reverses such a move when it stopped halfway. The
 * last two agree only through the ".damaged-" name and the order of the renames, so a change to
 * either must be made in both. The renames and the preparation belong to moments when this process
 * has no connection open on the path.
 */
#include "daemon/store/database_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/core/base/logger.h"
#include "daemon/store/sqlite_stmt.h"
#include "shared/time/utc_text.h"

namespace store_files {
namespace {

// The refusal goes to the log, at warning level, and to standard error,
// where the failed start is reported.
void Refuse(const std::string& path, const char* why) {
  log_warnf("event database file %s %s; refusing to open the database\n", path.c_str(), why);
  std::fprintf(stderr, "Error: event database file %s %s; refusing to open the database\n", path.c_str(), why);
}

// 0 when `path` is absent or a regular file; otherwise a refusal.
int CheckKind(const std::string& path, bool& exists) {
  struct stat st {};
  // Cleared first, so a refusal also reports the file as not there; lstat examines a link itself
  // instead of its target.
  exists = false;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    const int e = errno;
    log_warnf("event database file %s cannot be examined: %s\n", path.c_str(), std::strerror(e));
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
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // Type and mode are read from the descriptor, so they describe the very file that fchmod
  // changes. The mask 07777 includes the set-id and sticky bits: 0644 and 04600 are both narrowed,
  // 0600 is left untouched.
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

// A dangling link counts as existing, because lstat does not follow it.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// "20250102T030405Z": sortable, and free of the colons a Finder shows as
// slashes.
std::string CompactUtc(int64_t seconds) {
  std::string out;
  for (char c : vantorell::utc_text::FormatString(seconds)) {
    if (c != '-' && c != ':') out += c;
  }
  return out.empty() ? std::string("unknown-time") : out;
}

// The kept copy is named after the database when that name is short plain
// text, so `status` can carry it whole; otherwise "event-store".
std::string KeptName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  bool plain = !name.empty() && name.size() <= 64;
  // Both bounds are needed whether char is signed or not: bytes from 0x80 up are negative and fail
  // the first, or large and fail the second. "/db/my events.db" holds a space, so it becomes
  // "/db/event-store".
  for (const char c : name) plain = plain && c > ' ' && c < 0x7f && c != '"' && c != '\\';
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + (plain ? name : "event-store");
}

// Returns whatever could be read: an error in either query ends that loop and keeps the rows
// gathered so far. The statements live inside the if block so that they are gone before
// sqlite3_close, which also has to release the handle of a failed open.
KeptRows ReadRowsFrom(const std::string& name, int flags) {
  KeptRows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    store_sql::Stmt q(db, "SELECT key, value FROM config WHERE key <> 'db_generation'");
    while (q.ok() && q.Step() == SQLITE_ROW) {
      if (!q.ColumnIsNull(0) && !q.ColumnIsNull(1)) rows.settings.emplace_back(q.ColumnText(0), q.ColumnText(1));
    }
    store_sql::Stmt p(db, "SELECT policy_type, policy_json, version FROM cached_policy");
    while (p.ok() && p.Step() == SQLITE_ROW) {
      if (p.ColumnIsNull(0) || p.ColumnIsNull(1)) continue;
      rows.policy.push_back({p.ColumnText(0), p.ColumnText(1), static_cast<int32_t>(p.ColumnInt64(2))});
    }
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace

KeptRows ReadKeptRows(const std::string& path) {
  const store_sql::OtherConnection other;
  KeptRows rows = ReadRowsFrom(path, SQLITE_OPEN_READONLY);
  if (!rows.empty()) return rows;
  // With immutable=1 SQLite takes no locks and ignores the write-ahead log, so this second try
  // sees only what the database file itself holds. It runs only when the first gave no rows.
  char* uri = sqlite3_mprintf("file:%s?immutable=1", path.c_str());
  if (uri != nullptr) rows = ReadRowsFrom(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  sqlite3_free(uri);
  return rows;
}

std::string SetAsideDamaged(const std::string& path, int64_t now_seconds, std::string* error) {
  const std::string base = KeptName(path) + ".damaged-" + CompactUtc(now_seconds);
  std::string aside = base;
  // All three names must be free, or a stray log could end up beside the wrong database. The plain
  // name is tried first, then "-2" up to "-100"; if that is taken too, n is 101 and the search
  // gives up.
  for (int n = 2; Exists(aside) || Exists(aside + "-wal") || Exists(aside + "-shm"); ++n) {
    if (n > 100) {
      *error = "no free name beside " + base;
      return {};
    }
    aside = base + "-" + std::to_string(n);
  }
  // The database goes last: until it moves, a kept log without its database marks the move as
  // unfinished, which PutBackCutSetAside looks for.
  for (const char* suffix : {"-wal", "-shm", ""}) {
    const std::string from = path + suffix;
    if (!Exists(from)) continue;
    if (::rename(from.c_str(), (aside + suffix).c_str()) != 0) {
      *error = "cannot move " + from + ": " + std::strerror(errno);
      return {};
    }
  }
  return aside;
}

std::string PutBackCutSetAside(const std::string& path) {
  if (!Exists(path) || Exists(path + "-wal")) return {};
  const std::string kept = KeptName(path) + ".damaged-";
  const size_t slash = kept.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : kept.substr(0, slash);
  const std::string prefix = slash == std::string::npos ? kept : kept.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string aside;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // At least one character must stand between the prefix and the four-character suffix.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string suffix = name.substr(name.size() - 4);
    if (suffix != "-wal" && suffix != "-shm") continue;
    const std::string base =
        (slash == std::string::npos ? std::string() : folder + "/") + name.substr(0, name.size() - 4);
    // A kept log whose database is beside it belongs to a finished set-aside and stays there.
    if (!Exists(base)) {
      aside = base;
      break;
    }
  }
  ::closedir(dir);
  if (aside.empty()) return {};
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = aside + suffix;
    const std::string to = path + suffix;
    if (!Exists(from) || Exists(to)) continue;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      log_warnf("event database %s: %s of a set-aside cut short cannot be put back: %s\n", path.c_str(), from.c_str(),
                std::strerror(errno));
      return {};
    }
  }
  log_warnf("event database %s: a set-aside cut short by a stop left its log beside no database (%s); put back\n",
            path.c_str(), aside.c_str());
  return aside;
}

int PrepareDatabaseFiles(const std::string& path) {
  // The companions are checked before the database, so a refusal here comes before any file is
  // created.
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
