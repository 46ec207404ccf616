// Construction, the ordered start-up and the teardown of the daemon object.
#include "daemon/core/diverori_deduve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "daemon/core/base/logger.h"
#include "daemon/core/console_user_watch.h"
#include "daemon/core/earlier_run_files.h"
#include "daemon/core/monitors.h"
#include "daemon/core/netfilter_standing_log.h"
#include "daemon/ctl/ctl_server.h"
#include "daemon/rule_library/rule_library_service.h"
#include "daemon/server_link/enroll_client.h"
#include "platform/console_user/console_user.h"
#include "platform/power/wake_source.h"
#include "shared/fs/atomic_write.h"
#include "shared/fs/read_whole_file.h"
#include "shared/uuid/uuid.h"

using vantorell::EnforcementState;

namespace {

// In the event database: the management profile as the monitor last saw it.
constexpr char kMdmProfileSeenKey[] = "mdm_profile_last_seen";

uint64_t NowNs() {
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The folder of the database path (without the final "/"), "." when none.
std::string DbFolder(const std::string& db_path) {
  size_t slash = db_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return db_path.substr(0, slash);
}

}  // namespace

DiveroriDeduve::DiveroriDeduve() : DiveroriDeduve(vantorell::DaemonDeps{}) {}

DiveroriDeduve::DiveroriDeduve(vantorell::DaemonDeps deps) : deps_(std::move(deps)) {
  if (!deps_.device_facts.hardware || !deps_.device_facts.console_user) {
    vantorell::devicefacts::Sources system = vantorell::devicefacts::SystemSources();
    if (!deps_.device_facts.hardware) deps_.device_facts.hardware = system.hardware;
    if (!deps_.device_facts.console_user) deps_.device_facts.console_user = system.console_user;
  }
  event_store_ = deps_.event_store ? std::move(deps_.event_store) : vantorell::MakeUnavailableEventStore();
  ctl_server_ = std::make_unique<CtlServer>();
  instance_id_ = vantorell::uuid::GenerateString();
  start_time_ns_ = NowNs();
  if (deps_.make_synced_policy_sink) synced_policy_sink_ = deps_.make_synced_policy_sink(*this);
  // A stop must not wait on the server: every request polls this.
  policy_sync_.SetStopCheck([this] { return ExitRequested(); });
  if (deps_.applist) deps_.applist->SetStopCheck([this] { return ExitRequested(); });
}

DiveroriDeduve::~DiveroriDeduve() {
  if (deps_.ai_tool_scan) deps_.ai_tool_scan->Stop();
  if (rule_library_) rule_library_->Shutdown();
  StopHostnameTick();
  if (netfilter_state_watch_) netfilter_state_watch_->Stop();
  if (network_republish_) network_republish_->Stop();
  // No control handler may still run once the backend and store go below.
  // One stuck past the drain's limit (blocked in a call that never returns)
  // does not hold the stop: the server it runs in is left in place, and the
  // process ends right after this teardown.
  const bool ctl_drained = ctl_server_->StopAndDrain();
  if (!ctl_drained) {
    log_printf("ctl_server: a control worker did not finish within %lld ms of the stop; exiting without it\n",
               static_cast<long long>(vantorell::CtlWorkerPool::kStopLimit.count()));
  }
  // The break-glass timer's callback reaches the backend: stop it first.
  if (deps_.stop_break_glass) deps_.stop_break_glass();
  if (deps_.enforce_server && enforce_server_started_) deps_.enforce_server->Stop();
  // Its changes reach the backend's evaluator: stopped before the backend.
  if (console_watch_) console_watch_->Stop();
  if (mdm_monitor_) mdm_monitor_->Stop();
  mdm_monitor_.reset();
  if (power_notifier_) power_notifier_->Stop();
  power_notifier_.reset();
  if (deps_.updates && updater_created_) deps_.updates->StopUpdater();
  if (backend_) {
    backend_->Stop();
    backend_->Close();
  }
  if (deps_.applist) deps_.applist->Shutdown();
  if (filter_event_reader_) filter_event_reader_->Stop();
  filter_event_reader_.reset();
  event_store_->StopWriter();
  policy_sync_.Close();
  event_store_->Close();
  // The backend object itself goes with the members, after its Close.
  if (!ctl_drained) (void)ctl_server_.release();
}

void DiveroriDeduve::SetBackend(std::unique_ptr<vantorell::IEnforcementBackend> backend) {
  backend_ = std::move(backend);
}

void DiveroriDeduve::SetSyncedPolicySink(std::unique_ptr<vantorell::SyncedPolicySink> sink) {
  synced_policy_sink_ = std::move(sink);
}

void DiveroriDeduve::SetAgentSettings(const vantorell::AgentSettings& settings) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_ = settings;
}

vantorell::AgentSettings DiveroriDeduve::GetAgentSettings() const {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return settings_;
}

int64_t DiveroriDeduve::WallNow() const {
  if (deps_.wall_clock) return deps_.wall_clock();
  return static_cast<int64_t>(::time(nullptr));
}

bool DiveroriDeduve::StartThread(std::thread& thread, std::function<void()> body) {
  if (deps_.start_thread) return deps_.start_thread(thread, std::move(body));
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

int DiveroriDeduve::Init(const DaemonConfig& config) {
  config_ = config;
  const bool backend_configured = backend_ != nullptr;
  RemoveCutWrites();
  earlier_run_files_ = vantorell::FilesOnlyARunWrites(StateFolder());

  if (int rc = InitEventStore(); rc != 0) return rc;
  LoadKeptOrgPolicy();
  if (int rc = InitEventWriter(); rc != 0) return rc;
  InitFilterEventReader();
  if (int rc = InitDeviceUid(); rc != 0) return rc;
  {
    long long legacy = 0;
    if (event_store_->CountLegacyAmbiguousLocalRows(legacy) == 0 && legacy > 0) {
      log_printf("legacy_ambiguous_local_count=%lld (local-policy rows marked sent by a version that did not yet keep "
                 "local-only rows apart; whether they reached the server cannot be told)\n",
                 legacy);
    }
  }
  // A pull that expired while the daemon was down must not be replayed (and
  // its rows must go back to the queue) before the first sync answers.
  ReconcileRawPullState(WallNow(), RawPullSyncView::kNoReply, std::string());
  InitCachedPolicy();
  if (config_.edition == kEditionPersonal) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    bool offline_copy = config_.offline_mode;
    std::optional<bool> in_file = config_.offline_mode_in_file;
    Edition edition = config_.edition;
    std::string error;
    vantorell::EditionConfigView view{edition,
                                      in_file,
                                      settings_.working_mode_set,
                                      offline_copy,
                                      settings_.local_policy_audit_upload,
                                      settings_.working_mode};
    if (!vantorell::ApplyEditionDefaults(view, error)) {
      log_printf("warn: ApplyEditionDefaults reassertion: %s\n", error.c_str());
    }
  }
  if (int rc = InitServerLink(); rc != 0) return rc;
  InitLocalPolicy();
  ApplyCachedNetworkPolicy();
  if (int rc = InitHostnameResolution(); rc != 0) return rc;
  bool setup_blocked = false;
  if (int rc = InitEnforcement(setup_blocked); rc != 0) return rc;
  if (int rc = InitControlServer(setup_blocked); rc != 0) return rc;
  InitMonitors();
  InitUpdater();
  InitEnforceServer();
  InitHealthyFlag(backend_configured);
  InitFeed();
  StartAiToolScan();
  return 0;
}

void DiveroriDeduve::RemoveCutWrites() {
  // Only this daemon writes its state folder and the database's: before it
  // writes there again, the temporary files of writes a kill cut short go.
  std::vector<std::string> folders{config_.state_dir.empty() ? std::string(kDefaultStateDir) : config_.state_dir};
  const size_t slash = config_.db_path.rfind('/');
  if (slash != std::string::npos && slash > 0 && config_.db_path.substr(0, slash) != folders.front()) {
    folders.push_back(config_.db_path.substr(0, slash));
  }
  for (const std::string& folder : folders) {
    if (const size_t removed = vantorell::fs::RemoveCutWriteTemporaries(folder); removed > 0) {
      log_printf("%zu temporary files of writes cut short by an earlier stop removed from %s\n", removed,
                 folder.c_str());
    }
  }
}

int DiveroriDeduve::InitEventStore() {
  int rc = event_store_->Open(config_.db_path);
  if (rc != 0) {
    log_printf("Error: failed to init database: %s (rc=%d)\n", config_.db_path.c_str(), rc);
    return -1;
  }
  if (deps_.updates) {
    deps_.updates->LoadSettings(config_.announcements_check_enabled, config_.usage_ping_enabled);
    deps_.updates->ConfigureFeed(vantorell::FeedSource{config_.announcements_url, config_.announcements_cache_path,
                                                       config_.tls_ca_file, config_.install_id_path});
  }
  failure_state_ = std::make_unique<vantorell::FailureState>(
      vantorell::FailureState::PathForDatabase(config_.db_path), 300);
  return 0;
}

int DiveroriDeduve::InitEventWriter() {
  event_store_->SetStoredRowSink([this](const std::string& json) { ctl_server_->BroadcastEventJson(json); });
  event_store_->SetStoredRowDemand([this] { return ctl_server_->EventStreamWanted(); });
  event_store_->CreateWriter(4096);
  if (std::string why = OrgSettingsNotKnownWhy(false); !why.empty()) {
    log_warnf("Warning: the organisation's event retention and row cap are not known (%s); no event is removed by "
              "age or by count until the server sends them\n",
              why.c_str());
    event_store_->HoldWriterRetention();
  } else if (config_.edition == kEditionTeam) {
    const vantorell::CachedPolicyTexts cached = KeptOrgPolicyTexts();
    if (!cached.agent_settings.empty()) {
      vantorell::AgentSettings parsed;
      const bool read = parsed.LoadFromJSON(cached.agent_settings.c_str());
      if (read && parsed.event_retention_not_known) {
        log_warnf("Warning: the organisation's event retention or row cap kept on this device did not read; no "
                  "event is removed by age or by count until the server sends them\n");
        event_store_->HoldWriterRetention();
      } else if (read) {
        event_store_->SetWriterRetentionOverride(parsed.event_retention_days_override,
                                                 parsed.event_store_max_rows_override);
      }
    }
  }
  if (event_store_->StartWriter() != 0) {
    log_printf("Error: event_writer Start failed\n");
    return -1;
  }
  return 0;
}

void DiveroriDeduve::InitFilterEventReader() {
  if (!deps_.make_filter_event_reader) return;  // filter intake not built into this daemon
  vantorell::FilterEventReaderContext context;
  context.broadcast_row = [this](const std::string& json) { ctl_server_->BroadcastEventJson(json); };
  context.broadcast_wanted = [this] { return ctl_server_->EventStreamWanted(); };
  context.upload_state = [this](const std::string& source) { return UploadStateForSource(source); };
  context.defer_org_row = [this](const std::string& reason) {
    std::lock_guard<std::mutex> lock(netfilter_catchup_mutex_);
    netfilter_catchup_reason_ = reason;
    netfilter_catchup_pending_ = true;
  };
  if (deps_.applist) {
    vantorell::IAppListWiring* applist = deps_.applist.get();
    context.org_policy_active = [applist] { return applist->OrgNetworkPolicyActive(); };
    applist->OnOrgNetworkPolicyActivated([this] { MaybeEmitNetfilterCatchUpRow(); });
  }
  filter_event_reader_ = deps_.make_filter_event_reader(context);
  if (!filter_event_reader_) return;
  int rc = filter_event_reader_->Start();
  if (rc != 0) {
    log_printf("Warning: netfilter reader Start failed (rc=%d); continuing without netfilter event drain\n", rc);
  }
}

void DiveroriDeduve::MaybeEmitNetfilterCatchUpRow() {
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(netfilter_catchup_mutex_);
    if (!netfilter_catchup_pending_) return;
    netfilter_catchup_pending_ = false;
    reason = std::move(netfilter_catchup_reason_);
    netfilter_catchup_reason_.clear();
  }
  if (filter_event_reader_) filter_event_reader_->EmitOrgUnavailableRowForCatchUp(reason);
}

vantorell::NetfilterHeartbeat DiveroriDeduve::ReadNetfilterHeartbeat() {
  if (!filter_event_reader_) return {};
  return vantorell::ReadNetfilterHeartbeat(filter_event_reader_->ContainerPath(), WallNow());
}

vantorell::NetfilterView DiveroriDeduve::ReadNetfilter() {
  vantorell::NetfilterHeartbeat heartbeat = ReadNetfilterHeartbeat();
  vantorell::FilterStateCheck published;
  if (deps_.applist) published = deps_.applist->CheckFilterState(heartbeat.digest);
  return vantorell::ViewOf(std::move(heartbeat), published);
}

int DiveroriDeduve::InitDeviceUid() {
  std::string uid = GetOrCreateDeviceUID();
  if (uid.empty()) {
    log_printf("Error: failed to get/create device UID\n");
    return -2;
  }
  device_uid_ = uid;
  log_printf("device_uid: %s\n", device_uid_.c_str());
  return 0;
}

std::string DiveroriDeduve::GetOrCreateDeviceUID() {
  std::string stored;
  if (event_store_->GetConfig("device_uid", stored) == 0 && !stored.empty()) return stored;
  std::string uid = vantorell::uuid::GenerateString();
  if (uid.empty()) return std::string();
  event_store_->SetConfig("device_uid", uid);
  return uid;
}

std::string DiveroriDeduve::StateFolder() const { return DbFolder(config_.db_path); }

std::string DiveroriDeduve::LocalPolicyPath() const { return StateFolder() + "/applist_local_policy.json"; }

void DiveroriDeduve::InitLocalPolicy() {
  const std::string folder = DbFolder(config_.db_path);
  const std::string policy_path = LocalPolicyPath();
  starter_policy_path_ = folder + "/applist_local_policy_starter.json";
  if (deps_.applist) {
    // A device where a policy was admitted before has rules to lose: the
    // store says so when both their copies are gone.
    std::string admitted;
    const bool noted = event_store_->GetConfig(vantorell::kLocalPolicyAdmittedKey, admitted) == 0 && !admitted.empty();
    // An earlier start that only guessed noted its guess: it stays one.
    const std::string_view guess_prefix = vantorell::kLocalPolicyAdmittedGuessPrefix;
    const bool guessed = noted && admitted.rfind(guess_prefix, 0) == 0;
    const bool witnessed = noted && !guessed;
    bool admitted_before = noted;
    // What admission is taken from when nothing noted it.
    std::string admitted_guess = guessed ? admitted.substr(guess_prefix.size()) : std::string();
    // Signs of an earlier run that no file of the watched list carries. The
    // agent token is none: an enrolment writes it before the first start;
    // nor is the event store itself, which a start makes before the list's
    // first write: only its note of that write shows a list to lose.
    std::string earlier_run;
    std::string list_written;
    // The note is made again at this run's first write, so that what says
    // the store's notes may be missing goes once this run's are in its file.
    if (event_store_->GetConfig(vantorell::kWatchListWrittenKey, list_written) == 0 && !list_written.empty()) {
      earlier_run = "the event store notes the list written here";
    } else if (witnessed) {
      earlier_run = "the event store notes a local policy admitted here";
    } else if (guessed) {
      earlier_run = "the event store notes an earlier run here";
    } else if (event_store_->NotesKeptInMemoryBefore()) {
      earlier_run = "an earlier run kept the event store in memory, so its notes may be missing";
    }
    const bool store_cannot_say = event_store_->ReplacedDamagedStore() || event_store_->CreatedAtThisStart();
    // Nor can a store made afresh say whether a list was written: a file
    // only a run writes, there before this start, says one may have been.
    if (earlier_run.empty() && store_cannot_say && !earlier_run_files_.empty()) {
      earlier_run = "an earlier run left " + earlier_run_files_.front();
    }
    deps_.applist->NoteEarlierRun(earlier_run);
    if (!admitted_before && store_cannot_say) {
      // The store that notes it cannot say (kept in memory, set aside, or
      // gone): files only a run of the daemon writes tell an earlier run, and
      // then rules may have been admitted here; read as if they were. Those
      // this start wrote before it came here (the store's loss count) are
      // none: only what was there before it wrote counts.
      std::vector<std::string> signs = deps_.applist->FilesOfAnEarlierRun(folder, policy_path);
      signs.insert(signs.end(), earlier_run_files_.begin(), earlier_run_files_.end());
      for (const std::string& sign : signs) {
        struct stat st {};
        if (::lstat(sign.c_str(), &st) != 0) continue;
        log_warnf("Warning: local policy: the event store cannot say whether rules were admitted here, and this "
                  "device ran before (%s is there): rules are taken as admitted before\n",
                  sign.c_str());
        admitted_before = true;
        admitted_guess = "an earlier run left " + sign;
        break;
      }
      if (!admitted_before && event_store_->NotesKeptInMemoryBefore()) {
        log_warnf("Warning: local policy: the event store cannot say whether rules were admitted here, and an "
                  "earlier run kept it in memory: rules are taken as admitted before\n");
        admitted_before = true;
        admitted_guess = "an earlier run kept the event store in memory";
      }
    }
    // The tools the admitted policy added, for a stand-in to watch should
    // the policy and its copy not read; written anew as a policy is admitted.
    vantorell::IAppListWiring::AddedToolsNote tools_note;
    if (event_store_->GetConfig(vantorell::kLocalPolicyAddedToolsKey, tools_note.text) != 0) {
      tools_note.text.clear();
      tools_note.why = "could not be read from the event store";
    } else if (tools_note.text.empty()) {
      tools_note.why = event_store_->ReplacedDamagedStore() || event_store_->CreatedAtThisStart()
                           ? "is not there: the event store was made afresh at this start"
                       : event_store_->NotesKeptInMemoryBefore()
                           ? "is not there: an earlier run kept the event store in memory"
                           : "is not there";
    }
    tools_note.write = [this](const std::string& text) {
      return event_store_->SetConfig(vantorell::kLocalPolicyAddedToolsKey, text) == 0;
    };
    deps_.applist->UseAddedToolsNote(std::move(tools_note));
    // Noted once a policy loaded, or once one is taken as admitted before, so
    // a store made afresh at this start says so at the next. Taken so only
    // from a sign, with only a stand-in in force, it is noted as the guess
    // it is: a stand-in is no admitted policy.
    const bool loaded =
        deps_.applist->LoadLocalPolicy(folder, policy_path, starter_policy_path_, admitted_before, admitted_guess);
    if (loaded && !witnessed) {
      event_store_->SetConfig(vantorell::kLocalPolicyAdmittedKey, "1");
    } else if (!loaded && admitted_before && !noted) {
      event_store_->SetConfig(vantorell::kLocalPolicyAdmittedKey,
                              std::string(guess_prefix) + (admitted_guess.empty() ? "a sign of an earlier run" : admitted_guess));
    }
  }
  InitRuleLibrary(folder);
  if (deps_.applist) {
    deps_.applist->BuildKnownTools();
    if (!network_republish_) {
      // A burst of watched-list changes (a build spawning thousands of
      // processes) costs one rebuild per few milliseconds, never one per
      // change, and the last rebuild starts after the last change.
      network_republish_ = std::make_unique<vantorell::CoalescedTask>(
          [this] {
            std::string payload = deps_.applist->BuildNetworkStatePayload();
            if (!payload.empty()) ctl_server_->BroadcastNetworkState(payload);
          },
          kNetworkRepublishSpacing);
      if (!network_republish_->Start()) log_printf("Warning: network-state thread not started; rebuilding inline\n");
    }
    deps_.applist->SubscribeWatchList([this] { network_republish_->Request(); });
  }
}

void DiveroriDeduve::NoteWatchListWritten() {
  if (!deps_.applist || watch_list_noted_.load() || !deps_.applist->WatchListWritten()) return;
  // Noted for good once in the database file: with the start's own notes
  // there too, nothing says this store's notes may be missing any more.
  if (event_store_->SetConfig(vantorell::kWatchListWrittenKey, "1") == 0 && event_store_->NotesAreInTheFile()) {
    watch_list_noted_.store(true);
  }
}

int DiveroriDeduve::InitHostnameResolution() {
  if (deps_.applist) deps_.applist->PrepareHostnameResolution();
  {
    std::lock_guard<std::mutex> lock(tick_mutex_);
    tick_stop_ = false;
    tick_wake_ = true;  // the first lookups at once, off this thread
  }
  if (!StartThread(tick_thread_, [this] { RunHostnameTickLoop(); })) {
    log_printf("Error: hostname tick thread could not be started\n");
    return -1;
  }
  return 0;
}

void DiveroriDeduve::RunHostnameTickLoop() {
  constexpr long long kTickMs = 60000;
  const long long tick_ms = deps_.hostname_tick ? deps_.hostname_tick(kTickMs) : kTickMs;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(tick_mutex_);
      tick_cv_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(tick_ms),
                          [this] { return tick_stop_ || tick_wake_; });
      if (tick_stop_) return;
      tick_wake_ = false;
    }
    if (deps_.applist) deps_.applist->ResolveHostnamesNow();
  }
}

void DiveroriDeduve::RefreshNetworkHosts() {
  // The names of the rules in force at once (the status names those not
  // known yet), their lookups beside a pass in flight.
  if (deps_.applist) deps_.applist->TakeNetworkHosts();
  {
    std::lock_guard<std::mutex> lock(tick_mutex_);
    tick_wake_ = true;
  }
  tick_cv_.notify_all();
}

void DiveroriDeduve::StopHostnameTick() {
  {
    std::lock_guard<std::mutex> lock(tick_mutex_);
    tick_stop_ = true;
  }
  tick_cv_.notify_all();
  // A pass in flight may wait on a resolver that never answers: end it, or
  // the join below would hold the stop for as long.
  if (deps_.applist) deps_.applist->StopHostnameResolution();
  if (tick_thread_.joinable()) tick_thread_.join();
}

int DiveroriDeduve::InitEnforcement(bool& setup_blocked) {
  if (!backend_) return 0;
  vantorell::EnforcementConfig ec{config_.bpf_proc_path, config_.bpf_file_path, config_.log_level,
                                  config_.es_simulator_socket, config_.es_process_events};
  int32_t rc = backend_->Init(ec);
  if (rc != 0) {
    log_printf("Warning: backend init failed (rc=%d), enforcement disabled\n", rc);
    backend_.reset();
    return 0;
  }
  SyncBackendSettings();
  backend_->SetEventSink([this](const vantorell::EnforcementEvent& event) { OnBackendEvent(event); });
  if (deps_.applist) deps_.applist->AttachToBackend(*backend_);
  std::fprintf(stderr, "vantorell: AppListEvaluator ENABLED\n");
  if (backend_->GetAppListEvaluator()) {
    own_team_id_ = kOwnTeamId;
    console_uid_ = CopyConsoleUid();
    std::string uid_text = console_uid_ ? std::to_string(*console_uid_) : std::string("(none)");
    if (deps_.applist) deps_.applist->ConfigureEvaluator(*backend_, own_team_id_, console_uid_);
    log_printf("root guard: self_team_id=%s console_uid=%s\n", own_team_id_.c_str(), uid_text.c_str());
    if (deps_.applist) {
      deps_.applist->SetConsoleSource(*backend_, [this] { return RecheckConsoleUid(); });
      console_watch_ = std::make_unique<vantorell::ConsoleUserWatch>(
          [this] { return CopyConsoleUid(); },
          [this](std::optional<uint32_t> was, std::optional<uint32_t> now) {
            auto text = [](std::optional<uint32_t> uid) { return uid ? std::to_string(*uid) : std::string("(none)"); };
            log_printf("root guard: the console user changed (console_uid=%s, was %s)\n", text(now).c_str(),
                       text(was).c_str());
            deps_.applist->ConsoleUserChanged(*backend_, now);
          },
          console_uid_);
      if (!console_watch_->Start()) {
        log_printf("root guard: the console user cannot be looked at again (no thread); a switch of users is seen "
                   "when a tool of the new user starts\n");
      }
    }
  }
  EnforcementState state = TryEnterEnforcing();
  const char* cause = vantorell::EnforcementCauseName(state);
  if (state.state != EnforcementState::kEnforcing && StopOrReloadRequested()) {
    log_printf("Enforcement not entered: the daemon is stopping\n");
    return 0;
  }
  if (state.state == EnforcementState::kEnforcing) {
    log_printf("Enforcement backend started\n");
  } else if (state.state == EnforcementState::kSetupBlocked) {
    log_printf("Enforcement SETUP_BLOCKED (%s) — control plane stays up; Run loop will retry. detail=%s\n", cause,
               state.reason.c_str());
    setup_blocked = true;
  } else {
    log_printf("Warning: backend failed to reach enforcing (%s) — failing Init\n", cause);
    return -1;
  }
  return 0;
}

int DiveroriDeduve::InitControlServer(bool setup_blocked) {
  if (config_.socket_path.empty()) return 0;
  if (deps_.wire_control) deps_.wire_control(*this);
  // Wired with the control verbs: the enforce queries are answered once
  // `status` is, never after it.
  InitEnforceServer();
  CtlServer::RequestTimes times;
  if (config_.ctl_request_overall_ms > 0) times.overall = std::chrono::milliseconds(config_.ctl_request_overall_ms);
  if (config_.ctl_request_silence_ms > 0) times.silence = std::chrono::milliseconds(config_.ctl_request_silence_ms);
  ctl_server_->SetRequestTimes(times);
  if (ctl_server_->Start(config_.socket_path) != 0) {
    if (setup_blocked) {
      log_printf("Error: enforcement is SETUP_BLOCKED and the control socket failed to bind on %s — nothing can "
                 "observe or recover this daemon; exiting for relaunch\n",
                 config_.socket_path.c_str());
      return -1;
    }
    log_printf("Warning: failed to start ctl server on %s\n", config_.socket_path.c_str());
  }
  return 0;
}

void DiveroriDeduve::InitMonitors() {
  if (filter_event_reader_ && network_republish_) {
    // The state in force counts as published from the start: a filter left
    // on what an earlier run published is measured against it, whether or
    // not anyone subscribes.
    deps_.applist->BuildNetworkStatePayload();
    netfilter_state_watch_ = std::make_unique<vantorell::NetfilterStateWatch>(
        [this] { return ReadNetfilter(); },
        [this](const vantorell::NetfilterView& view, bool again) {
          network_republish_->Request();
          if (again) return;
          const vantorell::NetfilterHeartbeat& heartbeat = view.heartbeat;
          const unsigned long long bytes = heartbeat.undecodable_bytes.value_or(0);
          if (view.standing == vantorell::NetfilterStanding::kStale) {
            log_printf("network filter: it applies another network state than the one published (version %llu); "
                       "delivering the state again\n",
                       static_cast<unsigned long long>(view.published.version));
          } else if (orvane::protocol::AppliesDecodedState(heartbeat.applies)) {
            log_printf("network filter: the last network state it read does not decode (%llu bytes); it keeps %s; "
                       "delivering the state again\n",
                       bytes,
                       vantorell::EnforcesPublishedState(view) ? "the network state published"
                                                               : "another network state than the one published");
          } else {
            log_printf("network filter: it applies no network state it could read (%s%s); AI tools' connections are "
                       "blocked; delivering the state again\n",
                       orvane::protocol::FilterAppliedStateName(heartbeat.applies),
                       heartbeat.undecodable_bytes
                           ? (", " + std::to_string(bytes) + " bytes that do not decode").c_str()
                           : "");
          }
        },
        [](const vantorell::NetfilterView& view, vantorell::NetfilterStanding before) {
          LogNetfilterStanding(view, before);
        });
    if (!netfilter_state_watch_->Start()) {
      log_printf("Warning: network filter state watch not started; a filter without readable rules waits for the "
                 "next change of the rules\n");
    }
  }
  mdm_monitor_ = std::make_unique<vantorell::MDMMonitor>("com.brantova.orvane.mdm", std::chrono::seconds(60),
                                                         config_.profiles_command);
  mdm_monitor_->set_note({[this]() -> std::optional<std::string> {
                            std::string text;
                            // Missing (an older store, one made afresh or in
                            // memory) reads as empty: nothing to compare with.
                            if (event_store_->GetConfig(kMdmProfileSeenKey, text) != 0 || text.empty()) {
                              return std::nullopt;
                            }
                            return text;
                          },
                          [this](const std::string& text) {
                            return event_store_->SetConfig(kMdmProfileSeenKey, text) == 0;
                          }});
  mdm_monitor_->Start([this](const vantorell::EnforcementEvent& event) { OnBackendEvent(event); });
  if (backend_) {
    auto source = deps_.make_wake_source ? deps_.make_wake_source() : vantorell::mac::MakeLogindWakeSource();
    power_notifier_ = std::make_unique<vantorell::PowerNotifier>(
        [this] {
          if (backend_) backend_->NotifyWake();
          if (deps_.recheck_break_glass) deps_.recheck_break_glass();
          wake_pending_.store(true);
          WakeMainLoop();
        },
        std::move(source));
    if (!power_notifier_->Start()) {
      log_printf("Warning: PowerNotifier Start failed; daemon will respawn on wake-from-sleep instead of recovering "
                 "in place\n");
    }
  }
}

void DiveroriDeduve::InitUpdater() {
  if (!deps_.updates) return;
  std::string pending = config_.state_dir.empty() ? std::string(kDefaultStateDir) + "/pending"
                                                  : config_.state_dir + "/pending";
  deps_.updates->CreateUpdater(
      {pending, device_uid_, config_.tls_ca_file, config_.package_keys_dir, std::string(kOwnTeamId)});
  updater_created_ = true;
}

void DiveroriDeduve::InitEnforceServer() {
  if (config_.enforce_socket_path.empty() || enforce_server_started_) return;
  int rc = deps_.enforce_server ? deps_.enforce_server->Start(config_.enforce_socket_path) : -1;
  if (rc == 0) {
    enforce_server_started_ = true;
    log_printf("Enforce server started on %s\n", config_.enforce_socket_path.c_str());
  } else {
    log_printf("Warning: failed to start enforce server on %s\n", config_.enforce_socket_path.c_str());
  }
}

void DiveroriDeduve::InitHealthyFlag(bool backend_configured) {
  bool healthy = true;
  if (backend_configured) {
    if (backend_) {
      int32_t s = backend_->GetEnforcementState().state;
      healthy = s == EnforcementState::kEnforcing || s == EnforcementState::kSetupBlocked;
    } else {
      healthy = false;
    }
    if (!healthy) {
      log_printf("MarkHealthy: skipped — backend was configured but failed to start; rollback helper will see no "
                 "stamp advance\n");
    }
  }
  healthy_.store(healthy);
}

bool DiveroriDeduve::IsEnrolled() { return vantorell::EnrollClient::HoldsUsableToken(config_.token_path); }

void DiveroriDeduve::StartAiToolScan() {
  if (!deps_.ai_tool_scan) return;
  // Reports go to the organisation's server only: a team agent that is
  // online with a server, a token path and an instance id to report under.
  if (config_.edition == kEditionPersonal || config_.offline_mode || config_.server_url.empty() ||
      config_.token_path.empty() || instance_id_.empty()) {
    return;
  }
  auto reporting_allowed = [this] { return IsEnrolled(); };
  auto scanning_enabled = [this] {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return settings_.ai_tool_scan;
  };
  auto post = [this](const std::string& body, const std::function<bool()>& stop, std::string* reply) {
    return static_cast<int32_t>(policy_sync_.PostAITools(body, stop, reply));
  };
  if (!deps_.ai_tool_scan->Start(instance_id_, reporting_allowed, scanning_enabled, post,
                                 [](const std::string& line) { log_printf("%s\n", line.c_str()); })) {
    log_printf("ai-tools: could not start the scan thread; no AI tool reports from this process\n");
  }
}

void DiveroriDeduve::MarkHealthy(const std::string& stamp_path) {
  // The update roll-back helper watches this stamp's modification time.
  if (stamp_path.empty()) return;
  // No truncation before the checks: a file that is not ours keeps its
  // bytes. Non-blocking: a FIFO put in its place cannot stall the main loop.
  int fd = ::open(stamp_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_printf("MarkHealthy: open %s failed (%s) — skipping stamp; rollback helper will interpret this as "
               "unhealthy\n",
               stamp_path.c_str(), std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
    log_printf("MarkHealthy: stamp file at %s failed sanity check (mode=%o uid=%u) — refusing to write\n",
               stamp_path.c_str(), static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
    ::close(fd);
    return;
  }
  char text[32];
  int n = std::snprintf(text, sizeof(text), "%lld\n", static_cast<long long>(WallNow()));
  ssize_t wrote = -1;
  if (::ftruncate(fd, 0) == 0) wrote = ::pwrite(fd, text, static_cast<size_t>(n), 0);
  if (wrote != n) {
    log_printf("MarkHealthy: short/failed write to %s (wrote=%zd errno=%s)\n", stamp_path.c_str(), wrote,
               std::strerror(errno));
  } else if (::fsync(fd) != 0) {
    log_printf("MarkHealthy: fsync %s failed: %s\n", stamp_path.c_str(), std::strerror(errno));
  }
  ::close(fd);
}

void DiveroriDeduve::ReleaseEnforcementForShutdown() {
  if (backend_) backend_->Stop();
}

void DiveroriDeduve::ReloadTeardown() {
  if (deps_.ai_tool_scan) deps_.ai_tool_scan->Stop();
  if (rule_library_) rule_library_->Shutdown();
  if (netfilter_state_watch_) netfilter_state_watch_->Stop();
  if (network_republish_) network_republish_->Stop();
  ctl_server_->Stop();
  if (deps_.stop_break_glass) deps_.stop_break_glass();
  // As at a stop: the watches that reach the backend or the store end first,
  // and no profiles run outlives the exit.
  if (console_watch_) console_watch_->Stop();
  if (mdm_monitor_) mdm_monitor_->Stop();
  if (power_notifier_) power_notifier_->Stop();
  if (backend_) {
    backend_->Stop();
    backend_->Close();
  }
  // The next start keeps watching what this one watched.
  if (deps_.applist) deps_.applist->KeepWatchedProcesses();
  event_store_->StopWriter();
}

void DiveroriDeduve::RequestReloadExit() {
  log_printf("reload: agents changed — narrow teardown + exit(%d)\n", 42);
  ReloadTeardown();
  vantorell::Logger::Instance().Shutdown();
  ::_exit(42);
}

void DiveroriDeduve::RequestEnforcementRestartExit() {
  log_printf("enforcement recovery: Phase B failed — narrow teardown + exit(%d)\n", 43);
  ReloadTeardown();
  vantorell::Logger::Instance().Shutdown();
  ::_exit(43);
}
