// Exec evaluation, process tracking (roots, descendants, forks, exits) and
// the helpers shared with the file-operation half (file_evaluation.cc).
#include "daemon/applist/app_list_evaluator.h"

#include "daemon/applist/agent_picker.h"
#include "daemon/applist/argv_patterns.h"
#include "daemon/applist/eval_subject.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/volume_table.h"
#include "daemon/core/base/city_hash.h"
#include "shared/time/utc_text.h"

namespace vantorell::applist {

std::string_view ExecReasonText(ExecReason reason) {
  switch (reason) {
    case ExecReason::kInertBootReseed:
      return "inert_boot_reseed";
    case ExecReason::kBlocked:
      return "blocked";
    case ExecReason::kNoMatch:
      return "no_match";
    case ExecReason::kRefusedPlatform:
      return "refused_platform";
    case ExecReason::kRefusedSelf:
      return "refused_self";
    case ExecReason::kRefusedForeignUid:
      return "refused_foreign_uid";
    case ExecReason::kPromotedRoot:
      return "promoted_root";
    case ExecReason::kDescendantInherited:
      return "descendant_inherited";
    case ExecReason::kUnset:
      break;
  }
  return "unset";
}

int32_t RuleHash(std::string_view rule_id) { return RuleIdHash31(rule_id); }

const WatchAppEntry* LookupInheritanceSentinel(const WatchAppListSnapshot& snapshot, uint32_t pid,
                                               std::string_view exe_path) {
  const WatchAppEntry* sentinel = snapshot.Find(WatchSentinelKey(pid));
  if (sentinel == nullptr) return nullptr;
  if (!exe_path.empty() && sentinel->process_path != exe_path) return nullptr;
  return sentinel;
}

namespace helpers {

std::string MakeCanonicalName(std::string_view path, std::string_view name) {
  if (!name.empty()) return std::string(name);
  const size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return InitAppList::StripDotExe(last);
}

}  // namespace helpers

namespace {
constexpr char kSep = '\x01';
}  // namespace

std::string JoinAncestorChain(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += kSep;
    out += item;
  }
  return out;
}

std::string JoinArgvChain(const std::vector<std::string>& items, std::string_view extra) {
  std::string out = JoinAncestorChain(items);
  if (!extra.empty()) {
    if (!out.empty()) out += kSep;
    out += extra;
  }
  return out;
}

AppListEvaluator::AppListEvaluator(const InitAppList* init_app_list, WatchAppList* watch_app_list,
                                   const LocalPolicyStore* policy_store)
    : init_app_list_(init_app_list), watch_app_list_(watch_app_list), policy_store_(policy_store) {}

bool AppListEvaluator::ShouldRefuseAsRoot(const FakeEsMessage& msg) const {
  if (msg.is_platform_binary) return true;
  if (!own_team_id_.empty() && own_team_id_ == msg.team_id) return true;
  if (ForeignUid(msg.target_euid)) return true;
  return false;
}

namespace {

bool Enforcing(const FakeEsMessage& msg) { return msg.working_mode == 1 && !msg.break_glass_active; }

EnforcementEvent MakeBaseEvent(const FakeEsMessage& msg) {
  EnforcementEvent ev;
  ev.pid = static_cast<int32_t>(msg.pid);
  ev.ppid = static_cast<int32_t>(msg.ppid);
  ev.uid = msg.euid;
  ev.parent_path = msg.exe_path;
  ev.target_path = msg.target_path;
  ev.target_sha256 = msg.target_sha256;
  ev.working_mode = msg.working_mode;
  ev.timestamp = utc_text::Now();
  return ev;
}

// A deny's outcome: refused while enforcing, otherwise only logged.
void DenyOrLog(AppListExecResult& r, bool enforcing) {
  if (enforcing) {
    r.decision = EsfDecision::kDeny;
    r.event.event_type = "process_denied";
    r.event.action = "denied";
  } else {
    r.event.event_type = "process_log";
    r.event.action = "logged";
  }
}

const char* RuleSourceText(RuleSource source, bool deny) {
  if (source == RuleSource::kOrg) return deny ? "org_deny" : "org_allow";
  return deny ? "local_deny" : "local_allow";
}

}  // namespace

AppListExecResult AppListEvaluator::EvaluateExec(const FakeEsMessage& msg) {
  // 1. Until the boot reseed installed the live set, an exec is judged
  // against the list as it stands (the processes kept from the previous
  // run are on it from before the subscription) but followed only by the
  // reseed's replay: one the policy denies is denied (it never runs, so it
  // is not written down); any other is written down and allowed untracked.
  // A known tool started by an unwatched process is the exception: it goes
  // on the list as a root at once (the replay sets the same entry again),
  // so its own file operations and execs are judged as a watched process's
  // from the first; so is a watched process's exec in place (a tool's child
  // is watched from its fork), which keeps it watched under its new image.
  // When the reseed ended meanwhile the evaluator is armed and decides it.
  if (!armed_.load(std::memory_order_acquire)) {
    bool followed = false;
    AppListExecResult judged = DecideExec(msg, Follow::kRoots, &followed);
    if (judged.decision == EsfDecision::kDeny) return judged;
    const bool journaled = Journal(Journaled::kExec, msg);
    if (followed) return judged;
    if (journaled || !armed_.load(std::memory_order_acquire)) {
      AppListExecResult r;
      r.reason = ExecReason::kInertBootReseed;
      return r;
    }
  }
  return DecideExec(msg);
}

AppListExecResult AppListEvaluator::DecideExec(const FakeEsMessage& msg, Follow follow, bool* followed) {
  AppListExecResult r;
  // 2-3. Known tool; a blocked tool is blocked whoever starts it.
  InitAppListMatch m;
  if (init_app_list_ != nullptr) m = init_app_list_->Match(msg.target_path, msg.team_id, msg.signing_id);
  const bool known = m.kind != InitAppListMatch::kNone;
  if (known && m.block) {
    r.reason = ExecReason::kBlocked;
    r.event = MakeBaseEvent(msg);
    r.event.matched_rule_id = "initapplist_block";
    r.event.rule_id = RuleHash("initapplist_block");
    r.event.argv_chain = helpers::CapArgv(msg.argv);
    r.emit_event = true;
    DenyOrLog(r, Enforcing(msg));
    return r;
  }

  // 4. The watched ancestor the new image inherits from.
  std::shared_ptr<const WatchAppListSnapshot> snap = watch_app_list_->GetSnapshot();
  const WatchAppEntry* ancestor = nullptr;
  bool from_prior = false;
  if (msg.parent_pid != 0) {
    ancestor = snap->Find(WatchKey(msg.parent_pid, msg.parent_task_cookie));
    if (ancestor == nullptr) ancestor = LookupInheritanceSentinel(*snap, msg.parent_pid, msg.exe_path);
  }
  if (ancestor == nullptr && msg.prior_pid != 0) {
    ancestor = snap->Find(WatchKey(msg.prior_pid, static_cast<uint32_t>(msg.prior_task_cookie)));
    if (ancestor == nullptr) ancestor = LookupInheritanceSentinel(*snap, msg.prior_pid, "");
    from_prior = ancestor != nullptr;
  }
  // A parent that is not watched (its start went unseen, or it is a
  // process the system adopted the caller into) hides nothing: the nearest
  // watched process above it is what the new image descends from.
  bool adopted = false;
  if (ancestor == nullptr) {
    ancestor = NearestWatchedAncestor(*snap, msg);
    adopted = ancestor != nullptr;
  }

  // A program whose path the system cut (or gave none) has no file name to
  // match against the tools: it may be one, so an unwatched process starting
  // it makes it a root candidate, as a known tool would.
  const bool maybe_tool = !known && msg.unresolvable;
  if (ancestor == nullptr && !known && !maybe_tool) {
    // 6. Neither a known tool nor inherited.
    r.reason = ExecReason::kNoMatch;
    r.mute_hint = 2;
    RecentlySeenBuffer* recent = follow == Follow::kAll ? recently_seen_.load(std::memory_order_acquire) : nullptr;
    if (recent != nullptr && ConsoleKnown() && !ShouldRefuseAsRoot(msg)) {
      RecentlySeenEntry seen;
      seen.name = helpers::MakeCanonicalName(msg.target_path, "");
      seen.exe_path = msg.target_path;
      seen.team_id = msg.team_id;
      seen.signing_id = msg.signing_id;
      seen.uid = msg.target_euid;
      recent->Observe(seen, WallClockNs());
    }
    return r;
  }

  if (ancestor == nullptr) {
    // 7. A known tool started by an unwatched process: a root candidate.
    if (msg.is_platform_binary) {
      r.reason = ExecReason::kRefusedPlatform;
    } else if (!own_team_id_.empty() && own_team_id_ == msg.team_id) {
      r.reason = ExecReason::kRefusedSelf;
    } else if (ForeignUidNow(msg.target_euid)) {
      r.reason = ExecReason::kRefusedForeignUid;
    }
    if (r.reason != ExecReason::kUnset) {
      r.mute_hint = 2;
      return r;
    }
    r.reason = ExecReason::kPromotedRoot;
    if (maybe_tool) {
      m.name = helpers::MakeCanonicalName(msg.target_path, "");
      if (m.name.empty()) m.name = "unresolvable_path";
    }
    WatchAppEntry root;
    root.pid = msg.pid;
    root.task_cookie = static_cast<uint32_t>(msg.task_cookie);
    root.is_root = true;
    root.process_path = msg.target_path;
    root.ancestor_root = m.name;
    root.canonical_name = m.name;
    root.root_pid = root.pid;
    root.root_task_cookie = root.task_cookie;
    root.ancestor_chain = {m.name};
    root.argv = helpers::CapArgv(msg.argv);
    root.ppid = msg.parent_pid;
    r.event = MakeBaseEvent(msg);
    r.event.action = "logged";
    r.event.argv_chain = root.argv;
    r.event.ancestor_chain = m.name;
    r.event.event_type = m.kind == InitAppListMatch::kName ? "unsigned_agent_match" : "agent_started";
    // Watched for what it may be: the event says its path was not whole.
    if (maybe_tool) r.event.matched_rule_id = "unresolvable_path";
    r.emit_event = true;
    if (follow != Follow::kNothing) {
      if (followed != nullptr) *followed = true;
      watch_app_list_->Add(std::move(root));
      NoteLateWatch();  // a tool may start beneath what ran before it
    }
    return r;
  }

  // 5. A descendant of a watched process.
  r.reason = ExecReason::kDescendantInherited;
  WatchAppEntry entry;
  entry.pid = msg.pid;
  entry.task_cookie = static_cast<uint32_t>(msg.task_cookie);
  entry.process_path = msg.target_path;
  entry.ancestor_root = ancestor->ancestor_root;
  entry.root_pid = ancestor->root_pid;
  entry.root_task_cookie = ancestor->root_task_cookie;
  entry.canonical_name = helpers::MakeCanonicalName(msg.target_path, known ? std::string_view(m.name) : "");
  entry.ancestor_chain = ancestor->ancestor_chain;
  AppendToChain(entry.ancestor_chain, entry.canonical_name);
  entry.argv_chain = ancestor->argv_chain;
  AppendToChain(entry.argv_chain, ancestor->argv);
  entry.argv = helpers::CapArgv(msg.argv);
  entry.ppid = msg.parent_pid;
  entry.is_root = false;

  const bool in_place = from_prior && msg.prior_pid == msg.pid && msg.prior_task_cookie != msg.task_cookie;
  const uint32_t prior_cookie = static_cast<uint32_t>(msg.prior_task_cookie);
  // The process changing its image is itself on the list (followed from its
  // fork), whichever ancestor the new image was found to inherit from.
  const bool self_watched = msg.prior_pid == msg.pid && msg.prior_task_cookie != msg.task_cookie &&
                            snap->Contains(WatchKey(msg.pid, prior_cookie));
  auto commit = [&]() {
    // Before arming, a watched process changing its image in place stays
    // watched under its new cookie (a tool's launcher becoming the tool, a
    // tool's child becoming what it runs).
    if (follow != Follow::kAll && !(follow == Follow::kRoots && (in_place || self_watched))) return;
    if (followed != nullptr) *followed = true;
    if (in_place) {
      watch_app_list_->AddForInPlaceExec(entry, prior_cookie);
    } else {
      watch_app_list_->Add(entry);
    }
    if (adopted) NoteLateWatch();
  };
  auto chains = [&](EnforcementEvent& ev) {
    ev.argv_chain = JoinArgvChain(entry.argv_chain, entry.argv);
    ev.ancestor_chain = JoinAncestorChain(entry.ancestor_chain);
  };

  // A deny: refused while enforcing, otherwise logged and followed.
  auto deny = [&](std::string_view rule_key, std::string matched, std::string source) {
    r.event = MakeBaseEvent(msg);
    r.event.rule_id = RuleHash(rule_key);
    r.event.matched_rule_id = std::move(matched);
    r.event.source = std::move(source);
    chains(r.event);
    r.emit_event = true;
    const bool enforcing = Enforcing(msg);
    if (!enforcing) commit();
    DenyOrLog(r, enforcing);
  };
  // A program whose path the system cut may be one a rule denies whole: a
  // watched process may not start it, as a file operation on a cut path
  // is refused.
  if (msg.unresolvable) {
    deny("unresolvable_path", "unresolvable_path", std::string());
    return r;
  }
  std::shared_ptr<const LocalPolicy> policy = policy_store_ ? policy_store_->EnforcedSnapshot() : nullptr;
  if (policy) {
    const std::vector<RuleMatchForms>& forms = policy->ProcessForms();
    const VolumeTable* table = volume_table_.load(std::memory_order_acquire);
    const VolumeKind kind =
        (table != nullptr && policy->FormsValid()) ? table->Lookup(msg.device) : VolumeKind::kUnknown;
    SubjectBuilder subject(msg.target_path, kind);
    for (size_t i = 0; i < policy->process_rules.size() && i < forms.size(); ++i) {
      const ProcessRule* rule = std::get_if<ProcessRule>(&policy->process_rules[i]);
      if (rule == nullptr || !rule->enabled) continue;
      if (!helpers::AppMatch(*rule, forms[i], subject.get())) continue;
      const int a = helpers::ArgvMatch(rule->argv_pattern, msg.argv_list, msg.argv_truncated);
      if (a == kArgvNoMatch) continue;
      if (a == kArgvInconclusive || rule->action == RuleAction::kDeny) {
        // 5.5: a deny rule, or an allow rule whose arguments could not be checked.
        deny(rule->id, a == kArgvInconclusive ? "truncated_argv" : rule->id,
             rule->source == RuleSource::kOrg ? "org_deny" : "local_deny");
        return r;
      }
      // 5.6: allow rule.
      commit();
      if (rule->no_event) return r;
      r.event = MakeBaseEvent(msg);
      r.event.event_type = "process_allowed";
      r.event.action = "logged";
      r.event.rule_id = RuleHash(rule->id);
      r.event.matched_rule_id = rule->id;
      r.event.source = RuleSourceText(rule->source, false);
      chains(r.event);
      r.emit_event = true;
      return r;
    }
  }
  // 5.7: no deciding rule.
  commit();
  r.event = MakeBaseEvent(msg);
  r.event.event_type = "process_log";
  r.event.action = "logged";
  chains(r.event);
  r.emit_event = true;
  return r;
}

bool AppListEvaluator::Journal(Journaled kind, const FakeEsMessage& msg) {
  if (!journal_open_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(journal_mutex_);
  if (!journal_open_.load(std::memory_order_relaxed)) return false;
  if (journal_.size() < kMaxStartJournal) {
    journal_.push_back({kind, msg});
  } else {
    ++journal_dropped_;
  }
  return true;
}

void AppListEvaluator::Replay(JournalRecord& record) {
  switch (record.kind) {
    case Journaled::kFork:
      TrackFork(record.msg);
      break;
    case Journaled::kExit:
      Exit(record.msg);
      break;
    case Journaled::kExec:
      // It ran, allowed: followed as an exec seen after the fact is, its
      // verdict discarded.
      record.msg.break_glass_active = true;
      (void)DecideExec(record.msg);
      break;
  }
}

size_t AppListEvaluator::MarkBootReseedComplete(const std::function<bool()>& stopping) {
  // The handler writes on while a round is replayed. A steady stream of
  // process starts could keep that going for as long as it lasts, so the
  // last round replays under the journal's lock: a message arriving then
  // waits for it (one journal's worth at most) and is decided by the armed
  // evaluator over the replayed list.
  auto replay = [&](std::vector<JournalRecord>& batch) {
    for (size_t i = 0; i < batch.size(); ++i) {
      if (stopping && i % 1024 == 1023 && stopping()) return false;
      Replay(batch[i]);
    }
    return true;
  };
  for (size_t round = 1;; ++round) {
    std::vector<JournalRecord> batch;
    std::unique_lock<std::mutex> lock(journal_mutex_);
    batch.swap(journal_);
    if (!batch.empty() && round < kMaxReplayRounds) {
      lock.unlock();
      if (!replay(batch)) return 0;
      continue;
    }
    if (!replay(batch)) return 0;
    // Armed before the journal closes: a message that finds it closed is
    // decided by the armed evaluator.
    armed_.store(true, std::memory_order_seq_cst);
    journal_open_.store(false, std::memory_order_seq_cst);
    const size_t dropped = journal_dropped_;
    journal_dropped_ = 0;
    return dropped;
  }
}

std::optional<uint32_t> AppListEvaluator::ResyncWithLiveTable() {
  if (!list_resync_ || !armed()) return std::nullopt;
  const uint32_t added = list_resync_();
  if (added > 0) NoteLateWatch();  // what was muted may descend from them
  return added;
}

bool AppListEvaluator::HandleFork(const FakeEsMessage& msg) {
  // Before arming as after: a watched process's child is watched from its
  // fork, so one left behind by a tool that exits inside the start is not
  // lost (the exit waits in the journal, the child would not). The replay
  // adds it only if absent, so it neither doubles nor drops it.
  const bool journaled = Journal(Journaled::kFork, msg);
  const bool added = TrackFork(msg);
  return added && !journaled;
}

bool AppListEvaluator::TrackFork(const FakeEsMessage& msg) {
  std::shared_ptr<const WatchAppListSnapshot> snap = watch_app_list_->GetSnapshot();
  // A cookie of 0 is one the platform could not tell (the process was gone
  // before it was read): whatever the list holds under the pid is it.
  const WatchAppEntry* parent = msg.parent_task_cookie == 0
                                    ? FindAnyOfPid(*snap, msg.parent_pid)
                                    : snap->Find(WatchKey(msg.parent_pid, msg.parent_task_cookie));
  if (parent == nullptr) parent = LookupInheritanceSentinel(*snap, msg.parent_pid, msg.exe_path);
  if (parent == nullptr) return false;
  WatchAppEntry child = *parent;
  child.pid = msg.pid;
  child.task_cookie = static_cast<uint32_t>(msg.task_cookie);
  child.ppid = msg.parent_pid;
  child.is_root = false;
  const bool added = watch_app_list_->AddIfAbsent(std::move(child));
  // Told after one of the two was gone: the child may have started
  // processes of its own in the meantime.
  if (added && (msg.task_cookie == 0 || msg.parent_task_cookie == 0)) NoteLateWatch();
  return added;
}

void AppListEvaluator::HandleExit(const FakeEsMessage& msg) {
  if (Journal(Journaled::kExit, msg)) return;
  Exit(msg);
}

void AppListEvaluator::Exit(const FakeEsMessage& msg) {
  const uint32_t cookie = static_cast<uint32_t>(msg.task_cookie);
  if (orphans_hook_) {
    std::shared_ptr<const WatchAppListSnapshot> snap = watch_app_list_->GetSnapshot();
    const WatchAppEntry* gone = snap->Find(WatchKey(msg.pid, cookie));
    if (gone == nullptr) gone = snap->Find(WatchSentinelKey(msg.pid));
    bool orphans = false;
    if (gone != nullptr) {
      for (const auto& [key, e] : *snap) {
        if ((key >> 32) == msg.pid) continue;
        if (e.ppid == msg.pid || (gone->is_root && e.root_pid == msg.pid)) {
          orphans = true;
          break;
        }
      }
    }
    // Written before the exit shows in the list: whoever sees the process
    // gone finds its orphans on disk (the entry itself is kept a moment
    // longer; a process that no longer runs is never taken back).
    if (orphans) orphans_hook_();
  }
  watch_app_list_->RemoveOnExit(msg.pid, cookie);
}

const WatchAppEntry* FindAnyOfPid(const WatchAppListSnapshot& snapshot, uint32_t pid) {
  if (const WatchAppEntry* sentinel = snapshot.Find(WatchSentinelKey(pid))) return sentinel;
  const std::vector<uint64_t> keys = snapshot.entries().KeysInRange(WatchKey(pid, 1), WatchKey(pid, 0xffffffffu));
  return keys.empty() ? nullptr : snapshot.Find(keys.back());
}

const WatchAppEntry* AppListEvaluator::NearestWatchedAncestor(const WatchAppListSnapshot& snapshot,
                                                              const FakeEsMessage& msg) const {
  if (!ancestry_ || snapshot.empty() || msg.parent_pid <= 1) return nullptr;
  std::optional<AncestryStep> step = ancestry_(msg.parent_pid);
  // The parent the message names; its pid taken by another process since
  // says nothing of the caller's ancestry.
  if (!step || (msg.parent_task_cookie != 0 && step->task_cookie != msg.parent_task_cookie)) return nullptr;
  for (size_t depth = 0; depth < kMaxAncestorWalk && step->ppid > 1; ++depth) {
    const uint32_t pid = step->ppid;
    step = ancestry_(pid);
    if (!step) return nullptr;
    if (const WatchAppEntry* e = snapshot.Find(WatchKey(pid, step->task_cookie))) return e;
    if (const WatchAppEntry* e = LookupInheritanceSentinel(snapshot, pid, "")) return e;
  }
  return nullptr;
}

const WatchAppEntry* WatchedParent(const WatchAppListSnapshot& snapshot, const FakeEsMessage& msg) {
  if (msg.parent_pid == 0) return nullptr;
  if (const WatchAppEntry* exact = snapshot.Find(WatchKey(msg.parent_pid, msg.parent_task_cookie))) return exact;
  return LookupInheritanceSentinel(snapshot, msg.parent_pid, "");
}

WatchAppEntry InheritedEntry(const WatchAppEntry& parent, const FakeEsMessage& msg) {
  WatchAppEntry child = parent;
  child.pid = msg.pid;
  child.task_cookie = static_cast<uint32_t>(msg.task_cookie);
  child.ppid = msg.parent_pid;
  child.is_root = false;
  if (!msg.exe_path.empty() && msg.exe_path != parent.process_path) {
    child.process_path = msg.exe_path;
    child.canonical_name = helpers::MakeCanonicalName(msg.exe_path, "");
    AppendToChain(child.ancestor_chain, child.canonical_name);
    AppendToChain(child.argv_chain, parent.argv);
    child.argv.clear();
  }
  return child;
}

namespace helpers {

bool AppMatch(const ProcessRule& rule, const RuleMatchForms& forms, const MatchSubject& subject) {
  if (rule.app.empty()) return true;
  return ProcessRuleMatches(forms, subject);
}

}  // namespace helpers

}  // namespace vantorell::applist
