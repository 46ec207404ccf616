// The organisation network policy and its merge with the local network
// rules into the one ordered list the network filter evaluates first-match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell::applist {

inline constexpr size_t kNetworkRuleCap = 100;

struct OrgNetworkPolicy {
  std::string default_action;  // "allow", "log" or "deny"
  std::vector<NetworkRule> rules;
  uint32_t slot_index = 0;  // where the local rules go; only with has_slot_index
  bool has_slot_index = false;
};

struct MergedNetworkRules {
  bool ok = false;
  std::string error;
  std::string default_action;  // empty without an organisation policy
  std::vector<NetworkRule> rules;
  uint32_t org_count = 0;
};

// Clears both outputs; on false `error` names the failure. With
// `over_bound` (a policy an earlier build stored and enforced), a rule whose
// texts pass a size bound is kept and the first such bound is named there
// instead: a bound added later flags what is stored, never drops it. With
// `unreadable_destination` too, the first destination that does not read is
// named there rather than in `over_bound` (kept: a deny of it closes every
// address, an allow of it opens nothing).
bool ParseOrgNetworkPolicy(std::string_view text, OrgNetworkPolicy& out, std::string& error,
                           std::string* over_bound = nullptr, std::string* unreadable_destination = nullptr);

// Empty when the organisation's rules, written in the local policy's
// network-rule form, fit kMaxOrgNetworkRulesBytes; otherwise why not.
std::string CheckOrgNetworkRulesSize(const OrgNetworkPolicy& org);

// Empty when the organisation's rules name at most kMaxHostNamesPerPolicy
// host names; otherwise why not. Counted on the organisation's rules alone:
// the user's local rules never keep an organisation policy out.
std::string CheckOrgHostNames(const OrgNetworkPolicy& org);

// Never drops rules: over the cap the full list comes back with ok false.
MergedNetworkRules MergeNetworkRules(const OrgNetworkPolicy* org, const PolicyDocument& local);
inline MergedNetworkRules MergeNetworkRules(const std::optional<OrgNetworkPolicy>& org, const PolicyDocument& local) {
  return MergeNetworkRules(org ? &*org : nullptr, local);
}

}  // namespace vantorell::applist
