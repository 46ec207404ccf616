// The uninstall notice of the team edition: on request of a root client
// (the `uninstalling` verb) and at shutdown when the application bundle is
// being deleted.
#include <unistd.h>

#include <chrono>
#include <string>

#include "daemon/core/base/logger.h"
#include "daemon/core/diverori_deduve.h"
#include "daemon/core/uninstall_watch.h"
#include "daemon/ctl/ctl_server.h"

namespace {

// Compared as exact text with the extension version found in the bundle. If the two differ while
// the app is present, the shutdown watch ends as an upgrade and no notice goes out.
constexpr const char kOwnVersion[] = "1.3.0";

enum UninstallNoticeResult { kSent = 0, kNotTeam = 1, kOffline = 2, kNotEnrolled = 3, kNoInstance = 4, kFailed = 5 };

int64_t SteadyNowMs() {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

// Runs the local checks first, so a personal, offline or unenrolled daemon never contacts the
// server. The status is zeroed up front and stays 0 on each of those early returns.
int DiveroriDeduve::SendUninstallNotice(int* http_status) {
  if (http_status) *http_status = 0;
  if (config_.edition == kEditionPersonal) return kNotTeam;
  if (config_.offline_mode) return kOffline;
  if (!IsEnrolled()) return kNotEnrolled;
  if (instance_id_.empty()) return kNoInstance;
  int status = 0;
  const int rc = policy_sync_.PostUninstalling(instance_id_, &status);
  // Copied before rc is tested, so a failed post still hands its HTTP status to the caller.
  if (http_status) *http_status = status;
  if (rc != 0) {
    log_printf("uninstall notice: not recorded (rc=%d, http=%d)\n", rc, status);
    return kFailed;
  }
  log_printf("uninstall notice: recorded by the server\n");
  return kSent;
}

// A notice that does not apply is still ok:true with a reason; only a failed post reaches the
// default branch. With a status of 503, that reply ends in "http_status":503}.
std::string DiveroriDeduve::HandleUninstalling() {
  int status = 0;
  switch (SendUninstallNotice(&status)) {
    case kSent: return "{\"ok\":true,\"sent\":true}";
    case kNotTeam: return "{\"ok\":true,\"sent\":false,\"reason\":\"not_team\"}";
    case kOffline: return "{\"ok\":true,\"sent\":false,\"reason\":\"offline_mode\"}";
    case kNotEnrolled: return "{\"ok\":true,\"sent\":false,\"reason\":\"not_enrolled\"}";
    case kNoInstance: return "{\"ok\":true,\"sent\":false,\"reason\":\"no_instance\"}";
    default:
      return "{\"ok\":false,\"sent\":false,\"reason\":\"failed\",\"http_status\":" + std::to_string(status) + "}";
  }
}

// Repeats the conditions of SendUninstallNotice before anything else, because the watch below
// blocks shutdown for about 1.5 seconds and would be wasted if no notice could be sent.
void DiveroriDeduve::NotifyIfUninstalledAtShutdown() {
  if (config_.edition == kEditionPersonal || config_.offline_mode || instance_id_.empty() || !IsEnrolled()) {
    return;
  }
  const std::string exe = PeerCred::ExePath(static_cast<int32_t>(::getpid()));
  if (exe.empty()) {
    log_printf("shutdown: not an uninstall (own executable path unknown)\n");
    return;
  }
  // An uninstaller first strips the daemon's execute bit; an ordinary stop
  // leaves it, and then nothing is watched.
  if (!vantorell::ExecutableLostExecuteBit(exe)) {
    log_printf("shutdown: not an uninstall (execute bit intact or executable unreadable)\n");
    return;
  }
  // Steady time, so a change of the wall clock cannot distort the logged duration.
  const int64_t start = SteadyNowMs();
  const vantorell::UninstallWatchOutcome outcome = vantorell::WatchForUninstall(
      kOwnVersion, deps_.uninstall_watch_probes ? deps_.uninstall_watch_probes()
                                                : vantorell::ProductionUninstallWatchProbes());
  const long long elapsed = static_cast<long long>(SteadyNowMs() - start);
  if (outcome == vantorell::UninstallWatchOutcome::kRemoved) {
    log_printf("shutdown: app removed (%lld ms) — sending the uninstall notice\n", elapsed);
    // The result is not used: shutdown goes on either way, and a failed post is logged inside the
    // call.
    SendUninstallNotice();
    return;
  }
  log_printf("shutdown: execute bit cleared but not an uninstall (%s, %lld ms)\n",
             outcome == vantorell::UninstallWatchOutcome::kUpgrade ? "upgrade" : "app still installed", elapsed);
}
