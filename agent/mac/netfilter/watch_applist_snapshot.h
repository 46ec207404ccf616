// The daemon's watched-process list as carried in the compiled state:
// (pid, task cookie) to the name of the AI tool at the root of the
// process's ancestry. A pid alone matches only the daemon's sentinel of it
// (task cookie 0): the process that had the pid when the daemon looked,
// whose cookie the daemon could not read. The daemon drops a sentinel when
// its pid exits, so a later process of that pid is governed only until the
// next state: it errs on the side of the rules, never past them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace vantorell::netfilter {

class WatchApplistSnapshot {
 public:
  struct Key {
    int32_t pid = 0;
    uint64_t task_cookie = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>{}(static_cast<uint64_t>(static_cast<uint32_t>(k.pid)) * 0x9E3779B97F4A7C15ull ^
                                   k.task_cookie);
    }
  };
  struct Entry {
    std::string ancestor_root;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  using Map = std::unordered_map<Key, Entry, KeyHash>;

  WatchApplistSnapshot() = default;
  explicit WatchApplistSnapshot(Map entries) : entries_(std::move(entries)) {}

  // The exact entry, else the pid's sentinel. Two hash lookups at most, no
  // allocation.
  const Entry* Lookup(int32_t pid, uint64_t task_cookie) const {
    auto it = entries_.find(Key{pid, task_cookie});
    if (it == entries_.end() && task_cookie != 0) it = entries_.find(Key{pid, 0});
    return it == entries_.end() ? nullptr : &it->second;
  }
  const Map& entries() const { return entries_; }

  friend bool operator==(const WatchApplistSnapshot&, const WatchApplistSnapshot&) = default;

 private:
  Map entries_;
};

}  // namespace vantorell::netfilter
