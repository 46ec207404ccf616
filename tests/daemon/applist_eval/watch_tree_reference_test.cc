// The watched list's shared-node map against plain reference maps: random
// sequences of additions, in-place execs, exits, pid reuse, promotions and
// sweeps leave exactly the entries the reference holds, and every snapshot
// taken along the way keeps what it held when it was taken.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daemon/applist/watch_app_list.h"

namespace vantorell::applist {
namespace {

using Reference = std::map<uint64_t, std::string>;  // key -> process_path

Reference Contents(const WatchAppListSnapshot& snap) {
  Reference out;
  uint64_t previous = 0;
  bool first = true;
  for (const auto& [key, e] : snap) {
    EXPECT_TRUE(first || key > previous) << "walk not ascending at " << key;
    EXPECT_EQ(key, WatchKey(e.pid, e.task_cookie));
    out.emplace(key, e.process_path);
    previous = key;
    first = false;
  }
  EXPECT_EQ(out.size(), snap.size());
  return out;
}

// Built whole from sorted keys, then changed one key at a time.
TEST(PersistentKeyMap, MatchesAReferenceMapAndKeepsOldVersions) {
  std::mt19937_64 rng(20261214);
  std::map<uint64_t, int> ref;
  for (int i = 0; i < 1500; ++i) ref[rng() % 3000] = -i;
  PersistentKeyMap<int> map = PersistentKeyMap<int>::FromSorted({ref.begin(), ref.end()});
  std::vector<std::pair<PersistentKeyMap<int>, std::map<uint64_t, int>>> versions{{map, ref}};
  for (int step = 0; step < 20000; ++step) {
    // Keys from a small range, so sets replace and erases hit often.
    const uint64_t key = rng() % 3000;
    if (rng() % 3 == 0) {
      EXPECT_EQ(map.Erase(key), ref.erase(key));
    } else {
      map.Set(key, step);
      ref[key] = step;
    }
    if (step % 997 == 0) versions.emplace_back(map, ref);
  }
  versions.emplace_back(map, ref);
  for (const auto& [version, expected] : versions) {
    ASSERT_EQ(version.size(), expected.size());
    auto it = expected.begin();
    for (const auto& [key, value] : version) {
      ASSERT_NE(it, expected.end());
      EXPECT_EQ(key, it->first);
      EXPECT_EQ(value, it->second);
      ++it;
    }
    for (uint64_t probe = 0; probe < 3000; probe += 7) {
      const int* found = version.Find(probe);
      const auto want = expected.find(probe);
      ASSERT_EQ(found != nullptr, want != expected.end()) << probe;
      if (found) {
        EXPECT_EQ(*found, want->second);
      }
    }
    std::vector<uint64_t> in_range;
    for (auto r = expected.lower_bound(1000); r != expected.end() && r->first <= 1999; ++r) in_range.push_back(r->first);
    EXPECT_EQ(version.KeysInRange(1000, 1999), in_range);
  }
}

// The list's own operations, each against what it did to a whole-map copy.
TEST(WatchAppList, RandomAddRemoveAndReuseSequencesMatchTheReference) {
  std::mt19937 rng(42);
  WatchAppList list;
  Reference ref;
  std::vector<std::pair<std::shared_ptr<const WatchAppListSnapshot>, Reference>> taken;
  auto path_of = [](uint32_t n) { return "/bin/p" + std::to_string(n % 5); };
  for (int step = 0; step < 6000; ++step) {
    // Few pids, several cookies each, with neighbours: ranges by pid must not
    // spill into the next pid; pids near 2^32 check the key's top bits.
    const uint32_t pid = (rng() % 2 == 0) ? 100 + rng() % 40 : 0xfffffff0u + rng() % 16;
    const uint32_t cookie = rng() % 6;  // 0: the pid's wildcard sentinel
    WatchAppEntry e;
    e.pid = pid;
    e.task_cookie = cookie;
    e.process_path = path_of(rng());
    switch (rng() % 6) {
      case 0:
      case 1:
        list.Add(e);
        ref[WatchKey(pid, cookie)] = e.process_path;
        break;
      case 2: {
        const uint32_t prior = rng() % 6;
        list.AddForInPlaceExec(e, prior);
        for (auto it = ref.begin(); it != ref.end();) {
          const uint32_t p = static_cast<uint32_t>(it->first >> 32);
          const uint32_t c = static_cast<uint32_t>(it->first & 0xffffffffu);
          it = (p == pid && c != prior && c != 0) ? ref.erase(it) : std::next(it);
        }
        ref[WatchKey(pid, cookie)] = e.process_path;
        break;
      }
      case 3:
        list.RemoveOnExit(pid, cookie);
        ref.erase(WatchKey(pid, cookie));
        ref.erase(WatchSentinelKey(pid));
        break;
      case 4: {
        // A reused pid execs: its sentinel becomes a real entry or goes.
        const uint32_t fresh = 1 + rng() % 5;
        const std::string exe = path_of(rng());
        const auto got = list.PromoteWildcard(pid, fresh, exe);
        const auto exact = ref.find(WatchKey(pid, fresh));
        const auto sentinel = ref.find(WatchSentinelKey(pid));
        if (exact != ref.end()) {
          ASSERT_TRUE(got.has_value());
          EXPECT_EQ(got->process_path, exact->second);
        } else if (sentinel != ref.end()) {
          const bool same = sentinel->second == exe;
          EXPECT_EQ(got.has_value(), same);
          if (same) {
            ref[WatchKey(pid, fresh)] = exe;
          }
          ref.erase(sentinel);
        } else {
          EXPECT_FALSE(got.has_value());
        }
        break;
      }
      case 5:
        if (step % 50 == 0) {
          std::unordered_set<uint32_t> live;
          for (uint32_t p = 100; p < 140; p += 2) live.insert(p);
          list.SweepDeadPids(live, list.BeginTableRead());
          for (auto it = ref.begin(); it != ref.end();) {
            it = live.count(static_cast<uint32_t>(it->first >> 32)) ? std::next(it) : ref.erase(it);
          }
        }
        break;
    }
    if (step % 500 == 0) taken.emplace_back(list.GetSnapshot(), ref);
    if (step % 97 == 0) {
      ASSERT_EQ(Contents(*list.GetSnapshot()), ref) << "step " << step;
    }
  }
  EXPECT_EQ(Contents(*list.GetSnapshot()), ref);
  for (const auto& [snap, expected] : taken) EXPECT_EQ(Contents(*snap), expected);
}

}  // namespace
}  // namespace vantorell::applist
