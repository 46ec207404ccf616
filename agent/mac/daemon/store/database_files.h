// The event database's three files (the database, its -wal and its -shm)
// made ready before SQLite opens them.
#pragma once

#include <string>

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

}  // namespace store_files
