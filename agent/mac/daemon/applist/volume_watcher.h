// Keeps the volume table in step with the mounted file systems: lists the
// mounts at start, rebuilds on mount-table events and, as a backstop, lists
// them every poll interval and rebuilds when the set changed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/applist/volume_table.h"
#include "platform/mounts/mount_lister.h"

namespace vantorell::mac {

using applist::SubtypeCheck;
using applist::VolumeWatcherStats;

struct VolumeWatcherStatus {
  std::atomic<bool> watcher_running{false};
  std::atomic<bool> kqueue_ok{false};
  std::atomic<bool> evfilt_fs_registered{false};
  std::atomic<uint64_t> evfilt_fs_events{0};
  std::atomic<uint64_t> rebuilds{0};
  std::atomic<uint64_t> event_rebuilds{0};
  std::atomic<uint64_t> backstop_rebuilds{0};
  std::atomic<uint64_t> last_poll_ns{0};
  std::atomic<uint64_t> rebuild_started_ns{0};
  std::atomic<uint64_t> rebuild_finished_ns{0};
  std::atomic<uint32_t> rebuilds_in_flight{0};
  std::atomic<SubtypeCheck> subtype_check{SubtypeCheck::kPending};

  VolumeWatcherStats Load() const;
};

// True when both lists hold the same mounts, compared as multisets of
// (dev, fsid_hi, fs_subtype, mount_point, from_name).
bool SameMountSet(const std::vector<MountRecord>& a, const std::vector<MountRecord>& b);

class VolumeWatcher {
 public:
  struct Options {
    uint64_t poll_interval_ms = 2000;
    bool watch_fs_events = true;
    bool use_kqueue = true;
  };
  using QueueFactory = std::function<std::unique_ptr<MountEventQueue>()>;

  // `lister` null: the system lister. `queue_factory` null: the system queue.
  VolumeWatcher(applist::VolumeTable& table, std::unique_ptr<MountLister> lister);
  VolumeWatcher(applist::VolumeTable& table, std::unique_ptr<MountLister> lister, Options options,
                QueueFactory queue_factory = nullptr);
  ~VolumeWatcher();
  VolumeWatcher(const VolumeWatcher&) = delete;
  VolumeWatcher& operator=(const VolumeWatcher&) = delete;

  // Starts the thread once; a Start after Stop is ignored (and logged).
  // Throws std::system_error when the thread cannot be created.
  void Start();
  void Stop();
  bool StopRequested();

  const std::shared_ptr<VolumeWatcherStatus>& status() const { return status_; }

 private:
  enum class Counter { kNone, kEvent, kBackstop };
  void Run();
  void Rebuild(const std::vector<MountRecord>& mounts, Counter counter);

  applist::VolumeTable& table_;
  std::unique_ptr<MountLister> lister_;
  Options options_;
  QueueFactory queue_factory_;
  std::shared_ptr<VolumeWatcherStatus> status_ = std::make_shared<VolumeWatcherStatus>();
  std::shared_ptr<const applist::VolumeSnapshot> last_replaced_;
  uint64_t generation_ = 0;
  std::vector<MountRecord> last_mounts_;
  bool first_rebuild_done_ = false;
  bool classify_ = false;
  std::unique_ptr<MountEventQueue> queue_;  // the kqueue stand-in; null when none
  std::mutex mutex_;
  bool stop_ = false;
  std::condition_variable cv_;
  std::thread thread_;
  bool started_ = false;
  bool stop_called_ = false;
};

// The get_volumes handler: keeps the table's state and the watcher's status
// alive on its own.
std::function<std::string()> MakeGetVolumesHandler(const applist::VolumeTable& table, const VolumeWatcher& watcher);

}  // namespace vantorell::mac
