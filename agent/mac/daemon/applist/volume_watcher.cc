/*
 * Runs one background thread that lists the mounts and publishes a new volume snapshot to the
 * table when they change. Start opens the event queue and launches Run, which waits for an event
 * or the poll deadline, lists the mounts again and calls Rebuild if needed. When the queue fails,
 * the poll still finds changes, only later. Stop sets a flag, wakes the thread and joins it, after
 * which the watcher can't be started again. The status atomics are shared with the get_volumes
 * handler, which can read them while the thread runs.
 */
#include "daemon/applist/volume_watcher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <tuple>

#include "daemon/core/base/logger.h"

namespace vantorell::mac {
namespace {

uint64_t WallNowNs() {
  using namespace std::chrono;
  // Counts whole microseconds, so the result is a multiple of 1000. This wall time only feeds the
  // status; Run keeps its deadline on the steady clock, which a change of the system time doesn't
  // move.
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(us) * 1000u;
}

using MountKey = std::tuple<uint32_t, uint32_t, uint32_t, std::string, std::string>;

// Sorting makes the listing order irrelevant while duplicates still count: A, A, B and A, B, B
// have the same size but different keys.
std::vector<MountKey> Keys(const std::vector<MountRecord>& mounts) {
  std::vector<MountKey> keys;
  keys.reserve(mounts.size());
  for (const MountRecord& m : mounts) keys.emplace_back(m.dev, m.fsid_hi, m.fs_subtype, m.mount_point, m.from_name);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Each field is loaded on its own, so a call made during a rebuild can mix values from before and
// after it.
VolumeWatcherStats VolumeWatcherStatus::Load() const {
  VolumeWatcherStats s;
  s.watcher_running = watcher_running.load();
  s.kqueue_ok = kqueue_ok.load();
  s.evfilt_fs_registered = evfilt_fs_registered.load();
  s.evfilt_fs_events = evfilt_fs_events.load();
  s.rebuilds = rebuilds.load();
  s.event_rebuilds = event_rebuilds.load();
  s.backstop_rebuilds = backstop_rebuilds.load();
  s.last_poll_ns = last_poll_ns.load();
  s.rebuild_started_ns = rebuild_started_ns.load();
  s.rebuild_finished_ns = rebuild_finished_ns.load();
  s.rebuilds_in_flight = rebuilds_in_flight.load();
  s.subtype_check = subtype_check.load();
  return s;
}

bool SameMountSet(const std::vector<MountRecord>& a, const std::vector<MountRecord>& b) {
  return a.size() == b.size() && Keys(a) == Keys(b);
}

VolumeWatcher::VolumeWatcher(applist::VolumeTable& table, std::unique_ptr<MountLister> lister)
    : VolumeWatcher(table, std::move(lister), Options{}) {}

VolumeWatcher::VolumeWatcher(applist::VolumeTable& table, std::unique_ptr<MountLister> lister, Options options,
                             QueueFactory queue_factory)
    : table_(table),
      lister_(lister ? std::move(lister) : MakeSystemMountLister()),
      options_(options),
      queue_factory_(queue_factory ? std::move(queue_factory) : [] { return MakeSystemMountEventQueue(); }) {}

// The thread uses table_ by reference, so it has to be joined here and the table must outlive the
// watcher.
VolumeWatcher::~VolumeWatcher() { Stop(); }

// The queue has to be in place before the thread is created, since Run reads queue_ without a
// lock. started_ and stop_called_ are plain flags, so Start and Stop must not run at the same
// time.
void VolumeWatcher::Start() {
  if (started_) return;
  if (stop_called_) {
    log_printf("volume watcher: Start() after Stop() ignored\n");
    return;
  }
  if (options_.use_kqueue) {
    queue_ = queue_factory_();
    if (!queue_ || !queue_->Open()) {
      log_printf("volume watcher: no kqueue (errno=%d); 2 s poll only\n", errno);
      queue_.reset();
    }
  }
  status_->kqueue_ok = queue_ != nullptr;
  if (queue_ && options_.watch_fs_events) {
    if (!queue_->RegisterFsEvents()) {
      log_printf("volume watcher: EVFILT_FS failed (errno=%d); 2 s poll only\n", errno);
      status_->kqueue_ok = false;  // the queue stays as the thread's timed wait
    } else {
      status_->evfilt_fs_registered = true;
    }
  }
  status_->watcher_running = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    // started_ is still false at this point, so a later Start can try again.
    status_->watcher_running = false;
    queue_.reset();
    throw;
  }
  started_ = true;
}

// Run can be in either of two waits, so both are woken: the condition variable for the plain timed
// wait, Trigger for the queue. stop_called_ is set even when nothing was started, which rules out
// a later Start.
void VolumeWatcher::Stop() {
  stop_called_ = true;
  if (!started_) return;
  started_ = false;
  {
    // Under the mutex, the flag can't change between the waiter's check and its sleep, where the
    // notification would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (queue_) queue_->Trigger();
  if (thread_.joinable()) thread_.join();
  // Must follow the join, because the thread uses the queue until it ends.
  queue_.reset();
  status_->watcher_running = false;
}

bool VolumeWatcher::StopRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

// Called only from Run, so generation_, last_mounts_ and classify_ stay on one thread and need no
// lock.
void VolumeWatcher::Rebuild(const std::vector<MountRecord>& mounts, Counter counter) {
  VolumeWatcherStatus& s = *status_;
  s.rebuilds_in_flight = 1;
  s.rebuild_started_ns = WallNowNs();
  // The check runs once, on the first listing that succeeds, and its verdict applies to every
  // later snapshot of this watcher.
  if (!first_rebuild_done_) {
    first_rebuild_done_ = true;
    const int answer = lister_->CaseSensitiveAt("/");
    classify_ = applist::SubtypeSelfCheckPasses(mounts, answer);
    s.subtype_check = classify_ ? SubtypeCheck::kOk : SubtypeCheck::kFailed;
    if (!classify_) {
      log_printf(
          "volume watcher: the f_fssubtype table disagrees with pathconf on the boot volume; every volume is "
          "Unknown for this run\n");
    }
  }
  ++generation_;
  auto snapshot = applist::BuildVolumeSnapshot(mounts, generation_, classify_);
  // Holds the outgoing snapshot until the next rebuild replaces this reference.
  last_replaced_ = table_.Current();
  table_.Publish(std::move(snapshot));
  last_mounts_ = mounts;
  s.rebuild_finished_ns = WallNowNs();
  s.rebuilds_in_flight = 0;
  ++s.rebuilds;
  if (counter == Counter::kEvent) ++s.event_rebuilds;
  if (counter == Counter::kBackstop) ++s.backstop_rebuilds;
}

void VolumeWatcher::Run() {
  using Clock = std::chrono::steady_clock;
  VolumeWatcherStatus& s = *status_;
  const auto interval = std::chrono::milliseconds(options_.poll_interval_ms);
  std::vector<MountRecord> mounts;
  // If this listing fails, last_mounts_ stays empty, so the next listing that finds any mount
  // differs from it and triggers the first rebuild.
  if (lister_->ListMounts(mounts)) Rebuild(mounts, Counter::kNone);
  auto deadline = Clock::now() + interval;
  if (StopRequested()) return;
  bool queue_waits = queue_ != nullptr;
  for (;;) {
    bool mount_change = false;
    bool other_event = false;
    if (queue_waits) {
      const auto now = Clock::now();
      // The cast drops the fraction, so 1 is added: 1.4 ms left becomes 2 ms. Without it, the last
      // part of a millisecond would give waits of 0 and a busy loop.
      const uint64_t left =
          now >= deadline ? 0
                          : static_cast<uint64_t>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
      MountQueueWait w = queue_->Wait(left);
      // An interrupted wait is treated as an ordinary wake-up. Any other error moves the thread to
      // the condition variable for good.
      if (w.error != 0 && w.error != EINTR) {
        log_printf("volume watcher: kevent failed (errno=%d); 2 s poll only\n", w.error);
        s.kqueue_ok = false;
        s.evfilt_fs_registered = false;
        queue_waits = false;
      }
      for (uint32_t flags : w.fs_events) {
        ++s.evfilt_fs_events;
        if (flags & kVqMountChangeMask) {
          mount_change = true;
        } else {
          other_event = true;
        }
      }
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_until(lock, deadline, [this] { return stop_; });
    }
    if (StopRequested()) return;

    // A mount change rebuilds even if the set looks the same; any other event rebuilds only when
    // the listing differs.
    if (mount_change || other_event) {
      std::vector<MountRecord> listed;
      if (lister_->ListMounts(listed) && (mount_change || !SameMountSet(listed, last_mounts_)))
        Rebuild(listed, Counter::kEvent);
    }
    // Checked after every wake-up, and events don't move the deadline, so a steady stream of them
    // can't put off the poll.
    if (Clock::now() >= deadline) {
      std::vector<MountRecord> listed;
      if (lister_->ListMounts(listed)) {
        s.last_poll_ns = WallNowNs();
        if (!SameMountSet(listed, last_mounts_)) Rebuild(listed, Counter::kBackstop);
      }
      deadline = Clock::now() + interval;
    }
  }
}

std::function<std::string()> MakeGetVolumesHandler(const applist::VolumeTable& table, const VolumeWatcher& watcher) {
  std::shared_ptr<applist::VolumeTableState> state = table.state();
  std::shared_ptr<VolumeWatcherStatus> status = watcher.status();
  return [state, status]() {
    // One load per call, so all volumes in a reply belong to one snapshot; the counters are read
    // afterwards and may be newer.
    const auto snapshot = state->snapshot.load(std::memory_order_acquire);
    return applist::SerializeVolumesJson(*snapshot, applist::LoadLookupStats(*state), status->Load());
  };
}

}  // namespace vantorell::mac
