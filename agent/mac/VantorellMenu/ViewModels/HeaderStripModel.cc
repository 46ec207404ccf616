#include "VantorellMenu/ViewModels/HeaderStripModel.h"

namespace vantorell::menu {
namespace {

const char* HealthName(DaemonHealthState s) {
  switch (s) {
    case DaemonHealthState::healthy: return "healthy";
    case DaemonHealthState::degraded: return "degraded";
    case DaemonHealthState::stopped: return "stopped";
  }
  return "stopped";
}

}  // namespace

std::string FormatBreakGlassRemaining(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds >= 300) return std::to_string((seconds + 59) / 60) + " min";
  int64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

HeaderStripModel HeaderStripModel::make(const AppState& state, const ModeCapabilities& caps,
                                        const std::optional<std::string>& errorMessage, int64_t nowUnix) {
  HeaderStripModel m;
  m.daemon = state.daemon.status;
  m.daemonText = std::string("Daemon ") + HealthName(state.daemon.status);
  m.showPersonalBadge = caps.edition == Edition::personal;
  if (caps.edition == Edition::team) {
    // "synced" only where the daemon says its link is up: a device that never
    // reached its server, or whose syncs fail, is not told it is in step.
    // A status not being read now (the service stopped, or answering without
    // it) says nothing of the link as it is.
    const std::optional<std::string>& link = state.policy.serverLinkStatus;
    const bool current = state.daemon.status == DaemonHealthState::healthy;
    const std::string sync = !link || !current ? "sync not known" : *link == "ok" ? "synced" : "not synced";
    m.orgPolicy = state.policy.orgPolicyVersion + " \u00b7 " + sync +
                  (state.policy.orgPolicyLastSync.empty() ? "" : " " + state.policy.orgPolicyLastSync);
  }
  m.errorMessage = errorMessage;
  m.tinted = caps.isBreakGlassActive;
  if (caps.isBreakGlassActive) {
    m.breakGlass = BreakGlassAction::countdown;
    m.countdownText =
        "BREAK-GLASS \u00b7 " + FormatBreakGlassRemaining(state.breakGlass.secondsRemaining(nowUnix));
    m.endNowEnabled = caps.canEndBreakGlass;
  } else if (caps.canStartBreakGlass) {
    m.breakGlass = BreakGlassAction::start;
  } else if (state.settings.breakGlassEnabled) {
    m.breakGlass = BreakGlassAction::startDisabled;
  }
  return m;
}

}  // namespace vantorell::menu
