// Event inserts, reads for the control server, upload bookkeeping, roll-up
// rows and raw-pull requests.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "daemon/store/didizode_config.h"
#include "daemon/store/event_counts.h"
#include "daemon/store/event_scan_floor.h"
#include "daemon/store/sqlite_stmt.h"
#include "shared/time/utc_text.h"
#include "shared/uuid/uuid.h"

using store_sql::Exec;
using store_sql::QueryInt64;
using store_sql::RunOne;
using store_sql::Stmt;

namespace {

// The order of these 27 columns is a contract with BindInsert, which binds by position: event_type
// is 1, sysext_event_uuid 17, created_at 27. A new column needs its "?" in kInsertRow, a higher
// kInsertParams and a bind at the matching number, or values land in the wrong columns.
constexpr const char* kInsertInto =
    "INSERT INTO event (event_type, timestamp, pid, ppid, uid, parent_path, target_path, target_sha256,"
    " access_mode, rule_id, action, working_mode, source, secondary_path, argv_chain, matched_rule_id,"
    " sysext_event_uuid, attribution_source, flow_identifier, uploaded, ancestor_chain, event_uid, owner_sid,"
    " repeat_count, last_seen, remote_host, created_at) VALUES ";
// created_at: the column's default unless one is bound.
constexpr const char* kInsertRow = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,coalesce(?,datetime('now')))";
// Placeholders in one row. Row r of a several-row INSERT uses numbers r * 27 + 1 to r * 27 + 27,
// so the second row starts at 28. The 32 rows of a full statement need 864, which also fits SQLite
// builds that allow 999.
constexpr int kInsertParams = 27;
// A sysext_event_uuid that is already stored turns the row into a no-op instead of an error. The
// WHERE has to match the predicate of a partial unique index on the table, or SQLite will not
// prepare the statement. Rows with a null or empty uuid lie outside that predicate and cannot
// collide on it.
constexpr const char* kInsertOnConflict =
    " ON CONFLICT(sysext_event_uuid) WHERE sysext_event_uuid IS NOT NULL AND sysext_event_uuid != '' DO NOTHING";

// One INSERT of `rows` rows (the same conflict rule for each).
std::string InsertSql(size_t rows) {
  std::string sql = kInsertInto;
  for (size_t i = 0; i < rows; ++i) sql += (i == 0 ? "" : ",") + std::string(kInsertRow);
  return sql + kInsertOnConflict;
}

const std::string& OneRowInsertSql() {
  static const std::string sql = InsertSql(1);
  return sql;
}

// Each INSERT statement opens and closes a cursor on the table, on every
// index and on sqlite_sequence; the batch writer inserts this many rows per
// statement, which took a third off each row's cost.
constexpr size_t kRowsPerInsert = 32;

const std::string& ManyRowsInsertSql() {
  static const std::string sql = InsertSql(kRowsPerInsert);
  return sql;
}

// HydrateEventRow reads these by position, from id at 0 to remote_host at 25, so both lists must
// change together. The columns uploaded and owner_sid are not selected: a record read back holds
// its defaults there, not the stored values.
constexpr const char* kRecordColumns =
    "SELECT id, event_type, timestamp, pid, ppid, uid, parent_path, target_path, target_sha256, access_mode,"
    " rule_id, action, working_mode, source, secondary_path, argv_chain, matched_rule_id, sysext_event_uuid,"
    " attribution_source, flow_identifier, ancestor_chain, event_uid, rollup_uid, repeat_count, last_seen,"
    " remote_host";

// Rows ready to be sent alone. As the statements below use the column, uploaded is 0 while a row
// waits, 1 once sent, 3 when a roll-up stands for it, 4 when it is given up and 5 when a raw pull
// asked for it. An exemplar keeps 0 but carries its roll-up's uid, and the EXISTS holds it back
// until that roll-up itself has been uploaded.
constexpr const char* kPendingCond =
    "uploaded=0 AND (rollup_uid='' OR EXISTS (SELECT 1 FROM rollup r WHERE r.rollup_uid = event.rollup_uid"
    " AND r.uploaded=1))";
// Rows that may still be folded into a roll-up: waiting, not linked to one yet, and neither denied
// nor break-glass. In the LIKE the underscores are escaped because a bare "_" would match any
// character.
constexpr const char* kCandidateCond =
    "uploaded=0 AND rollup_uid='' AND action != 'denied' AND event_type != 'break_glass'"
    " AND source NOT LIKE 'break\\_glass\\_%' ESCAPE '\\' AND source != 'local_network_event_drop'";

// GetPendingRollups reads these by position, 0 to 14; keep the two in step.
constexpr const char* kRollupColumns =
    "SELECT id, rollup_uid, window_start, window_end, event_type, action, source, matched_rule_id, path_bucket,"
    " count, first_seen, last_seen, exemplar_event_uids, dropped_raw_count, uploaded FROM rollup";

// `in_place`: the record, `event_uid` and `created_at` outlive the
// statement's next step and reset, so their texts are bound without a copy.
// An empty `created_at` leaves the column its default. `row`: which row of a
// several-row INSERT.
void BindInsert(Stmt& s, const EventRecord& r, const std::string& event_uid, bool in_place = false, size_t row = 0,
                const std::string& created_at = std::string()) {
  const int base = static_cast<int>(row) * kInsertParams;
  const auto text = [&](int i, const std::string& v) {
    if (in_place) s.BindTextInPlace(base + i, v);
    else s.BindText(base + i, v);
  };
  // Empty becomes NULL for the four columns that use this. For sysext_event_uuid that keeps the
  // row out of the conflict rule, and for created_at it lets the coalesce in kInsertRow fall back
  // to the current time.
  const auto text_or_null = [&](int i, const std::string& v) {
    if (v.empty()) sqlite3_bind_null(s.get(), base + i);
    else text(i, v);
  };
  const auto int32 = [&](int i, int32_t v) { s.BindInt(base + i, v); };
  text(1, r.event_type);
  text(2, r.timestamp);
  int32(3, r.pid);
  int32(4, r.ppid);
  // A uid above the signed range is stored as a negative number: 4294967294 goes in as -2.
  // HydrateEventRow casts to uint32_t and so gets 4294967294 back.
  int32(5, static_cast<int32_t>(r.uid));
  text(6, r.parent_path);
  text(7, r.target_path);
  text_or_null(8, r.target_sha256);
  text_or_null(9, r.access_mode);
  int32(10, r.rule_id);
  text(11, r.action);
  int32(12, r.working_mode);
  text(13, r.source);
  text(14, r.secondary_path);
  text(15, r.argv_chain);
  text(16, r.matched_rule_id);
  text_or_null(17, r.sysext_event_uuid);
  text(18, r.attribution_source);
  text(19, r.flow_identifier);
  int32(20, r.uploaded);
  text(21, r.ancestor_chain);
  text(22, event_uid);
  text(23, r.owner_sid);
  // A row stands for at least one event. Sums over repeat_count rely on this, so 0 or a negative
  // value is stored as 1.
  s.BindInt64(base + 24, r.repeat_count < 1 ? 1 : r.repeat_count);
  text(25, r.last_seen);
  text(26, r.remote_host);
  text_or_null(27, created_at);
}

std::string UidFor(const EventRecord& r) {
  return r.event_uid.empty() ? vantorell::uuid::GenerateString() : r.event_uid;
}

// Event uids for the records of a batch that have none, drawn from the
// system with one call for the whole batch; empty texts when it fails, as
// a single record's would be.
class BatchUids {
 public:
  explicit BatchUids(const std::vector<EventRecord>& records) {
    size_t missing = 0;
    // Counts just the records without a uid, as those are the ones For draws for.
    for (const auto& r : records) missing += r.event_uid.empty() ? 1 : 0;
    bytes_.resize(missing);
    ok_ = vantorell::uuid::ManyFromSystemRandom(bytes_.data(), missing);
  }
  std::string For(const EventRecord& r) {
    if (!r.event_uid.empty()) return r.event_uid;
    // Uids are handed out in turn, one per call for a record without its own. The calls must
    // therefore be for the records the constructor counted, once each; a further call finds the
    // supply used up and gets an empty text.
    if (!ok_ || next_ >= bytes_.size()) return std::string();
    return vantorell::uuid::Text(bytes_[next_++], vantorell::uuid::LetterCase::lower);
  }

 private:
  std::vector<vantorell::uuid::Bytes> bytes_;
  size_t next_ = 0;
  bool ok_ = false;
};

EventRecord HydrateEventRow(const Stmt& s) {
  EventRecord r;
  r.id = s.ColumnInt64(0);
  r.event_type = s.ColumnText(1);
  r.timestamp = s.ColumnText(2);
  r.pid = static_cast<int32_t>(s.ColumnInt64(3));
  r.ppid = static_cast<int32_t>(s.ColumnInt64(4));
  r.uid = static_cast<uint32_t>(s.ColumnInt64(5));
  r.parent_path = s.ColumnText(6);
  r.target_path = s.ColumnText(7);
  r.target_sha256 = s.ColumnText(8);
  r.access_mode = s.ColumnText(9);
  r.rule_id = static_cast<int32_t>(s.ColumnInt64(10));
  r.action = s.ColumnText(11);
  r.working_mode = static_cast<int32_t>(s.ColumnInt64(12));
  r.source = s.ColumnText(13);
  r.secondary_path = s.ColumnText(14);
  r.argv_chain = s.ColumnText(15);
  r.matched_rule_id = s.ColumnText(16);
  r.sysext_event_uuid = s.ColumnText(17);
  r.attribution_source = s.ColumnText(18);
  r.flow_identifier = s.ColumnText(19);
  r.ancestor_chain = s.ColumnText(20);
  r.event_uid = s.ColumnText(21);
  r.rollup_uid = s.ColumnText(22);
  const int64_t repeat = s.ColumnInt64(23);
  // The same lower bound as on insert, applied again for rows that hold 0 or NULL, which reads as
  // 0.
  r.repeat_count = repeat < 2 ? 1 : repeat;
  r.last_seen = s.ColumnText(24);
  r.remote_host = s.ColumnText(25);
  return r;
}

// Builds time bounds that SQL compares with the timestamp column as text, which follows time order
// because the format has a fixed width. False means the second cannot be written in that form; the
// callers then return 1 without touching the database.
bool FormatIso(int64_t secs, std::string& out) {
  char buf[32];
  if (!vantorell::utc_text::Format(secs, buf, sizeof buf)) return false;
  out = buf;
  return true;
}

// "%" "_" and "\" escaped for LIKE ... ESCAPE '\', wrapped in "%".
std::string LikeSubstring(const std::string& text) {
  // Makes the user's text match literally: 50%_a becomes %50\%\_a%. Without the backslashes the
  // inner "%" would match any run of characters and "_" any single one. The queries must name the
  // same character in their ESCAPE clause.
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p.push_back('\\');
    p.push_back(c);
  }
  p.push_back('%');
  return p;
}

// Appends the filter clauses (QueryEvents order) and remembers the binds.
struct FilterSql {
  std::string sql;
  std::vector<std::string> texts;  // bound in order
  int64_t before_id = 0;
  bool has_before = false;
  std::string owner;
  bool has_owner = false;
};

// Values go through "?" and not into the SQL text. The clauses must be appended in the order
// BindFilter binds: first the texts, then before_id, then the owner. An action, a before_id of 900
// and an owner give "action = ?", "id < ?" and "owner_sid = ?", bound as 1, 2 and 3. A new text
// clause therefore belongs above the before_id one.
FilterSql BuildFilter(const DidizodeConfig::EventFilter& f, bool with_before) {
  FilterSql out;
  if (!f.event_type.empty()) {
    out.sql += " AND event_type = ?";
    out.texts.push_back(f.event_type);
  }
  if (!f.action.empty()) {
    out.sql += " AND action = ?";
    out.texts.push_back(f.action);
  }
  if (!f.since.empty()) {
    out.sql += " AND timestamp >= ?";
    out.texts.push_back(f.since);
  }
  if (!f.search.empty()) {
    out.sql +=
        " AND (parent_path LIKE ? ESCAPE '\\' OR target_path LIKE ? ESCAPE '\\' OR matched_rule_id LIKE ? ESCAPE '\\'"
        " OR event_type LIKE ? ESCAPE '\\' OR remote_host LIKE ? ESCAPE '\\')";
    const std::string p = LikeSubstring(f.search);
    // One copy for each of the five LIKE placeholders above; a column added to the search needs
    // one more.
    for (int i = 0; i < 5; ++i) out.texts.push_back(p);
  }
  if (!f.source_prefix.empty()) {
    out.sql += " AND source GLOB ?";
    // Unlike LIKE, GLOB takes "_" literally and tells upper from lower case, so a prefix such as
    // local_ needs no escaping.
    out.texts.push_back(f.source_prefix + "*");
  }
  // before_id is a page cursor. Counts are built without it, so the total stays that of the whole
  // filter while a client pages back.
  if (with_before && f.before_id > 0) {
    out.sql += " AND id < ?";
    out.has_before = true;
    out.before_id = f.before_id;
  }
  if (f.significant) out.sql += DidizodeConfig::SignificantPredicateSql();
  if (!f.owner_id.empty()) {
    out.sql += " AND owner_sid != '' AND owner_sid = ?";
    out.has_owner = true;
    out.owner = f.owner_id;
  }
  return out;
}

int BindFilter(Stmt& s, const FilterSql& f) {
  int i = 1;
  for (const auto& t : f.texts) s.BindText(i++, t);
  if (f.has_before) s.BindInt64(i++, f.before_id);
  if (f.has_owner) s.BindText(i++, f.owner);
  // The next free placeholder number, where QueryEventsLocked goes on with LIMIT and OFFSET.
  return i;
}

}  // namespace

// Must follow the insert's step directly, before another statement changes the table, because it
// reads the connection's last change count and rowid. Returns the new row's id, the id of the row
// already stored under the same uuid, or 0 when neither is found.
int64_t DidizodeConfig::StoredIdAfterInsertLocked(const EventRecord& record) {
  if (sqlite3_changes(db_) > 0) return sqlite3_last_insert_rowid(db_);
  if (record.sysext_event_uuid.empty()) return 0;
  // After a conflict the last rowid still belongs to some earlier insert, so the stored row is
  // looked up by its uuid. The two extra conditions repeat the partial index's predicate, without
  // which SQLite cannot use that index for the search.
  Stmt& q = batch_statements_.Get(
      db_, "SELECT id FROM event WHERE sysext_event_uuid = ? AND sysext_event_uuid IS NOT NULL AND sysext_event_uuid != ''");
  if (!q.ok()) return 0;
  q.BindText(1, record.sysext_event_uuid);
  const int64_t id = q.Step() == SQLITE_ROW ? q.ColumnInt64(0) : 0;
  q.Reset();
  return id;
}

// A duplicate is a success: the result is 0, inserted stays false and new_id names the row stored
// earlier. The record is cut in a copy, so the caller's own stays whole, and that work is done
// before the lock is taken.
int DidizodeConfig::InsertEvent(const EventRecord& record, bool* inserted, int64_t* new_id) {
  if (inserted) *inserted = false;
  if (new_id) *new_id = 0;
  EventRecord copy = record;
  TruncateEventFields(copy);
  const std::string uid = UidFor(copy);
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt s(db_, OneRowInsertSql());
  if (!s.ok()) return s.prepare_rc();
  BindInsert(s, copy, uid);
  const int rc = s.Step();
  if (rc != SQLITE_DONE) return rc;
  if (inserted) *inserted = sqlite3_changes(db_) > 0;
  const int64_t id = StoredIdAfterInsertLocked(copy);
  if (new_id) *new_id = id;
  return 0;
}

// Stores the batch in one transaction, all or nothing. On success ids has one entry per record in
// the same order, duplicates included, while inserted_count tells only the new rows: three records
// of which the second is already stored give three ids and a count of 2.
int DidizodeConfig::InsertEventBatch(const std::vector<EventRecord>& records, int* inserted_count,
                                     std::vector<int64_t>* ids) {
  if (inserted_count) *inserted_count = 0;
  if (ids) ids->clear();
  if (records.empty()) return 0;
  // The triggers stay as this batch leaves them (see TriggerSwitch): the
  // statements below stay prepared from batch to batch.
  const OperationLock lock(*this, false);
  if (!db_) return kNotOpen;
  // Undoes the batch. If SQLite still reports an open transaction after the ROLLBACK, the
  // connection cannot begin a new one, and kWedged tells the caller that instead of the first
  // error.
  auto fail = [&](int code) {
    Exec(db_, "ROLLBACK");
    if (ids) ids->clear();
    return sqlite3_get_autocommit(db_) == 0 ? kWedged : code;
  };
  Stmt& begin = batch_statements_.Get(db_, "BEGIN");
  int rc = begin.ok() ? begin.Step() : begin.prepare_rc();
  if (begin.ok()) begin.Reset();
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  // A BEGIN that fails while a transaction is open means an earlier one was left behind, so that
  // one is rolled back through fail. Otherwise nothing has begun and the code is returned as it
  // is.
  if (rc != SQLITE_OK) return sqlite3_get_autocommit(db_) == 0 ? fail(rc) : rc;
  int count = 0;
  // Starts as an empty range, 0 to -1, so that a batch of nothing but duplicates counts no rows.
  int64_t first_new = 0, last_new = -1;
  std::vector<int64_t> local_ids;
  local_ids.reserve(records.size());
  // True once the triggers are off, when this function has to count the rows itself. While it is
  // false the triggers still count them, and counting here too would count them twice.
  bool count_here = false;
  {
    // Per-row count triggers were most of an insert's cost; the batch's
    // rows are counted together below, in the same transaction.
    count_here = triggers_.Suspend();
    Stmt& one = batch_statements_.Get(db_, OneRowInsertSql());
    if (!one.ok()) return fail(one.prepare_rc());
    Stmt* many = nullptr;  // taken once a batch fills it
    // Sized once and not resized later, because the several-row statement binds these strings in
    // place and reads them when it is stepped.
    std::vector<std::string> many_uids(kRowsPerInsert);
    BatchUids uids(records);
    EventRecord copy;
    // The rows are counted from the values they are stored with, which
    // takes one creation second for the batch, read from SQLite's clock as
    // the column's default would be; a timestamp whose minute SQL would
    // cut differently has the rows read back instead.
    std::string created_at;
    std::optional<event_counts::InsertedRowCounts> counts;
    if (count_here && std::all_of(records.begin(), records.end(), [](const EventRecord& r) {
          return event_counts::InsertedRowCounts::Countable(r.timestamp);
        })) {
      Stmt& now = batch_statements_.Get(db_, "SELECT datetime('now')");
      // If the clock cannot be read, created_at stays empty and counts unset: the rows then take
      // their own creation time and are read back for counting after the loop.
      if (now.ok() && now.Step() == SQLITE_ROW) {
        created_at = now.ColumnText(0);
        counts.emplace(db_, &batch_statements_);
      }
      if (now.ok()) now.Reset();
    }
    // Ids only grow (AUTOINCREMENT) and no other connection writes inside
    // this transaction: [first_new, last_new] holds exactly the rows added
    // here.
    const auto added_row = [&](const EventRecord& r, int64_t id) {
      if (count++ == 0) first_new = id;
      last_new = id;
      return counts ? counts->Add({id, r.action, r.timestamp, r.event_type, r.source, created_at, r.uploaded}) : 0;
    };
    // Stored as it is and with no key to collide on: such records go
    // kRowsPerInsert to a statement, every one of them stored. Only with
    // the triggers off: someone else's trigger might insert rows between
    // them.
    const auto plain = [](const EventRecord& r) { return r.sysext_event_uuid.empty() && !EventNeedsTruncation(r); };
    // Looks for a full run of 32 plain records from i on; anything shorter sends just record i
    // through the one-row statement and looks again. Seventy plain records go as two statements of
    // 32 and six of one. A record with a uuid at index 10 sends 0 to 10 one by one, and the search
    // for a run starts afresh at 11.
    for (size_t i = 0; i < records.size();) {
      size_t run = 0;
      while (count_here && run < kRowsPerInsert && i + run < records.size() && plain(records[i + run])) ++run;
      if (run == kRowsPerInsert) {
        if (!many) {
          many = &batch_statements_.Get(db_, ManyRowsInsertSql());
          if (!many->ok()) return fail(many->prepare_rc());
        }
        for (size_t m = 0; m < run; ++m) {
          many_uids[m] = uids.For(records[i + m]);
          BindInsert(*many, records[i + m], many_uids[m], /*in_place=*/true, m, created_at);
        }
        const int step = many->Step();
        // The rows took consecutive ids, the last one's known; anything
        // but all of them stored would leave the ids unknown.
        if (step != SQLITE_DONE || sqlite3_changes(db_) != static_cast<int>(run)) {
          // Reset before the rollback, so that the cached statement is not left in the middle of a
          // run.
          many->Reset();
          return fail(step != SQLITE_DONE ? step : SQLITE_INTERNAL);
        }
        const int64_t last = sqlite3_last_insert_rowid(db_);
        many->Reset();
        for (size_t m = 0; m < run; ++m) {
          // Counts back from the last id: with 32 rows and a last id of 132, m = 0 gets 101 and m
          // = 31 gets 132.
          local_ids.push_back(last - static_cast<int64_t>(run - 1 - m));
          if (const int e = added_row(records[i + m], local_ids.back()); e != 0) return fail(e);
        }
        i += run;
        continue;
      }
      const EventRecord& r = records[i++];
      // Only an over-long record is copied to be cut.
      const EventRecord* row = &r;
      if (EventNeedsTruncation(r)) {
        copy = r;
        TruncateEventFields(copy);
        row = &copy;
      }
      const std::string uid = uids.For(*row);
      // Bound without copies, so uid and copy have to stay unchanged until one.Reset() below. That
      // is why copy is declared outside the loop's branches.
      BindInsert(one, *row, uid, /*in_place=*/true, 0, created_at);
      const int step = one.Step();
      if (step != SQLITE_DONE) {
        one.Reset();
        return fail(step);
      }
      // A duplicate gets an id in the result but does not reach added_row, so it changes neither
      // the count nor the range of new ids.
      const bool added = sqlite3_changes(db_) > 0;
      local_ids.push_back(StoredIdAfterInsertLocked(*row));
      one.Reset();
      if (added) {
        if (const int e = added_row(*row, local_ids.back()); e != 0) return fail(e);
      }
    }
    // The counts are brought up to date before the COMMIT, so rows and counts become visible
    // together or not at all. They come from the values gathered above or, failing that, from
    // reading back the rows in the range.
    if (counts) {
      if ((rc = counts->Finish()) != 0) return fail(rc);
    } else if (count_here && (rc = event_counts::AddInsertedRows(db_, first_new, last_new)) != 0) {
      return fail(rc);
    }
  }
  Stmt& commit = batch_statements_.Get(db_, "COMMIT");
  rc = commit.ok() ? commit.Step() : commit.prepare_rc();
  if (commit.ok()) commit.Reset();
  if (rc != SQLITE_DONE) return fail(rc);
  // Filled in only after the COMMIT; before it, a failure could still take away the rows these ids
  // name.
  if (inserted_count) *inserted_count = count;
  if (ids) *ids = std::move(local_ids);
  return 0;
}

namespace {
// Appends to out until the statement ends. On an error the rows read so far stay in out, so the
// return code has to be checked before they are used.
int ReadAll(Stmt& s, std::vector<EventRecord>& out) {
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(HydrateEventRow(s));
  return rc == SQLITE_DONE ? 0 : rc;
}
}  // namespace

int DidizodeConfig::GetRecentEvents(int limit, std::vector<EventRecord>& out) {
  out.clear();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt s(db_, std::string(kRecordColumns) + " FROM event ORDER BY id DESC LIMIT ?");
  if (!s.ok()) return s.prepare_rc();
  // SQLite takes a negative LIMIT as no limit at all, so -1 would read the whole table.
  s.BindInt(1, limit);
  return ReadAll(s, out);
}

int DidizodeConfig::QueryEvents(int limit, int offset, const EventFilter& filter, std::vector<EventRecord>& out) {
  out.clear();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  return QueryEventsLocked(limit, offset, filter, out);
}

int DidizodeConfig::QueryEventsLocked(int limit, int offset, const EventFilter& filter,
                                      std::vector<EventRecord>& out) {
  const FilterSql f = BuildFilter(filter, true);
  // "WHERE 1=1" lets each filter clause begin with AND, whichever of them comes first.
  Stmt s(db_, std::string(kRecordColumns) + " FROM event WHERE 1=1" + f.sql + " ORDER BY id DESC LIMIT ? OFFSET ?");
  if (!s.ok()) return s.prepare_rc();
  int i = BindFilter(s, f);
  s.BindInt(i++, limit);
  s.BindInt(i, offset);
  return ReadAll(s, out);
}

namespace {
// A filter on the action alone, or with a time, is what the kept counts
// answer without reading rows.
bool CountedByAction(const DidizodeConfig::EventFilter& filter) {
  // since may be set, as the kept counts can be asked from a time on. before_id is not looked at,
  // because no count takes it into account.
  return !filter.action.empty() && filter.event_type.empty() && filter.search.empty() &&
         filter.source_prefix.empty() && filter.owner_id.empty() && !filter.significant;
}
}  // namespace

int32_t DidizodeConfig::CountEvents(const EventFilter& filter) {
  const auto lock = Lock();
  if (!db_) return -1;
  // The check comes before CountEventsLocked, which uses the kept counts as they are. Filters that
  // count the rows themselves do not need it.
  if (CountedByAction(filter) && TrustCountsLocked(false) != 0) return -1;
  int64_t count = 0;
  return CountEventsLocked(filter, count) == 0 ? static_cast<int32_t>(count) : -1;
}

int DidizodeConfig::CountEventsLocked(const EventFilter& filter, int64_t& count) {
  count = 0;
  if (CountedByAction(filter)) return event_counts::CountActionSince(db_, filter.action, filter.since, count);
  const FilterSql f = BuildFilter(filter, false);
  Stmt s(db_, "SELECT COUNT(*) FROM event WHERE 1=1" + f.sql);
  if (!s.ok()) return s.prepare_rc();
  BindFilter(s, f);
  const int rc = s.Step();
  // COUNT(*) yields a row even for an empty table, so an end without one is reported as an error
  // and not as a count of 0.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  count = s.ColumnInt64(0);
  return 0;
}

int DidizodeConfig::QueryEventsCounted(int limit, int offset, const EventFilter& filter,
                                       std::vector<EventRecord>& out, int32_t& total) {
  out.clear();
  total = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // The kept counts are compared with the rows first (that may write), then
  // the page and the count are read in one transaction: one state of the
  // database, whoever else writes it.
  if (CountedByAction(filter)) {
    if (const int rc = TrustCountsLocked(false); rc != 0) return rc;
  }
  // SQLite has no nested BEGIN. When a transaction is already open the two reads join it, and
  // ending it is left to whoever began it.
  const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
  if (own_transaction) {
    if (const int rc = Exec(db_, "BEGIN"); rc != SQLITE_OK) return rc;
  }
  int64_t count = 0;
  int rc = QueryEventsLocked(limit, offset, filter, out);
  if (rc == 0) rc = CountEventsLocked(filter, count);
  if (own_transaction) {
    if (rc == 0) rc = Exec(db_, "COMMIT");
    // Also reached when the COMMIT itself failed, which may leave the transaction open.
    if (rc != 0) Exec(db_, "ROLLBACK");
  }
  if (rc != 0) {
    out.clear();
    return rc;
  }
  // Capped instead of wrapped: 3000000000 rows are reported as 2147483647.
  total = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
  return 0;
}

int DidizodeConfig::QueryEventsAfterId(int64_t after_id, int limit, std::vector<EventRecord>& out,
                                       EventSyncEnvelope& envelope) {
  out.clear();
  const auto lock = Lock();
  envelope.db_generation = db_generation_;
  envelope.min_available_id = 0;
  envelope.max_allocated_id = 0;
  if (!db_) return kNotOpen;
  // Keeps a page between 1 and 500 rows: 0 becomes 1, and 9000 becomes 500. This also rules out a
  // negative LIMIT.
  if (limit < 1) limit = 1;
  if (limit > 500) limit = 500;
  {
    Stmt s(db_, std::string(kRecordColumns) + " FROM event WHERE id > ? ORDER BY id ASC LIMIT ?");
    if (!s.ok()) return s.prepare_rc();
    s.BindInt64(1, after_id);
    s.BindInt(2, limit);
    const int rc = ReadAll(s, out);
    if (rc != 0) return rc;
  }
  {
    // 0 stands for an empty table. A lowest id well above the caller's after_id shows that the ids
    // between are no longer there.
    Stmt s(db_, "SELECT COALESCE(MIN(id),0) FROM event");
    if (!s.ok()) return s.prepare_rc();
    if (s.Step() == SQLITE_ROW) envelope.min_available_id = s.ColumnInt64(0);
  }
  // The sequence remembers ids whose rows are gone: after rows 1 to 50 were stored and deleted,
  // the lowest id reads 0 and this one 50. Before the first insert there is no such row and it
  // stays 0.
  Stmt q(db_, "SELECT seq FROM sqlite_sequence WHERE name='event'");
  if (q.ok() && q.Step() == SQLITE_ROW) envelope.max_allocated_id = q.ColumnInt64(0);
  return 0;
}

int DidizodeConfig::AggregateNoisePaths(const std::vector<std::string>& event_types,
                                        std::vector<std::pair<std::string, int64_t>>& path_counts, int64_t& total,
                                        bool unmatched_only, const NoiseAggregateOptions& options) {
  path_counts.clear();
  total = 0;
  // Without a type the list in IN () would be empty and match nothing, so the empty result is
  // given at once.
  if (event_types.empty()) return 0;
  std::string sql = "SELECT target_path, ";
  // Weighted, a row with a repeat_count of 5 adds 5 to its path; otherwise it adds 1.
  sql += options.weight_by_repeat_count ? "SUM(repeat_count)" : "COUNT(*)";
  sql += " FROM event WHERE target_path <> '' AND event_type IN (";
  for (size_t i = 0; i < event_types.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  // The COALESCE matters for rows with a NULL attribution_source: NULL NOT IN (...) is not true,
  // and they would drop out of the result.
  if (unmatched_only)
    sql += " AND matched_rule_id = '' AND COALESCE(attribution_source,'') NOT IN ('missing_audit_token','walk_incomplete')";
  if (options.unmatched_rule_only) sql += " AND rule_id = 0";
  if (!options.access_mode.empty()) sql += " AND access_mode = ?";
  if (!options.owner_sid.empty()) sql += " AND owner_sid != '' AND owner_sid = ?";
  sql += " GROUP BY target_path";
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt s(db_, sql);
  if (!s.ok()) return s.prepare_rc();
  // The binds follow the order in which the clauses were appended: types, access mode, owner.
  int i = 1;
  for (const auto& t : event_types) s.BindText(i++, t);
  if (!options.access_mode.empty()) s.BindText(i++, options.access_mode);
  if (!options.owner_sid.empty()) s.BindText(i++, options.owner_sid);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    const int64_t n = s.ColumnInt64(1);
    path_counts.emplace_back(s.ColumnText(0), n);
    total += n;
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

bool DidizodeConfig::DbInsertionWindowSeconds(int64_t& seconds) {
  seconds = -1;
  const auto lock = Lock();
  if (!db_) return false;
  // The oldest creation second holding an ordinary row, found through the
  // seconds' spans in created_at order.
  static const std::string sql =
      "SELECT CAST(strftime('%s','now') - strftime('%s', s.created_at) AS INTEGER) FROM event_created_span s"
      " WHERE EXISTS (SELECT 1 FROM event e WHERE " + event_counts::InSpan("s", "e") +
      " AND NOT (e.action = 'denied' OR " + event_counts::BreakGlassPredicate("e.") +
      ")) ORDER BY s.created_at LIMIT 1";
  Stmt s(db_, sql);
  // With no ordinary row there is no oldest second; the result is false and seconds keeps its -1.
  if (!s.ok() || s.Step() != SQLITE_ROW || s.ColumnIsNull(0)) return false;
  const int64_t v = s.ColumnInt64(0);
  // A creation time ahead of the clock, as after the clock was set back, counts as an age of 0.
  seconds = v < 0 ? 0 : v;
  return true;
}

int DidizodeConfig::TotalEventCount(int64_t& count) {
  count = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // The tally is read without looking at the rows, so it is checked against them first.
  if (const int rc = TrustCountsLocked(false); rc != 0) return rc;
  int64_t priority = 0;
  return event_counts::ReadTally(db_, count, priority);
}

int32_t DidizodeConfig::CountActionSince(const std::string& action, const std::string& since) {
  const auto lock = Lock();
  if (!db_) return -1;
  int64_t count = 0;
  if (TrustCountsLocked(false) != 0) return -1;
  if (event_counts::CountActionSince(db_, action, since, count) != 0) return -1;
  return static_cast<int32_t>(count);
}

int DidizodeConfig::DeleteAllEvents(int64_t& deleted) {
  deleted = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // A DELETE leaves sqlite_sequence alone, so later ids continue above the deleted ones and the
  // scan floors still hold.
  return RunOne(db_, "DELETE FROM event", nullptr, &deleted);
}

namespace {
// The pending floor to walk from: raised first when it can be, as stored
// when it cannot, 0 (every row) when it cannot even be read.
int64_t PendingScanFloor(sqlite3* db) {
  // Each fallback goes lower, not higher: too low a floor costs a longer walk, while too high a
  // one would hide waiting rows. Raising the floor writes to the database, so even the callers
  // that only read events may cause a write.
  int64_t floor = 0;
  if (event_scan_floor::AdvanceFloor(db, kEventPending, floor) == 0) return floor;
  return event_scan_floor::Floor(db, kEventPending, floor) == 0 ? floor : 0;
}
}  // namespace

int DidizodeConfig::GetPendingEvents(int limit, std::vector<EventRecord>& out) {
  out.clear();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  const int64_t floor = PendingScanFloor(db_);
  // A row held back by its roll-up still has uploaded=0, so the floor does not pass it and it is
  // found here once the roll-up is sent.
  Stmt s(db_, std::string(kRecordColumns) + " FROM event WHERE id >= ? AND " + kPendingCond + " ORDER BY id LIMIT ?");
  if (!s.ok()) return s.prepare_rc();
  s.BindInt64(1, floor);
  s.BindInt(2, limit);
  return ReadAll(s, out);
}

int DidizodeConfig::GetPendingEventsWithRollupHold(int limit, int64_t now, std::vector<EventRecord>& out) {
  out.clear();
  std::string from, to;
  // Candidates in this span are held back for the roll-up. GetRollupEligibleEvents takes an event
  // 5 seconds after its timestamp and the hold ends at 65, which leaves a minute to fold it. At
  // 12:02:00 a routine event of 12:01:30 waits and one of 12:00:50 is sent. The upper bound of two
  // days ahead lets rows stamped further in the future go out now instead of waiting for that
  // date.
  if (!FormatIso(now - 65, from) || !FormatIso(now + 172800, to)) return 1;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  const int64_t floor = PendingScanFloor(db_);
  // The NOT covers the candidate condition and the time span together, so denied and break-glass
  // events are not held whatever their time.
  Stmt s(db_, std::string(kRecordColumns) + " FROM event WHERE id >= ? AND " + kPendingCond + " AND NOT (" +
                  kCandidateCond + " AND timestamp >= ? AND timestamp <= ?) ORDER BY id LIMIT ?");
  if (!s.ok()) return s.prepare_rc();
  s.BindInt64(1, floor);
  s.BindText(2, from);
  s.BindText(3, to);
  s.BindInt(4, limit);
  return ReadAll(s, out);
}

int DidizodeConfig::GetReplayEvents(int limit, std::vector<EventRecord>& out) {
  out.clear();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // Rows that AcceptRawPull marked. They have no scan floor, because floors are kept for the
  // pending and local-only states alone.
  Stmt s(db_, std::string(kRecordColumns) + " FROM event WHERE uploaded=5 ORDER BY id LIMIT ?");
  if (!s.ok()) return s.prepare_rc();
  s.BindInt(1, limit);
  return ReadAll(s, out);
}

namespace {
// "BEGIN", one prepared update per id, "COMMIT"; all or nothing.
int MarkIds(sqlite3* db, const char* sql, const std::vector<int64_t>& ids) {
  // An id with no row changes nothing and is not an error, so rows purged since they were read do
  // not fail the batch.
  int rc = Exec(db, "BEGIN");
  if (rc != SQLITE_OK) return rc;
  Stmt s(db, sql);
  if (!s.ok()) {
    rc = s.prepare_rc();
    Exec(db, "ROLLBACK");
    return rc;
  }
  for (int64_t id : ids) {
    s.BindInt64(1, id);
    const int step = s.Step();
    if (step != SQLITE_DONE) {
      // Finalized first, so that the statement is not still active when the transaction ends.
      s.Finalize();
      Exec(db, "ROLLBACK");
      return step;
    }
    s.Reset();
  }
  s.Finalize();
  rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
  return rc;
}

int64_t CountWhere(sqlite3* db, const char* sql) {
  Stmt s(db, sql);
  if (!s.ok()) return -1;
  return s.Step() == SQLITE_ROW ? s.ColumnInt64(0) : 0;
}
}  // namespace

int DidizodeConfig::MarkEventsUploaded(const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  return MarkIds(db_, "UPDATE event SET uploaded=1 WHERE id=?", ids);
}

int DidizodeConfig::MarkEventTerminal(int64_t id) {
  const auto lock = Lock();
  if (!db_) return -1;
  // State 4 is selected by neither the pending nor the replay query, so the event is not offered
  // for upload again.
  Stmt s(db_, "UPDATE event SET uploaded=4 WHERE id=?");
  if (!s.ok()) return -1;
  s.BindInt64(1, id);
  return s.Step() == SQLITE_DONE ? 0 : -1;
}

int64_t DidizodeConfig::PendingEventCount() {
  const auto lock = Lock();
  if (!db_) return -1;
  // Also counts exemplars still waiting for their roll-up and rows a raw pull asked for, so the
  // figure can be higher than the number GetPendingEvents would return.
  const int64_t floor = PendingScanFloor(db_);
  Stmt s(db_,
         "SELECT (SELECT COUNT(*) FROM event WHERE id >= ? AND uploaded = 0) +"
         " (SELECT COUNT(*) FROM event WHERE uploaded <> 0 AND uploaded <> 2 AND uploaded = 5)");
  if (!s.ok()) return -1;
  s.BindInt64(1, floor);
  return s.Step() == SQLITE_ROW ? s.ColumnInt64(0) : -1;
}

int DidizodeConfig::CountLegacyAmbiguousLocalRows(int64_t& count) {
  count = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  return QueryInt64(db_, "SELECT COUNT(*) FROM event WHERE uploaded = 1 AND source LIKE 'local_%'", count);
}

int DidizodeConfig::GetRollupEligibleEvents(int64_t now, int limit, std::vector<EventRecord>& out) {
  out.clear();
  std::string before;
  // The newest seconds are left out so that late events can still join their group. At 12:01:03
  // the bound is 12:00:58, and an event of exactly that second waits for the next call.
  if (!FormatIso(now - 5, before)) return 1;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  const int64_t floor = PendingScanFloor(db_);
  Stmt s(db_, std::string(kRecordColumns) + " FROM event WHERE id >= ? AND " + kCandidateCond +
                  " AND timestamp < ? ORDER BY id LIMIT ?");
  if (!s.ok()) return s.prepare_rc();
  s.BindInt64(1, floor);
  s.BindText(2, before);
  s.BindInt(3, limit);
  return ReadAll(s, out);
}

// Stores a roll-up and ties its events to it in one transaction. Were these separate, a stop in
// between could leave a roll-up whose events are also sent one by one, or events marked as covered
// with no roll-up to stand for them.
int DidizodeConfig::FlushRollupPlan(const RollupPlan& plan) {
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  int rc = Exec(db_, "BEGIN");
  if (rc != SQLITE_OK) return rc;
  // Keeps the statements in a scope of their own: they are finalized when it returns, before the
  // COMMIT or ROLLBACK below.
  auto body = [&]() -> int {
    const RollupRecord& r = plan.rollup;
    Stmt ins(db_,
             "INSERT INTO rollup (rollup_uid, window_start, window_end, event_type, action, source, matched_rule_id,"
             " path_bucket, count, first_seen, last_seen, exemplar_event_uids, dropped_raw_count, uploaded)"
             " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,0)");
    if (!ins.ok()) return ins.prepare_rc();
    ins.BindText(1, r.rollup_uid);
    ins.BindText(2, r.window_start);
    ins.BindText(3, r.window_end);
    ins.BindText(4, r.event_type);
    ins.BindText(5, r.action);
    ins.BindText(6, r.source);
    ins.BindText(7, r.matched_rule_id);
    ins.BindText(8, r.path_bucket);
    ins.BindInt64(9, r.count);
    ins.BindText(10, r.first_seen);
    ins.BindText(11, r.last_seen);
    ins.BindText(12, r.exemplar_event_uids);
    ins.BindInt64(13, r.dropped_raw_count);
    int step = ins.Step();
    if (step != SQLITE_DONE) return step;
    auto link = [&](const char* sql, const std::vector<int64_t>& ids) -> int {
      Stmt up(db_, sql);
      if (!up.ok()) return up.prepare_rc();
      for (int64_t id : ids) {
        up.BindText(1, r.rollup_uid);
        up.BindInt64(2, id);
        const int st = up.Step();
        if (st != SQLITE_DONE) return st;
        // The roll-up's count includes this event, so the plan no longer fits the table. A result
        // other than 0 rolls back all of it, and the events that remain can be planned anew.
        if (sqlite3_changes(db_) != 1) return 1;  // purged since it was read
        up.Reset();
      }
      return 0;
    };
    // Exemplars get the uid but keep uploaded=0, so they follow once the roll-up is uploaded. The
    // covered ones go to 3 and are sent only if a raw pull asks for them or the roll-up is given
    // up.
    if ((step = link("UPDATE event SET rollup_uid=? WHERE id=?", plan.exemplar_ids)) != 0) return step;
    return link("UPDATE event SET rollup_uid=?, uploaded=3 WHERE id=?", plan.covered_ids);
  };
  rc = body();
  if (rc == 0) rc = Exec(db_, "COMMIT");
  if (rc != 0) Exec(db_, "ROLLBACK");
  return rc;
}

int DidizodeConfig::GetPendingRollups(int limit, std::vector<RollupRecord>& out) {
  out.clear();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt s(db_, std::string(kRollupColumns) + " WHERE uploaded=0 ORDER BY id LIMIT ?");
  if (!s.ok()) return s.prepare_rc();
  s.BindInt(1, limit);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    RollupRecord r;
    r.id = s.ColumnInt64(0);
    r.rollup_uid = s.ColumnText(1);
    r.window_start = s.ColumnText(2);
    r.window_end = s.ColumnText(3);
    r.event_type = s.ColumnText(4);
    r.action = s.ColumnText(5);
    r.source = s.ColumnText(6);
    r.matched_rule_id = s.ColumnText(7);
    r.path_bucket = s.ColumnText(8);
    r.count = s.ColumnInt64(9);
    r.first_seen = s.ColumnText(10);
    r.last_seen = s.ColumnText(11);
    if (!s.ColumnIsNull(12)) r.exemplar_event_uids = s.ColumnText(12);
    r.dropped_raw_count = s.ColumnInt64(13);
    r.uploaded = static_cast<int32_t>(s.ColumnInt64(14));
    out.push_back(std::move(r));
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

int DidizodeConfig::MarkRollupsUploaded(const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // This also releases the exemplars, because kPendingCond lets a linked row through once its
  // roll-up has uploaded=1.
  return MarkIds(db_, "UPDATE rollup SET uploaded=1 WHERE id=?", ids);
}

int DidizodeConfig::MarkRollupTerminal(const std::string& rollup_uid) {
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  int rc = Exec(db_, "BEGIN");
  if (rc != SQLITE_OK) return rc;
  // Gives up a roll-up and frees its events. Covered rows (3) and waiting exemplars (0) become
  // plain pending rows that can be sent singly or rolled up again; entering state 0 fires the
  // trigger that lowers the scan floor. Rows at 5 stay with their raw pull and lose just the link,
  // so RevertReplayRows later returns them to 0 and not to 3.
  const char* steps[] = {
      "UPDATE rollup SET uploaded=4 WHERE rollup_uid=?",
      "UPDATE event SET uploaded=0, rollup_uid='' WHERE rollup_uid=? AND uploaded IN (0,3)",
      "UPDATE event SET rollup_uid='' WHERE rollup_uid=? AND uploaded=5",
  };
  for (const char* sql : steps) {
    Stmt s(db_, sql);
    if (!s.ok()) {
      rc = s.prepare_rc();
      break;
    }
    s.BindText(1, rollup_uid);
    const int st = s.Step();
    if (st != SQLITE_DONE) {
      rc = st;
      break;
    }
  }
  if (rc == 0) rc = Exec(db_, "COMMIT");
  if (rc != 0) Exec(db_, "ROLLBACK");
  return rc;
}

int64_t DidizodeConfig::PendingRollupCount() {
  const auto lock = Lock();
  if (!db_) return -1;
  return CountWhere(db_, "SELECT COUNT(*) FROM rollup WHERE uploaded=0");
}

int DidizodeConfig::AcceptRawPull(const std::string& request_uid, const std::string& from_ts,
                                  const std::string& to_ts, int64_t expires_at, bool& accepted, int64_t& marked,
                                  int limit) {
  accepted = false;
  marked = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // IMMEDIATE takes the write lock at the start, so another writer shows up here and not halfway
  // through.
  if (Exec(db_, "BEGIN IMMEDIATE") != SQLITE_OK) return 1;
  int rc = 0;
  bool added = false;
  {
    // A request_uid already in the table is ignored, which makes a repeated request harmless:
    // accepted stays false, no event is marked again and the result is still 0.
    Stmt ins(db_, "INSERT OR IGNORE INTO raw_pull (request_uid, from_ts, to_ts, expires_at) VALUES (?,?,?,?)");
    if (!ins.ok()) rc = ins.prepare_rc();
    else {
      ins.BindText(1, request_uid);
      ins.BindText(2, from_ts);
      ins.BindText(3, to_ts);
      ins.BindInt64(4, expires_at);
      const int st = ins.Step();
      if (st != SQLITE_DONE) rc = st;
      else added = sqlite3_changes(db_) > 0;
    }
  }
  int64_t changed = 0;
  if (rc == 0 && added) {
    // Moves covered rows of the span, both ends included, from 3 to 5, lowest ids first and at
    // most limit of them: with 250 matching rows and a limit of 100, 100 are marked and 150 stay
    // at 3.
    Stmt up(db_,
            "UPDATE event SET uploaded=5 WHERE id IN (  SELECT id FROM event WHERE uploaded=3  AND timestamp >= ?"
            " AND timestamp <= ?  ORDER BY id LIMIT ?)");
    if (!up.ok()) rc = up.prepare_rc();
    else {
      up.BindText(1, from_ts);
      up.BindText(2, to_ts);
      up.BindInt(3, limit);
      const int st = up.Step();
      if (st != SQLITE_DONE) rc = st;
      else changed = sqlite3_changes(db_);
    }
  }
  if (rc != 0) {
    Exec(db_, "ROLLBACK");
    return rc;
  }
  if (Exec(db_, "COMMIT") != SQLITE_OK) {
    Exec(db_, "ROLLBACK");
    return 1;
  }
  // Reported after the COMMIT, so a failed call leaves false and 0.
  accepted = added;
  marked = changed;
  return 0;
}

int DidizodeConfig::GetRawPulls(std::vector<RawPullRecord>& out) {
  out.clear();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt s(db_, "SELECT request_uid, from_ts, to_ts, expires_at, status, rows_sent FROM raw_pull ORDER BY rowid");
  if (!s.ok()) return s.prepare_rc();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    out.push_back(RawPullRecord{s.ColumnText(0), s.ColumnText(1), s.ColumnText(2), s.ColumnInt64(3), s.ColumnText(4),
                                s.ColumnInt64(5)});
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

int DidizodeConfig::SetRawPullStatus(const std::string& request_uid, const std::string& status) {
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // For a finished request expires_at changes its meaning: it becomes the second the request
  // ended, from which PurgeStaleRawPulls counts.
  const bool finished = status == "done" || status == "expired";
  const char* sql = finished
                        ? "UPDATE raw_pull SET status=?, expires_at=CAST(strftime('%s','now') AS INTEGER) WHERE request_uid=?"
                        : "UPDATE raw_pull SET status=? WHERE request_uid=?";
  return RunOne(db_, sql, [&](Stmt& s) {
    s.BindText(1, status);
    s.BindText(2, request_uid);
  });
}

int DidizodeConfig::AddRawPullRowsSent(const std::string& request_uid, int64_t count) {
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // Added inside the UPDATE, so calls sum up without a read first: 200 and then 50 make 250.
  return RunOne(db_, "UPDATE raw_pull SET rows_sent = rows_sent + ? WHERE request_uid=?", [&](Stmt& s) {
    s.BindInt64(1, count);
    s.BindText(2, request_uid);
  });
}

int DidizodeConfig::DeleteRawPull(const std::string& request_uid) {
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  return RunOne(db_, "DELETE FROM raw_pull WHERE request_uid=?", [&](Stmt& s) { s.BindText(1, request_uid); });
}

int DidizodeConfig::PurgeStaleRawPulls(int64_t now, int64_t& deleted) {
  deleted = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // 604800 seconds are seven days. A request that ended at 1000000 is deleted once now is above
  // 1604800; requests in another status stay, however old.
  return RunOne(
      db_, "DELETE FROM raw_pull WHERE status IN ('done','expired') AND expires_at < ? - 604800",
      [&](Stmt& s) { s.BindInt64(1, now); }, &deleted);
}

int DidizodeConfig::RevertReplayRows(int64_t& changed) {
  changed = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  // Takes back what AcceptRawPull marked. A row that still has a roll-up returns to 3, since the
  // roll-up stands for it; one whose link MarkRollupTerminal cleared returns to 0 and is sent on
  // its own.
  return RunOne(
      db_, "UPDATE event SET uploaded = CASE WHEN rollup_uid <> '' THEN 3 ELSE 0 END WHERE uploaded = 5",
      [](Stmt&) {}, &changed);
}
