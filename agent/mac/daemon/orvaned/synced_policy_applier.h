// The sync step's synced-policy sink: installs a reply's organisation policy
// through the daemon object's ApplyPolicy (ACLs on the backend, agent
// settings and retention, network policy through the network-state
// publisher).
#pragma once

#include <memory>

#include "daemon/server_link/synced_policy_sink.h"

class DiveroriDeduve;

namespace vantorell {

std::unique_ptr<SyncedPolicySink> MakeSyncedPolicyApplier(DiveroriDeduve& daemon);

}  // namespace vantorell
