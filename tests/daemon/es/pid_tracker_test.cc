// The process tracker and the exited-parent ghost cache.
#include <gtest/gtest.h>

#include "daemon/es/pid_tracker.h"

namespace vantorell::mac {
namespace {

// The rule is left at 1 throughout, so the tests tell entries apart by path alone.
PidState State(const std::string& path, uint32_t rule = 1) { return PidState{rule, path, 1}; }

TEST(PidTracker, PromotesASentinelOnlyForTheSamePath) {
  PidTracker t;
  t.Insert({10, 0}, State("/bin/a"));
  PidState out;
  // Promotion moves the entry instead of copying it: {10, 0} becomes {10, 77}, so the old key
  // misses and the pid's index lists 77 only.
  ASSERT_TRUE(t.LookupOrPromote({10, 77}, "/bin/a", out));
  EXPECT_EQ(out.exe_path, "/bin/a");
  EXPECT_TRUE(t.Lookup({10, 77}, out));
  EXPECT_FALSE(t.Lookup({10, 0}, out));
  EXPECT_EQ(t.IndexVersionsForTest(10), std::vector<uint64_t>{77});

  t.Insert({11, 0}, State("/bin/a"));
  EXPECT_FALSE(t.LookupOrPromote({11, 5}, "", out));  // empty path keeps the sentinel
  EXPECT_TRUE(t.Lookup({11, 0}, out));
  EXPECT_TRUE(t.LookupOrPromote({11, 0}, "/bin/a", out));  // version 0 finds the sentinel itself
  EXPECT_TRUE(t.Lookup({11, 0}, out));
  // A path mismatch also discards the sentinel, so a later lookup for the reused pid cannot pick
  // up the old program's state.
  EXPECT_FALSE(t.LookupOrPromote({11, 5}, "/bin/b", out));  // pid reused by another program
  EXPECT_FALSE(t.Lookup({11, 0}, out));
  EXPECT_TRUE(t.IndexVersionsForTest(11).empty());
}

TEST(PidTracker, ExitRemovalAndIndex) {
  PidTracker t;
  t.Insert({20, 0}, State("/x"));
  t.Insert({20, 3}, State("/x"));
  // Remove takes the exact key only, and the version 0 entry of the same pid survives it.
  t.Remove({20, 3});
  PidState out;
  EXPECT_TRUE(t.Lookup({20, 0}, out));
  t.Insert({20, 3}, State("/x"));
  // RemoveOnExit goes further: with {20, 3} it also drops {20, 0}, leaving no sentinel to promote
  // for the next process with this pid.
  t.RemoveOnExit({20, 3});
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_TRUE(t.IndexVersionsForTest(20).empty());
  EXPECT_TRUE(t.PeekAllForPid(20).empty());

  t.Insert({30, 1}, State("/y"));
  t.Insert({30, 2}, State("/y"));
  EXPECT_FALSE(t.InsertIfAbsent({30, 2}, State("/z")));
  EXPECT_EQ(t.PeekAllForPid(30).size(), 2u);
  EXPECT_EQ(t.RemoveAllForPid(30).size(), 2u);
  EXPECT_EQ(t.Size(), 0u);
}

TEST(PidTracker, ReplaceAllAndGarbageCollect) {
  PidTracker t;
  PidMap map;
  map[{1, 0}] = State("/a");
  map[{2, 0}] = State("/b");
  // The tracker takes over the map's contents, so the caller's map comes back empty.
  t.ReplaceAll(map);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(t.Size(), 2u);
  // The argument lists the live pids. Pid 1 is not in it and goes; 99 is not tracked and adds
  // nothing. With an empty list the last entry goes too.
  EXPECT_EQ(t.GarbageCollect({2, 99}), 1u);
  EXPECT_EQ(t.Size(), 1u);
  EXPECT_EQ(t.GarbageCollect({}), 1u);
  PidMap empty;
  t.Insert({5, 5}, State("/c"));
  t.ReplaceAll(empty);
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_TRUE(t.IndexVersionsForTest(5).empty());
  // Five calls above change the tracker, yet the count is 2: it is not a total of all changes.
  EXPECT_EQ(t.WriterStats().writes.load(), 2u);
  EXPECT_EQ(DefaultActionCode("allow"), 0);
  EXPECT_EQ(DefaultActionCode("log"), 2);
  EXPECT_EQ(DefaultActionCode("deny"), 1);
}

TEST(GhostCache, TtlFromEnvironment) {
  // Values are seconds and results milliseconds. 86401 is cut to one day (86400 s), while zero, a
  // negative number or trailing text gives the default 30 s. A leading space is accepted.
  const struct {
    const char* value;
    int64_t ms;
  } cases[] = {{"1", 1000}, {"86401", 86400000}, {"0", 30000}, {"-3", 30000},
               {"12s", 30000}, {"", 30000}, {" 5", 5000}, {nullptr, 30000}};
  for (const auto& c : cases) EXPECT_EQ(ParentExecGhostCache::TtlMsFromEnv(c.value), c.ms) << (c.value ? c.value : "null");
}

TEST(GhostCache, ExpiryIsExactAndInsertRenews) {
  ParentExecGhostCache g;
  const auto ttl = std::chrono::milliseconds(g.ttl_ms());
  g.Insert({1, 1}, State("/p"));
  g.Insert({2, 1}, State("/q"));
  PidState out;
  EXPECT_TRUE(g.Lookup({1, 1}, out));
  g.AgeForTest({1, 1}, ttl);  // exactly ttl old: expired
  EXPECT_FALSE(g.Lookup({1, 1}, out));
  g.AgeForTest({2, 1}, ttl);
  g.Insert({2, 1}, State("/q"));  // renewed
  // The lookup that missed {1, 1} left it stored, so the sweep still finds one to remove; {2, 1}
  // was renewed and stays.
  EXPECT_EQ(g.SweepExpired(), 1u);
  EXPECT_TRUE(g.Lookup({2, 1}, out));
  g.OnExit(2);
  EXPECT_EQ(g.Size(), 0u);
}

}  // namespace
}  // namespace vantorell::mac
