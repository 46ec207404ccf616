// Stands between event producers and the store: producers Enqueue and
// return at once; the writer thread stores batches of up to 4096 records in
// one transaction each, hands every stored row (with its id) to the
// stored-row hook, and keeps the table within its retention limits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/store/didizode_config.h"
#include "daemon/store/event_queue.h"
#include "daemon/store/event_record.h"
#include "daemon/store/local_retention.h"

struct RetentionConfig {
  int64_t max_rows = 100000;
  int64_t row_slack = 1000;
  int64_t time_sweep_every_n = 1000;
  int32_t retention_days = 7;
  int32_t priority_reserve_pct = 5;
};

inline constexpr int64_t kTimeSweepEveryN = 1000;
inline constexpr size_t kEventWriterQueueCapacity = 4096;
inline constexpr size_t kEventWriterMaxBatch = 4096;
// Quiet this long after writing, the writer gives back what a burst left
// behind (see SetIdleMemoryRelease).
inline constexpr std::chrono::milliseconds kEventWriterIdleAfter{200};
// After the sweeps that follow inserts, free pages are handed back to the
// file system once they pass this share of the file; below it the next
// inserts reuse them.
inline constexpr int64_t kVacuumFreePagePercent = 25;

// A queue slot keeps the strings of the last record it carried, so that the
// next push copies into them without allocating; a slot that carried an
// unusually large record gives its buffers back instead, so a flood of long
// paths or argument chains does not stay resident.
struct TrimLargeEventRecordSlot {
  static constexpr size_t kKeepBytes = 2048;
  void operator()(EventRecord& slot) const;
};

class EventWriter {
 public:
  using StoredRowHook = std::function<void(const EventRecord&)>;

  EventWriter(DidizodeConfig* store, size_t queue_capacity = kEventWriterQueueCapacity);
  ~EventWriter();
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  // Called on the writer thread with each stored row (its `id` set). Set it
  // before Start.
  void SetStoredRowHook(StoredRowHook hook) { hook_ = std::move(hook); }
  // Called on the writer thread after each batch with how many of its
  // records were stored and how many the store refused. Set it before Start.
  void SetBatchOutcomeHook(std::function<void(size_t stored, uint64_t failed)> hook) { outcome_ = std::move(hook); }
  void SetRetentionConfig(const RetentionConfig& config);
  // The last step of going idle after writing, on the writer thread, once
  // the writer has given back its spare records and the store its page
  // cache; by default hands the process's free heap back to the system. Set
  // it before Start.
  void SetIdleMemoryRelease(std::function<void()> release) { idle_release_ = std::move(release); }
  // How long the queue stays empty before the writer counts as idle (tests
  // shorten it). Set it before Start.
  void SetIdleAfter(std::chrono::milliseconds quiet) { idle_after_ = quiet; }
  // Called on the writer thread each time the queue stayed empty for the
  // idle time: the moment for work that waits on the store, not on an
  // event. Set it before Start.
  void SetIdleTick(std::function<void()> tick) { idle_tick_ = std::move(tick); }

  // -1 without a store or after Stop; 0 when already running; otherwise runs the start-up
  // sweeps on this thread, starts the writer thread and returns 0 (-3 when
  // the thread cannot be created).
  int Start();
  // Writes what is queued, then joins the thread. Later Enqueues are refused.
  void Stop();
  // Blocks until nothing is queued or in flight (sweeps included).
  void Flush();
  // Copies the record into the queue; false (a counted drop) when refused.
  bool Enqueue(const EventRecord& record);

  uint64_t DropCount() const { return queue_.drops(); }
  // Records taken from the queue that the store refused (a full disk, a
  // damaged file): lost like drops, but after they were accepted.
  uint64_t StoreFailureCount() const { return store_failures_.load(); }
  bool running() const { return thread_.joinable(); }

  // Retention values set by other threads (atomic stores), then
  // RequestRetentionSweep() so the writer applies them on its next pass.
  // Local days of 0 mean none is known: no sweep by age runs on them.
  void SetLocalRetentionDays(int32_t days) { local_retention_days_.store(days); }
  // The local retention kept in the store: read before Start, so the start-up
  // sweep never runs on a default the user may have changed (none stored, or
  // a stored value that cannot be read, leaves 0).
  vantorell::LocalRetention LoadLocalRetention();
  // The user's retention (1..365): stored first, then applied with a sweep;
  // 0, or the store's failure code with nothing changed.
  int AcceptLocalRetentionDays(int32_t days);
  int32_t LocalRetentionDays() const { return local_retention_days_.load(); }
  // Whether the user's retention is set, none was ever stored, or the stored
  // one did not read (LocalRetentionDays is then 0 and nothing goes by age).
  vantorell::LocalRetention::State LocalRetentionState() const { return local_retention_state_.load(); }
  void SetOrgRetention(int32_t days, int64_t max_rows) {
    org_retention_days_.store(days);
    org_max_rows_.store(max_rows);
    org_retention_held_.store(false);
  }
  // The organisation's retention and row cap are not known: its days or
  // cap could be longer than the local or default ones, so no sweep removes
  // anything, by age or by count, until SetOrgRetention gives them.
  void HoldOrgRetention() { org_retention_held_.store(true); }
  bool OrgRetentionHeld() const { return org_retention_held_.load(); }
  void RequestRetentionSweep() { retention_changed_.store(true); }
  // The organisation's retention days (0: the organisation sets none).
  int32_t OrgRetentionDays() const { return org_retention_days_.load(); }
  bool retention_change_pending() const { return retention_changed_.load(); }

  // 0 when neither the organisation nor the user set one, or while the
  // organisation's is not known: nothing is swept by age then, the row cap
  // alone bounds the table (and while held, nothing at all).
  int32_t EffectiveRetentionDays() const;
  int64_t EffectiveRowCap() const;
  int64_t PriorityReserve() const;
  int64_t StoredRowCount() const { return stored_rows_.load(); }
  void ResetStoredRowCount() { stored_rows_.store(0); }
  uint64_t InsertsSinceStart() const { return inserts_since_start_.load(); }
  // Records kept for reuse by the queue; on the writer thread only (the
  // idle release hook).
  size_t SpareRecords() const { return queue_.spare_count(); }

 private:
  void Run();
  void ReleaseIdleMemory(std::vector<EventRecord>& batch);
  size_t InsertAndPublish(std::vector<EventRecord>& batch);
  size_t InsertBatch(std::vector<EventRecord>& batch, std::vector<int64_t>* ids);
  void OnInsertsSucceeded(int64_t n);
  void MaybeSweepOnRetentionChange();
  void StartupSweeps();

  DidizodeConfig* store_;
  StoredRowHook hook_;
  std::function<void(size_t, uint64_t)> outcome_;
  std::function<void()> idle_release_;
  std::function<void()> idle_tick_;
  std::chrono::milliseconds idle_after_ = kEventWriterIdleAfter;
  EventQueue<EventRecord, TrimLargeEventRecordSlot> queue_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> stored_rows_{0};
  std::atomic<uint64_t> inserts_since_start_{0};
  RetentionConfig config_;
  std::atomic<int32_t> local_retention_days_{7};
  std::atomic<vantorell::LocalRetention::State> local_retention_state_{vantorell::LocalRetention::State::kNone};
  std::atomic<int32_t> org_retention_days_{0};
  std::atomic<int64_t> org_max_rows_{0};
  std::atomic<bool> org_retention_held_{false};
  std::atomic<bool> retention_changed_{false};
  std::mutex retention_store_mu_;  // one accepted value stored and applied at a time
  std::atomic<uint64_t> store_failures_{0};
};
