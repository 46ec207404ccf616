// Self-update orchestration on the main loop: announcements from the sync
// reply to the updater, the updater's progress as events, and the installer
// helper launched for a verified package and reaped when it ends.
#include <unistd.h>

#include <string>

#include "daemon/core/base/enforcement_event.h"
#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/update/installer_launcher.h"
#include "shared/time/utc_text.h"

namespace {

// Updater states as the update service reports them.
constexpr int kUpdateDownloading = 2;
constexpr int kUpdateVerifying = 3;
constexpr int kUpdateInstalling = 4;
constexpr int kUpdateFailed = 5;

// Announcement outcomes.
constexpr int kAnnouncementAccepted = 0;
constexpr int kAnnouncementRetry = 1;
constexpr int kAnnouncementUnsafeVersion = 3;
constexpr int kAnnouncementNoSize = 4;

// The helper as the daemon launches it: beside the daemon, with the
// daemon's root and keys folder.
vantorell::update::HelperLaunchOptions HelperOptions(const std::string& package_keys_dir) {
  vantorell::update::HelperLaunchOptions options;
  options.extra_environment = vantorell::update::HelperEnvironmentFor(package_keys_dir);
  return options;
}

}  // namespace

void DiveroriDeduve::EmitUpdateEvent(const std::string& type, const std::string& version, const std::string& detail) {
  vantorell::EnforcementEvent event;
  event.event_type = type;
  event.timestamp = vantorell::utc_text::FormatString(WallNow());
  event.parent_path = "vantorell-guardian";
  event.target_path = detail.empty() ? version : version + " " + detail;
  event.action = "logged";
  event.working_mode = 0;
  OnBackendEvent(event);
}

void DiveroriDeduve::RefuseUpdateVersion(const std::string& version, const std::string& problem) {
  deps_.updates->ResetUpdaterToIdle();
  update_refused_version_ = version;
  EmitUpdateEvent("agent_update_failed", version, "launcher: " + problem + "; final for " + version);
}

void DiveroriDeduve::OnAgentUpdateAnnounced(const vantorell::SyncPolicyResponse& reply) {
  if (!deps_.updates || !updater_created_) return;
  const std::string& version = reply.target_version;
  // Its helper could not be run: the same announcement changes nothing, so
  // every sync neither downloads the package again nor records it again.
  if (!update_refused_version_.empty() && version == update_refused_version_) return;
  int outcome = kAnnouncementNoSize;
  if (reply.size_bytes > 0) {
    outcome = deps_.updates->OnAnnouncement(version, reply.download_url, reply.sha256,
                                            static_cast<uint64_t>(reply.size_bytes), reply.jitter_seconds);
  }
  if (outcome == kAnnouncementNoSize) {
    EmitUpdateEvent("agent_update_rejected", version, "size_bytes out of range");
  } else if (outcome == kAnnouncementUnsafeVersion) {
    EmitUpdateEvent("agent_update_rejected", version, "unsafe target_version");
  } else if (outcome == kAnnouncementAccepted || outcome == kAnnouncementRetry) {
    // Checked before a byte is downloaded (the updater starts on a later
    // pass of this loop): a package its helper may not install is never
    // fetched.
    const std::string problem = vantorell::update::HelperRefusal(HelperOptions(config_.package_keys_dir));
    if (!problem.empty()) {
      RefuseUpdateVersion(version, problem);
    } else if (outcome == kAnnouncementAccepted) {
      EmitUpdateEvent("agent_update_announced", version, "");
    }
  }
}

void DiveroriDeduve::ReapUpdateHelpers() {
  std::vector<long> running;
  for (long pid : update_helper_pids_) {
    int status = -1;
    if (!vantorell::update::ReapHelperIfExited(pid, &status)) {
      running.push_back(pid);
    } else if (status < 0) {
      log_printf("agent_update: helper pid=%ld is not a child of this process (already reaped); no longer tracked\n",
                 pid);
    } else if (status == 99 || status == 2) {
      log_printf("agent_update: helper pid=%ld exited with status %d; no result was written, the next daemon "
                 "start retries\n",
                 pid, status);
    } else {
      log_printf("agent_update: helper pid=%ld exited with status %d\n", pid, status);
    }
  }
  update_helper_pids_.swap(running);
}

void DiveroriDeduve::PollUpdater() {
  ReapUpdateHelpers();
  deps_.updates->PollUpdater();
  const vantorell::IUpdateService::UpdaterStatus status = deps_.updates->GetUpdaterStatus();
  if (status.attempts != last_reported_update_attempts_) {
    last_reported_update_attempts_ = status.attempts;
    reported_update_stages_ = 0;
  }
  // Each state of this attempt is reported once and in order, also those the
  // worker passed through between two polls.
  const std::string& version = status.target_version;
  for (int stage : {kUpdateDownloading, kUpdateVerifying, kUpdateInstalling, kUpdateFailed}) {
    const uint32_t bit = 1u << stage;
    if (!(status.stages & bit) || (reported_update_stages_ & bit)) continue;
    reported_update_stages_ |= bit;
    switch (stage) {
      case kUpdateDownloading:
        EmitUpdateEvent("agent_update_downloading", version, "");
        break;
      case kUpdateVerifying:
        EmitUpdateEvent("agent_update_verifying", version, "");
        break;
      case kUpdateInstalling:
        EmitUpdateEvent("agent_update_installing", version, "");
        if (status.state == kUpdateInstalling) LaunchUpdateHelper(status);
        break;
      default:
        EmitUpdateEvent("agent_update_failed", version, status.last_error);
        break;
    }
  }
}

void DiveroriDeduve::LaunchUpdateHelper(const vantorell::IUpdateService::UpdaterStatus& status) {
  const vantorell::update::InstallerLaunchResult launch = vantorell::update::LaunchInstallerHelper(
      status.package_path, status.sha256, status.target_version, HelperOptions(config_.package_keys_dir));
  if (launch.refused) {
    // Changed since the announcement was checked: the package waits for
    // nothing any more.
    ::unlink(status.package_path.c_str());
    RefuseUpdateVersion(status.target_version, launch.error);
    return;
  }
  if (!launch.launched) {
    EmitUpdateEvent("agent_update_failed", status.target_version, "launcher: " + launch.error);
    // A later announcement can start over.
    deps_.updates->ResetUpdaterToIdle();
    return;
  }
  log_printf("agent_update: helper pid=%ld for version=%s; running on until macOS replaces this version\n",
             static_cast<long>(launch.pid), status.target_version.c_str());
  if (launch.pid > 0) update_helper_pids_.push_back(static_cast<long>(launch.pid));
}
