/*
 * Lets the rule library read and replace the daemon's local policy as rule lists. Fill installs
 * two callbacks: the read hands out the lists with their version, and the write builds a candidate
 * from the current snapshot and passes it, with the version the caller expects, to the admission
 * of the control verbs. A version that has moved on in between is answered as a conflict, so a
 * change made elsewhere is not overwritten.
 */
#include "daemon/orvaned/rule_library_policy.h"

#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/orvaned/applist_wiring.h"
#include "daemon/rule_library/mac/local_policy_adapter.h"
#include "daemon/rule_library/rule_library_service.h"

namespace vantorell {

namespace {
using rule_library_svc::PolicyWriteResult;
}

void RuleLibraryPolicy::SetAdmission(std::shared_ptr<ctl::ControlVerbs> verbs) {
  std::lock_guard<std::mutex> lock(mu_);
  admission_ = std::move(verbs);
}

// Returns a copy made under the lock, so a write can run without holding mu_ while SetAdmission
// puts another in place.
std::shared_ptr<ctl::ControlVerbs> RuleLibraryPolicy::Admission() const {
  std::lock_guard<std::mutex> lock(mu_);
  return admission_;
}

void RuleLibraryPolicy::Fill(rule_library_svc::RuleLibraryDeps& deps) {
  deps.hooks = rule_library_mac::MakeHooks(kOwnVersion);
  deps.check_capacity = rule_library_mac::CheckCapacity;
  deps.catalog_url = rule_library_mac::CatalogUrl();
  // Both callbacks keep this object alive; it must already be owned by a shared_ptr, or
  // shared_from_this throws.
  std::shared_ptr<RuleLibraryPolicy> self = shared_from_this();
  deps.read_policy = [self](rule_library::Lists& lists, int32_t& version, std::string& error) {
    applist::LocalPolicyStore* store = self->applist_ ? self->applist_->store() : nullptr;
    std::shared_ptr<const applist::LocalPolicy> snapshot = store ? store->GetSnapshot() : nullptr;
    if (!snapshot) {
      error = "Could not read the saved rules.";
      return false;
    }
    // What stands in for a saved policy that did not load is not the user's
    // rules: nothing is built on it, and no job writes over the file.
    if (store->InForceInstead() != applist::LocalPolicyStore::StandIn::kNone) {
      error = "The saved rules can't be read. Replace them first.";
      return false;
    }
    lists = rule_library_mac::ToLists(*snapshot);
    version = snapshot->version;
    return true;
  };
  deps.apply_policy = [self](const rule_library::Lists& lists, int32_t expected_version) {
    PolicyWriteResult result;
    applist::LocalPolicyStore* store = self->applist_ ? self->applist_->store() : nullptr;
    std::shared_ptr<const applist::LocalPolicy> snapshot = store ? store->GetSnapshot() : nullptr;
    std::shared_ptr<ctl::ControlVerbs> admission = self->Admission();
    // Lists read at version 7 with the policy now at 8 are a conflict, as is a missing snapshot or
    // admission.
    if (!snapshot || !admission || snapshot->version != expected_version) {
      result.status = PolicyWriteResult::kConflict;
      return result;
    }
    applist::LocalPolicy candidate;
    if (!rule_library_mac::BuildCandidate(*snapshot, lists, candidate, result.message)) {
      result.status = PolicyWriteResult::kFailed;
      return result;
    }
    // The version goes along because the policy may change after the test above; kConflict is then
    // still a possible answer.
    applist::ApplyOutcome outcome = admission->AdmitLocalPolicy(candidate, expected_version, -1);
    if (outcome.status == applist::ApplyOutcome::kOk) return result;
    if (outcome.status == applist::ApplyOutcome::kConflict) {
      result.status = PolicyWriteResult::kConflict;
      return result;
    }
    result.status = PolicyWriteResult::kFailed;
    result.message = outcome.message.empty() ? outcome.code : outcome.message;
    return result;
  };
}

}  // namespace vantorell
