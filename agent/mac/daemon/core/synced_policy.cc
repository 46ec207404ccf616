// Installing an organisation policy (from a sync reply or the cached copy):
// the two access-control lists on the enforcement backend, the agent
// settings, the event-store retention they carry, and the organisation
// network policy through the network-state publisher.
#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/ctl/ctl_server.h"
#include "shared/time/utc_text.h"

void DiveroriDeduve::ApplyPolicy(const vantorell::SyncPolicyResponse& reply,
                                 vantorell::SyncedPolicyOutcome& outcome) {
  outcome.applied_cleanly = true;
  outcome.refused.clear();
  // get_org_policy and policy_dump hand the lists in force back one to one:
  // a policy that would grow the lists in force past what a client reads in
  // one reply is refused whole, so the lists in force stay, and the policy
  // is neither cached nor acknowledged. Measured as the lists will stand,
  // since a part not sent keeps the one in force. Lists an older version
  // cached past the bound do not block a policy that leaves them no larger:
  // its settings and its network part apply, and the lists stay flagged.
  std::string over;
  {
    std::lock_guard<std::mutex> lock(org_lists_mutex_);
    over = vantorell::OrgListsGrowPastBound(
        org_lists_in_force_, org_lists_in_force_.After(reply.process_acl, reply.file_acl, reply.agent_settings));
    org_lists_refusal_ = over.empty() ? std::string()
                                      : "the last organisation policy was refused: in force, its process_acl, "
                                        "file_acl and agent_settings would take " +
                                            over;
  }
  if (!over.empty()) {
    log_warnf("Warning: org policy refused as too_large: in force, its process_acl, file_acl and agent_settings "
               "would take %s; the lists in force stay\n",
               over.c_str());
    outcome.applied_cleanly = false;
    outcome.refused = "in force, its process_acl, file_acl and agent_settings would take " + over;
    std::lock_guard<std::mutex> lock(org_policy_mutex_);
    outcome.network_policy_in_effect = org_network_policy_text_;
    return;
  }
  // Every part is checked before any is installed: one that does not read
  // refuses the whole policy, so nothing of it runs that is not kept (a
  // file list put in force beside settings that fail would decide while
  // the policy kept and acknowledged stays the older one).
  if (std::string refused = OrgPolicyPartsRefusal(reply); !refused.empty()) {
    log_warnf("Warning: org policy version %d: %s; none of its parts is applied, the policy in force stays, and "
              "it is not acknowledged\n",
              reply.policy_version, refused.c_str());
    outcome.applied_cleanly = false;
    outcome.refused = refused;
    std::lock_guard<std::mutex> lock(org_policy_mutex_);
    outcome.network_policy_in_effect = org_network_policy_text_;
    return;
  }
  // The network part is checked before any part is installed too: refused,
  // the whole policy is refused, and the policy in force stays whole until
  // the server sends one whose network part reads.
  vantorell::IAppListWiring::OrgNetworkPolicyResult check;
  {
    std::lock_guard<std::mutex> lock(org_policy_mutex_);
    std::string refused;
    if (reply.PartMisshapen("network_acl")) {
      // Sent, but not an object: never read as "not sent", which would
      // withdraw the network rules in force.
      std::string kind = "network_acl";
      for (const std::string& part : reply.misshapen_parts) {
        if (part.rfind("network_acl ", 0) == 0) kind = part;
      }
      NoteOrgNetworkRefusal("parse", kind + " is not a JSON object");
      refused = kind + " is not a JSON object";
    } else if (deps_.applist) {
      const auto origin = reply.network_acl == org_network_policy_text_
                              ? vantorell::IAppListWiring::OrgPolicyOrigin::kStored
                              : vantorell::IAppListWiring::OrgPolicyOrigin::kSynced;
      check = deps_.applist->CheckOrgNetworkPolicy(reply.network_acl, origin);
      if (!check.accepted) {
        NoteOrgNetworkRefusal(check.code, check.detail);
        refused = "its network_acl is refused (" + check.code + ": " + check.detail + ")";
      }
    }
    if (!refused.empty()) {
      log_warnf("Warning: org policy version %d: %s; none of its parts is applied, the policy in force stays, and "
                "it is not acknowledged\n",
                reply.policy_version, refused.c_str());
      outcome.applied_cleanly = false;
      outcome.refused = refused;
      outcome.network_policy_in_effect = org_network_policy_text_;
      return;
    }
  }
  // Each text is parsed once, into the one copy of its list that the
  // backend's handler and the enforce-query socket both read; a refused text
  // keeps the old list for both (checked above, so none is refused here).
  const auto install = [&](const std::string& text, bool (DiveroriDeduve::*load)(const std::string&),
                           void (vantorell::IEnforcementBackend::*changed)(), const char* name) {
    if (text.empty()) return;
    if (!(this->*load)(text)) {
      log_warnf("Warning: failed to load %s policy\n", name);
      outcome.applied_cleanly = false;
      NoteOrgPolicyPartRejected(reply.policy_version, name, std::string(name) + " does not load");
    } else if (backend_) {
      (backend_.get()->*changed)();
    }
  };
  install(reply.process_acl, &DiveroriDeduve::LoadOrgProcessAcl, &vantorell::IEnforcementBackend::ProcessAclChanged,
          "process_acl");
  install(reply.file_acl, &DiveroriDeduve::LoadOrgFileAcl, &vantorell::IEnforcementBackend::FileAclChanged,
          "file_acl");
  // Settings sent wrong keep the ones in force: a default in their place
  // could be learning mode, which lifts every deny.
  if (std::string error; !reply.agent_settings.empty() && !LoadOrgAgentSettings(reply.agent_settings, &error)) {
    log_warnf("Warning: failed to load agent_settings: %s; the settings in force stay\n", error.c_str());
    outcome.applied_cleanly = false;
    NoteOrgPolicyPartRejected(reply.policy_version, "agent_settings", "agent_settings: " + error);
  }
  SyncBackendSettings();
  ApplyEventStoreRetentionSettings();

  {
    std::lock_guard<std::mutex> lock(org_policy_mutex_);
    if (deps_.applist) {
      const std::string& network_acl = reply.network_acl;
      // The text in force sent again is not new: a bound added since it was
      // stored flags it, as at start, rather than refusing it at every sync.
      const auto origin = network_acl == org_network_policy_text_
                              ? vantorell::IAppListWiring::OrgPolicyOrigin::kStored
                              : vantorell::IAppListWiring::OrgPolicyOrigin::kSynced;
      // Read once, by the check, unless the local rules changed since.
      vantorell::IAppListWiring::OrgNetworkPolicyResult result =
          deps_.applist->ApplyCheckedOrgNetworkPolicy(network_acl, origin, check);
      if (result.accepted) {
        org_network_policy_text_ = network_acl;
        org_network_refusal_ = {};
        NoteOrgPartInForce(vantorell::kOrgNetworkAcl, true);
      } else {
        // Checked before any part was installed; refused here only when the
        // local rules changed since: the one in force stays, and the policy
        // is neither kept nor acknowledged, so the server sends it again.
        log_warnf("Warning: org policy version %d: its network_acl is refused (%s: %s); the network rules in force "
                  "stay, the policy is not acknowledged\n",
                  reply.policy_version, result.code.c_str(), result.detail.c_str());
        outcome.applied_cleanly = false;
        NoteOrgNetworkRefusal(result.code, result.detail);
      }
    }
    outcome.network_policy_in_effect = org_network_policy_text_;
  }
  RefreshNetworkHosts();
  if (deps_.applist) {
    std::string payload = deps_.applist->BuildNetworkStatePayload();
    if (!payload.empty()) ctl_server_->BroadcastNetworkState(payload);
  }
}

std::string DiveroriDeduve::OrgPolicyPartsRefusal(const vantorell::SyncPolicyResponse& reply) {
  std::string refused;
  const auto refuse = [&](const std::string& part, const std::string& why) {
    NoteOrgPolicyPartRejected(reply.policy_version, part, why);
    refused += (refused.empty() ? "" : "; ") + why;
  };
  // A part sent as something other than an object failed to parse (the
  // network part's refusal has a road of its own, below).
  for (const std::string& part : reply.misshapen_parts) {
    const std::string name = part.substr(0, part.find(' '));
    if (name != "network_acl") refuse(name, part + " is not a JSON object");
  }
  if (deps_.org_acls) {
    if (!reply.process_acl.empty() && !deps_.org_acls->ProcessAclReads(reply.process_acl)) {
      refuse("process_acl", "process_acl does not load");
    }
    if (!reply.file_acl.empty() && !deps_.org_acls->FileAclReads(reply.file_acl)) {
      refuse("file_acl", "file_acl does not load");
    }
  }
  if (!reply.agent_settings.empty()) {
    vantorell::AgentSettings scratch;
    if (std::string error; !scratch.LoadFromJSON(reply.agent_settings.c_str(), &error)) {
      refuse("agent_settings", "agent_settings: " + error);
    }
  }
  return refused;
}

void DiveroriDeduve::EndOrgLockdown() {
  if (!org_lockdown_.exchange(false) || !deps_.applist) return;
  deps_.applist->SetOrgLockdown(false);
  // The filter's state withheld the rules for the lockdown: they go out now.
  std::string payload = deps_.applist->BuildNetworkStatePayload();
  if (!payload.empty()) ctl_server_->BroadcastNetworkState(payload);
}

void DiveroriDeduve::NoteOrgNetworkRefusal(const std::string& code, const std::string& detail) {
  // The server resends a refused part at every sync: the same refusal is
  // recorded once.
  if (org_network_refusal_.code == code && org_network_refusal_.detail == detail) return;
  org_network_refusal_ = {code, detail};
  EmitOrgNetworkPolicyRejected(code, detail);
}

DiveroriDeduve::OrgPolicyCheck DiveroriDeduve::OrgNetworkPolicyRefusal() {
  OrgPolicyCheck check;
  {
    std::lock_guard<std::mutex> lock(org_policy_mutex_);
    if (org_network_refusal_.code.empty()) return check;
    check.status = org_network_refusal_.code == "parse" ? "refused_invalid" : "refused_too_large";
    check.bound = "the last organisation network policy was refused: " + org_network_refusal_.detail;
  }
  // Taken after the org-policy lock is released; the publisher's lock is
  // never held with it here.
  const bool in_force = deps_.applist && deps_.applist->OrgNetworkPolicyActive();
  if (deps_.applist && deps_.applist->OrgNetworkPolicyWithheld()) {
    check.bound += "; the one kept on this device does not read, so every connection of the AI tools is blocked "
                   "until the server sends one that reads";
  } else {
    check.bound +=
        in_force ? "; the one taken before stays in force" : "; no organisation network rules are in force";
  }
  return check;
}

bool DiveroriDeduve::LoadOrgProcessAcl(const std::string& text) {
  if (deps_.org_acls && !deps_.org_acls->LoadProcessAcl(text)) return false;
  NoteOrgListInForce(&vantorell::OrgListsBytes::process_acl, text.size());
  NoteOrgPartInForce(vantorell::kOrgProcessAcl, true);
  return true;
}

bool DiveroriDeduve::LoadOrgFileAcl(const std::string& text) {
  if (deps_.org_acls && !deps_.org_acls->LoadFileAcl(text)) return false;
  NoteOrgListInForce(&vantorell::OrgListsBytes::file_acl, text.size());
  NoteOrgPartInForce(vantorell::kOrgFileAcl, true);
  return true;
}

bool DiveroriDeduve::ReadOrgAgentSettings(const std::string& text, vantorell::AgentSettings& fresh,
                                          std::string* error) const {
  if (!fresh.LoadFromJSON(text.c_str(), error)) return false;
  // Settings sent without a mode say nothing of it: learning in its place
  // would turn every organisation deny into a would-deny.
  if (!fresh.working_mode_set) {
    log_warnf("Warning: the organisation's agent_settings carry no working_mode; enforcing\n");
    fresh.working_mode = 1;
  }
  // This device's override, not known, may set another mode than the
  // organisation's: learning would lift every deny, so the denies stand
  // until the server sends the override.
  if (config_.edition == kEditionTeam && OrgOverrideNotKnown()) fresh.working_mode = 1;
  return true;
}

bool DiveroriDeduve::LoadOrgAgentSettings(const std::string& text, std::string* error) {
  vantorell::AgentSettings fresh;
  if (!ReadOrgAgentSettings(text, fresh, error)) return false;
  // This device's override stands on whatever baseline is in force: a new
  // policy's settings replace the organisation's, never the override the
  // server does not send again while it is unchanged.
  if (const vantorell::OrgOverride kept = KeptOrgOverride(); kept.version > 0) {
    if (std::string why; !fresh.LoadOverrideFromJSON(kept.text.c_str(), &why)) {
      log_warnf("Warning: the kept override version %d does not load on the new settings (%s)\n", kept.version,
                why.c_str());
    }
  }
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_ = fresh;
    agent_settings_text_ = text;
  }
  NoteOrgListInForce(&vantorell::OrgListsBytes::agent_settings, text.size());
  NoteOrgPartInForce(vantorell::kOrgAgentSettings, true);
  return true;
}

bool DiveroriDeduve::OrgSettingsNotKnown() const { return !OrgSettingsNotKnownWhy(false).empty(); }

void DiveroriDeduve::EnforceWhileOrgSettingsNotKnown() {
  const vantorell::OrgOverride device_override = KeptOrgOverride();
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    agent_settings_text_.clear();
    settings_.working_mode = 1;
    if (device_override.version > 0) settings_.LoadOverrideFromJSON(device_override.text.c_str());
  }
  NoteOrgListInForce(&vantorell::OrgListsBytes::agent_settings, 0);
}

void DiveroriDeduve::NoteOrgListInForce(size_t vantorell::OrgListsBytes::*list, size_t bytes) {
  std::lock_guard<std::mutex> lock(org_lists_mutex_);
  org_lists_in_force_.*list = bytes;
}

DiveroriDeduve::OrgPolicyCheck DiveroriDeduve::OrgListsStatus() const {
  std::lock_guard<std::mutex> lock(org_lists_mutex_);
  if (std::string over = vantorell::OrgListsOverBound(org_lists_in_force_); !over.empty()) {
    return {"too_large", "the organisation's process_acl, file_acl and agent_settings in force take " + over +
                             "; they stay in force until the server sends lists within it"};
  }
  if (!org_lists_refusal_.empty()) return {"refused_too_large", org_lists_refusal_};
  return {};
}

std::string DiveroriDeduve::AgentSettingsText() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return agent_settings_text_;
}

void DiveroriDeduve::ApplyEventStoreRetentionSettings() {
  if (!event_store_->HasWriter()) return;
  if (!OrgSettingsNotKnownWhy(false).empty()) {
    event_store_->HoldWriterRetention();
    return;
  }
  int32_t days = 0;
  int64_t rows = 0;
  if (config_.edition != kEditionPersonal) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (settings_.event_retention_not_known) {
      log_warnf("Warning: the organisation's event retention or row cap did not read; no event is removed by age "
                "or by count until the server sends them\n");
      event_store_->HoldWriterRetention();
      return;
    }
    days = settings_.event_retention_days_override;
    rows = settings_.event_store_max_rows_override;
  }
  event_store_->SetWriterRetentionOverride(days, rows);
}

void DiveroriDeduve::EmitOrgNetworkPolicyRejected(const std::string& code, const std::string& detail) {
  log_printf("org network_acl rejected: code=%s detail=%s\n", code.c_str(), detail.c_str());
  vantorell::EnforcementEvent event;
  event.event_type = "network_policy_rejected";
  event.source = "org_network_policy_rejected";
  event.action = code;
  event.working_mode = 0;
  event.timestamp = vantorell::utc_text::FormatString(WallNow());
  // Stored at once, not queued: the reason must survive even when the
  // writer is backed up. It is the daemon's record for the server, not a
  // decision: the live event stream does not carry it.
  event_store_->InsertEventOffStream(event, config_.edition == kEditionPersonal ? 2 : 0);
}

bool DiveroriDeduve::NetworkRulesInEffect() {
  return deps_.applist && deps_.applist->NetworkRulesInEffect();
}

void DiveroriDeduve::NoteOrgPolicyPartRejected(int32_t version, const std::string& part, const std::string& detail) {
  // The server sends a policy it was not told it holds again and again:
  // one row for each version and reason, not one for every resend.
  if (version != rejected_parts_version_) {
    rejected_parts_version_ = version;
    rejected_parts_recorded_.clear();
  }
  if (!rejected_parts_recorded_.insert(detail).second) return;
  log_printf("org policy part rejected: version=%d part=%s detail=%s\n", version, part.c_str(), detail.c_str());
  vantorell::EnforcementEvent event;
  event.event_type = "policy_part_rejected";
  event.source = "org_policy_rejected";
  event.action = "parse";
  event.target_path = part;
  event.secondary_path = detail;
  event.working_mode = 0;
  event.timestamp = vantorell::utc_text::FormatString(WallNow());
  // Stored at once and kept off the live stream, as a network policy's
  // refusal is: the daemon's record for the server, not a decision.
  event_store_->InsertEventOffStream(event, config_.edition == kEditionPersonal ? 2 : 0);
}
