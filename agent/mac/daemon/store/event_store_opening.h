// Opening the daemon's event database at start. A file SQLite can no longer
// use (cut short, its header overwritten, not a database at all, pages
// quick_check finds damaged) must not keep the daemon from enforcing: it is
// moved aside whole and kept, a fresh store takes its place, and what
// happened is logged and kept for `status`. When no fresh file can take its
// place either (the damaged one cannot be moved, or the folder or disk takes
// no new database), the events are kept in an in-memory store until the
// next start, so enforcement goes on. The same happens when an operation
// meets damage later (DidizodeConfig::ReplaceDamaged).
// Anything else that stops the open (a symbolic link, a folder that cannot be
// reached, a full disk) leaves the file as it is, with the events in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DidizodeConfig;

namespace vantorell {

struct EventStoreOpening {
  int rc = 0;               // 0, or why no store could be opened
  bool created = false;     // no database file was there: a new installation
  bool existed = false;     // a database file was there before this start
  std::string set_aside;    // the damaged database, kept at this path; empty when none
  std::string damage;       // what was damaged, in SQLite's words
  bool in_memory = false;   // no database file could be used: events live in memory until the next start
  int settings_carried = 0;  // key/value settings read back from the damaged copy
};

// Opens `path` into `store`. After a set-aside, or with the events kept in
// memory, the settings the copy on disk still yields (device id, update and
// retention choices) and the organisation policy an older version cached in
// it are carried into the store in use; the events stay in the kept copy.
//
// An empty database file (no byte, no log with it) is what a first start
// cut short leaves, or what is left of a store someone emptied. Where an
// earlier run shows it kept a store here (a copy set aside beside it, its
// -wal or -shm, or one of `earlier_run_marks`, files an earlier run leaves
// beside the database), it is a damaged store: set aside, replaced and said,
// never taken for a new installation. Otherwise it is a new store.
EventStoreOpening OpenEventStore(DidizodeConfig& store, const std::string& path, int64_t now_seconds,
                                 const std::vector<std::string>& earlier_run_marks = {});

}  // namespace vantorell
