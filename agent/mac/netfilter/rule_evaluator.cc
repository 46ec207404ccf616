#include "netfilter/rule_evaluator.h"

namespace vantorell::netfilter {

namespace {

bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The tool (lower-case names) that a process of the walked chain is named
// after, as the walk names built-in tools: the file name, a final ".exe"
// aside. The match highest up the chain wins; null when none matches.
const std::string* ToolInChain(const std::vector<std::string>& chain_paths, const std::vector<std::string>& tools) {
  for (auto it = chain_paths.rbegin(); it != chain_paths.rend(); ++it) {
    std::string_view name = *it;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.size() >= 4 && EqualsFolded(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
    for (const std::string& tool : tools) {
      if (EqualsFolded(name, tool)) return &tool;
    }
  }
  return nullptr;
}

// The flow's process as the watch list, the walk's built-in names and the
// state's tools' names know it: sets the outcome's tool and the source of
// that answer; false when none knows it.
bool Attribute(const WatchApplistSnapshot::Entry* entry, const ProcessAttribution& walk,
               const std::vector<std::string>& tools, Outcome& out) {
  const std::optional<std::string>& walk_root = walk.ancestor_root;
  if (entry && walk_root) {
    out.ancestor_root = entry->ancestor_root;
    out.attribution_source = entry->ancestor_root == *walk_root ? "both" : "both_disagree_snapshot_wins";
  } else if (walk_root) {
    out.ancestor_root = *walk_root;
    out.attribution_source = "walk";
  } else if (entry) {
    out.ancestor_root = entry->ancestor_root;
    out.attribution_source = "snapshot";
  } else if (const std::string* tool = ToolInChain(walk.chain_paths, tools)) {
    out.ancestor_root = *tool;
    out.attribution_source = "walk";
  } else {
    return false;
  }
  return true;
}

// A flow of no AI tool: allowed, recorded only when the walk could not finish.
Outcome Untracked(const ProcessAttribution& walk) {
  Outcome out;
  out.action = RuleAction::kAllow;
  out.provenance = ProvenanceImplicitDefault{};
  out.should_emit = !walk.walk_complete;
  if (!walk.walk_complete) out.attribution_source = "walk_incomplete";
  return out;
}

}  // namespace

bool RuleEvaluator::DestinationMatches(const Destination& d, const FlowDescriptor& flow, const IpSet& ip_set) {
  if (d.proto != NetProto::kAny && d.proto != flow.proto) return false;
  if (!d.port_range.Contains(flow.remote_port)) return false;
  if (const auto* host = std::get_if<HostDestination>(&d.kind)) {
    const auto it = ip_set.find(host->host);
    return it != ip_set.end() && it->second.contains(flow.remote_ip.view());
  }
  if (const auto* cidr = std::get_if<CidrV4>(&d.kind)) return cidr->Contains(flow.remote_ip.view());
  return std::get<IpDestination>(d.kind).address == flow.remote_ip.view();
}

Outcome RuleEvaluator::Evaluate(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie,
                                const CompiledState& state, const ProcessAttribution& walk) const {
  Outcome out;
  if (!Attribute(state.snapshot.Lookup(pid, task_cookie), walk, state.tool_names, out)) return Untracked(walk);

  const IpSet& ip_set = state.ip_set;
  const std::optional<OrgDefaultAction>& org_default = state.org_default;
  for (const auto& rule : state.rules) {
    if (!rule.enabled) continue;
    if (descriptor.is_loopback && !rule.match_loopback) continue;
    bool matched = false;
    for (const auto& d : rule.destinations) {
      if (DestinationMatches(d, descriptor, ip_set)) {
        matched = true;
        break;
      }
    }
    if (!matched) continue;
    out.action = rule.action;
    out.rule_id = rule.id;
    out.should_emit = !(rule.action == RuleAction::kAllow && rule.no_event);
    out.provenance = ProvenanceRule{rule.source};
    return out;
  }

  if (org_default && !descriptor.is_loopback) {
    out.provenance = ProvenanceOrgDefault{};
    switch (*org_default) {
      case OrgDefaultAction::kAllow:
        out.action = RuleAction::kAllow;
        out.should_emit = false;
        break;
      case OrgDefaultAction::kLog:
        out.action = RuleAction::kAllow;
        out.should_emit = true;
        break;
      case OrgDefaultAction::kDeny:
        out.action = RuleAction::kDeny;
        out.should_emit = true;
        break;
    }
    return out;
  }
  out.action = RuleAction::kImplicitAllowLog;
  out.should_emit = true;
  out.provenance = ProvenanceImplicitDefault{};
  return out;
}

Outcome RuleEvaluator::EvaluateWithoutRules(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie,
                                            const CompiledState& state, const ProcessAttribution& walk) const {
  Outcome out;
  if (!Attribute(state.snapshot.Lookup(pid, task_cookie), walk, state.tool_names, out)) return Untracked(walk);
  out.should_emit = true;
  // Loopback stays open only where the daemon said no rule denies any of it;
  // without a decoded state the filter cannot know that.
  if (descriptor.is_loopback && state.kind == StateKind::kWithheld && !state.withheld_blocks_loopback) {
    out.action = RuleAction::kImplicitAllowLog;
    out.provenance = ProvenanceImplicitDefault{};
    return out;
  }
  out.action = RuleAction::kDeny;
  out.rule_id = state.kind == StateKind::kWithheld ? kWithheldRulesId : kRulesNotLoadedId;
  out.provenance = ProvenanceNoRules{};
  return out;
}

}  // namespace vantorell::netfilter
