// The daemon's start with a kept watched-process list at its bounds
// (99,999 entries, 32 MiB), of which 1,000 or all are still the same live
// process:
//   (a) before subscribing: the kept file read, parsed and matched against a
//       first read of the live table, the list built from it;
//   (b) the start window, between the subscription and the armed evaluator
//       (what is answered then is judged against the list (a) built): the
//       table read again, what still runs carried over, the list replaced,
//       the journal replayed.
// The table is made up (no /proc read), so the figures are the daemon's own
// work. See bench/applist/README.md for figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/boot_reseed.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/applist/kept_watch_list.h"
#include "shared/fs/kept_file.h"

namespace va = vantorell::applist;

namespace {

constexpr uint32_t kKeptEntries = va::kMaxKeptWatchEntries;
constexpr char kBootId[] = "8d1c6a0e-0c6b-4f37-9d3c-2f4c1b7a9e55";

// The kept file and the live table the start reads.
struct KeptStart {
  explicit KeptStart(uint32_t live) {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/bench_start.XXXXXX";
    char* made = mkdtemp(tmpl.data());
    dir = made ? made : "/tmp";
    path = dir + "/watched_processes.json";
    va::WatchAppMap map;
    for (uint32_t i = 0; i < kKeptEntries; ++i) {
      va::WatchAppEntry e;
      e.pid = 1000 + i;
      e.task_cookie = 0x5e000000u + i;
      e.ppid = 1;  // orphans: their tool has exited
      e.process_path = "/usr/local/bin/node";
      e.ancestor_root = "claude-code";
      e.canonical_name = "node";
      e.ancestor_chain = {"claude-code", "node"};
      e.argv = "node ./node_modules/.bin/vite --port 5173";
      e.argv_chain = {"claude --resume"};
      e.root_pid = 900;
      e.root_task_cookie = 9;
      e.added_wall_ns = 1700000000000000000ull + i;
      map[va::WatchKey(e.pid, e.task_cookie)] = e;
      if (i < live) {
        va::ProcEntry p;
        p.pid = e.pid;
        p.ppid = 1;
        p.uid = 501;
        p.task_cookie = e.task_cookie;
        p.exe_path = e.process_path;
        table.push_back(p);
      }
    }
    // The rest of the machine.
    for (uint32_t pid = 1; pid < 500; ++pid) {
      va::ProcEntry p;
      p.pid = pid;
      p.ppid = pid == 1 ? 0 : 1;
      p.uid = 501;
      p.task_cookie = pid;
      p.exe_path = "/usr/libexec/daemon" + std::to_string(pid);
      table.push_back(p);
    }
    const va::KeptWatchListText text = va::SerializeKeptWatchList(va::WatchAppListSnapshot(map), kBootId);
    bytes = text.text.size();
    if (!vantorell::fs::KeptFile(path, va::KeptWatchListFileOptions()).Write(text.text)) std::abort();
  }
  ~KeptStart() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // What the daemon's wiring asks for before subscribing: the file's
  // entries that are still the same live process.
  // With `stopping`, the stop the daemon's wiring looks at.
  va::BootReseedConfig Config(std::function<bool()> stopping = {}) const {
    va::BootReseedConfig config;
    config.es_message_version = 4;
    config.stopping = stopping;
    config.kept_entries = [this, stopping](const std::vector<va::ProcEntry>& live) {
      // As the daemon reads it: the file, with its previous copy checked too.
      vantorell::fs::KeptFile file(path, va::KeptWatchListFileOptions());
      bool stopped = false;
      const auto kept = vantorell::fs::ReadKeptValue<va::KeptWatchList>(
          file, [&](const std::string& text, std::string& why, va::KeptWatchList& list) {
            if (stopped) return vantorell::fs::KeptTextVerdict::kWhole;
            va::KeptWatchListParse parsed = va::ParseKeptWatchList(text, stopping);
            stopped = parsed.stopped;
            why = std::move(parsed.error);
            list = std::move(parsed.list);
            return stopped ? vantorell::fs::KeptTextVerdict::kWhole : parsed.verdict;
          });
      if (stopped) return std::vector<va::WatchAppEntry>{};
      if (kept.read.verdict != vantorell::fs::KeptTextVerdict::kWhole) std::abort();
      return va::KeepLiveEntries(kept.value, kBootId, live, tools, va::ToolList::kKnown, stopping).entries;
    };
    return config;
  }

  std::string dir, path;
  size_t bytes = 0;
  std::vector<va::ProcEntry> table;
  va::InitAppList tools{va::GetBundledInitAppList()};
};

void BM_KeptListBeforeSubscribing(benchmark::State& state) {
  KeptStart start(static_cast<uint32_t>(state.range(0)));
  const va::BootReseedConfig config = start.Config();
  size_t watched = 0;
  for (auto _ : state) {
    va::WatchAppList list;
    const va::BootReseedResult r = va::PrepareBootReseed(start.tools, list, config, [&] { return start.table; });
    watched = list.GetSnapshot()->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["file_MB"] = static_cast<double>(start.bytes) / 1e6;
  state.counters["watched"] = static_cast<double>(watched);
}
BENCHMARK(BM_KeptListBeforeSubscribing)->Arg(1000)->Arg(kKeptEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartWindow(benchmark::State& state) {
  KeptStart start(static_cast<uint32_t>(state.range(0)));
  const va::BootReseedConfig config = start.Config();
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<va::WatchAppList>();
    auto evaluator = std::make_unique<va::AppListEvaluator>(&start.tools, list.get(), nullptr);
    va::PrepareBootReseed(start.tools, *list, config, [&] { return start.table; });
    state.ResumeTiming();
    const va::BootReseedResult r = va::RunBootReseed(*evaluator, start.tools, *list, config, [&] { return start.table; });
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    evaluator.reset();
    list.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartWindow)->Arg(1000)->Arg(kKeptEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

// A stop asked for `state.range(0)` ms into the start before subscribing
// (every entry live): the time from the stop to the start's end. The kept
// file's JSON is parsed in one step the stop cannot cut; the entries' read,
// the matching against the table and the walk look at it as they go.
void BM_StopDuringKeptListRead(benchmark::State& state) {
  KeptStart start(kKeptEntries);
  std::atomic<bool> stop{false};
  const va::BootReseedConfig config = start.Config([&] { return stop.load(std::memory_order_relaxed); });
  double worst_ms = 0, total_ms = 0;
  size_t stopped = 0;
  for (auto _ : state) {
    stop.store(false);
    std::chrono::steady_clock::time_point asked{};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
      asked = std::chrono::steady_clock::now();
      stop.store(true);
    });
    va::WatchAppList list;
    const va::BootReseedResult r = va::PrepareBootReseed(start.tools, list, config, [&] { return start.table; });
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    if (r.status != va::BootReseedResult::kStopped) continue;  // the stop came after the end
    const double ms = std::chrono::duration<double, std::milli>(ended - asked).count();
    worst_ms = std::max(worst_ms, ms);
    total_ms += ms;
    ++stopped;
  }
  state.counters["stopped"] = static_cast<double>(stopped);
  state.counters["stop_to_end_ms"] = stopped > 0 ? total_ms / static_cast<double>(stopped) : 0;
  state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_StopDuringKeptListRead)
    ->Arg(50)
    ->Arg(200)
    ->Arg(350)
    ->Arg(450)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
