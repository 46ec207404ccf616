// The one bundle the daemon object is wired from. Every member has a usable
// default, so `DiveroriDeduve()` runs with placeholders; orvaned fills the
// bundle in daemon_wiring.cc and tests put their fakes in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daemon/core/base/daemon_seams.h"
#include "daemon/core/base/daemon_store_seam.h"
#include "daemon/core/base/report_settings.h"
#include "daemon/core/device_facts.h"
#include "daemon/core/uninstall_watch.h"

class DiveroriDeduve;

namespace vantorell::rule_library_svc {
struct RuleLibraryDeps;
}

namespace vantorell {

namespace mac {
class WakeSource;
}
class PolicySync;
class SyncedPolicySink;

struct DaemonDeps {
  // Event store and writer. Null: a store that cannot be opened.
  std::unique_ptr<IDaemonEventStore> event_store;
  // Neighbours; null means the component is not built into this daemon.
  std::unique_ptr<IAppListWiring> applist;
  std::unique_ptr<IUpdateService> updates;
  std::function<std::unique_ptr<IFilterEventReader>(const FilterEventReaderContext&)> make_filter_event_reader;
  std::unique_ptr<IEnforceQueryServer> enforce_server;
  std::unique_ptr<IOrgAccessLists> org_acls;
  std::unique_ptr<IAiToolScan> ai_tool_scan;
  // Whether a break-glass pause is active now (no controller: never).
  std::function<bool()> break_glass_active;
  // Stops and joins the break-glass expiry timer (its callback reaches the
  // backend); called before the backend is stopped and destroyed.
  std::function<void()> stop_break_glass;
  // Ends a running break-glass pause the settings in force no longer allow
  // (the reason given); records and says its end, pushes nothing.
  std::function<void(const std::string& why)> end_break_glass;
  // Ends, on record, a break-glass pause whose wall-clock expiry has passed
  // (the time to live stands still while the machine sleeps); called on each
  // wake from sleep. Returns at once.
  std::function<void()> recheck_break_glass;

  // Device facts; null callables mean SystemSources().
  devicefacts::Sources device_facts;
  // Uid of the console user when one other than root is logged in.
  std::function<std::optional<uint32_t>()> console_uid;
  // Starts a thread the daemon needs; false when it cannot be created.
  std::function<bool(std::thread&, std::function<void()>)> start_thread;
  // Builds what applies a synced organisation policy over the daemon (ACLs,
  // settings, network policy); the daemon's constructor calls it once. Null:
  // a synced policy is neither applied nor acknowledged.
  std::function<std::unique_ptr<SyncedPolicySink>(DiveroriDeduve&)> make_synced_policy_sink;
  // One upload pass (roll-ups, events, raw-pull replay) through the client
  // at wall-clock `now`: 0 or the event upload's failure result. Null:
  // nothing is uploaded.
  std::function<int(PolicySync& client, const std::string& device_uid, const ReportSettings& settings, int64_t now)>
      report_pass;
  // Fills the control server's handler slots; Init calls it right before
  // the control server starts (null: every verb answers "not available").
  std::function<void(DiveroriDeduve&)> wire_control;
  // Where wake-from-sleep notices come from; null: systemd-logind over the
  // system bus.
  std::function<std::unique_ptr<mac::WakeSource>()> make_wake_source;
  // Fills the rule library's platform side into its dependencies: the rule
  // hooks, the capacity check, the built-in catalogue address and the local
  // policy's read and versioned write (null: no local policy to edit).
  std::function<void(rule_library_svc::RuleLibraryDeps&)> rule_library_platform;
  // Wall clock, seconds since 1970.
  std::function<int64_t()> wall_clock;
  // The main loop's wait before its next sync: the wait the cadence chose
  // (milliseconds) in, the wait to keep out. Null: the chosen wait. Only
  // test builds set it, so that tests wait on the server's answers rather
  // than on the cadence.
  std::function<long long(long long)> sync_delay;
  // The hostname thread's wait between passes: the shipped wait
  // (milliseconds) in, the wait to keep out. Null: the shipped wait. Only
  // test builds set it, so that a step of the resolver's test clock is seen
  // at once.
  std::function<long long(long long)> hostname_tick;
  // The probes of the watch over the application bundle at a shutdown that
  // may be an uninstall. Null: the platform's (ProductionUninstallWatchProbes).
  // Only test builds set it, to run the watch on a faster clock.
  std::function<UninstallWatchProbes()> uninstall_watch_probes;
  // Runs once enforcement has subscribed, before the boot reseed reads the
  // live table, and is to return once `stopping` says so. Null: nothing.
  // Only test builds set it, to hold the daemon inside its start window.
  std::function<void(const std::function<bool()>& stopping)> start_hold;
};

}  // namespace vantorell
