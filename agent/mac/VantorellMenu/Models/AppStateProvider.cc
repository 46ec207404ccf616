/*
 * Turns each status poll into a fresh AppState, stores it as the current one and hands it to the
 * observers in the order they registered. Two things outlive a poll: the last known edition, which
 * fills in when a poll can't tell, and the break-glass state, which arrives separately through
 * setBreakGlass().
 */
#include "VantorellMenu/Models/AppStateProvider.h"

#include <string>

namespace vantorell::menu {

void AppStateProvider::update(const std::optional<DaemonStatus>& status,
                              const std::optional<OrgPolicy>& orgPolicy, DaemonHealth health) {
  Edition edition = status ? EditionFrom(status->standalone) : Edition::unknown;
  // A poll without a status gives unknown here; the remembered edition then stands in, so a
  // personal Mac stays personal while its daemon is silent.
  if (edition != Edition::unknown) {
    lastKnownEdition_ = edition;
  } else if (lastKnownEdition_ != Edition::unknown) {
    edition = lastKnownEdition_;
  }

  // Built from defaults, not from current_: without a status, the version, verbs and settings of
  // the previous poll do not linger.
  AppState next;
  switch (health) {
    case DaemonHealth::healthy: next.daemon.status = DaemonHealthState::healthy; break;
    case DaemonHealth::degraded: next.daemon.status = DaemonHealthState::degraded; break;
    case DaemonHealth::offline: next.daemon.status = DaemonHealthState::stopped; break;
  }
  if (status) {
    next.daemon.ctlVerbs = status->ctlVerbs.value_or(std::vector<std::string>{});
    next.daemon.pathGrammar = status->effectivePathGrammar();
    next.settings.workingMode = status->workingMode;
    next.settings.heartbeatInterval = status->heartbeatInterval;
    next.policy.orgPolicyVersion = "v" + std::to_string(status->policyVersion);
    next.policy.serverLinkStatus = status->serverLinkStatus;
  }
  const OrgPolicy::AgentSettings* settings =
      (orgPolicy && orgPolicy->agentSettings) ? &*orgPolicy->agentSettings : nullptr;
  next.settings.breakGlassEnabled = settings ? settings->breakGlassEnabled : true;
  next.settings.localPolicyAuditUpload = settings ? settings->localPolicyAuditUpload.value_or(false) : false;
  next.policy.edition = edition;
  // The status poll knows nothing of a pause: the break-glass view model's
  // refreshed state is carried into every rebuild.
  next.breakGlass = breakGlass_;

  // Stored before the observers run, so one that reads current() sees the state it was handed.
  current_ = std::move(next);
  for (const Observer& o : observers_) o(current_);
}

void AppStateProvider::setBreakGlass(const BreakGlassStatus& breakGlass) {
  breakGlass_ = breakGlass;
  current_.breakGlass = breakGlass;
  for (const Observer& o : observers_) o(current_);
}

}  // namespace vantorell::menu
