// Break glass, the enforce-query socket and the status / policy_dump / diag
// replies, plugged into the daemon's dependency bundle.
#pragma once

#include <functional>

#include "daemon/core/daemon_deps.h"

class DidizodeConfig;
class EventWriter;

namespace vantorell::applist {
class AppListWiring;
}

namespace vantorell {

struct OperatorWiringParts {
  applist::AppListWiring* applist = nullptr;   // null: no local policy side
  DidizodeConfig* event_store = nullptr;        // null: no store
  std::function<EventWriter*()> event_writer;   // null: no writer
};

// Creates the break-glass controller and the enforce-query server in `deps`
// (break_glass_active, stop_break_glass, enforce_server) and chains a hook
// after deps.wire_control that fills the status, policy_dump, diag and
// break-glass slots and gives the enforce-query server its verdict function
// and event sink.
void PlugOperatorVerbs(DaemonDeps& deps, OperatorWiringParts parts);

}  // namespace vantorell
