// The daemon object: owns every component, runs the ordered start-up, the
// main loop and the teardown.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/agent_settings.h"
#include "daemon/core/coalesced_task.h"
#include "daemon/core/daemon_config.h"
#include "daemon/core/daemon_deps.h"
#include "daemon/core/base/enforcement_backend.h"
#include "daemon/core/base/enforcement_event.h"
#include "daemon/core/failure_state.h"
#include "daemon/core/netfilter_heartbeat.h"
#include "daemon/core/netfilter_state_watch.h"
#include "daemon/core/org_lists_bound.h"
#include "daemon/core/org_policy_file.h"
#include "daemon/server_link/policy_sync.h"
#include "daemon/server_link/sync_policy_request.h"
#include "daemon/server_link/synced_policy_sink.h"

class CtlServer;
namespace vantorell::rule_library_svc {
class RuleLibraryService;
}

namespace vantorell {
class ConsoleUserWatch;
class MDMMonitor;
class PowerNotifier;
}  // namespace vantorell

class DiveroriDeduve {
 public:
  enum class SyncCaller { kMainLoop, kControlRequest };
  // What the latest sync reply said about raw pulls; kNoReply at start-up,
  // before any reply: only a pull's own expiry ends it then.
  enum class RawPullSyncView { kAbsent, kPresent, kNoReply };

  // The code-signing team of the maker's own binaries (root guard, updater).
  static constexpr const char kOwnTeamId[] = "Q8MD4T7HXN";
  // The least time between two network-state rebuilds set off by changes.
  static constexpr std::chrono::milliseconds kNetworkRepublishSpacing{5};

  DiveroriDeduve();
  explicit DiveroriDeduve(vantorell::DaemonDeps deps);
  ~DiveroriDeduve();
  DiveroriDeduve(const DiveroriDeduve&) = delete;
  DiveroriDeduve& operator=(const DiveroriDeduve&) = delete;

  void SetBackend(std::unique_ptr<vantorell::IEnforcementBackend> backend);
  // Where a synced organisation policy is applied; set before Init. Without
  // one a policy that arrives is not applied, cached or acknowledged.
  void SetSyncedPolicySink(std::unique_ptr<vantorell::SyncedPolicySink> sink);
  void SetConfigPath(std::string path) { config_path_ = std::move(path); }
  void SetAgentSettings(const vantorell::AgentSettings& settings);
  vantorell::AgentSettings GetAgentSettings() const;
  // Why the organisation's settings for this device are not known (team
  // edition): lost, or read from the admitted copy, which may be older than
  // those in force; with `with_override`, this device's override lost
  // counts too. Empty when known. Break glass is refused and the event
  // store removes nothing by age or count while they are not.
  std::string OrgSettingsNotKnownWhy(bool with_override) const;

  // 0, or -1 (store/writer/enforcement/control socket while blocked/thread),
  // -2 (no device uid). No agent token and no enrolment is not a failure:
  // the daemon enforces what it has and keeps trying (ServerLinkStatus).
  int Init(const DaemonConfig& config);
  void Run();

  // Signal-safe: each only stores one atomic flag.
  void Stop() { stop_requested_.store(true); }
  void NotifySigHup() { sighup_pending_.store(true); }
  void RequestReload() { reload_requested_.store(true); }
  void RequestFeedPull() { feed_pull_requested_.store(true, std::memory_order_release); }
  // Wakes the main loop's wait so it looks at its flags now (not
  // signal-safe: it locks; signal handlers reach it through SignalWake).
  void WakeMainLoop();

  void ReleaseEnforcementForShutdown();
  void NotifyIfUninstalledAtShutdown();
  void ReloadTeardown();
  [[noreturn]] void RequestReloadExit();
  [[noreturn]] void RequestEnforcementRestartExit();

  void OnBackendEvent(const vantorell::EnforcementEvent& event);
  // Upload state of a new row: 2 (kept on the device) in the personal
  // edition and for local-policy rows unless local audit upload is on, else 0.
  int UploadStateForSource(const std::string& source) const;
  // The filter-event reader, when one runs (heartbeat lookup, catch-up rows).
  vantorell::IFilterEventReader* filter_event_reader() { return filter_event_reader_.get(); }
  // Stores the organisation-level "network filter unavailable" row deferred
  // while no organisation network policy was in force, once; called when
  // one comes into force.
  void MaybeEmitNetfilterCatchUpRow();
  // The filter's heartbeat: its age and what the filter applies; not
  // present when there is no reader, no container yet or no heartbeat file.
  vantorell::NetfilterHeartbeat ReadNetfilterHeartbeat();
  // The heartbeat against the network state published: the filter's
  // standing, which the status, the protection report and the log all say.
  vantorell::NetfilterView ReadNetfilter();

  void SleepInterruptibleMs(long long ms);
  void RequestConfigReload();
  vantorell::EnforcementState TryEnterEnforcing();
  void DoSetupBlockedRecoveryStep();
  // Ends a running pause the settings no longer allow, then pushes working
  // mode and break-glass flag to the backend.
  void SyncBackendSettings();
  // Set while the control verbs are wired, before any sync runs.
  void SetBreakGlassEnder(std::function<void(const std::string& why)> end) {
    deps_.end_break_glass = std::move(end);
  }
  // Why the settings in force do not allow break glass now: forbidden, or
  // not known (the strictest they could be); empty when they allow it.
  std::string BreakGlassForbiddenWhy() const;
  std::optional<uint32_t> CopyConsoleUid();
  // The console user by one bounded look (see IConsoleUserSource::Recheck),
  // for the decision threads.
  std::optional<uint32_t> RecheckConsoleUid();
  int DoSync(int wait_seconds, SyncCaller caller);
  // The daemon is on its way out (stop, reload exit, enforcement recovery):
  // every server request ends on it.
  bool ExitRequested() const;
  // A stop or a reload exit asked for from outside (not a failure of its
  // own): a start under way ends without entering enforcement.
  bool StopOrReloadRequested() const { return stop_requested_.load() || reload_requested_.load(); }
  // The long-poll abort test: the above or a SIGHUP.
  bool SyncAbortRequested() const;
  // What protection is really on, for the sync request.
  vantorell::ProtectionReport BuildProtectionReport();
  int DoReport();
  std::string GetOrCreateDeviceUID();
  void MarkHealthy(const std::string& stamp_path);
  bool PullFeed(const vantorell::UpdateSettings& settings, std::string& detail);
  void StartAiToolScan();
  void RefreshNetworkHosts();

  // Installs the organisation policy of a sync reply (or, at start, of the
  // cache): its process and file lists, agent settings and network policy.
  // A part not sent keeps the one in force, except the network policy,
  // which is withdrawn when not sent; a part sent as anything but an object
  // keeps the one in force and counts as a parse error. `outcome` says
  // whether every sent part among the first three loaded and the network
  // part was an object (a network policy refused for its rules or size is
  // recorded as an event and leaves the one in force), the network policy
  // text now in force (what the caller caches), and why the policy was
  // refused whole when it would grow the lists past their bound.
  void ApplyPolicy(const vantorell::SyncPolicyResponse& reply, vantorell::SyncedPolicyOutcome& outcome);
  // The agent settings text in force (the last organisation text that
  // parsed, synced or cached); empty when none.
  std::string AgentSettingsText() const;
  // A state of the organisation's policy as the status reports it, with the
  // sentence saying why; both empty when all is well.
  struct OrgPolicyCheck {
    std::string status;
    std::string bound;
  };
  // Whether the organisation's policy is known: "last_admitted" (the kept
  // file did not read whole; its admitted copy stands in, the whole policy
  // is asked for again), "partly_in_force" (some parts are known from no
  // copy; `parts` names them, "agent_settings" too when the override of
  // this device's settings was kept and is not known) or "not_in_force" (no
  // organisation list is known: only the local policy is enforced). Empty
  // when all is well, on a first start that never had one, and in the
  // personal edition.
  struct OrgPolicyKnown {
    std::string status;
    std::vector<std::string> parts;
  };
  OrgPolicyKnown OrgPolicyKnownStatus() const;
  // The organisation's policy in force (or its override) could not be
  // written to its kept file: the main loop writes it again until it is,
  // and until then a restart would enforce an older copy.
  bool OrgPolicyWriteFailed() const;
  // The organisation's policy as kept across restarts (what policy_dump
  // and diag show); parts not known are empty.
  vantorell::CachedPolicyTexts KeptOrgPolicyTexts() const;
  // The organisation lists' bound: "too_large" when the lists in force
  // (cached by an older version) are past it, "refused_too_large" when the
  // last policy sent was refused for it.
  OrgPolicyCheck OrgListsStatus() const;
  // The last organisation network policy sent, when it was refused:
  // "refused_too_large" (a bound or the rule cap) or "refused_invalid" (it
  // did not parse), the sentence saying whether one stays in force. Empty
  // once a network policy is taken or withdrawn.
  OrgPolicyCheck OrgNetworkPolicyRefusal();
  // Records why an organisation network policy was refused ("parse",
  // "over_cap") as a stored event and a log line.
  void EmitOrgNetworkPolicyRejected(const std::string& code, const std::string& detail);
  // Brings the stored raw pulls in line with the latest reply: active ones
  // past their expiry, withdrawn (view absent) or superseded by another uid
  // expire (before any reply, view kNoReply, only expiry ends one); with
  // none left active the replay rows go back; stale finished ones are
  // purged.
  void ReconcileRawPullState(int64_t now, RawPullSyncView view, const std::string& request_uid);
  // An organisation network policy, or an enabled local network rule.
  bool NetworkRulesInEffect();

  // Self-update: the sync reply's announcement handed to the updater (and
  // its acceptance or refusal recorded as an event); each loop pass reaps
  // finished installer helpers, advances the updater, records each new state
  // or attempt as an event and launches the helper for a verified package.
  void OnAgentUpdateAnnounced(const vantorell::SyncPolicyResponse& reply);
  void PollUpdater();
  void ReapUpdateHelpers();
  void LaunchUpdateHelper(const vantorell::IUpdateService::UpdaterStatus& status);
  void EmitUpdateEvent(const std::string& type, const std::string& version, const std::string& detail);
  // Makes `version` final: its helper (or a tool of it) failed the check,
  // so nothing more is downloaded for it until another version or a restart.
  void RefuseUpdateVersion(const std::string& version, const std::string& problem);

  // Observers (status, tests).
  const DaemonConfig& config() const { return config_; }
  const std::string& device_uid() const { return device_uid_; }
  const std::string& instance_id() const { return instance_id_; }
  uint64_t start_time_ns() const { return start_time_ns_; }
  bool healthy_flag() const { return healthy_.load(); }
  bool stop_requested() const { return stop_requested_.load(); }
  vantorell::IEnforcementBackend* backend() { return backend_.get(); }
  vantorell::FailureState* failure_state() { return failure_state_.get(); }
  CtlServer& ctl_server() { return *ctl_server_; }
  vantorell::IDaemonEventStore& event_store() { return *event_store_; }
  // The management-server client (reports, uninstall notice, AI-tools
  // report); its calls fail with -1 (or 0) until sync_client_ready().
  vantorell::PolicySync& policy_sync() { return policy_sync_; }
  bool sync_client_ready() const { return sync_client_ready_.load(); }
  // The link to the management server (team edition, online): "ok", or why
  // there is none ("enrolling", "no_agent_token", "enrolment_failed",
  // "token_refused", "client_failed") with the sentence saying so; both
  // empty when no link is configured (offline, no server or token path).
  // A link that is up but whose syncs fail (the server gone, an error
  // answer) says "failing", with since when and the last failure's code,
  // until a sync succeeds.
  struct ServerLinkState {
    std::string status;
    std::string reason;
  };
  ServerLinkState ServerLinkStatus() const;
  // Records a finished sync's code (0 succeeded) for ServerLinkStatus.
  void NoteSyncOutcome(int rc);
  // `why` the link is not up (`status`), with what is enforced meanwhile
  // and whether the daemon can link again by itself.
  std::string WithoutLinkReason(const std::string& status, const std::string& why) const;
  // The rule library service; null before start-up made it.
  vantorell::rule_library_svc::RuleLibraryService* rule_library() { return rule_library_.get(); }

  // Status reply readers (each takes at most one lock of its own).
  // The version the server is told (kept on disk, or 0 to have the whole
  // policy sent again).
  int32_t policy_version() const { return policy_version_.load(); }
  // The version in force: policy_version(), or a newer one applied and not
  // yet kept (a full disk).
  int32_t PolicyVersionInForce() const;
  int32_t override_version() const { return override_version_.load(); }
  bool long_poll_active() const { return long_poll_.load(); }
  // A token path is configured and its file holds a usable agent token (the
  // one the link to the server would be opened with).
  bool IsEnrolled();
  // The stored update settings; nothing without an update service.
  std::optional<vantorell::UpdateSettings> update_settings();
  // Stores the user's update choices; the stored settings afterwards, or
  // none when there is no update service or the store refused the write.
  std::optional<vantorell::UpdateSettings> StoreUpdateSettings(bool update_check_enabled, bool usage_ping_enabled);
  // Feed pulls recorded since start and whether the last one succeeded.
  void FeedPullRecord(uint64_t& seq, bool& last_ok) const;
  void RecordFeedPull(bool ok);
  // What a request for a feed check found: a pull that succeeded less than
  // a minute ago (`recent`), or else a pull running or now asked of the main
  // loop. `seq` is the pull count at the time; the answer to the request is
  // in once the count exceeds it.
  struct FeedCheck {
    bool recent = false;
    uint64_t seq = 0;
  };
  FeedCheck RequestFeedCheck();
  // The main loop's rule: the personal edition with update checks on, and a
  // pull asked for or a day passed since the last one.
  static bool ShouldPullFeedNow(Edition edition, bool update_check_enabled, bool pull_requested,
                                std::chrono::nanoseconds since_last_pull);

  // The uninstall notice (team edition): 0 sent, 1 not the team edition,
  // 2 offline, 3 not enrolled, 4 no instance id, 5 not recorded by the
  // server (`http_status`, when given, receives its status or 0).
  int SendUninstallNotice(int* http_status = nullptr);
  // The `uninstalling` verb's reply.
  std::string HandleUninstalling();

 private:
  bool WakeTestHolds() const;
  // The loop's enforcement health check; false when the loop must end.
  bool RunHealthCheck();
  void ConsumeHealthyFlag();
  void RunHostnameTickLoop();
  void StopHostnameTick();
  bool StartThread(std::thread& thread, std::function<void()> body);
  void BackOffAndStop();
  int64_t WallNow() const;
  // The first finished raw pull as the request's raw_pull_result JSON
  // (empty when none), and its uid.
  std::string RawPullResultForSync(std::string* request_uid);
  // After a sync answered 0: deletes the reported pull the server stored,
  // then reconciles and accepts the reply's raw pull.
  void HandleSyncedRawPull(const vantorell::SyncPolicyRequest& request, const std::string& reported_uid,
                           const vantorell::SyncPolicyResponse& reply);

  // The temporary files of writes a kill cut short, in the state folder and
  // the database's, removed at the start of Init.
  void RemoveCutWrites();
  // Ordered start-up steps; each returns 0 or Init's failure code.
  int InitEventStore();
  int InitEventWriter();
  void InitFilterEventReader();
  int InitDeviceUid();
  // Reads the organisation's kept policy (or, once, an older version's rows
  // in the event database) before the event writer starts; InitCachedPolicy
  // puts it in force.
  void LoadKeptOrgPolicy();
  // The folder of the database and the kept files.
  std::string StateFolder() const;
  // Where the local policy is kept (beside the event database).
  std::string LocalPolicyPath() const;
  void InitCachedPolicy();
  // Whether a part's text loads, without putting it in force.
  bool OrgPartLoads(size_t part, const std::string& text, std::string& why);
  // On a team device, a file in the state folder that an earlier run left
  // (so its organisation's policy, if any, was kept); empty when none.
  std::string SignOfAnEarlierRun() const;
  // Writes the organisation's policy in memory (kept_org_policy_, with the
  // override) whole into its kept file, now; a write that fails is tried
  // again from the main loop (RetryKeepOrgPolicy) until it succeeds. A copy
  // joined from a file read in part and its admitted copy, or one that
  // lacks a part, is never written: its version would claim what it does
  // not hold. It is written once the server sends a policy.
  void KeepOrgPolicy();
  // The main loop's retry of a failed write, at most once a second.
  void RetryKeepOrgPolicy();
  void WriteKeptOrgPolicy(bool at_once);
  // The versions applied in memory become the ones the next sync
  // acknowledges (their write landed); under org_kept_mutex_.
  void AcknowledgeKeptVersions();
  // The override of this device's settings could not be read back and the
  // server has not sent it since: the settings in force are not known.
  bool OrgOverrideNotKnown() const;
  // The override of this device's settings in force, as kept; none (version
  // 0) when it has none or it is not known.
  vantorell::OrgOverride KeptOrgOverride() const;
  // An override in `reply` whose settings do not load is refused whole:
  // taken out of the reply, with why in its override_refusal.
  void RefuseOverrideThatDoesNotLoad(vantorell::SyncPolicyResponse& reply) const;
  // A part of the organisation's policy is (or, false, is not) in force.
  void NoteOrgPartInForce(size_t part, bool in_force);
  bool AnyOrgPartInForce() const;
  int InitServerLink();
  bool ServerLinkConfigured() const;
  // Enrols when there is no agent token (and an install token to spend),
  // then sets up the sync client on the token; false, with the status
  // saying why, when there is no link.
  bool OpenServerLink();
  // A token file that holds no usable token (blank, too long, control
  // characters) is set aside, so that an enrolment replaces it: true when
  // it was.
  bool SetAsideUnusableToken();
  // The main loop's attempt while there is no link.
  void RetryServerLink();
  // The third refused (401) cycle in a row: deletes the agent token, drops
  // the sync client and enrols again at once (and from each later pass).
  // A token file that no longer holds the refused token is kept, and the
  // link opened again on what it holds.
  void DropRefusedAgentToken();
  // Why there is no agent token, and what the daemon does about it.
  std::string NoTokenReason() const;
  // Records the link's state; a new reason is logged once. True for "ok".
  bool NoteServerLink(const std::string& status, const std::string& why);
  void InitLocalPolicy();
  // Notes in the event store, once, that the kept list of watched processes
  // was written (after the reseed, and from the main loop while a write
  // fails): from then on the list's files gone are a list lost.
  void NoteWatchListWritten();
  std::atomic<bool> watch_list_noted_{false};
  // Builds the rule library's dependencies for the folder of db_path,
  // replaces the service and loads its state.
  void InitRuleLibrary(const std::string& folder);
  int InitHostnameResolution();
  int InitEnforcement(bool& setup_blocked);
  int InitControlServer(bool setup_blocked);
  void InitMonitors();
  void InitUpdater();
  void InitEnforceServer();
  void InitHealthyFlag(bool backend_configured);
  void InitFeed();
  void ApplyCachedNetworkPolicy();
  void ApplyEventStoreRetentionSettings();

  // Sync request facts and reply handling (policy_sync_step.cc).
  void CollectFacts(vantorell::SyncPolicyRequest& request);
  void AddDeviceFacts(vantorell::SyncPolicyRequest& request);
  int32_t ReadInstalledArtifactId() const;
  // True (and logged) when another answer was applied since this one's
  // request went out (`applied_at_send`) and this one carries an older
  // policy or override version: it is dropped whole.
  bool AnswerOvertaken(const vantorell::SyncPolicyResponse& reply, uint64_t applied_at_send);
  // True when applied cleanly (and kept). `no_override`: the override was
  // asked for again and the policy came without one, so this device has
  // none.
  bool ApplySyncedPolicy(const vantorell::SyncPolicyResponse& reply, bool no_override);
  // "Sync failed", and whether a cached organisation policy is in force.
  void LogSyncFailed(int rc) const;
  // An override from the server (version 0: none for this device).
  void ApplySyncedOverride(int32_t version, const std::string& text);

  vantorell::DaemonDeps deps_;
  DaemonConfig config_;
  std::string config_path_;
  std::string instance_id_;
  uint64_t start_time_ns_ = 0;
  std::string device_uid_;
  std::string starter_policy_path_;
  // What an earlier run left in the state folder, seen before this start
  // wrote there (FilesOnlyARunWrites).
  std::vector<std::string> earlier_run_files_;
  std::string own_team_id_;
  std::optional<uint32_t> console_uid_;
  // The organisation's policy kept across restarts, and what of it is in
  // force (guarded by org_kept_mutex_).
  mutable std::mutex org_kept_mutex_;
  std::unique_ptr<vantorell::OrgPolicyFile> org_policy_file_;
  vantorell::OrgPolicyCopy kept_org_policy_;
  std::array<bool, vantorell::kOrgPolicyPartCount> org_parts_in_force_{};
  // What was kept did not all read back: a kept file, its admitted copy or
  // the event database was lost or damaged, so nothing known is no first
  // start.
  bool org_policy_lost_ = false;
  // The admitted copy stands in for some part until the server answers.
  bool org_admitted_copy_used_ = false;
  // The event database says the policy was kept in its own file.
  bool org_policy_file_noted_ = false;
  // The override of this device's settings was kept and cannot be read
  // back: the denies stand until the server sends it.
  bool org_override_lost_ = false;
  // A copy of the organisation's policy was there at start, or the event
  // database notes its file was kept.
  bool org_policy_was_kept_ = false;
  // Lost with no copy of it left on this device (none there to read).
  bool org_no_copy_left_ = false;
  // The AI tools are locked down for an organisation's policy lost whole,
  // until EndOrgLockdown (a policy the server sent, applied whole).
  std::atomic<bool> org_lockdown_{false};
  // At start: the kept process or file list read back from no copy (the
  // lockdown covers it too). Start-up thread only.
  bool org_lists_unread_ = false;
  // Read from an older version's rows of the event database: the parts it
  // held no row of (start-up thread only).
  std::array<bool, vantorell::kOrgPolicyPartCount> org_rows_absent_{};
  void EndOrgLockdown();
  // kept_org_policy_ is newer than the kept file; the last write failed,
  // and when.
  bool org_keep_due_ = false;
  bool org_write_failed_ = false;
  std::chrono::steady_clock::time_point org_write_failed_at_{};
  // A policy or override version applied in memory and not yet on disk: the
  // server is told the version kept (policy_version_, override_version_)
  // until its write lands, so it sends the newer one again meanwhile.
  std::optional<int32_t> policy_version_unkept_;
  std::optional<int32_t> override_version_unkept_;
  // Into the process-wide organisation lists (true without them).
  bool LoadOrgProcessAcl(const std::string& text);
  bool LoadOrgFileAcl(const std::string& text);
  // Agent settings from an organisation text; false (with `error` saying
  // why, when given) when it does not parse or sends a setting wrong.
  bool LoadOrgAgentSettings(const std::string& text, std::string* error = nullptr);
  // The organisation's network rules kept on this device do not read (`why`):
  // the network state is withheld, said in the log.
  void WithholdUnreadOrgNetworkPolicy(const std::string& why);
  // The one reader of the organisation's agent settings, on every road (a
  // policy, the kept copy, a baseline an override is set on or cleared to):
  // settings without a mode, or while this device's override is not known,
  // enforce.
  bool ReadOrgAgentSettings(const std::string& text, vantorell::AgentSettings& fresh,
                            std::string* error = nullptr) const;
  // Why a synced policy is refused for its process_acl, file_acl or
  // agent_settings (sent as no object, or not loading), each such part
  // recorded; empty when all of them read. Nothing is installed.
  std::string OrgPolicyPartsRefusal(const vantorell::SyncPolicyResponse& reply);
  // Records a part of a synced policy that did not load (not the network
  // part, which has its own row) as a stored event and a log line, once per
  // policy version and reason.
  void NoteOrgPolicyPartRejected(int32_t version, const std::string& part, const std::string& detail);
  // The version and reasons already recorded (ApplyPolicy's thread only:
  // the sync step, under the sync mutex).
  int32_t rejected_parts_version_ = -1;
  std::set<std::string> rejected_parts_recorded_;
  // Whether the organisation's settings for this device are not known (team
  // edition; `OrgSettingsNotKnownWhy` without the override says why).
  bool OrgSettingsNotKnown() const;
  // The organisation's settings are not known and none are in force: the
  // denies stand, under this device's override when it is known, as at a
  // start on settings kept as none.
  void EnforceWhileOrgSettingsNotKnown();
  // The size of an organisation list now in force.
  void NoteOrgListInForce(size_t vantorell::OrgListsBytes::*list, size_t bytes);

  mutable std::mutex org_lists_mutex_;
  vantorell::OrgListsBytes org_lists_in_force_;  // guarded by org_lists_mutex_
  // Why the last policy sent was refused for the lists' bound; empty when it
  // was not.
  std::string org_lists_refusal_;  // guarded by org_lists_mutex_

  // Taken before the network-state lock (inside the publisher), never after.
  std::mutex org_policy_mutex_;
  std::string org_network_policy_text_;  // guarded by org_policy_mutex_
  // The last network policy refused (code and detail), until one is taken.
  struct OrgNetworkRefusal {
    std::string code;
    std::string detail;
  };
  OrgNetworkRefusal org_network_refusal_;  // guarded by org_policy_mutex_
  // Records a refused network policy (the caller holds org_policy_mutex_).
  void NoteOrgNetworkRefusal(const std::string& code, const std::string& detail);

  mutable std::mutex settings_mutex_;
  // Held from reading the working mode and break glass to applying them, so
  // pushes from the main loop and the break-glass verbs land in order.
  std::mutex backend_settings_push_mutex_;
  vantorell::AgentSettings settings_;  // guarded by settings_mutex_
  std::string agent_settings_text_;     // guarded by settings_mutex_

  std::unique_ptr<vantorell::IDaemonEventStore> event_store_;
  std::unique_ptr<CtlServer> ctl_server_;
  std::unique_ptr<vantorell::rule_library_svc::RuleLibraryService> rule_library_;
  std::unique_ptr<vantorell::IFilterEventReader> filter_event_reader_;
  // A "network filter unavailable" reason whose organisation-level row is
  // due once an organisation network policy arrives.
  std::mutex netfilter_catchup_mutex_;
  bool netfilter_catchup_pending_ = false;  // guarded by netfilter_catchup_mutex_
  std::string netfilter_catchup_reason_;    // guarded by netfilter_catchup_mutex_
  std::unique_ptr<vantorell::MDMMonitor> mdm_monitor_;
  std::unique_ptr<vantorell::PowerNotifier> power_notifier_;
  std::unique_ptr<vantorell::FailureState> failure_state_;
  std::unique_ptr<vantorell::IEnforcementBackend> backend_;
  vantorell::PolicySync policy_sync_;
  std::unique_ptr<vantorell::SyncedPolicySink> synced_policy_sink_;
  // Set once the sync client is up (at start or later by the main loop).
  std::atomic<bool> sync_client_ready_{false};
  // Set when the server's refusals had the token deleted, until a new link
  // is up: the status says why there is no token.
  std::atomic<bool> token_refused_by_server_{false};
  // The token the sync client was last set up with (the main loop's
  // thread): only a token file still holding it is deleted when the server
  // refuses it.
  std::string agent_token_in_use_;
  mutable std::mutex server_link_mutex_;
  ServerLinkState server_link_;  // guarded by server_link_mutex_
  // The wall-clock second of the first sync that failed since the last one
  // that succeeded (0: the last sync succeeded, or none was made), and the
  // last failure's code; both guarded by server_link_mutex_.
  int64_t sync_failing_since_ = 0;
  int last_sync_failure_ = 0;
  // Why the server's last policy was refused whole ("is a string, not an
  // object"); empty once one is applied. Guarded by server_link_mutex_.
  std::string policy_refusal_;
  // Set once a sync without a client has been logged: every later round
  // fails the same way and says nothing new.
  std::atomic<bool> no_sync_client_logged_{false};
  // Held while a sync reply is acted on, so the loop's sync and a reload
  // sync never apply at the same time.
  std::mutex sync_mutex_;
  // Sync answers that applied a policy or an override (bumped under the
  // sync mutex, read before a request goes out), and the version of the
  // last policy applied, whole or in part (guarded by the sync mutex).
  std::atomic<uint64_t> sync_answers_applied_{0};
  int32_t newest_policy_applied_ = 0;
  // The version of the last override applied (guarded by the sync mutex):
  // override_version_ is the one acknowledged, which lags it while the
  // override cannot be written.
  int32_t newest_override_applied_ = 0;
  std::once_flag hardware_once_;
  vantorell::devicefacts::Hardware hardware_;  // filled once, on the first sync
  bool updater_created_ = false;
  // Main loop thread only: the updater attempt last seen, the states of it
  // already reported as events, and the installer helpers not yet reaped.
  uint64_t last_reported_update_attempts_ = 0;
  uint32_t reported_update_stages_ = 0;
  std::vector<long> update_helper_pids_;
  // The version whose helper was refused; its announcements are ignored.
  std::string update_refused_version_;
  bool enforce_server_started_ = false;

  // Rebuilds and broadcasts the network state after watched-list and
  // address changes, off the threads that made them (the decision thread).
  std::unique_ptr<vantorell::CoalescedTask> network_republish_;
  // Delivers the network state again while the filter holds none it can read.
  std::unique_ptr<vantorell::NetfilterStateWatch> netfilter_state_watch_;

  // Looks at the console user while the daemon runs (enforcement only).
  std::unique_ptr<vantorell::ConsoleUserWatch> console_watch_;

  // Hostname tick thread.
  std::mutex tick_mutex_;
  std::condition_variable tick_cv_;
  bool tick_stop_ = false;  // guarded by tick_mutex_
  bool tick_wake_ = false;  // guarded by tick_mutex_
  std::thread tick_thread_;

  // Control flags.
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> reload_requested_{false};
  std::atomic<bool> sighup_pending_{false};
  std::atomic<bool> healthy_{false};
  std::atomic<bool> enforcement_recovery_{false};
  std::atomic<bool> feed_pull_requested_{false};
  // Set by the power notifier's thread when the machine woke; the loop runs
  // its health check at once.
  std::atomic<bool> wake_pending_{false};
  std::atomic<bool> long_poll_{false};
  std::atomic<bool> policy_parse_error_{false};
  std::atomic<int> policy_bearing_streak_{0};
  std::atomic<int32_t> policy_version_{0};
  std::atomic<int32_t> override_version_{0};

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::mt19937 jitter_{5489u};
  int auth_failures_ = 0;
  int64_t last_success_record_ = 0;
  // When the last pull finished fetching (main loop and Init only).
  std::optional<std::chrono::steady_clock::time_point> last_feed_pull_;
  mutable std::mutex feed_mutex_;
  bool feed_pull_in_progress_ = false;  // guarded by feed_mutex_
  uint64_t feed_pull_seq_ = 0;          // guarded by feed_mutex_
  bool feed_last_ok_ = false;           // guarded by feed_mutex_
  std::chrono::steady_clock::time_point feed_last_recorded_{};  // guarded by feed_mutex_
};
