#include "daemon/store/event_store_opening.h"

#include <sys/stat.h>

#include <vector>

#include "daemon/core/base/logger.h"
#include "daemon/store/database_files.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/set_aside_copies.h"
#include "daemon/store/wal_check.h"

namespace vantorell {
namespace {

bool IsFilePath(const std::string& path) { return !path.empty() && path != ":memory:"; }

// Enforcement must not wait for a disk: events are kept in memory until the
// next start, which tries the file again. The settings a readable copy still
// yields (device id, retention) are carried over; `settings_from` empty:
// none.
void KeepEventsInMemory(DidizodeConfig& store, const std::string& path, const std::string& settings_from,
                        EventStoreOpening& out) {
  out.rc = store.Init(":memory:");
  if (out.rc != 0) {
    log_warnf("not even an in-memory event store could be opened (rc=%d)\n", out.rc);
    return;
  }
  out.in_memory = true;
  log_warnf("events are kept in memory only until the next start: no event database can be written at %s\n",
            path.c_str());
  if (!settings_from.empty()) out.settings_carried = store.CarrySettingsFrom(settings_from);
}

EventStoreOpening& Replaced(const DidizodeConfig::Replacement& replaced, EventStoreOpening& out) {
  out.rc = replaced.rc;
  out.set_aside = replaced.set_aside;
  out.in_memory = replaced.in_memory;
  out.settings_carried = replaced.settings_carried;
  return out;
}

bool Exists(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0;
}

// The first file that shows an earlier run kept a store at `path`; empty
// when none does.
std::string EarlierRunMark(const std::string& path, const std::vector<std::string>& marks) {
  if (const std::vector<std::string> copies = store_files::SetAsideCopies(path); !copies.empty()) {
    return copies.front();
  }
  for (const std::string& name : {path + "-wal", path + "-shm"}) {
    if (Exists(name)) return name;
  }
  for (const std::string& name : marks) {
    if (Exists(name)) return name;
  }
  return std::string();
}

}  // namespace

EventStoreOpening OpenEventStore(DidizodeConfig& store, const std::string& path, int64_t now_seconds,
                                 const std::vector<std::string>& earlier_run_marks) {
  EventStoreOpening out;
  struct stat st {};
  bool existed = IsFilePath(path) && ::lstat(path.c_str(), &st) == 0;
  // A set-aside a stop cut short is done again whole, with the newest pages.
  if (existed) {
    store_files::PutBackCutSetAside(path);
    existed = ::lstat(path.c_str(), &st) == 0;
  }
  // A store in use is never empty: its first page is written before
  // anything else. An empty file with no log is no store at all.
  struct stat wal {};
  if (existed && S_ISREG(st.st_mode) && st.st_size == 0 &&
      (::lstat((path + "-wal").c_str(), &wal) != 0 || (S_ISREG(wal.st_mode) && wal.st_size == 0))) {
    if (const std::string mark = EarlierRunMark(path, earlier_run_marks); !mark.empty()) {
      out.existed = true;
      out.damage = "the database file is empty where an earlier run kept a store (" + mark + " is there)";
      return Replaced(store.ReplaceDamaged(path, now_seconds, out.damage), out);
    }
    // A first start cut short before it made the store: this one makes it.
    existed = false;
  }
  out.existed = existed;
  // A log SQLite would drop, or read only up to a frame before a commit, is
  // damage: the store is set aside with it rather than opened without it.
  if (std::string why; existed && !store_files::WalValidates(path + "-wal", why)) {
    out.damage = "its write-ahead log does not validate (" + why + ")";
    return Replaced(store.ReplaceDamaged(path, now_seconds, out.damage), out);
  }
  out.rc = store.Init(path);
  if (out.rc == 0) {
    out.created = IsFilePath(path) && !existed;
    // No database where a damaged one was set aside: an earlier start could
    // make no fresh store in its place (a full disk) and kept the events in
    // memory. The settings and device id come from the copy, as they would
    // have then.
    if (const std::string kept = out.created ? store.CarryFromSetAsideCopy(path, now_seconds, &out.settings_carried)
                                             : std::string();
        !kept.empty()) {
      out.created = false;
      log_warnf("event database %s was not there beside the damaged copy %s: a fresh store starts with the %d "
                "settings that copy still yields\n",
                path.c_str(), kept.c_str(), out.settings_carried);
    }
    return out;
  }
  if (!IsFilePath(path)) return out;
  if (!DidizodeConfig::IsDamageCode(out.rc)) {
    // Not damaged, and still not usable (a full disk, a folder that is not
    // there, a link at one of its names): left exactly as it is. Only a
    // regular file at the name is read for its settings.
    log_warnf("event database %s cannot be opened (rc=%d)\n", path.c_str(), out.rc);
    // With no file at the name, the newest copy set aside beside it, as a
    // fresh store would.
    const std::vector<std::string> copies = existed ? std::vector<std::string>{} : store_files::SetAsideCopies(path);
    KeepEventsInMemory(store, path,
                       existed ? (S_ISREG(st.st_mode) ? path : std::string())
                               : (copies.empty() ? std::string() : copies.front()),
                       out);
    return out;
  }
  out.damage = store.damage();
  return Replaced(store.ReplaceDamaged(path, now_seconds), out);
}

}  // namespace vantorell
