#include "daemon/orvaned/daemon_wiring.h"

#include "daemon/es/acl_globals.h"
#include "daemon/es/esf_manager.h"
#include "daemon/orvaned/ai_tool_scan_wiring.h"
#include "daemon/orvaned/applist_wiring.h"
#include "daemon/orvaned/daemon_control_wiring.h"
#include "daemon/orvaned/daemon_store_adapter.h"
#include "daemon/orvaned/daemon_update_service.h"
#include "daemon/orvaned/operator_verbs_wiring.h"
#include "daemon/orvaned/org_access_lists.h"
#include "daemon/orvaned/rule_library_policy.h"
#include "daemon/orvaned/report_wiring.h"
#include "daemon/orvaned/synced_policy_applier.h"
#include "daemon/store/netfilter_intake.h"

namespace vantorell {

DaemonDeps BuildOrvanedDeps(applist::AppListWiring::Options applist_options,
                            std::function<int64_t()> break_glass_wall_clock) {
  DaemonDeps deps;
  // The concrete store stays here: the daemon object sees only its seam, the
  // adapters below get the store and its writer directly. The bundle owns the
  // store and the policy side, so both outlive every hook made here.
  std::unique_ptr<DaemonEventStore> events = MakeDaemonEventStore();
  DaemonEventStore* events_ptr = events.get();
  deps.event_store = std::move(events);
  deps.updates = MakeStoreUpdateService(&events_ptr->db());
  deps.make_filter_event_reader = [events_ptr](const FilterEventReaderContext& context) {
    return netfilter::MakeFilterEventReader(events_ptr->db(), context,
                                            [events_ptr](uint64_t count) { events_ptr->CountNotStored(count); });
  };
  auto applist = applist::MakeAppListWiring(std::move(applist_options));
  auto rule_library = std::make_shared<RuleLibraryPolicy>(applist.get());
  deps.rule_library_platform = [rule_library](rule_library_svc::RuleLibraryDeps& rl) { rule_library->Fill(rl); };
  const DaemonWiringParts parts{applist.get(), events_ptr, rule_library.get()};
  deps.applist = std::move(applist);
  deps.wire_control = ctl::MakeDaemonControlWiring(parts);
  // Break glass, the enforce-query socket, status/policy_dump/diag (chained after the control verbs).
  PlugOperatorVerbs(deps, parts, std::move(break_glass_wall_clock));
  // The server link's two halves beside the sync step: a synced policy is
  // installed through the daemon's seams, and each pass uploads from the store.
  deps.make_synced_policy_sink = [](DiveroriDeduve& daemon) { return MakeSyncedPolicyApplier(daemon); };
  deps.report_pass = MakeReportPass(events_ptr->db());
  deps.org_acls = MakeOrgAccessLists();
  deps.ai_tool_scan = MakeAiToolScan();
  // Neighbours still to come plug in here, each behind its seam
  // (daemon/core/base/daemon_seams.h): the feed client and updater behind
  // deps.updates. The management-server client lives in the daemon object.
  return deps;
}

std::unique_ptr<IEnforcementBackend> MakeOrvanedBackend() {
  // The handler reads the same lists the policy installs and the
  // enforce-query socket reads: one copy, so the two never disagree.
  return std::make_unique<EsfManager>(g_process_acl, g_file_acl);
}

}  // namespace vantorell
