// The daemon's event store over the real SQLite store and its writer. The
// daemon object sees only its seam; the composition root keeps the concrete
// object and hands the store and writer to the adapters that need them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/base/daemon_store_seam.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_store_failures.h"
#include "daemon/store/event_store_opening.h"

class EventWriter;
struct EventRecord;

namespace vantorell {

class DaemonEventStore final : public IDaemonEventStore {
 public:
  DaemonEventStore();
  ~DaemonEventStore() override;

  int Open(const std::string& db_path) override;
  void Close() override;
  // In memory too: the store in use holds nothing of the damaged one; and a
  // store that once replaced a damaged one (at an earlier start or while in
  // use) may lack what that one held.
  bool ReplacedDamagedStore() const override {
    return !opening_.set_aside.empty() || opening_.in_memory || replaced_before_ || notes_in_memory_before_;
  }
  bool CreatedAtThisStart() const override { return opening_.created; }
  bool NotesKeptInMemoryBefore() const override { return notes_in_memory_before_; }
  bool NotesAreInTheFile() override;
  // "<folder of db_path>/event_store_notes_in_memory": there while a run
  // keeps, or kept, this store's notes in memory only.
  static std::string NotesInMemoryPathFor(const std::string& db_path);
  int GetConfig(const std::string& key, std::string& value) override;
  int SetConfig(const std::string& key, const std::string& value) override;
  int LoadCachedPolicy(CachedPolicyTexts& out) override;
  int LoadCachedOverride(std::string& json, int32_t& version) override;
  int SaveCachedOverride(const std::string& json, int32_t version) override;
  int64_t PendingEventCount() override { return store_.PendingEventCount(); }
  int64_t PendingRollupCount() override { return store_.PendingRollupCount(); }
  int CountLegacyAmbiguousLocalRows(long long& count) override;
  void SetStoredRowSink(std::function<void(const std::string&)> sink) override;
  void SetStoredRowDemand(std::function<bool()> wanted) override;
  bool CreateWriter(size_t queue_capacity) override;
  void SetWriterRetentionOverride(int32_t days, int64_t max_rows) override;
  void HoldWriterRetention() override;
  int StartWriter() override;
  void StopWriter() override;
  bool HasWriter() const override;
  void EnqueueEvent(const EnforcementEvent& event, int uploaded) override;
  int GetRawPulls(std::vector<RawPullRow>& out) override;
  int AcceptRawPull(const std::string& request_uid, const std::string& from_ts, const std::string& to_ts,
                    int64_t expires_at, bool& accepted, int64_t& marked, int limit) override;
  int SetRawPullStatus(const std::string& request_uid, const std::string& status) override;
  int DeleteRawPull(const std::string& request_uid) override;
  int RevertReplayRows(int64_t& changed) override;
  int PurgeStaleRawPulls(int64_t now, int64_t& deleted) override;
  int64_t InsertEventNow(const EnforcementEvent& event, int uploaded) override;
  int64_t InsertEventOffStream(const EnforcementEvent& event, int uploaded) override;

  // The SQLite store itself, for adapters that read or write their own rows
  // (it lives as long as this object).
  DidizodeConfig& db() { return store_; }
  // The event writer; null before CreateWriter.
  EventWriter* writer() { return writer_.get(); }
  // How the database opened: a damaged file set aside or kept, a new one.
  const EventStoreOpening& opening() const { return opening_; }
  // Events the store refused, through the writer or stored at once, across
  // restarts until a store that keeps them took the record of their loss;
  // and since when (ISO-8601 UTC; empty with none).
  uint64_t StoreFailureCount() const;
  std::string StoreFailuresSince() const;
  // False when what earlier runs could not store is not known (their count
  // did not read, or was missing beside the store).
  bool EarlierStoreFailuresKnown() const;
  // The capture-time upload state of a record by its source. Until it is
  // set, the record of lost events waits.
  void SetUploadState(std::function<int(const std::string& source)> upload_state);
  // `count` events that reached the daemon and could not be stored (a
  // filter event file that does not parse): counted with those the store
  // refused, until their record is stored.
  void CountNotStored(uint64_t count);
  // Stores the record of how many events could not be stored, once a store
  // that keeps its events takes it; the count then starts again. Tried
  // after each batch the writer stores, and here at once.
  void RecordLostEvents();
  // Called on the writer thread after it stored a batch in a store that
  // keeps its events: the moment to try again what the store refused.
  void WhenStoreTakesRows(std::function<void()> hook);
  // Whether the store holds a row of `event`'s type and action with its
  // time and target; nullopt while it cannot tell (events kept in memory,
  // a read that failed). A target that is a JSON object also matches a
  // stored one carrying further members after its own (an end recorded
  // with its reason).
  std::optional<bool> HoldsRecord(const EnforcementEvent& event);
  // The targets of every stored row of `event_type` with `action`, oldest
  // first; nullopt while the store cannot tell (as HoldsRecord).
  std::optional<std::vector<std::string>> TargetsOf(const std::string& event_type, const std::string& action);
  // The same rows' times ("YYYY-MM-DDTHH:MM:SSZ"), oldest first.
  std::optional<std::vector<std::string>> TimesOf(const std::string& event_type, const std::string& action);

 private:
  // One column (`field` of each row) of every stored row of `event_type`
  // with `action`, oldest first; nullopt while the store cannot tell.
  std::optional<std::vector<std::string>> ColumnOf(const std::string& event_type, const std::string& action,
                                                   std::string EventRecord::*field);
  // One stored row to the live stream, serialised only when someone listens.
  void Publish(const EventRecord& row);
  int64_t InsertRecord(const EventRecord& record);
  // On the writer thread while it is idle, at most every few seconds: with
  // the events in memory, the database is tried again (a disk that has room
  // again); once a store that keeps its events takes the record of the lost
  // ones, or opens in place of memory, what waited for it is tried again.
  void WhenIdle();
  // The database at the start's path in use in place of memory, when it
  // opens now. Only a path where nothing but regular files stand (a link or
  // a folder there is said once, at start).
  bool TryFileAgain();
  // As HoldsRecord; `same_time` false: at any time; `more_members`: as
  // HoldsRecord's JSON object targets.
  std::optional<bool> HoldsRow(const EventRecord& probe, bool same_time, bool more_members = false);
  // The record of lost events the count file still counts, stored already
  // by an earlier run stopped before the count was rewritten: taken off.
  // False while the store cannot tell (asked again before the next record).
  bool TakeLossRecordedBeforeStop();
  // The record of the `count` events lost since `since`.
  static std::string LossTarget(uint64_t count, const std::string& since);

  // The record of the events an earlier run kept in memory only, their
  // count not known (`mark_path`'s time as since when); and its storing,
  // under record_mutex_, once (nothing while it is not due or not stored).
  static std::string MemoryLossTarget(const std::string& mark_path);
  void RecordMemoryLossLocked();
  bool MemoryLossWaits() {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return !memory_loss_target_.empty();
  }

  // With the store in memory, the file that tells the next start this
  // run's notes may not reach the database (written once, before any note).
  void MarkNotesInMemory();

  DidizodeConfig store_;
  bool notes_in_memory_before_ = false;
  std::atomic<bool> notes_marked_{false};
  std::string db_path_;
  // The count of lost events read at start and its time, until the store
  // tells whether an earlier run recorded them already.
  uint64_t start_loss_count_ = 0;
  std::string start_loss_since_;
  std::chrono::steady_clock::time_point last_idle_try_{};
  EventStoreOpening opening_;
  bool replaced_before_ = false;
  std::unique_ptr<EventWriter> writer_;
  std::unique_ptr<EventStoreFailures> failures_;
  std::function<int(const std::string&)> upload_state_;
  std::function<void()> takes_rows_;
  std::mutex record_mutex_;  // one record of lost events at a time
  // The target of the record still due of an earlier run's events kept in
  // memory only (empty: none due).
  std::string memory_loss_target_;
  std::function<void(const std::string&)> sink_;
  std::function<bool()> wanted_;
};

std::unique_ptr<DaemonEventStore> MakeDaemonEventStore();

}  // namespace vantorell
