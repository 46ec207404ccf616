// The upload pass of the team edition against the local fake management
// server over HTTPS: one 100-event report, and draining a 100,000-row
// backlog (events/s and body bytes/s).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon/orvaned/report_wiring.h"
#include "daemon/server_link/policy_sync.h"
#include "daemon/store/didizode_config.h"
#include "shared/time/utc_text.h"
#include "tests/support/fake_https_server.h"

namespace {

// Times the upload pass end to end against a local HTTPS server, with rows coming from a SQLite
// store in a temporary directory. Each benchmark opens a Fixture, fills the event table and calls
// the pass with the fixture's client, so reading rows, building bodies and the HTTP round trip are
// all in the measured time. Resetting and refilling the table happens while the timer is paused.
// Open must succeed before anything else is used, and the destructor takes down whatever Open
// managed to start.
struct Fixture {
  std::string dir;
  DidizodeConfig store;
  std::unique_ptr<testsupport::FakeHttpsServer> server;
  vantorell::PolicySync client;
  vantorell::ReportPass pass;

  // Stops at the first step that fails and returns false. The server has to start before
  // client.Init, which needs its base URL and its CA file for the TLS connection.
  bool Open() {
    char tmpl[] = "/tmp/orvbenchXXXXXX";
    const char* p = mkdtemp(tmpl);
    if (!p) return false;
    dir = p;
    if (store.Init(dir + "/bench.db") != 0) return false;
    server = testsupport::FakeHttpsServer::Start();
    if (!server) return false;
    server->Script("/api/agent/report-events", {testsupport::FakeAnswer(200, "{}")});
    if (client.Init(server->base_url().c_str(), "bench-token", server->ca_file()) != 0) return false;
    pass = vantorell::MakeReportPass(store);
    return true;
  }
  // Also runs after a failed Open, so dir may still be empty and is then not removed. The store is
  // closed before its directory is deleted, and the error_code overload keeps remove_all from
  // throwing in a destructor.
  ~Fixture() {
    client.Close();
    server.reset();
    store.Close();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  // `n` denied events with a realistic argument chain, oldest first.
  void Fill(int64_t n) {
    std::vector<EventRecord> batch;
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    for (int64_t i = 0; i < n; ++i) {
      EventRecord r;
      r.event_type = "file_denied";
      r.action = "denied";
      // Times run from an hour ago to 601 seconds ago, since i % 3000 adds 0 to 2999, so no event
      // lies in the future.
      r.timestamp = vantorell::utc_text::FormatString(now - 3600 + i % 3000);
      r.pid = static_cast<int32_t>(1000 + i % 50);
      r.ppid = 1;
      r.uid = 501;
      r.parent_path = "/Applications/Agent.app/Contents/MacOS/agent";
      r.target_path = "/Users/dev/Projects/app/src/file" + std::to_string(i % 1000) + ".ts";
      r.access_mode = "rw";
      r.working_mode = 1;
      r.source = "org_deny";
      r.argv_chain = std::string("node\x01") + "/usr/local/bin/agent\x01--api-key=sk-live-0123456789abcdef";
      r.event_uid = "uid-" + std::to_string(i);
      batch.push_back(std::move(r));
      // Inserts go in batches of 5000: 100,000 events make 20 full batches and leave nothing for
      // the last insert, while 100 events are written by that last insert alone.
      if (batch.size() == 5000) {
        store.InsertEventBatch(batch);
        batch.clear();
      }
    }
    if (!batch.empty()) store.InsertEventBatch(batch);
  }

  int64_t Pending() { return store.PendingEventCount(); }
};

uint64_t BodyBytes(const testsupport::FakeHttpsServer& server) {
  uint64_t bytes = 0;
  for (const auto& r : server.Requests("/api/agent/report-events")) bytes += r.body.size();
  return bytes;
}

void BM_Report100Events(benchmark::State& state) {
  Fixture f;
  if (!f.Open()) {
    state.SkipWithError("fixture did not start");
    return;
  }
  f.Fill(100);
  vantorell::ReportSettings settings;  // batch of 100
  for (auto _ : state) {
    state.PauseTiming();
    // Marks the same 100 rows as not uploaded, so each iteration has a full report to send.
    sqlite3_exec(f.store.RawHandleForTest(), "UPDATE event SET uploaded=0", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    if (f.pass(f.client, "bench-device", settings, static_cast<int64_t>(::time(nullptr))) != 0) {
      state.SkipWithError("report failed");
      return;
    }
  }
  state.counters["events/s"] = benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Report100Events)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Backlog100kDrain(benchmark::State& state) {
  Fixture f;
  if (!f.Open()) {
    state.SkipWithError("fixture did not start");
    return;
  }
  vantorell::ReportSettings settings;
  settings.event_batch_size = static_cast<int32_t>(state.range(0));
  int64_t sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from exactly 100,000 fresh rows and an empty request log.
    sqlite3_exec(f.store.RawHandleForTest(), "DELETE FROM event", nullptr, nullptr, nullptr);
    f.Fill(100000);
    f.server->ClearRequests();
    state.ResumeTiming();
    while (f.Pending() > 0) {
      if (f.pass(f.client, "bench-device", settings, static_cast<int64_t>(::time(nullptr))) != 0) {
        state.SkipWithError("report failed");
        return;
      }
    }
    sent += 100000;
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  // The request log was cleared in the loop, so it holds the bodies of the last iteration only;
  // multiplying by the iteration count scales that to the whole run.
  state.counters["body_bytes/s"] =
      benchmark::Counter(static_cast<double>(BodyBytes(*f.server)) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Backlog100kDrain)->Arg(100)->Arg(2000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// libcurl's global setup comes before any fixture creates a client, and its cleanup after the last
// one is gone.
int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
