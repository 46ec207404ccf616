// Counts of the event table kept inside the database by triggers, so the
// row cap and the status reply read them without scanning rows:
//  - event_tally: one row with the number of events and of priority events
//    (the rows the row cap keeps longest);
//  - event_minute_count: events per (action, first 16 characters of the
//    timestamp, i.e. its minute);
//  - event_time_count: events per (action, timestamp), for the one minute at
//    the edge of a window. At live rates a second holds many events, so this
//    costs the writer a few rows per batch where an index on (action,
//    timestamp) cost an entry per event, inserted and later deleted;
//  - event_created_span: events per created_at (the second the store took
//    them), with ids lo..hi that every such row lies within. The time sweep
//    and the oldest row's age read the event table only inside those spans,
//    where an index on created_at cost the writer an entry per event.
// Triggers keep them exact whoever changes the table (a purge, an upload
// mark, an outside sqlite3), and an older daemon opening the file keeps them
// firing. Our own batch insert and row-cap purge, the writer's hot path,
// count their rows once per set instead (TriggerSwitch with
// InsertedRowCounts or AddInsertedRows, and DeleteRowsCounted, in the same
// transaction). Every function here expects the store's mutex to be held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/store/sqlite_stmt.h"

namespace event_counts {

// The priority-row predicate over the columns of `row` ("" for the table
// itself, "NEW." / "OLD." inside a trigger).
std::string PriorityPredicate(std::string_view row = "");

// Break-glass rows, the priority rows that are neither denials nor replay
// rows, over the columns of `row` as above.
std::string BreakGlassPredicate(std::string_view row = "");

// The condition that the event row aliased `row` lies in the creation span
// aliased `span`: inside its ids and of its second. The unary plus keeps
// SQLite's planner from indexing the whole event table by created_at to
// answer it instead of reading the span's id range.
std::string InSpan(std::string_view span, std::string_view row);

// Creates the count tables and their triggers when any of them is missing,
// or when an older daemon's index (on action and timestamp, or on
// created_at) shows it may have written rows it did not count, filling the
// counts from the rows already stored, all in one transaction.
int EnsureSchema(sqlite3* db);

// Rows in the event table and, of them, priority rows.
int ReadTally(sqlite3* db, int64_t& total, int64_t& priority);

// Whether the tally can be right at all, at the cost of two index lookups:
// neither count below 0, no more priority rows than rows, and no more rows
// than ids between the table's lowest and highest. A tally that passes may
// still be wrong; one that fails is.
bool TallyPlausible(sqlite3* db, int64_t total, int64_t priority);

// What the kept counts say against the rows they count: `agree`, or in
// `detail` the first count found wrong, with what the table holds.
struct RowCheck {
  bool agree = true;
  std::string detail;
};

// Compares every count with the rows themselves: the tally's rows and
// priority rows, each action's rows in the per-minute and per-timestamp
// counts, and the rows of the creation spans. It reads the whole table, so
// it is for a store just opened and for one that someone else has written;
// inside the caller's transaction, so all of it reads one state.
int CheckAgainstRows(sqlite3* db, RowCheck& out);

// Drops every count and fills it again from the rows, in the caller's open
// transaction.
int Recount(sqlite3* db);

// Rows with `action` and a timestamp at or after `since` (text order, as
// "timestamp >= ?" compares): the whole minutes after since's minute from
// the per-minute counts, plus since's own minute from the per-timestamp
// counts.
int CountActionSince(sqlite3* db, const std::string& action, const std::string& since, int64_t& count);

// Turns this connection's count triggers off for our own counted writes
// (the writer's batch insert, the row-cap purge), when they are the only
// triggers in the database, and leaves them off afterwards: switching them
// expires every prepared statement of the connection, so switching twice a
// batch would have the writer prepare each of its statements afresh every
// batch. Whoever else uses the connection turns them back on first
// (Restore). Other connections keep firing them. A trigger of anyone else's
// must still fire on our rows, so with one present, or when SQLite refuses,
// Suspend is false and the triggers go on counting every row. Whether there
// is one is looked up again whenever the schema has changed.
class TriggerSwitch {
 public:
  void Attach(sqlite3* db);  // a freshly opened connection: triggers on
  void Detach();             // before the connection closes
  bool Suspend();
  void Restore();
  bool off() const { return off_; }

 private:
  sqlite3* db_ = nullptr;
  bool off_ = false;
  int64_t checked_schema_ = -1;  // the schema version others' triggers were looked up at
  bool only_ours_ = false;
  std::unique_ptr<store_sql::Stmt> schema_version_;
};

// Counts the rows with ids in [first_id, last_id], all of them inserted in
// the open transaction while the triggers were suspended: the rows are read
// once and each (action, minute), (action, timestamp) and created_at they
// share changes once, with one tally update: the same sums (and spans) the
// insert trigger would have added row by row.
int AddInsertedRows(sqlite3* db, int64_t first_id, int64_t last_id);

// What a row's counts depend on, as it is inserted.
struct InsertedRow {
  int64_t id = 0;
  std::string_view action, timestamp, event_type, source, created_at;
  int uploaded = 0;
};

class CountChanges;

// Counts rows inserted in the open transaction while the triggers were
// suspended from the values they were inserted with, instead of reading
// them back: the same sums (and spans) the insert trigger would have added.
// Add each stored row in id order (every timestamp Countable), then Finish.
class InsertedRowCounts {
 public:
  // Statements from `statements` when given, kept there for the next batch.
  explicit InsertedRowCounts(sqlite3* db, store_sql::StmtCache* statements = nullptr);
  ~InsertedRowCounts();
  InsertedRowCounts(const InsertedRowCounts&) = delete;
  InsertedRowCounts& operator=(const InsertedRowCounts&) = delete;

  // True when the timestamp's minute (its first 16 characters, as SQL's
  // substr() takes them) is its first 16 bytes: ASCII, without NUL.
  static bool Countable(std::string_view timestamp);
  int Add(const InsertedRow& row);
  int Finish();

 private:
  std::unique_ptr<CountChanges> changes_;
};

// Deletes the rows `select_ids` lists (a query that starts "SELECT id FROM
// event " and whose one parameter is bound to `limit`; SQLITE_MISUSE for
// any other) and takes them off the counts: the chosen rows are read once
// for their ids, actions, timestamps, creation times and priority, taken
// off the counts by key as AddInsertedRows adds them, then deleted by id. For
// a connection whose triggers are suspended, inside an open transaction
// (rolled back by the caller on failure); `deleted` gets the number of rows
// removed.
int DeleteRowsCounted(sqlite3* db, const std::string& select_ids, int64_t limit, int64_t& deleted);

}  // namespace event_counts
