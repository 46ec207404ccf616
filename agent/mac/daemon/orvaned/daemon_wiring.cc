#include "daemon/orvaned/daemon_wiring.h"

#include "daemon/orvaned/applist_wiring.h"
#include "daemon/core/placeholder_backend.h"
#include "daemon/es/esf_manager.h"
#include "daemon/orvaned/daemon_store_adapter.h"
#include "daemon/orvaned/daemon_update_service.h"
#include "daemon/orvaned/daemon_control_wiring.h"
#include "daemon/orvaned/operator_verbs_wiring.h"
#include "daemon/store/netfilter_intake.h"

namespace vantorell {

DaemonDeps BuildOrvanedDeps() {
  DaemonDeps deps;
  DidizodeConfig* store = nullptr;
  deps.event_store = MakeDaemonEventStore(&store);
  deps.updates = MakeStoreUpdateService(store);
  deps.make_filter_event_reader = netfilter::MakeFilterEventReader;
  auto applist = applist::MakeAppListWiring();
  applist::AppListWiring* applist_parts = applist.get();
  deps.applist = std::move(applist);
  IDaemonEventStore* event_store = deps.event_store.get();
  deps.wire_control = ctl::MakeDaemonControlWiring(
      {applist_parts, store, [event_store] { return DaemonEventWriter(*event_store); }});
  // Break glass, the enforce-query socket, status/policy_dump/diag (chained after the control verbs).
  PlugOperatorVerbs(deps, {applist_parts, store, [event_store] { return DaemonEventWriter(*event_store); }});
  // Neighbours plug in here, each behind its seam (daemon/core/daemon_seams.h):
  //   deps.applist = <policy/evaluator adapter>;
  //   deps.server_link = ...; deps.updates (feed client + updater) = ...;
  //   deps.make_filter_event_reader = ...; deps.enforce_server = ...;
  //   deps.ai_tool_scan = ...; deps.break_glass_active = ...;
  return deps;
}

std::unique_ptr<IEnforcementBackend> MakeOrvanedBackend() {
  return std::make_unique<EsfManager>();
}

}  // namespace vantorell
