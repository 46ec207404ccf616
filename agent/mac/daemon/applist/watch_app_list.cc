#include "daemon/applist/watch_app_list.h"

#include <algorithm>
#include <chrono>

#include "shared/json/json_text.h"

namespace vantorell::applist {

uint64_t WallClockNs() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return static_cast<uint64_t>(us) * 1000u;
}

// ---- SubscriptionHandle ----

SubscriptionHandle::SubscriptionHandle(SubscriptionHandle&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {
  other.registry_.reset();
  other.id_ = 0;
}

SubscriptionHandle& SubscriptionHandle::operator=(SubscriptionHandle&& other) noexcept {
  if (this != &other) {
    Unsubscribe();
    registry_ = std::move(other.registry_);
    id_ = other.id_;
    other.registry_.reset();
    other.id_ = 0;
  }
  return *this;
}

SubscriptionHandle::~SubscriptionHandle() { Unsubscribe(); }

void SubscriptionHandle::Unsubscribe() {
  if (id_ == 0) return;
  std::shared_ptr<void> locked = registry_.lock();
  if (locked) {
    auto* reg = static_cast<WatchAppList::SubscriberRegistry*>(locked.get());
    // Waits for every notification in flight, so the function is not
    // running once this returns.
    std::unique_lock<std::shared_mutex> exclusive(reg->notifying);
    std::lock_guard<std::mutex> lock(reg->mutex);
    auto& slots = reg->slots;
    slots.erase(std::remove_if(slots.begin(), slots.end(),
                               [&](const WatchAppList::SubscriberRegistry::Slot& s) { return s.id == id_; }),
                slots.end());
  }
  registry_.reset();
  id_ = 0;
}

// ---- WatchAppList ----

WatchAppList::WatchAppList()
    : snapshot_(std::make_shared<const WatchAppListSnapshot>()), registry_(std::make_shared<SubscriberRegistry>()) {}

WatchAppList::~WatchAppList() {
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    registry_->slots.clear();
  }
  registry_.reset();
  std::atomic_store(&snapshot_, std::shared_ptr<const WatchAppListSnapshot>());
}

void WatchAppList::Publish(WatchAppMap map) {
  std::atomic_store(&snapshot_, std::shared_ptr<const WatchAppListSnapshot>(
                                    std::make_shared<const WatchAppListSnapshot>(std::move(map))));
}

template <typename Precheck, typename Change>
bool WatchAppList::Mutate(Precheck&& precheck, Change&& change) {
  uint64_t new_epoch = 0;
  {
    std::lock_guard<std::mutex> lock(writer_mutex_);
    std::shared_ptr<const WatchAppListSnapshot> current = std::atomic_load(&snapshot_);
    if (!precheck(current->entries())) return false;
    WatchAppMap copy = current->entries();
    if (!change(copy)) return false;
    Publish(std::move(copy));
    new_epoch = epoch_.fetch_add(1, std::memory_order_release) + 1;
  }
  NotifySubscribers(new_epoch);
  return true;
}

void WatchAppList::NotifySubscribers(uint64_t epoch) {
  std::shared_ptr<SubscriberRegistry> reg = registry_;
  if (!reg) return;
  std::shared_lock<std::shared_mutex> notifying(reg->notifying);
  std::vector<Subscriber> fns;
  {
    std::lock_guard<std::mutex> lock(reg->mutex);
    fns.reserve(reg->slots.size());
    for (const auto& slot : reg->slots) fns.push_back(slot.fn);
  }
  for (const auto& fn : fns) {
    if (fn) fn(epoch);
  }
}

void WatchAppList::Add(WatchAppEntry entry) {
  entry.added_wall_ns = WallClockNs();
  Mutate([](const WatchAppMap&) { return true; }, [&](WatchAppMap& map) {
    map[WatchKey(entry.pid, entry.task_cookie)] = entry;
    return true;
  });
}

void WatchAppList::AddForInPlaceExec(WatchAppEntry entry, uint32_t prior_cookie) {
  entry.added_wall_ns = WallClockNs();
  Mutate([](const WatchAppMap&) { return true; }, [&](WatchAppMap& map) {
    for (auto it = map.begin(); it != map.end();) {
      const uint32_t pid = static_cast<uint32_t>(it->first >> 32);
      const uint32_t cookie = static_cast<uint32_t>(it->first & 0xffffffffu);
      if (pid == entry.pid && cookie != prior_cookie && cookie != 0) {
        it = map.erase(it);
      } else {
        ++it;
      }
    }
    map[WatchKey(entry.pid, entry.task_cookie)] = entry;
    return true;
  });
}

bool WatchAppList::AddIfAbsent(WatchAppEntry entry) {
  entry.added_wall_ns = WallClockNs();
  const uint64_t key = WatchKey(entry.pid, entry.task_cookie);
  return Mutate([&](const WatchAppMap& map) { return map.count(key) == 0; },
                [&](WatchAppMap& map) { return map.emplace(key, entry).second; });
}

std::optional<WatchAppEntry> WatchAppList::PromoteWildcard(uint32_t pid, uint32_t cookie,
                                                           const std::string& exe_path) {
  if (cookie == 0) return std::nullopt;
  // Most callers are simply not watched: answer them from the snapshot
  // without taking the writer mutex.
  {
    auto snap = GetSnapshot();
    if (const WatchAppEntry* exact = snap->Find(WatchKey(pid, cookie))) return *exact;
    if (!snap->Contains(WatchSentinelKey(pid))) return std::nullopt;
  }
  if (exe_path.empty()) return std::nullopt;
  std::optional<WatchAppEntry> result;
  auto precheck = [&](const WatchAppMap& map) {
    auto exact = map.find(WatchKey(pid, cookie));
    if (exact != map.end()) {
      result = exact->second;
      return false;
    }
    return map.count(WatchSentinelKey(pid)) != 0;
  };
  Mutate(precheck, [&](WatchAppMap& map) {
    auto exact = map.find(WatchKey(pid, cookie));
    if (exact != map.end()) {
      result = exact->second;
      return false;
    }
    auto sentinel = map.find(WatchSentinelKey(pid));
    if (sentinel == map.end() || exe_path.empty()) return false;
    if (sentinel->second.process_path == exe_path) {
      WatchAppEntry promoted = sentinel->second;
      promoted.task_cookie = cookie;
      map.erase(sentinel);
      map[WatchKey(pid, cookie)] = promoted;
      result = std::move(promoted);
      return true;
    }
    // The pid now runs another program: the sentinel no longer stands for it.
    map.erase(sentinel);
    return true;
  });
  return result;
}

void WatchAppList::RemoveOnExit(uint32_t pid, uint32_t cookie) {
  Mutate(
      [&](const WatchAppMap& map) { return map.count(WatchKey(pid, cookie)) || map.count(WatchSentinelKey(pid)); },
      [&](WatchAppMap& map) {
    size_t removed = map.erase(WatchKey(pid, cookie));
    removed += map.erase(WatchSentinelKey(pid));
    return removed > 0;
  });
}

size_t WatchAppList::SweepDeadPids(const std::unordered_set<uint32_t>& live_pids) {
  size_t removed = 0;
  auto any_dead = [&](const WatchAppMap& map) {
    for (const auto& kv : map) {
      if (live_pids.count(static_cast<uint32_t>(kv.first >> 32)) == 0) return true;
    }
    return false;
  };
  Mutate(any_dead, [&](WatchAppMap& map) {
    for (auto it = map.begin(); it != map.end();) {
      if (live_pids.count(static_cast<uint32_t>(it->first >> 32)) == 0) {
        it = map.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed > 0;
  });
  return removed;
}

void WatchAppList::Replace(WatchAppMap entries) {
  auto snap = std::make_shared<const WatchAppListSnapshot>(std::move(entries));
  uint64_t new_epoch = 0;
  {
    std::lock_guard<std::mutex> lock(writer_mutex_);
    std::atomic_store(&snapshot_, std::shared_ptr<const WatchAppListSnapshot>(std::move(snap)));
    new_epoch = epoch_.fetch_add(1, std::memory_order_release) + 1;
  }
  NotifySubscribers(new_epoch);
}

SubscriptionHandle WatchAppList::Subscribe(Subscriber fn) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    id = registry_->next_id++;
    registry_->slots.push_back({id, std::move(fn)});
  }
  return SubscriptionHandle(std::weak_ptr<void>(std::static_pointer_cast<void>(registry_)), id);
}

std::string SerializeWatchAppListJson(const WatchAppList& list) {
  auto snap = list.GetSnapshot();
  vantorell::json::JsonWriter w;
  w.BeginObject();
  w.Key("schema_version");
  w.Uint(1);
  w.Key("entries");
  w.BeginArray();
  for (const auto& [key, e] : *snap) {
    (void)key;
    w.BeginObject();
    w.Key("ancestor_root");
    w.String(e.ancestor_root);
    w.Key("canonical_name");
    w.String(e.canonical_name);
    w.Key("pid");
    w.Uint(e.pid);
    w.Key("task_cookie");
    w.Uint(e.task_cookie);
    w.Key("process_path");
    w.String(e.process_path);
    w.Key("is_root");
    w.Bool(e.is_root);
    w.Key("added_wall_ns");
    w.Uint(e.added_wall_ns);
    w.Key("root_pid");
    w.Uint(e.root_pid);
    w.Key("root_task_cookie");
    w.Uint(e.root_task_cookie);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace vantorell::applist
