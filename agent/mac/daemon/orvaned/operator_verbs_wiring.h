// Break glass, the enforce-query socket and the status / policy_dump / diag
// replies, plugged into the daemon's dependency bundle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/daemon_deps.h"
#include "daemon/orvaned/daemon_wiring_parts.h"

namespace vantorell {

namespace applist {
class LocalPolicyStore;
}

// Creates the break-glass controller (reading `wall_clock`, null: the system
// clock) and the enforce-query server in `deps` (break_glass_active,
// stop_break_glass, recheck_break_glass, enforce_server) and chains a hook
// after deps.wire_control that fills the status, policy_dump, diag and
// break-glass slots and gives the enforce-query server its verdict function
// and event sink.
void PlugOperatorVerbs(DaemonDeps& deps, DaemonWiringParts parts, std::function<int64_t()> wall_clock = {});

// The organisation policy in force as status and get_org_policy say it: its
// version (the one applied, ahead of the one kept while its write fails)
// and the status word ("write_failed" while it is not kept; a bound, a part
// not known or the lockdown as status orders them; empty when none).
struct OrgPolicyInForce {
  int32_t version = 0;
  std::string status;
  std::optional<std::string> bound;
  std::vector<std::string> parts_not_in_force;
};
OrgPolicyInForce OrgPolicyInForceOf(DiveroriDeduve& daemon, const applist::LocalPolicyStore* policy_store);

}  // namespace vantorell
