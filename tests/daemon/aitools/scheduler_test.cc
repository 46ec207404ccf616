#include "daemon/aitools/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/aitools/report.h"

namespace vantorell::aitools {
namespace {

// Records what the scheduler hands to its callbacks; answers come from a script.
struct Fake {
  std::mutex mu;
  std::vector<std::string> bodies, logs;
  std::vector<int32_t> statuses;  // answered in order; the last repeats
  std::string response;
  std::atomic<bool> enabled{true};
  std::atomic<bool> allowed{true};
  std::atomic<int> scans{0};
  ScanResult result;
  std::function<ScanResult(const StopPredicate&)> scan_override;

  SchedulerDeps Deps(int64_t interval = 3600000) {
    SchedulerDeps d;
    d.instance_id = "inst-1";
    d.interval = interval;
    d.reporting_allowed = [this] { return allowed.load(); };
    d.scanning_enabled = [this] { return enabled.load(); };
    d.scan = [this](const StopPredicate& stop) {
      ++scans;
      if (scan_override) return scan_override(stop);
      return result;
    };
    d.post = [this](const std::string& body, const StopPredicate&, std::string* resp) {
      std::lock_guard<std::mutex> l(mu);
      size_t i = bodies.size();
      bodies.push_back(body);
      *resp = response;
      return statuses.empty() ? 200 : statuses[std::min(i, statuses.size() - 1)];
    };
    d.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> l(mu);
      logs.push_back(line);
    };
    return d;
  }
};

Server OneServer(bool enabled) {
  Server s;
  s.tool = Tool::cursor;
  s.user = "ann";
  s.name = "gh";
  s.enabled = enabled;
  return s;
}

TEST(Scheduler, DisabledScanningSendsTheEmptyFormOnceThenStaysUnchanged) {
  Fake f;
  f.enabled = false;
  f.result.servers.push_back(OneServer(true));
  ScanScheduler s(f.Deps());
  EXPECT_EQ(s.RunTick(), TickOutcome::accepted);
  EXPECT_EQ(s.RunTick(), TickOutcome::unchanged);
  EXPECT_EQ(f.scans.load(), 0);
  ASSERT_EQ(f.bodies.size(), 1u);
  EXPECT_EQ(f.bodies[0],
            "{\"instance_id\":\"inst-1\",\"scan_seq\":1,\"rules_version\":1,\"complete\":true,\"disabled\":true,"
            "\"managed\":{\"claude_code\":false,\"codex\":false,\"cursor\":false},\"errors\":[],\"findings\":[],"
            "\"servers\":[]}");
  ASSERT_EQ(f.logs.size(), 1u);
  EXPECT_EQ(f.logs[0], "ai-tools: report 1 accepted (0 findings, 0 servers, scanning off)");
}

TEST(Scheduler, UnchangedContentIsNotPostedAndKeepsTheSequence) {
  Fake f;
  f.result.servers.push_back(OneServer(true));
  ScanScheduler s(f.Deps());
  EXPECT_EQ(s.RunTick(), TickOutcome::accepted);
  EXPECT_EQ(s.RunTick(), TickOutcome::unchanged);
  EXPECT_EQ(s.scan_seq(), 1);
  f.result.servers[0].enabled = false;
  EXPECT_EQ(s.RunTick(), TickOutcome::accepted);
  ASSERT_EQ(f.bodies.size(), 2u);
  EXPECT_NE(f.bodies[1].find("\"scan_seq\":2"), std::string::npos);
  EXPECT_EQ(f.logs.back(), "ai-tools: report 2 accepted (0 findings, 1 servers)");
}

TEST(Scheduler, FailedUploadForgetsTheHashSoTheNextTickUploadsAgain) {
  Fake f;
  f.statuses = {500, 200};
  f.response = std::string("bad\ngate\tway") + std::string(500, 'x');
  ScanScheduler s(f.Deps());
  EXPECT_EQ(s.RunTick(), TickOutcome::rejected);
  EXPECT_EQ(s.RunTick(), TickOutcome::accepted);
  ASSERT_EQ(f.logs.size(), 2u);
  std::string excerpt = "bad gate way" + std::string(188, 'x');
  EXPECT_EQ(f.logs[0], "ai-tools: report 1 not accepted (http 500: " + excerpt + "); retrying at the next scan");
  EXPECT_EQ(f.logs[1], "ai-tools: report 2 accepted (0 findings, 0 servers)");
}

TEST(Scheduler, NotFoundStopsUploadsUntilRestart) {
  Fake f;
  f.statuses = {404};
  ScanScheduler s(f.Deps(1));
  ASSERT_TRUE(s.Start(f.Deps(1)));
  s.NotifySynced();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> l(f.mu);
      if (!f.logs.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for any wrong extra tick
  s.NotifySynced();
  s.Stop();
  ASSERT_EQ(f.bodies.size(), 1u);
  ASSERT_EQ(f.logs.size(), 1u);
  EXPECT_EQ(f.logs[0],
            "ai-tools: the server does not accept AI tool reports (404); not uploading again until restart");
  EXPECT_EQ(s.RunTick(), TickOutcome::uploads_off);
}

TEST(Scheduler, NothingHappensBeforeTheFirstSyncAndStopIsPrompt) {
  Fake f;
  ScanScheduler s;
  ASSERT_TRUE(s.Start(f.Deps(1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for wrong 1 ms ticks
  s.Stop();
  s.Stop();
  EXPECT_EQ(f.scans.load(), 0);
  EXPECT_TRUE(f.bodies.empty());

  // Stop ends the wait for the next tick: with an hour between ticks, a Stop
  // that waited it out could not return within the bound.
  Fake g;
  ScanScheduler hourly;
  ASSERT_TRUE(hourly.Start(g.Deps()));
  hourly.NotifySynced();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (bool ticked = false; !ticked && std::chrono::steady_clock::now() < limit;) {
    {
      std::lock_guard<std::mutex> l(g.mu);
      ticked = !g.bodies.empty();
    }
    if (!ticked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto before = std::chrono::steady_clock::now();
  hourly.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
}

TEST(Scheduler, StopDuringAScanEndsItWithoutUpload) {
  Fake f;
  std::atomic<bool> in_scan{false};
  f.scan_override = [&](const StopPredicate& stop) {
    in_scan = true;
    while (!stop()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ScanResult r;
    r.complete = false;
    return r;
  };
  ScanScheduler s;
  ASSERT_TRUE(s.Start(f.Deps()));
  s.NotifySynced();
  while (!in_scan) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.Stop();
  EXPECT_TRUE(f.bodies.empty());
}

TEST(Scheduler, StartRefusesMissingCallbacksAndASecondStart) {
  Fake f;
  ScanScheduler a;
  SchedulerDeps missing = f.Deps();
  missing.post = nullptr;
  EXPECT_FALSE(a.Start(std::move(missing)));

  ScanScheduler b;
  ASSERT_TRUE(b.Start(f.Deps()));
  Fake other;
  EXPECT_FALSE(b.Start(other.Deps()));
  b.Stop();
}

TEST(Scheduler, NotAllowedSkipsTheTick) {
  Fake f;
  f.allowed = false;
  ScanScheduler s(f.Deps());
  EXPECT_EQ(s.RunTick(), TickOutcome::not_allowed);
  EXPECT_EQ(f.scans.load(), 0);
  EXPECT_TRUE(f.bodies.empty());
}

}  // namespace
}  // namespace vantorell::aitools

namespace vantorell::aitools {
namespace {

TEST(Scheduler, StopFromTheScanThreadDoesNotJoinItself) {
  Fake f;
  ScanScheduler s;
  f.scan_override = [&s](const StopPredicate&) {
    s.Stop();  // a callback reaching Stop must not deadlock
    return ScanResult{};
  };
  ASSERT_TRUE(s.Start(f.Deps()));
  s.NotifySynced();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.scans.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.Stop();
  EXPECT_EQ(f.scans.load(), 1);
  EXPECT_TRUE(f.bodies.empty());
}

}  // namespace
}  // namespace vantorell::aitools
