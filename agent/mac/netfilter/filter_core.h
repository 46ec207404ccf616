// Decides every socket flow: attribution, evaluation under one whole rule
// state, the event file, and a bounded per-flow verdict cache through which
// later reports re-send an event whose write failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "netfilter/compiled_rule_model.h"
#include "netfilter/flow_descriptor.h"
#include "netfilter/lru_dict.h"
#include "netfilter/maildir_writer.h"
#include "netfilter/process_attribution.h"
#include "netfilter/rule_evaluator.h"

namespace vantorell::netfilter {

struct NewFlowAction {
  RuleAction action = RuleAction::kAllow;
  bool should_report = false;
  friend bool operator==(const NewFlowAction&, const NewFlowAction&) = default;
};

enum class ReportEvent { kNewFlow, kDataDecision, kFlowClosed, kStatistics, kOther };

struct VerdictRecord {
  RuleAction action = RuleAction::kAllow;
  std::optional<std::string> matched_rule_id;
  std::string ancestor_root;
  std::string attribution_source;
  OutcomeProvenance provenance = ProvenanceImplicitDefault{};
  uint64_t snapshot_epoch = 0;
  std::chrono::system_clock::time_point verdict_at;
  bool emitted = true;
  FlowDescriptor descriptor;
  int32_t source_pid = 0;
  uint64_t task_cookie = 0;
  std::string argv_chain;
};

const char* EventTypeString(RuleAction action, const OutcomeProvenance& provenance);
const char* ActionText(RuleAction action);
const char* ProtoText(NetProto proto);  // "tcp", "udp", "" for any

class FilterCore {
 public:
  static constexpr size_t kVerdictCacheCapacity = 8192;

  FilterCore(MaildirWriting& writer, ParentChainWalker& walker, PIDAttributionCache& attribution_cache);

  NewFlowAction ProcessNewFlow(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie);
  void ProcessReportCacheHit(const FlowId& flow_id, ReportEvent event);
  void ProcessReportCacheMissReeval(const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie);

  // Only from the filter callbacks (no lock of its own).
  LRUDict<FlowId, VerdictRecord, mac::FlowUuidHash>& verdict_cache() { return verdict_cache_; }

  // Replaces the whole rule state at once; returns whether an organisation
  // policy is active (an org default or any org rule). Until the first
  // replacement the state is one not decoded, which blocks AI tools' flows.
  bool ReplaceState(CompiledStatePtr state);
  CompiledStatePtr CurrentState();

  MaildirWriting& writer() { return writer_; }

 private:
  ProcessAttribution Attribute(int32_t pid, uint64_t task_cookie);
  // The state's rules, or the block that stands in for rules not at hand.
  Outcome Decide(const CompiledState& state, const FlowDescriptor& descriptor, int32_t pid, uint64_t task_cookie,
                 const ProcessAttribution& attribution) const;
  NetfilterEventRecord BuildFreshRecord(const FlowDescriptor& d, int32_t pid, uint64_t task_cookie,
                                        const Outcome& outcome, const std::string& chain,
                                        std::chrono::system_clock::time_point now) const;
  static NetfilterEventRecord BuildEventRecord(const FlowId& flow_id, const VerdictRecord& v);

  LRUDict<FlowId, VerdictRecord, mac::FlowUuidHash> verdict_cache_{kVerdictCacheCapacity};
  RuleEvaluator rule_evaluator_;
  MaildirWriting& writer_;
  std::mutex state_mu_;
  CompiledStatePtr state_;
  ParentChainWalker& walker_;
  PIDAttributionCache& attribution_cache_;
};

// The chain paths reversed (root first) and joined by U+0001.
std::string ChainText(const std::vector<std::string>& chain_paths);

}  // namespace vantorell::netfilter
