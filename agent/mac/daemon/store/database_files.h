// The event database's three files (the database, its -wal and its -shm)
// made ready before SQLite opens them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace store_files {

// Runs before the database is opened, so no descriptor of ours is ever
// opened and closed on a file SQLite already holds (closing one would drop
// every POSIX lock SQLite keeps on it, and an outside process could then
// delete the live WAL or write over the daemon). Refuses a symbolic link or a
// non-regular file at any of the three paths, creates the database file 0600
// when it is missing (SQLite gives the -wal and -shm it creates the mode of
// the database file) and narrows existing files of an older installation to
// 0600. 0, or an SQLite result code after a log line naming the path.
int PrepareDatabaseFiles(const std::string& path);

// Moves a damaged database out of the way, whole: its -wal and -shm first
// (a -wal left behind would be replayed into the next store at that path),
// then the database, to "<path>.damaged-<UTC time>" and that name's -wal and
// -shm, so the sqlite3 tool opens the kept copy as it was (a database name
// longer than 64 bytes or other than plain ASCII gives way to "event-store"). A name already
// taken gets "-2", "-3", ... Nothing is deleted. The kept database's path, or
// empty with `error` saying why it could not be moved (what was moved
// stays under the new name).
std::string SetAsideDamaged(const std::string& path, int64_t now_seconds, std::string* error);

// A set-aside a stop cut short: the -wal (and maybe the -shm) went to a kept
// name, the database did not, so the newest pages sit beside no database.
// They are put back beside the database at `path` (only where it has none of
// its own), so the open judges it with them and, still damaged, sets it
// aside whole. The kept name they had, or empty when there was none.
// Whatever removes a kept copy removes its -wal and -shm before the database,
// so a stop in between never leaves a log that looks like a cut set-aside's.
std::string PutBackCutSetAside(const std::string& path);

// What a kept (damaged or unusable) database still yields, read without
// writing to it: a read-only connection never checkpoints its write-ahead
// log into the kept file, and on a full disk, where a reader cannot make the
// shared-memory file, the file is read as it stands.
struct KeptRows {
  // The key/value settings; the store's generation id is not among them: a
  // fresh store's rows are not the kept one's.
  std::vector<std::pair<std::string, std::string>> settings;
  // The organisation's policy as an older version cached it (type, text,
  // version): read once into the policy's own file at start.
  struct PolicyRow {
    std::string type;
    std::string json;
    int32_t version = 0;
  };
  std::vector<PolicyRow> policy;
  bool empty() const { return settings.empty() && policy.empty(); }
};
KeptRows ReadKeptRows(const std::string& path);

}  // namespace store_files
