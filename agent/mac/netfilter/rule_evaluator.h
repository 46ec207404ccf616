// Decides one socket flow: tracked or not (watch list and parent-chain
// walk), then the compiled rules in order, first match wins; then the
// organisation's default, then the implicit allow-and-log rule.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "netfilter/compiled_rule_model.h"
#include "netfilter/flow_descriptor.h"
#include "netfilter/process_attribution.h"

namespace vantorell::netfilter {

struct ProvenanceRule {
  RuleProvenance source = RuleProvenance::kLocal;
  friend bool operator==(const ProvenanceRule&, const ProvenanceRule&) = default;
};
struct ProvenanceOrgDefault {
  friend bool operator==(const ProvenanceOrgDefault&, const ProvenanceOrgDefault&) = default;
};
struct ProvenanceImplicitDefault {
  friend bool operator==(const ProvenanceImplicitDefault&, const ProvenanceImplicitDefault&) = default;
};
using OutcomeProvenance = std::variant<ProvenanceRule, ProvenanceOrgDefault, ProvenanceImplicitDefault>;

struct Outcome {
  RuleAction action = RuleAction::kAllow;
  std::optional<std::string> rule_id;
  bool should_emit = false;
  std::optional<std::string> ancestor_root;
  std::string attribution_source;
  OutcomeProvenance provenance = ProvenanceImplicitDefault{};
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

class RuleEvaluator {
 public:
  Outcome Evaluate(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie,
                   const WatchApplistSnapshot& snapshot, const ProcessAttribution& walk,
                   const std::vector<CompiledNetworkRule>& rules, const IpSet& ip_set,
                   const std::optional<OrgDefaultAction>& org_default) const;

  static bool DestinationMatches(const Destination& d, const FlowDescriptor& flow, const IpSet& ip_set);
};

}  // namespace vantorell::netfilter
