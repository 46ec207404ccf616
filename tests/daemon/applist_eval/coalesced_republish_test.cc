// Network-state republishing as the daemon wires it: watched-list changes
// ask a CoalescedTask for a rebuild. Under changes from several threads the
// subscriber sees versions only rising, far fewer rebuilds than changes,
// and a last payload that holds the final list.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/applist/network_state_publisher.h"
#include "daemon/applist/watch_app_list.h"
#include "daemon/core/coalesced_task.h"

namespace vantorell::applist {
namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(CoalescedRepublish, EndsAtTheNewestStateWithVersionsOnlyRising) {
  WatchAppList watch;
  NetworkStatePublisher publisher(nullptr, &watch);
  std::mutex mutex;
  std::vector<std::pair<uint64_t, size_t>> delivered;  // version, watched entries
  publisher.SetBroadcaster([&](const std::string& payload) {
    rapidjson::Document doc;
    doc.Parse(payload.c_str());
    ASSERT_FALSE(doc.HasParseError());
    std::lock_guard<std::mutex> lock(mutex);
    delivered.emplace_back(doc["version"].GetUint64(), doc["watchAppList"].Size());
  });
  CoalescedTask republish([&] { publisher.Republish(); }, 5ms);
  ASSERT_TRUE(republish.Start());
  SubscriptionHandle sub = watch.Subscribe([&](uint64_t) { republish.Request(); });

  constexpr int kThreads = 4;
  constexpr uint32_t kPerThread = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        WatchAppEntry e;
        e.pid = static_cast<uint32_t>(t) * 100000 + i + 1;
        e.task_cookie = 1;
        e.ancestor_root = "agent";
        watch.Add(e);
        // Every other one goes again: removals must reach the last state too.
        if (i % 2 == 1) watch.RemoveOnExit(e.pid, 1);
      }
    });
  }
  for (auto& w : writers) w.join();
  const size_t final_entries = kThreads * kPerThread / 2;
  ASSERT_EQ(watch.GetSnapshot()->size(), final_entries);
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !delivered.empty() && delivered.back().second == final_entries;
      },
      10s));
  sub.Unsubscribe();
  republish.Stop();

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(delivered.empty());
  for (size_t i = 1; i < delivered.size(); ++i) EXPECT_LT(delivered[i - 1].first, delivered[i].first) << i;
  EXPECT_EQ(delivered.back().first, publisher.last_version());
  EXPECT_EQ(delivered.back().second, final_entries);
  // 3,000 changes; rebuilds at most one per 5 ms of the run, plus the last.
  EXPECT_LT(delivered.size(), 3000u / 4);
}

TEST(CoalescedTask, RunsInlineUntilStartedAndNeverAfterStop) {
  int runs = 0;
  CoalescedTask task([&] { ++runs; }, 5ms);
  task.Request();
  task.Request();
  EXPECT_EQ(runs, 2);  // no thread yet: each request runs at once
  ASSERT_TRUE(task.Start());
  task.Request();
  EXPECT_TRUE(WaitUntil([&] { return task.runs() == 1; }, 5s));
  task.Stop();
  task.Request();
  EXPECT_EQ(task.runs(), 1u);
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace vantorell::applist
