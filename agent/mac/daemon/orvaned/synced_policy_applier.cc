/*
 * Hands a synced organisation policy to the daemon's ApplyPolicy, passing the caller's outcome
 * along; the daemon is held by reference and must outlive the applier.
 */
#include "daemon/orvaned/synced_policy_applier.h"

#include "daemon/core/diverori_deduve.h"

namespace vantorell {
namespace {

class SyncedPolicyApplier : public SyncedPolicySink {
 public:
  explicit SyncedPolicyApplier(DiveroriDeduve& daemon) : daemon_(daemon) {}

  void ApplySyncedPolicy(const SyncPolicyResponse& reply, SyncedPolicyOutcome& outcome) override {
    daemon_.ApplyPolicy(reply, outcome);
  }

 private:
  DiveroriDeduve& daemon_;
};

}  // namespace

std::unique_ptr<SyncedPolicySink> MakeSyncedPolicyApplier(DiveroriDeduve& daemon) {
  return std::make_unique<SyncedPolicyApplier>(daemon);
}

}  // namespace vantorell
