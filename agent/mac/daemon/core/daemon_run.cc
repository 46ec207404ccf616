// The main loop and the members that feed or steer it.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "daemon/core/diverori_deduve.h"
#include "daemon/core/base/logger.h"
#include "daemon/server_link/sync_timing.h"
#include "platform/console_user/console_user.h"

using vantorell::EnforcementState;

void DiveroriDeduve::Run() {
  int heartbeat = 0;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    heartbeat = settings_.heartbeat_interval;
  }
  log_printf("Didizode daemon running (heartbeat=%ds)\n", heartbeat);
  jitter_.seed(vantorell::JitterSeed(device_uid_));

  RetryServerLink();  // the enrolment a start without an agent token left to the loop
  int last_sync = DoSync(0, SyncCaller::kMainLoop);
  // The start's sync counts toward the consecutive 401s too: three refused
  // syncs in a row drop the token, the first of them included.
  if (last_sync == -2) auth_failures_ = 1;
  ConsumeHealthyFlag();

  if (!stop_requested_.load()) {
    while (!reload_requested_.load() && !enforcement_recovery_.load()) {
      int hb = 0;
      {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        hb = settings_.heartbeat_interval;
      }
      uint32_t random = static_cast<uint32_t>(jitter_());
      long long delay = vantorell::NextSyncDelayMs(last_sync, long_poll_.load(), policy_parse_error_.load(), hb,
                                                   policy_bearing_streak_.load(), random);
      if (deps_.sync_delay) delay = deps_.sync_delay(delay);
      SleepInterruptibleMs(delay);
      if (stop_requested_.load()) break;
      if (sighup_pending_.exchange(false)) RequestConfigReload();
      if (wake_pending_.exchange(false)) {
        // After a wake the health check cannot wait for the next sync.
        log_printf("power: woke from sleep; running the health check now\n");
        if (!RunHealthCheck()) break;
        continue;
      }

      RetryServerLink();
      int wait = 0;
      if (long_poll_.load()) {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        wait = vantorell::LongPollWaitSeconds(settings_.heartbeat_interval);
      }
      last_sync = DoSync(wait, SyncCaller::kMainLoop);
      // The organisation's policy in force that could not be kept (a full
      // disk) is written again, so a restart does not go back to an older copy.
      RetryKeepOrgPolicy();
      NoteWatchListWritten();
      if (last_sync != -4) {
        int report = DoReport();
        if (last_sync == -2 || report == -2) {
          if (auth_failures_++ >= 2) DropRefusedAgentToken();
        } else if (last_sync == 0) {
          auth_failures_ = 0;
        }
        if (backend_) backend_->PeriodicGC();
        if (deps_.updates && updater_created_) PollUpdater();

        bool feed_requested = feed_pull_requested_.exchange(false, std::memory_order_acquire);
        if (config_.edition == kEditionPersonal) {
          vantorell::UpdateSettings settings;
          if (deps_.updates) {
            settings = deps_.updates->GetSettings();
          } else {
            settings.update_check_enabled = config_.announcements_check_enabled;
          }
          auto since_last = last_feed_pull_ ? std::chrono::steady_clock::now() - *last_feed_pull_
                                            : std::chrono::nanoseconds::max();
          if (ShouldPullFeedNow(config_.edition, settings.update_check_enabled, feed_requested, since_last)) {
            std::string detail;
            PullFeed(settings, detail);
          }
        }

        if (!RunHealthCheck()) break;
        if (failure_state_) {
          int64_t now = WallNow();
          if (last_success_record_ == 0 || now - last_success_record_ >= 300) {
            failure_state_->RecordSuccess();
            last_success_record_ = now;
          }
        }
      }
      if (stop_requested_.load()) break;
    }
  }

  if (!stop_requested_.load()) {
    if (reload_requested_.load()) RequestReloadExit();
    if (enforcement_recovery_.load()) RequestEnforcementRestartExit();
  }
  log_printf("Didizode daemon stopped\n");
}

bool DiveroriDeduve::RunHealthCheck() {
  if (!backend_) return true;
  EnforcementState state = backend_->GetEnforcementState();
  bool healthy_pass = true;
  if (state.state == EnforcementState::kSetupBlocked) {
    DoSetupBlockedRecoveryStep();
  } else if (state.state == EnforcementState::kHardFailed) {
    log_printf("Error: enforcement HARD_FAILED; recording failure + backing off\n");
    healthy_pass = false;
  } else if (!backend_->IsHealthy()) {
    log_printf("Error: enforcement backend unhealthy; recording failure + backing off\n");
    healthy_pass = false;
  }
  if (healthy_pass) return true;
  BackOffAndStop();
  return false;
}

void DiveroriDeduve::BackOffAndStop() {
  if (failure_state_) {
    failure_state_->RecordFailure();
    uint32_t seconds = failure_state_->BackoffSeconds();
    if (seconds != 0) {
      log_printf("Error: sleeping %u seconds before exit (launchd will respawn)\n", seconds);
      // Steady clock: a wall-clock step can neither stretch nor skip it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      auto ended = [this] { return stop_requested_.load() || reload_requested_.load(); };
      std::unique_lock<std::mutex> lock(wake_mutex_);
      while (!ended() && std::chrono::steady_clock::now() < deadline) {
        // At least once a second: a reload request sets its flag unannounced.
        wake_cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)),
                            ended);
      }
    }
  }
  stop_requested_.store(true);
}

void DiveroriDeduve::ConsumeHealthyFlag() {
  if (!healthy_.exchange(false)) return;
  if (config_.healthy_stamp_path.empty()) return;
  if (config_.offline_mode) {
    log_printf("offline mode: skipping healthy stamp at %s — network path not exercised; self-update rollback "
               "helper will not commit until daemon runs online once\n",
               config_.healthy_stamp_path.c_str());
  } else {
    MarkHealthy(config_.healthy_stamp_path);
  }
}

bool DiveroriDeduve::WakeTestHolds() const {
  return stop_requested_.load() || reload_requested_.load() || enforcement_recovery_.load() ||
         sighup_pending_.load() || feed_pull_requested_.load() || wake_pending_.load();
}

void DiveroriDeduve::WakeMainLoop() {
  { std::lock_guard<std::mutex> lock(wake_mutex_); }
  wake_cv_.notify_all();
}

void DiveroriDeduve::SleepInterruptibleMs(long long ms) {
  if (ms <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (sighup_pending_.exchange(false)) RequestConfigReload();
    if (WakeTestHolds()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // Signals wake this wait at once (WakeMainLoop); flags that control
    // requests set unannounced are seen within a second.
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_cv_.wait_until(lock, std::min(deadline, now + std::chrono::seconds(1)), [this] { return WakeTestHolds(); });
  }
}

void DiveroriDeduve::RequestConfigReload() {
  if (config_path_.empty()) {
    log_printf("sighup: no config path recorded; cannot hot-reload\n");
    return;
  }
  vantorell_config::ConfMap map = vantorell_config::ParseFile(config_path_.c_str());
  if (map.empty()) {
    log_printf("sighup: failed to parse %s; keeping existing config\n", config_path_.c_str());
    return;
  }
  const std::pair<const char*, const std::string*> keys[] = {
      {"log_level", &config_.log_level},     {"server_url", &config_.server_url},
      {"token_path", &config_.token_path},   {"db_path", &config_.db_path},
      {"socket_path", &config_.socket_path}, {"enforce_socket_path", &config_.enforce_socket_path},
  };
  for (const auto& [key, running] : keys) {
    auto it = map.find(key);
    if (it != map.end() && it->second != *running) {
      log_printf("sighup: %s changed %s -> %s — RESTART REQUIRED for this to take effect\n", key, running->c_str(),
                 it->second.c_str());
    }
  }
  auto offline = map.find("offline_mode");
  if (offline != map.end()) {
    bool value = vantorell_config::ParseBoolField(offline->second);
    if (value != config_.offline_mode) {
      log_printf("sighup: offline_mode changed %d -> %d — RESTART REQUIRED for this to take effect\n",
                 config_.offline_mode ? 1 : 0, value ? 1 : 0);
    }
  }
  log_printf("sighup: config reload scan complete — no fields are currently hot-swappable; restart the daemon to "
             "apply any changes flagged above\n");
}

EnforcementState DiveroriDeduve::TryEnterEnforcing() {
  if (!backend_) return EnforcementState{EnforcementState::kSetupBlocked, EnforcementState::kKindOther, "no_backend"};
  int32_t rc = backend_->CreateClient();
  if (rc != 0) {
    EnforcementState state = backend_->GetEnforcementState();
    if (state.state == EnforcementState::kEnforcing) {
      state = EnforcementState{EnforcementState::kSetupBlocked, EnforcementState::kKindOther, "create_client_failed"};
    }
    log_printf("enforcement: CreateClient failed (rc=%d) — %s\n", rc, vantorell::EnforcementCauseName(state));
    return state;
  }
  // The processes kept from the previous run go on the watched list before
  // anything is answered; then the subscription, then the live table read
  // again: a process forked between the two reaches the evaluator, which
  // writes it down until the reseed has installed the live set and then
  // replays it over that set.
  const bool reseeds = backend_->GetAppListEvaluator() && deps_.applist;
  // A stop asked for meanwhile ends the start here (the reseed looks at it
  // too): the kept list stays on disk as it was.
  const EnforcementState stopping{EnforcementState::kSetupBlocked, EnforcementState::kKindOther, "stopping"};
  if (reseeds) deps_.applist->PrepareBootReseed(*backend_, own_team_id_, console_uid_);
  if (reseeds && StopOrReloadRequested()) return stopping;
  rc = backend_->Start();
  if (rc != 0) {
    log_printf("enforcement: Start (es_subscribe) failed (rc=%d)\n", rc);
    enforcement_recovery_.store(true);
    return EnforcementState{EnforcementState::kHardFailed, EnforcementState::kKindOther, "es_subscribe_failed"};
  }
  if (reseeds) {
    if (deps_.start_hold) deps_.start_hold([this] { return ExitRequested(); });
    int outcome = deps_.applist->RunBootReseed(*backend_, own_team_id_, console_uid_);
    if (outcome != 0 && StopOrReloadRequested()) return stopping;
    if (outcome != 0) {
      log_printf("enforcement: boot reseed failed: outcome=%d\n", outcome);
      backend_->Stop();
      enforcement_recovery_.store(true);
      return EnforcementState{EnforcementState::kHardFailed, EnforcementState::kKindOther, "boot_reseed_failed"};
    }
    NoteWatchListWritten();
  }
  backend_->MarkEnforcing();
  return backend_->GetEnforcementState();
}

void DiveroriDeduve::DoSetupBlockedRecoveryStep() {
  if (backend_->CreateClient() != 0) return;
  EnforcementState state = TryEnterEnforcing();
  if (state.state != EnforcementState::kEnforcing) {
    log_printf("enforcement: recovery Phase B did not reach enforcing (%s)\n", vantorell::EnforcementCauseName(state));
    return;
  }
  log_printf("enforcement: recovery reached ENFORCING\n");
  healthy_.store(true);
  ConsumeHealthyFlag();
}

std::string DiveroriDeduve::BreakGlassForbiddenWhy() const {
  if (std::string why = OrgSettingsNotKnownWhy(true); !why.empty()) {
    return "the organisation's settings for this device are not known (" + why + "), and they may forbid it";
  }
  std::lock_guard<std::mutex> lock(settings_mutex_);
  if (!settings_.break_glass_enabled) return "the organisation's settings for this device no longer allow break glass";
  return std::string();
}

void DiveroriDeduve::SyncBackendSettings() {
  // Every change of the settings comes through here: a pause the settings
  // now forbid, or that they can no longer be said to allow, ends before
  // the push, which then brings enforcement back.
  if (deps_.end_break_glass && deps_.break_glass_active && deps_.break_glass_active()) {
    if (const std::string why = BreakGlassForbiddenWhy(); !why.empty()) deps_.end_break_glass(why);
  }
  if (!backend_) return;
  std::lock_guard<std::mutex> push(backend_settings_push_mutex_);
  int32_t mode = 0;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    mode = settings_.working_mode;
  }
  bool break_glass = deps_.break_glass_active ? deps_.break_glass_active() : false;
  backend_->SyncAgentSettings(break_glass ? 0 : mode, break_glass);
}

std::optional<uint32_t> DiveroriDeduve::CopyConsoleUid() {
  if (deps_.console_uid) return deps_.console_uid();
  auto user = vantorell::mac::ProcessConsoleUserSource().Current();
  if (!user || user->uid == 0) return std::nullopt;
  return static_cast<uint32_t>(user->uid);
}

std::optional<uint32_t> DiveroriDeduve::RecheckConsoleUid() {
  if (deps_.console_uid) return deps_.console_uid();
  auto user = vantorell::mac::ProcessConsoleUserSource().Recheck();
  if (!user || user->uid == 0) return std::nullopt;
  return static_cast<uint32_t>(user->uid);
}

// The upload half of each pass: roll-ups, the next event batch and the
// current raw pull's replay.
int DiveroriDeduve::DoReport() {
  if (config_.offline_mode) return 0;
  if (!sync_client_ready_) return -1;
  if (!deps_.report_pass) return 0;
  vantorell::ReportSettings settings;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings.event_batch_size = settings_.event_batch_size;
    settings.event_rollup_enabled = settings_.event_rollup_enabled;
    settings.event_rollup_min_count = settings_.event_rollup_min_count;
    settings.local_policy_audit_upload = settings_.local_policy_audit_upload;
  }
  return deps_.report_pass(policy_sync_, device_uid_, settings, WallNow());
}
