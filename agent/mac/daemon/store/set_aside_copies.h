// The copies of the event database that were set aside as damaged
// ("<name>.damaged-<time>" with its -wal and -shm, see SetAsideDamaged):
// they hold the history they had, so deleting every event takes them too.
#pragma once

#include <string>
#include <vector>

namespace store_files {

// The set-aside copies of the database at `db_path`, newest first, by path.
std::vector<std::string> SetAsideCopies(const std::string& db_path);

// Removes every set-aside copy of the database at `db_path` (its -wal and
// -shm with it): how many copies went. `remaining` gets the names of those
// that could not be removed.
int RemoveSetAsideCopies(const std::string& db_path, std::vector<std::string>& remaining);

}  // namespace store_files
