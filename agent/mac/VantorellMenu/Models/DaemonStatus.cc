/*
 * Decodes the daemon's status reply and answers from it which update and rule-library controls
 * apply. A few fields are required and the rest may be missing, so the questions below must settle
 * what a missing value means. They build on each other: listsVerb() tells whether the daemon
 * serves a command, acceptsUpdateSettings() adds the conditions shared by both update switches,
 * and the two edit checks add their own.
 */
#include "VantorellMenu/Models/DaemonStatus.h"

#include <algorithm>

#include "shared/protocol/ctl_verb_table.h"

namespace vantorell::menu {

DaemonStatus DaemonStatus::decode(const JsonNode& n) {
  n.requireObject();
  DaemonStatus s;
  // These six fields are read as required, the later ones as optional. Moving a later field up
  // here would make the whole status depend on the daemon sending it.
  s.workingMode = n.req<int64_t>("working_mode");
  s.breakGlass = n.req<bool>("break_glass");
  s.policyVersion = n.req<int64_t>("policy_version");
  s.deviceUID = n.req<std::string>("device_uid");
  s.heartbeatInterval = n.req<int64_t>("heartbeat_interval");
  s.enrolled = n.req<bool>("enrolled");
  // Written unsigned: a count past the signed range must not fail the status.
  s.eventQueueDrops = n.opt<uint64_t>("event_queue_drops");
  s.bpfMapTier = n.opt<std::string>("bpf_map_tier");
  s.ctlVerbs = n.opt<std::vector<std::string>>("ctl_verbs");
  // A missing flag counts as not standalone, which turns off the update and rule-library rights
  // below.
  s.standalone = n.opt<bool>("standalone").value_or(false);
  s.daemonEpochNs = n.opt<uint64_t>("daemon_epoch_ns");
  s.daemonVersion = n.opt<std::string>("daemon_version");
  s.announcementsEnabled = n.opt<bool>("announcements_enabled");
  s.pid = n.opt<int64_t>("pid");
  s.blocked24h = n.opt<int64_t>("blocked_24h");
  s.logged24h = n.opt<int64_t>("logged_24h");
  s.dbFlooded = n.opt<bool>("db_flooded");
  s.dbRetentionWindowSeconds = n.opt<int64_t>("db_retention_window_seconds");
  s.setupState = n.opt<std::string>("setup_state");
  s.setupReason = n.opt<std::string>("setup_reason");
  s.enforcementActive = n.opt<bool>("enforcement_active");
  s.localPolicyStatus = n.tol<std::string>("local_policy_status");
  s.localPolicyBound = n.tol<std::string>("local_policy_bound");
  s.localPolicyInForce = n.tol<std::string>("local_policy_in_force");
  s.localPolicyAddedTools = n.tol<std::string>("local_policy_added_tools");
  s.localPolicyError = n.tol<std::string>("local_policy_error");
  s.orgPolicyStatus = n.tol<std::string>("org_policy_status");
  s.serverLinkStatus = n.tol<std::string>("server_link_status");
  s.orgPolicyBound = n.tol<std::string>("org_policy_bound");
  s.orgPolicyPartsNotInForce = n.tol<std::vector<std::string>>("org_policy_parts_not_in_force");
  s.networkStateStatus = n.tol<std::string>("network_state_status");
  s.networkStateBytes = n.tol<uint64_t>("network_state_bytes");
  s.networkAddressesCut = n.tol<uint64_t>("network_addresses_cut");
  s.networkAddressesCutHosts = n.tol<uint64_t>("network_addresses_cut_hosts");
  s.networkAddressesCutNames = n.tol<std::vector<std::string>>("network_addresses_cut_names");
  s.networkAddressesUnreadNames = n.tol<std::vector<std::string>>("network_addresses_unread_names");
  s.networkHostsUnresolved = n.tol<uint64_t>("network_hosts_unresolved");
  s.networkHostsUnresolvedNames = n.tol<std::vector<std::string>>("network_hosts_unresolved_names");
  s.networkStateLimit = n.tol<uint64_t>("network_state_limit");
  s.networkFilter = n.tol<std::string>("network_filter");
  s.networkProtection = n.tol<std::string>("network_protection");
  s.networkFilterVersion = n.tol<uint64_t>("network_filter_version");
  s.networkStateVersion = n.tol<uint64_t>("network_state_version");
  s.orgNetworkPolicyStatus = n.tol<std::string>("org_network_policy_status");
  s.orgNetworkPolicyBound = n.tol<std::string>("org_network_policy_bound");
  // The four update fields stay optional because absence is read differently: a missing "enabled"
  // value closes both switches to editing, while a missing "managed" value counts as not managed.
  s.updateCheckEnabled = n.opt<bool>("update_check_enabled");
  s.usagePingEnabled = n.opt<bool>("usage_ping_enabled");
  s.updateCheckManaged = n.opt<bool>("update_check_managed");
  s.usagePingManaged = n.opt<bool>("usage_ping_managed");
  s.updateFeedPullSeq = n.tol<uint64_t>("update_feed_pull_seq");
  s.updateFeedLastOk = n.tol<bool>("update_feed_last_ok");
  s.pathGrammar = n.tol<int64_t>("path_grammar");
  s.eventStoreFailures = n.tol<uint64_t>("event_store_failures");
  s.eventStoreFailuresSince = n.tol<std::string>("event_store_failures_since");
  s.dbRetentionDaysLimit = n.tol<int64_t>("db_retention_days_limit");
  s.eventRetentionDays = n.tol<int64_t>("event_retention_days");
  s.eventRetentionManaged = n.tol<bool>("event_retention_managed");
  s.eventRetentionStatus = n.tol<std::string>("event_retention_status");
  s.eventStoreStatus = n.tol<std::string>("event_store_status");
  s.eventStoreSetAside = n.tol<std::string>("event_store_set_aside");
  s.watchedProcessesStore = n.tol<std::string>("watched_processes_store");
  s.keptFilesSetAside = n.tol<std::vector<std::string>>("kept_files_set_aside");
  s.keptFilesSetAsideCount = n.tol<uint64_t>("kept_files_set_aside_count");
  // The list form of the single state read above; watchedProcessesStoreIs() prefers it when it is
  // present.
  s.watchedProcessesStoreStates = n.tol<std::vector<std::string>>("watched_processes_store_states");
  return s;
}

bool DaemonStatus::watchedProcessesStoreIs(std::string_view state) const {
  // A list that is present has the last word, even when empty. With the states "a" and "b" listed,
  // both answer true, whatever the single value says.
  if (watchedProcessesStoreStates) {
    return std::find(watchedProcessesStoreStates->begin(), watchedProcessesStoreStates->end(), state) !=
           watchedProcessesStoreStates->end();
  }
  // Without a list the single value decides, so at most one state can match.
  return watchedProcessesStore == state;
}

bool DaemonStatus::listsVerb(std::string_view verb) const {
  // A status without a verb list serves no verb as far as the application can tell, so the rights
  // that depend on one are refused.
  if (!ctlVerbs) return false;
  return std::find(ctlVerbs->begin(), ctlVerbs->end(), verb) != ctlVerbs->end();
}

bool DaemonStatus::acceptsUpdateSettings() const {
  // Both current values must be reported as well, not just the verb: without them the switches
  // would have no known position to start from. A reported false is enough, since only presence is
  // tested here.
  return standalone && listsVerb(protocol::VerbName(protocol::CtlVerb::set_update_settings)) &&
         updateCheckEnabled.has_value() && usagePingEnabled.has_value();
}

bool DaemonStatus::canEditUpdateCheck() const {
  // Comparing the optional with true lets both false and absent through; only a reported true
  // locks the switch.
  return acceptsUpdateSettings() && updateCheckManaged != true;
}

bool DaemonStatus::canEditUsagePing() const {
  // The usage ping can be changed only while the update check is on. With the check reported off
  // and nothing managed, canEditUpdateCheck() is true and this is false, so the check has to be
  // turned on first.
  return acceptsUpdateSettings() && usagePingManaged != true && updateCheckEnabled == true;
}

bool DaemonStatus::canCheckUpdatesNow() const {
  // Does not ask for the update settings or their values, so a check on demand stays available
  // with the regular check turned off.
  return standalone && listsVerb(protocol::VerbName(protocol::CtlVerb::check_updates_now));
}

bool DaemonStatus::canUseRuleLibrary() const {
  // Looks for the same verb as ModeCapabilities::derive(), but goes by the standalone flag of this
  // one status and not by the remembered edition or the daemon's health, so the two can differ.
  return standalone && listsVerb(protocol::VerbName(protocol::CtlVerb::rule_library_get));
}

}  // namespace vantorell::menu
