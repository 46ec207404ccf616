/*
 * Dispatches on the step's grant kind: two kinds first fire a service callback and then open the
 * step's pane. The result reports the pane alone, so a started activation can still return false.
 */
#include "VantorellMenu/Onboarding/SetupGrant.h"

namespace vantorell::menu {

bool PerformSetupGrant(const SetupStep& step, const SetupGrantServices& services) {
  auto open = [&](const std::optional<std::string>& url) {
    return url && services.openURL && services.openURL(*url);
  };
  switch (step.grant.kind) {
    case GrantKind::Kind::none: return false;
    case GrantKind::Kind::openPane: return open(step.grant.url);
    case GrantKind::Kind::submitSEActivation:
      if (services.requestActivation) services.requestActivation();
      return open(step.actionURL);
    case GrantKind::Kind::activateNetfilter:
      if (services.runFirstRunAndStartRelay) services.runFirstRunAndStartRelay();
      return open(step.actionURL);
  }
  return false;
}

}  // namespace vantorell::menu
