#include "daemon/store/event_store_opening.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "daemon/core/base/logger.h"
#include "daemon/store/database_files.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/sqlite_stmt.h"

namespace vantorell {
namespace {

bool IsFilePath(const std::string& path) { return !path.empty() && path != ":memory:"; }

// What a copy that cannot be used as the store still yields, read without
// writing to it: a read-only connection never checkpoints its write-ahead
// log into the kept file. The store's own generation id is not carried: the
// fresh store's rows are not the kept one's.
struct CarriedRows {
  std::vector<std::pair<std::string, std::string>> settings;
  // The organisation's policy as an older version cached it (type, text,
  // version): read once into the policy's own file at start.
  struct PolicyRow {
    std::string type;
    std::string json;
    int32_t version = 0;
  };
  std::vector<PolicyRow> policy;
  bool empty() const { return settings.empty() && policy.empty(); }
};

CarriedRows ReadRowsFrom(const std::string& name, int flags) {
  CarriedRows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    store_sql::Stmt q(db, "SELECT key, value FROM config WHERE key <> 'db_generation'");
    while (q.ok() && q.Step() == SQLITE_ROW) {
      if (!q.ColumnIsNull(0) && !q.ColumnIsNull(1)) rows.settings.emplace_back(q.ColumnText(0), q.ColumnText(1));
    }
    store_sql::Stmt p(db, "SELECT policy_type, policy_json, version FROM cached_policy");
    while (p.ok() && p.Step() == SQLITE_ROW) {
      if (p.ColumnIsNull(0) || p.ColumnIsNull(1)) continue;
      rows.policy.push_back({p.ColumnText(0), p.ColumnText(1), static_cast<int32_t>(p.ColumnInt64(2))});
    }
  }
  sqlite3_close(db);
  return rows;
}

CarriedRows ReadableRows(const std::string& kept) {
  CarriedRows rows = ReadRowsFrom(kept, SQLITE_OPEN_READONLY);
  if (!rows.empty()) return rows;
  // On a full disk even a reader cannot make the shared-memory file a
  // write-ahead log needs: the file is then read as it stands on disk.
  char* uri = sqlite3_mprintf("file:%s?immutable=1", kept.c_str());
  if (uri != nullptr) rows = ReadRowsFrom(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  sqlite3_free(uri);
  return rows;
}

// The settings and cached policy rows the kept copy yields, written into the
// store now in use.
void CarrySettings(DidizodeConfig& store, const std::string& from, EventStoreOpening& out) {
  const CarriedRows rows = ReadableRows(from);
  for (const auto& [key, value] : rows.settings) {
    if (store.SetConfig(key, value) == 0) ++out.settings_carried;
  }
  for (const CarriedRows::PolicyRow& row : rows.policy) {
    if (store.PutCachedPolicyRow(row.type, row.json, row.version) == 0) ++out.policy_rows_carried;
  }
  if (out.settings_carried > 0 || out.policy_rows_carried > 0) {
    log_printf("event database: %d settings and %d cached policy parts carried over from %s\n", out.settings_carried,
               out.policy_rows_carried, from.c_str());
  }
}

// Enforcement must not wait for a disk: events are kept in memory until the
// next start, which tries the file again. The settings a readable copy still
// yields (device id, retention) are carried over; `settings_from` empty:
// none.
void KeepEventsInMemory(DidizodeConfig& store, const std::string& path, const std::string& settings_from,
                        EventStoreOpening& out) {
  out.rc = store.Init(":memory:");
  if (out.rc != 0) {
    log_printf("Error: not even an in-memory event store could be opened (rc=%d)\n", out.rc);
    return;
  }
  out.in_memory = true;
  log_printf("Error: events are kept in memory only until the next start: no event database can be written at %s\n",
             path.c_str());
  if (!settings_from.empty()) CarrySettings(store, settings_from, out);
}

}  // namespace

EventStoreOpening OpenEventStore(DidizodeConfig& store, const std::string& path, int64_t now_seconds) {
  EventStoreOpening out;
  struct stat st {};
  const bool existed = IsFilePath(path) && ::lstat(path.c_str(), &st) == 0;
  out.rc = store.Init(path);
  if (out.rc == 0) {
    out.created = IsFilePath(path) && !existed;
    out.damage_kept = store.damage_kept();
    if (out.damage_kept) out.damage = store.damage();
    return out;
  }
  if (!IsFilePath(path)) return out;
  if (!DidizodeConfig::IsDamageCode(out.rc)) {
    // Not damaged, and still not usable (a full disk, a folder that is not
    // there, a link at one of its names): left exactly as it is. Only a
    // regular file at the name is read for its settings.
    log_printf("Error: event database %s cannot be opened (rc=%d)\n", path.c_str(), out.rc);
    KeepEventsInMemory(store, path, existed && S_ISREG(st.st_mode) ? path : std::string(), out);
    return out;
  }

  out.damage = store.damage();
  std::string error;
  const std::string kept = store_files::SetAsideDamaged(path, now_seconds, &error);
  if (kept.empty()) {
    log_printf("Error: event database %s is damaged (rc=%d: %s) and cannot be moved aside: %s\n", path.c_str(),
               out.rc, out.damage.c_str(), error.c_str());
    // Left where it is, untouched: read only for the settings it yields.
    KeepEventsInMemory(store, path, path, out);
    return out;
  }
  log_printf("Error: event database %s is damaged (rc=%d: %s); kept as %s, starting a fresh event store\n",
             path.c_str(), out.rc, out.damage.c_str(), kept.c_str());
  out.set_aside = kept;
  out.rc = store.Init(path);
  if (out.rc != 0) {
    log_printf("Error: a fresh event store at %s cannot be opened either (rc=%d)\n", path.c_str(), out.rc);
    KeepEventsInMemory(store, path, kept, out);
    return out;
  }
  CarrySettings(store, kept, out);
  return out;
}

}  // namespace vantorell
