// Installing an organisation policy (from a sync reply or the cached copy):
// the two access-control lists on the enforcement backend, the agent
// settings, the event-store retention they carry, and the organisation
// network policy through the network-state publisher.
#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/ctl/ctl_server.h"
#include "shared/protocol/policy_limits.h"
#include "shared/time/utc_text.h"

bool DiveroriDeduve::ApplyPolicy(const std::string& process_acl, const std::string& file_acl,
                                 const std::string& agent_settings, const std::string& network_acl,
                                 std::string* network_acl_in_effect) {
  // get_org_policy and policy_dump hand these lists back one to one: lists no
  // client could read in one reply are refused whole, so the lists in force
  // stay, and the policy is neither cached nor acknowledged.
  const size_t lists_bytes = process_acl.size() + file_acl.size() + agent_settings.size();
  if (lists_bytes > orvane::protocol::kMaxOrgComponentsBytes) {
    log_printf("Warning: org policy refused: its process_acl, file_acl and agent_settings take %zu bytes; the limit "
               "is %zu\n",
               lists_bytes, orvane::protocol::kMaxOrgComponentsBytes);
    if (network_acl_in_effect) {
      std::lock_guard<std::mutex> lock(org_policy_mutex_);
      *network_acl_in_effect = org_network_policy_text_;
    }
    return false;
  }
  bool ok = true;
  // Each text is parsed once, into the one copy of its list that the
  // backend's handler and the enforce-query socket both read; a refused text
  // keeps the old list for both.
  const auto install = [&](const std::string& text, bool (DiveroriDeduve::*load)(const std::string&),
                           void (vantorell::IEnforcementBackend::*changed)(), const char* name) {
    if (text.empty()) return;
    if (!(this->*load)(text)) {
      log_printf("Warning: failed to load %s policy\n", name);
      ok = false;
    } else if (backend_) {
      (backend_.get()->*changed)();
    }
  };
  install(process_acl, &DiveroriDeduve::LoadOrgProcessAcl, &vantorell::IEnforcementBackend::ProcessAclChanged,
          "process_acl");
  install(file_acl, &DiveroriDeduve::LoadOrgFileAcl, &vantorell::IEnforcementBackend::FileAclChanged, "file_acl");
  if (!agent_settings.empty()) {
    vantorell::AgentSettings fresh;
    if (fresh.LoadFromJSON(agent_settings.c_str())) {
      std::lock_guard<std::mutex> lock(settings_mutex_);
      settings_ = fresh;
      agent_settings_text_ = agent_settings;
    } else {
      log_printf("Warning: failed to load agent_settings\n");
      ok = false;
    }
  }
  SyncBackendSettings();
  ApplyEventStoreRetentionSettings();

  {
    std::lock_guard<std::mutex> lock(org_policy_mutex_);
    if (deps_.applist) {
      // The text in force sent again is not new: a bound added since it was
      // stored flags it, as at start, rather than refusing it at every sync.
      const auto origin = network_acl == org_network_policy_text_
                              ? vantorell::IAppListWiring::OrgPolicyOrigin::kStored
                              : vantorell::IAppListWiring::OrgPolicyOrigin::kSynced;
      vantorell::IAppListWiring::OrgNetworkPolicyResult result =
          deps_.applist->ApplyOrgNetworkPolicy(network_acl, origin);
      if (result.accepted) {
        org_network_policy_text_ = network_acl;
      } else {
        EmitOrgNetworkPolicyRejected(result.code, result.detail);
      }
    }
    if (network_acl_in_effect) *network_acl_in_effect = org_network_policy_text_;
  }
  RefreshNetworkHosts();
  if (deps_.applist) {
    std::string payload = deps_.applist->BuildNetworkStatePayload();
    if (!payload.empty()) ctl_server_->BroadcastNetworkState(payload);
  }
  // A rejected network policy does not make the policy unusable.
  return ok;
}

bool DiveroriDeduve::LoadOrgProcessAcl(const std::string& text) {
  return !deps_.org_acls || deps_.org_acls->LoadProcessAcl(text);
}

bool DiveroriDeduve::LoadOrgFileAcl(const std::string& text) {
  return !deps_.org_acls || deps_.org_acls->LoadFileAcl(text);
}

std::string DiveroriDeduve::AgentSettingsText() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return agent_settings_text_;
}

void DiveroriDeduve::ApplyEventStoreRetentionSettings() {
  if (!event_store_->HasWriter()) return;
  int32_t days = 0;
  int64_t rows = 0;
  if (config_.edition != kEditionPersonal) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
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
