/*
 * Finds the set-aside copies by name in the database's own folder and deletes them.
 */
#include "daemon/store/set_aside_copies.h"

#include <unistd.h>

#include <cerrno>

#include "daemon/core/base/logger.h"
#include "shared/fs/kept_file.h"

namespace store_files {

std::vector<std::string> SetAsideCopies(const std::string& db_path) {
  const size_t slash = db_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : db_path.substr(0, slash);
  // For "/a/b/events.db" the folder is "/a/b" and the name "events.db", which matches
  // "events.db.damaged-1"; a path without a slash means the current folder.
  const std::string name = slash == std::string::npos ? db_path : db_path.substr(slash + 1);
  std::vector<std::string> copies;
  for (const std::string& kept : vantorell::fs::KeptFilesSetAsideIn({folder})) {
    // A name too long to carry is kept as "event-store".
    if (kept.rfind(name + ".damaged-", 0) == 0 || kept.rfind("event-store.damaged-", 0) == 0) {
      copies.push_back(folder + "/" + kept);
    }
  }
  return copies;
}

int RemoveSetAsideCopies(const std::string& db_path, std::vector<std::string>& remaining) {
  int removed = 0;
  for (const std::string& copy : SetAsideCopies(db_path)) {
    bool gone = true;
    for (const char* suffix : {"-wal", "-shm", ""}) {
      // A file that does not exist counts as gone, since a copy may lack its -wal or -shm. Any
      // other failure puts the copy in `remaining`, but its other files are still tried.
      if (::unlink((copy + suffix).c_str()) != 0 && errno != ENOENT) gone = false;
    }
    if (gone) {
      ++removed;
      log_printf("event database: the copy set aside as %s is removed with every event\n", copy.c_str());
    } else {
      remaining.push_back(copy.substr(copy.rfind('/') + 1));
    }
  }
  return removed;
}

}  // namespace store_files
