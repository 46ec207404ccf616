// What the daemon object uses of the event store and its writer, so the
// daemon's control flow does not depend on the store's own headers. The one
// implementation over the real store lives in the composition root
// (daemon/orvaned/daemon_store_adapter.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/base/enforcement_event.h"

namespace vantorell {

struct CachedPolicyTexts {
  std::string process_acl;
  std::string file_acl;
  std::string agent_settings;
  std::string network_acl;
  bool network_acl_present = false;
  int32_t version = 0;
};

// One server request to upload rolled-up rows raw: "active" while its rows
// are replayed, then "done" or "expired" until the server has stored the
// result.
struct RawPullRow {
  std::string request_uid;
  std::string from_ts;  // ISO-8601 UTC
  std::string to_ts;
  int64_t expires_at = 0;  // epoch seconds
  std::string status;
  int64_t rows_sent = 0;
};

class IDaemonEventStore {
 public:
  virtual ~IDaemonEventStore() = default;
  // Opens the database (WAL, busy timeout, incremental vacuum, 0600, schema);
  // 0 or the SQLite error code.
  virtual int Open(const std::string& db_path) = 0;
  virtual void Close() = 0;
  // Open found the database damaged and started a fresh one in its place (a
  // new file, or memory when no file could be written): whatever it held
  // (the organisation's cached policy too) is not at hand.
  virtual bool ReplacedDamagedStore() const { return false; }
  // No database file was there at this start: what it would have held is
  // not known from it.
  virtual bool CreatedAtThisStart() const { return false; }
  // An earlier run kept this store in memory (a file beside the database
  // says so): the notes it made meanwhile (a policy kept, a list written, a
  // policy admitted) may be missing from the database, which then cannot
  // say they never were.
  virtual bool NotesKeptInMemoryBefore() const { return false; }
  // The notes this run made are in the database file: what said an earlier
  // run's may be missing goes. False while the store is in memory (nothing
  // is in the file yet); true once nothing more is to be done, the mark
  // gone or left for the next start (it cannot go, or notes this run kept
  // in memory did not reach the file; said once).
  virtual bool NotesAreInTheFile() { return true; }
  virtual int GetConfig(const std::string& key, std::string& value) = 0;
  virtual int SetConfig(const std::string& key, const std::string& value) = 0;
  virtual int LoadCachedPolicy(CachedPolicyTexts& out) = 0;
  virtual int LoadCachedOverride(std::string& json, int32_t& version) = 0;
  // The override last received from the management server; 0 or the
  // store's failure code (21: no store). The organisation's policy is kept
  // in its own file: LoadCachedPolicy reads an older version's rows, once.
  virtual int SaveCachedOverride(const std::string& json, int32_t version) {
    (void)json;
    (void)version;
    return 21;
  }
  // Raw pulls; each returns 0 or the store's failure code (21: no store).
  // Every request in insertion order.
  virtual int GetRawPulls(std::vector<RawPullRow>& out) {
    out.clear();
    return 21;
  }
  // Records a new request "active" and marks at most `limit` rolled-up rows
  // of its window for replay; a known uid is left alone (`accepted` false).
  virtual int AcceptRawPull(const std::string& request_uid, const std::string& from_ts, const std::string& to_ts,
                            int64_t expires_at, bool& accepted, int64_t& marked, int limit) {
    (void)request_uid, (void)from_ts, (void)to_ts, (void)expires_at, (void)limit;
    accepted = false;
    marked = 0;
    return 21;
  }
  virtual int SetRawPullStatus(const std::string& request_uid, const std::string& status) {
    (void)request_uid, (void)status;
    return 21;
  }
  virtual int DeleteRawPull(const std::string& request_uid) {
    (void)request_uid;
    return 21;
  }
  // Rows marked for replay go back to their rolled-up (or pending) state.
  virtual int RevertReplayRows(int64_t& changed) {
    changed = 0;
    return 21;
  }
  // Finished requests more than a week past their expiry go.
  virtual int PurgeStaleRawPulls(int64_t now, int64_t& deleted) {
    (void)now;
    deleted = 0;
    return 21;
  }

  // Rows waiting for upload; -1 when unknown.
  virtual int64_t PendingEventCount() { return -1; }
  virtual int64_t PendingRollupCount() { return -1; }
  virtual int CountLegacyAmbiguousLocalRows(long long& count) = 0;

  // Where stored rows go live (the control server's event stream), as one
  // JSON object per row. Set before the writer starts.
  virtual void SetStoredRowSink(std::function<void(const std::string& json)> sink) = 0;
  // Whether anyone listens to the sink right now; when it answers false the
  // row is not turned into JSON at all. Unset: always.
  virtual void SetStoredRowDemand(std::function<bool()> wanted) { (void)wanted; }

  // Event writer. `uploaded` is the upload state (0 pending, 2 never).
  virtual bool CreateWriter(size_t queue_capacity) = 0;
  virtual void SetWriterRetentionOverride(int32_t days, int64_t max_rows) = 0;
  // The organisation's retention and row cap are not known (its settings
  // lost, or read from an older copy): nothing is removed by age or by
  // count until SetWriterRetentionOverride gives them. Not virtual-pure so
  // stores without a writer need not say it.
  virtual void HoldWriterRetention() {}
  virtual int StartWriter() = 0;
  virtual void StopWriter() = 0;
  virtual bool HasWriter() const = 0;
  virtual void EnqueueEvent(const EnforcementEvent& event, int uploaded) = 0;
  // Direct insert when there is no writer; the new row id or 0. The row
  // also goes to the live event stream.
  virtual int64_t InsertEventNow(const EnforcementEvent& event, int uploaded) = 0;
  // Direct insert that the live event stream never sees: records of the
  // daemon's own dealings with the management server, stored at once even
  // while the writer is backed up. The new row id or 0.
  virtual int64_t InsertEventOffStream(const EnforcementEvent& event, int uploaded) = 0;
};

// A store that cannot be opened: the daemon's default when no store is
// wired in (Init then fails at the database step).
std::unique_ptr<IDaemonEventStore> MakeUnavailableEventStore();

}  // namespace vantorell
