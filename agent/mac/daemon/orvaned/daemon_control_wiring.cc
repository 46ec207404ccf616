/*
 * Fills a set of callbacks over the daemon's components, builds the control verbs from them and
 * installs the verbs in the daemon's control server. The work is done in the returned hook, when
 * the daemon calls it, not when the hook is made. Callbacks such as those for the policy store and
 * the publisher ask for the current object on each call, while the edition, start time and starter
 * path are copied once as the hook runs.
 */
#include "daemon/orvaned/daemon_control_wiring.h"

#include "daemon/orvaned/applist_wiring.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/ctl/ctl_server.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/es/acl_globals.h"
#include "daemon/orvaned/daemon_store_adapter.h"
#include "daemon/orvaned/operator_verbs_wiring.h"
#include "daemon/orvaned/rule_library_policy.h"
#include "platform/authorization/authorization.h"

namespace vantorell::ctl {

std::function<void(DiveroriDeduve&)> MakeDaemonControlWiring(DaemonWiringParts parts) {
  // The parts are copied into the hook, but the callbacks hold the daemon and its server by
  // reference and the components by raw pointer, so those must outlive the installed verbs.
  return [parts](DiveroriDeduve& daemon) {
    CtlServer& server = daemon.ctl_server();
    applist::AppListWiring* al = parts.applist;
    ControlVerbDeps deps;
    deps.personal_edition = daemon.config().edition == kEditionPersonal;
    deps.daemon_epoch_ns = daemon.start_time_ns();
    deps.own_team_id = DiveroriDeduve::kOwnTeamId;
    if (al) {
      deps.policy_store = [al] { return al->store(); };
      deps.known_tools = [al] { return &al->init_app_list(); };
      deps.watch_list = [al] { return &al->watch_list(); };
      deps.network = [al] { return al->publisher(); };
      deps.recently_seen = [al] { return al->recently_seen(); };
      deps.get_volumes = [al] { return al->get_volumes_handler(); };
      // Copied here rather than asked for on each call, and empty until the local policy has been
      // loaded, so the hook has to run after that step.
      deps.starter_policy_path = al->starter_path();
      if (applist::NetworkStatePublisher* publisher = al->publisher()) {
        // Payloads are broadcast under the publisher's lock, so a subscriber
        // sees their versions in order.
        publisher->SetBroadcaster([&server](const std::string& payload) { server.BroadcastNetworkState(payload); });
      }
    }
    // The database object stays the same, but the writer is made separately by CreateWriter and a
    // store in memory can move back to its file, so those two are asked for on each call.
    if (DaemonEventStore* events = parts.events) {
      deps.event_store = &events->db();
      deps.event_writer = [events] { return events->writer(); };
      deps.events_in_memory = [events] { return events->db().in_memory(); };
    }
    deps.console_uid = [&daemon] { return daemon.CopyConsoleUid(); };
    deps.authority = std::make_shared<mac::AuthorityClient>();
    // The reply goes out first; the main loop then restarts at once instead
    // of on its next one-second look at the flag.
    deps.request_reload = [&daemon] {
      daemon.RequestReload();
      daemon.WakeMainLoop();
    };
    deps.refresh_network_hosts = [&daemon] { daemon.RefreshNetworkHosts(); };
    deps.reapply_applist_policy = [&daemon] {
      if (IEnforcementBackend* backend = daemon.backend()) backend->ReapplyApplistPolicy();
    };
    deps.perf_stats = [&daemon] {
      IEnforcementBackend* backend = daemon.backend();
      return backend ? backend->PerfStatsJSON() : std::string("{}");
    };
    deps.broadcast_event_json = [&server](const std::string& row) { server.BroadcastEventJson(row); };
    deps.offline_mode = daemon.config().offline_mode;
    deps.sync_now = [&daemon] { return daemon.DoSync(0, DiveroriDeduve::SyncCaller::kControlRequest); };
    deps.rule_library = [&daemon] { return daemon.rule_library(); };
    deps.update_settings = [&daemon] { return daemon.update_settings(); };
    deps.store_update_settings = [&daemon](bool update_check, bool usage_ping) {
      return daemon.StoreUpdateSettings(update_check, usage_ping);
    };
    deps.request_feed_pull = [&daemon] {
      daemon.RequestFeedPull();
      daemon.WakeMainLoop();
    };
    // The daemon's answer is copied field by field into the verbs' own type.
    deps.request_feed_check = [&daemon] {
      DiveroriDeduve::FeedCheck check = daemon.RequestFeedCheck();
      return ControlVerbDeps::FeedCheckAnswer{check.recent, check.seq};
    };
    // Without an app list wiring the policy in force is worked out with a null local store.
    // Version and status come from the same call, so they describe one state.
    deps.org_policy_in_force = [&daemon, al = parts.applist] {
      OrgPolicyInForce org = OrgPolicyInForceOf(daemon, al ? al->store() : nullptr);
      return ControlVerbDeps::OrgPolicyTexts{daemon.AgentSettingsText(), g_file_acl.RawJSON(), g_process_acl.RawJSON(),
                                             org.version, std::move(org.status)};
    };
    // The callbacks are moved away here, so each has to be set above this line.
    auto verbs = std::make_shared<ControlVerbs>(std::move(deps));
    // The rule library's policy writes take the same admission as set_local_policy.
    if (parts.rule_library) parts.rule_library->SetAdmission(verbs);
    InstallControlVerbs(server, verbs);
    server.slots().uninstalling = [&daemon] { return daemon.HandleUninstalling(); };
  };
}

}  // namespace vantorell::ctl
