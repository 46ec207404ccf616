// Test build of orvaned: the shipped daemon whole (the same wiring, backend
// and observe-only run), except that each wait of its main loop before the
// next sync is a twentieth of the one its cadence chose: 0-100 ms after a
// long-poll offer instead of 0-2 s, half a second for a ten-second heartbeat.
// ORVANED_TEST_SYNC_DELAY_DIVISOR, when set, cuts by another factor instead
// (a suite whose tests run many rounds). Tests of the server link then wait
// on the answers they script, not on the clock. Likewise the watch over the
// application bundle at a shutdown that may be an uninstall runs on a clock
// ten times as fast (a bundle gone for 50 ms is removed). Never installed or
// shipped.
#include <algorithm>
#include <cstdlib>

#include "daemon/core/daemon_main.h"
#include "daemon/es/observe_only.h"
#include "daemon/orvaned/daemon_wiring.h"

int main(int argc, char** argv) {
  const char* divisor_text = std::getenv("ORVANED_TEST_SYNC_DELAY_DIVISOR");
  const long long by = divisor_text ? std::max(1LL, std::atoll(divisor_text)) : 20;
  vantorell::OrvanedHooks hooks;
  hooks.make_backend = vantorell::MakeOrvanedBackend;
  hooks.make_deps = [by] {
    vantorell::DaemonDeps deps = vantorell::BuildOrvanedDeps();
    deps.sync_delay = [by](long long ms) { return ms / by; };
    deps.uninstall_watch_probes = [] {
      vantorell::UninstallWatchProbes probes = vantorell::ProductionUninstallWatchProbes();
      probes.now_ms = [now = probes.now_ms] { return now() * 10; };
      probes.sleep_ms = [sleep = probes.sleep_ms](int64_t ms) { sleep(ms / 10); };
      return probes;
    };
    return deps;
  };
  hooks.run_observe_only = vantorell::mac::RunObserveOnly;
  return vantorell::OrvanedMain(argc, argv, hooks);
}
