// Decides one socket flow: tracked or not (watch list, and the parent-chain
// walk against the built-in and the state's tools' names), then the compiled rules in order, first match wins; then the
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
  // A state with rules (StateKind::kRules). A flow is an AI tool's when
  // the watch list holds its process, or a process of its chain bears a
  // built-in tool's name (the walk) or the name of one of the state's tools.
  Outcome Evaluate(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie, const CompiledState& state,
                   const ProcessAttribution& walk) const;

  // A state without rules (StateKind::kWithheld or kNotDecoded): a flow
  // of an AI tool, known as Evaluate knows it, is dropped and recorded;
  // loopback passes only under a withheld state that does not block it. A
  // state not decoded knows the tools the filter remembers of the last one
  // it decoded, if any.
  Outcome EvaluateWithoutRules(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie,
                               const CompiledState& state, const ProcessAttribution& walk) const;

  static bool DestinationMatches(const Destination& d, const FlowDescriptor& flow, const IpSet& ip_set);
};

}  // namespace vantorell::netfilter
