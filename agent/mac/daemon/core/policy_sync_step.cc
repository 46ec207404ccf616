// The policy sync step of the main loop (also run by the reload verb): the
// request from the device's facts and state, the post, and what the reply
// changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "daemon/core/base/logger.h"
#include "daemon/core/device_facts.h"
#include "daemon/core/diverori_deduve.h"

namespace {

constexpr const char kDaemonVersion[] = "1.3.0";
constexpr off_t kLastUpdateResultMaxBytes = 65535;

// The self-update result file as read for this sync: its text and identity,
// so only that very file is deleted once the server has stored it.
struct LastUpdateResultRead {
  bool read = false;
  std::string text;
  dev_t device = 0;
  ino_t inode = 0;
};

LastUpdateResultRead ReadLastUpdateResult(const std::string& path) {
  LastUpdateResultRead result;
  if (path.empty()) return result;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size >= 1 && st.st_size <= kLastUpdateResultMaxBytes) {
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (::read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
      result.read = true;
      result.text = std::move(text);
      result.device = st.st_dev;
      result.inode = st.st_ino;
    }
  }
  ::close(fd);
  return result;
}

void UnlinkIfSameFile(const std::string& path, const LastUpdateResultRead& read) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == read.device && st.st_ino == read.inode) {
    ::unlink(path.c_str());
    return;
  }
  log_printf("last_update_result at %s was replaced after it was read; keeping the new one for the next sync\n",
             path.c_str());
}

}  // namespace

bool DiveroriDeduve::ExitRequested() const {
  return stop_requested_.load() || reload_requested_.load() || enforcement_recovery_.load();
}

bool DiveroriDeduve::SyncAbortRequested() const { return ExitRequested() || sighup_pending_.load(); }

int32_t DiveroriDeduve::ReadInstalledArtifactId() const {
  if (config_.state_dir.empty()) return 0;
  int fd = ::open((config_.state_dir + "/installed_artifact.txt").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  ssize_t n = ::read(fd, text, 31);
  ::close(fd);
  if (n <= 0) return 0;
  long value = std::strtol(text, nullptr, 10);
  return value < 0 || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

void DiveroriDeduve::CollectFacts(vantorell::SyncPolicyRequest& request) {
  request.agent_version = kDaemonVersion;
  request.hostname = mac_system_info::Hostname();
  request.os = mac_system_info::Os();
  request.os_version = mac_system_info::OsVersion();
  request.arch = mac_system_info::Arch();
  request.ip = mac_system_info::PrimaryIp();
  request.installed_artifact_id = ReadInstalledArtifactId();
  request.pending_event_count = event_store_->PendingEventCount();
  request.pending_rollup_count = event_store_->PendingRollupCount();
}

void DiveroriDeduve::AddDeviceFacts(vantorell::SyncPolicyRequest& request) {
  std::call_once(hardware_once_, [this] {
    if (deps_.device_facts.hardware) hardware_ = deps_.device_facts.hardware();
  });
  request.serial_number = hardware_.serial_number;
  request.model = hardware_.model;
  request.boot_time = hardware_.boot_time;
  bool report_console_user = false;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    report_console_user = settings_.report_console_user;
  }
  if (report_console_user && deps_.device_facts.console_user) request.console_user = deps_.device_facts.console_user();
}

int DiveroriDeduve::DoSync(int wait_seconds, SyncCaller caller) {
  if (config_.offline_mode) return 0;
  if (!sync_client_ready_) {
    constexpr int kNoClient = -1;
    if (!no_sync_client_logged_.exchange(true)) LogSyncFailed(kNoClient);
    return kNoClient;
  }

  vantorell::SyncPolicyRequest request;
  request.device_uid = device_uid_;
  request.policy_version = policy_version_.load();
  request.override_version = override_version_.load();
  CollectFacts(request);
  request.instance_id = instance_id_;
  request.protection = BuildProtectionReport();
  AddDeviceFacts(request);
  request.wait_seconds = wait_seconds > 0 ? wait_seconds : 0;
  const LastUpdateResultRead last_update = ReadLastUpdateResult(config_.last_update_result_path);
  if (last_update.read) request.last_update_result = last_update.text;
  std::string reported_raw_pull;
  request.raw_pull_result = RawPullResultForSync(&reported_raw_pull);

  vantorell::SyncPolicyResponse reply;
  vantorell::PolicySync::AbortPredicate abort;
  if (wait_seconds > 0) abort = [this] { return SyncAbortRequested(); };
  // The loop's long poll and a reload's sync may be out at once: what was
  // applied before this request went out tells a late answer apart.
  const uint64_t applied_at_send = sync_answers_applied_.load();
  const int rc = policy_sync_.SyncPolicy(request, reply, abort);

  std::lock_guard<std::mutex> lock(sync_mutex_);
  if (rc == -4) return rc;
  NoteSyncOutcome(rc);
  if (rc != 0) {
    LogSyncFailed(rc);
    if (wait_seconds > 0) long_poll_.store(false);
    return rc;
  }
  long_poll_.store(reply.long_poll_supported);
  if (AnswerOvertaken(reply, applied_at_send)) return rc;
  policy_parse_error_.store(false);
  policy_bearing_streak_.store(reply.has_policy ? policy_bearing_streak_.load() + 1 : 0);
  if (!reply.repeated_member.empty()) {
    log_warnf("Warning: sync answer refused whole: an object in it names a member twice (%s); nothing in it is "
              "applied or acknowledged\n",
              reply.repeated_member.c_str());
  }

  if (last_update.read) {
    const std::string& path = config_.last_update_result_path;
    if (request.last_update_result_shipped && reply.has_last_update_result_ack && reply.last_update_result_stored) {
      UnlinkIfSameFile(path, last_update);
    } else if (request.last_update_result_shipped) {
      log_printf("last_update_result shipped but not confirmed stored by server (has_ack=%d ack=%d); will "
                 "retransmit on next sync\n",
                 reply.has_last_update_result_ack ? 1 : 0, reply.last_update_result_stored ? 1 : 0);
    } else {
      log_printf("last_update_result at %s was unparseable JSON; dropping the file read (data lost, no retry)\n",
                 path.c_str());
      UnlinkIfSameFile(path, last_update);
    }
  }

  HandleSyncedRawPull(request, reported_raw_pull, reply);
  RefuseOverrideThatDoesNotLoad(reply);
  if (!reply.override_refusal.empty()) {
    log_warnf("Warning: %s; it is neither applied nor acknowledged, and the override in force (version %d) stays\n",
              reply.override_refusal.c_str(), override_version_.load());
  }
  // An override not known (asked for again, version 0) is known once the
  // server says: an override of version 0 says this device has none, and so
  // does a policy it sends without one (it sends the override with the
  // policy whenever its version differs). Any other answer says nothing of
  // it: it stays not known, enforcing, and is asked for again.
  const bool override_asked_again = !reply.has_override && reply.override_refusal.empty() &&
                                    request.override_version == 0 && OrgOverrideNotKnown();
  const bool policy_applied = reply.has_policy && ApplySyncedPolicy(reply, override_asked_again);
  if (reply.has_override) {
    ApplySyncedOverride(reply.override_version, reply.override_policy);
  } else if (override_asked_again && policy_applied) {
    ApplySyncedOverride(0, std::string());
  }
  SyncBackendSettings();
  if (deps_.ai_tool_scan) deps_.ai_tool_scan->NotifySynced();
  if (caller == SyncCaller::kMainLoop && reply.has_agent_update) OnAgentUpdateAnnounced(reply);
  return rc;
}

void DiveroriDeduve::LogSyncFailed(int rc) const {
  if (AnyOrgPartInForce()) {
    log_printf(org_lockdown_.load() ? "Sync failed (rc=%d), using cached policy; a list of it does not read, and the "
                                      "AI tools stay locked down until the server sends it\n"
                                    : "Sync failed (rc=%d), using cached policy\n",
               rc);
  } else {
    log_printf(org_lockdown_.load() ? "Sync failed (rc=%d), no organisation policy in force: it was lost, and the AI "
                                      "tools stay locked down until the server sends it\n"
                                    : "Sync failed (rc=%d), no organisation policy in force: only the local policy "
                                      "is enforced\n",
               rc);
  }
}

bool DiveroriDeduve::AnswerOvertaken(const vantorell::SyncPolicyResponse& reply, uint64_t applied_at_send) {
  if (sync_answers_applied_.load() == applied_at_send) return false;
  // Another answer was applied while this one's request was out: an older
  // version than the one it applied left the server before it, and would
  // put back what the newer one changed.
  if (reply.has_policy && reply.policy_version < newest_policy_applied_) {
    log_printf("Sync answer dropped: its policy version %d is older than version %d, applied since its request "
               "went out\n",
               reply.policy_version, newest_policy_applied_);
    return true;
  }
  const int32_t newest_override = newest_override_applied_;
  if (reply.has_override && reply.override_version < newest_override) {
    log_printf("Sync answer dropped: its override version %d is older than version %d, applied since its request "
               "went out\n",
               reply.override_version, newest_override);
    return true;
  }
  return false;
}

bool DiveroriDeduve::ApplySyncedPolicy(const vantorell::SyncPolicyResponse& reply, bool no_override) {
  if (!reply.policy_version_refused.empty()) {
    // Kept as version 0 it would be asked for at every sync and stand as
    // nothing the server could name: neither applied nor acknowledged.
    policy_parse_error_.store(true);
    log_warnf("Warning: Policy refused: it %s — not applied, not persisted, server will resend\n",
              reply.policy_version_refused.c_str());
    std::lock_guard<std::mutex> lock(server_link_mutex_);
    policy_refusal_ = reply.policy_version_refused;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(server_link_mutex_);
    policy_refusal_.clear();
  }
  vantorell::SyncedPolicyOutcome outcome;
  if (synced_policy_sink_) {
    synced_policy_sink_->ApplySyncedPolicy(reply, outcome);
  } else {
    outcome.applied_cleanly = false;
    log_printf("Policy version %d received, but this daemon has no policy application; not acknowledged\n",
               reply.policy_version);
  }
  if (outcome.refused.empty()) {
    // Applied, whole or as far as it parsed.
    newest_policy_applied_ = reply.policy_version;
    sync_answers_applied_.fetch_add(1);
  }
  if (!outcome.applied_cleanly) {
    policy_parse_error_.store(true);
    {
      // Said in status until a policy lands whole: the link answers, but the
      // organisation's newest policy is not what this device keeps.
      std::lock_guard<std::mutex> lock(server_link_mutex_);
      policy_refusal_ = "is version " + std::to_string(reply.policy_version) + ", which " +
                        (outcome.refused.empty() ? std::string("has parts that do not read (the log names them)")
                                                 : "was refused (" + outcome.refused + ")");
    }
    if (!outcome.refused.empty()) {
      log_printf("Policy version %d refused: %s — not persisted, server will resend\n", reply.policy_version,
                 outcome.refused.c_str());
    } else {
      log_printf("Policy version %d had parse errors — not persisted, server will resend\n", reply.policy_version);
    }
    return false;
  }
  // Acknowledged to the server (policy_version_) once it is on disk: a
  // version acknowledged and then lost to a restart would never be sent
  // again, and an older copy would be enforced in its place.
  // Kept whole: a part not sent keeps the one in force (a part never held
  // was asked for with version 0, so the organisation sends none of it).
  vantorell::OrgPolicyCopy kept;
  // Settings not sent stay those in force, and are kept as such: kept empty
  // they would not be known at the next start. Settings that are not known
  // (read from the admitted copy, which may be older, lost, or kept as none)
  // stay not known until the server sends them: kept as none, never as the
  // ones held meanwhile.
  const bool settings_were_not_known = OrgSettingsNotKnown();
  const std::string settings_in_force = settings_were_not_known ? std::string() : AgentSettingsText();
  bool settings_not_known = false;
  {
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    kept = kept_org_policy_;
    kept.version = reply.policy_version;
    const std::string* sent[] = {&reply.process_acl, &reply.file_acl, &reply.agent_settings};
    for (size_t part = 0; part < 3; ++part) {
      if (!sent[part]->empty()) {
        kept.parts[part] = *sent[part];
      } else if (part == vantorell::kOrgAgentSettings &&
                 (settings_were_not_known || !kept.parts[part] || kept.parts[part]->empty())) {
        kept.parts[part] = settings_in_force;
      }
      if (!kept.parts[part]) kept.parts[part] = std::string();
    }
    settings_not_known = config_.edition == kEditionTeam && kept.parts[vantorell::kOrgAgentSettings]->empty();
    kept.parts[vantorell::kOrgNetworkAcl] = outcome.network_policy_in_effect;
    // An override in the same answer (or none, asked for again) is kept in
    // the same write.
    if (reply.has_override) {
      kept.device_override = vantorell::OrgOverride::Sent(reply.override_version, reply.override_policy);
    } else if (no_override) {
      kept.device_override = vantorell::OrgOverride{};
    }
    kept_org_policy_ = kept;
    policy_version_unkept_ = reply.policy_version;
    org_parts_in_force_.fill(true);
    // Said at once as a start on this kept copy says it.
    org_parts_in_force_[vantorell::kOrgAgentSettings] = !settings_not_known;
    org_policy_lost_ = false;
    org_admitted_copy_used_ = false;
  }
  if (settings_not_known) {
    EnforceWhileOrgSettingsNotKnown();
    log_warnf("Warning: policy version %d carries no agent_settings and the organisation's settings are not known; "
              "enforcing until the server sends settings that load\n",
              reply.policy_version);
  }
  KeepOrgPolicy();
  // The retention the policy carries was held while the settings were not
  // known: known now, it applies; still not known, it stays held.
  if (settings_were_not_known || settings_not_known) ApplyEventStoreRetentionSettings();
  EndOrgLockdown();
  log_printf("Policy updated to version %d\n", reply.policy_version);
  return true;
}

void DiveroriDeduve::RefuseOverrideThatDoesNotLoad(vantorell::SyncPolicyResponse& reply) const {
  if (!reply.has_override || reply.override_version == 0) return;
  vantorell::AgentSettings scratch;
  if (std::string why; !scratch.LoadOverrideFromJSON(reply.override_policy.c_str(), &why)) {
    reply.override_refusal = "the override version " + std::to_string(reply.override_version) + " does not load: " + why;
    reply.has_override = false;
    reply.override_version = 0;
    reply.override_policy.clear();
  }
}

void DiveroriDeduve::ApplySyncedOverride(int32_t version, const std::string& text) {
  newest_override_applied_ = version;
  sync_answers_applied_.fetch_add(1);
  {
    // Kept with the organisation's policy (the event database keeps a copy
    // too, as older versions read it), and acknowledged once it is.
    std::lock_guard<std::mutex> lock(org_kept_mutex_);
    org_override_lost_ = false;
    override_version_unkept_ = version;
    const vantorell::OrgOverride kept = vantorell::OrgOverride::Sent(version, text);
    if (kept_org_policy_.device_override != kept) {
      kept_org_policy_.device_override = kept;
      org_keep_due_ = true;
    }
  }
  WriteKeptOrgPolicy(true);
  if (version != 0) {
    event_store_->SaveCachedOverride(text, version);
    // On the organisation's settings in force, not on the override it
    // replaces: a setting only the older override named goes back to the
    // organisation's.
    // Settings not known (an older admitted copy's among them) are no
    // baseline: the override stands on the denies.
    const bool not_known = OrgSettingsNotKnown();
    const std::string in_force = not_known ? std::string() : AgentSettingsText();
    vantorell::AgentSettings baseline;
    const bool rebuilt = !in_force.empty() && ReadOrgAgentSettings(in_force, baseline);
    bool applied = false;
    {
      std::lock_guard<std::mutex> lock(settings_mutex_);
      if (rebuilt && baseline.LoadOverrideFromJSON(text.c_str())) {
        settings_ = baseline;
        applied = true;
      } else {
        if (not_known) settings_.working_mode = 1;
        applied = settings_.LoadOverrideFromJSON(text.c_str());
      }
    }
    if (applied) log_printf("Override applied (version %d)\n", version);
    return;
  }
  event_store_->SaveCachedOverride("{}", 0);
  if (std::string why = OrgSettingsNotKnownWhy(false); !why.empty()) {
    // No baseline to go back to: whatever the withdrawn override set, the
    // denies stand until the server sends the settings.
    {
      std::lock_guard<std::mutex> lock(settings_mutex_);
      settings_.working_mode = 1;
    }
    log_printf("Override cleared; the organisation's settings are not known (%s): enforcing until the server sends "
               "them\n",
               why.c_str());
    return;
  }
  const vantorell::CachedPolicyTexts cached = KeptOrgPolicyTexts();
  if (cached.agent_settings.empty()) {
    log_printf("Override cleared (no cached baseline; m_settings unchanged)\n");
    return;
  }
  vantorell::AgentSettings baseline;
  if (!ReadOrgAgentSettings(cached.agent_settings, baseline)) {
    log_printf("Override cleared (baseline restore skipped: parse failed)\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_ = baseline;
  }
  log_printf("Override cleared; baseline agent_settings restored\n");
}
