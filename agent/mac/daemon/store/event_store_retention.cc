// Retention purges: by age, by row cap with a reserve for priority rows,
// shipped roll-ups, and giving free pages back.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/store/didizode_config.h"
#include "daemon/store/event_counts.h"
#include "daemon/store/event_scan_floor.h"
#include "daemon/store/sqlite_stmt.h"

using store_sql::Exec;
using store_sql::RunOne;
using store_sql::Stmt;

namespace {

std::string DaysModifier(int days) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "-%d days", days);
  return buf;
}


// Deletes up to `limit` rows picked by `select_ids` (a SELECT of ids with
// "LIMIT ?"), adding the number deleted to `deleted` and taking it off
// `limit`. `counted`: the connection's triggers are suspended, so the rows
// are taken off the counts here.
int DeleteUpTo(sqlite3* db, const std::string& select_ids, bool counted, int64_t& limit, int64_t& deleted) {
  if (limit < 1) return 0;
  int64_t changed = 0;
  const int rc = counted ? event_counts::DeleteRowsCounted(db, select_ids, limit, changed)
                         : RunOne(db, "DELETE FROM event WHERE id IN (" + select_ids + ")",
                                  [&](Stmt& s) { s.BindInt64(1, limit); }, &changed);
  if (rc != 0) return rc;
  deleted += changed;
  limit -= changed;
  return 0;
}

// Rows whose upload state moved on from the state they were stored in, the
// terms that let SQLite walk idx_event_upload_moved.
constexpr const char* kMovedRows = "SELECT id FROM event WHERE uploaded <> 0 AND uploaded <> 2";

// A class of the purge order: its SELECT of ids ("LIMIT ?" last), or, for
// an upload state whose rows are walked by id from the state's floor, what
// follows the floor's term in it.
struct PurgeClass {
  std::string select_ids;
  int floor_state = -1;
};

// Each query walks an index or the table in the order it returns rows, so a
// purge reads about as many rows as it deletes instead of sorting them all.
// Together, in this order, they list the ordinary rows by "uploaded DESC,
// id ASC" (texts compare above every number): upload states above replay,
// states 4 and 3 (idx_event_upload_moved), local-only rows (from their
// floor), sent rows (the index again), pending rows (from their floor), then
// states below 0.
std::vector<PurgeClass> OrdinaryRowsInPurgeOrder() {
  const std::string ordinary = " AND NOT " + event_counts::PriorityPredicate();
  const std::string order = " ORDER BY uploaded DESC, id ASC LIMIT ?";
  return {
      {kMovedRows + std::string(" AND uploaded > 5") + ordinary + order},
      {kMovedRows + std::string(" AND uploaded < 5 AND uploaded > 2") + ordinary + order},
      {" AND uploaded = " + std::to_string(kEventLocalOnly) + ordinary + " ORDER BY id LIMIT ?", kEventLocalOnly},
      {kMovedRows + std::string(" AND uploaded < 2 AND uploaded > 0") + ordinary + order},
      {" AND uploaded = " + std::to_string(kEventPending) + ordinary + " ORDER BY id LIMIT ?", kEventPending},
      {kMovedRows + std::string(" AND uploaded < 0") + ordinary + order},
  };
}

// The class's SELECT of ids; a floor is raised first, in this transaction
// (a rollback puts it back with the rows).
int SelectIdsOf(sqlite3* db, const PurgeClass& c, std::string& select_ids) {
  if (c.floor_state < 0) {
    select_ids = c.select_ids;
    return 0;
  }
  int64_t floor = 0;
  if (const int rc = event_scan_floor::AdvanceFloor(db, c.floor_state, floor); rc != 0) return rc;
  select_ids = "SELECT id FROM event WHERE id >= " + std::to_string(floor) + c.select_ids;
  return 0;
}

// The priority classes in the order the row cap thins them: denials, then
// break-glass rows, then replay rows; oldest first within each. Denials are
// walked through idx_event_significant (the unary plus keeps the planner off
// any index led by the action, whose order would need a sort by id), replay
// rows through idx_event_upload_moved; break-glass rows are few and are
// reached only when no denial is left to thin.
std::vector<std::string> PriorityRowsInPurgeOrder() {
  return {
      std::string("SELECT id FROM event WHERE (action='denied' OR rule_id != 0) AND +action = 'denied' AND uploaded <> 5"
                  " AND NOT ") + event_counts::BreakGlassPredicate() + " ORDER BY id LIMIT ?",
      "SELECT id FROM event WHERE uploaded <> 5 AND " + event_counts::BreakGlassPredicate() + " ORDER BY id LIMIT ?",
      kMovedRows + std::string(" AND uploaded = 5 ORDER BY id LIMIT ?"),
  };
}

int DeleteInOrder(sqlite3* db, const std::vector<std::string>& queries, bool counted, int64_t count,
                  int64_t& deleted) {
  deleted = 0;
  for (const std::string& q : queries) {
    if (const int rc = DeleteUpTo(db, q, counted, count, deleted); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int DidizodeConfig::PurgeEventsOlderThan(int days, int64_t& deleted) {
  deleted = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // Rows created before the cutoff lie within their seconds' spans: only
  // those id ranges are read, each for its own second.
  static const std::string sql =
      "DELETE FROM event WHERE id IN (SELECT e.id FROM event_created_span s CROSS JOIN event e"
      " WHERE s.created_at < datetime('now', ?) AND " + event_counts::InSpan("s", "e") + " AND e.uploaded <> 5)";
  return RunOne(db_, sql, [&](Stmt& s) { s.BindText(1, DaysModifier(days)); }, &deleted);
}

int DidizodeConfig::PurgeShippedRollups(int days, int64_t& deleted) {
  deleted = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  return RunOne(db_,
                "DELETE FROM rollup WHERE uploaded IN (1,4) AND created_at < datetime('now', ?) AND NOT EXISTS"
                " (SELECT 1 FROM event e WHERE e.rollup_uid = rollup.rollup_uid AND e.uploaded IN (0,5))",
                [&](Stmt& s) { s.BindText(1, DaysModifier(days)); }, &deleted);
}

int DidizodeConfig::PurgePriorityLocked(int64_t count, bool counted, int64_t& deleted) {
  static const std::vector<std::string> queries = PriorityRowsInPurgeOrder();
  return DeleteInOrder(db_, queries, counted, count, deleted);
}

int DidizodeConfig::PurgeOldestEvents(int64_t cap, int64_t slack, int64_t reserve, int64_t& deleted) {
  deleted = 0;
  const OperationLock lock(*this, false);
  if (!db_) return kNotOpen;
  if (cap < 0) return 0;
  int rc = Exec(db_, "BEGIN");
  if (rc != SQLITE_OK) return rc;
  // At the cap every batch purges about as many rows as it adds: the rows
  // are taken off the counts per set, not by the delete trigger per row.
  const bool counted = triggers_.Suspend();
  auto body = [&](int64_t& removed) -> int {
    // Both counts come from the tally the triggers keep: the same numbers
    // as COUNT(*) over the table and over its priority rows, once they were
    // found to match the rows and no one else has written since. A tally
    // that cannot be right is compared with the rows whatever the version.
    int64_t total = 0, prio = 0;
    if (const int r = TrustCountsLocked(true); r != 0) return r;
    if (event_counts::ReadTally(db_, total, prio) != 0 || !event_counts::TallyPlausible(db_, total, prio)) {
      if (const int r = TrustCountsLocked(true, true); r != 0) return r;
      if (const int r = event_counts::ReadTally(db_, total, prio); r != 0) return r;
    }
    if (total <= cap) return 0;
    const int64_t want = total - cap + std::max<int64_t>(slack, 0);
    int64_t first = 0, ordinary = want;
    if (static_cast<uint64_t>(reserve) < static_cast<uint64_t>(cap)) {
      if (prio > reserve) {
        const int r = PurgePriorityLocked(prio - reserve, counted, first);
        if (r != 0) return r;
      }
      const int64_t budget = std::max<int64_t>(0, total + reserve - prio - cap);
      ordinary = std::min(want - first, budget);
    }
    int64_t second = 0;
    static const std::vector<PurgeClass> classes = OrdinaryRowsInPurgeOrder();
    for (const PurgeClass& c : classes) {
      if (ordinary < 1) break;
      std::string select_ids;
      if (const int r = SelectIdsOf(db_, c, select_ids); r != 0) return r;
      if (const int r = DeleteUpTo(db_, select_ids, counted, ordinary, second); r != 0) return r;
    }
    int64_t third = 0;
    if (total - first - second > cap) {
      const int r = PurgePriorityLocked(total - first - second - cap, counted, third);
      if (r != 0) return r;
    }
    removed = first + second + third;
    return 0;
  };
  int64_t removed = 0;
  rc = body(removed);
  if (rc == 0) rc = Exec(db_, "COMMIT");
  if (rc != 0) {
    Exec(db_, "ROLLBACK");
    // A recount made in this transaction went with it.
    counts_checked_at_ = -1;
    return rc;
  }
  deleted = removed;
  return 0;
}

int DidizodeConfig::IncrementalVacuum() {
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // The pragma yields a row per freed page on some versions; step to the end.
  Stmt s(db_, "PRAGMA incremental_vacuum;");
  if (!s.ok()) return s.prepare_rc();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

int DidizodeConfig::IncrementalVacuumAboveFreeShare(int64_t percent) {
  {
    const auto lock = Lock();
    if (!db_) return kNotOpen;
    int64_t free_pages = 0, pages = 0;
    if (const int rc = store_sql::QueryInt64(db_, "PRAGMA freelist_count", free_pages); rc != 0) return rc;
    if (const int rc = store_sql::QueryInt64(db_, "PRAGMA page_count", pages); rc != 0) return rc;
    if (free_pages * 100 <= pages * percent) return 0;
  }
  return IncrementalVacuum();
}
