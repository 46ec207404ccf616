// Event store benchmarks: writer throughput, retention sweeps, the status
// counts the application polls, and upload redaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "daemon/store/argv_redaction.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_writer.h"
#include "shared/time/utc_text.h"

namespace {

std::string MakeTempDir() {
  char tmpl[] = "/tmp/orvbenchXXXXXX";
  const char* p = mkdtemp(tmpl);
  return p ? p : "/tmp";
}

struct TempStore {
  std::string dir = MakeTempDir();
  DidizodeConfig store;
  TempStore() { store.Init(dir + "/bench.db"); }
  ~TempStore() {
    store.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

EventRecord SampleEvent(int i) {
  EventRecord r;
  r.event_type = (i % 10 == 0) ? "file_denied" : "file_logged";
  r.action = (i % 10 == 0) ? "denied" : "logged";
  r.timestamp = vantorell::utc_text::FormatString(static_cast<int64_t>(::time(nullptr)) - (i % 172800));
  r.pid = 1000 + i % 50;
  r.ppid = 1;
  r.uid = 501;
  r.parent_path = "/Applications/Agent.app/Contents/MacOS/agent";
  r.target_path = "/Users/dev/Projects/app/src/file" + std::to_string(i % 1000) + ".ts";
  r.access_mode = "w";
  r.working_mode = 1;
  r.source = "local_deny";
  r.argv_chain = std::string("node\x01") + "/usr/local/bin/agent\x01--print";
  return r;
}

// Plain SQL bulk fill (fixtures only).
void Fill(DidizodeConfig& store, int64_t n, const char* action = "logged") {
  sqlite3* db = store.RawHandleForTest();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO event (event_type, timestamp, action, working_mode, event_uid, target_path)"
                     " VALUES ('file_logged', ?, ?, 1, 'u', '/Users/dev/x')",
                     -1, &st, nullptr);
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  for (int64_t i = 0; i < n; ++i) {
    // Spread over three days so a 24-hour window selects about a third.
    const std::string ts = vantorell::utc_text::FormatString(now - (i * 259200) / n);
    sqlite3_bind_text(st, 1, ts.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, (i % 10 == 0) ? "denied" : action, -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// (a) Enqueue to committed rows, 200,000 events, default retention (so the
// row-cap sweeps run as they would in a flood).
void BM_WriterThroughput(benchmark::State& state) {
  constexpr int kEvents = 200000;
  std::vector<EventRecord> events;
  events.reserve(1000);
  for (int i = 0; i < 1000; ++i) events.push_back(SampleEvent(i));
  for (auto _ : state) {
    state.PauseTiming();
    TempStore ts;
    EventWriter writer(&ts.store);
    if (state.range(0) == 0) {
      RetentionConfig no_cap;
      no_cap.max_rows = 10000000;
      writer.SetRetentionConfig(no_cap);
    }
    writer.Start();
    state.ResumeTiming();
    uint64_t retries = 0;
    for (int i = 0; i < kEvents; ++i) {
      while (!writer.Enqueue(events[i % 1000])) {
        ++retries;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    writer.Flush();
    state.PauseTiming();
    state.counters["refused_then_retried"] = static_cast<double>(retries);
    writer.Stop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
// Arg 1: default row cap of 100,000 (sweeps run); arg 0: no cap reached.
BENCHMARK(BM_WriterThroughput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// (b) Row-cap purge of a 101,001-row store down to the cap.
void BM_PurgeOldestEvents(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TempStore ts;
    Fill(ts.store, 101001);
    state.ResumeTiming();
    int64_t deleted = 0;
    ts.store.PurgeOldestEvents(100000, 1000, 5000, deleted);
    benchmark::DoNotOptimize(deleted);
  }
}
BENCHMARK(BM_PurgeOldestEvents)->Unit(benchmark::kMillisecond)->Iterations(5);

// (b) The retention sweep on a 100,000-row store with nothing to delete
// (the common case, once per 1000 inserts) and the count that follows it.
void BM_RetentionSweep(benchmark::State& state) {
  TempStore ts;
  Fill(ts.store, 100000);
  for (auto _ : state) {
    int64_t deleted = 0, count = 0;
    ts.store.PurgeEventsOlderThan(7, deleted);
    ts.store.PurgeShippedRollups(7, deleted);
    ts.store.TotalEventCount(count);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_RetentionSweep)->Unit(benchmark::kMicrosecond);

// (c) The status reply's two 24-hour counts on a 100,000-row store; arg 0
// drops the timestamp index to show what the counts cost without it.
void BM_StatusCounts24h(benchmark::State& state) {
  TempStore ts;
  Fill(ts.store, 100000);
  if (state.range(0) == 0) sqlite3_exec(ts.store.RawHandleForTest(), "DROP INDEX idx_event_action_timestamp", nullptr, nullptr, nullptr);
  DidizodeConfig::EventFilter denied, logged;
  denied.action = "denied";
  logged.action = "logged";
  for (auto _ : state) {
    const std::string since = vantorell::utc_text::FormatString(static_cast<int64_t>(::time(nullptr)) - 86400);
    denied.since = logged.since = since;
    benchmark::DoNotOptimize(ts.store.CountEvents(denied));
    benchmark::DoNotOptimize(ts.store.CountEvents(logged));
  }
  state.SetLabel(state.range(0) ? "with idx_event_action_timestamp" : "without idx_event_action_timestamp");
}
BENCHMARK(BM_StatusCounts24h)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// (d) Redaction of 4 KiB argument chains.
void BM_Redaction4KiB(benchmark::State& state) {
  std::string chain;
  const char* parts[] = {"node", "/usr/local/bin/agent", "--print", "--model=large", "--password=hunter2",
                         "https://user:pw@example.com/p?token=abc&x=1", "{\"api_key\": \"abc\"}",
                         "Authorization: Bearer abcdefghijklmnop", "ls -la /Users/dev/Projects"};
  for (size_t i = 0; chain.size() < 4096; ++i) {
    if (!chain.empty()) chain.push_back('\x01');
    chain += parts[i % (sizeof parts / sizeof parts[0])];
  }
  chain.resize(4096);
  for (auto _ : state) benchmark::DoNotOptimize(vantorell::RedactArgvForUpload(chain));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chain.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Redaction4KiB);

}  // namespace

BENCHMARK_MAIN();
