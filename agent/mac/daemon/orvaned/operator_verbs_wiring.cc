/*
 * Adds break glass, the enforce-query server and the operator replies to the daemon in two stages.
 * PlugOperatorVerbs first fills the dependency bundle with a break-glass controller and a server;
 * the hook it chains onto wire_control runs later with the daemon itself, builds the break-glass
 * service and sets the control slots. The status, policy dump and diag slots gather their inputs
 * afresh on each call from the daemon, the event store, the backend and the local policy. One
 * controller is shared by the bundle's callbacks, the service and the replies, so all of them
 * answer from the same break-glass state.
 */
#include "daemon/orvaned/operator_verbs_wiring.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "daemon/orvaned/applist_wiring.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/onboarding_info.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/core/protection_planes.h"
#include "daemon/ctl/ctl_server.h"
#include "daemon/ctl/diag_reply.h"
#include "daemon/ctl/status_reply.h"
#include "daemon/ctl/verbs/control_verbs.h"
#include "daemon/es/acl_globals.h"
#include "daemon/es/break_glass_controller.h"
#include "daemon/es/break_glass_open_pauses.h"
#include "daemon/es/break_glass_service.h"
#include "daemon/es/enforce_query_server.h"
#include "daemon/es/enforce_query_verdict.h"
#include "daemon/es/esf_manager.h"
#include "daemon/orvaned/daemon_store_adapter.h"
#include "daemon/store/didizode_config.h"
#include "daemon/store/event_record.h"
#include "daemon/store/event_writer.h"
#include "daemon/store/local_retention.h"
#include "platform/authorization/authorization.h"
#include "platform/syslog/system_log.h"
#include "shared/fs/kept_file.h"
#include "shared/protocol/network_state_limits.h"
#include "shared/time/utc_text.h"

namespace vantorell {

namespace {

// Null both when no backend runs and when it is of another kind, since dynamic_cast passes a null
// pointer through; one test at the caller covers the two cases.
EsfManager* EsBackend(DiveroriDeduve& daemon) { return dynamic_cast<EsfManager*>(daemon.backend()); }

// Queues an event on the writer, or stores and publishes it at once.
void RecordEvent(DiveroriDeduve& daemon, const EnforcementEvent& event) {
  // Worked out once from the event's source, so a queued event and one stored at once carry the
  // same upload state.
  int uploaded = daemon.UploadStateForSource(event.source);
  IDaemonEventStore& store = daemon.event_store();
  if (store.HasWriter()) {
    store.EnqueueEvent(event, uploaded);
  } else {
    store.InsertEventNow(event, uploaded);
  }
}

// Fills one StatusInputs piece by piece; a null part or an absent backend leaves its fields at
// their defaults. No lock is held across the sources, so values from different ones may be of
// slightly different moments. The order matters in places: the flood check needs the row cap and
// the retention window set before it, and the refusal check near the end needs the network policy
// status.
ctl::StatusInputs GatherStatus(DiveroriDeduve& daemon, const BreakGlassController& glass,
                               const DaemonWiringParts& parts) {
  ctl::StatusInputs in;
  in.break_glass = glass.IsActive();
  {
    // One copy serves both fields, so the mode and the interval belong to the same settings.
    AgentSettings settings = daemon.GetAgentSettings();
    in.working_mode = settings.working_mode;
    in.heartbeat_interval = settings.heartbeat_interval;
  }
  in.enrolled = daemon.IsEnrolled();
  // Null without an event store or while the store has no writer. The queue drops then read 0, and
  // the block on retention and flooding further down is skipped.
  EventWriter* writer = parts.events ? parts.events->writer() : nullptr;
  in.event_queue_drops = writer ? writer->DropCount() : 0;
  in.log_lines_dropped = mac::ProcessSystemLog().Dropped();
  if (parts.events) {
    in.event_store_failures = parts.events->StoreFailureCount();
    in.event_store_failures_since = parts.events->StoreFailuresSince();
    in.event_store_failures_earlier_known = parts.events->EarlierStoreFailuresKnown();
    // A damaged file is set aside at start or when an operation meets the
    // damage later: the last one set aside is named, while it is there (all
    // events deleted take it too).
    const std::string set_aside = parts.events->db().set_aside();
    // With an error_code, exists answers false instead of throwing when the path can't be
    // examined, so a failed check only leaves the name out.
    std::error_code gone;
    if (!set_aside.empty() && std::filesystem::exists(set_aside, gone)) {
      in.event_store_set_aside = std::filesystem::path(set_aside).filename().string();
    }
    // An in-memory store is said before a replaced file when both hold. The second test looks at
    // the recorded path, not at the disk, so "replaced_damaged" remains after the set-aside file
    // has been removed, while its name is no longer given.
    if (parts.events->db().in_memory()) {
      in.event_store_status = "in_memory";
    } else if (!set_aside.empty()) {
      in.event_store_status = "replaced_damaged";
    }
  }
  IEnforcementBackend* backend = daemon.backend();
  // These load figures are read from EsfManager alone; with any other backend the four fields keep
  // their defaults.
  if (EsfManager* es = EsBackend(daemon)) {
    in.policy_load_dropped_entries = es->file_acl().LastDroppedEntries();
    in.policy_load_dropped_rules = es->file_acl().LastDroppedRules();
    in.policy_load_partial_denies = es->file_acl().LastPartialDenies();
    in.policy_load_closed_rules = es->file_acl().LastClosedRules();
  }
  if (backend) {
    const AclWriterStats& file = backend->FileAclWriterStats();
    const AclWriterStats& process = backend->ProcessAclWriterStats();
    // Whole milliseconds, rounded down: a longest wait of 2,700,000 ns shows as 2 and one of
    // 900,000 ns as 0. The slow count beside it still tells that there were waits.
    in.file_acl_writer_wait_max_ms = file.max_wait_ns.load() / 1000000;
    in.file_acl_writer_slow_count = file.contended.load();
    in.process_acl_writer_wait_max_ms = process.max_wait_ns.load() / 1000000;
    in.process_acl_writer_slow_count = process.contended.load();
    applist::AppListEvaluator* evaluator = backend->GetAppListEvaluator();
    // A backend without an evaluator counts as having no reseed to wait for; an evaluator that is
    // not armed yet counts as one in progress.
    in.boot_reseed_in_progress = evaluator != nullptr && !evaluator->armed();
  }
  in.pid = static_cast<int32_t>(::getpid());
  if (DidizodeConfig* store = parts.events ? &parts.events->db() : nullptr) {
    // 86400 seconds are 24 hours: at 1,700,000,000 the counts start from 1,699,913,600. The text
    // is made once, so the denied and the logged count begin at the same moment.
    const std::string since = vantorell::utc_text::FormatString(static_cast<int64_t>(::time(nullptr)) - 86400);
    in.blocked_24h = store->CountActionSince("denied", since);
    in.logged_24h = store->CountActionSince("logged", since);
    // -1 stands for a window that could not be read. The call's own answer decides, so a value
    // left in the variable by a failed call is not reported.
    int64_t window = -1;
    in.db_retention_window_seconds = store->DbInsertionWindowSeconds(window) ? window : -1;
  }
  if (writer) {
    in.db_max_rows = writer->EffectiveRowCap();
    in.db_retention_days_limit = writer->EffectiveRetentionDays();
    in.event_retention_days = writer->LocalRetentionDays();
    // The test after this one may overwrite the word: with an unreadable local setting and the
    // organisation's retention held as well, the reply says "org_not_known".
    if (writer->LocalRetentionState() == LocalRetention::State::kUnreadable) in.event_retention_status = "unreadable";
    // The organisation's retention not known: nothing is removed meanwhile.
    if (writer->OrgRetentionHeld()) in.event_retention_status = "org_not_known";
    // An organisation value of 0 days counts as no value set, so the retention is then not shown
    // as managed.
    in.event_retention_managed = writer->OrgRetentionDays() != 0;
    // Has to follow the row cap and the window set above, because it weighs the stored rows
    // against both. The window may still be -1 here.
    in.db_flooded = DbFloodDetected(writer->StoredRowCount(), in.db_max_rows, in.db_retention_window_seconds);
  }
  const DaemonConfig& config = daemon.config();
  in.device_uid = daemon.device_uid();
  in.offline_mode = config.offline_mode;
  in.standalone = config.edition == kEditionPersonal;
  in.daemon_epoch_ns = daemon.start_time_ns();
  in.announcements_enabled = config.announcements_check_enabled;
  // The update and usage-ping fields are filled for the personal edition only; for other editions
  // they keep their defaults.
  if (in.standalone) {
    // Without an update service the stored settings are their defaults.
    UpdateSettings updates = daemon.update_settings().value_or(UpdateSettings{});
    in.update_check_enabled = updates.update_check_enabled;
    in.usage_ping_enabled = updates.usage_ping_enabled;
    in.update_check_managed = updates.update_check_managed;
    in.usage_ping_managed = updates.usage_ping_managed;
  }
  if (backend) {
    // Read once, so the state, its kind and its reason belong together even if the backend changes
    // state meanwhile.
    EnforcementState state = backend->GetEnforcementState();
    in.has_backend = true;
    in.enforcement_state = state.state;
    in.enforcement_kind = state.kind;
    in.enforcement_reason = state.reason;
  }
  if (parts.applist) {
    // The list holds every word and the single field repeats the first of them; with no words the
    // single field is left alone.
    for (const char* state : parts.applist->KeptWatchListStates()) in.watched_processes_store_states.emplace_back(state);
    if (!in.watched_processes_store_states.empty()) in.watched_processes_store = in.watched_processes_store_states.front();
  }
  // Said until someone removes them: the state folder's, and the token's
  // where it is kept elsewhere.
  in.kept_files_set_aside = fs::KeptFilesSetAsideIn(
      {applist::PolicyFolderOfDbPath(config.db_path), std::filesystem::path(config.token_path).parent_path().string()});
  applist::LocalPolicyStore* policy_store = parts.applist ? parts.applist->store() : nullptr;
  if (policy_store) {
    // The shared_ptr keeps this policy alive while its posture is derived, even if the store takes
    // a new one meanwhile. With no snapshot, configured_enforcing keeps its default.
    if (std::shared_ptr<const applist::LocalPolicy> snapshot = policy_store->GetSnapshot()) {
      in.configured_enforcing =
          std::string(applist::ConfiguredPostureName(applist::DeriveConfiguredPosture(*snapshot))) == "enforcing";
    }
    using Store = applist::LocalPolicyStore;
    // Read once, so the word for what is in force instead and the missing-file test further down
    // rest on the same answer.
    const Store::StandIn stand_in = policy_store->InForceInstead();
    // There is no default case: a failure added to the enum leaves the status unset until it is
    // given a word here.
    switch (policy_store->LastLoadFailure()) {
      case Store::LoadFailure::kNone: in.local_policy_status = "ok"; break;
      case Store::LoadFailure::kMissing: in.local_policy_status = "missing"; break;
      // Something always stands in for a file that did not load; "damaged"
      // with what is enforced in its place.
      case Store::LoadFailure::kUnusable: in.local_policy_status = "damaged"; break;
      case Store::LoadFailure::kTooLarge: in.local_policy_status = "too_large"; break;
      case Store::LoadFailure::kOverBound: in.local_policy_status = "over_bound"; break;
      case Store::LoadFailure::kUnreadableDestination: in.local_policy_status = "unreadable_destination"; break;
    }
    // With kNone none of the three tests matches and the field is left as it was.
    if (stand_in == Store::StandIn::kLastAdmitted) in.local_policy_in_force = "last_admitted";
    if (stand_in == Store::StandIn::kStarterDenyRules) in.local_policy_in_force = "starter_deny_rules";
    if (stand_in == Store::StandIn::kLockdown) in.local_policy_in_force = "lockdown";
    // A missing file with something in its place (its admitted copy was
    // there) says why, as a file that did not load does.
    if (policy_store->LastLoadFailure() == Store::LoadFailure::kUnusable ||
        (policy_store->LastLoadFailure() == Store::LoadFailure::kMissing && stand_in != Store::StandIn::kNone)) {
      // Not reached for a missing file with nothing in its place, nor for kTooLarge, kOverBound or
      // kUnreadableDestination, whose status word goes out without this text.
      in.local_policy_error = policy_store->LastLoadError();
    }
    // Fetched once, tested, then moved, so an empty answer leaves the field untouched instead of
    // setting it to an empty text. The added tools below follow the same pattern.
    if (std::string bound = policy_store->LastLoadBound(); !bound.empty()) in.local_policy_bound = std::move(bound);
    if (std::string tools = policy_store->AddedToolsWords(); !tools.empty()) {
      in.local_policy_added_tools = std::move(tools);
    }
  }
  // Works with a null policy store too; the lockdown is then simply not looked for.
  OrgPolicyInForce org = OrgPolicyInForceOf(daemon, policy_store);
  // The texts are moved out of org from here on; its version is a plain number and is still good
  // when it is read at the end of the function.
  if (!org.status.empty()) in.org_policy_status = std::move(org.status);
  in.org_policy_bound = std::move(org.bound);
  in.org_policy_parts_not_in_force = std::move(org.parts_not_in_force);
  if (applist::NetworkStatePublisher* network = parts.applist ? parts.applist->publisher() : nullptr) {
    // One reading decides both the status word and the byte count, so a count other than 0 can
    // only come with "too_large". That word also goes before "addresses_cut" when both hold.
    const bool too_large = network->state_too_large();
    in.network_state_status = too_large ? "too_large" : network->addresses_cut() ? "addresses_cut" : "ok";
    in.network_state_bytes = too_large ? network->too_large_bytes() : 0;
    in.network_state_limit = orvane::protocol::kMaxNetworkStateBytes;
    if (network->org_policy()) {
      // A destination that does not read is said before a bound (both, when
      // both hold).
      const std::string unreadable = parts.applist->OrgNetworkPolicyUnreadableDestination();
      const std::string bound = parts.applist->OrgNetworkPolicyOverBound();
      if (!unreadable.empty()) {
        in.org_network_policy_status = "unreadable_destination";
        // With "a" as the unreadable destination and "b" as the bound, the text becomes "a; also
        // b", while the status word names the destination only.
        in.org_network_policy_bound = bound.empty() ? unreadable : unreadable + "; also " + bound;
      } else {
        // An "ok" set here is not final: a refusal found further down replaces it, while
        // "too_large" and "unreadable_destination" stand.
        in.org_network_policy_status = bound.empty() ? "ok" : "too_large";
        in.org_network_policy_bound = bound;
      }
    }
  }
  if (parts.applist) {
    applist::HostnameResolver::AddressCut cut = parts.applist->ResolvedAddressesCut();
    in.network_addresses_cut = cut.addresses;
    // Must run before the next line, which moves cut.hosts away; after that the list could no
    // longer be looked through.
    in.network_addresses_unread_hosts = parts.applist->KeptAddressesUnread(cut.hosts);
    in.network_addresses_cut_hosts = std::move(cut.hosts);
    in.network_hosts_unresolved = parts.applist->UnresolvedHosts();
  }
  if (daemon.filter_event_reader()) {
    // A single reading gives the standing word, the protection text and the versions below, so
    // they describe the same moment.
    const NetfilterView filter = daemon.ReadNetfilter();
    in.network_filter = NetfilterStandingWord(filter.standing);
    in.network_protection = ProtectionPlaneStateText(
        protection::MacNetworkPlane(daemon.NetworkRulesInEffect(), filter).state);
    // The filter on another state, or holding one beside a stored state it
    // cannot read: its version and the one published. The filter's may be
    // of an earlier run of the daemon, so the two are never compared.
    if (filter.standing == NetfilterStanding::kStale ||
        (filter.standing == NetfilterStanding::kUndecodable &&
         orvane::protocol::AppliesDecodedState(filter.heartbeat.applies))) {
      in.network_filter_version = filter.heartbeat.version;
      // The filter's version may go out alone: the daemon's own is added only when a state has
      // been published, so that no version is shown for a state that isn't there.
      if (filter.published.published) in.network_state_version = filter.published.version;
    }
  }
  // A refusal shows whether or not a policy stays in force; one in force
  // past a bound is said first.
  if (in.org_network_policy_status != "too_large" && in.org_network_policy_status != "unreadable_destination") {
    // Also reached when the status is still unset, as with no organisation policy in the
    // publisher, so a refused first policy is reported too.
    if (DiveroriDeduve::OrgPolicyCheck refused = daemon.OrgNetworkPolicyRefusal(); !refused.status.empty()) {
      in.org_network_policy_status = std::move(refused.status);
      in.org_network_policy_bound = std::move(refused.bound);
    }
  }
  // An empty status means there is nothing to say about the link, and both fields keep their
  // defaults.
  if (DiveroriDeduve::ServerLinkState link = daemon.ServerLinkStatus(); !link.status.empty()) {
    in.server_link_status = std::move(link.status);
    in.server_link_reason = std::move(link.reason);
  }
  daemon.FeedPullRecord(in.update_feed_pull_seq, in.update_feed_last_ok);
  in.policy_version = org.version;
  return in;
}

CachedPolicyTexts CachedPolicy(DiveroriDeduve& daemon) { return daemon.KeptOrgPolicyTexts(); }

// Takes the kept texts from the caller, so DiagBundle can use their version and this dump from one
// reading of the cache. The comparison is of exact text and all three must match: the same rules
// with other spacing count as not in force.
ctl::PolicyDumpInputs PolicyDumpOf(DiveroriDeduve& daemon, const CachedPolicyTexts& cached) {
  // The cache is what the lists in force were loaded from, unless one of
  // its texts did not load or a policy partly refused replaced a list.
  const bool in_force = cached.process_acl == g_process_acl.RawJSON() && cached.file_acl == g_file_acl.RawJSON() &&
                        cached.agent_settings == daemon.AgentSettingsText();
  // The kept texts are handed out even when they are not in force; the flag is what tells the
  // reader.
  return {cached.version, cached.process_acl, cached.file_acl, cached.agent_settings, in_force};
}

// Joins the status reply the caller has built with recent events, the kept policy and the
// backend's figures. Without an event store the event list is empty, and without a backend its
// three fields keep their defaults.
std::string DiagBundle(DiveroriDeduve& daemon, const std::string& status, const DaemonWiringParts& parts) {
  std::vector<EventRecord> recent;
  if (parts.events) parts.events->db().GetRecentEvents(100, recent);
  ctl::DiagInputs in;
  in.generated_at = vantorell::utc_text::Now();
  in.status = status;
  const CachedPolicyTexts cached = CachedPolicy(daemon);
  const ctl::PolicyDumpInputs dump = PolicyDumpOf(daemon, cached);
  in.policy = ctl::PolicyDumpObject(dump);
  in.policy_version = cached.version;
  in.policy_in_force = dump.in_force;
  if (IEnforcementBackend* backend = daemon.backend()) {
    in.perf_stats = backend->PerfStatsJSON();
    in.backend_healthy = backend->IsHealthy();
    // Every state but kEnforcing gives false here; the status text in the same bundle carries the
    // finer word and its reason.
    in.enforcement_active = backend->GetEnforcementState().state == EnforcementState::kEnforcing;
  }
  // A pointer, not a copy: recent has to stay alive and unchanged until BuildDiagBundle returns.
  in.recent_events = &recent;
  return ctl::BuildDiagBundle(in);
}

}  // namespace

// Later tests overwrite the word of earlier ones, so the last that holds wins: the lists' own
// status, then a failed write, then what is not known, then the lockdown. Only the word is
// replaced. Lists past a bound together with a failed write give "write_failed" with the bound
// still filled in.
OrgPolicyInForce OrgPolicyInForceOf(DiveroriDeduve& daemon, const applist::LocalPolicyStore* policy_store) {
  OrgPolicyInForce out;
  out.version = daemon.PolicyVersionInForce();
  if (DiveroriDeduve::OrgPolicyCheck org = daemon.OrgListsStatus(); !org.status.empty()) {
    out.status = std::move(org.status);
    out.bound = std::move(org.bound);
  }
  // A policy in force that a restart would lose is said before a bound,
  // and what is not known before either.
  if (daemon.OrgPolicyWriteFailed()) out.status = "write_failed";
  if (DiveroriDeduve::OrgPolicyKnown known = daemon.OrgPolicyKnownStatus(); !known.status.empty()) {
    out.status = std::move(known.status);
    out.parts_not_in_force = std::move(known.parts);
  }
  if (policy_store && policy_store->OrgLockdown()) out.status = "lockdown";
  return out;
}

// No daemon is at hand yet, so the callbacks set here need only the controller, and what needs the
// daemon waits in the hook. deps.wire_control must already hold whatever should run before that
// hook.
void PlugOperatorVerbs(DaemonDeps& deps, DaemonWiringParts parts, std::function<int64_t()> wall_clock) {
  BreakGlassClock clock;
  clock.wall_seconds = std::move(wall_clock);
  // The bundle's callbacks, the hook and the handlers made in it share ownership, so the
  // controller lives until the last of them is gone.
  auto glass = std::make_shared<BreakGlassController>(std::move(clock));
  // The service, once wired: a stop ends the running pause on record.
  auto glass_service = std::make_shared<std::shared_ptr<BreakGlassService>>();
  deps.break_glass_active = [glass] { return glass->IsActive(); };
  deps.recheck_break_glass = [glass] { glass->RecheckExpiry(); };
  // Made before the service exists, so it looks into the shared slot at the time it runs. A stop
  // that comes before the wiring finds the slot empty and only shuts the controller down;
  // otherwise the controller goes first and the service ends the pause after it.
  deps.stop_break_glass = [glass, glass_service] {
    glass->Shutdown();
    if (*glass_service) (*glass_service)->EndAtStop();
  };
  auto enforce = std::make_unique<EnforceServer>();
  // Taken before the move below, which leaves enforce null. The hook uses this pointer later, so
  // the server in the bundle must still be alive when it runs.
  EnforceServer* enforce_server = enforce.get();  // owned by the daemon's bundle
  deps.enforce_server = std::move(enforce);

  // The earlier hook is moved out and captured, and the new one calls it first; where both set the
  // same slot, the one set below wins.
  auto previous = std::move(deps.wire_control);
  deps.wire_control = [previous, glass, glass_service, enforce_server, parts](DiveroriDeduve& daemon) {
    if (previous) previous(daemon);
    const bool personal = daemon.config().edition == kEditionPersonal;

    BreakGlassServiceDeps bg;
    // A bare pointer on purpose: the expiry callback set further down makes the controller hold
    // the service, and a shared_ptr back would have the two keep each other alive for good.
    bg.controller = glass.get();
    bg.personal_edition = personal;
    // The backend is looked up on each call, and nullopt tells "no backend" apart from a backend
    // that is not enforcing.
    bg.enforcement_state = [&daemon]() -> std::optional<EnforcementState> {
      IEnforcementBackend* backend = daemon.backend();
      if (!backend) return std::nullopt;
      return backend->GetEnforcementState();
    };
    bg.break_glass_enabled = [&daemon] { return daemon.GetAgentSettings().break_glass_enabled; };
    bg.settings_not_known = [&daemon] { return daemon.OrgSettingsNotKnownWhy(true); };
    bg.sync_backend = [&daemon] { daemon.SyncBackendSettings(); };
    // Bypasses the writer's queue that RecordEvent prefers, so the service learns at once whether
    // the event was stored: a result of 0 is passed on as false.
    bg.store_event_now = [&daemon](const EnforcementEvent& event) {
      return daemon.event_store().InsertEventNow(event, daemon.UploadStateForSource(event.source)) != 0;
    };
    // Gives the same yes or no, taken from InsertEventOffStream.
    bg.insert_event_direct = [&daemon](const EnforcementEvent& event) {
      return daemon.event_store().InsertEventOffStream(event, daemon.UploadStateForSource(event.source)) != 0;
    };
    // Without an event store these callbacks and open_pauses stay unset. The store is captured as
    // a bare pointer, so it has to outlive the service that calls them.
    if (DaemonEventStore* events = parts.events) {
      bg.events_in_memory = [events] { return events->db().in_memory(); };
      bg.record_stored = [events](const EnforcementEvent& record) { return events->HoldsRecord(record); };
      bg.stored_targets = [events](const char* event_type) { return events->TargetsOf(event_type, "log"); };
      bg.legacy_start_times = [events] { return events->TimesOf("break_glass", "activated"); };
      bg.open_pauses =
          std::make_shared<BreakGlassOpenPauses>(BreakGlassOpenPauses::PathForDatabase(daemon.config().db_path));
    }
    // Once the service is in the shared slot, the stop callback made earlier can end a running
    // pause on record.
    auto service = std::make_shared<BreakGlassService>(std::move(bg));
    *glass_service = service;
    daemon.SetBreakGlassEnder([service](const std::string& why) { service->EndForbidden(why); });
    glass->SetExpiryCallback([service](const BreakGlassSnapshot& before) { service->OnExpired(before); });
    // Pauses an earlier run left open ended with it; ends the store refused
    // are tried again whenever it takes rows again, as is the record of the
    // events it could not store.
    service->RecordEndsLeftOpen();
    if (DaemonEventStore* events = parts.events) {
      events->WhenStoreTakesRows([service] { service->RetryEndRecords(); });
      // Gives the store the same mapping from source to upload state that the insertions above
      // use.
      events->SetUploadState([&daemon](const std::string& source) { return daemon.UploadStateForSource(source); });
    }

    // The write check shared with the other gated verbs.
    ctl::ControlVerbDeps auth_deps;
    auth_deps.personal_edition = personal;
    auth_deps.authority = std::make_shared<mac::AuthorityClient>();
    // Given only the edition and the authority client, because RequireWriteAuth is all that is
    // asked of this object here.
    auto auth = std::make_shared<ctl::ControlVerbs>(std::move(auth_deps));

    CtlHandlerSlots& slots = daemon.ctl_server().slots();
    // Set only after RecordEndsLeftOpen has run, so a pause begun through these handlers comes
    // after those of the earlier run have been dealt with.
    slots.set_break_glass = [service, auth](const std::string& body, const CtlContext& ctx) {
      // The inner check captures ctx and auth by reference, so the service may call it only during
      // OnSetBreakGlass and must not keep it.
      return service->OnSetBreakGlass(body, [&](const rapidjson::Document& request, std::string& reply) {
        return auth->RequireWriteAuth(request, ctx, reply);
      });
    };
    slots.get_break_glass_status = [service] { return service->OnGetBreakGlassStatus(); };
    slots.break_glass = [service] { return service->ActivateBreakGlass(); };
    slots.disable_break_glass = [service] { return service->DisableBreakGlass(); };
    slots.status = [&daemon, glass, parts] { return ctl::BuildStatusReply(GatherStatus(daemon, *glass, parts)); };
    // The temporary from CachedPolicy lives until the whole expression is done, so the texts are
    // still there while BuildPolicyDump works.
    slots.policy_dump = [&daemon] { return ctl::BuildPolicyDump(PolicyDumpOf(daemon, CachedPolicy(daemon))); };
    slots.diag = [&daemon, glass, parts] {
      // Builds the reply the status slot would give at this moment and hands it on as text for the
      // bundle.
      return DiagBundle(daemon, ctl::BuildStatusReply(GatherStatus(daemon, *glass, parts)), parts);
    };

    // The process-wide lists: in force whether or not a backend runs.
    EnforceVerdictSources sources;
    // Points at the global object, which OrgAccessLists loads in place, so a later policy is seen
    // without setting this source again.
    sources.process_acl = []() -> const CProcessACL* { return &g_process_acl; };
    sources.file_acl = []() -> const CFileACL* { return &g_file_acl; };
    sources.working_mode = [&daemon] { return daemon.GetAgentSettings().working_mode; };
    sources.break_glass_active = [glass] { return glass->IsActive(); };
    // The store is looked up at each query; with no app-list wiring or no store the answer is no
    // lockdown.
    sources.lockdown = [parts] {
      const applist::LocalPolicyStore* store = parts.applist ? parts.applist->store() : nullptr;
      return store != nullptr && store->OrgLockdown();
    };
    // The server was made before there was a daemon to ask; only from here on does it have a
    // verdict function, and with the next line a place for its events.
    enforce_server->SetQueryFunction(MakeEnforceQueryFunction(std::move(sources)));
    enforce_server->SetEventSink([&daemon](const EnforcementEvent& event) { RecordEvent(daemon, event); });
  };
}

}  // namespace vantorell
