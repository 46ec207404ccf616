#include "daemon/store/event_counts.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <string_view>
#include <vector>

#include "daemon/store/event_scan_floor.h"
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
    "CREATE TABLE event_time_count (action TEXT NOT NULL, timestamp TEXT NOT NULL, n INTEGER NOT NULL,"
    " PRIMARY KEY (action, timestamp)) WITHOUT ROWID;"
    "CREATE TABLE event_tally (id INTEGER PRIMARY KEY CHECK (id = 1), total INTEGER NOT NULL,"
    " priority INTEGER NOT NULL);"
    "CREATE TABLE event_created_span (created_at TEXT NOT NULL PRIMARY KEY, lo INTEGER NOT NULL,"
    " hi INTEGER NOT NULL, n INTEGER NOT NULL) WITHOUT ROWID;";

constexpr const char* kTableNames[] = {"event_minute_count", "event_time_count", "event_tally", "event_created_span"};
constexpr const char* kTriggerNames[] = {"event_counts_insert", "event_counts_delete", "event_counts_move",
                                         "event_counts_priority", "event_counts_created"};
constexpr size_t kObjectCount = std::size(kTableNames) + std::size(kTriggerNames);

// Appends `names`, quoted, to an SQL "IN (...)" list.
template <size_t N>
void AppendQuoted(std::string& list, const char* const (&names)[N]) {
  for (const char* name : names) list += std::string(list.empty() ? "'" : ",'") + name + "'";
}

// Every count table and trigger name, quoted for an SQL "IN (...)" list.
std::string QuotedObjectNames() {
  std::string list;
  AppendQuoted(list, kTableNames);
  AppendQuoted(list, kTriggerNames);
  return list;
}

// What makes a row a priority row: PriorityPredicate in SQL, IsPriority
// for a row about to be stored.
constexpr int kReplayState = 5;
constexpr const char* kPriorityAction = "denied";
constexpr const char* kPriorityEventType = "break_glass";
constexpr const char* kPrioritySources[] = {"break_glass_activated", "break_glass_expired", "break_glass_disabled",
                                            "event_history_deleted"};

bool IsPriority(const InsertedRow& row) {
  if (row.uploaded == kReplayState || row.action == kPriorityAction || row.event_type == kPriorityEventType) {
    return true;
  }
  return std::find(std::begin(kPrioritySources), std::end(kPrioritySources), row.source) !=
         std::end(kPrioritySources);
}

// The indexes an older daemon kept instead of the per-timestamp counts and
// the creation spans. Where one exists, that daemon may have written rows
// without keeping them, so everything is counted afresh and the indexes go.
constexpr const char* kOlderIndexes[] = {"idx_event_action_timestamp", "idx_event_created_at"};

std::string OneIf(const std::string& predicate) { return "CASE WHEN " + predicate + " THEN 1 ELSE 0 END"; }

std::string MinuteOf(std::string_view row) { return "substr(" + std::string(row) + "timestamp, 1, 16)"; }

// A row leaves its minute and its exact timestamp; an entry goes with its
// last row so the tables hold only minutes and timestamps that still have
// events.
std::string CountsLose(std::string_view row) {
  const std::string r(row);
  const std::string minute_key = "action = " + r + "action AND minute = " + MinuteOf(row);
  const std::string time_key = "action = " + r + "action AND timestamp = " + r + "timestamp";
  return "DELETE FROM event_minute_count WHERE " + minute_key + " AND n <= 1;"
         "UPDATE event_minute_count SET n = n - 1 WHERE " + minute_key + ";"
         "DELETE FROM event_time_count WHERE " + time_key + " AND n <= 1;"
         "UPDATE event_time_count SET n = n - 1 WHERE " + time_key + ";";
}

std::string CountsGain(std::string_view row) {
  const std::string r(row);
  return "INSERT INTO event_minute_count (action, minute, n) VALUES (" + r + "action, " + MinuteOf(row) +
         ", 1) ON CONFLICT (action, minute) DO UPDATE SET n = n + 1;"
         "INSERT INTO event_time_count (action, timestamp, n) VALUES (" + r + "action, " + r +
         "timestamp, 1) ON CONFLICT (action, timestamp) DO UPDATE SET n = n + 1;";
}

// A creation second's span only ever widens while it has rows: it bounds
// their ids, it need not be tight.
std::string SpanLose(std::string_view row) {
  const std::string key = "created_at = " + std::string(row) + "created_at";
  return "DELETE FROM event_created_span WHERE " + key + " AND n <= 1;"
         "UPDATE event_created_span SET n = n - 1 WHERE " + key + ";";
}

std::string SpanGain(std::string_view row) {
  const std::string r(row);
  return "INSERT INTO event_created_span (created_at, lo, hi, n) VALUES (" + r + "created_at, " + r + "id, " + r +
         "id, 1) ON CONFLICT (created_at) DO UPDATE SET n = n + 1, lo = min(lo, excluded.lo),"
         " hi = max(hi, excluded.hi);";
}

std::string TriggerScript() {
  const std::string prio_new = OneIf(PriorityPredicate("NEW."));
  const std::string prio_old = OneIf(PriorityPredicate("OLD."));
  return "CREATE TRIGGER event_counts_insert AFTER INSERT ON event BEGIN " + CountsGain("NEW.") + SpanGain("NEW.") +
         "UPDATE event_tally SET total = total + 1, priority = priority + " + prio_new + " WHERE id = 1; END;"
         "CREATE TRIGGER event_counts_delete AFTER DELETE ON event BEGIN " + CountsLose("OLD.") + SpanLose("OLD.") +
         "UPDATE event_tally SET total = total - 1, priority = priority - " + prio_old + " WHERE id = 1; END;"
         "CREATE TRIGGER event_counts_created AFTER UPDATE OF id, created_at ON event BEGIN " + SpanLose("OLD.") +
         SpanGain("NEW.") + " END;"
         "CREATE TRIGGER event_counts_move AFTER UPDATE OF action, timestamp ON event BEGIN " + CountsLose("OLD.") +
         CountsGain("NEW.") + " END;"
         "CREATE TRIGGER event_counts_priority AFTER UPDATE OF uploaded, action, event_type, source ON event WHEN " +
         prio_new + " <> " + prio_old + " BEGIN UPDATE event_tally SET priority = priority + " + prio_new + " - " +
         prio_old + " WHERE id = 1; END;";
}

bool SchemaComplete(sqlite3* db) {
  int64_t present = 0;
  return QueryInt64(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + QuotedObjectNames() + ")", present) ==
             0 &&
         present == static_cast<int64_t>(kObjectCount);
}

int RebuildLocked(sqlite3* db) {
  for (const char* name : kTableNames) {
    if (const int rc = Exec(db, (std::string("DROP TABLE IF EXISTS ") + name).c_str()); rc != SQLITE_OK) return rc;
  }
  for (const char* name : kTriggerNames) {
    if (const int rc = Exec(db, (std::string("DROP TRIGGER IF EXISTS ") + name).c_str()); rc != SQLITE_OK) return rc;
  }
  if (const int rc = Exec(db, kTables); rc != SQLITE_OK) return rc;
  const std::string fill =
      "INSERT INTO event_minute_count (action, minute, n) SELECT action, " + MinuteOf("") +
      ", COUNT(*) FROM event GROUP BY 1, 2;"
      "INSERT INTO event_time_count (action, timestamp, n) SELECT action, timestamp, COUNT(*) FROM event"
      " GROUP BY 1, 2;"
      "INSERT INTO event_tally (id, total, priority) VALUES (1, (SELECT COUNT(*) FROM event),"
      " (SELECT COUNT(*) FROM event WHERE " + PriorityPredicate() + "));"
      "INSERT INTO event_created_span (created_at, lo, hi, n) SELECT created_at, MIN(id), MAX(id), COUNT(*)"
      " FROM event GROUP BY 1;";
  if (const int rc = Exec(db, fill.c_str()); rc != SQLITE_OK) return rc;
  if (const int rc = Exec(db, TriggerScript().c_str()); rc != SQLITE_OK) return rc;
  for (const char* index : kOlderIndexes) {
    if (const int rc = Exec(db, (std::string("DROP INDEX IF EXISTS ") + index).c_str()); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

bool OlderIndexExists(sqlite3* db) {
  std::string names;
  AppendQuoted(names, kOlderIndexes);
  int64_t n = 0;
  return QueryInt64(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN (" + names + ")", n) ==
             0 &&
         n != 0;
}

}  // namespace

namespace {

// The break-glass terms, without parentheses, so the priority predicate
// keeps the flat text its triggers were created with.
std::string BreakGlassTerms(const std::string& r) {
  std::string sources;
  AppendQuoted(sources, kPrioritySources);
  return r + "event_type = '" + kPriorityEventType + "' OR " + r + "source IN (" + sources + ")";
}

}  // namespace

std::string PriorityPredicate(std::string_view row) {
  const std::string r(row);
  return "(" + r + "uploaded = " + std::to_string(kReplayState) + " OR " + r + "action = '" + kPriorityAction +
         "' OR " + BreakGlassTerms(r) + ")";
}

std::string BreakGlassPredicate(std::string_view row) { return "(" + BreakGlassTerms(std::string(row)) + ")"; }

std::string InSpan(std::string_view span, std::string_view row) {
  const std::string s(span), r(row);
  return r + ".id BETWEEN " + s + ".lo AND " + s + ".hi AND +" + r + ".created_at = " + s + ".created_at";
}

int EnsureSchema(sqlite3* db) {
  if (SchemaComplete(db) && !OlderIndexExists(db)) return 0;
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

bool TallyPlausible(sqlite3* db, int64_t total, int64_t priority) {
  if (total < 0 || priority < 0 || priority > total) return false;
  // Each bound through the table's own b-tree: one lookup apiece.
  int64_t span = 0;
  return QueryInt64(db, "SELECT COALESCE((SELECT MAX(id) FROM event) - (SELECT MIN(id) FROM event) + 1, 0)", span) ==
             0 &&
         total <= span;
}

namespace {

// Rows per action, as one query yields them (action, count[, count]).
struct ActionCounts {
  std::map<std::string, std::pair<int64_t, int64_t>> by_action;
  int64_t rows = 0, priority = 0;
};

int ReadActionCounts(sqlite3* db, const std::string& sql, ActionCounts& out) {
  Stmt s(db, sql);
  if (!s.ok()) return s.prepare_rc();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    const int64_t n = s.ColumnInt64(1);
    const int64_t prio = sqlite3_column_count(s.get()) > 2 ? s.ColumnInt64(2) : 0;
    auto& entry = out.by_action[s.ColumnText(0)];
    entry.first += n;
    entry.second += prio;
    out.rows += n;
    out.priority += prio;
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

// The first action whose rows `kept` counts otherwise than `table` holds
// them, as "<what> of 'action' say N where the table holds M"; empty when
// every action agrees.
std::string FirstDisagreement(const char* what, const ActionCounts& kept, const ActionCounts& table) {
  std::map<std::string, std::pair<int64_t, int64_t>> all = table.by_action;
  for (const auto& [action, n] : kept.by_action) all.emplace(action, std::pair<int64_t, int64_t>{0, 0});
  for (const auto& [action, unused] : all) {
    const auto k = kept.by_action.find(action);
    const auto t = table.by_action.find(action);
    const int64_t kept_n = k == kept.by_action.end() ? 0 : k->second.first;
    const int64_t table_n = t == table.by_action.end() ? 0 : t->second.first;
    if (kept_n != table_n) {
      return std::string(what) + " of '" + action + "' say " + std::to_string(kept_n) + " where the table holds " +
             std::to_string(table_n);
    }
  }
  return std::string();
}

}  // namespace

int CheckAgainstRows(sqlite3* db, RowCheck& out) {
  out = RowCheck{};
  ActionCounts table, minutes, times;
  int rc = ReadActionCounts(db, "SELECT action, COUNT(*), SUM(" + OneIf(PriorityPredicate()) + ") FROM event GROUP BY 1",
                            table);
  if (rc == 0) rc = ReadActionCounts(db, "SELECT action, SUM(n) FROM event_minute_count GROUP BY 1", minutes);
  if (rc == 0) rc = ReadActionCounts(db, "SELECT action, SUM(n) FROM event_time_count GROUP BY 1", times);
  int64_t spans = 0;
  if (rc == 0) rc = QueryInt64(db, "SELECT COALESCE(SUM(n), 0) FROM event_created_span", spans);
  if (rc != 0) return rc;
  int64_t total = 0, priority = 0;
  // No tally row at all is a tally that is wrong, not a failure to read it.
  if (ReadTally(db, total, priority) != 0) total = priority = -1;
  if (total != table.rows || priority != table.priority) {
    out.detail = "the tally says " + std::to_string(total) + " rows, " + std::to_string(priority) +
                 " of them kept longest, where the table holds " + std::to_string(table.rows) + " and " +
                 std::to_string(table.priority);
  } else if (std::string d = FirstDisagreement("the per-minute counts", minutes, table); !d.empty()) {
    out.detail = std::move(d);
  } else if (std::string t = FirstDisagreement("the per-timestamp counts", times, table); !t.empty()) {
    out.detail = std::move(t);
  } else if (spans != table.rows) {
    out.detail = "the creation spans say " + std::to_string(spans) + " rows where the table holds " +
                 std::to_string(table.rows);
  }
  out.agree = out.detail.empty();
  return 0;
}

int Recount(sqlite3* db) { return RebuildLocked(db); }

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
  // The per-timestamp counts compare their texts exactly as the event
  // table's column would (same affinity, same collation). With no time,
  // every row of the action counts: all its minutes.
  static constexpr const char* kAll = "SELECT COALESCE(SUM(n), 0) FROM event_minute_count WHERE action = ?1";
  static constexpr const char* kMinutesAndEdge =
      "SELECT (SELECT COALESCE(SUM(n), 0) FROM event_minute_count WHERE action = ?1 AND minute > ?2)"
      " + (SELECT COALESCE(SUM(n), 0) FROM event_time_count WHERE action = ?1 AND timestamp >= ?3"
      " AND timestamp < ?4)";
  static constexpr const char* kTimes =
      "SELECT COALESCE(SUM(n), 0) FROM event_time_count WHERE action = ?1 AND timestamp >= ?3";
  Stmt s(db, since.empty() ? kAll : bounded ? kMinutesAndEdge : kTimes);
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

void TriggerSwitch::Attach(sqlite3* db) {
  db_ = db;
  off_ = false;
  checked_schema_ = -1;
  only_ours_ = false;
}

void TriggerSwitch::Detach() {
  schema_version_.reset();
  db_ = nullptr;
  off_ = false;
}

bool TriggerSwitch::Suspend() {
  if (db_ == nullptr) return false;
  if (!schema_version_) schema_version_ = std::make_unique<Stmt>(db_, "PRAGMA schema_version");
  int64_t version = -1;
  if (schema_version_->ok()) {
    if (schema_version_->Step() == SQLITE_ROW) version = schema_version_->ColumnInt64(0);
    schema_version_->Reset();
  }
  if (version < 0 || version != checked_schema_) {
    // 0 when the insert count trigger is there and no trigger but ours is.
    static const std::string others = [] {
      std::string sql =
          "SELECT (SELECT COUNT(*) FROM (SELECT name FROM main.sqlite_master WHERE type = 'trigger' UNION ALL"
          " SELECT name FROM temp.sqlite_master WHERE type = 'trigger') WHERE name NOT IN (";
      return sql + QuotedObjectNames() + "," + event_scan_floor::QuotedTriggerNames() +
             ")) + NOT EXISTS (SELECT 1 FROM main.sqlite_master WHERE type = 'trigger' AND name = "
             "'event_counts_insert')";
    }();
    int64_t foreign = 0;
    only_ours_ = QueryInt64(db_, others, foreign) == 0 && foreign == 0;
    checked_schema_ = only_ours_ ? version : -1;
  }
  if (!only_ours_) {
    Restore();
    return false;
  }
  if (off_) return true;
  int enabled = 1;
  off_ = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled) == SQLITE_OK && enabled == 0;
  return off_;
}

void TriggerSwitch::Restore() {
  if (!off_) return;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
  off_ = false;
}

namespace {

// A key as the count tables hold it: a text or blob by its bytes, anything
// else (numbers are rare here) by its value. `bytes` and `value` belong to
// the caller until Keep.
struct Key {
  int type = SQLITE_NULL;
  std::string_view bytes;
  sqlite3_value* value = nullptr;

  static Key Of(sqlite3_value* v) {
    Key k;
    k.type = sqlite3_value_type(v);
    if (k.type == SQLITE_TEXT || k.type == SQLITE_BLOB) {
      const char* p = static_cast<const char*>(sqlite3_value_blob(v));
      k.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
    } else {
      k.value = v;
    }
    return k;
  }
  static Key Text(std::string_view text) { return Key{SQLITE_TEXT, text, nullptr}; }
  bool HasBytes() const { return type == SQLITE_TEXT || type == SQLITE_BLOB; }
  // What the columns' BINARY collation compares; only texts and blobs
  // share a run.
  bool SameAs(const Key& o) const { return HasBytes() && type == o.type && bytes == o.bytes; }
};

// A Key kept past its row: the bytes copied (into a buffer that is reused),
// any other value duplicated.
struct KeptKey {
  int type = SQLITE_NULL;
  std::string bytes;
  sqlite3_value* value = nullptr;

  bool Keep(const Key& k) {
    Free();
    type = k.type;
    if (k.HasBytes()) {
      bytes.assign(k.bytes);
      return true;
    }
    value = sqlite3_value_dup(k.value);
    return value != nullptr;
  }
  void Free() {
    sqlite3_value_free(value);
    value = nullptr;
  }
  Key View() const { return Key{type, bytes, value}; }
  // Bound back as it was read: same type, same bytes.
  void Bind(sqlite3_stmt* st, int i) const {
    if (type == SQLITE_TEXT) sqlite3_bind_text(st, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    else if (type == SQLITE_BLOB) sqlite3_bind_blob(st, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    else sqlite3_bind_value(st, i, value);
  }
};

// Signed changes to one count table, merged while the same key repeats:
// rows arrive in id order, and at live rates a second's rows share a key.
// Keys are bound back exactly as they came (same type, same bytes), so each
// matches exactly the texts the event table holds. Parameters: ?1 and ?2
// the key columns (a table of one key column has no ?2), ?3 the change, ?4
// and ?5 the lowest and highest row id it covers.
class KeyedCountChanges {
 public:
  // `keys`: the table's key columns as an SQL condition on ?1 (and ?2);
  // `columns` and `values`: the same keys for an INSERT. With `spans`, the
  // table's lo and hi bound the row ids of each key.
  KeyedCountChanges(sqlite3* db, store_sql::StmtCache& statements, const std::string& table, const std::string& keys,
                    const std::string& columns, const std::string& values, bool spans)
      : add_(statements.Get(db, "UPDATE " + table + " SET n = n + ?3" +
                                    (spans ? ", lo = min(lo, ?4), hi = max(hi, ?5)" : "") + " WHERE " + keys)),
        create_(statements.Get(db, "INSERT INTO " + table + " (" + columns + ", n" + (spans ? ", lo, hi" : "") +
                                       ") VALUES (" + values + ", ?3" + (spans ? ", ?4, ?5" : "") + ")")),
        // A key a change empties goes in one step (and one whose count
        // was somehow below what went, with it).
        empty_(statements.Get(db, "DELETE FROM " + table + " WHERE " + keys + " AND n <= ?3")) {}
  ~KeyedCountChanges() {
    for (Run& r : runs_) r.Free();
  }
  KeyedCountChanges(const KeyedCountChanges&) = delete;
  KeyedCountChanges& operator=(const KeyedCountChanges&) = delete;

  int prepare_rc() const {
    for (const Stmt* st : {&add_, &create_, &empty_}) {
      if (!st->ok()) return st->prepare_rc();
    }
    return 0;
  }

  // `second` is null for a table of one key column.
  int Add(const Key& first, const Key* second, int64_t n, int64_t id) {
    for (Run& r : runs_) {
      if (r.open && r.key[0].View().SameAs(first) && (!second || r.key[1].View().SameAs(*second))) {
        r.n += n;
        r.lo = std::min(r.lo, id);
        r.hi = std::max(r.hi, id);
        return 0;
      }
    }
    // A few keys stay open at once, so rows of other actions interleaved
    // with a second's rows do not split it; the oldest gives way.
    Run& slot = runs_[next_++ % std::size(runs_)];
    if (const int rc = Apply(slot); rc != 0) return rc;
    if (!slot.key[0].Keep(first) || (second && !slot.key[1].Keep(*second))) return SQLITE_NOMEM;
    slot.open = true;
    slot.two_keys = second != nullptr;
    slot.n = n;
    slot.lo = slot.hi = id;
    return 0;
  }

  int Flush() {
    for (Run& r : runs_) {
      if (const int rc = Apply(r); rc != 0) return rc;
    }
    return 0;
  }

 private:
  struct Run {
    KeptKey key[2];
    bool open = false, two_keys = false;
    int64_t n = 0, lo = 0, hi = 0;
    void Free() {
      for (KeptKey& k : key) k.Free();
      open = false;
      n = 0;
    }
  };

  static int Run1(Stmt& st, const Run& r, int64_t change) {
    r.key[0].Bind(st.get(), 1);
    if (r.two_keys) r.key[1].Bind(st.get(), 2);
    st.BindInt64(3, change);
    // Only a span table's add and create statements have the id bounds.
    if (sqlite3_bind_parameter_count(st.get()) >= 5) {
      st.BindInt64(4, r.lo);
      st.BindInt64(5, r.hi);
    }
    const int rc = st.Step();
    st.Reset();
    return rc == SQLITE_DONE ? 0 : rc;
  }

  // One lookup by primary key for most changes, two for a key that is new
  // or only partly emptied.
  int Apply(Run& r) {
    if (!r.open || r.n == 0) {
      r.Free();
      return 0;
    }
    sqlite3* db = sqlite3_db_handle(add_.get());
    int rc = 0;
    if (r.n < 0) {
      rc = Run1(empty_, r, -r.n);
      if (rc == 0 && sqlite3_changes(db) == 0) rc = Run1(add_, r, r.n);
    } else {
      rc = Run1(add_, r, r.n);
      if (rc == 0 && sqlite3_changes(db) == 0) rc = Run1(create_, r, r.n);
    }
    r.Free();
    return rc;
  }

  Stmt &add_, &create_, &empty_;
  Run runs_[4];
  size_t next_ = 0;
};

}  // namespace

// Every count's change for rows added (`sign` +1) or taken off (-1), by
// key, with one tally update at the end.
class CountChanges {
 public:
  // The statements come from `statements` when given (kept there for the
  // next set), else are prepared for this set alone.
  explicit CountChanges(sqlite3* db, store_sql::StmtCache* statements = nullptr)
      : db_(db),
        statements_(statements ? *statements : own_),
        times_(db, statements_, "event_time_count", "action = ?1 AND timestamp = ?2", "action, timestamp", "?1, ?2",
               false),
        minutes_(db, statements_, "event_minute_count", "action = ?1 AND minute = ?2", "action, minute", "?1, ?2",
                 false),
        spans_(db, statements_, "event_created_span", "created_at = ?1", "created_at", "?1", true) {}

  int prepare_rc() const {
    for (const KeyedCountChanges* c : {&times_, &minutes_, &spans_}) {
      if (const int rc = c->prepare_rc(); rc != 0) return rc;
    }
    return 0;
  }

  int Add(const Key& action, const Key& timestamp, const Key& minute, bool priority, const Key& created_at,
          int64_t id, int sign) {
    if (const int rc = times_.Add(action, &timestamp, sign, id); rc != 0) return rc;
    if (const int rc = minutes_.Add(action, &minute, sign, id); rc != 0) return rc;
    if (const int rc = spans_.Add(created_at, nullptr, sign, id); rc != 0) return rc;
    total_ += sign;
    priority_ += priority ? sign : 0;
    return 0;
  }

  int Finish() {
    int rc;
    if ((rc = times_.Flush()) != 0 || (rc = minutes_.Flush()) != 0 || (rc = spans_.Flush()) != 0) return rc;
    Stmt& tally = statements_.Get(db_, "UPDATE event_tally SET total = total + ?1, priority = priority + ?2 WHERE id = 1");
    if (!tally.ok()) return tally.prepare_rc();
    tally.BindInt64(1, total_);
    tally.BindInt64(2, priority_);
    rc = tally.Step();
    tally.Reset();
    return rc == SQLITE_DONE ? 0 : rc;
  }

 private:
  sqlite3* db_;
  store_sql::StmtCache own_;
  store_sql::StmtCache& statements_;
  KeyedCountChanges times_, minutes_, spans_;
  int64_t total_ = 0, priority_ = 0;
};

namespace {

// Applies `rows` (a query yielding action, timestamp, minute, the priority
// flag, created_at and id of each row added or taken off) to every count,
// with `sign` +1 for rows added and -1 for rows taken off.
int ApplyRows(sqlite3* db, Stmt& rows, int sign, std::vector<int64_t>* ids = nullptr) {
  CountChanges changes(db);
  if (const int rc = changes.prepare_rc(); rc != 0) return rc;
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    sqlite3_stmt* r = rows.get();
    const Key action = Key::Of(sqlite3_column_value(r, 0));
    const Key timestamp = Key::Of(sqlite3_column_value(r, 1));
    const Key minute = Key::Of(sqlite3_column_value(r, 2));
    const Key created_at = Key::Of(sqlite3_column_value(r, 4));
    const int64_t id = sqlite3_column_int64(r, 5);
    if (ids) ids->push_back(id);
    if (const int e = changes.Add(action, timestamp, minute, sqlite3_column_int64(r, 3) != 0, created_at, id, sign);
        e != 0) {
      return e;
    }
  }
  if (rc != SQLITE_DONE) return rc;
  return changes.Finish();
}

}  // namespace

int AddInsertedRows(sqlite3* db, int64_t first_id, int64_t last_id) {
  if (last_id < first_id) return 0;
  // The triggers' minute expression and priority predicate.
  static const std::string sql = "SELECT action, timestamp, " + MinuteOf("") + ", " + OneIf(PriorityPredicate()) +
                                 ", created_at, id FROM event WHERE id BETWEEN ?1 AND ?2";
  Stmt rows(db, sql);
  if (!rows.ok()) return rows.prepare_rc();
  rows.BindInt64(1, first_id);
  rows.BindInt64(2, last_id);
  return ApplyRows(db, rows, +1);
}

bool InsertedRowCounts::Countable(std::string_view timestamp) {
  for (const char c : timestamp.substr(0, kMinuteChars)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80) return false;  // NUL, or part of a multi-byte character
  }
  return true;
}

InsertedRowCounts::InsertedRowCounts(sqlite3* db, store_sql::StmtCache* statements)
    : changes_(std::make_unique<CountChanges>(db, statements)) {}
InsertedRowCounts::~InsertedRowCounts() = default;

int InsertedRowCounts::Add(const InsertedRow& row) {
  if (const int rc = changes_->prepare_rc(); rc != 0) return rc;
  if (!Countable(row.timestamp)) return SQLITE_MISUSE;
  return changes_->Add(Key::Text(row.action), Key::Text(row.timestamp),
                       Key::Text(row.timestamp.substr(0, kMinuteChars)), IsPriority(row), Key::Text(row.created_at),
                       row.id, +1);
}

int InsertedRowCounts::Finish() {
  if (const int rc = changes_->prepare_rc(); rc != 0) return rc;
  return changes_->Finish();
}

int DeleteRowsCounted(sqlite3* db, const std::string& select_ids, int64_t limit, int64_t& deleted) {
  deleted = 0;
  static constexpr std::string_view kSelectIds = "SELECT id FROM event ";
  if (select_ids.compare(0, kSelectIds.size(), kSelectIds) != 0) return SQLITE_MISUSE;
  // One pass over the chosen rows takes them off the counts (with the
  // delete trigger's priority predicate) and keeps their ids; the rows are
  // then deleted by id, kDeleteIds to a statement.
  const std::string sql = "SELECT action, timestamp, " + MinuteOf("") + ", " + OneIf(PriorityPredicate()) +
                          ", created_at, id FROM event " + select_ids.substr(kSelectIds.size());
  std::vector<int64_t> ids;
  {
    Stmt rows(db, sql);
    if (!rows.ok()) return rows.prepare_rc();
    rows.BindInt64(1, limit);
    if (const int rc = ApplyRows(db, rows, -1, &ids); rc != 0) return rc;
  }
  if (ids.empty()) return 0;
  constexpr size_t kDeleteIds = 256;
  std::string in = "DELETE FROM event WHERE id IN (?";
  for (size_t i = 1; i < kDeleteIds; ++i) in += ",?";
  Stmt del(db, in + ")");
  if (!del.ok()) return del.prepare_rc();
  for (size_t i = 0; i < ids.size(); i += kDeleteIds) {
    // A short last chunk repeats its last id: IN ignores the repeats.
    for (size_t k = 0; k < kDeleteIds; ++k) del.BindInt64(static_cast<int>(k + 1), ids[std::min(i + k, ids.size() - 1)]);
    const int rc = del.Step();
    del.Reset();
    if (rc != SQLITE_DONE) return rc;
    deleted += sqlite3_changes(db);
  }
  // Every chosen row was read in this transaction on this connection, so
  // each one is deleted; anything else would leave the counts wrong.
  return deleted == static_cast<int64_t>(ids.size()) ? 0 : SQLITE_INTERNAL;
}

}  // namespace event_counts
