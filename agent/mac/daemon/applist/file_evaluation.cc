// File-operation evaluation: open, unlink, truncate, mmap and the two-operand
// operations (rename, link, clone, create, exchangedata) of watched callers.
#include <optional>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/eval_subject.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/volume_table.h"
#include "daemon/core/base/wildcard_match.h"
#include "shared/time/utc_text.h"

namespace vantorell::applist {

namespace mc = vantorell::macos_consts;

namespace {

// The two bits equal kFRead (0x1) and kFWrite (0x2), so OpenFflagToOps can mask open flags
// straight into an operation set. Changing either value breaks that.
constexpr uint8_t kOpsRead = 1;
constexpr uint8_t kOpsWrite = 2;
constexpr uint8_t kOpsBoth = 3;

// A fresh verdict means allowed and unmatched. `source` only ever points at string literals, so
// copying or moving a verdict cannot leave it dangling.
struct TargetVerdict {
  EsfDecision decision = EsfDecision::kAllow;
  bool matched = false;
  // Starts true and is cleared by the first applied rule that wants an event, so an event is
  // suppressed only when the applied rules are all silent.
  bool no_event = true;
  int32_t rule_hash = 0;
  std::string matched_rule_id;
  const char* source = "";
  bool deny() const { return decision == EsfDecision::kDeny; }
};

// `primary` judges the operand itself, `coverage` what may lie beneath it. `coverage` is filled
// only by a deny; otherwise it stays at its default. `path` is borrowed and must outlive this
// struct.
struct OperandVerdict {
  const std::string* path = nullptr;
  TargetVerdict primary;
  TargetVerdict coverage;
};

const char* FileRuleSource(const FileRule& rule) {
  const bool deny = rule.action == RuleAction::kDeny;
  if (rule.source == RuleSource::kOrg) return deny ? "org_deny" : "org_allow";
  return deny ? "local_deny" : "local_allow";
}

// May run twice on one verdict, read pass first. The later rule replaces the id, hash and source,
// while a deny and a cleared no_event stick: an allow rule with events followed by a silent allow
// rule still emits, under the second rule's id.
void ApplyRule(TargetVerdict& v, const FileRule& rule) {
  v.matched = true;
  v.matched_rule_id = rule.id;
  v.rule_hash = RuleHash(rule.id);
  v.source = FileRuleSource(rule);
  if (rule.action == RuleAction::kDeny) v.decision = EsfDecision::kDeny;
  if (!rule.no_event) v.no_event = false;
}

// One pass: the first enabled rule of a fitting operation whose forms match.
const FileRule* FirstMatch(const LocalPolicy& policy, const std::vector<RuleMatchForms>& forms,
                           const MatchSubject& subject, bool write_pass) {
  // forms[i] belongs to file_rules[i]; the smaller size keeps both indexes in range.
  const size_t n = std::min(policy.file_rules.size(), forms.size());
  for (size_t i = 0; i < n; ++i) {
    // Elements that are not file rules are skipped here but keep their slot, which keeps the two
    // vectors aligned.
    const FileRule* rule = std::get_if<FileRule>(&policy.file_rules[i]);
    if (rule == nullptr || !rule->enabled) continue;
    const bool fits = rule->operation == Operation::kAny ||
                      (write_pass ? rule->operation == Operation::kModify : rule->operation == Operation::kRead);
    if (!fits) continue;
    // Policy order decides: an allow rule placed ahead of a deny rule for the same path shadows it
    // within this pass.
    if (RuleMatches(forms[i], subject)) return rule;
  }
  return nullptr;
}

// Judges one path in up to two passes, read and then write, each taking its own first match. An
// open for both is therefore denied when either pass finds a deny. Without a policy the verdict is
// unmatched and allowed.
TargetVerdict EvaluateTargetWithOps(std::string_view path, uint8_t ops, const LocalPolicy* policy,
                                    VolumeKind device_kind) {
  TargetVerdict v;
  if (policy == nullptr) return v;
  const std::vector<RuleMatchForms>& forms = policy->FileForms();
  // When the policy's forms are not valid, the volume kind is treated as unknown, whatever the
  // device table said.
  const VolumeKind kind = policy->FormsValid() ? device_kind : VolumeKind::kUnknown;
  SubjectBuilder subject(path, kind);
  if (ops & kOpsRead) {
    if (const FileRule* rule = FirstMatch(*policy, forms, subject.get(), false)) ApplyRule(v, *rule);
  }
  // A read deny ends the evaluation, so the reported rule is the one that denied.
  if ((ops & kOpsWrite) && !v.deny()) {
    if (const FileRule* rule = FirstMatch(*policy, forms, subject.get(), true)) ApplyRule(v, *rule);
  }
  return v;
}

// Moving or linking a directory moves everything under it, so with coverage_ops set the operand is
// also tried against made-up children. A deny on the path itself makes that search needless.
OperandVerdict EvaluateOperand(const std::string& path, uint8_t ops, uint8_t coverage_ops, const LocalPolicy* policy,
                               VolumeKind kind) {
  OperandVerdict out;
  out.path = &path;
  out.primary = EvaluateTargetWithOps(path, ops, policy, kind);
  if (coverage_ops != 0 && !out.primary.deny() && policy != nullptr) {
    const VolumeKind cov_kind = policy->FormsValid() ? kind : VolumeKind::kUnknown;
    // Each candidate goes through the whole rule list, so an allow rule placed earlier can still
    // exempt it. The first denied candidate settles the matter.
    for (const std::string& candidate : helpers::DirCoverageCandidates(path, policy->file_rules, cov_kind)) {
      TargetVerdict v = EvaluateTargetWithOps(candidate, coverage_ops, policy, kind);
      if (v.deny()) {
        out.coverage = std::move(v);
        break;
      }
    }
  }
  return out;
}

// For an unmatched verdict this writes a zero hash and empty strings.
void SetRuleFields(EnforcementEvent& ev, const TargetVerdict& v) {
  ev.rule_id = v.rule_hash;
  ev.matched_rule_id = v.matched_rule_id;
  ev.source = v.source;
}

// Last step of an evaluation. A deny stands only with working_mode 1 and no break-glass; otherwise
// it becomes an allow with a file_log event. The rule fields are kept, so the log still names the
// rule that would have denied.
void FinalizeFileResult(EsfResult& r, const FakeEsMessage& msg) {
  if (r.decision == EsfDecision::kDeny && !(msg.working_mode == 1 && !msg.break_glass_active)) {
    r.decision = EsfDecision::kAllow;
    r.event.event_type = "file_log";
    r.event.action = "logged";
    r.emit_event = true;
  }
  if (r.emit_event) {
    r.event.working_mode = msg.working_mode;
    r.event.ppid = static_cast<int32_t>(msg.ppid);
    r.event.uid = msg.euid;
    if (r.event.timestamp.empty()) r.event.timestamp = utc_text::Now();
  }
}

// Runs of slashes count as one and outer slashes are dropped: "/a//b/" gives "a" and "b", while
// "/" gives nothing.
std::vector<std::string> SplitPathSegments(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.emplace_back(path.substr(start, i - start));
  }
  return out;
}

bool SegMatch(const std::string& pattern, const std::string& text) {
  return WildcardMatchI(pattern.c_str(), text.c_str());
}

}  // namespace

namespace helpers {

// Create or truncate implies writing even without the write flag: 0x201 (kOCreat with kFRead)
// gives 3, and 0x200 alone gives 2. Flags that name neither reading nor writing give 0, which
// EvaluateSinglePath allows without judging the path.
uint8_t OpenFflagToOps(uint32_t flags) {
  if ((flags & (mc::kFWrite | mc::kFAppend)) == (mc::kFWrite | mc::kFAppend) ||
      (flags & (mc::kOCreat | mc::kOTrunc)) != 0) {
    return static_cast<uint8_t>(kOpsWrite | (flags & mc::kFRead));
  }
  return static_cast<uint8_t>(flags & kOpsBoth);
}

std::vector<std::string> DirCoverageCandidates(std::string_view path,
                                               const std::vector<PolicyDocument::FileElement>& file_rules,
                                               VolumeKind kind) {
  std::string_view d = path;
  while (!d.empty() && d.back() == '/') d.remove_suffix(1);
  std::vector<std::string> out;
  // Stands for an arbitrary direct child, whatever the rules say. For the root, `d` is empty by
  // now and this gives "/_".
  out.push_back(std::string(d) + "/_");

  const bool d_utf8 = IsWellFormedUtf8(d);
  const FoldVariant variant = d_utf8 ? FoldVariantFor(kind) : FoldVariant::kUnknown;
  const bool uncertain = kind == VolumeKind::kUnknown || !d_utf8;
  const std::vector<std::string> d_segs = SplitPathSegments(d);
  std::vector<std::string> d_folded, d_ci, d_cs;
  for (const auto& s : d_segs) d_folded.push_back(FoldPath(s, variant));
  // The two extra foldings of the directory are made at most once, and only when a loose rule
  // turns up.
  bool extra_folds_ready = false;

  for (const auto& element : file_rules) {
    const FileRule* rule = std::get_if<FileRule>(&element);
    if (rule == nullptr || !rule->enabled || rule->action != RuleAction::kDeny) continue;
    const std::vector<std::string> r_segs = SplitPathSegments(rule->path);
    // A rule no deeper than the directory has no tail to build a child from. The check also keeps
    // r_segs[i] in range in the loop below.
    if (r_segs.size() <= d_segs.size()) continue;
    // Where the folding is uncertain, a rule with '?' or malformed UTF-8 is also tried under both
    // case foldings, so that it is not missed by a wrong guess.
    const bool loose = uncertain && (rule->path.find('?') != std::string::npos || !IsWellFormedUtf8(rule->path));
    if (loose && !extra_folds_ready) {
      for (const auto& s : d_segs) {
        d_ci.push_back(FoldPath(s, FoldVariant::kCaseInsensitive));
        d_cs.push_back(FoldPath(s, FoldVariant::kCaseSensitive));
      }
      extra_folds_ready = true;
    }
    bool all = true;
    for (size_t i = 0; i < d_segs.size() && all; ++i) {
      const std::string& rs = r_segs[i];
      // The raw and the folded form are both tried; either is enough for the segment.
      bool ok = SegMatch(rs, d_segs[i]) || SegMatch(FoldPath(rs, variant), d_folded[i]);
      if (!ok && loose) {
        ok = SegMatch(FoldPath(rs, FoldVariant::kCaseInsensitive), d_ci[i]) ||
             SegMatch(FoldPath(rs, FoldVariant::kCaseSensitive), d_cs[i]);
      }
      all = ok;
    }
    if (!all) continue;
    // The front comes from the real directory, not from the rule's wildcards; only the tail is
    // taken from the rule.
    std::string candidate(d);
    for (size_t i = d_segs.size(); i < r_segs.size(); ++i) {
      candidate += '/';
      const std::string& seg = r_segs[i];
      for (size_t j = 0; j < seg.size(); ++j) {
        if (seg[j] == '?') {
          candidate += '_';
        } else if (seg[j] == '*') {
          // A run of '*' becomes a single '_', while each '?' gets its own: "k**?.db" turns into
          // "k__.db".
          candidate += '_';
          while (j + 1 < seg.size() && seg[j + 1] == '*') ++j;
        } else {
          candidate += seg[j];
        }
      }
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace helpers

// True only when nothing ties the caller to a watched process. A parent found by exact key or by
// its sentinel key keeps the caller unmuted, since it may yet inherit the watch.
bool ShouldMuteUntrackedCaller(const WatchAppListSnapshot& snapshot, const FakeEsMessage& msg) {
  if (msg.parent_pid == 0 || snapshot.empty()) return true;
  if (snapshot.Contains(WatchKey(msg.parent_pid, msg.parent_task_cookie))) return false;
  if (snapshot.Contains(WatchSentinelKey(msg.parent_pid))) return false;
  return true;
}

// The watched-caller step shared by every entry point.
std::optional<WatchAppEntry> AppListEvaluator::WatchedCaller(const FakeEsMessage& msg, EsfResult& r) {
  // Holding the snapshot keeps the entry pointers below valid while the live list changes. Entries
  // are returned by value, so they outlive it.
  std::shared_ptr<const WatchAppListSnapshot> snap = watch_app_list_->GetSnapshot();
  const uint32_t cookie = static_cast<uint32_t>(msg.task_cookie);
  if (const WatchAppEntry* e = snap->Find(WatchKey(msg.pid, cookie))) return *e;
  std::optional<WatchAppEntry> promoted = watch_app_list_->PromoteWildcard(msg.pid, cookie, msg.exe_path);
  if (promoted) return promoted;
  // A caller whose start went unseen (forked while the daemon started, or
  // its notice lost) belongs to its watched parent, as its exec would.
  // So does one whose parent is not watched either but whose nearer
  // ancestor is (the parent's own start went unseen).
  const WatchAppEntry* parent = WatchedParent(*snap, msg);
  // The direct parent takes precedence; the ancestor search runs only when it is not watched.
  if (parent == nullptr) parent = NearestWatchedAncestor(*snap, msg);
  if (parent != nullptr) {
    WatchAppEntry child = InheritedEntry(*parent, msg);
    // The inherited entry is returned whether or not it was added, so this very event is already
    // judged as a watched caller's.
    if (watch_app_list_->AddIfAbsent(child)) NoteLateWatch();
    return child;
  }
  // Nothing is muted before the live set is in: the caller may yet turn
  // out to be watched, and a muted process is never asked about again.
  r.mute_caller = armed() && ShouldMuteUntrackedCaller(*snap, msg);
  // Entry points then return `r` as it is: allowed, no event, carrying only the mute hint.
  return std::nullopt;
}

namespace {

EnforcementEvent CallerEventBase(const FakeEsMessage& msg, const WatchAppEntry& caller) {
  EnforcementEvent ev;
  ev.pid = static_cast<int32_t>(msg.pid);
  // The event's parent_path is the watched caller's own executable, taken from its watch entry
  // rather than from the message.
  ev.parent_path = caller.process_path;
  ev.argv_chain = JoinArgvChain(caller.argv_chain, caller.argv);
  ev.ancestor_chain = JoinAncestorChain(caller.ancestor_chain);
  return ev;
}

VolumeKind KindOf(const VolumeTable* table, uint64_t device) {
  return table != nullptr ? table->Lookup(device) : VolumeKind::kUnknown;
}

// A path the system could not give whole may be the front of a denied one:
// the operation is denied as unresolvable, never judged on what was cut.
void DenyUnresolvable(EsfResult& r, const FakeEsMessage& msg, const std::string& target,
                      const std::string& secondary) {
  r.decision = EsfDecision::kDeny;
  r.event.event_type = "file_denied";
  r.event.action = "denied";
  r.event.target_path = target;
  r.event.secondary_path = secondary;
  // A fixed id in place of a policy rule's, so these denials can be told apart in events.
  r.event.matched_rule_id = "unresolvable_path";
  r.event.rule_id = RuleHash("unresolvable_path");
  r.emit_event = true;
  FinalizeFileResult(r, msg);
}

}  // namespace

EsfResult AppListEvaluator::EvaluateSinglePath(const FakeEsMessage& msg, uint8_t ops, std::string_view label) {
  EsfResult r;
  std::optional<WatchAppEntry> caller = WatchedCaller(msg, r);
  if (!caller) return r;
  // Checked after WatchedCaller, so an operation with nothing to judge still adopts a late child
  // or sets the mute hint. It also precedes the unresolvable check: a private mapping is allowed
  // even if its path was cut.
  if (ops == 0) return r;
  if (msg.unresolvable) {
    r.event = CallerEventBase(msg, *caller);
    r.event.access_mode = std::string(label);
    DenyUnresolvable(r, msg, msg.target_path, std::string());
    return r;
  }
  std::shared_ptr<const LocalPolicy> policy = policy_store_ ? policy_store_->EnforcedSnapshot() : nullptr;
  const TargetVerdict v = EvaluateTargetWithOps(
      msg.target_path, ops, policy.get(), KindOf(volume_table_.load(std::memory_order_acquire), msg.device));
  r.event = CallerEventBase(msg, *caller);
  r.event.access_mode = std::string(label);
  SetRuleFields(r.event, v);
  r.event.target_path = msg.target_path;
  // A deny always emits and a match emits unless its rules are silent. An access no rule matches
  // is logged too, which includes the case of no policy at all.
  if (v.deny()) {
    r.decision = EsfDecision::kDeny;
    r.event.event_type = "file_denied";
    r.event.action = "denied";
    r.emit_event = true;
  } else if (v.matched) {
    if (!v.no_event) {
      r.event.event_type = "file_allowed";
      r.event.action = "logged";
      r.emit_event = true;
    }
  } else {
    r.event.event_type = "file_log";
    r.event.action = "logged";
    r.emit_event = true;
  }
  FinalizeFileResult(r, msg);
  return r;
}

// An open is named by the passes it was judged by: a create or truncate
// flag makes it a write whatever its access flags say.
EsfResult AppListEvaluator::EvaluateOpen(const FakeEsMessage& msg) {
  const uint8_t ops = helpers::OpenFflagToOps(msg.open_flags);
  // With no operation bits the label falls to "r", but no event carries it because the evaluation
  // returns early.
  return EvaluateSinglePath(msg, ops, ops == kOpsBoth ? "rw" : ops == kOpsWrite ? "w" : "r");
}

EsfResult AppListEvaluator::EvaluateUnlink(const FakeEsMessage& msg) {
  return EvaluateSinglePath(msg, kOpsWrite, "delete");
}

EsfResult AppListEvaluator::EvaluateTruncate(const FakeEsMessage& msg) {
  return EvaluateSinglePath(msg, kOpsWrite, "truncate");
}

// Only a shared, file-backed mapping can write back to the file. The maximum protection counts as
// well, since the mapping can be made writable later: protection 1 with maximum 3 is judged as a
// write. Flags 0x1001 (shared and anonymous) are not judged.
EsfResult AppListEvaluator::EvaluateMmap(const FakeEsMessage& msg) {
  const bool shared_file = (msg.mmap_flags & mc::kMapShared) != 0 &&
                           (msg.mmap_flags & (mc::kMapPrivate | mc::kMapAnon)) == 0;
  const bool writable = ((msg.mmap_protection | msg.mmap_max_protection) & mc::kProtWrite) != 0;
  return EvaluateSinglePath(msg, shared_file && writable ? kOpsWrite : 0, "w");
}

// Judges the source, then the destination, and reports the first deny. Callers describe the
// operation through the spec: which operations each operand needs, and which ones to try beneath
// it.
EsfResult AppListEvaluator::EvaluateTwoPath(const FakeEsMessage& msg, const TwoPathSpec& spec) {
  EsfResult r;
  std::optional<WatchAppEntry> caller = WatchedCaller(msg, r);
  if (!caller) return r;
  r.event = CallerEventBase(msg, *caller);
  r.event.access_mode = std::string(spec.label);
  static const std::string kEmpty;
  const std::string& source = spec.source ? *spec.source : kEmpty;
  // An empty destination counts as none: it is neither judged nor treated as an operand.
  const std::string* destination = (spec.destination && !spec.destination->empty()) ? spec.destination : nullptr;

  if (spec.deny_unresolvable && msg.unresolvable) {
    DenyUnresolvable(r, msg, source, destination ? *destination : std::string());
    return r;
  }

  std::shared_ptr<const LocalPolicy> policy = policy_store_ ? policy_store_->EnforcedSnapshot() : nullptr;
  const VolumeTable* table = volume_table_.load(std::memory_order_acquire);
  OperandVerdict a = EvaluateOperand(source, spec.source_ops, spec.source_coverage_ops, policy.get(),
                                     KindOf(table, msg.device));
  OperandVerdict b;
  // After a source deny the destination is not looked at, and `b` keeps its allowed, unmatched
  // default.
  if (destination && !a.primary.deny() && !a.coverage.deny()) {
    b = EvaluateOperand(*destination, spec.destination_ops, spec.destination_coverage_ops, policy.get(),
                        KindOf(table, msg.destination_device));
  }

  const TargetVerdict* denying = nullptr;
  const std::string* deny_path = nullptr;
  const std::string* other_path = nullptr;
  // The operand's own deny is preferred over one found beneath it. In both cases the event names
  // the real operand, never the made-up candidate.
  if (a.primary.deny() || a.coverage.deny()) {
    denying = a.primary.deny() ? &a.primary : &a.coverage;
    deny_path = &source;
    other_path = destination;
  } else if (b.primary.deny() || b.coverage.deny()) {
    denying = b.primary.deny() ? &b.primary : &b.coverage;
    deny_path = destination;
    other_path = &source;
  }
  if (denying != nullptr) {
    r.decision = EsfDecision::kDeny;
    r.event.event_type = "file_denied";
    r.event.action = "denied";
    // The denied operand is put first: a rename of /a to /b denied because of /b reports target /b
    // and secondary /a.
    r.event.target_path = *deny_path;
    r.event.secondary_path = other_path ? *other_path : std::string();
    SetRuleFields(r.event, *denying);
    r.emit_event = true;
    FinalizeFileResult(r, msg);
    return r;
  }

  r.event.target_path = source;
  r.event.secondary_path = destination ? *destination : std::string();
  // Coverage needs no look here: it holds nothing but denies, and those have returned above.
  if (a.primary.matched && !a.primary.no_event) {
    r.event.event_type = "file_allowed";
    r.event.action = "logged";
    SetRuleFields(r.event, a.primary);
    r.emit_event = true;
  } else if (b.primary.matched && !b.primary.no_event) {
    r.event.event_type = "file_allowed";
    r.event.action = "logged";
    SetRuleFields(r.event, a.primary.matched ? a.primary : b.primary);
    r.emit_event = true;
  } else if (a.primary.matched || b.primary.matched) {
    // Matched by silent rules only: no event.
  } else if (spec.log_unmatched) {
    // Unlike the single-path operations, an unmatched access is logged only if the spec asks for
    // it.
    r.event.event_type = "file_log";
    r.event.action = "logged";
    r.emit_event = true;
  }
  FinalizeFileResult(r, msg);
  return r;
}

EsfResult AppListEvaluator::EvaluateRename(const FakeEsMessage& msg) {
  // Operations for the destination. Moving a file with one link to a new name needs only write
  // (2); with two links, a symlink source or an existing destination it needs both (3).
  // Directories skip the link test, as their link count is commonly above one.
  const uint8_t r1 =
      (msg.rename_to_new_path && (msg.src_is_dir || msg.src_link_count < 2) && !msg.src_is_symlink) ? kOpsWrite
                                                                                                      : kOpsBoth;
  // Coverage is needed when names beneath an operand change meaning: a directory brings its
  // contents along, and a symlink redirects whatever is looked up below its name. A directory
  // moved to a new name gets source coverage 3 and destination coverage 2.
  uint8_t src_cov = 0;
  uint8_t dst_cov = 0;
  if (msg.rename_to_new_path) {
    src_cov = msg.src_is_dir ? kOpsBoth : 0;
    dst_cov = (msg.src_is_dir || msg.src_is_symlink) ? r1 : 0;
  } else if (msg.src_is_dir || msg.dest_is_dir || msg.src_is_symlink) {
    src_cov = kOpsBoth;
    // Here r1 is always kOpsBoth, because rename_to_new_path is false.
    dst_cov = r1;
  } else if (msg.dest_is_symlink) {
    src_cov = kOpsBoth;
    dst_cov = kOpsBoth;
  }
  TwoPathSpec spec{"rename", &msg.target_path, &msg.rename_destination, kOpsBoth, r1, src_cov, dst_cov, true, true};
  return EvaluateTwoPath(msg, spec);
}

EsfResult AppListEvaluator::EvaluateLink(const FakeEsMessage& msg) {
  // A hard link gives the same data a second name, open to reading and writing through either, so
  // both operands are judged for both.
  TwoPathSpec spec{"link",
                   &msg.target_path,
                   &msg.destination_path,
                   kOpsBoth,
                   kOpsBoth,
                   static_cast<uint8_t>(msg.src_is_dir ? kOpsBoth : 0),
                   static_cast<uint8_t>((msg.src_is_dir || msg.src_is_symlink) ? kOpsBoth : 0),
                   true,
                   false};
  return EvaluateTwoPath(msg, spec);
}

EsfResult AppListEvaluator::EvaluateClone(const FakeEsMessage& msg) {
  // A clone reads its source and writes its destination. For a directory the same split applies to
  // the contents: 1 beneath the source, 2 beneath the destination. A cloned symlink can redirect
  // later reads as well as writes, hence both.
  const uint8_t dst_cov = msg.src_is_dir ? kOpsWrite : (msg.src_is_symlink ? kOpsBoth : 0);
  TwoPathSpec spec{"clone",
                   &msg.target_path,
                   &msg.destination_path,
                   kOpsRead,
                   static_cast<uint8_t>(msg.src_is_symlink ? kOpsBoth : kOpsWrite),
                   static_cast<uint8_t>(msg.src_is_dir ? kOpsRead : 0),
                   dst_cov,
                   true,
                   false};
  return EvaluateTwoPath(msg, spec);
}

EsfResult AppListEvaluator::EvaluateCreate(const FakeEsMessage& msg) {
  // Only the file type bits count: mode 0xa1ff masks to 0xa000, a symlink, while 0x81a4 masks to
  // 0x8000 and is judged as a plain write.
  const bool symlink = (msg.create_mode & mc::kSIfMt) == mc::kSIfLnk;
  // One operand, yet it takes the two-path route, because a new symlink needs the coverage check
  // that EvaluateSinglePath does not make.
  TwoPathSpec spec{"create",
                   &msg.target_path,
                   nullptr,
                   static_cast<uint8_t>(symlink ? kOpsBoth : kOpsWrite),
                   0,
                   static_cast<uint8_t>(symlink ? kOpsBoth : 0),
                   0,
                   true,
                   false};
  return EvaluateTwoPath(msg, spec);
}

EsfResult AppListEvaluator::EvaluateExchangedata(const FakeEsMessage& msg) {
  // The two files swap contents, so each is both read and written. The call works on regular
  // files, which have nothing beneath them to cover.
  TwoPathSpec spec{"exchangedata", &msg.target_path, &msg.destination_path, kOpsBoth, kOpsBoth, 0, 0, true, true};
  return EvaluateTwoPath(msg, spec);
}

}  // namespace vantorell::applist
