// Event store benchmarks: writer throughput, retention sweeps, the status
// counts the application polls, and upload redaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// How a filled store's rows are spread in time: one every 2.6 s over three
// days, or written at a live rate (2,000 a second, up to now), as a store
// that reached its cap under load holds them.
enum class FillSpread { kThreeDays, kLive };

// Plain SQL bulk fill (fixtures only).
void Fill(DidizodeConfig& store, int64_t n, const char* action = "logged", FillSpread spread = FillSpread::kThreeDays) {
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
    const std::string ts = vantorell::utc_text::FormatString(
        spread == FillSpread::kLive ? now - (n - i) / 2000 : now - (i * 259200) / n);
    sqlite3_bind_text(st, 1, ts.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, (i % 10 == 0) ? "denied" : action, -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Live-like records: the timestamp is the wall clock when the record is
// made, as the decision path stamps it; one in ten is a denial.
class LiveEvents {
 public:
  LiveEvents() {
    for (int i = 0; i < 1000; ++i) templates_.push_back(SampleEvent(i));
  }
  const EventRecord& Next(int64_t i) {
    EventRecord& r = templates_[static_cast<size_t>(i % 1000)];
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (now != stamped_second_) {
      stamped_second_ = now;
      stamp_ = vantorell::utc_text::FormatString(now);
    }
    r.timestamp = stamp_;
    return r;
  }

 private:
  std::vector<EventRecord> templates_;
  int64_t stamped_second_ = 0;
  std::string stamp_;
};

// Writes `n` live-like events through a started writer (retrying refusals),
// then waits until all are stored. Returns events per second.
double WriteThroughWriter(EventWriter& writer, LiveEvents& events, int64_t n, uint64_t* retries) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < n; ++i) {
    while (!writer.Enqueue(events.Next(i))) {
      ++*retries;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  writer.Flush();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(n) / secs;
}

// The same rows through plain SQLite: one prepared INSERT of the same
// columns, 4,096 rows per transaction, no retention, no uid generation
// beyond a fixed text. Returns rows per second.
double WriteThroughPlainSqlite(sqlite3* db, LiveEvents& events, int64_t n) {
  // SQLite's own checkpoint on the inserting connection, not the store's
  // background one.
  sqlite3_wal_autocheckpoint(db, 1000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO event (event_type, timestamp, pid, ppid, uid, parent_path, target_path, target_sha256,"
                     " access_mode, rule_id, action, working_mode, source, secondary_path, argv_chain, matched_rule_id,"
                     " sysext_event_uuid, attribution_source, flow_identifier, uploaded, ancestor_chain, event_uid,"
                     " owner_sid, repeat_count, last_seen, remote_host)"
                     " VALUES (?,?,?,?,?,?,?,NULL,?,?,?,?,?,?,?,?,NULL,'','',0,'',?,'',1,'','')",
                     -1, &st, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < n;) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t k = 0; k < 4096 && i < n; ++k, ++i) {
      const EventRecord& r = events.Next(i);
      sqlite3_bind_text(st, 1, r.event_type.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, r.timestamp.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, r.pid);
      sqlite3_bind_int(st, 4, r.ppid);
      sqlite3_bind_int(st, 5, static_cast<int>(r.uid));
      sqlite3_bind_text(st, 6, r.parent_path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 7, r.target_path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 8, r.access_mode.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 9, r.rule_id);
      sqlite3_bind_text(st, 10, r.action.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 11, r.working_mode);
      sqlite3_bind_text(st, 12, r.source.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 13, r.secondary_path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 14, r.argv_chain.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 15, r.matched_rule_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 16, "00000000-0000-4000-8000-000000000000", -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(n) / secs;
}

// Store maintenance that plain SQLite does not do: the triggers on the
// event table (none before the counters existed).
void DropEventTriggers(sqlite3* db) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name='event'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const auto& n : names) sqlite3_exec(db, ("DROP TRIGGER \"" + n + "\"").c_str(), nullptr, nullptr, nullptr);
}

// (a) The writer with the default 100,000-row cap already reached and
// live-like timestamps, beside plain SQLite inserting the same rows into a
// store of the same schema, settings and size. Counters: events/s of each
// and their ratio; "plain_no_triggers" is plain SQLite on the bare table
// and indexes (the store's counting triggers dropped).
//
// Figures (taskset -c 0-4 on a shared 8-core machine at load 20-50, runs
// alternating with the previous writer): the purge reading its rows once,
// in-place binds and vacuum past a quarter of free pages took the writer
// from 20.4k to 29-33k events/s in undisturbed runs (ratio to plain SQLite
// 0.62-0.65 -> 0.69-0.92; medians of 3 with some runs sharing the machine
// with a build: 0.65 -> 1.13). Per event at the cap the writer spends about
// as much CPU deleting a row (table and indexes) as inserting one; those two
// are now ~90% of its time. Measured and not kept: SQLITE_OPEN_NOMUTEX, a
// larger WAL checkpoint interval and secure_delete=FAST (each within the
// run-to-run noise). On the same machine quiet (load below 1), two runs:
// writer 50.9k and 44.7k events/s, plain SQLite 50.8k and 47.9k (ratio 1.00
// and 0.93), plain on the bare table 96.6k and 97.8k;
// a larger page cache (16 MiB) and synchronous=NORMAL each moved the writer
// by at most 5%: at the cap it spends its time in SQLite's B-tree work of
// inserting and deleting rows and index entries.
// A profile then showed ~12% of the writer's time in WAL checkpoints inside
// its own commits and ~8% in SQLite's per-call connection mutex; with the
// checkpoints on a thread of their own (WalCheckpointer) and the connection
// opened without that mutex, three alternating pairs, quiet machine (load
// 1-3.5, whose speed drifted: plain SQLite 46-71k): writer 40.8k -> 47.5k,
// 43.0k -> 51.6k, 62.0k -> 72.8k events/s (+16-20% in each pair); ratio to
// plain SQLite 0.86/0.92/0.89 -> 1.03/0.95/1.02. Plain SQLite here keeps
// SQLite's own checkpoint on the inserting connection.
// The index on (action, timestamp), one entry inserted and one deleted per
// event, then gave way to counts per (action, timestamp) that change once
// per key a batch shares. Instructions the writer thread runs for 30,000
// events at the cap (callgrind, so free of the machine's drift): with the
// stored rows a second apart, as Fill leaves them, 2.92G -> 2.55G (-13%);
// with the stored rows written at live rates, 2.74G -> 2.07G (-24%). Wall
// clock here, three alternating pairs (quiet machine whose speed drifted):
// 55.7k -> 66.7k, 55.6k -> 69.7k, 60.2k -> 77.0k events/s; plain SQLite,
// on the same schema without that index, moved with it (ratio 0.94-1.04
// -> 1.11-1.18). Arg 1 (rows written at a live rate), three alternating
// pairs: 76.4k -> 91.3k, 74.4k -> 89.1k, 74.0k -> 95.1k events/s (ratio
// to plain SQLite 1.04-1.08 -> 1.23-1.27; to the bare table 0.52-0.56 ->
// 0.55-0.56).
// The index on created_at, also an entry per event, then gave way to the
// creation seconds' spans, and SQLite's allocation statistics (a global
// mutex per allocation) were turned off, and the count runs compare key
// bytes read once: instructions for the same 30,000 events, live-rate rows
// 2.07G -> 1.67G (-19%, the same with rows of the personal edition's
// local-only state); rows a second apart 2.55G -> 2.27G with the spans
// alone. Wall clock, six alternating pairs (plain SQLite gains from both
// too, so the ratios fell): arg 1 96.0k -> 99.2k, 79.1k -> 113.1k, 95.0k
// -> 113.8k, 82.0k -> 98.3k, 85.3k -> 108.2k, 89.2k -> 111.8k events/s
// (ratio to plain SQLite 1.10-1.25); arg 0 91.6k -> 108.6k, 94.8k ->
// 92.3k, 88.7k -> 108.3k, 71.9k -> 94.7k, 79.2k -> 99.4k, 83.7k -> 105.3k
// (1.10-1.21). Three later runs alone, the machine slower: 77-103k, ratio
// 1.12-1.34. What is left per event is its row and one upload-state index
// entry (idx_event_uploaded, or idx_event_upload_state for local-only
// rows), each inserted and later deleted: without that index entry the
// writer would run 18% fewer instructions.
// Each INSERT statement opens and closes a cursor on the table, on each of
// its indexes and on sqlite_sequence; the batch insert then took 32 records
// per statement: instructions for the same 30,000 events 1.68G -> 1.38G
// (-18%, live-rate rows, pending or local-only alike). Wall clock, six
// alternating pairs, arg 1: 116.5k -> 118.2k, 78.4k -> 100.3k, 108.0k ->
// 121.3k, 121.2k -> 129.4k, 117.8k -> 138.7k, 80.9k -> 91.6k events/s
// (ratio to plain SQLite 1.21-1.34 -> 1.16-1.43); arg 0: 111.2k -> 112.3k,
// 105.6k -> 80.6k, 94.1k -> 113.3k, 111.3k -> 122.0k, 104.3k -> 122.0k,
// 88.7k -> 84.4k (ratio 1.01-1.27 -> 1.22-1.35). In the two pairs where
// the figure fell, the machine slowed between the runs (plain SQLite 83k ->
// 61k and 73k -> 63k).
// The batch's rows were then counted from the values they are stored with
// instead of being read back: 1.38G -> 1.27G (-8%; 1.68G -> 1.27G for the
// two changes, pending or local-only rows alike). Three pairs against the
// writer before both changes, arg 1: 121.2k -> 128.0k, 118.3k -> 146.3k,
// 116.8k -> 137.1k (ratio 1.22-1.28 -> 1.43-1.69); arg 0: 108.4k -> 126.2k,
// 109.6k -> 136.4k, 80.5k -> 110.6k (1.06-1.16 -> 1.32-1.42).
// The purge then took its chosen rows off the counts as it read them and
// deleted them by id, 256 to a statement, instead of keeping them in a
// temporary table: 1.27G -> 1.22G (-4%).
// Pending and local-only rows then left the upload-state indexes (only rows
// whose state moved on are indexed, idx_event_upload_moved): they are walked
// by id from floors kept in the database (event_scan_floor). Instructions
// per 30,000 events past the first 30,000 (the first purge of a store at
// floor 0 walks it once): pending rows 1.21G -> 1.02G (-16%), local-only
// rows 1.32G -> 1.05G (-21%). Wall clock, three alternating pairs with the
// pending floor alone, the machine drifting (plain SQLite 70-108k): arg 0
// 122.9k -> 107.1k, 110.8k -> 144.5k, 100.6k -> 142.2k; arg 1 140.1k ->
// 120.0k, 136.6k -> 142.1k, 118.4k -> 157.4k events/s. In the first pair
// plain SQLite fell from 90-97k to 71-76k between the runs.
// Arg 0: the stored rows spread over three days; arg 1: written at a live
// rate, so the rows the cap removes share their seconds as new ones do.
void BM_WriterAtCapVsPlainSqlite(benchmark::State& state) {
  constexpr int64_t kEvents = 200000;
  const FillSpread fill = state.range(0) == 1 ? FillSpread::kLive : FillSpread::kThreeDays;
  LiveEvents events;
  double writer_eps = 0, plain_eps = 0, bare_eps = 0;
  uint64_t retries = 0;
  for (auto _ : state) {
    {
      TempStore ts;
      Fill(ts.store, 100000, "logged", fill);
      EventWriter writer(&ts.store);
      writer.Start();
      writer_eps += WriteThroughWriter(writer, events, kEvents, &retries);
      writer.Stop();
    }
    {
      TempStore ts;
      Fill(ts.store, 100000, "logged", fill);
      plain_eps += WriteThroughPlainSqlite(ts.store.RawHandleForTest(), events, kEvents);
    }
    {
      TempStore ts;
      DropEventTriggers(ts.store.RawHandleForTest());
      Fill(ts.store, 100000, "logged", fill);
      bare_eps += WriteThroughPlainSqlite(ts.store.RawHandleForTest(), events, kEvents);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["writer_eps"] = writer_eps / n;
  state.counters["plain_eps"] = plain_eps / n;
  state.counters["plain_no_triggers_eps"] = bare_eps / n;
  state.counters["ratio_vs_plain"] = writer_eps / plain_eps;
  state.counters["ratio_vs_plain_no_triggers"] = writer_eps / bare_eps;
  state.counters["refused_then_retried"] = static_cast<double>(retries);
}
BENCHMARK(BM_WriterAtCapVsPlainSqlite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Enqueue to committed rows, 200,000 events. Arg 1: default row cap of
// 100,000 (sweeps run); arg 0: no cap reached.
void BM_WriterThroughput(benchmark::State& state) {
  constexpr int kEvents = 200000;
  LiveEvents events;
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
    WriteThroughWriter(writer, events, kEvents, &retries);
    state.PauseTiming();
    state.counters["refused_then_retried"] = static_cast<double>(retries);
    writer.Stop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_WriterThroughput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// (a2) A live tail's batches: the writer wakes for the few events that
// arrived since its last batch and stores them in one transaction. At such
// sizes what a batch costs beside its rows (statements, the trigger look-up,
// BEGIN and COMMIT with its fsync) is most of the work. Per batch of
// state.range(0) events, into a store of 10,000 rows.
void BM_InsertSmallBatch(benchmark::State& state) {
  TempStore ts;
  Fill(ts.store, 10000);
  std::vector<EventRecord> batch;
  for (int i = 0; i < state.range(0); ++i) batch.push_back(SampleEvent(i));
  std::vector<int64_t> ids;
  for (auto _ : state) {
    int inserted = 0;
    ts.store.InsertEventBatch(batch, &inserted, &ids);
    benchmark::DoNotOptimize(inserted);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertSmallBatch)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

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

// One store per size, filled once and shared by the status benchmarks.
TempStore& StoreOfRows(int64_t rows) {
  static std::map<int64_t, std::unique_ptr<TempStore>> stores;
  auto& slot = stores[rows];
  if (!slot) {
    slot = std::make_unique<TempStore>();
    Fill(slot->store, rows);
  }
  return *slot;
}

std::string Since24h() {
  return vantorell::utc_text::FormatString(static_cast<int64_t>(::time(nullptr)) - 86400);
}

// (c) What the status reply asks of the store: denied and logged events of
// the last 24 hours and the insertion window, at 10k, 100k and 1M rows.
void BM_StatusStoreQueries(benchmark::State& state) {
  TempStore& ts = StoreOfRows(state.range(0));
  int64_t denied = 0, logged = 0;
  for (auto _ : state) {
    const std::string since = Since24h();
    denied = ts.store.CountActionSince("denied", since);
    logged = ts.store.CountActionSince("logged", since);
    int64_t window = 0;
    benchmark::DoNotOptimize(ts.store.DbInsertionWindowSeconds(window));
  }
  state.counters["denied_24h"] = static_cast<double>(denied);
  state.counters["logged_24h"] = static_cast<double>(logged);
}
BENCHMARK(BM_StatusStoreQueries)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// (c) Beside it, the raw SQL those counts replace: two COUNT(*) over the
// last 24 hours by action, and the oldest ordinary row's age. Since the
// (action, timestamp) index went, the COUNT(*) reads every row.
void BM_StatusRawSql(benchmark::State& state) {
  TempStore& ts = StoreOfRows(state.range(0));
  sqlite3* db = ts.store.RawHandleForTest();
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM event WHERE action = ? AND timestamp >= ?", -1, &count, nullptr);
  sqlite3_stmt* window = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT CAST(strftime('%s','now') - strftime('%s', MIN(created_at)) AS INTEGER) FROM event WHERE NOT"
                     " (action = 'denied' OR event_type = 'break_glass' OR source IN ('break_glass_activated',"
                     "'break_glass_expired','break_glass_disabled','event_history_deleted'))",
                     -1, &window, nullptr);
  int64_t denied = 0, logged = 0;
  for (auto _ : state) {
    const std::string since = Since24h();
    for (const char* action : {"denied", "logged"}) {
      sqlite3_bind_text(count, 1, action, -1, SQLITE_STATIC);
      sqlite3_bind_text(count, 2, since.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(count);
      (action[0] == 'd' ? denied : logged) = sqlite3_column_int64(count, 0);
      sqlite3_reset(count);
    }
    sqlite3_step(window);
    benchmark::DoNotOptimize(sqlite3_column_int64(window, 0));
    sqlite3_reset(window);
  }
  sqlite3_finalize(count);
  sqlite3_finalize(window);
  state.counters["denied_24h"] = static_cast<double>(denied);
  state.counters["logged_24h"] = static_cast<double>(logged);
}
BENCHMARK(BM_StatusRawSql)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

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
