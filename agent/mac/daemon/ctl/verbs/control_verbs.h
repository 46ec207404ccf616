// The daemon's control-verb handlers for the local policy, network state,
// events, onboarding, the agent picker and noise analysis, plus the write
// authorisation every gated verb runs first.
//
// They work over the daemon's components, given as plain pointers or
// callables in `ControlVerbDeps`; any of them may be absent, and a verb whose
// component is missing answers as it does without it. `InstallControlVerbs`
// puts the handlers into a control server's slots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "daemon/applist/agent_picker.h"
#include "daemon/applist/init_app_list.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/network_state_publisher.h"
#include "daemon/applist/root_guard.h"
#include "daemon/applist/watch_app_list.h"
#include "daemon/core/base/daemon_seams.h"
#include "daemon/ctl/ctl_server.h"
#include "platform/authorization/authorization.h"
#include "shared/protocol/ctl_limits.h"

class DidizodeConfig;
class EventWriter;
struct EventRecord;

namespace vantorell::rule_library_svc {
class RuleLibraryService;
}

namespace vantorell::mac {
class IProcessTable;
class ISigningIdentitySource;
}  // namespace vantorell::mac

namespace vantorell::ctl {

// Asks the authorization authority, without interaction, whether an external
// form names a live authorization holding a right.
class AuthorizationValidator {
 public:
  explicit AuthorizationValidator(std::shared_ptr<mac::IAuthorizationAuthority> authority)
      : authority_(std::move(authority)) {}
  // `owner_uid` (optional) receives the uid the authorization was issued to.
  bool ValidateExternalForm(const std::string& external_form, const std::string& right, std::string& reason,
                            uint32_t* owner_uid = nullptr) const;

 private:
  std::shared_ptr<mac::IAuthorizationAuthority> authority_;
};

struct ControlVerbDeps {
  bool personal_edition = true;
  uint64_t daemon_epoch_ns = 0;
  std::string own_team_id;

  // Policy side (null: not built into this daemon).
  std::function<applist::LocalPolicyStore*()> policy_store;
  std::function<const applist::InitAppList*()> known_tools;
  std::function<applist::WatchAppList*()> watch_list;
  std::function<applist::NetworkStatePublisher*()> network;
  std::function<applist::RecentlySeenBuffer*()> recently_seen;
  std::function<std::function<std::string()>()> get_volumes;
  std::string starter_policy_path;

  // Event store and writer (null: absent).
  DidizodeConfig* event_store = nullptr;
  std::function<EventWriter*()> event_writer;
  // True while events are kept in memory only (no database could be used):
  // nothing set now outlives the run. Null: never.
  std::function<bool()> events_in_memory;

  // Processes and code signing (null: the system's).
  std::shared_ptr<mac::IProcessTable> process_table;
  std::shared_ptr<mac::ISigningIdentitySource> signing;

  // Uid of the console user when one other than root is logged in.
  std::function<std::optional<uint32_t>()> console_uid;
  // The authorization authority (null: every write authorisation fails).
  std::shared_ptr<mac::IAuthorizationAuthority> authority;

  // Daemon actions.
  std::function<void()> request_reload;
  std::function<void()> refresh_network_hosts;
  std::function<void()> reapply_applist_policy;
  std::function<std::string()> perf_stats;  // null: no backend, "{}"
  std::function<void(const std::string&)> broadcast_event_json;
  bool offline_mode = false;
  // One policy sync now (0 or the sync's failure code); null: no server link.
  std::function<int()> sync_now;
  std::function<uint64_t()> now_ns;  // wall clock; null: the system clock
  // The rule library service (null, or answering null: "not available").
  std::function<rule_library_svc::RuleLibraryService*()> rule_library;

  // Update settings and the announcements feed (null: no update service).
  std::function<std::optional<UpdateSettings>()> update_settings;
  // Stores both choices: the stored settings after, or none when refused.
  std::function<std::optional<UpdateSettings>(bool update_check_enabled, bool usage_ping_enabled)>
      store_update_settings;
  // Asks the main loop for a feed pull now (it wakes the loop's sleep).
  std::function<void()> request_feed_pull;
  // A feed check: a successful pull less than a minute old answers it
  // (`recent`); otherwise a running pull does, or the main loop is asked for
  // one. `seq` is the pull count at the time.
  struct FeedCheckAnswer {
    bool recent = false;
    uint64_t seq = 0;
  };
  std::function<FeedCheckAnswer()> request_feed_check;

  // The organisation policy in force, each component's raw text (empty:
  // none in force). Null: the copy cached in the event store.
  struct OrgPolicyTexts {
    std::string agent_settings;
    std::string file_acl;
    std::string process_acl;
    int32_t version = 0;  // the organisation policy's version, as status says it
    std::string status;   // status's org_policy_status ("write_failed": not kept); empty: none
  };
  std::function<OrgPolicyTexts()> org_policy_in_force;
};

class ControlVerbs {
 public:
  explicit ControlVerbs(ControlVerbDeps deps);

  // Write authorisation (true: go on; false: `reply` holds the refusal).
  bool RequireWriteAuth(const rapidjson::Document& request, const CtlContext& ctx, std::string& reply) const;

  std::string OnGetLocalPolicy() const;
  std::string OnSetLocalPolicy(const std::string& body, const CtlContext& ctx);
  // `expected_digest`: the stored file the save is based on (see
  // LocalPolicyStore::Apply); none for writers that go by the version alone.
  applist::ApplyOutcome AdmitLocalPolicy(const applist::LocalPolicy& candidate, int32_t expected_version,
                                         int peer_uid, const std::optional<std::string>& expected_digest = std::nullopt);
  std::string OnGetOrgPolicy() const;

  std::string OnGetNetworkState() const;
  void OnSubscribeNetworkState() const;

  std::string OnGetEvents(const std::string& body) const;
  std::string OnDeleteAllEvents(const std::string& body, const CtlContext& ctx);
  std::string OnSetEventRetention(const std::string& body, const CtlContext& ctx);
  // Stores a record at once and publishes it to the event stream.
  void InsertAndPublishNow(EventRecord record);

  std::string OnGetOnboardingInfo(const std::string& body, const CtlContext& ctx) const;
  std::string OnListPickableProcesses() const;
  std::string OnAnalyzeNoise(const std::string& body) const;

  // `reload`: a policy sync at once (offline: nothing to do).
  std::string ForceReload(const std::string& body, const CtlContext& ctx);
  // A rule-library service operation on the request text.
  using RuleLibraryOperation =
      std::string (rule_library_svc::RuleLibraryService::*)(const std::string& request);
  // A rule-library read verb: the service's answer, unparsed here.
  std::string OnRuleLibraryRead(const std::string& body, RuleLibraryOperation operation);
  // A rule-library write verb: a JSON object and write authorisation first,
  // then the service's operation.
  std::string OnRuleLibraryWrite(const std::string& body, const CtlContext& ctx, RuleLibraryOperation operation);

  // `set_update_settings` and `check_updates_now` (personal edition only).
  std::string OnSetUpdateSettings(const std::string& body, const CtlContext& ctx);
  std::string OnCheckUpdatesNow(const std::string& body, const CtlContext& ctx);

  std::string OnGetInitAppList() const;
  std::string OnGetWatchAppList() const;
  std::string OnGetVolumes() const;
  std::string OnPerfStats() const;

  // Largest get_events reply (the clients' read cap).
  static constexpr size_t kEventsReplyCap = orvane::protocol::kMaxReplyBytes;

 private:
  uint64_t NowNs() const;
  applist::RootGuardConfig RootGuard() const;
  const mac::IProcessTable& ProcessTable() const;
  const mac::ISigningIdentitySource* Signing() const;

  ControlVerbDeps deps_;
  AuthorizationValidator validator_;
  std::mutex admission_mutex_;
  std::mutex retention_mutex_;
};

// Fills every slot this library answers; leaves the others as they are.
void InstallControlVerbs(CtlServer& server, std::shared_ptr<ControlVerbs> verbs);
// The update-settings and feed-check slots (InstallControlVerbs calls it).
void InstallUpdateVerbs(CtlHandlerSlots& slots, const std::shared_ptr<ControlVerbs>& verbs);
// The seven rule-library slots (InstallControlVerbs calls it).
void InstallRuleLibraryVerbs(CtlHandlerSlots& slots, const std::shared_ptr<ControlVerbs>& verbs);

}  // namespace vantorell::ctl
