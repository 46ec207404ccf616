// One policy sync round trip against the local fake management server:
// request body, HTTPS post on the reused connection, reply parse. Traffic
// goes to 127.0.0.1 only.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "daemon/server_link/policy_sync.h"
#include "tests/support/fake_https_server.h"

namespace {

void BM_SyncRoundTrip(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_ALL);
  std::string error;
  auto server = testsupport::FakeHttpsServer::Start(&error);
  if (!server) {
    state.SkipWithError(("fake server: " + error).c_str());
    return;
  }
  server->Script("/api/agent/sync-policy",
                 {{200, R"({"status":200,"policy":{"version":7,"file_acl":{"rules":[]},"agent_settings":{}},)"
                        R"("long_poll":{"max_wait":50}})"}});
  vantorell::PolicySync client;
  if (client.Init(server->base_url().c_str(), "bench-token", server->ca_file()) != 0) {
    state.SkipWithError("client init failed");
    return;
  }
  vantorell::SyncPolicyRequest request;
  request.device_uid = "00000000-0000-4000-8000-000000000000";
  request.agent_version = "1.3.0";
  request.protection = vantorell::ProtectionReport{};
  for (auto _ : state) {
    vantorell::SyncPolicyResponse reply;
    int rc = client.SyncPolicy(request, reply, nullptr);
    if (rc != 0) {
      state.SkipWithError("sync failed");
      break;
    }
    benchmark::DoNotOptimize(reply.policy_version);
    state.PauseTiming();
    server->ClearRequests();  // keeps the fake's record from growing
    state.ResumeTiming();
  }
  client.Close();
}
BENCHMARK(BM_SyncRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
