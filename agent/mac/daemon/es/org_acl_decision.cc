#include "daemon/es/org_acl_decision.h"

#include <string>

#include "daemon/applist/app_list_evaluator.h"
#include "shared/time/utc_text.h"

namespace vantorell::mac {

namespace mc = vantorell::macos_consts;

namespace {

// The event's caller fields: the local evaluator fills them (with the
// argument chains) for watched callers; any other governed caller gets them
// from the message.
void FillCaller(EnforcementEvent& ev, const FakeEsMessage& rec) {
  if (ev.pid == 0) ev.pid = static_cast<int32_t>(rec.pid);
  if (ev.parent_path.empty()) ev.parent_path = rec.exe_path;
  ev.ppid = static_cast<int32_t>(rec.ppid);
  ev.uid = rec.euid;
  ev.working_mode = rec.working_mode;
  ev.timestamp = utc_text::Now();
}

bool Enforcing(const FakeEsMessage& rec) { return rec.working_mode == 1 && !rec.break_glass_active; }

// An organisation deny: enforced in enforcing mode without break glass,
// logged otherwise (as the local policy's denies are).
void OrgFileDeny(applist::EsfResult& result, const FakeEsMessage& rec, int32_t rule_id, const std::string& target,
                 const std::string* other) {
  const bool enforce = Enforcing(rec);
  result.decision = enforce ? EsfDecision::kDeny : EsfDecision::kAllow;
  EnforcementEvent& ev = result.event;
  FillCaller(ev, rec);
  ev.event_type = enforce ? "file_denied" : "file_log";
  ev.action = enforce ? "denied" : "logged";
  ev.source = "org_deny";
  ev.rule_id = rule_id;
  ev.matched_rule_id = std::to_string(rule_id);
  ev.target_path = target;
  ev.secondary_path = other ? *other : std::string();
  result.emit_event = true;
}

// A local rule decided: a deny (enforced or logged) or a matched rule.
bool LocalRuleDecided(const applist::EsfResult& result) {
  return result.decision == EsfDecision::kDeny || !result.event.source.empty() ||
         !result.event.matched_rule_id.empty();
}

}  // namespace

OrgFileOperands OrgFileOperandsOf(const FakeEsMessage& rec) {
  using Kind = FakeEsMessage::Kind;
  OrgFileOperands ops;
  ops.first = &rec.target_path;
  switch (rec.kind) {
    case Kind::kOpen: {
      const uint8_t bits = applist::helpers::OpenFflagToOps(rec.open_flags);
      ops.first_access = bits == 0 ? kFileAclRead : bits;
      break;
    }
    case Kind::kUnlink:
      ops.first_access = kFileAclDelete;
      break;
    case Kind::kTruncate:
      ops.first_access = kFileAclTruncate;
      break;
    case Kind::kMmap: {
      // Only a shared, writable mapping of a file changes it.
      const bool shared_file = (rec.mmap_flags & mc::kMapShared) != 0 &&
                               (rec.mmap_flags & (mc::kMapPrivate | mc::kMapAnon)) == 0;
      const bool writable = ((rec.mmap_protection | rec.mmap_max_protection) & mc::kProtWrite) != 0;
      ops.first_access = shared_file && writable ? kFileAclWrite : 0;
      break;
    }
    case Kind::kCreate:
      ops.first_access = kFileAclWrite;
      break;
    case Kind::kRename:
      ops.first_access = kFileAclRename;
      ops.second = &rec.rename_destination;
      ops.second_access = kFileAclWrite;
      break;
    case Kind::kLink:
    case Kind::kClone:
      ops.first_access = kFileAclRead;
      ops.second = &rec.destination_path;
      ops.second_access = kFileAclWrite;
      break;
    case Kind::kExchangedata:
      ops.first_access = kFileAclWrite;
      ops.second = &rec.destination_path;
      ops.second_access = kFileAclWrite;
      break;
    case Kind::kExec:
      ops.first = nullptr;
      break;
  }
  if (ops.second != nullptr && ops.second->empty()) ops.second = nullptr;
  return ops;
}

OrgFileVerdict DecideOrgFile(const FileACLOperationResult& org, bool local_rule_decided) {
  using Kind = OrgFileVerdict::Kind;
  OrgFileVerdict v;
  if (!org.governed) return v;
  if (org.denied) {
    v.kind = Kind::kDenied;
    v.rule_id = org.deny_rule_id;
    v.denied_second = org.denied_second;
    return v;
  }
  v.rule_id = org.governing_rule_id;
  if (org.allowed) {
    v.kind = Kind::kAllowed;
  } else if (local_rule_decided) {
    v.kind = Kind::kUndecided;
  } else {
    v.kind = org.default_action == 1 ? Kind::kDenied : org.default_action == 2 ? Kind::kLogged : Kind::kAllowed;
  }
  return v;
}

void ApplyOrgFileAcl(const CFileACL& acl, const FakeEsMessage& rec, applist::EsfResult& result) {
  const OrgFileOperands ops = OrgFileOperandsOf(rec);
  if (ops.first == nullptr || ops.first_access == 0) return;
  const FileACLOperationResult org =
      acl.EvaluateOperation(rec.exe_path.c_str(), ops.first->c_str(), ops.first_access,
                            ops.second ? ops.second->c_str() : nullptr, ops.second_access, rec.exe_path_cut);
  if (!org.governed) return;
  // The organisation watches this process: keep its operations coming, and
  // let no verdict outlive a list change.
  result.mute_caller = false;
  result.cacheable = false;
  OrgFileVerdict verdict = DecideOrgFile(org, LocalRuleDecided(result));
  // A path the system cut was judged above only as far as it goes: for a
  // process the list governs it is denied, unless a deny already stands.
  if (rec.unresolvable && verdict.kind != OrgFileVerdict::Kind::kDenied && result.decision != EsfDecision::kDeny) {
    verdict.kind = OrgFileVerdict::Kind::kDenied;
    verdict.rule_id = org.governing_rule_id;
    verdict.denied_second = false;
  }
  switch (verdict.kind) {
    case OrgFileVerdict::Kind::kDenied: {
      const std::string& target = verdict.denied_second ? *ops.second : *ops.first;
      OrgFileDeny(result, rec, verdict.rule_id, target, verdict.denied_second ? ops.first : ops.second);
      // The caller's path was cut: the rule is one it may fall under.
      if (rec.exe_path_cut) result.event.matched_rule_id = "unresolvable_path";
      break;
    }
    case OrgFileVerdict::Kind::kLogged: {
      EnforcementEvent& ev = result.event;
      FillCaller(ev, rec);
      ev.event_type = "file_log";
      ev.action = "logged";
      ev.source = "org_log";
      ev.rule_id = verdict.rule_id;
      ev.matched_rule_id = std::to_string(verdict.rule_id);
      ev.target_path = *ops.first;
      ev.secondary_path = ops.second ? *ops.second : std::string();
      result.emit_event = true;
      break;
    }
    default:
      break;
  }
}

void ApplyOrgProcessAcl(const CProcessACL& acl, const FakeEsMessage& rec, applist::AppListExecResult& result) {
  const char* sha = rec.target_sha256.empty() ? nullptr : rec.target_sha256.c_str();
  const char* signer = rec.team_id.empty() ? nullptr : rec.team_id.c_str();
  const ProcessACLResult org = acl.Evaluate(rec.exe_path.c_str(), nullptr, rec.target_path.c_str(), sha, signer);
  if (!org.governed || org.allowed) return;
  const bool enforce = Enforcing(rec);
  result.decision = enforce ? EsfDecision::kDeny : EsfDecision::kAllow;
  result.cacheable = false;
  if (enforce) result.mute_hint = 0;
  EnforcementEvent& ev = result.event;
  FillCaller(ev, rec);
  ev.event_type = enforce ? "process_denied" : "process_log";
  ev.action = enforce ? "denied" : "logged";
  ev.source = "org_deny";
  ev.rule_id = org.rule_id;
  ev.matched_rule_id = std::to_string(org.rule_id);
  ev.target_path = rec.target_path;
  result.emit_event = true;
}

void KeepOrgFileGovernedExecUnmuted(const CFileACL& acl, const FakeEsMessage& rec,
                                    applist::AppListExecResult& result) {
  // A program whose path the system cut may be one a rule governs.
  if (result.mute_hint == 2 && acl.MatchesProcess(rec.target_path.c_str(), nullptr, rec.unresolvable)) {
    result.mute_hint = 0;
  }
}

}  // namespace vantorell::mac
