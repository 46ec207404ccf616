// Semantic checks of a local policy document that read well. Pure functions;
// each returns the first failure in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/applist/policy_doc/local_policy_doc.h"

namespace vantorell::applist {

inline constexpr size_t kLocalPolicyListCap = 100;

struct ValidationError {
  bool ok = true;
  std::string code;     // "E_RULE_INVALID", "E_RULE_LIST_OVER_CAP", "E_DUPLICATE_ID",
                        // "E_DUPLICATE_PERSONAL_SLOT", "E_AGENT_VENDOR_COLLISION"
  std::string message;
  int32_t rule_index = -1;  // position in its list (slot markers counted), -1 when not about one element

  static ValidationError Pass() { return {}; }
  static ValidationError Fail(std::string code, std::string message, int32_t index = -1) {
    return {false, std::move(code), std::move(message), index};
  }
};

// Caps, ids, slot markers, executable and argument patterns, file paths,
// network destinations and agent names.
ValidationError ValidateLocalPolicy(const PolicyDocument& doc);
// The above plus refusing NUL bytes in file paths and destination values;
// every write of the policy goes through it.
ValidationError ValidateLocalPolicyForSave(const PolicyDocument& doc);
ValidationError ValidateNetworkRule(const NetworkRule& rule, int32_t position);
// Keeps a local agent from redefining a known tool: a local row for a known
// name may only disable it.
ValidationError ValidateAgentsAgainstBundled(const PolicyDocument& doc,
                                             const std::vector<AppListEntry>& known_tools);

}  // namespace vantorell::applist
