/*
 * Moves event records from a queue into the store on one thread and removes old rows as it goes.
 * Start sweeps and counts the table on the caller's thread, then launches Run, which pops a batch,
 * inserts it, calls the hooks and checks the retention limits. stored_rows_ is a running estimate
 * of the table size, adjusted by inserts and purges and corrected by a real count. Retention
 * values come from other threads through atomics, and a separate flag tells the loop to apply
 * them. Stop ends the loop, drains the queue and joins the thread.
 */
#include "daemon/store/event_writer.h"

#include <chrono>
#include <system_error>

#include "daemon/core/base/logger.h"
#include "shared/memory/free_heap.h"

// Adds up capacity rather than length, because a slot keeps its allocation after a shorter record
// has been copied in. A string field absent from this list does not count towards the limit; a
// total of 2048 bytes is kept and 2049 resets the slot.
void TrimLargeEventRecordSlot::operator()(EventRecord& slot) const {
  size_t bytes = 0;
  for (const std::string* s :
       {&slot.event_type, &slot.timestamp, &slot.parent_path, &slot.target_path, &slot.target_sha256,
        &slot.access_mode, &slot.action, &slot.source, &slot.secondary_path, &slot.argv_chain, &slot.matched_rule_id,
        &slot.ancestor_chain, &slot.owner_sid, &slot.remote_host, &slot.event_uid, &slot.rollup_uid,
        &slot.sysext_event_uuid, &slot.attribution_source, &slot.flow_identifier, &slot.last_seen}) {
    bytes += s->capacity();
  }
  if (bytes > kKeepBytes) slot = EventRecord{};
}

EventWriter::EventWriter(DidizodeConfig* store, size_t queue_capacity)
    : store_(store), idle_release_(vantorell::memory::ReturnFreeHeapToSystem), queue_(queue_capacity) {
  local_retention_days_.store(config_.retention_days);
}

// Destroying a joinable std::thread would terminate the process, so the thread is joined here at
// the latest.
EventWriter::~EventWriter() { Stop(); }

void EventWriter::SetRetentionConfig(const RetentionConfig& config) {
  config_ = config;
  local_retention_days_.store(config.retention_days);
}

// An organisation value wins over the local one whether it is longer or shorter: 30 and 7 give 30,
// while 0 and 7 give 7. The hold is tested first, so it hides both.
int32_t EventWriter::EffectiveRetentionDays() const {
  if (org_retention_held_.load()) return 0;
  const int32_t org = org_retention_days_.load();
  return org != 0 ? org : local_retention_days_.load();
}

int64_t EventWriter::EffectiveRowCap() const {
  const int64_t org = org_max_rows_.load();
  return org != 0 ? org : config_.max_rows;
}

// Multiplies before dividing, since the percentage alone would truncate to 0: a cap of 100000 at 5
// percent reserves 5000 rows.
int64_t EventWriter::PriorityReserve() const { return EffectiveRowCap() * config_.priority_reserve_pct / 100; }

bool EventWriter::Enqueue(const EventRecord& record) { return queue_.Push(record); }

vantorell::LocalRetention EventWriter::LoadLocalRetention() {
  vantorell::LocalRetention stored{vantorell::LocalRetention::State::kUnreadable, 0};
  if (store_) stored = vantorell::ReadLocalRetention(*store_);
  local_retention_days_.store(stored.state == vantorell::LocalRetention::State::kSet ? stored.days : 0);
  local_retention_state_.store(stored.state);
  return stored;
}

int EventWriter::AcceptLocalRetentionDays(int32_t days) {
  if (!store_) return DidizodeConfig::kNotOpen;
  // Held over both the store write and the atomics, so that two callers passing 30 and 90 cannot
  // leave one value in the store and the other in memory.
  std::lock_guard<std::mutex> lock(retention_store_mu_);
  if (const int rc = vantorell::StoreLocalRetention(*store_, days); rc != 0) return rc;
  local_retention_days_.store(days);
  local_retention_state_.store(vantorell::LocalRetention::State::kSet);
  RequestRetentionSweep();
  return 0;
}

int EventWriter::Start() {
  if (!store_) return -1;
  if (thread_.joinable()) return 0;
  if (queue_.stopped()) return -1;  // a stopped writer is not started again
  stop_.store(false);
  StartupSweeps();
  retention_changed_.store(false);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return -3;
  }
  return 0;
}

void EventWriter::Stop() {
  // The flag first, so the thread goes straight to draining once the queue
  // stops accepting.
  stop_.store(true);
  queue_.Stop();
  if (thread_.joinable()) thread_.join();
}

void EventWriter::Flush() {
  if (!thread_.joinable()) return;
  queue_.WaitDrained([this] { return !stop_.load(); });
}

void EventWriter::StartupSweeps() {
  const int32_t days = EffectiveRetentionDays();
  int64_t removed = 0;
  int rc = 0;
  const bool held = org_retention_held_.load();
  if (held) {
    log_printf("event_writer: the organisation's event retention and row cap are not known; nothing is removed by "
               "age or by count until they are\n");
  } else if (days <= 0 && local_retention_state_.load() == vantorell::LocalRetention::State::kUnreadable) {
    log_warnf("event_writer: the event retention is not known; nothing is removed by age until one is set again\n");
  } else if (days <= 0) {
    log_printf("event_writer: no event retention set yet; nothing is removed by age until one is\n");
  } else {
    rc = store_->PurgeEventsOlderThan(days, removed);
    if (rc != 0) log_printf("event_writer: startup time-sweep failed rc=%d\n", rc);
    else if (removed > 0) log_printf("event_writer: startup dropped %lld events older than %d days\n", static_cast<long long>(removed), days);
    rc = store_->PurgeShippedRollups(days, removed);
    if (rc != 0) log_printf("event_writer: startup rollup sweep failed rc=%d\n", rc);
    else if (removed > 0) log_printf("event_writer: startup dropped %lld rollups older than %d days\n", static_cast<long long>(removed), days);
  }

  int64_t count = 0;
  bool counted = false;
  for (int attempt = 1; attempt <= 3 && !counted; ++attempt) {
    rc = store_->TotalEventCount(count);
    if (rc == 0) {
      counted = true;
      break;
    }
    log_printf("event_writer: startup COUNT(*) attempt %d failed rc=%d\n", attempt, rc);
    if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!counted) {
    log_printf("event_writer: ERROR startup COUNT(*) failed 3x; starting counter at 0 (retention will reconcile on first successful time-sweep)\n");
    count = 0;
  }
  stored_rows_.store(count);
  inserts_since_start_.store(0);

  const int64_t cap = EffectiveRowCap();
  // Uses the cap without the slack, so 100001 rows already trigger the purge at a cap of 100000,
  // where the sweep after inserts waits, with the default slack, for more than 101000.
  if (!held && count > cap) {
    rc = store_->PurgeOldestEvents(cap, config_.row_slack, PriorityReserve(), removed);
    if (rc != 0) {
      log_printf("event_writer: startup row cap sweep failed rc=%d\n", rc);
    } else if (removed > 0) {
      stored_rows_.fetch_sub(removed);
      log_printf("event_writer: startup row cap %lld exceeded (was %lld); purged %lld oldest events\n",
                 static_cast<long long>(cap), static_cast<long long>(count), static_cast<long long>(removed));
      (void)store_->IncrementalVacuum();
    }
  }
}

void EventWriter::Run() {
  std::vector<EventRecord> batch;
  bool wrote_since_idle = false;
  while (!stop_.load()) {
    MaybeSweepOnRetentionChange();
    queue_.Recycle(batch);
    if (batch.capacity() == 0) batch.reserve(kEventWriterMaxBatch);
    const size_t popped = queue_.PopBatch(batch, kEventWriterMaxBatch, idle_after_);
    if (popped == 0) {
      // Memory is released once per burst, on the first idle wake-up after a write, whereas the
      // idle tick runs on every one.
      if (wrote_since_idle) ReleaseIdleMemory(batch);
      wrote_since_idle = false;
      if (idle_tick_) idle_tick_();
      continue;
    }
    wrote_since_idle = true;
    const size_t stored = InsertAndPublish(batch);
    if (stored > 0) OnInsertsSucceeded(static_cast<int64_t>(stored));
    // Marked finished only after the hooks and sweeps, because Flush waits for the batch in flight
    // and its callers expect the sweeps to be over.
    queue_.FinishBatch(popped);
  }
  // Drain what producers queued before Stop; no sweeps.
  for (;;) {
    queue_.Recycle(batch);
    const size_t popped = queue_.PopBatch(batch, kEventWriterMaxBatch, std::chrono::milliseconds(0));
    if (popped == 0) break;
    // Hooks still fire for these rows, but the row counter is left alone.
    InsertAndPublish(batch);
    queue_.FinishBatch(popped);
  }
}

// Quiet for a while after writing: what a burst left behind need not stay
// resident. The batch's records and the queue's spares (a ring's worth each
// after a flood) are freed, the store drops its page cache, and the freed
// heap goes back to the system; the queue's slots keep their buffers, so
// producers still copy into them without allocating.
void EventWriter::ReleaseIdleMemory(std::vector<EventRecord>& batch) {
  // Swapping with an empty vector frees the allocation, which clear() would keep; Run sees the
  // zero capacity and reserves again.
  std::vector<EventRecord>().swap(batch);
  queue_.ReleaseSpares();
  store_->ReleaseMemory();
  if (idle_release_) idle_release_();
}

size_t EventWriter::InsertAndPublish(std::vector<EventRecord>& batch) {
  // Only InsertBatch raises this counter, and it runs on this thread, so the difference taken
  // afterwards is exactly this batch's failures.
  const uint64_t failed_before = store_failures_.load();
  size_t stored = 0;
  if (!hook_) {
    stored = InsertBatch(batch, nullptr);
  } else {
    std::vector<int64_t> ids;
    stored = InsertBatch(batch, &ids);
    // ids can be shorter than the batch: a wedged store leaves it empty, and then no record
    // reaches the hook.
    for (size_t i = 0; i < batch.size() && i < ids.size(); ++i) {
      if (ids[i] == 0) continue;
      batch[i].id = ids[i];
      hook_(batch[i]);
    }
  }
  if (outcome_) outcome_(stored, store_failures_.load() - failed_before);
  return stored;
}

// Tries the whole batch first and falls back to single inserts, so that one bad record does not
// cost the others. If the second of three is refused, the retry returns 2, adds 1 to the failures
// and leaves ids with 0 in the middle. A record accepted without being added counts as neither
// stored nor failed.
size_t EventWriter::InsertBatch(std::vector<EventRecord>& batch, std::vector<int64_t>* ids) {
  if (batch.empty()) return 0;
  int inserted = 0;
  const int rc = store_->InsertEventBatch(batch, &inserted, ids);
  if (rc == 0) return static_cast<size_t>(inserted);
  // No per-row retry here: with the transaction stuck open, single inserts could report success
  // for rows that are not durable.
  if (rc == DidizodeConfig::kWedged) {
    log_printf("event_writer: CRITICAL event store is wedged inside an open transaction (ROLLBACK failed); dropped %zu records rather than counting non-durable rows as written. Audit writes are NOT durable until the daemon restarts.\n",
               batch.size());
    store_failures_.fetch_add(batch.size());
    if (ids) ids->clear();
    return 0;
  }
  if (batch.size() >= 2)
    log_printf("event_writer: InsertEventBatch failed rc=%d for %zu records; retrying per row\n", rc, batch.size());
  if (ids) ids->assign(batch.size(), 0);
  size_t stored = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    bool added = false;
    int64_t id = 0;
    const int one = store_->InsertEvent(batch[i], &added, &id);
    if (one != 0) {
      log_printf("event_writer: InsertEvent failed for %s rc=%d\n", batch[i].event_type.c_str(), one);
      store_failures_.fetch_add(1);
      continue;
    }
    if (ids) (*ids)[i] = id;
    if (added) ++stored;
  }
  return stored;
}

void EventWriter::OnInsertsSucceeded(int64_t n) {
  stored_rows_.fetch_add(n);
  const uint64_t before = inserts_since_start_.fetch_add(static_cast<uint64_t>(n));
  const uint64_t after = before + static_cast<uint64_t>(n);
  bool time_removed = false;
  const int64_t every = config_.time_sweep_every_n;
  // Compares quotients instead of testing a remainder, as a batch can jump over the multiple: with
  // a step of 1000, going from 990 to 1010 gives 0 and 1 and sweeps. A jump across several
  // multiples still sweeps once.
  if (every > 0 && before / static_cast<uint64_t>(every) != after / static_cast<uint64_t>(every)) {
    // Without a retention nothing goes by age; the count is still checked.
    const int32_t days = EffectiveRetentionDays();
    int64_t removed = 0;
    int rc = days > 0 ? store_->PurgeEventsOlderThan(days, removed) : 0;
    if (rc != 0) {
      log_printf("event_writer: time sweep failed rc=%d\n", rc);
    } else {
      if (removed > 0) {
        log_printf("event_writer: purged %lld events older than %d days\n", static_cast<long long>(removed), days);
        time_removed = true;
      }
      int64_t count = 0;
      // The counter can drift, for example when the start-up count failed and it began at 0, so
      // the real count replaces it here; if this query fails, the old value stays.
      if (store_->TotalEventCount(count) == 0) {
        const int64_t old = stored_rows_.exchange(count);
        if (old != count)
          log_printf("event_writer: counter reconciled %lld -> %lld\n", static_cast<long long>(old), static_cast<long long>(count));
      }
    }
    if (days > 0) {
      rc = store_->PurgeShippedRollups(days, removed);
      if (rc != 0) log_printf("event_writer: rollup sweep failed rc=%d\n", rc);
      else if (removed > 0) log_printf("event_writer: purged %lld rollups older than %d days\n", static_cast<long long>(removed), days);
    }
  }
  bool cap_removed = false;
  const int64_t cap = EffectiveRowCap();
  const int64_t rows = stored_rows_.load();
  // The slack keeps a full table from being purged after each batch: with the defaults nothing
  // happens until the counter passes 101000.
  if (!org_retention_held_.load() && rows > cap + config_.row_slack) {
    int64_t removed = 0;
    const int rc = store_->PurgeOldestEvents(cap, config_.row_slack, PriorityReserve(), removed);
    if (rc != 0) {
      log_printf("event_writer: row cap sweep failed rc=%d\n", rc);
    } else if (removed > 0) {
      stored_rows_.fetch_sub(removed);
      cap_removed = true;
      log_printf("event_writer: row cap %lld exceeded (was %lld); purged %lld oldest events\n", static_cast<long long>(cap),
                 static_cast<long long>(rows), static_cast<long long>(removed));
    }
  }
  if (cap_removed || time_removed) {
    const int rc = store_->IncrementalVacuumAboveFreeShare(kVacuumFreePagePercent);
    if (rc != 0) log_printf("event_writer: incremental_vacuum rc=%d\n", rc);
  }
}

void EventWriter::MaybeSweepOnRetentionChange() {
  // Reading and clearing in one step keeps a request that arrives during the sweep for the next
  // pass. AcceptLocalRetentionDays stores its value before raising the flag, so the days read
  // below are at least as new as its request.
  if (!retention_changed_.exchange(false)) return;
  const int32_t days = EffectiveRetentionDays();
  bool any = false;
  int64_t removed = 0;
  int rc = 0;
  if (days > 0) {
    rc = store_->PurgeEventsOlderThan(days, removed);
    if (rc != 0) {
      log_printf("event_writer: retention-change time sweep failed rc=%d\n", rc);
    } else if (removed > 0) {
      any = true;
      log_printf("event_writer: retention changed; purged %lld events older than %d days\n", static_cast<long long>(removed), days);
    }
    rc = store_->PurgeShippedRollups(days, removed);
    if (rc != 0) log_printf("event_writer: retention-change rollup sweep failed rc=%d\n", rc);
    else if (removed > 0) any = true;
  }
  int64_t count = 0;
  if (store_->TotalEventCount(count) == 0) stored_rows_.store(count);
  const int64_t cap = EffectiveRowCap();
  // No slack here, so a lowered cap takes effect at once: 50001 rows against a new cap of 50000
  // start a purge.
  if (!org_retention_held_.load() && stored_rows_.load() > cap) {
    rc = store_->PurgeOldestEvents(cap, config_.row_slack, PriorityReserve(), removed);
    if (rc != 0) {
      log_printf("event_writer: retention-change row cap sweep failed rc=%d\n", rc);
    } else if (removed > 0) {
      any = true;
      stored_rows_.fetch_sub(removed);
      log_printf("event_writer: retention changed; row cap %lld purged %lld events\n", static_cast<long long>(cap),
                 static_cast<long long>(removed));
    }
  }
  if (any) {
    rc = store_->IncrementalVacuum();
    if (rc != 0) log_printf("event_writer: incremental_vacuum rc=%d\n", rc);
  }
}
