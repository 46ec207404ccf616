// Opening, schema, migrations, generation, key/value table and the cached
// server policy.
#include "daemon/store/didizode_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "daemon/core/base/logger.h"
#include "daemon/store/database_files.h"
#include "daemon/store/event_counts.h"
#include "daemon/store/event_scan_floor.h"
#include "daemon/store/set_aside_copies.h"
#include "daemon/store/sqlite_stmt.h"
#include "daemon/store/wal_checkpointer.h"
#include "shared/fs/kept_file.h"
#include "shared/time/utc_text.h"
#include "shared/uuid/uuid.h"

using store_sql::Exec;
using store_sql::Stmt;

namespace {

constexpr const char* kCreateScript =
    "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cached_policy (policy_type TEXT PRIMARY KEY, policy_json TEXT NOT NULL,"
    " version INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cached_override (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " policy_json TEXT NOT NULL, version INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS event ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " event_type TEXT NOT NULL, timestamp TEXT NOT NULL, pid INTEGER, ppid INTEGER, uid INTEGER,"
    " parent_path TEXT, target_path TEXT, target_sha256 TEXT, access_mode TEXT, rule_id INTEGER,"
    " action TEXT NOT NULL, working_mode INTEGER NOT NULL, uploaded INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL DEFAULT (datetime('now')),"
    " source TEXT NOT NULL DEFAULT '', secondary_path TEXT NOT NULL DEFAULT '',"
    " argv_chain TEXT NOT NULL DEFAULT '', matched_rule_id TEXT NOT NULL DEFAULT '',"
    " ancestor_chain TEXT NOT NULL DEFAULT '', event_uid TEXT NOT NULL DEFAULT '',"
    " rollup_uid TEXT NOT NULL DEFAULT '', owner_sid TEXT NOT NULL DEFAULT '',"
    " repeat_count INTEGER NOT NULL DEFAULT 1, last_seen TEXT NOT NULL DEFAULT '',"
    " remote_host TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS break_glass (id INTEGER PRIMARY KEY CHECK (id = 1),"
    " active INTEGER NOT NULL DEFAULT 0, activated_at TEXT, activated_by TEXT);"
    "INSERT OR IGNORE INTO break_glass (id, active) VALUES (1, 0);"
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY);"
    "INSERT OR IGNORE INTO schema_version VALUES (1);";

struct ColumnShape {
  const char* name;
  const char* declaration;
};

constexpr ColumnShape kEventColumnsFirst[] = {
    {"source", "TEXT NOT NULL DEFAULT ''"},          {"secondary_path", "TEXT NOT NULL DEFAULT ''"},
    {"argv_chain", "TEXT NOT NULL DEFAULT ''"},      {"matched_rule_id", "TEXT NOT NULL DEFAULT ''"},
    {"ancestor_chain", "TEXT NOT NULL DEFAULT ''"},  {"event_uid", "TEXT NOT NULL DEFAULT ''"},
    {"rollup_uid", "TEXT NOT NULL DEFAULT ''"},      {"owner_sid", "TEXT NOT NULL DEFAULT ''"},
    {"repeat_count", "INTEGER NOT NULL DEFAULT 1"},  {"last_seen", "TEXT NOT NULL DEFAULT ''"},
    {"remote_host", "TEXT NOT NULL DEFAULT ''"},
};
constexpr ColumnShape kEventColumnsNetwork[] = {
    {"sysext_event_uuid", "TEXT"}, {"attribution_source", "TEXT"}, {"flow_identifier", "TEXT"}};

const char* MsgOr(sqlite3* db, const char* fallback) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : fallback;
}

bool ColumnExists(sqlite3* db, const std::string& table, const std::string& column) {
  Stmt q(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  if (!q.ok()) return false;
  q.BindText(1, table);
  q.BindText(2, column);
  return q.Step() == SQLITE_ROW;
}

bool IsFilePath(const std::string& path) { return !path.empty() && path != ":memory:"; }

// What quick_check found: damage (its findings, or SQLite's message when the
// check itself hit damage) and whether the check could not run at all. A
// file that is no database is left to the schema step, which refuses it.
struct QuickCheck {
  bool damaged = false;
  std::string detail;
  int unchecked_rc = 0;  // the check failed for another reason
};

bool IsDamage(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

QuickCheck RunQuickCheck(sqlite3* db) {
  QuickCheck out;
  Stmt q(db, "PRAGMA quick_check(5)");
  int rc = q.ok() ? SQLITE_OK : q.prepare_rc();
  if (q.ok()) {
    while ((rc = q.Step()) == SQLITE_ROW) {
      const std::string line = q.ColumnText(0);
      if (line == "ok") continue;
      out.detail += out.detail.empty() ? line : "; " + line;
    }
    if (rc == SQLITE_DONE) {
      out.damaged = !out.detail.empty();
      return out;
    }
  }
  if ((rc & 0xff) == SQLITE_NOTADB) return out;
  if (IsDamage(rc)) {
    out.damaged = true;
    out.detail = MsgOr(db, "database disk image is malformed");
  } else {
    out.unchecked_rc = rc;
    out.detail = MsgOr(db, "no message");
  }
  return out;
}

// A store whose check could not run is used as it is, and that is said.
void ReportUnchecked(const QuickCheck& check, const std::string& path) {
  if (check.unchecked_rc == 0) return;
  log_printf("Error: event database %s could not be checked (rc=%d: %s); using it as it is\n", path.c_str(),
             check.unchecked_rc, check.detail.c_str());
}

std::string NowIso() {
  char buf[32];
  if (!vantorell::utc_text::Format(static_cast<int64_t>(::time(nullptr)), buf, sizeof buf)) {
    return "1970-01-01T00:00:00Z";
  }
  return buf;
}

// SQLite's allocation statistics take a process-wide mutex around every
// allocation it makes (several per event the writer stores), and nothing
// here reads them. They can only be turned off before SQLite initialises,
// so the first store to open does it; should anything have initialised
// SQLite already, SQLite refuses and keeps them.
void TurnOffAllocationStatistics() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}  // namespace

DidizodeConfig::DidizodeConfig() = default;
DidizodeConfig::~DidizodeConfig() { Close(); }

bool DidizodeConfig::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_ != nullptr;
}

bool DidizodeConfig::IsDamageCode(int rc) { return IsDamage(rc); }

std::string DidizodeConfig::damage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return damage_;
}

bool DidizodeConfig::in_memory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_ != nullptr && file_path_.empty();
}

bool DidizodeConfig::memory_settings_lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_settings_lost_;
}

int DidizodeConfig::MoveFromMemoryToFile(const std::string& path) {
  if (!IsFilePath(path)) return kNotOpen;
  struct stat st {};
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  {
    DidizodeConfig trial;
    if (const int rc = trial.Init(path); rc != 0) return rc;
    trial.Close();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_ || !file_path_.empty()) return 0;
  // A file made afresh holds none of the settings this run keeps in memory
  // (carried from a copy at start, or set since): they go with the move.
  // A file that was there keeps its own, and learns those it lacks: the
  // notes this run made while it could not be written (a policy kept, a
  // list written) would otherwise be gone, and the file, answering for
  // itself, would say they never were.
  const std::vector<std::pair<std::string, std::string>> in_memory = SettingsLocked();
  CloseLocked();
  const int rc = InitLocked(path);
  if (rc == 0) {
    // As at a start: the settings a damaged copy set aside beside it
    // yields, then this run's over them.
    if (!existed) CarryFromSetAsideCopyLocked(path, static_cast<int64_t>(::time(nullptr)));
    // All or none: one note without the other may say what was not.
    int carried = 0;
    bool whole = in_memory.empty();
    if (!whole && Exec(db_, "BEGIN IMMEDIATE") == 0) {
      whole = true;
      for (const auto& [key, value] : in_memory) {
        std::string held;
        bool found = false;
        if (existed && (GetConfigLocked(key, held, &found) != 0 || found)) continue;
        if (SetConfigLocked(key, value) != 0) {
          whole = false;
          break;
        }
        ++carried;
      }
      if (!whole || Exec(db_, "COMMIT") != 0) {
        Exec(db_, "ROLLBACK");
        whole = false;
        carried = 0;
      }
    }
    if (!whole) {
      memory_settings_lost_ = true;
      log_warnf("event database: the settings kept in memory could not be carried into %s\n", path.c_str());
    }
    if (carried > 0) log_printf("event database: %d settings kept in memory carried into %s\n", carried, path.c_str());
    return 0;
  }
  // Taken since the trial: memory again, with what the file still yields.
  if (InitLocked(":memory:") == 0) CarrySettingsLocked(path);
  return rc;
}

std::string DidizodeConfig::set_aside() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_aside_;
}

std::string DidizodeConfig::file_path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_path_;
}

std::string DidizodeConfig::db_generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_generation_;
}

DidizodeConfig::OperationLock::OperationLock(DidizodeConfig& store, bool restore_triggers)
    : store_(store), lock_(store.mutex_) {
  store_sql::DamageMetOnThisThread() = false;
  if (restore_triggers) store.triggers_.Restore();
}

DidizodeConfig::OperationLock::~OperationLock() {
  if (!std::exchange(store_sql::DamageMetOnThisThread(), false)) return;
  if (store_.db_ == nullptr || store_.file_path_.empty()) return;
  const std::string path = store_.file_path_;
  store_.damage_ = MsgOr(store_.db_, "database disk image is malformed");
  store_.ReplaceDamagedLocked(path, static_cast<int64_t>(::time(nullptr)));
  store_sql::DamageMetOnThisThread() = false;
}

DidizodeConfig::OperationLock DidizodeConfig::Lock() { return OperationLock(*this, true); }

int DidizodeConfig::Init(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return InitLocked(path);
}

int DidizodeConfig::InitLocked(const std::string& path) {
  TurnOffAllocationStatistics();
  if (db_) return 0;
  const bool file = IsFilePath(path);
  // What this attempt makes, a failed one takes away again: an empty
  // database left behind would open at the next start as a sound store
  // without the settings and device id of the one it was to replace.
  struct Made {
    std::string name;
    bool was_there;
  };
  std::vector<Made> made;
  if (file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      made.push_back({path + suffix, ::lstat((path + suffix).c_str(), &st) == 0});
    }
  }
  const auto take_back = [&made] {
    for (const Made& m : made) {
      if (!m.was_there) ::unlink(m.name.c_str());
    }
  };
  if (file) {
    if (const int rc = store_files::PrepareDatabaseFiles(path); rc != 0) {
      take_back();
      return rc;
    }
  }
  sqlite3* db = nullptr;
  // No SQLite mutex on the connection: every use of it holds mutex_, and
  // the writer would otherwise lock and unlock it around each bound value.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (db) sqlite3_close(db);
    take_back();
    return rc;
  }
  db_ = db;
  // auto_vacuum only takes effect while the file is still empty, and
  // switching to WAL writes the header page: it has to come first.
  Exec(db_, "PRAGMA busy_timeout=5000;");
  Exec(db_, "PRAGMA auto_vacuum=INCREMENTAL;");
  Exec(db_, "PRAGMA journal_mode=WAL;");
  // Sized for steady state: the pages a batch insert and a row-cap purge
  // touch (the ends of the table and of its indexes) fit in 4 MiB; a larger
  // cache stayed resident long after a flood. The writer also hands the
  // cache back when it goes idle (ReleaseMemory).
  Exec(db_, "PRAGMA cache_size=-4096;");
  // Every insert fires the count triggers, which gives each statement a
  // statement journal; on disk that was one temporary-file write per page
  // per row, in memory it is a page copy.
  Exec(db_, "PRAGMA temp_store=MEMORY;");
  damage_.clear();
  const QuickCheck check = file ? RunQuickCheck(db_) : QuickCheck{};
  rc = check.damaged ? SQLITE_CORRUPT : RunSchemaLocked();
  if (rc == 0) rc = EnsureDbGenerationLocked();
  if (rc != 0) {
    // Damage, whichever step met it first: the store is not used as it is.
    const int last = sqlite3_errcode(db_);
    if (check.damaged || IsDamage(rc) || IsDamage(last)) {
      damage_ = check.damaged ? check.detail : MsgOr(db_, "database disk image is malformed");
      if (!IsDamage(rc)) rc = IsDamage(last) ? (last & 0xff) : SQLITE_CORRUPT;
    }
    // A file refused is left exactly as it is: nothing of this connection's
    // log is copied into it.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
    take_back();
    return rc;
  }
  if (file) ReportUnchecked(check, path);
  file_path_ = file ? path : std::string();
  triggers_.Attach(db_);
  // The counts an earlier run, or anyone since, left are compared with the
  // rows once, now. A comparison that cannot run leaves them untrusted: the
  // first operation that needs them compares again.
  counts_checked_at_ = -1;
  if (const int counted = TrustCountsLocked(false); counted != 0) {
    log_warnf("event database: the kept event counts could not be compared with the rows (rc=%d); they are compared "
              "again before they are used\n",
              counted);
  }
  if (file) {
    checkpointer_ = std::make_unique<WalCheckpointer>();
    if (const int ck = checkpointer_->Start(db_, path); ck != SQLITE_OK) {
      log_printf("event database: WAL checkpoints stay on the writing connection (rc=%d)\n", ck);
      checkpointer_.reset();
    }
  }
  return 0;
}

int DidizodeConfig::TrustCountsLocked(bool in_transaction, bool recheck) {
  int64_t version = -1;
  if (const int rc = store_sql::QueryInt64(db_, "PRAGMA data_version", version); rc != 0) return rc;
  if (!recheck && version == counts_checked_at_) return 0;
  // One state for the comparison and the recount: no other writer between.
  if (!in_transaction) {
    if (const int rc = Exec(db_, "BEGIN IMMEDIATE"); rc != SQLITE_OK) return rc;
  }
  event_counts::RowCheck check;
  int rc = event_counts::CheckAgainstRows(db_, check);
  if (rc == 0 && !check.agree) rc = event_counts::Recount(db_);
  if (!in_transaction) {
    if (rc == 0) rc = Exec(db_, "COMMIT");
    if (rc != 0) Exec(db_, "ROLLBACK");
  }
  if (rc != 0) return rc;
  if (!check.agree) {
    log_warnf("event database: the kept event counts do not match the rows (%s); they are counted again from the "
              "rows, and nothing was removed on their word\n",
              check.detail.c_str());
  }
  // Our own writes leave the version as it is: only someone else's change
  // asks for another comparison.
  counts_checked_at_ = version;
  return 0;
}

void DidizodeConfig::ReleaseMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_) sqlite3_db_release_memory(db_);
}

void DidizodeConfig::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void DidizodeConfig::CloseLocked() {
  checkpointer_.reset();
  batch_statements_.Clear();
  triggers_.Detach();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  file_path_.clear();
}

DidizodeConfig::Replacement DidizodeConfig::ReplaceDamaged(const std::string& path, int64_t now_seconds,
                                                          const std::string& damage) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!damage.empty()) damage_ = damage;
  return ReplaceDamagedLocked(path, now_seconds);
}

DidizodeConfig::Replacement DidizodeConfig::ReplaceDamagedLocked(const std::string& path, int64_t now_seconds) {
  Replacement out;
  const std::string damage = damage_;
  // The last connection to close would copy its write-ahead log into the
  // damaged file: it is kept as it is, its log beside it.
  checkpointer_.reset();
  if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  CloseLocked();
  out.set_aside = store_files::SetAsideDamaged(path, now_seconds, &out.error);
  char line[1024];
  if (out.set_aside.empty()) {
    std::snprintf(line, sizeof line,
                  "event database %s is damaged (%s) and cannot be moved aside (%s): it is left as it is, "
                  "and events are kept in memory only until the next start",
                  path.c_str(), damage.c_str(), out.error.c_str());
  } else {
    set_aside_ = out.set_aside;
    out.rc = InitLocked(path);
    std::snprintf(line, sizeof line, "event database %s is damaged (%s); kept as %s, %s", path.c_str(),
                  damage.c_str(), out.set_aside.c_str(),
                  out.rc == 0 ? "starting a fresh event store"
                              : "and no fresh store opens in its place: events are kept in memory only until the "
                                "next start");
  }
  log_warnf("%s", line);
  if (out.set_aside.empty() || out.rc != 0) {
    out.rc = InitLocked(":memory:");
    out.in_memory = out.rc == 0;
  }
  damage_ = damage;
  if (out.rc != 0) return out;
  // The damaged file (where it is now) still yields the device id and the
  // user's choices.
  out.settings_carried = CarrySettingsLocked(out.set_aside.empty() ? path : out.set_aside);
  // Whatever else the damaged file held (the organisation's cached policy)
  // is not in this store: later starts are told so (kReplacedAtKey).
  SetConfigLocked(kReplacedAtKey, vantorell::utc_text::FormatString(now_seconds));
  return out;
}

std::vector<std::pair<std::string, std::string>> DidizodeConfig::SettingsLocked() const {
  std::vector<std::pair<std::string, std::string>> settings;
  if (!db_) return settings;
  Stmt q(db_, "SELECT key, value FROM config WHERE key <> 'db_generation'");
  while (q.ok() && q.Step() == SQLITE_ROW) {
    if (!q.ColumnIsNull(0) && !q.ColumnIsNull(1)) settings.emplace_back(q.ColumnText(0), q.ColumnText(1));
  }
  return settings;
}

std::string DidizodeConfig::CarryFromSetAsideCopy(const std::string& path, int64_t now_seconds, int* carried) {
  const auto lock = Lock();
  return CarryFromSetAsideCopyLocked(path, now_seconds, carried);
}

std::string DidizodeConfig::CarryFromSetAsideCopyLocked(const std::string& path, int64_t now_seconds, int* carried) {
  const std::vector<std::string> copies = store_files::SetAsideCopies(path);
  if (copies.empty()) return std::string();
  const int count = CarrySettingsLocked(copies.front());
  if (carried) *carried = count;
  // What else the copy held is not in this store: later starts are told so.
  std::string replaced;
  if (GetConfigLocked(kReplacedAtKey, replaced) == 0 && replaced.empty()) {
    SetConfigLocked(kReplacedAtKey, vantorell::utc_text::FormatString(now_seconds));
  }
  return copies.front();
}

int DidizodeConfig::CarrySettingsFrom(const std::string& kept) {
  const auto lock = Lock();
  return CarrySettingsLocked(kept);
}

int DidizodeConfig::CarrySettingsLocked(const std::string& kept) {
  const store_files::KeptRows rows = store_files::ReadKeptRows(kept);
  int carried = 0;
  for (const auto& [key, value] : rows.settings) {
    if (SetConfigLocked(key, value) == 0) ++carried;
  }
  // An older version cached the organisation's policy here only: carried so
  // the start reads it once into the policy's own file.
  int policy = 0;
  const std::string updated_at = NowIso();
  for (const store_files::KeptRows::PolicyRow& row : rows.policy) {
    Stmt q(db_, "INSERT OR REPLACE INTO cached_policy(policy_type, policy_json, version, updated_at) VALUES(?,?,?,?)");
    if (!q.ok()) break;
    q.BindText(1, row.type);
    q.BindText(2, row.json);
    q.BindInt(3, row.version);
    q.BindText(4, updated_at);
    if (q.Step() == SQLITE_DONE) ++policy;
  }
  if (carried > 0 || policy > 0) {
    log_printf("event database: %d settings and %d cached policy parts carried over from %s\n", carried, policy,
               kept.c_str());
  }
  return carried;
}

int DidizodeConfig::AddColumnIfMissing(sqlite3* db, const std::string& table, const std::string& column,
                                       const std::string& declaration) {
  if (ColumnExists(db, table, column)) return 0;
  // Table and column names come from the fixed lists above, never from input.
  const std::string sql = "ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration;
  std::string msg;
  const int rc = Exec(db, sql.c_str(), &msg);
  if (ColumnExists(db, table, column)) return 0;
  std::fprintf(stderr,
               "didizode_config: ALTER TABLE %s ADD COLUMN %s failed (rc=%d, msg=%s); %s.%s column missing "
               "\xE2\x80\x94 refusing to start rather than silently losing data\n",
               table.c_str(), column.c_str(), rc, msg.empty() ? "(no message)" : msg.c_str(), table.c_str(),
               column.c_str());
  return (rc == 0 || rc == 1) ? 1 : rc;
}

int DidizodeConfig::RunSchemaLocked() {
  int rc = Exec(db_, kCreateScript);
  if (rc != SQLITE_OK) return rc;
  for (const auto& c : kEventColumnsFirst) {
    if ((rc = AddColumnIfMissing(db_, "event", c.name, c.declaration)) != 0) return rc;
  }
  rc = Exec(db_,
            "CREATE INDEX IF NOT EXISTS idx_event_owner ON event(owner_sid, id) WHERE owner_sid != '';"
            "CREATE INDEX IF NOT EXISTS idx_event_significant ON event(id) WHERE action='denied' OR rule_id != 0;");
  if (rc != SQLITE_OK) return rc;
  for (const auto& c : kEventColumnsNetwork) {
    if ((rc = AddColumnIfMissing(db_, "event", c.name, c.declaration)) != 0) return rc;
  }
  // A later schema step that fails is logged and stops the start-up.
  const auto create = [this](const char* what, const char* sql) {
    if (Exec(db_, sql) == SQLITE_OK) return true;
    std::fprintf(stderr, "didizode_config: create %s failed: %s\n", what, MsgOr(db_, "(null)"));
    return false;
  };
  if (!create("idx_event_sysext_uuid",
              "CREATE UNIQUE INDEX IF NOT EXISTS idx_event_sysext_uuid ON event(sysext_event_uuid)"
              " WHERE sysext_event_uuid IS NOT NULL AND sysext_event_uuid != '';")) {
    return 1;
  }
  if (!create("rollup table/indexes",
              "CREATE INDEX IF NOT EXISTS idx_event_rollup_uid ON event(rollup_uid) WHERE rollup_uid != '';"
              "CREATE TABLE IF NOT EXISTS rollup (id INTEGER PRIMARY KEY AUTOINCREMENT,"
              " rollup_uid TEXT NOT NULL UNIQUE, window_start TEXT NOT NULL, window_end TEXT NOT NULL,"
              " event_type TEXT NOT NULL, action TEXT NOT NULL, source TEXT NOT NULL DEFAULT '',"
              " matched_rule_id TEXT NOT NULL DEFAULT '', path_bucket TEXT NOT NULL DEFAULT '',"
              " count INTEGER NOT NULL, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL,"
              " exemplar_event_uids TEXT NOT NULL DEFAULT '[]', dropped_raw_count INTEGER NOT NULL DEFAULT 0,"
              " uploaded INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
              "CREATE INDEX IF NOT EXISTS idx_rollup_uploaded ON rollup(uploaded) WHERE uploaded = 0;")) {
    return 1;
  }
  if (!create("raw_pull table",
              "CREATE TABLE IF NOT EXISTS raw_pull (request_uid TEXT PRIMARY KEY, from_ts TEXT NOT NULL,"
              " to_ts TEXT NOT NULL, expires_at INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'active',"
              " rows_sent INTEGER NOT NULL DEFAULT 0);")) {
    return 1;
  }
  if ((rc = AddColumnIfMissing(db_, "break_glass", "expires_at", "INTEGER NOT NULL DEFAULT 0")) != 0) return rc;
  if ((rc = AddColumnIfMissing(db_, "break_glass", "minutes", "INTEGER NOT NULL DEFAULT 0")) != 0) return rc;
  // The row cap removes ordinary rows in "uploaded DESC, id ASC" order and
  // replay rows by id. With pending and local-only rows walked by id from
  // their floors, this partial index of every other upload state lets the
  // purge walk rows in that order instead of sorting the table; new rows are
  // pending or local-only, so inserts never touch it. An older daemon's
  // index also held every local-only row.
  if (!create("idx_event_upload_moved",
              "CREATE INDEX IF NOT EXISTS idx_event_upload_moved ON event(uploaded DESC)"
              " WHERE uploaded <> 0 AND uploaded <> 2;"
              "DROP INDEX IF EXISTS idx_event_upload_state;")) {
    return 1;
  }
  if ((rc = event_counts::EnsureSchema(db_)) != 0) {
    std::fprintf(stderr, "didizode_config: create event counts failed: %s\n", MsgOr(db_, "(null)"));
    return rc;
  }
  // Pending and local-only rows are found from their floors; an older
  // daemon indexed pending rows, at an entry per event.
  if ((rc = event_scan_floor::EnsureSchema(db_)) != 0 ||
      (rc = Exec(db_, "DROP INDEX IF EXISTS idx_event_uploaded")) != SQLITE_OK) {
    std::fprintf(stderr, "didizode_config: create the upload states' floors failed: %s\n", MsgOr(db_, "(null)"));
    return rc;
  }
  return 0;
}

int DidizodeConfig::EnsureDbGenerationLocked() {
  {
    Stmt q(db_, "SELECT value FROM config WHERE key='db_generation'");
    if (!q.ok()) return q.prepare_rc();
    if (q.Step() == SQLITE_ROW) {
      db_generation_ = q.ColumnText(0);
      return 0;
    }
  }
  char uuid[40];
  if (!vantorell::uuid::Generate(uuid, sizeof uuid)) return 1;
  {
    Stmt ins(db_, "INSERT OR IGNORE INTO config(key,value) VALUES('db_generation',?)");
    if (!ins.ok()) return ins.prepare_rc();
    ins.BindText(1, uuid);
    const int rc = ins.Step();
    if (rc != SQLITE_DONE) return rc;
    if (sqlite3_changes(db_) > 0) {
      db_generation_ = uuid;
      return 0;
    }
  }
  Stmt again(db_, "SELECT value FROM config WHERE key='db_generation'");
  if (again.ok() && again.Step() == SQLITE_ROW) {
    db_generation_ = again.ColumnText(0);
    return 0;
  }
  return 1;
}

int DidizodeConfig::GetConfig(const std::string& key, std::string& value, bool* found) {
  const auto lock = Lock();
  return GetConfigLocked(key, value, found);
}

int DidizodeConfig::GetConfigLocked(const std::string& key, std::string& value, bool* found) {
  if (found) *found = false;
  if (!db_) return kNotOpen;
  Stmt q(db_, "SELECT value FROM config WHERE key = ?");
  if (!q.ok()) return q.prepare_rc();
  q.BindText(1, key);
  const int rc = q.Step();
  if (rc == SQLITE_ROW) {
    value = q.ColumnText(0);
    if (found) *found = true;
    return 0;
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

int DidizodeConfig::SetConfig(const std::string& key, const std::string& value) {
  const auto lock = Lock();
  return SetConfigLocked(key, value);
}

int DidizodeConfig::SetConfigLocked(const std::string& key, const std::string& value) {
  if (!db_) return kNotOpen;
  Stmt q(db_, "INSERT INTO config(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!q.ok()) return q.prepare_rc();
  q.BindText(1, key);
  q.BindText(2, value);
  const int rc = q.Step();
  return rc == SQLITE_DONE ? 0 : rc;
}

int DidizodeConfig::SaveCachedPolicy(const std::string& process_acl, const std::string& file_acl,
                                     const std::string& agent_settings, const std::string& network_acl,
                                     int32_t version) {
  const std::string updated_at = NowIso();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  Stmt up(db_,
          "INSERT INTO cached_policy(policy_type, policy_json, version, updated_at) VALUES(?,?,?,?)"
          " ON CONFLICT(policy_type) DO UPDATE SET policy_json=excluded.policy_json,"
          " version=excluded.version, updated_at=excluded.updated_at");
  if (!up.ok()) {
    rc = up.prepare_rc();
    Exec(db_, "ROLLBACK");
    return rc;
  }
  auto upsert = [&](const char* type, const std::string& json) {
    up.Reset();
    up.BindText(1, type);
    up.BindText(2, json);
    up.BindInt(3, version);
    up.BindText(4, updated_at);
    const int step = up.Step();
    return step == SQLITE_DONE ? 0 : step;
  };
  const std::pair<const char*, const std::string*> parts[] = {
      {"process_acl", &process_acl}, {"file_acl", &file_acl}, {"agent_settings", &agent_settings}};
  for (const auto& [type, text] : parts) {
    if (text->empty()) continue;
    if ((rc = upsert(type, *text)) != 0) break;
  }
  if (rc == 0) rc = upsert("network_acl", network_acl);
  up.Finalize();
  if (rc == 0) rc = Exec(db_, "COMMIT");
  if (rc != 0) Exec(db_, "ROLLBACK");
  return rc;
}

int DidizodeConfig::LoadCachedPolicy(std::string& process_acl, std::string& file_acl, std::string& agent_settings,
                                     std::string& network_acl, bool& network_acl_present, int32_t& version) {
  process_acl.clear();
  file_acl.clear();
  agent_settings.clear();
  network_acl.clear();
  network_acl_present = false;
  version = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt q(db_, "SELECT policy_type, policy_json, version FROM cached_policy");
  if (!q.ok()) return q.prepare_rc();
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    const int32_t row_version = static_cast<int32_t>(q.ColumnInt64(2));
    if (row_version > version) version = row_version;
    if (q.ColumnIsNull(0) || q.ColumnIsNull(1)) continue;
    const std::string type = q.ColumnText(0);
    if (type == "process_acl") process_acl = q.ColumnText(1);
    else if (type == "file_acl") file_acl = q.ColumnText(1);
    else if (type == "agent_settings") agent_settings = q.ColumnText(1);
    else if (type == "network_acl") {
      network_acl = q.ColumnText(1);
      network_acl_present = true;
    }
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

int DidizodeConfig::SaveCachedOverride(const std::string& json, int32_t version) {
  const std::string updated_at = NowIso();
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt q(db_, "INSERT OR REPLACE INTO cached_override(id, policy_json, version, updated_at) VALUES(1,?,?,?)");
  if (!q.ok()) return q.prepare_rc();
  q.BindText(1, json);
  q.BindInt(2, version);
  q.BindText(3, updated_at);
  const int rc = q.Step();
  return rc == SQLITE_DONE ? 0 : rc;
}

int DidizodeConfig::LoadCachedOverride(std::string& json, int32_t& version) {
  version = 0;
  const auto lock = Lock();
  if (!db_) return kNotOpen;
  Stmt q(db_, "SELECT policy_json, version FROM cached_override WHERE id = 1");
  if (!q.ok()) return q.prepare_rc();
  const int rc = q.Step();
  if (rc == SQLITE_ROW) {
    json = q.ColumnText(0);
    version = static_cast<int32_t>(q.ColumnInt64(1));
    return 0;
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

const char* DidizodeConfig::SignificantPredicateSql() {
  return " AND (event_type GLOB '*_allowed' OR event_type GLOB '*_denied' OR event_type GLOB '*_logged'"
         " OR event_type GLOB '*_log' OR event_type GLOB '*_allow' OR event_type GLOB '*_deny')"
         " AND (action='denied' OR rule_id != 0)";
}

namespace vantorell {
bool DbFloodDetected(int64_t rows, int64_t cap, int64_t window_seconds) {
  return cap > 0 && window_seconds >= 0 && window_seconds <= 21599 && rows * 10 >= cap * 9;
}
}  // namespace vantorell
