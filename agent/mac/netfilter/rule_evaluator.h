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
// No rules to apply: the flow of an AI tool is blocked until they come.
struct ProvenanceNoRules {
  friend bool operator==(const ProvenanceNoRules&, const ProvenanceNoRules&) = default;
};
using OutcomeProvenance =
    std::variant<ProvenanceRule, ProvenanceOrgDefault, ProvenanceImplicitDefault, ProvenanceNoRules>;

// The rule id a blocked flow's event names when there are no rules to
// apply: the daemon withheld them, or the filter has decoded none.
inline constexpr char kWithheldRulesId[] = "network-rules-withheld";
inline constexpr char kRulesNotLoadedId[] = "network-rules-not-loaded";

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

  // A state without rules (StateKind::kWithheld or kNotDecoded): a flow
  // of an AI tool is dropped and recorded, loopback aside. The tool is
  // known by the watch list, the walk's built-in names or, in a withheld
  // state, by a process of its chain named like one of the state's tools.
  Outcome EvaluateWithoutRules(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie,
                               const CompiledState& state, const ProcessAttribution& walk) const;

  static bool DestinationMatches(const Destination& d, const FlowDescriptor& flow, const IpSet& ip_set);
};

}  // namespace vantorell::netfilter
