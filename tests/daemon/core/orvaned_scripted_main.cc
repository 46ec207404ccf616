// Test build of orvaned: the real start-up and main loop with a scripted
// enforcement backend (ORVANED_TEST_BACKEND) and, optionally, a shorter
// heartbeat (ORVANED_TEST_HEARTBEAT_SECONDS), waits between syncs cut by a
// factor (ORVANED_TEST_SYNC_DELAY_DIVISOR) or capped in milliseconds
// (ORVANED_TEST_LOOP_DELAY_MS), so a test of several rounds waits on what it
// checks, not on the cadence. ORVANED_TEST_EARLY_SIGTERM=1 raises SIGTERM
// while the daemon object is being built, i.e. after the handlers exist but
// before the daemon can be told. ORVANED_TEST_DNS=never gives the rules' host
// names a resolver that never answers (each lookup it holds is noted once on
// standard error). ORVANED_TEST_PERF_STATS_BYTES=N makes the backend's
// perf_stats body exactly N bytes, a reply of any size. Never installed or
// shipped.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "daemon/core/daemon_main.h"
#include "daemon/orvaned/daemon_wiring.h"
#include "scripted_backend.h"
#include "tests/support/test_sync_delay.h"

namespace {

// A name server that takes every question and never replies.
class SilentDns final : public vantorell::IDnsResolver {
 public:
  std::vector<vantorell::DnsAnswer> Resolve(const std::string& host) override {
    std::fprintf(stderr, "orvaned_scripted: lookup of %s held\n", host.c_str());
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
};

vantorell::applist::AppListWiring::Options AppListOptions() {
  vantorell::applist::AppListWiring::Options options;
  if (const char* dns = std::getenv("ORVANED_TEST_DNS"); dns && std::string(dns) == "never") {
    options.make_dns_resolver = [] { return std::make_unique<SilentDns>(); };
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  vantorell::OrvanedHooks hooks;
  hooks.make_deps = [] { return vantorell::BuildOrvanedDeps(AppListOptions()); };
  if (const char* early = std::getenv("ORVANED_TEST_EARLY_SIGTERM"); early && std::string(early) == "1") {
    hooks.make_deps = [] {
      ::raise(SIGTERM);
      return vantorell::BuildOrvanedDeps(AppListOptions());
    };
  }
  if (auto sync_delay = testsupport::SyncDelayFromEnvironment(1)) {
    hooks.make_deps = [make_deps = hooks.make_deps, sync_delay] {
      vantorell::DaemonDeps deps = make_deps();
      deps.sync_delay = sync_delay;
      return deps;
    };
  }
  hooks.make_backend = []() -> std::unique_ptr<vantorell::IEnforcementBackend> {
    const char* script = std::getenv("ORVANED_TEST_BACKEND");
    const char* perf_bytes = std::getenv("ORVANED_TEST_PERF_STATS_BYTES");
    return std::make_unique<vantorell::testing_support::ScriptedBackend>(
        script ? script : "ok", perf_bytes ? static_cast<size_t>(std::strtoull(perf_bytes, nullptr, 10)) : 0);
  };
  if (const char* hb = std::getenv("ORVANED_TEST_HEARTBEAT_SECONDS")) {
    int seconds = std::atoi(hb);
    hooks.adjust_settings = [seconds](vantorell::AgentSettings& settings) {
      if (seconds > 0) settings.heartbeat_interval = seconds;
    };
  }
  return vantorell::OrvanedMain(argc, argv, hooks);
}
