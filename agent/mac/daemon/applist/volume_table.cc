/*
 * Turns a list of mounts into an immutable snapshot that answers which kind of name comparison a
 * device uses. BuildVolumeSnapshot classifies the mounts and settles one kind per device, and
 * Publish swaps the result in atomically. Lookup reads the current snapshot and, when the kind is
 * unknown, counts why. LoadLookupStats copies those counters, and SerializeVolumesJson writes them
 * out with the mounts and the watcher's figures.
 */
#include "daemon/applist/volume_table.h"

#include <algorithm>
#include <map>

#include "shared/json/json_text.h"
#include "shared/json/capped_text.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell::applist {

// Needs `entries` sorted by device. A device that is mounted but of undetermined kind has no
// entry, so it gives the same answer as one never seen; IsKnownDevice tells the two apart.
VolumeKind VolumeSnapshot::Find(uint64_t dev) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), dev,
                             [](const VolumeEntry& e, uint64_t d) { return e.dev < d; });
  return (it != entries.end() && it->dev == dev) ? it->kind : VolumeKind::kUnknown;
}

bool VolumeSnapshot::IsKnownDevice(uint64_t dev) const {
  return std::binary_search(known_devices.begin(), known_devices.end(), dev);
}

const char* SubtypeCheckName(SubtypeCheck check) {
  switch (check) {
    case SubtypeCheck::kOk: return "ok";
    case SubtypeCheck::kFailed: return "failed";
    default: return "pending";
  }
}

VolumeTableState::VolumeTableState() : snapshot(std::make_shared<const VolumeSnapshot>()) {
  for (auto& slot : recent_misses) slot.store(0, std::memory_order_relaxed);
}

// Keeps the last missed devices in a ring of 16 slots. Zero marks an empty slot, so `dev` must not
// be zero; Lookup sorts that case out before calling.
void VolumeTableState::RecordMiss(uint64_t dev) {
  // Keeps one device that misses again and again from filling the ring. Two threads may both get
  // past this with the same device; LoadLookupStats drops the double.
  for (const auto& slot : recent_misses) {
    if (slot.load(std::memory_order_relaxed) == dev) return;
  }
  const int32_t index = miss_index.fetch_add(1, std::memory_order_relaxed);
  // The cast to unsigned keeps the slot between 0 and 15 even after the counter wraps to negative
  // values: -1 gives slot 15.
  recent_misses[static_cast<uint32_t>(index) & 15].store(dev, std::memory_order_relaxed);
}

VolumeTable::VolumeTable() : state_(std::make_shared<VolumeTableState>()) {}

// Lookup uses the stored pointer without a null test, so an empty one must never get in. The
// release store pairs with the acquire loads, so a reader that sees the new pointer sees a fully
// built snapshot.
void VolumeTable::Publish(std::shared_ptr<const VolumeSnapshot> snapshot) {
  if (!snapshot) return;
  state_->snapshot.store(std::move(snapshot), std::memory_order_release);
}

std::shared_ptr<const VolumeSnapshot> VolumeTable::Current() const {
  return state_->snapshot.load(std::memory_order_acquire);
}

VolumeKind VolumeTable::Lookup(uint64_t dev) const {
  VolumeTableState& s = *state_;
  s.lookups.fetch_add(1, std::memory_order_relaxed);
  // Holding one snapshot for the whole call keeps it alive and makes the tests below speak of the
  // same state, also when Publish replaces it meanwhile.
  const std::shared_ptr<const VolumeSnapshot> snap = s.snapshot.load(std::memory_order_acquire);
  const VolumeKind kind = snap->Find(dev);
  if (kind != VolumeKind::kUnknown) return kind;
  // Each unknown answer is counted under one cause, and the order matters. The first snapshot is
  // empty, so without this test every early lookup would count as a miss and fill the ring.
  if (snap->generation == 0) {
    s.lookup_before_first_build.fetch_add(1, std::memory_order_relaxed);
  } else if (dev == 0) {
    s.lookup_zero_dev.fetch_add(1, std::memory_order_relaxed);
  } else if (snap->IsKnownDevice(dev)) {
    s.lookup_unknown_kind.fetch_add(1, std::memory_order_relaxed);
  } else {
    s.lookup_misses.fetch_add(1, std::memory_order_relaxed);
    s.RecordMiss(dev);
  }
  return VolumeKind::kUnknown;
}

VolumeLookupStats VolumeTable::LookupStats() const { return LoadLookupStats(*state_); }

// The values are loaded one by one while lookups go on, so the causes need not add up exactly to a
// single moment.
VolumeLookupStats LoadLookupStats(const VolumeTableState& s) {
  VolumeLookupStats out;
  out.lookups = s.lookups.load(std::memory_order_relaxed);
  out.lookup_misses = s.lookup_misses.load(std::memory_order_relaxed);
  out.lookup_zero_dev = s.lookup_zero_dev.load(std::memory_order_relaxed);
  out.lookup_unknown_kind = s.lookup_unknown_kind.load(std::memory_order_relaxed);
  out.lookup_before_first_build = s.lookup_before_first_build.load(std::memory_order_relaxed);
  const int32_t index = s.miss_index.load(std::memory_order_relaxed);
  // `index` is the next slot to write, so index - 1 is the newest. With index 18 the walk starts
  // at slot 1 and ends at slot 2, the oldest.
  for (int32_t k = 1; k <= 16; ++k) {
    const uint64_t dev = s.recent_misses[static_cast<uint32_t>(index - k) & 15].load(std::memory_order_relaxed);
    if (dev == 0 ||
        std::find(out.recent_miss_devs.begin(), out.recent_miss_devs.end(), dev) != out.recent_miss_devs.end())
      continue;
    out.recent_miss_devs.push_back(dev);
  }
  return out;
}

// Whatever is not clearly recognised stays unknown, which makes deny rules match widely and allow
// rules need exact bytes. Mounts that are not local are never classified.
VolumeKind ClassifyMount(const MountRecord& r) {
  if (!r.local) return VolumeKind::kUnknown;
  if (r.fs_type == "apfs") {
    if (r.fs_subtype == 0) return VolumeKind::kCs;
    if (r.fs_subtype == 1) return VolumeKind::kCiApfs;
    return VolumeKind::kUnknown;
  }
  if (r.fs_type == "hfs") {
    // Only APFS gets the case-insensitive kind; case-insensitive HFS stays unknown.
    return (r.fs_subtype == 2 || r.fs_subtype == 3) ? VolumeKind::kCs : VolumeKind::kUnknown;
  }
  return VolumeKind::kUnknown;
}

// Checks the subtype reading against a separate answer for one volume. An APFS data volume with
// subtype 1 is classified case-insensitive, so it passes with answer 0 and fails with 1. No
// answer, no suitable mount or an unknown kind also fails.
bool SubtypeSelfCheckPasses(const std::vector<MountRecord>& mounts, int case_answer) {
  if (case_answer < 0) return false;
  const MountRecord* boot = nullptr;
  for (const MountRecord& m : mounts) {
    // The data volume is preferred wherever it stands in the list; "/" is tried only when there is
    // none.
    if (m.mount_point == "/System/Volumes/Data") {
      boot = &m;
      break;
    }
  }
  if (!boot) {
    for (const MountRecord& m : mounts) {
      if (m.mount_point == "/") {
        boot = &m;
        break;
      }
    }
  }
  if (!boot || !boot->local) return false;
  const VolumeKind kind = ClassifyMount(*boot);
  return (kind == VolumeKind::kCs && case_answer == 1) || (kind == VolumeKind::kCiApfs && case_answer == 0);
}

// With `classify` false every kind stays unknown but rows and devices are still recorded, so
// Lookup counts these devices as unknown kind and not as misses.
std::shared_ptr<const VolumeSnapshot> BuildVolumeSnapshot(const std::vector<MountRecord>& mounts, uint64_t generation,
                                                          bool classify) {
  auto snap = std::make_shared<VolumeSnapshot>();
  snap->generation = generation;
  std::map<uint64_t, VolumeKind> kinds;  // first kind of a device, unknown on conflict
  for (const MountRecord& m : mounts) {
    const VolumeKind kind = classify ? ClassifyMount(m) : VolumeKind::kUnknown;
    MountRow row;
    static_cast<MountRecord&>(row) = m;
    row.kind = kind;
    snap->rows.push_back(std::move(row));
    // A mount without a device number stays listed in `rows` but cannot be looked up.
    if (m.dev == 0) continue;
    snap->known_devices.push_back(m.dev);
    auto [it, fresh] = kinds.try_emplace(m.dev, kind);
    // Mounts of one device that disagree make it unknown, and it stays so whatever later mounts
    // say.
    if (!fresh && it->second != kind) it->second = VolumeKind::kUnknown;
  }
  // The map runs in ascending device order, which gives `entries` the sorting that Find needs.
  for (const auto& [dev, kind] : kinds) {
    if (kind != VolumeKind::kUnknown) snap->entries.push_back({dev, kind});
  }
  std::sort(snap->known_devices.begin(), snap->known_devices.end());
  snap->known_devices.erase(std::unique(snap->known_devices.begin(), snap->known_devices.end()),
                            snap->known_devices.end());
  // A conflict may show only after a row was stored, so the rows take the settled kind once all
  // mounts are seen.
  for (MountRow& row : snap->rows) row.kind = snap->Find(row.dev);
  return snap;
}

std::string SerializeVolumesJson(const VolumeSnapshot& snapshot, const VolumeLookupStats& stats,
                                 const VolumeWatcherStats& watcher) {
  using orvane::protocol::kCutMarker;
  using orvane::protocol::kMaxListedTextBytes;
  json::JsonWriter w;
  w.BeginObject();
  w.Key("schema_version").Int(1);
  w.Key("generation").Uint(snapshot.generation);
  w.Key("rebuild_started_ns").Uint(watcher.rebuild_started_ns);
  w.Key("rebuild_finished_ns").Uint(watcher.rebuild_finished_ns);
  w.Key("rebuilds_in_flight").Uint(watcher.rebuilds_in_flight);
  w.Key("lookup_misses").Uint(stats.lookup_misses);
  w.Key("recent_miss_devs").BeginArray();
  for (uint64_t dev : stats.recent_miss_devs) w.Uint(dev);
  w.EndArray();
  w.Key("lookups").Uint(stats.lookups);
  w.Key("lookup_zero_dev").Uint(stats.lookup_zero_dev);
  w.Key("lookup_unknown_kind").Uint(stats.lookup_unknown_kind);
  w.Key("lookup_before_first_build").Uint(stats.lookup_before_first_build);
  w.Key("subtype_check").String(SubtypeCheckName(watcher.subtype_check));
  w.Key("watcher_running").Bool(watcher.watcher_running);
  w.Key("kqueue_ok").Bool(watcher.kqueue_ok);
  w.Key("evfilt_fs_registered").Bool(watcher.evfilt_fs_registered);
  w.Key("evfilt_fs_events").Uint(watcher.evfilt_fs_events);
  w.Key("rebuilds").Uint(watcher.rebuilds);
  w.Key("event_rebuilds").Uint(watcher.event_rebuilds);
  w.Key("backstop_rebuilds").Uint(watcher.backstop_rebuilds);
  w.Key("last_poll_ns").Uint(watcher.last_poll_ns);
  // The object is still open here: the mounts are appended as text and CloseReply finishes the
  // reply.
  std::string out = w.Take();
  out += ",\"mounts\":";
  // The room for rows depends on the length of the head already written, so the head must be
  // complete first.
  json::CappedArray listed(
      json::RoomLeft(orvane::protocol::kMaxReplyBytes, out.size(), orvane::protocol::kListingTailBytes));
  for (const MountRow& row : snapshot.rows) {
    json::JsonWriter m;
    m.BeginObject();
    // Sanitizing comes after the cut so that it also covers a character the cut may have split.
    m.Key("mount_point").String(json::SanitizeUtf8(json::CutText(row.mount_point, kMaxListedTextBytes, kCutMarker)));
    m.Key("dev").Uint(row.dev);
    m.Key("fs_type").String(json::SanitizeUtf8(json::CutText(row.fs_type, kMaxListedTextBytes, kCutMarker)));
    m.Key("fs_subtype").Uint(row.fs_subtype);
    m.Key("kind").String(VolumeKindName(row.kind));
    m.EndObject();
    // The first row refused ends the list; later, shorter rows are not tried.
    if (!listed.Add(m.str())) break;
  }
  std::move(listed).CloseReply(out);
  return out;
}

}  // namespace vantorell::applist
