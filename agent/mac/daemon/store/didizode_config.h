// The daemon's single SQLite database: events, roll-ups, raw-pull requests,
// a key/value table and the cached server policy.
//
// Every operation holds the one mutex for its whole run, returns 21 when the
// store is not open, otherwise 0 or the SQLite result code of the failing
// call unless its comment says otherwise. All SQL is prepared with bound
// parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "daemon/store/event_counts.h"
#include "daemon/store/event_record.h"
#include "daemon/store/rollup_record.h"

struct sqlite3;
struct sqlite3_stmt;
class WalCheckpointer;

class DidizodeConfig {
 public:
  static constexpr int kNotOpen = 21;  // SQLITE_MISUSE
  static constexpr int kWedged = -2;   // batch left the connection in a transaction

  struct EventSyncEnvelope {
    std::string db_generation;
    int64_t min_available_id = 0;
    int64_t max_allocated_id = 0;
  };

  struct NoiseAggregateOptions {
    bool unmatched_rule_only = false;
    std::string access_mode;
    std::string owner_sid;
    bool weight_by_repeat_count = false;
  };

  struct RawPullRecord {
    std::string request_uid;
    std::string from_ts;
    std::string to_ts;
    int64_t expires_at = 0;
    std::string status;
    int64_t rows_sent = 0;
  };

  // Filters of QueryEvents / CountEvents; empty text, 0 id and false flag
  // mean "not given".
  struct EventFilter {
    std::string event_type;
    std::string action;
    std::string since;          // ISO-8601, compared as text
    std::string search;         // substring of five columns, case-insensitive ASCII
    std::string source_prefix;  // "local_" / "org_"
    int64_t before_id = 0;      // QueryEvents only
    std::string owner_id;
    bool significant = false;
  };

  DidizodeConfig();
  ~DidizodeConfig();
  DidizodeConfig(const DidizodeConfig&) = delete;
  DidizodeConfig& operator=(const DidizodeConfig&) = delete;

  // --- lifecycle, schema, key/value, cached policy ---
  // Opens `path` (file, -wal and -shm created 0600; a symbolic link or
  // non-regular file at any of them is refused), sets WAL, busy timeout
  // 5000 ms and incremental auto-vacuum, runs quick_check, creates/migrates
  // the schema and ensures the database generation.
  //
  // A damaged file (no database, damage met while opening, or damage
  // quick_check finds) is refused and left as it is: SQLITE_CORRUPT or
  // SQLITE_NOTADB, with damage() saying what was found.
  int Init(const std::string& path);
  void Close();
  // Whether `rc` (primary or extended) says the file is damaged.
  static bool IsDamageCode(int rc);
  // The damage found last (at Init or while in use), in SQLite's words;
  // empty when none.
  std::string damage() const;

  // What replacing a damaged file came to.
  struct Replacement {
    int rc = 0;                // 0 once some store is open
    std::string set_aside;     // where the damaged file is kept; empty when it could not be moved
    std::string error;         // why it could not be moved
    bool in_memory = false;    // no fresh file could be opened: events live in memory until the next start
    int settings_carried = 0;  // key/value settings read back from the damaged file
  };
  // Moves the damaged database at `path` aside whole (store_files::
  // SetAsideDamaged), opens a fresh store in its place (in memory when none
  // can be opened) and carries over the settings the damaged file still
  // yields. Logged at warning level. The store is closed first if open.
  // Any operation that meets damage in the open file does this itself
  // before it returns, so the next one finds a store that works.
  // `damage`, when given, is what was found before the store was opened.
  Replacement ReplaceDamaged(const std::string& path, int64_t now_seconds, const std::string& damage = {});
  // The key/value key a store that replaced a damaged one keeps (the UTC
  // time of the replacement), so later starts know what it may lack.
  static constexpr const char* kReplacedAtKey = "event_store_replaced_at";
  // Writes the key/value settings and the cached organisation policy rows
  // the kept database at `kept` still yields (store_files::ReadKeptRows)
  // into this store: how many settings.
  int CarrySettingsFrom(const std::string& kept);
  // A store made afresh where a damaged one was set aside and none was made
  // in its place then (a full disk): the settings the newest copy yields
  // (`carried` of them), and the time of the replacement noted when the
  // copy did not note one. The copy's path; empty when none was set aside.
  std::string CarryFromSetAsideCopy(const std::string& path, int64_t now_seconds, int* carried = nullptr);
  // The store keeps its events in memory only (it was opened on
  // ":memory:", or no file could replace a damaged one).
  bool in_memory() const;
  // Settings set while in memory that a move into a file that was there
  // could not carry (its transaction failed): that file lacks them.
  bool memory_settings_lost() const;
  // While events are kept in memory: the database at `path` in use in their
  // place once it opens (a trial open first, so the store in memory is given
  // up only for a file that opens); the rows in memory are dropped. 0 once
  // the file is in use, else why not (the store in memory stays).
  int MoveFromMemoryToFile(const std::string& path);
  // The damaged file set aside last, by its new path; empty when none was.
  std::string set_aside() const;
  // The database file in use; empty while the store is in memory or closed.
  std::string file_path() const;

  // Frees the connection's cached pages (they are read again on demand).
  void ReleaseMemory();
  bool IsOpen() const;
  std::string db_generation() const;

  // 0 with `value` empty when no row has `key`; `found` (when given) tells
  // that apart from a row that holds an empty value.
  int GetConfig(const std::string& key, std::string& value, bool* found = nullptr);
  int SetConfig(const std::string& key, const std::string& value);

  // The organisation policy as versions before its own kept file cached it:
  // the daemon reads these rows once, at the first start, into that file.
  int SaveCachedPolicy(const std::string& process_acl, const std::string& file_acl,
                       const std::string& agent_settings, const std::string& network_acl,
                       int32_t version);
  int LoadCachedPolicy(std::string& process_acl, std::string& file_acl, std::string& agent_settings,
                       std::string& network_acl, bool& network_acl_present, int32_t& version);
  int SaveCachedOverride(const std::string& json, int32_t version);
  int LoadCachedOverride(std::string& json, int32_t& version);

  // Schema migration step; the caller holds the mutex.
  static int AddColumnIfMissing(sqlite3* db, const std::string& table, const std::string& column,
                                const std::string& declaration);

  // --- inserts ---
  int InsertEvent(const EventRecord& record, bool* inserted = nullptr, int64_t* new_id = nullptr);
  // All or nothing; 0, an SQLite code, or kWedged.
  int InsertEventBatch(const std::vector<EventRecord>& records, int* inserted_count = nullptr,
                       std::vector<int64_t>* ids = nullptr);

  // --- reads for the control server ---
  int GetRecentEvents(int limit, std::vector<EventRecord>& out);
  int QueryEvents(int limit, int offset, const EventFilter& filter, std::vector<EventRecord>& out);
  // Matching rows, or -1 on any failure.
  int32_t CountEvents(const EventFilter& filter);
  // QueryEvents' page and CountEvents' total of the same filter, read from
  // one state of the database: an event stored meanwhile is in both or in
  // neither. 0, or an SQLite code (nothing read).
  int QueryEventsCounted(int limit, int offset, const EventFilter& filter, std::vector<EventRecord>& out,
                         int32_t& total);
  int QueryEventsAfterId(int64_t after_id, int limit, std::vector<EventRecord>& out,
                         EventSyncEnvelope& envelope);
  int AggregateNoisePaths(const std::vector<std::string>& event_types,
                          std::vector<std::pair<std::string, int64_t>>& path_counts, int64_t& total,
                          bool unmatched_only, const NoiseAggregateOptions& options);
  // Rows with `action` whose timestamp is at or after `since` (text order),
  // the same number as CountEvents with those two filters, at a cost that
  // does not grow with the table; -1 on any failure.
  int32_t CountActionSince(const std::string& action, const std::string& since);
  bool DbInsertionWindowSeconds(int64_t& seconds);
  // The number of rows, kept by the table's triggers (no scan while no one
  // else has written the database).
  int TotalEventCount(int64_t& count);
  int DeleteAllEvents(int64_t& deleted);

  // --- upload bookkeeping ---
  int GetPendingEvents(int limit, std::vector<EventRecord>& out);
  int GetPendingEventsWithRollupHold(int limit, int64_t now, std::vector<EventRecord>& out);
  int GetReplayEvents(int limit, std::vector<EventRecord>& out);
  int MarkEventsUploaded(const std::vector<int64_t>& ids);
  int MarkEventTerminal(int64_t id);  // 0 or -1
  int64_t PendingEventCount();        // -1 when unavailable
  int CountLegacyAmbiguousLocalRows(int64_t& count);

  // --- roll-ups ---
  int GetRollupEligibleEvents(int64_t now, int limit, std::vector<EventRecord>& out);
  int FlushRollupPlan(const RollupPlan& plan);
  int GetPendingRollups(int limit, std::vector<RollupRecord>& out);
  int MarkRollupsUploaded(const std::vector<int64_t>& ids);
  int MarkRollupTerminal(const std::string& rollup_uid);
  int64_t PendingRollupCount();  // -1 when unavailable

  // --- raw pulls ---
  int AcceptRawPull(const std::string& request_uid, const std::string& from_ts,
                    const std::string& to_ts, int64_t expires_at, bool& accepted, int64_t& marked,
                    int limit);
  int GetRawPulls(std::vector<RawPullRecord>& out);
  int SetRawPullStatus(const std::string& request_uid, const std::string& status);
  int AddRawPullRowsSent(const std::string& request_uid, int64_t count);
  int DeleteRawPull(const std::string& request_uid);
  int PurgeStaleRawPulls(int64_t now, int64_t& deleted);
  int RevertReplayRows(int64_t& changed);

  // --- retention purges (the event writer is the only caller) ---
  int PurgeEventsOlderThan(int days, int64_t& deleted);
  int PurgeShippedRollups(int days, int64_t& deleted);
  int PurgeOldestEvents(int64_t cap, int64_t slack, int64_t reserve, int64_t& deleted);
  int IncrementalVacuum();
  // IncrementalVacuum only when free pages are more than `percent` of the
  // file's pages (0 without vacuuming otherwise). At the row cap every purge
  // frees about the pages the next batch fills: handing them back each time
  // only moved the newest pages into the holes and grew the file again.
  int IncrementalVacuumAboveFreeShare(int64_t percent);

  // Appended unchanged to a WHERE clause: decision events that were denied
  // or matched a rule.
  static const char* SignificantPredicateSql();

  // Test hooks: the raw connection (null when closed). Not for production
  // use. The connection has no mutex of its own, so the first form is only
  // for code that has the store to itself (no writer running); the second
  // runs `fn(sqlite3*)` under the store's lock.
  sqlite3* RawHandleForTest() { return db_; }
  template <typename Fn>
  auto WithRawHandleForTest(Fn&& fn) {
    const OperationLock lock = Lock();
    return fn(db_);
  }

 private:
  int RunSchemaLocked();
  int EnsureDbGenerationLocked();
  int64_t StoredIdAfterInsertLocked(const EventRecord& record);
  int ReadEventsLocked(sqlite3_stmt* stmt, std::vector<EventRecord>& out);
  int PurgePriorityLocked(int64_t count, bool counted, int64_t& deleted);
  // The kept counts are taken at their word only once they were found to
  // match the rows, and only while no one else has written the database
  // since (its data version unchanged): a count is never trusted to delete
  // or to report on what an outside writer may have changed. Otherwise, or
  // with `recheck`, they are compared with the rows and, found wrong, counted
  // again from them, which is logged at warning level. `in_transaction`: the
  // caller's transaction is open and the recount goes into it.
  int TrustCountsLocked(bool in_transaction, bool recheck = false);
  // QueryEvents and CountEvents with the mutex held and the database open;
  // the count by action reads the kept counts, trusted by the caller.
  int QueryEventsLocked(int limit, int offset, const EventFilter& filter, std::vector<EventRecord>& out);
  int CountEventsLocked(const EventFilter& filter, int64_t& count);

  // The store's mutex for one operation. When a statement of the operation
  // met damage in the file, the file is replaced (ReplaceDamaged) before the
  // mutex is released: the operation's statements are finalised by then,
  // and no other operation sees the store closed.
  class OperationLock {
   public:
    OperationLock(DidizodeConfig& store, bool restore_triggers);
    ~OperationLock();
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

   private:
    DidizodeConfig& store_;
    std::lock_guard<std::mutex> lock_;
  };

  // The store's mutex, with the count triggers firing again if the writer
  // left them off: every statement but its counted inserts and purges
  // relies on them.
  OperationLock Lock();
  int InitLocked(const std::string& path);
  void CloseLocked();
  int SetConfigLocked(const std::string& key, const std::string& value);
  Replacement ReplaceDamagedLocked(const std::string& path, int64_t now_seconds);
  int CarrySettingsLocked(const std::string& kept);
  std::string CarryFromSetAsideCopyLocked(const std::string& path, int64_t now_seconds, int* carried = nullptr);
  int GetConfigLocked(const std::string& key, std::string& value, bool* found = nullptr);
  // The key/value settings but the generation id.
  std::vector<std::pair<std::string, std::string>> SettingsLocked() const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<WalCheckpointer> checkpointer_;  // file-backed stores only
  mutable std::mutex mutex_;
  mutable event_counts::TriggerSwitch triggers_;
  // The batch insert's statements, prepared once while the connection is open.
  store_sql::StmtCache batch_statements_;
  std::string db_generation_;
  // The data version at which the kept counts last matched the rows; -1
  // before they were compared on this connection.
  int64_t counts_checked_at_ = -1;
  std::string damage_;
  bool memory_settings_lost_ = false;
  // The file the store opened; empty while it keeps events in memory.
  std::string file_path_;
  std::string set_aside_;
};

namespace vantorell {
// At 90 % or more of the row cap while the ordinary rows span under 6 hours.
bool DbFloodDetected(int64_t rows, int64_t cap, int64_t window_seconds);
}  // namespace vantorell
