// Event files: one JSON file per flow event in the container's "events"
// folder, written under a ".tmp." name and renamed, so the daemon never sees
// half a file. Pending files are capped; refused events are counted and the
// count is reported as a drop-counter event: at most once a minute while
// drops go on, at once by the first write that succeeds after a failed one,
// and when the filter stops.
//
// The verdict callbacks only check the cap against a running count and queue
// the event; a writer thread of its own writes the files, so a verdict never
// waits on the file system or on a listing of thousands of waiting files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netfilter/bounded_ring.h"
#include "netfilter/filter_log.h"
#include "netfilter/netfilter_event_record.h"
#include "netfilter/pending_file_count.h"

namespace vantorell::netfilter {

using ContainerUrlProvider = std::function<std::optional<std::string>()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The app-group container of the filter (shared by the writer and the
// heartbeat): the platform's location for "group.Q8MD4T7HXN.orvane.netfilter".
ContainerUrlProvider AppGroupContainerProvider();

class MaildirWriting {
 public:
  virtual ~MaildirWriting() = default;
  // True when the event is taken: its file is in place, or (for a writer
  // that writes in the background) will be unless the disk fails it, which
  // is then counted as a drop. False when it was refused or cannot be
  // written; the caller may offer it again later.
  virtual bool WriteEvent(NetfilterEventRecord record) = 0;
  virtual void SetOrgActive(bool active) {}
  // Returns once every event taken so far is in its file.
  virtual void Flush() {}
  // The filter stops: Flush, then write the count of events not written
  // since the last count (a count left in memory would die with the
  // process).
  virtual void FlushForStop() { Flush(); }
};

class MaildirWriter final : public MaildirWriting {
 public:
  // Events taken but not yet written; one more is refused and counted as a
  // drop, like an event over the cap. (Rounded up to a power of two.)
  static constexpr size_t kQueueCapacity = 1024;

  MaildirWriter(ContainerUrlProvider container, int64_t max_pending_events,
                WallClock now = [] { return std::chrono::system_clock::now(); },
                size_t queue_capacity = kQueueCapacity);
  // Writes every event already taken, then stops the writer thread.
  ~MaildirWriter() override;
  MaildirWriter(const MaildirWriter&) = delete;
  MaildirWriter& operator=(const MaildirWriter&) = delete;

  // The process-wide writer: app-group container, cap 5000, system clock.
  static MaildirWriter& Shared();

  // Called by one thread at a time (the filter's callbacks arrive serially).
  bool WriteEvent(NetfilterEventRecord record) override;
  void SetOrgActive(bool active) override;
  // Also re-reads the number of waiting files from the folder, so a caller
  // that changed the folder behind the writer's back sees the cap exactly.
  void Flush() override;
  void FlushForStop() override;

  int64_t dropped_event_count() const { return dropped_event_count_.load(std::memory_order_relaxed); }

 private:
  struct QueuedEvent {
    std::string dir;
    NetfilterEventRecord record;
  };
  using Clock = std::chrono::steady_clock;

  // Verdict side.
  void CountDrop();
  void WakeWriter();
  // Writer thread.
  void Run();
  void WriteQueued(QueuedEvent& event);
  void EmitDropCounterIfDue();
  // Writes the count now, whatever the time since the last one; false when
  // a count waits and could not be written.
  bool EmitDropCounter();
  bool WriteDropCounterBypass(int64_t count);
  void Resync();
  Clock::time_point NextResync() const;
  bool OrgActive();

  ContainerUrlProvider container_;
  WallClock now_;
  LogChannel log_{"maildir"};
  int64_t max_pending_events_;
  std::atomic<int64_t> dropped_event_count_{0};
  // now_() of the last counter event, as its count since 1970.
  std::atomic<WallClock::result_type::rep> last_drop_emission_time_;
  bool org_active_ = false;
  std::mutex org_active_mu_;

  BoundedRing<QueuedEvent> queue_;
  PendingFileCount pending_;
  std::string counted_dir_;  // verdict side: the folder the count belongs to
  std::atomic<bool> counter_wanted_{false};
  std::atomic<bool> resync_wanted_{false};
  std::atomic<bool> stop_count_wanted_{false};

  // Writer thread only.
  std::string writer_dir_;
  Clock::time_point last_resync_{};
  bool wrote_since_resync_ = false;
  bool write_failed_ = false;  // since the last write that succeeded

  // The writer sleeps under wake_mu_; a producer takes it only to wake a
  // sleeping writer.
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  std::condition_variable idle_cv_;
  std::atomic<bool> sleeping_{false};
  bool stopping_ = false;
  std::string refused_dir_;  // the folder a refusal wants listed again
  uint64_t flush_asked_ = 0;
  uint64_t flush_done_ = 0;
  std::thread thread_;
};

// Nanoseconds since 1970, truncated; 0 before 1970.
uint64_t TimestampNs(std::chrono::system_clock::time_point t);

}  // namespace vantorell::netfilter
