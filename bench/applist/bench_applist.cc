// Decision throughput and latency of the evaluator:
//   (a) opens by unwatched callers,
//   (b) opens by a watched caller against 100 "**" file rules,
//   (c) execs in a watched tree of 100 / 1,000 / 10,000 processes with a
//       network-state subscriber attached as the daemon attaches it (every
//       exec changes the tree and asks for a republish, which is rebuilt off
//       the deciding thread at most once per 5 ms),
//   (d) forks in a watched tree of 1,000 processes, each child then ending,
//       without and with the journal of the kept list (each new watched
//       process appended to it with one write(2) before the fork is done).
// Each benchmark reports p50_ns and p99_ns of single calls besides the
// usual mean time per iteration.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/applist/kept_watch_journal.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/network_state_publisher.h"
#include "daemon/core/coalesced_task.h"

namespace va = vantorell::applist;

namespace {

std::string MakeTempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/bench_applist.XXXXXX";
  char* made = mkdtemp(tmpl.data());
  return made ? made : "/tmp";
}

struct World {
  explicit World(const std::string& policy_json, size_t watched) : dir(MakeTempDir()) {
    std::ofstream(dir + "/applist_local_policy.json") << policy_json;
    store = std::make_unique<va::LocalPolicyStore>(dir + "/applist_local_policy.json");
    if (!store->LoadFromDisk()) std::abort();
    tools = va::InitAppList(va::GetBundledInitAppList());
    evaluator = std::make_unique<va::AppListEvaluator>(&tools, &watch, store.get());
    evaluator->SetRootGuard({"", 501, true});
    evaluator->MarkBootReseedComplete();
    va::WatchAppMap map;
    for (uint32_t i = 0; i < watched; ++i) {
      va::WatchAppEntry e;
      e.pid = 1000 + i;
      e.task_cookie = 7;
      e.process_path = "/usr/local/bin/node";
      e.ancestor_root = "claude-code";
      e.canonical_name = "node";
      e.ancestor_chain = {"claude-code", "node"};
      e.argv = "node server.js";
      e.argv_chain = {"claude"};
      e.root_pid = 1000;
      e.root_task_cookie = 7;
      e.is_root = i == 0;
      map[va::WatchKey(e.pid, e.task_cookie)] = e;
    }
    watch.Replace(std::move(map));
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  std::unique_ptr<va::LocalPolicyStore> store;
  va::InitAppList tools;
  va::WatchAppList watch;
  std::unique_ptr<va::AppListEvaluator> evaluator;
};

std::string PolicyWith100FileRules() {
  std::string json = R"({"version":1,"file_rules":[)";
  for (int i = 0; i < 100; ++i) {
    if (i) json += ",";
    json += R"({"id":"r)" + std::to_string(i) + R"(","path":"/Users/*/project)" + std::to_string(i) +
            R"(/**/secrets/**","operation":"any","action":")" + (i % 2 ? "deny" : "allow") + R"("})";
  }
  return json + R"(],"process_rules":[{"id":"no-force","app":"/usr/bin/git","argv_pattern":"push --force","action":"deny"}]})";
}

template <typename Fn>
void TimedLoop(benchmark::State& state, Fn&& fn) {
  std::vector<int64_t> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    if (samples.size() < (1u << 20)) {
      samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]);
  state.SetItemsProcessed(state.iterations());
}

void BM_OpenUnwatchedCaller(benchmark::State& state) {
  World world(PolicyWith100FileRules(), 1000);
  FakeEsMessage m;
  m.kind = FakeEsMessage::Kind::kOpen;
  m.pid = 50;
  m.task_cookie = 5;
  m.parent_pid = 1;
  m.parent_task_cookie = 1;
  m.exe_path = "/usr/bin/mdworker";
  m.target_path = "/Users/bob/project42/src/secrets/key.pem";
  m.open_flags = 0x1;
  m.working_mode = 1;
  TimedLoop(state, [&] { benchmark::DoNotOptimize(world.evaluator->EvaluateOpen(m)); });
}
BENCHMARK(BM_OpenUnwatchedCaller);

void BM_OpenWatchedCaller100Rules(benchmark::State& state) {
  World world(PolicyWith100FileRules(), 1000);
  FakeEsMessage m;
  m.kind = FakeEsMessage::Kind::kOpen;
  m.pid = 1005;
  m.task_cookie = 7;
  m.parent_pid = 1000;
  m.parent_task_cookie = 7;
  m.exe_path = "/usr/local/bin/node";
  // range(0): 0 = matches no rule (both passes walk all 100), 1 = the last deny rule.
  m.target_path = state.range(0) ? "/Users/bob/project99/a/b/secrets/key.pem"
                                 : "/Users/bob/Library/Caches/com.example/cache.db";
  m.open_flags = 0x3;
  m.working_mode = 1;
  TimedLoop(state, [&] { benchmark::DoNotOptimize(world.evaluator->EvaluateOpen(m)); });
}
BENCHMARK(BM_OpenWatchedCaller100Rules)->Arg(0)->Arg(1);

void BM_ExecInWatchedTree(benchmark::State& state) {
  World world(PolicyWith100FileRules(), static_cast<size_t>(state.range(0)));
  va::NetworkStatePublisher publisher(world.store.get(), &world.watch);
  std::atomic<size_t> bytes{0};
  publisher.SetBroadcaster([&](const std::string& payload) { bytes.store(payload.size()); });
  vantorell::CoalescedTask republish([&] { publisher.Republish(); }, std::chrono::milliseconds(5));
  republish.Start();
  va::SubscriptionHandle sub = world.watch.Subscribe([&](uint64_t) { republish.Request(); });
  FakeEsMessage m;
  m.kind = FakeEsMessage::Kind::kExec;
  m.pid = 99;  // same (pid, cookie) every time: the tree keeps its size
  m.task_cookie = 9;
  m.parent_pid = 1005;
  m.parent_task_cookie = 7;
  m.euid = m.target_euid = 501;
  m.exe_path = "/usr/local/bin/node";
  m.target_path = "/usr/bin/git";
  m.argv_list = {"git", "status"};
  m.argv = "git status";
  m.working_mode = 1;
  TimedLoop(state, [&] { benchmark::DoNotOptimize(world.evaluator->EvaluateExec(m)); });
  sub.Unsubscribe();
  republish.Stop();
  state.counters["payload_bytes"] = static_cast<double>(bytes.load());
  state.counters["rebuilds"] = static_cast<double>(republish.runs());
}
BENCHMARK(BM_ExecInWatchedTree)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ForkInWatchedTree(benchmark::State& state) {
  World world(PolicyWith100FileRules(), 1000);
  const bool journaled = state.range(0) != 0;
  va::KeptWatchJournal journal(world.dir + "/watched_processes.journal");
  const va::WatchAppList::AddedObserver append = [&](const va::WatchAppEntry& e) { journal.Append(e); };
  if (journaled) {
    journal.Open("bench-boot");
    world.watch.SetAddedObserver(&append);
  }
  FakeEsMessage fork;
  fork.pid = 99;
  fork.parent_pid = 1005;
  fork.parent_task_cookie = 7;
  fork.exe_path = "/usr/local/bin/node";
  FakeEsMessage exit = fork;
  uint32_t cookie = 0;
  TimedLoop(state, [&] {
    fork.task_cookie = exit.task_cookie = ++cookie;
    benchmark::DoNotOptimize(world.evaluator->HandleFork(fork));
    world.evaluator->HandleExit(exit);
    // The list's writer folds the journal a few times a second.
    if (journaled && (cookie & 1023) == 0) journal.Fold(journal.Mark([] {}));
  });
  world.watch.SetAddedObserver(nullptr);
}
BENCHMARK(BM_ForkInWatchedTree)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
