#include "daemon/store/event_scan_floor.h"

#include <sqlite3.h>

#include <algorithm>

#include "daemon/store/event_record.h"
#include "daemon/store/sqlite_stmt.h"

using store_sql::Exec;
using store_sql::QueryInt64;
using store_sql::Stmt;

namespace event_scan_floor {

namespace {

// A row entering a state below its floor lowers the floor to it. Only
// inserts and updates outside our batch insert and purge fire this, so it
// asks no WHEN first: the update finds the state's floor row or nothing.
constexpr const char* kLower =
    " BEGIN UPDATE event_scan_floor SET lo = NEW.id WHERE state = NEW.uploaded AND lo > NEW.id; END;";

}  // namespace

std::string QuotedTriggerNames() { return "'event_scan_floor_insert','event_scan_floor_update'"; }

int EnsureSchema(sqlite3* db) {
  const std::string sql =
      "CREATE TABLE IF NOT EXISTS event_scan_floor (state INTEGER PRIMARY KEY, lo INTEGER NOT NULL);"
      "INSERT OR IGNORE INTO event_scan_floor (state, lo) VALUES (" + std::to_string(kEventPending) + ", 0), (" +
      std::to_string(kEventLocalOnly) + ", 0);"
      "CREATE TRIGGER IF NOT EXISTS event_scan_floor_insert AFTER INSERT ON event" + std::string(kLower) +
      "CREATE TRIGGER IF NOT EXISTS event_scan_floor_update AFTER UPDATE OF id, uploaded ON event" + kLower +
      // New ids start above the table's sequence; a floor above it means the
      // sequence was set back behind the store's back (new rows would then
      // come in under the floor with no trigger to see them): start over.
      "UPDATE event_scan_floor SET lo = 0 WHERE lo > 1 + coalesce((SELECT seq FROM sqlite_sequence"
      " WHERE name = 'event'), 0);";
  // One transaction: no row may enter a state between its floor's row and
  // the triggers.
  int rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  rc = Exec(db, sql.c_str());
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
  return rc;
}

int Floor(sqlite3* db, int state, int64_t& floor) {
  return QueryInt64(db, "SELECT lo FROM event_scan_floor WHERE state = " + std::to_string(state), floor);
}

int AdvanceFloor(sqlite3* db, int state, int64_t& floor) {
  if (const int rc = Floor(db, state, floor); rc != 0) return rc;
  int64_t next = 0;
  {
    // By id from the floor: a walk over the rows that left the state since.
    Stmt first(db, "SELECT id FROM event WHERE id >= ?1 AND uploaded = ?2 ORDER BY id LIMIT 1");
    if (!first.ok()) return first.prepare_rc();
    first.BindInt64(1, floor);
    first.BindInt(2, state);
    const int rc = first.Step();
    if (rc == SQLITE_ROW) {
      next = first.ColumnInt64(0);
    } else if (rc == SQLITE_DONE) {
      // None left: every later row takes a higher id than the last one.
      if (const int q = QueryInt64(db, "SELECT coalesce(max(id), 0) + 1 FROM event", next); q != 0) return q;
      next = std::max(next, floor);
    } else {
      return rc;
    }
  }
  if (next == floor) return 0;
  Stmt up(db, "UPDATE event_scan_floor SET lo = ?1 WHERE state = ?2");
  if (!up.ok()) return up.prepare_rc();
  up.BindInt64(1, next);
  up.BindInt(2, state);
  if (const int rc = up.Step(); rc != SQLITE_DONE) return rc;
  // A state without a floor row keeps reading 0.
  if (sqlite3_changes(db) == 1) floor = next;
  return 0;
}

}  // namespace event_scan_floor
