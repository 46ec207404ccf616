#include "netfilter/rule_evaluator.h"

namespace vantorell::netfilter {

bool RuleEvaluator::DestinationMatches(const Destination& d, const FlowDescriptor& flow, const IpSet& ip_set) {
  if (d.proto != NetProto::kAny && d.proto != flow.proto) return false;
  if (!d.port_range.Contains(flow.remote_port)) return false;
  if (const auto* host = std::get_if<HostDestination>(&d.kind)) {
    const auto it = ip_set.find(host->host);
    return it != ip_set.end() && it->second.count(flow.remote_ip) != 0;
  }
  if (const auto* cidr = std::get_if<CidrV4>(&d.kind)) return cidr->Contains(flow.remote_ip);
  return std::get<IpDestination>(d.kind).address == flow.remote_ip;
}

Outcome RuleEvaluator::Evaluate(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie,
                                const WatchApplistSnapshot& snapshot, const ProcessAttribution& walk,
                                const std::vector<CompiledNetworkRule>& rules, const IpSet& ip_set,
                                const std::optional<OrgDefaultAction>& org_default) const {
  Outcome out;
  const auto* entry = snapshot.Lookup(pid, task_cookie);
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
  } else {
    out.action = RuleAction::kAllow;
    out.provenance = ProvenanceImplicitDefault{};
    out.should_emit = !walk.walk_complete;
    if (!walk.walk_complete) out.attribution_source = "walk_incomplete";
    return out;
  }

  for (const auto& rule : rules) {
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

}  // namespace vantorell::netfilter
