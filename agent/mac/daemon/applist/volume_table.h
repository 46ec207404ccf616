// Which volumes compare names case-insensitively: an immutable snapshot keyed
// by device number, read lock-free from the Endpoint Security threads and
// replaced by the volume watcher.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/applist/mount_record.h"
#include "daemon/applist/volume_kind.h"

namespace vantorell::applist {

struct MountRow : MountRecord {
  VolumeKind kind = VolumeKind::kUnknown;
};

struct VolumeEntry {
  uint64_t dev = 0;
  VolumeKind kind = VolumeKind::kUnknown;  // never unknown in a snapshot
};

struct VolumeSnapshot {
  uint64_t generation = 0;           // 0: the empty snapshot before the first rebuild
  std::vector<VolumeEntry> entries;  // sorted by dev, one per device with a known kind
  std::vector<MountRow> rows;        // one per mount, lister order
  std::vector<uint64_t> known_devices;  // non-zero, sorted, unique

  VolumeKind Find(uint64_t dev) const;
  bool IsKnownDevice(uint64_t dev) const;
};

enum class SubtypeCheck : uint8_t { kPending = 0, kOk = 1, kFailed = 2 };
const char* SubtypeCheckName(SubtypeCheck check);

struct VolumeLookupStats {
  uint64_t lookups = 0;
  uint64_t lookup_misses = 0;
  uint64_t lookup_zero_dev = 0;
  uint64_t lookup_unknown_kind = 0;
  uint64_t lookup_before_first_build = 0;
  std::vector<uint64_t> recent_miss_devs;  // distinct, newest first
};

struct VolumeTableState {
  VolumeTableState();
  std::atomic<std::shared_ptr<const VolumeSnapshot>> snapshot;
  std::atomic<uint64_t> lookups{0};
  std::atomic<uint64_t> lookup_misses{0};
  std::atomic<uint64_t> lookup_zero_dev{0};
  std::atomic<uint64_t> lookup_unknown_kind{0};
  std::atomic<uint64_t> lookup_before_first_build{0};
  std::array<std::atomic<uint64_t>, 16> recent_misses{};
  std::atomic<int32_t> miss_index{0};

  void RecordMiss(uint64_t dev);
};

// A copy of the lookup counters and the distinct recent misses, newest first.
VolumeLookupStats LoadLookupStats(const VolumeTableState& state);

class VolumeTable {
 public:
  VolumeTable();

  // Replaces the snapshot; an empty pointer is ignored.
  void Publish(std::shared_ptr<const VolumeSnapshot> snapshot);
  std::shared_ptr<const VolumeSnapshot> Current() const;
  // Kind of the volume with device `dev`; unknown when undetermined. Never fails.
  VolumeKind Lookup(uint64_t dev) const;
  VolumeLookupStats LookupStats() const;
  const std::shared_ptr<VolumeTableState>& state() const { return state_; }

 private:
  std::shared_ptr<VolumeTableState> state_;
};

VolumeKind ClassifyMount(const MountRecord& record);
// `case_answer`: 1 case-sensitive, 0 case-insensitive, negative none.
bool SubtypeSelfCheckPasses(const std::vector<MountRecord>& mounts, int case_answer);
std::shared_ptr<const VolumeSnapshot> BuildVolumeSnapshot(const std::vector<MountRecord>& mounts,
                                                          uint64_t generation, bool classify);

// What the volume watcher reports for the get_volumes reply.
struct VolumeWatcherStats {
  bool watcher_running = false;
  bool kqueue_ok = false;
  bool evfilt_fs_registered = false;
  uint64_t evfilt_fs_events = 0;
  uint64_t rebuilds = 0;
  uint64_t event_rebuilds = 0;
  uint64_t backstop_rebuilds = 0;
  uint64_t last_poll_ns = 0;
  uint64_t rebuild_started_ns = 0;
  uint64_t rebuild_finished_ns = 0;
  uint32_t rebuilds_in_flight = 0;
  SubtypeCheck subtype_check = SubtypeCheck::kPending;
};

// The get_volumes reply: one row per mount, texts cut to the listed-text
// limit, rows listed while the reply stays within the reply cap, then
// "truncated".
std::string SerializeVolumesJson(const VolumeSnapshot& snapshot, const VolumeLookupStats& stats,
                                 const VolumeWatcherStats& watcher);

}  // namespace vantorell::applist
