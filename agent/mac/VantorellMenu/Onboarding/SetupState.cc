/*
 * Turns the shared status models into the ordered checklist. compute() builds a fresh set on every
 * call: one helper each for the extension, Full Disk Access and the filter, with the enforcement
 * rows made in place. Later steps depend on earlier facts: Full Disk Access needs an activated
 * extension before it asks for anything, and the filter is offered only when protection is on.
 * SayWorkingMode() then amends a finished set, so it has to run after compute().
 */
#include "VantorellMenu/Onboarding/SetupState.h"

#include <cstdlib>

#include "VantorellMenu/Models/SettingsDeepLink.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Utilities/MacOSVersion.h"

namespace vantorell::menu {

// The pointer refers into the vector, so it is good only until steps changes or the set goes away.
const SetupStep* SetupStepSet::step(const std::string& id) const {
  for (const SetupStep& s : steps) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

namespace SetupState {
namespace {

using Status = SetupStep::Status;
using SEKind = SystemExtensionState::Status::Kind;
constexpr const char* kNeedsFullDiskAccess = "needs_full_disk_access";

// atoi stops at the first character that is not a digit, so "15.3.1" gives 15; text that does not
// begin with a number gives 0.
std::string extensionsPane() {
  // The major version is the text before the first dot.
  return SettingsDeepLink::endpointSecurityExtensions(std::atoi(RunningMacOSVersion().c_str()));
}

// The step starts as inProgress, so a pending activation or a removal needs only a note. The label
// and the grant are set together, since the label makes the button and the grant is what it
// performs.
SetupStep extensionStep(const SystemExtensionState::Status& se, bool rebootRequired) {
  SetupStep s{"se", "Approve the Security Extension",
              "Orvane's protection runs as a macOS system extension you approve once.",
              Status::inProgress, extensionsPane(), std::nullopt, std::nullopt, GrantKind::none()};
  switch (se.kind) {
    case SEKind::activated: s.status = Status::satisfied; break;
    case SEKind::unknown:
    case SEKind::notActivated:
      s.status = Status::needsAction;
      s.actionLabel = "Grant";
      s.grant = GrantKind::submitSEActivation();
      break;
    case SEKind::activationPending:
      if (rebootRequired) s.note = "Restart to finish";
      break;
    case SEKind::uninstalling: s.note = "Removing\u2026"; break;
    case SEKind::failed:
      s.status = Status::needsAction;
      s.actionLabel = "Retry";
      s.grant = GrantKind::submitSEActivation();
      s.note = se.error.description;
      break;
  }
  return s;
}

// Starts as notApplicable and stays so until the extension is activated, unless protection already
// works, which proves the access was given.
SetupStep fullDiskAccessStep(const ProtectionState& protection, bool activated) {
  SetupStep s{"fda", "Grant Full Disk Access",
              "Orvane's background service needs Full Disk Access (or a macOS privacy permission) to monitor file and "
              "process activity. Without it it cannot start.",
              Status::notApplicable, SettingsDeepLink::kFullDiskAccess, std::nullopt, std::nullopt, GrantKind::none()};
  switch (protection.kind) {
    case ProtectionState::Kind::protectedNow: s.status = Status::satisfied; break;
    case ProtectionState::Kind::undetermined:
    case ProtectionState::Kind::notKnownYet:
      if (activated) s.status = Status::inProgress;
      break;
    case ProtectionState::Kind::notProtected:
      // Only this setup state asks for the access. With any other one the step stays notApplicable
      // and compute() adds the enforcement_unavailable row instead, so the two never ask for
      // action together.
      if (activated && protection.setupState == kNeedsFullDiskAccess) {
        s.status = Status::needsAction;
        s.actionLabel = "Open Full Disk Access";
        s.grant = GrantKind::openPane(SettingsDeepLink::kFullDiskAccess);
      }
      break;
  }
  return s;
}

SetupStep netfilterStep(const FirstRunUiState& netfilter, bool isProtected) {
  SetupStep s{"netfilter", "Approve the Network Filter",
              "Network rules require approving Orvane's network filter extension.",
              Status::notApplicable, extensionsPane(), std::nullopt, std::nullopt, GrantKind::none()};
  using NF = FirstRunUiState::Kind;
  // Has to come before the switch, where a ready filter returns as satisfied and the relay error
  // would go unseen.
  if (netfilter.kind == NF::ready && netfilter.relayError) {
    // Approved and on: what is missing is the rules, and Retry reaches for
    // them again. The reason stays until a state gets through.
    s.title = "Deliver the Network Rules";
    s.why = "The network filter is on, but the daemon's network rules are not reaching it.";
    s.status = Status::needsAction;
    s.actionLabel = "Retry";
    s.grant = GrantKind::activateNetfilter();
    s.note = netfilter.relayError;
    return s;
  }
  switch (netfilter.kind) {
    // Ready and inProgress return before the protection check, so a filter that is already on or
    // under way keeps its status even while the daemon does not enforce.
    case NF::ready: s.status = Status::satisfied; return s;
    case NF::inProgress: s.status = Status::inProgress; return s;
    case NF::notStarted:
    case NF::daemonUnreachable:
    case NF::activationDenied:
    case NF::activationTimeout:
    case NF::enableFailed: break;
  }
  // The filter is offered only once the daemon enforces.
  if (!isProtected) return s;
  s.status = Status::needsAction;
  s.actionLabel = netfilter.kind == NF::notStarted ? "Grant" : "Retry";
  s.grant = GrantKind::activateNetfilter();
  // What failed, or why the daemon sent no state: in the user's sight.
  if (netfilter.kind == NF::enableFailed || !netfilter.message.empty()) s.note = netfilter.message;
  // A timeout with a message of its own keeps it from the line above; one without gets the fixed
  // reason, so the Retry button does not stand there unexplained.
  if (netfilter.kind == NF::activationTimeout && netfilter.message.empty()) s.note = kActivationTimedOutReason;
  return s;
}

}  // namespace

SetupStepSet compute(const SystemExtensionState::Status& seStatus, bool seRebootRequired,
                     const ProtectionState& protection, const FirstRunUiState& netfilter,
                     const std::optional<std::string>& setupReason, Edition /*edition*/) {
  const bool activated = seStatus.kind == SEKind::activated;
  const bool isProtected = protection.isProtected();
  SetupStepSet set;
  set.steps.push_back(extensionStep(seStatus, seRebootRequired));
  set.steps.push_back(fullDiskAccessStep(protection, activated));
  // The complement of the test in fullDiskAccessStep(): activated and not protected, for a reason
  // other than the missing access. The row is absent otherwise, so readers must expect
  // step("enforcement_unavailable") to be null.
  if (activated && protection.kind == ProtectionState::Kind::notProtected &&
      protection.setupState != kNeedsFullDiskAccess) {
    // The supplied reason wins; the raw setup state is the fallback, and with neither the row has
    // no note.
    std::optional<std::string> note = setupReason ? setupReason : protection.setupState;
    set.steps.push_back(SetupStep{"enforcement_unavailable", "Protection unavailable",
                                  "The protection service started but could not begin enforcement.",
                                  Status::needsAction, std::nullopt, std::nullopt, std::move(note), GrantKind::none()});
  }
  // Protection decides first, activation second: protected gives satisfied, activated but not
  // protected gives inProgress, and neither gives notApplicable.
  set.steps.push_back(SetupStep{"enforcement", "Protection running", "The background service is enforcing your policy.",
                                isProtected ? Status::satisfied : (activated ? Status::inProgress : Status::notApplicable),
                                std::nullopt, std::nullopt, std::nullopt, GrantKind::none()});
  set.steps.push_back(netfilterStep(netfilter, isProtected));
  // Looks at the filter's kind alone, so a relay error, which turns the netfilter row to
  // needsAction, does not close the gate.
  set.gateOpen = activated && isProtected && netfilter.kind == FirstRunUiState::Kind::ready;
  return set;
}

// Leaves the set as it is without a status or when there is no sentence to say. An enforcement
// step that is not satisfied keeps its note, because it does not claim to be enforcing.
void SayWorkingMode(SetupStepSet& set, const std::optional<DaemonStatus>& status) {
  if (!status) return;
  const auto notEnforcing = NotEnforcingSentence(*status);
  if (!notEnforcing) return;
  for (SetupStep& step : set.steps) {
    if (step.id == "enforcement" && step.status == Status::satisfied) step.note = *notEnforcing;
  }
}

// Without a default case, compilers can warn when a new status lacks a name; "?" covers values
// outside the enumeration.
const char* StatusName(SetupStep::Status status) {
  switch (status) {
    case Status::satisfied: return "satisfied";
    case Status::inProgress: return "inProgress";
    case Status::needsAction: return "needsAction";
    case Status::denied: return "denied";
    case Status::notApplicable: return "notApplicable";
  }
  return "?";
}

}  // namespace SetupState
}  // namespace vantorell::menu
