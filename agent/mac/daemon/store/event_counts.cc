#include "daemon/store/event_counts.h"

#include "daemon/store/sqlite_stmt.h"

using store_sql::Exec;
using store_sql::QueryInt64;
using store_sql::Stmt;

namespace event_counts {
namespace {

constexpr size_t kMinuteChars = 16;  // "YYYY-MM-DDTHH:MM"

constexpr const char* kTables =
    "CREATE TABLE event_minute_count (action TEXT NOT NULL, minute TEXT NOT NULL, n INTEGER NOT NULL,"
    " PRIMARY KEY (action, minute)) WITHOUT ROWID;"
    "CREATE TABLE event_tally (id INTEGER PRIMARY KEY CHECK (id = 1), total INTEGER NOT NULL,"
    " priority INTEGER NOT NULL);";

constexpr const char* kObjectNames[] = {"event_minute_count", "event_tally", "event_counts_insert",
                                        "event_counts_delete", "event_counts_move", "event_counts_priority"};

std::string OneIf(const std::string& predicate) { return "CASE WHEN " + predicate + " THEN 1 ELSE 0 END"; }

std::string MinuteOf(std::string_view row) { return "substr(" + std::string(row) + "timestamp, 1, 16)"; }

// A minute loses a row; the minute's entry goes with its last row so the
// table holds only minutes that still have events.
std::string MinuteLoses(std::string_view row) {
  const std::string key = "action = " + std::string(row) + "action AND minute = " + MinuteOf(row);
  return "DELETE FROM event_minute_count WHERE " + key + " AND n <= 1;"
         "UPDATE event_minute_count SET n = n - 1 WHERE " + key + ";";
}

std::string MinuteGains(std::string_view row) {
  return "INSERT INTO event_minute_count (action, minute, n) VALUES (" + std::string(row) + "action, " +
         MinuteOf(row) + ", 1) ON CONFLICT (action, minute) DO UPDATE SET n = n + 1;";
}

std::string TriggerScript() {
  const std::string prio_new = OneIf(PriorityPredicate("NEW."));
  const std::string prio_old = OneIf(PriorityPredicate("OLD."));
  return "CREATE TRIGGER event_counts_insert AFTER INSERT ON event BEGIN " + MinuteGains("NEW.") +
         "UPDATE event_tally SET total = total + 1, priority = priority + " + prio_new + " WHERE id = 1; END;"
         "CREATE TRIGGER event_counts_delete AFTER DELETE ON event BEGIN " + MinuteLoses("OLD.") +
         "UPDATE event_tally SET total = total - 1, priority = priority - " + prio_old + " WHERE id = 1; END;"
         "CREATE TRIGGER event_counts_move AFTER UPDATE OF action, timestamp ON event BEGIN " + MinuteLoses("OLD.") +
         MinuteGains("NEW.") + " END;"
         "CREATE TRIGGER event_counts_priority AFTER UPDATE OF uploaded, action, event_type, source ON event WHEN " +
         prio_new + " <> " + prio_old + " BEGIN UPDATE event_tally SET priority = priority + " + prio_new + " - " +
         prio_old + " WHERE id = 1; END;";
}

bool SchemaComplete(sqlite3* db) {
  std::string sql = "SELECT COUNT(*) FROM sqlite_master WHERE name IN (";
  for (size_t i = 0; i < std::size(kObjectNames); ++i) sql += std::string(i ? ",'" : "'") + kObjectNames[i] + "'";
  sql += ")";
  int64_t present = 0;
  return QueryInt64(db, sql, present) == 0 && present == static_cast<int64_t>(std::size(kObjectNames));
}

int RebuildLocked(sqlite3* db) {
  for (const char* name : kObjectNames) {
    const bool table = std::string_view(name) == "event_minute_count" || std::string_view(name) == "event_tally";
    const std::string drop = std::string(table ? "DROP TABLE IF EXISTS " : "DROP TRIGGER IF EXISTS ") + name;
    if (const int rc = Exec(db, drop.c_str()); rc != SQLITE_OK) return rc;
  }
  if (const int rc = Exec(db, kTables); rc != SQLITE_OK) return rc;
  const std::string fill =
      "INSERT INTO event_minute_count (action, minute, n) SELECT action, " + MinuteOf("") +
      ", COUNT(*) FROM event GROUP BY 1, 2;"
      "INSERT INTO event_tally (id, total, priority) VALUES (1, (SELECT COUNT(*) FROM event),"
      " (SELECT COUNT(*) FROM event WHERE " + PriorityPredicate() + "));";
  if (const int rc = Exec(db, fill.c_str()); rc != SQLITE_OK) return rc;
  return Exec(db, TriggerScript().c_str());
}

}  // namespace

std::string PriorityPredicate(std::string_view row) {
  const std::string r(row);
  return "(" + r + "uploaded = 5 OR " + r + "action = 'denied' OR " + r + "event_type = 'break_glass' OR " + r +
         "source IN ('break_glass_activated','break_glass_expired','break_glass_disabled','event_history_deleted'))";
}

int EnsureSchema(sqlite3* db) {
  if (SchemaComplete(db)) return 0;
  // IMMEDIATE: no other connection may add or remove rows between the
  // counting and the triggers taking over.
  int rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  rc = RebuildLocked(db);
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
  return rc;
}

int ReadTally(sqlite3* db, int64_t& total, int64_t& priority) {
  total = priority = 0;
  Stmt s(db, "SELECT total, priority FROM event_tally WHERE id = 1");
  if (!s.ok()) return s.prepare_rc();
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
  total = s.ColumnInt64(0);
  priority = s.ColumnInt64(1);
  return 0;
}

int CountActionSince(sqlite3* db, const std::string& action, const std::string& since, int64_t& count) {
  count = 0;
  // since's minute and the first text after every text that starts with it
  // (its last byte raised by one): [since, next) holds exactly the rows of
  // since's minute at or after since; every later minute compares above.
  std::string minute = since.substr(0, kMinuteChars);
  std::string next = minute;
  // Only an ASCII minute has the same 16 characters for SQL's substr() as
  // 16 bytes here.
  bool bounded = minute.size() == kMinuteChars && static_cast<unsigned char>(next.back()) < 0x7F;
  for (char c : minute) bounded = bounded && static_cast<unsigned char>(c) < 0x80;
  if (bounded) next.back() = static_cast<char>(next.back() + 1);
  Stmt s(db, bounded ? "SELECT (SELECT COALESCE(SUM(n), 0) FROM event_minute_count WHERE action = ?1 AND minute > ?2)"
                       " + (SELECT COUNT(*) FROM event WHERE action = ?1 AND timestamp >= ?3 AND timestamp < ?4)"
                     : "SELECT COUNT(*) FROM event WHERE action = ?1 AND timestamp >= ?3");
  if (!s.ok()) return s.prepare_rc();
  s.BindText(1, action);
  s.BindText(2, minute);
  s.BindText(3, since);
  s.BindText(4, next);
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? 0 : rc;
  count = s.ColumnInt64(0);
  return 0;
}

SuspendedTriggers::SuspendedTriggers(sqlite3* db) : db_(db) {
  // 0 when the insert count trigger is there and no trigger but ours is.
  static const std::string others = [] {
    std::string sql =
        "SELECT (SELECT COUNT(*) FROM (SELECT name FROM main.sqlite_master WHERE type = 'trigger' UNION ALL"
        " SELECT name FROM temp.sqlite_master WHERE type = 'trigger') WHERE name NOT IN (";
    for (size_t i = 0; i < std::size(kObjectNames); ++i) sql += std::string(i ? ",'" : "'") + kObjectNames[i] + "'";
    return sql + ")) + NOT EXISTS (SELECT 1 FROM main.sqlite_master WHERE type = 'trigger'"
                 " AND name = 'event_counts_insert')";
  }();
  int64_t foreign = 0;
  if (QueryInt64(db_, others, foreign) != 0 || foreign != 0) return;
  int enabled = 1;
  off_ = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled) == SQLITE_OK && enabled == 0;
}

SuspendedTriggers::~SuspendedTriggers() {
  if (off_) sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
}

int AddInsertedRows(sqlite3* db, int64_t first_id, int64_t last_id) {
  if (last_id < first_id) return 0;
  // The same minute expression and priority predicate as the triggers, so
  // both ways of counting agree on every timestamp shape. "WHERE true" tells
  // the parser the ON CONFLICT belongs to the INSERT, not to a join.
  static const std::string minutes = "INSERT INTO event_minute_count (action, minute, n) SELECT action, " +
                                     MinuteOf("") + ", COUNT(*) FROM event WHERE id BETWEEN ?1 AND ?2 AND true"
                                     " GROUP BY 1, 2 ON CONFLICT (action, minute) DO UPDATE SET n = n + excluded.n";
  static const std::string tally =
      "UPDATE event_tally SET total = total + added.c, priority = priority + added.p FROM (SELECT COUNT(*) AS c,"
      " COALESCE(SUM(" + OneIf(PriorityPredicate()) + "), 0) AS p FROM event WHERE id BETWEEN ?1 AND ?2) AS added"
      " WHERE event_tally.id = 1";
  for (const std::string* sql : {&minutes, &tally}) {
    const int rc = store_sql::RunOne(db, *sql, [&](Stmt& s) {
      s.BindInt64(1, first_id);
      s.BindInt64(2, last_id);
    });
    if (rc != 0) return rc;
  }
  return 0;
}

int DeleteRowsCounted(sqlite3* db, const std::string& select_ids, int64_t limit, int64_t& deleted) {
  deleted = 0;
  static constexpr std::string_view kSelectIds = "SELECT id FROM event ";
  if (select_ids.compare(0, kSelectIds.size(), kSelectIds) != 0) return SQLITE_MISUSE;
  // One pass over the chosen rows keeps aside what the counts need (the
  // same minute expression and priority predicate as the delete trigger);
  // the counts are then taken off from that list, and the table is read
  // once more only to delete the rows.
  const std::string keep = "INSERT INTO temp.event_purge_rows (id, action, minute, priority) SELECT id, action, " +
                           MinuteOf("") + ", " + OneIf(PriorityPredicate()) + " FROM event " +
                           select_ids.substr(kSelectIds.size());
  static const std::string gone_by_minute =
      "UPDATE event_minute_count SET n = n - gone.c FROM (SELECT action, minute, COUNT(*) AS c FROM"
      " temp.event_purge_rows GROUP BY 1, 2) AS gone WHERE event_minute_count.action = gone.action"
      " AND event_minute_count.minute = gone.minute;"
      "DELETE FROM event_minute_count WHERE n <= 0 AND (action, minute) IN"
      " (SELECT action, minute FROM temp.event_purge_rows);"
      "UPDATE event_tally SET total = total - gone.c, priority = priority - gone.p FROM (SELECT COUNT(*) AS c,"
      " COALESCE(SUM(priority), 0) AS p FROM temp.event_purge_rows) AS gone WHERE event_tally.id = 1;"
      "DELETE FROM temp.event_purge_rows";
  int rc = Exec(db, "CREATE TEMP TABLE IF NOT EXISTS event_purge_rows (id INTEGER PRIMARY KEY, action, minute,"
                    " priority); DELETE FROM temp.event_purge_rows");
  if (rc != SQLITE_OK) return rc;
  int64_t chosen = 0;
  rc = store_sql::RunOne(db, keep, [&](Stmt& s) { s.BindInt64(1, limit); }, &chosen);
  if (rc != 0 || chosen == 0) return rc;
  rc = store_sql::RunOne(db, "DELETE FROM event WHERE id IN (SELECT id FROM temp.event_purge_rows)", nullptr, &deleted);
  if (rc != 0) return rc;
  // Every chosen row was read in this transaction on this connection, so
  // each one is deleted; anything else would leave the counts wrong.
  if (deleted != chosen) return SQLITE_INTERNAL;
  return Exec(db, gone_by_minute.c_str());
}

}  // namespace event_counts
