/*
 * Exercises a watch list keyed by pid and task cookie, where cookie 0 marks a sentinel entry that
 * stands for a pid whose cookie is not yet known. Tests change the list, then read it back through
 * snapshots and through an epoch that moves once per effective change and stays put when nothing
 * changed. Subscribers are called with the new epoch on such changes. Unsubscribing has to wait
 * for a call in progress, and a sweep has to spare entries written after its table read began.
 */
#include "daemon/applist/watch_app_list.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace vantorell::applist {
namespace {

// True once thread `tid` of this process sleeps (blocked on a lock, say).
bool ThreadSleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The thread name sits in parentheses and may itself hold spaces or a closing parenthesis, so
  // the last one is searched for. The state letter follows after one space. If the thread is gone
  // the string is empty and the result is false.
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

WatchAppEntry Entry(uint32_t pid, uint32_t cookie, std::string path = "/bin/x") {
  WatchAppEntry e;
  e.pid = pid;
  e.task_cookie = cookie;
  e.process_path = std::move(path);
  e.ancestor_root = "claude-code";
  return e;
}

std::set<std::pair<uint32_t, uint32_t>> Keys(const WatchAppList& list) {
  std::set<std::pair<uint32_t, uint32_t>> out;
  // The local keeps the snapshot alive for the whole loop. The pid comes from the upper 32 bits of
  // the key, the cookie from the entry itself, so an entry whose cookie was not updated along with
  // its key would show up.
  const auto snapshot = list.GetSnapshot();
  for (const auto& [key, e] : *snapshot) out.emplace(static_cast<uint32_t>(key >> 32), e.task_cookie);
  return out;
}

TEST(WatchAppList, AddReplacesAndAddIfAbsentKeeps) {
  WatchAppList list;
  list.Add(Entry(7, 1, "/a"));
  list.Add(Entry(7, 1, "/b"));
  // Replacing an existing entry counts as a change, so two adds under one key give epoch 2. The
  // refused AddIfAbsent below leaves it there.
  EXPECT_EQ(2u, list.epoch());
  EXPECT_EQ("/b", list.GetSnapshot()->Find(WatchKey(7, 1))->process_path);
  EXPECT_NE(0u, list.GetSnapshot()->Find(WatchKey(7, 1))->added_wall_ns);
  EXPECT_FALSE(list.AddIfAbsent(Entry(7, 1, "/c")));
  EXPECT_EQ(2u, list.epoch());
  EXPECT_TRUE(list.AddIfAbsent(Entry(7, 2)));
  EXPECT_EQ(3u, list.epoch());
}

TEST(WatchAppList, InPlaceExecDropsOtherCookiesOfThePid) {
  WatchAppList list;
  for (auto [pid, cookie] : {std::pair<uint32_t, uint32_t>{7, 5}, {7, 0}, {7, 3}, {8, 3}}) list.Add(Entry(pid, cookie));
  // The second argument names the cookie to keep beside the new one. Of pid 7, cookies 5 and 0
  // survive, 3 is dropped and 9 is added; pid 8 is not touched although it also has a cookie 3.
  list.AddForInPlaceExec(Entry(7, 9), 5);
  EXPECT_EQ((std::set<std::pair<uint32_t, uint32_t>>{{7, 5}, {7, 0}, {8, 3}, {7, 9}}), Keys(list));
}

TEST(WatchAppList, PromoteWildcard) {
  WatchAppList list;
  WatchAppEntry sentinel = Entry(40, 0, "/usr/bin/node");
  list.Replace({{WatchSentinelKey(40), sentinel}});
  const uint64_t stamp = list.GetSnapshot()->Find(WatchSentinelKey(40))->added_wall_ns;
  const uint64_t e0 = list.epoch();

  // Three refusals that must leave the epoch alone: a zero cookie, an empty path, and a pid
  // without a sentinel.
  EXPECT_FALSE(list.PromoteWildcard(40, 0, "/usr/bin/node"));
  EXPECT_FALSE(list.PromoteWildcard(40, 5, ""));
  EXPECT_FALSE(list.PromoteWildcard(41, 5, "/usr/bin/node"));
  EXPECT_EQ(e0, list.epoch());

  auto promoted = list.PromoteWildcard(40, 5, "/usr/bin/node");
  ASSERT_TRUE(promoted);
  EXPECT_EQ(5u, promoted->task_cookie);
  // Promotion carries over the sentinel's time stamp, and swapping the sentinel for the concrete
  // entry is a single epoch step, not a removal plus an add.
  EXPECT_EQ(stamp, promoted->added_wall_ns);
  EXPECT_EQ(e0 + 1, list.epoch());
  EXPECT_EQ((std::set<std::pair<uint32_t, uint32_t>>{{40, 5}}), Keys(list));
  // Asking again returns the concrete entry without a change.
  EXPECT_TRUE(list.PromoteWildcard(40, 5, "/other"));
  EXPECT_EQ(e0 + 1, list.epoch());

  // A sentinel of another program is dropped, nothing is returned.
  list.Replace({{WatchSentinelKey(50), Entry(50, 0, "/bin/a")}});
  const uint64_t e1 = list.epoch();
  EXPECT_FALSE(list.PromoteWildcard(50, 3, "/bin/b"));
  EXPECT_EQ(e1 + 1, list.epoch());
  EXPECT_TRUE(list.GetSnapshot()->empty());
}

TEST(WatchAppList, RemoveOnExitAndSweep) {
  WatchAppList list;
  list.Add(Entry(9, 4));
  list.Add(Entry(9, 0));
  list.Add(Entry(10, 1));
  const uint64_t e = list.epoch();
  // The exit of cookie 4 also takes the sentinel of pid 9 with it, both in one epoch step.
  // Repeating the call finds nothing and changes nothing.
  list.RemoveOnExit(9, 4);
  EXPECT_EQ(e + 1, list.epoch());
  EXPECT_EQ((std::set<std::pair<uint32_t, uint32_t>>{{10, 1}}), Keys(list));
  list.RemoveOnExit(9, 4);
  EXPECT_EQ(e + 1, list.epoch());

  // The set holds the live pids. Pid 10 is in it and stays; 11 has no entry, and the sweep does
  // not create one.
  EXPECT_EQ(0u, list.SweepDeadPids({10, 11}, list.BeginTableRead()));
  EXPECT_EQ(e + 1, list.epoch());
  // What is written while the table is read (a fork it came too early to
  // see, or a pid taken again) is left for the next sweep.
  const uint64_t read_began = list.BeginTableRead();
  list.Add(Entry(12, 0));
  list.Add(Entry(10, 1));
  EXPECT_EQ(0u, list.SweepDeadPids({}, read_began));
  EXPECT_EQ(2u, list.GetSnapshot()->size());
  // A fresh mark is taken after both writes, so they no longer count as recent and the empty live
  // set removes them.
  EXPECT_EQ(2u, list.SweepDeadPids({}, list.BeginTableRead()));
  EXPECT_TRUE(list.GetSnapshot()->empty());
}

TEST(WatchAppList, SubscribersSeeLaterChangesUntilUnsubscribed) {
  WatchAppList list;
  list.Add(Entry(1, 1));
  std::vector<uint64_t> seen;
  SubscriptionHandle h = list.Subscribe([&](uint64_t epoch) { seen.push_back(epoch); });
  list.Add(Entry(2, 1));
  list.RemoveOnExit(99, 1);  // no change, no call
  // The add before Subscribe had epoch 1 and is not replayed. Reading the vector right after Add
  // works because the callback has already run by the time Add returns.
  EXPECT_EQ(std::vector<uint64_t>{2}, seen);

  SubscriptionHandle moved = std::move(h);
  // Moving transfers the subscription: the old handle drops to id 0, while the callback keeps
  // firing until the new handle unsubscribes.
  EXPECT_EQ(0u, h.id());
  list.Add(Entry(3, 1));
  EXPECT_EQ((std::vector<uint64_t>{2, 3}), seen);
  moved.Unsubscribe();
  list.Add(Entry(4, 1));
  EXPECT_EQ((std::vector<uint64_t>{2, 3}), seen);
}

TEST(WatchAppList, UnsubscribeWaitsForRunningNotification) {
  WatchAppList list;
  std::atomic<bool> inside{false}, release{false}, finished{false}, returned{false}, finished_at_return{false};
  SubscriptionHandle h = list.Subscribe([&](uint64_t) {
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  // The callback spins until released and runs inside Add, so Add needs its own thread; on the
  // main thread the release would never be reached.
  std::thread writer([&] { list.Add(Entry(1, 1)); });
  while (!inside) std::this_thread::yield();
  std::atomic<pid_t> unsub_tid{0};
  std::thread unsub([&] {
    // The thread id is published before the call that may block, since the polling below needs it
    // to look up the thread's state.
    unsub_tid = ::gettid();
    h.Unsubscribe();
    // Sampled at once after Unsubscribe returns. A check made only after the join could see true
    // even if Unsubscribe had not waited.
    finished_at_return = finished.load();
    returned = true;
  });
  // A non-waiting Unsubscribe returns while the call still runs; a waiting
  // one blocks until the release. Either shows within the bound.
  auto unsub_blocked = [&] { return unsub_tid.load() != 0 && ThreadSleeps(unsub_tid.load()); };
  for (int i = 0; i < 200 && !returned && !unsub_blocked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Must come before the join: a waiting Unsubscribe cannot return until the callback leaves its
  // loop.
  release = true;
  unsub.join();
  EXPECT_TRUE(finished_at_return);  // Unsubscribe returned only after the call ended
  writer.join();
}

TEST(WatchAppList, HandleOutlivingTheListIsInert) {
  SubscriptionHandle h;
  {
    WatchAppList list;
    h = list.Subscribe([](uint64_t) {});
  }
  // The list is already destroyed here, so the handle must notice that and not reach into it; it
  // still ends with id 0.
  h.Unsubscribe();
  EXPECT_EQ(0u, h.id());
}

TEST(WatchAppList, SerializeJson) {
  WatchAppList list;
  EXPECT_EQ(R"({"schema_version":1,"entries":[],"truncated":false})", SerializeWatchAppListJson(list));
  WatchAppEntry e = Entry(300, 0, "/usr/local/bin/claude");
  e.canonical_name = "claude-code";
  e.is_root = true;
  e.root_pid = 300;
  // A fixed stamp makes the exact string comparison possible, as Replace keeps the value it is
  // given.
  e.added_wall_ns = 12345;
  list.Replace({{WatchSentinelKey(300), e}});
  EXPECT_EQ(
      R"({"schema_version":1,"entries":[{"ancestor_root":"claude-code","canonical_name":"claude-code","pid":300,)"
      R"("task_cookie":0,"process_path":"/usr/local/bin/claude","is_root":true,"added_wall_ns":12345,"root_pid":300,)"
      R"("root_task_cookie":0}],"truncated":false})",
      SerializeWatchAppListJson(list));
}

}  // namespace
}  // namespace vantorell::applist
