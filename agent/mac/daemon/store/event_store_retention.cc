// Retention purges: by age, by row cap with a reserve for priority rows,
// shipped roll-ups, and giving free pages back.
#include <algorithm>
#include <cstdio>
#include <string>

#include "daemon/store/didizode_config.h"
#include "daemon/store/sqlite_stmt.h"

using store_sql::Exec;
using store_sql::RunOne;
using store_sql::Stmt;

namespace {

constexpr const char* kPriorityPredicate =
    "(uploaded = 5 OR action = 'denied' OR event_type = 'break_glass' OR source IN ('break_glass_activated',"
    "'break_glass_expired','break_glass_disabled','event_history_deleted'))";
constexpr const char* kPriorityClassOrder =
    "CASE WHEN uploaded = 5 THEN 2 WHEN event_type = 'break_glass' OR source IN ('break_glass_activated',"
    "'break_glass_expired','break_glass_disabled','event_history_deleted') THEN 1 ELSE 0 END";

std::string DaysModifier(int days) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "-%d days", days);
  return buf;
}

int DeleteLimited(sqlite3* db, const std::string& sql, int64_t limit, int64_t& deleted) {
  return RunOne(db, sql, [&](Stmt& s) { s.BindInt64(1, limit); }, &deleted);
}

}  // namespace

int DidizodeConfig::PurgeEventsOlderThan(int days, int64_t& deleted) {
  deleted = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return kNotOpen;
  return RunOne(db_, "DELETE FROM event WHERE created_at < datetime('now', ?) AND uploaded <> 5",
                [&](Stmt& s) { s.BindText(1, DaysModifier(days)); }, &deleted);
}

int DidizodeConfig::PurgeShippedRollups(int days, int64_t& deleted) {
  deleted = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return kNotOpen;
  return RunOne(db_,
                "DELETE FROM rollup WHERE uploaded IN (1,4) AND created_at < datetime('now', ?) AND NOT EXISTS"
                " (SELECT 1 FROM event e WHERE e.rollup_uid = rollup.rollup_uid AND e.uploaded IN (0,5))",
                [&](Stmt& s) { s.BindText(1, DaysModifier(days)); }, &deleted);
}

int DidizodeConfig::PurgePriorityLocked(int64_t count, int64_t& deleted) {
  const std::string sql = std::string("DELETE FROM event WHERE id IN (SELECT id FROM event WHERE ") +
                          kPriorityPredicate + " ORDER BY " + kPriorityClassOrder + ", id ASC LIMIT ?)";
  return DeleteLimited(db_, sql, count, deleted);
}

int DidizodeConfig::PurgeOldestEvents(int64_t cap, int64_t slack, int64_t reserve, int64_t& deleted) {
  deleted = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return kNotOpen;
  if (cap < 0) return 0;
  int rc = Exec(db_, "BEGIN");
  if (rc != SQLITE_OK) return rc;
  auto body = [&](int64_t& removed) -> int {
    int64_t total = 0;
    {
      Stmt s(db_, "SELECT COUNT(*) FROM event");
      if (!s.ok()) return s.prepare_rc();
      if (s.Step() != SQLITE_ROW) return 1;
      total = s.ColumnInt64(0);
    }
    if (total <= cap) return 0;
    const int64_t want = total - cap + std::max<int64_t>(slack, 0);
    int64_t first = 0, ordinary = want;
    if (static_cast<uint64_t>(reserve) < static_cast<uint64_t>(cap)) {
      int64_t prio = 0;
      {
        Stmt s(db_, std::string("SELECT COUNT(*) FROM event WHERE ") + kPriorityPredicate);
        if (!s.ok()) return s.prepare_rc();
        if (s.Step() != SQLITE_ROW) return 1;
        prio = s.ColumnInt64(0);
      }
      if (prio > reserve) {
        const int r = PurgePriorityLocked(prio - reserve, first);
        if (r != 0) return r;
      }
      const int64_t budget = std::max<int64_t>(0, total + reserve - prio - cap);
      ordinary = std::min(want - first, budget);
    }
    int64_t second = 0;
    if (ordinary >= 1) {
      const std::string sql = std::string("DELETE FROM event WHERE id IN (SELECT id FROM event WHERE NOT ") +
                              kPriorityPredicate + " ORDER BY uploaded DESC, id ASC LIMIT ?)";
      const int r = DeleteLimited(db_, sql, ordinary, second);
      if (r != 0) return r;
    }
    int64_t third = 0;
    if (total - first - second > cap) {
      const int r = PurgePriorityLocked(total - first - second - cap, third);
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
    return rc;
  }
  deleted = removed;
  return 0;
}

int DidizodeConfig::IncrementalVacuum() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return kNotOpen;
  // The pragma yields a row per freed page on some versions; step to the end.
  Stmt s(db_, "PRAGMA incremental_vacuum;");
  if (!s.ok()) return s.prepare_rc();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? 0 : rc;
}
