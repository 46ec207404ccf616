// The set of watched processes: the roots (processes of known AI tools) and
// everything started beneath them, keyed by (pid << 32 | task cookie).
//
// Readers load an immutable snapshot with one atomic shared-pointer load and
// never wait for a writer. Writers serialise on a mutex, derive a new version
// of the map (sharing every entry they do not change, so one change costs
// O(log n) whatever the size of the tree), publish it, bump the epoch and
// then notify the subscribers on the writing thread, after the mutex is
// released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daemon/applist/persistent_watch_map.h"

namespace vantorell::applist {

inline constexpr uint64_t WatchKey(uint32_t pid, uint32_t task_cookie) {
  return (static_cast<uint64_t>(pid) << 32) | task_cookie;
}
// The wildcard sentinel of a pid: task cookie 0.
inline constexpr uint64_t WatchSentinelKey(uint32_t pid) { return static_cast<uint64_t>(pid) << 32; }

struct WatchAppEntry {
  uint32_t pid = 0;
  uint32_t task_cookie = 0;  // 0 in a wildcard sentinel
  std::string process_path;
  std::string ancestor_root;   // name of the known AI tool at the top of the tree
  std::string canonical_name;  // short name of this process within its tree
  // Canonical names, root first, this process last; the argv of every
  // ancestor, root first, down to the parent. Each keeps its first item (the
  // tool) and its last kMaxChainItems - 1 (AppendToChain): a process that
  // runs program after program in place, or a tree as deep as it likes,
  // never grows an entry without end.
  std::vector<std::string> ancestor_chain;
  std::string argv;  // at most 256 bytes
  std::vector<std::string> argv_chain;
  uint32_t ppid = 0;
  bool is_root = false;
  uint64_t added_wall_ns = 0;
  uint32_t root_pid = 0;
  uint32_t root_task_cookie = 0;
  // The list's generation when it last wrote this entry, set by the list
  // itself (whatever is given is overwritten) and not kept across a
  // restart: a sweep takes off only what was written before its table read
  // began.
  uint64_t written_generation = 0;
};

inline constexpr size_t kMaxChainItems = 64;

// Appends `item` to `chain`, keeping its first item and its last
// kMaxChainItems - 1.
void AppendToChain(std::vector<std::string>& chain, std::string item);

// How whole lists are handed in (Replace, boot reseed, tests).
using WatchAppMap = std::unordered_map<uint64_t, WatchAppEntry>;
// How the list is held: ascending by key, versions sharing their entries.
using WatchAppTree = PersistentKeyMap<WatchAppEntry>;

WatchAppTree WatchAppTreeFrom(WatchAppMap entries);

// Immutable once published.
class WatchAppListSnapshot {
 public:
  WatchAppListSnapshot() = default;
  explicit WatchAppListSnapshot(const WatchAppMap& entries) : entries_(WatchAppTreeFrom(entries)) {}
  explicit WatchAppListSnapshot(WatchAppTree entries) : entries_(std::move(entries)) {}

  const WatchAppEntry* Find(uint64_t key) const { return entries_.Find(key); }
  bool Contains(uint64_t key) const { return entries_.Contains(key); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const WatchAppTree& entries() const { return entries_; }
  WatchAppTree::const_iterator begin() const { return entries_.begin(); }
  WatchAppTree::const_iterator end() const { return entries_.end(); }

 private:
  WatchAppTree entries_;
};

class WatchAppList;

// A subscription to the list's changes. Move-only; destroying or
// re-assigning it ends the subscription. After Unsubscribe returns the
// function is never called again and is not running.
class SubscriptionHandle {
 public:
  SubscriptionHandle() = default;
  SubscriptionHandle(SubscriptionHandle&& other) noexcept;
  SubscriptionHandle& operator=(SubscriptionHandle&& other) noexcept;
  SubscriptionHandle(const SubscriptionHandle&) = delete;
  SubscriptionHandle& operator=(const SubscriptionHandle&) = delete;
  ~SubscriptionHandle();

  void Unsubscribe();
  uint64_t id() const { return id_; }

 private:
  friend class WatchAppList;
  SubscriptionHandle(std::weak_ptr<void> registry, uint64_t id) : registry_(std::move(registry)), id_(id) {}
  std::weak_ptr<void> registry_;
  uint64_t id_ = 0;
};

class WatchAppList {
 public:
  using Subscriber = std::function<void(uint64_t epoch)>;

  struct SubscriberRegistry {
    struct Slot {
      uint64_t id = 0;
      Subscriber fn;
    };
    using Slots = std::vector<Slot>;
    std::mutex mutex;            // guards slots and next_id
    std::shared_mutex notifying;  // held shared by every notification, exclusively by Unsubscribe
    // Replaced whole by Subscribe and Unsubscribe, so a notification takes
    // the current set with one reference and copies no function.
    std::shared_ptr<const Slots> slots = std::make_shared<const Slots>();
    uint64_t next_id = 1;
  };

  WatchAppList();
  ~WatchAppList();
  WatchAppList(const WatchAppList&) = delete;
  WatchAppList& operator=(const WatchAppList&) = delete;

  std::shared_ptr<const WatchAppListSnapshot> GetSnapshot() const { return std::atomic_load(&snapshot_); }
  uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }

  void Add(WatchAppEntry entry);
  void AddForInPlaceExec(WatchAppEntry entry, uint32_t prior_cookie);
  bool AddIfAbsent(WatchAppEntry entry);
  std::optional<WatchAppEntry> PromoteWildcard(uint32_t pid, uint32_t cookie, const std::string& exe_path);
  void RemoveOnExit(uint32_t pid, uint32_t cookie);

  // Exits are taken off as they are told (RemoveOnExit); a sweep against
  // the process table catches the ones missed. The table takes a while to
  // read, and a process forked meanwhile is missing from it while its entry
  // is already here, so a sweep goes in two steps: BeginTableRead, called
  // before the table is read, returns the generation that every entry
  // written from then on carries at least; SweepDeadPids then takes off
  // only entries written before it whose pid the table does not hold. What
  // was written since is left for the next sweep.
  uint64_t BeginTableRead();
  size_t SweepDeadPids(const std::unordered_set<uint32_t>& live_pids, uint64_t read_began);

  void Replace(WatchAppMap entries);
  // One change: the keys of `erase` taken off where their entry was written
  // before `read_began` (one rewritten since is a process the table read
  // may have come too early for), the entries of `set` put in (replacing
  // any under their key). False when nothing changed.
  bool Apply(const std::vector<uint64_t>& erase, std::vector<WatchAppEntry> set, uint64_t read_began);

  SubscriptionHandle Subscribe(Subscriber fn);

  // Told of each process the list takes in (Add, AddForInPlaceExec,
  // AddIfAbsent, PromoteWildcard; not Replace), on the adding thread once
  // the change is published and before the adding call returns. The
  // observer must outlive every add that may still load it; null: none.
  using AddedObserver = std::function<void(const WatchAppEntry&)>;
  void SetAddedObserver(const AddedObserver* observer) { added_observer_.store(observer, std::memory_order_release); }

 private:
  void TellAdded(const WatchAppEntry& entry) const {
    if (const AddedObserver* observer = added_observer_.load(std::memory_order_acquire)) (*observer)(entry);
  }

  // Under the writer mutex: `precheck` looks at the current map and says
  // whether a change is possible at all (so a no-op publishes nothing);
  // `change` derives the next version and returns false when nothing
  // changed. Publishes and notifies otherwise.
  template <typename Precheck, typename Change>
  bool Mutate(Precheck&& precheck, Change&& change);
  void Publish(WatchAppTree map);  // caller holds writer_mutex_
  void NotifySubscribers(uint64_t epoch);

  std::shared_ptr<const WatchAppListSnapshot> snapshot_;
  std::mutex writer_mutex_;
  uint64_t generation_ = 1;  // under writer_mutex_; stamped on every entry written
  std::atomic<uint64_t> epoch_{0};
  std::shared_ptr<SubscriberRegistry> registry_;
  std::atomic<const AddedObserver*> added_observer_{nullptr};
};

// Wall clock, microseconds times 1000.
uint64_t WallClockNs();

// The get_watch_applist reply: {"schema_version":1,"entries":[...],
// "truncated":false}; texts cut to the listed-text limit, entries listed
// while the reply stays within the reply cap ("truncated" when one was not).
std::string SerializeWatchAppListJson(const WatchAppList& list);

}  // namespace vantorell::applist
