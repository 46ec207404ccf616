// Where the policy sync hands a successful reply's organisation policy: the
// application of ACLs, agent settings and network policy through the
// daemon's seams. The sync step owns versions, caching and logging; the
// sink only applies.
#pragma once

#include <string>

#include "daemon/server_link/sync_policy_request.h"

namespace vantorell {

struct SyncedPolicyOutcome {
  // False when some part had parse errors: the parts that parsed are in
  // force, but the policy is neither cached nor acknowledged (the version
  // stays), so the server sends it again.
  bool applied_cleanly = true;
  // The organisation network policy now in force, as cached with the policy
  // (empty: none).
  std::string network_policy_in_effect;
  // Why the policy was refused whole (nothing of it applied); empty when it
  // was applied as far as it parsed.
  std::string refused;
};

class SyncedPolicySink {
 public:
  virtual ~SyncedPolicySink() = default;
  // Called under the daemon's sync mutex, once per sync answered 200 whose
  // reply carries a policy (`reply.has_policy`). Replies without a policy
  // ("nothing changed") never reach it; a failed sync never does either.
  virtual void ApplySyncedPolicy(const SyncPolicyResponse& reply, SyncedPolicyOutcome& outcome) = 0;
};

}  // namespace vantorell
