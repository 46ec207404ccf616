/*
 * Keeps the watched processes in an immutable snapshot that writers replace as a whole. Adds,
 * removals, promotions and sweeps go through Mutate, which derives the next map under the writer
 * mutex, publishes it, raises the epoch and notifies subscribers once the mutex is free; Replace
 * takes the same steps without looking at the old map. Entries are stamped with the current
 * generation as they are written, and SweepDeadPids and Apply use that stamp to spare entries
 * newer than the process table they were given. The subscriber registry is separately owned, so a
 * handle can outlive the list.
 */
#include "daemon/applist/watch_app_list.h"

#include <algorithm>
#include <chrono>

#include "shared/json/json_text.h"
#include "shared/json/capped_text.h"
#include "shared/protocol/ctl_listing.h"

namespace vantorell::applist {

// With 64 items already there, the second one is erased and the new one appended, leaving 64. A
// chain that arrives with 66 loses three, items 1 to 3, and also ends at 64. Item 0 is never
// erased.
void AppendToChain(std::vector<std::string>& chain, std::string item) {
  if (chain.size() >= kMaxChainItems) {
    const auto past = static_cast<std::ptrdiff_t>(chain.size() - kMaxChainItems);
    chain.erase(chain.begin() + 1, chain.begin() + 2 + past);
  }
  chain.push_back(std::move(item));
}

uint64_t WallClockNs() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return static_cast<uint64_t>(us) * 1000u;
}

// The hash map has no order, and FromSorted is given ascending keys. Keys are unique, so comparing
// them alone settles the order.
WatchAppTree WatchAppTreeFrom(WatchAppMap entries) {
  std::vector<std::pair<uint64_t, WatchAppEntry>> sorted;
  sorted.reserve(entries.size());
  for (auto& [key, entry] : entries) sorted.emplace_back(key, std::move(entry));
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return WatchAppTree::FromSorted(std::move(sorted));
}

// ---- SubscriptionHandle ----

SubscriptionHandle::SubscriptionHandle(SubscriptionHandle&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {
  other.registry_.reset();
  // Moving doesn't clear a plain integer; with id 0, Unsubscribe on the emptied handle returns at
  // once.
  other.id_ = 0;
}

SubscriptionHandle& SubscriptionHandle::operator=(SubscriptionHandle&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far, which would otherwise stay registered with no handle to
    // remove it.
    Unsubscribe();
    registry_ = std::move(other.registry_);
    id_ = other.id_;
    other.registry_.reset();
    other.id_ = 0;
  }
  return *this;
}

SubscriptionHandle::~SubscriptionHandle() { Unsubscribe(); }

// Can be called repeatedly, and after the list is gone, when the weak pointer no longer locks.
// Must not be called from inside a subscriber: that thread already holds notifying shared and
// would wait for itself. The lock order, notifying before mutex, matches NotifySubscribers.
void SubscriptionHandle::Unsubscribe() {
  if (id_ == 0) return;
  std::shared_ptr<void> locked = registry_.lock();
  if (locked) {
    auto* reg = static_cast<WatchAppList::SubscriberRegistry*>(locked.get());
    // Waits for every notification in flight, so the function is not
    // running once this returns.
    std::unique_lock<std::shared_mutex> exclusive(reg->notifying);
    std::lock_guard<std::mutex> lock(reg->mutex);
    auto slots = std::make_shared<WatchAppList::SubscriberRegistry::Slots>(*reg->slots);
    slots->erase(std::remove_if(slots->begin(), slots->end(),
                                [&](const WatchAppList::SubscriberRegistry::Slot& s) { return s.id == id_; }),
                 slots->end());
    reg->slots = std::move(slots);
  }
  registry_.reset();
  id_ = 0;
}

// ---- WatchAppList ----

WatchAppList::WatchAppList()
    : snapshot_(std::make_shared<const WatchAppListSnapshot>()), registry_(std::make_shared<SubscriberRegistry>()) {}

// Empties the slots before dropping the registry, because an Unsubscribe on another thread may
// hold it a little longer. Readers that still have a snapshot keep it through their own reference.
WatchAppList::~WatchAppList() {
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    registry_->slots = std::make_shared<const SubscriberRegistry::Slots>();
  }
  registry_.reset();
  std::atomic_store(&snapshot_, std::shared_ptr<const WatchAppListSnapshot>());
}

void WatchAppList::Publish(WatchAppTree map) {
  std::atomic_store(&snapshot_, std::shared_ptr<const WatchAppListSnapshot>(
                                    std::make_shared<const WatchAppListSnapshot>(std::move(map))));
}

// Returns true only if a new version was published. Subscribers run outside the writer mutex, so
// they can read the list, but notifications from two writers may overlap or arrive out of order,
// epoch 6 before epoch 5.
template <typename Precheck, typename Change>
bool WatchAppList::Mutate(Precheck&& precheck, Change&& change) {
  uint64_t new_epoch = 0;
  {
    std::lock_guard<std::mutex> lock(writer_mutex_);
    std::shared_ptr<const WatchAppListSnapshot> current = std::atomic_load(&snapshot_);
    if (!precheck(current->entries())) return false;
    WatchAppTree copy = current->entries();  // shares every node
    if (!change(copy)) return false;
    Publish(std::move(copy));
    // Raised after the publish, with release order, so a reader that sees this epoch through
    // epoch() also finds this snapshot or a later one.
    new_epoch = epoch_.fetch_add(1, std::memory_order_release) + 1;
  }
  NotifySubscribers(new_epoch);
  return true;
}

void WatchAppList::NotifySubscribers(uint64_t epoch) {
  std::shared_ptr<SubscriberRegistry> reg = registry_;
  if (!reg) return;
  // Taken before the slots are fetched. In the other order, Unsubscribe could finish in between
  // and its function would still be called from the old set.
  std::shared_lock<std::shared_mutex> notifying(reg->notifying);
  std::shared_ptr<const SubscriberRegistry::Slots> slots;
  {
    std::lock_guard<std::mutex> lock(reg->mutex);
    slots = reg->slots;
  }
  for (const auto& slot : *slots) {
    if (slot.fn) slot.fn(epoch);
  }
}

void WatchAppList::Add(WatchAppEntry entry) {
  entry.added_wall_ns = WallClockNs();
  Mutate([](const WatchAppTree&) { return true; }, [&](WatchAppTree& map) {
    // generation_ is guarded by the writer mutex, so it is read inside the change. The lambda
    // stamps the caller's copy, which TellAdded then passes on.
    entry.written_generation = generation_;
    map.Set(WatchKey(entry.pid, entry.task_cookie), entry);
    return true;
  });
  TellAdded(entry);
}

// Clears stale entries of the pid while adding the new one in the same version. With cookies 0, 3
// and 5 present, prior cookie 5 and new cookie 6, only 3 is erased: the sentinel and the prior
// entry stay.
void WatchAppList::AddForInPlaceExec(WatchAppEntry entry, uint32_t prior_cookie) {
  entry.added_wall_ns = WallClockNs();
  Mutate([](const WatchAppTree&) { return true; }, [&](WatchAppTree& map) {
    // Every key of one pid lies in one range of the ordered map.
    for (uint64_t key : map.KeysInRange(WatchSentinelKey(entry.pid), WatchSentinelKey(entry.pid) | 0xffffffffu)) {
      const uint32_t cookie = static_cast<uint32_t>(key & 0xffffffffu);
      if (cookie != prior_cookie && cookie != 0) map.Erase(key);
    }
    entry.written_generation = generation_;
    map.Set(WatchKey(entry.pid, entry.task_cookie), entry);
    return true;
  });
  TellAdded(entry);
}

// The test and the insertion happen under one hold of the writer mutex, so of two callers with the
// same key only one adds. The other gets false, and the existing entry is left as it was.
bool WatchAppList::AddIfAbsent(WatchAppEntry entry) {
  entry.added_wall_ns = WallClockNs();
  const uint64_t key = WatchKey(entry.pid, entry.task_cookie);
  const bool added = Mutate([&](const WatchAppTree& map) { return !map.Contains(key); }, [&](WatchAppTree& map) {
    if (map.Contains(key)) return false;
    entry.written_generation = generation_;
    map.Set(key, entry);
    return true;
  });
  if (added) TellAdded(entry);
  return added;
}

// Returns the entry for this exact process, turning the pid's sentinel into one if the path
// matches. A different path erases the sentinel and returns nothing, as does a pid that isn't
// watched, though that publishes no change.
std::optional<WatchAppEntry> WatchAppList::PromoteWildcard(uint32_t pid, uint32_t cookie,
                                                           const std::string& exe_path) {
  // Cookie 0 would make the exact key equal to the sentinel key.
  if (cookie == 0) return std::nullopt;
  // Most callers are simply not watched: answer them from the snapshot
  // without taking the writer mutex.
  {
    auto snap = GetSnapshot();
    if (const WatchAppEntry* exact = snap->Find(WatchKey(pid, cookie))) return *exact;
    if (!snap->Contains(WatchSentinelKey(pid))) return std::nullopt;
  }
  // Without a path the sentinel can't be compared, so it is left for a later call.
  if (exe_path.empty()) return std::nullopt;
  std::optional<WatchAppEntry> result;
  bool promoted_now = false;
  auto precheck = [&](const WatchAppTree& map) {
    // Looked up again because another thread may have promoted the sentinel since the snapshot was
    // read. The result is set here even though Mutate then returns false.
    if (const WatchAppEntry* exact = map.Find(WatchKey(pid, cookie))) {
      result = *exact;
      return false;
    }
    return map.Contains(WatchSentinelKey(pid));
  };
  Mutate(precheck, [&](WatchAppTree& map) {
    if (const WatchAppEntry* exact = map.Find(WatchKey(pid, cookie))) {
      result = *exact;
      return false;
    }
    const WatchAppEntry* sentinel = map.Find(WatchSentinelKey(pid));
    if (!sentinel || exe_path.empty()) return false;
    if (sentinel->process_path == exe_path) {
      // Copied before the erase, since the pointer leads into the map being changed.
      WatchAppEntry promoted = *sentinel;
      promoted.task_cookie = cookie;
      promoted.written_generation = generation_;
      map.Erase(WatchSentinelKey(pid));
      map.Set(WatchKey(pid, cookie), promoted);
      result = std::move(promoted);
      promoted_now = true;
      return true;
    }
    // The pid now runs another program: the sentinel no longer stands for it.
    map.Erase(WatchSentinelKey(pid));
    return true;
  });
  // Mutate also returns true when the sentinel was merely dropped, so a separate flag tells a
  // promotion apart.
  if (promoted_now) TellAdded(*result);
  return result;
}

// Takes off the exact entry and the sentinel in one version, so subscribers hear of it once.
// Entries of the pid under other cookies stay.
void WatchAppList::RemoveOnExit(uint32_t pid, uint32_t cookie) {
  Mutate(
      [&](const WatchAppTree& map) {
        return map.Contains(WatchKey(pid, cookie)) || map.Contains(WatchSentinelKey(pid));
      },
      [&](WatchAppTree& map) {
        size_t removed = map.Erase(WatchKey(pid, cookie));
        removed += map.Erase(WatchSentinelKey(pid));
        return removed > 0;
      });
}

// The generation starts at 1, so the first call returns 2: entries stamped 1 are open to the
// following sweep, those stamped 2 or more are not.
uint64_t WatchAppList::BeginTableRead() {
  std::lock_guard<std::mutex> lock(writer_mutex_);
  return ++generation_;
}

// Only the pid, the upper half of the key, is looked up, so an entry stays as long as its pid is
// in the set, whatever its cookie.
size_t WatchAppList::SweepDeadPids(const std::unordered_set<uint32_t>& live_pids, uint64_t read_began) {
  size_t removed = 0;
  auto dead = [&](const WatchAppTree::value_type& kv) {
    return kv.second.written_generation < read_began && live_pids.count(static_cast<uint32_t>(kv.first >> 32)) == 0;
  };
  auto any_dead = [&](const WatchAppTree& map) {
    for (const auto& kv : map) {
      if (dead(kv)) return true;
    }
    return false;
  };
  Mutate(any_dead, [&](WatchAppTree& map) {
    // Keys are gathered first so that the map isn't changed while it is being walked.
    std::vector<uint64_t> keys;
    for (const auto& kv : map) {
      if (dead(kv)) keys.push_back(kv.first);
    }
    for (uint64_t key : keys) removed += map.Erase(key);
    return removed > 0;
  });
  return removed;
}

// Erasing comes first, so a key in both lists ends up with its new entry. The whole batch costs
// one epoch, any entry in set counts as a change, and the added observer isn't told.
bool WatchAppList::Apply(const std::vector<uint64_t>& erase, std::vector<WatchAppEntry> set, uint64_t read_began) {
  if (erase.empty() && set.empty()) return false;
  return Mutate([](const WatchAppTree&) { return true; }, [&](WatchAppTree& map) {
    size_t changed = 0;
    for (uint64_t key : erase) {
      const WatchAppEntry* e = map.Find(key);
      if (e != nullptr && e->written_generation < read_began) changed += map.Erase(key);
    }
    for (WatchAppEntry& entry : set) {
      const uint64_t key = WatchKey(entry.pid, entry.task_cookie);
      entry.written_generation = generation_;
      map.Set(key, std::move(entry));
      ++changed;
    }
    return changed > 0;
  });
}

// Publishes and notifies even when the new content is empty or equal to the old. Each entry gets
// the current generation, whatever stamp it came with.
void WatchAppList::Replace(WatchAppMap entries) {
  uint64_t new_epoch = 0;
  {
    std::lock_guard<std::mutex> lock(writer_mutex_);
    for (auto& [key, entry] : entries) entry.written_generation = generation_;
    std::atomic_store(&snapshot_, std::shared_ptr<const WatchAppListSnapshot>(
                                      std::make_shared<const WatchAppListSnapshot>(WatchAppTreeFrom(std::move(entries)))));
    new_epoch = epoch_.fetch_add(1, std::memory_order_release) + 1;
  }
  NotifySubscribers(new_epoch);
}

// Installs a new vector rather than extending the old one, which a running notification may be
// walking. That notification doesn't reach the new function. Ids start at 1, leaving 0 for an
// empty handle.
SubscriptionHandle WatchAppList::Subscribe(Subscriber fn) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    id = registry_->next_id++;
    auto slots = std::make_shared<SubscriberRegistry::Slots>(*registry_->slots);
    slots->push_back({id, std::move(fn)});
    registry_->slots = std::move(slots);
  }
  return SubscriptionHandle(std::weak_ptr<void>(std::static_pointer_cast<void>(registry_)), id);
}

// Works from a single snapshot, so changes made meanwhile don't show up in the reply.
std::string SerializeWatchAppListJson(const WatchAppList& list) {
  using orvane::protocol::kCutMarker;
  using orvane::protocol::kMaxListedTextBytes;
  auto snap = list.GetSnapshot();
  std::string out = "{\"schema_version\":1,\"entries\":";
  json::CappedArray listed(
      json::RoomLeft(orvane::protocol::kMaxReplyBytes, out.size(), orvane::protocol::kListingTailBytes));
  for (const auto& [key, e] : *snap) {
    (void)key;
    vantorell::json::JsonWriter w;
    w.BeginObject();
    w.Key("ancestor_root");
    w.String(json::CutText(e.ancestor_root, kMaxListedTextBytes, kCutMarker));
    w.Key("canonical_name");
    w.String(json::CutText(e.canonical_name, kMaxListedTextBytes, kCutMarker));
    w.Key("pid");
    w.Uint(e.pid);
    w.Key("task_cookie");
    w.Uint(e.task_cookie);
    w.Key("process_path");
    w.String(json::CutText(e.process_path, kMaxListedTextBytes, kCutMarker));
    w.Key("is_root");
    w.Bool(e.is_root);
    w.Key("added_wall_ns");
    w.Uint(e.added_wall_ns);
    w.Key("root_pid");
    w.Uint(e.root_pid);
    w.Key("root_task_cookie");
    w.Uint(e.root_task_cookie);
    w.EndObject();
    // Stops at the first entry that doesn't fit, so a cut listing holds the lowest keys, in
    // ascending order of pid and then cookie.
    if (!listed.Add(w.str())) break;
  }
  std::move(listed).CloseReply(out);
  return out;
}

}  // namespace vantorell::applist
