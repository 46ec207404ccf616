// Handler latency of the Endpoint Security backend under a sustained,
// paced message stream through the simulated kernel, with the evaluator and
// the daemon's real event writer attached (a store already at its default
// row cap, so the writer purges while the handler runs). Reports the handler's own run time (median, p99,
// max) over every message of the run, for AUTH_OPEN and AUTH_EXEC at
// 10,000 and 50,000 messages per second. Opens are by a watched agent (one
// in ten denied); execs alternate between children of the watched agent and
// untracked processes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sqlite3.h>

#include "daemon/applist/init_app_list.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/watch_app_list.h"
#include "daemon/es/esf_manager.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_writer.h"
#include "shared/time/utc_text.h"
#include "platform/endpoint_security/simulated_kernel.h"

namespace {

using namespace vantorell;
using namespace vantorell::mac;

constexpr int32_t kAgentPid = 500;
constexpr uint32_t kAgentCookie = 9;
constexpr char kAgentExe[] = "/opt/agent/bin/agent";

// Plain SQL fill of `n` rows spread over the last three days.
void FillRows(DidizodeConfig& db, int64_t n) {
  sqlite3* h = db.RawHandleForTest();
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "INSERT INTO event (event_type, timestamp, action, working_mode, event_uid, target_path)"
                     " VALUES ('file_logged', ?, 'logged', 1, 'u', '/Users/dev/x')",
                     -1, &st, nullptr);
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  for (int64_t i = 0; i < n; ++i) {
    const std::string ts = vantorell::utc_text::FormatString(now - 259200 + (i * 259200) / n);
    sqlite3_bind_text(st, 1, ts.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
}

const char kOrgFileAcl[] =
    R"({"default_action":"log","rules":[{"id":7,"process":{"path":"/opt/agent/*"},)"
    R"("allowed_paths":[{"path":"/Users/me/project/*","access":"r,w"}],"denied_paths":[{"path":"/etc/*","access":"w"}]}]})";
const char kOrgProcessAcl[] =
    R"({"rules":[{"id":3,"parent":{"path":"/opt/agent/*"},"allowed_children":[{"path":"/usr/bin/*"}]}]})";

struct Backend {
  std::string dir;
  DidizodeConfig db;
  std::unique_ptr<EventWriter> writer;
  std::unique_ptr<applist::LocalPolicyStore> store;
  std::unique_ptr<applist::InitAppList> init;
  applist::WatchAppList watch;
  CProcessACL process_acl;
  CFileACL file_acl;
  std::unique_ptr<EsfManager> mgr;
  std::atomic<uint64_t> events{0};

  Backend() {
    char tmpl[] = "/tmp/es-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/policy.json")
        << R"({"version":1,"default_action":"log","file_rules":[)"
           R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny"},)"
           R"({"id":"logs","path":"/var/log/**","operation":"modify","action":"deny"}]})";
    store = std::make_unique<applist::LocalPolicyStore>(dir + "/policy.json");
    init = std::make_unique<applist::InitAppList>(applist::GetBundledInitAppList());
    // The organisation's lists govern the agent too, so every message is
    // also decided against them, as in a team installation.
    file_acl.LoadFromJSON(kOrgFileAcl);
    process_acl.LoadFromJSON(kOrgProcessAcl);
    mgr = std::make_unique<EsfManager>(process_acl, file_acl, std::make_shared<ListedProcessTable>());
    mgr->SetAppListDependencies(init.get(), &watch, store.get());
    mgr->GetAppListEvaluator()->MarkBootReseedComplete();
    mgr->SyncAgentSettings(1, false);
    db.Init(dir + "/events.db");
    FillRows(db, RetentionConfig{}.max_rows);
    writer = std::make_unique<EventWriter>(&db);
    writer->Start();
    // As the daemon's store adapter enqueues a decision's event.
    mgr->SetEventSink([this](const EnforcementEvent& e) {
      EventRecord record = EventRecordFromEnforcementEvent(e);
      record.uploaded = 2;
      writer->Enqueue(record);
      events.fetch_add(1, std::memory_order_relaxed);
    });
    applist::WatchAppEntry agent;
    agent.pid = kAgentPid;
    agent.task_cookie = kAgentCookie;
    agent.process_path = kAgentExe;
    agent.ancestor_root = "agent";
    agent.canonical_name = "agent";
    agent.ancestor_chain = {"agent"};
    agent.is_root = true;
    watch.Add(agent);
    mgr->Start();
  }
  ~Backend() {
    mgr.reset();
    writer->Stop();
    db.Close();
    std::filesystem::remove_all(dir);
  }
};

EsMessageSpec OpenSpec(uint64_t i) {
  EsMessageSpec s;
  s.type = ES_EVENT_TYPE_AUTH_OPEN;
  s.process.pid = kAgentPid;
  s.process.pidversion = kAgentCookie;
  s.process.exe = kAgentExe;
  s.process.parent_pid = 1;
  s.process.parent_pidversion = 1;
  // Every tenth open hits a deny rule and produces an event.
  s.file = EsFileSpec{i % 10 == 0 ? "/secret/key" : "/Users/me/project/src/file" + std::to_string(i % 100) + ".cc"};
  s.fflag = 3;
  return s;
}

EsMessageSpec ExecSpec(uint64_t i) {
  EsMessageSpec s;
  s.type = ES_EVENT_TYPE_AUTH_EXEC;
  s.target = EsProcessSpec{};
  if (i % 2 == 0) {
    // A child of the watched agent execs (git, ls...): a tracked descendant
    // with an event. Children come from a small pid set, as short-lived
    // children exit, so the watched list stays bounded.
    const int32_t child = static_cast<int32_t>(10000 + i % 64);
    s.process.pid = child;
    s.process.pidversion = 1;
    s.process.exe = kAgentExe;
    s.target->pid = child;
    s.target->pidversion = 2;
    s.target->parent_pid = kAgentPid;
    s.target->parent_pidversion = kAgentCookie;
  } else {
    // Any other process on the machine: no match, the new image is muted.
    s.process.pid = static_cast<int32_t>(20000 + i % 1000);
    s.process.pidversion = 1;
    s.process.exe = "/bin/zsh";
    s.target->pid = s.process.pid;
    s.target->pidversion = 2;
    s.target->parent_pid = 1;
    s.target->parent_pidversion = 1;
  }
  s.process.parent_pid = s.target->parent_pid;
  s.process.parent_pidversion = s.target->parent_pidversion;
  s.target->exe = i % 4 < 2 ? "/usr/bin/git" : "/bin/ls";
  s.args = {"git", "status", "--short"};
  return s;
}

// Posts `count` messages at `rate` per second, then waits for them all.
template <typename MakeSpec>
void RunPaced(benchmark::State& state, MakeSpec make) {
  const double rate = static_cast<double>(state.range(0));
  const uint64_t chunk = 4000;  // fits the handler's latency ring
  const uint64_t total = static_cast<uint64_t>(rate);  // one second of traffic per iteration
  std::vector<uint64_t> all;
  Backend backend;
  EsSimulator& sim = EsSimulator::Instance();
  uint64_t seq = 0;
  const uint64_t base = sim.Stats().answered;
  uint64_t posted = 0;
  for (auto _ : state) {
    const auto period = std::chrono::duration<double>(1.0 / rate);
    for (uint64_t sent = 0; sent < total;) {
      const uint64_t n = std::min(chunk, total - sent);
      const auto start = std::chrono::steady_clock::now();
      for (uint64_t k = 0; k < n; ++k) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * k);
        while (std::chrono::steady_clock::now() < due) {
        }
        sim.Post(make(seq++));
      }
      // Wait until the handler has answered every message of the chunk.
      posted += n;
      while (sim.Stats().answered < base + posted) std::this_thread::yield();
      const auto recent = backend.mgr->latency().Recent(n);
      all.insert(all.end(), recent.begin(), recent.end());
      sent += n;
    }
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    state.counters["median_ns"] = static_cast<double>(all[all.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(all[static_cast<size_t>((all.size() - 1) * 0.99)]);
    state.counters["max_ns"] = static_cast<double>(all.back());
    state.counters["msgs"] = static_cast<double>(all.size());
  }
  state.counters["events"] = static_cast<double>(backend.events.load());
  state.counters["watched"] = static_cast<double>(backend.watch.GetSnapshot()->size());
  state.counters["missed_deadlines"] = static_cast<double>(sim.Stats().missed_deadlines);
  state.counters["writer_drops"] = static_cast<double>(backend.writer->DropCount());
}

void BM_AuthOpenHandlerLatency(benchmark::State& state) { RunPaced(state, OpenSpec); }
void BM_AuthExecHandlerLatency(benchmark::State& state) { RunPaced(state, ExecSpec); }

BENCHMARK(BM_AuthOpenHandlerLatency)->Arg(10000)->Arg(50000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AuthExecHandlerLatency)->Arg(10000)->Arg(50000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// The sustained case: 50,000 opens per second from the watched agent for
// 30 seconds (one second per iteration), the store at its cap throughout.
// Run it on its own: --benchmark_filter=Sustained
// At load 37-53 on a shared 8-core machine (taskset -c 0-4): no missed
// deadline, p99 13-17 us, but the writer keeps up with only about a third
// of the events (drops, medians of 3: 1.18M of 1.5M before the purge and
// vacuum changes, 1.08M after; 667k -> 550k in a pair at load 37). It needs
// a writer that sustains more than 50,000 events/s at the cap. On the same
// machine quiet (load below 1), two runs: no missed deadline, p99 15.9 and
// 10.6 us, 1,134 and 18,657 of 1.5M events dropped (the writer sustains about
// 45,000-51,000 events/s at the cap, so every hiccup of its own overflows the
// queue). With WAL checkpoints off the writer's commits and no per-call
// SQLite mutex (quiet, six runs): no missed deadline, p99 11.0-16.7 us, no
// event dropped in five runs and 1,358 of 1.5M in one. The previous writer
// in runs alternating with these: p99 7.9-10.5 us, none dropped in four
// runs and 1,755 in one. The checkpoint thread is one more busy thread
// beside the handler's while the writer is at the cap.
BENCHMARK(BM_AuthOpenHandlerLatency)
    ->Name("BM_AuthOpenSustained30s")
    ->Arg(50000)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
