/*
 * Turns one socket flow into a verdict, an event record and a cached verdict. A new flow takes a
 * snapshot of the rule state, is attributed to a process chain, evaluated, written as an event
 * when the outcome asks for one, and remembered by flow id. Later reports use that memory to send
 * again an event whose write failed, or evaluate afresh when the flow is not in it. The rule state
 * is swapped whole under a mutex, while the verdict cache has no lock and belongs to the filter
 * callbacks.
 */
#include "netfilter/filter_core.h"

namespace vantorell::netfilter {

// The organisation default is tested first because it outranks the action: a deny that comes from
// it is still "org_network_default". Otherwise the rule's source picks the prefix, so a deny by an
// org rule gives "org_network_deny", and a provenance without a rule counts as local.
const char* EventTypeString(RuleAction action, const OutcomeProvenance& provenance) {
  if (std::holds_alternative<ProvenanceOrgDefault>(provenance)) return "org_network_default";
  const bool org = std::holds_alternative<ProvenanceRule>(provenance) &&
                   std::get<ProvenanceRule>(provenance).source == RuleProvenance::kOrg;
  switch (action) {
    case RuleAction::kAllow:
      return org ? "org_network_allow" : "local_network_allow";
    case RuleAction::kDeny:
      return org ? "org_network_deny" : "local_network_deny";
    case RuleAction::kImplicitAllowLog:
      break;
  }
  return org ? "org_network_default" : "local_network_default";
}

const char* ActionText(RuleAction action) {
  switch (action) {
    case RuleAction::kAllow:
      return "allow";
    case RuleAction::kDeny:
      return "deny";
    case RuleAction::kImplicitAllowLog:
      break;
  }
  return "implicit_allow_log";
}

const char* ProtoText(NetProto proto) {
  switch (proto) {
    case NetProto::kTcp:
      return "tcp";
    case NetProto::kUdp:
      return "udp";
    case NetProto::kAny:
      break;
  }
  return "";
}

// Paths {c, b, a} become a, b, c with the separator between them. An empty list gives an empty
// text, and an empty path still keeps its place between two separators.
std::string ChainText(const std::vector<std::string>& chain_paths) {
  std::string out;
  for (auto it = chain_paths.rbegin(); it != chain_paths.rend(); ++it) {
    if (it != chain_paths.rbegin()) out.push_back('\x01');
    out += *it;
  }
  return out;
}

// The state starts as an empty object, not as null, so a flow that arrives before the first
// replacement can be evaluated without a null check. The writer, walker and attribution cache are
// held by reference and must outlive this object.
FilterCore::FilterCore(MaildirWriting& writer, ParentChainWalker& walker, PIDAttributionCache& attribution_cache)
    : writer_(writer),
      state_(std::make_shared<const CompiledState>()),  // nothing decoded yet: AI tools' flows are blocked
      walker_(walker),
      attribution_cache_(attribution_cache) {}

// The state must not be null. It is inspected before the lock is taken, since it is moved from
// afterwards and the scan need not hold up readers. A disabled org rule still counts as an active
// policy; a withheld state from the decoder has neither default nor rules and gives false.
bool FilterCore::ReplaceState(CompiledStatePtr state) {
  bool org_active = state->kind == StateKind::kRules && state->org_default.has_value();
  for (const auto& rule : state->rules) org_active = org_active || rule.source == RuleProvenance::kOrg;
  std::lock_guard<std::mutex> lock(state_mu_);
  state_ = std::move(state);
  return org_active;
}

// Hands out shared ownership, so a caller finishes its flow under the state it began with even if
// a replacement comes in between.
CompiledStatePtr FilterCore::CurrentState() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return state_;
}

Outcome FilterCore::Decide(const CompiledState& state, const FlowDescriptor& descriptor, int32_t pid,
                           uint64_t task_cookie, const ProcessAttribution& attribution) const {
  // Withheld and not-decoded states both go this way: their rule list is empty, and reading it as
  // a rule set would take it for a policy with nothing in it.
  if (state.kind != StateKind::kRules) {
    return rule_evaluator_.EvaluateWithoutRules(descriptor, pid, task_cookie, state, attribution);
  }
  return rule_evaluator_.Evaluate(descriptor, pid, task_cookie, state, attribution);
}

// The low 32 bits of the cookie are the pid version, e.g. 0x100000005 gives 5. Looking up by pid
// and version together keeps a reused pid from inheriting the chain of the process that had it
// before.
ProcessAttribution FilterCore::Attribute(int32_t pid, uint64_t task_cookie) {
  const auto pidversion = static_cast<uint32_t>(task_cookie & 0xFFFFFFFFu);
  if (auto hit = attribution_cache_.Lookup(pid, pidversion)) return std::move(*hit);
  ProcessAttribution walked = walker_.Walk(pid, pidversion);
  attribution_cache_.Record(walked);
  return walked;
}

NetfilterEventRecord FilterCore::BuildFreshRecord(const FlowDescriptor& d, int32_t pid, uint64_t task_cookie,
                                                  const Outcome& outcome, const std::string& chain,
                                                  std::chrono::system_clock::time_point now) const {
  NetfilterEventRecord r;
  r.attribution_source = outcome.attribution_source;
  r.flow_identifier = d.flow_id.UpperText();
  r.source_pid = pid;
  r.task_cookie = task_cookie;
  r.ancestor_root = outcome.ancestor_root.value_or("");
  r.remote_ip = d.remote_ip.str();
  r.remote_port = d.remote_port;
  r.proto = ProtoText(d.proto);
  r.action = ActionText(outcome.action);
  r.matched_rule_id = outcome.rule_id.value_or("");
  r.event_type = EventTypeString(outcome.action, outcome.provenance);
  r.timestamp_ns = TimestampNs(now);
  r.argv_chain = chain;
  r.remote_host = d.remote_hostname.value_or("");
  return r;
}

// Rebuilds the event from the cached verdict for a later attempt. The time is that of the verdict,
// not of the retry, so the late event tells the same story as the one that failed.
NetfilterEventRecord FilterCore::BuildEventRecord(const FlowId& flow_id, const VerdictRecord& v) {
  NetfilterEventRecord r;
  r.attribution_source = v.attribution_source;
  r.flow_identifier = flow_id.UpperText();
  r.source_pid = v.source_pid;
  r.task_cookie = v.task_cookie;
  r.ancestor_root = v.ancestor_root;
  r.remote_ip = v.descriptor.remote_ip.str();
  r.remote_port = v.descriptor.remote_port;
  r.proto = ProtoText(v.descriptor.proto);
  r.action = ActionText(v.action);
  r.matched_rule_id = v.matched_rule_id.value_or("");
  r.event_type = EventTypeString(v.action, v.provenance);
  r.timestamp_ns = TimestampNs(v.verdict_at);
  r.argv_chain = v.argv_chain;
  r.remote_host = v.descriptor.remote_hostname.value_or("");
  return r;
}

NewFlowAction FilterCore::ProcessNewFlow(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie) {
  // One snapshot serves both the evaluation and the epoch stored below; fetching the state twice
  // could pair a verdict with the epoch of another state.
  const CompiledStatePtr state = CurrentState();
  const auto now = std::chrono::system_clock::now();
  // Pid 0 stands for a flow without a usable identity. There is no process to walk, so the flow is
  // allowed with fixed labels, and the early return leaves no verdict in the cache.
  if (pid == 0) {
    NetfilterEventRecord r;
    r.attribution_source = "missing_audit_token";
    r.flow_identifier = descriptor.flow_id.UpperText();
    r.task_cookie = task_cookie;
    r.remote_ip = descriptor.remote_ip.str();
    r.remote_port = descriptor.remote_port;
    r.proto = ProtoText(descriptor.proto);
    r.action = "allow";
    r.event_type = "local_network_default";
    r.timestamp_ns = TimestampNs(now);
    r.remote_host = descriptor.remote_hostname.value_or("");
    writer_.WriteEvent(std::move(r));
    return {RuleAction::kAllow, false};
  }
  const ProcessAttribution attribution = Attribute(pid, task_cookie);
  const Outcome outcome = Decide(*state, descriptor, pid, task_cookie, attribution);
  std::string chain = ChainText(attribution.chain_paths);
  // Starts true so that an outcome with nothing to emit counts as settled: no report is asked for,
  // and a later cache hit writes nothing.
  bool written = true;
  if (outcome.should_emit) {
    written = writer_.WriteEvent(BuildFreshRecord(descriptor, pid, task_cookie, outcome, chain, now));
  }
  VerdictRecord v;
  v.action = outcome.action;
  v.matched_rule_id = outcome.rule_id;
  v.ancestor_root = outcome.ancestor_root.value_or("");
  v.attribution_source = outcome.attribution_source;
  v.provenance = outcome.provenance;
  v.snapshot_epoch = state->epoch;
  v.verdict_at = now;
  v.emitted = written;
  v.descriptor = descriptor;
  v.source_pid = pid;
  v.task_cookie = task_cookie;
  // The chain is moved only here, after the event record above has read it.
  v.argv_chain = std::move(chain);
  verdict_cache_.Set(descriptor.flow_id, std::move(v));
  return {outcome.action, !written};
}

void FilterCore::ProcessReportCacheHit(const FlowId& flow_id, ReportEvent event) {
  VerdictRecord* v = verdict_cache_.Get(flow_id);
  if (!v) return;
  // Once an event is written, the flag keeps further reports from writing it twice; while writes
  // fail, each report tries again.
  if (!v->emitted && writer_.WriteEvent(BuildEventRecord(flow_id, *v))) v->emitted = true;
  // Removal comes last because v points into the cache. A closed flow is dropped even if this last
  // write failed.
  if (event == ReportEvent::kFlowClosed) verdict_cache_.RemoveValue(flow_id);
}

// Evaluates under the state in force now, which may differ from the one the flow was decided
// under. Only an event can come of it: no verdict is returned and none is cached.
void FilterCore::ProcessReportCacheMissReeval(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie) {
  const CompiledStatePtr state = CurrentState();
  const ProcessAttribution attribution = Attribute(pid, task_cookie);
  const Outcome outcome = Decide(*state, descriptor, pid, task_cookie, attribution);
  if (!outcome.should_emit) return;
  writer_.WriteEvent(BuildFreshRecord(descriptor, pid, task_cookie, outcome, ChainText(attribution.chain_paths),
                                      std::chrono::system_clock::now()));
}

}  // namespace vantorell::netfilter
