// The setup checklist: the steps a Mac needs before Orvane protects it (the
// daemon extension, Full Disk Access, enforcement, the network filter), each
// with its status, explanation and at most one action, and the one flag that
// says setup is complete. Pure: every reader (launch check, popover, setup
// window, onboarding coordinator) recomputes it from the same shared models,
// so this is the single definition of a completed setup.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/GrantKind.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/NetworkFilter/FirstRunUiState.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"

namespace vantorell::menu {

struct SetupStep {
  // Never produced by the checklist; the window draws it like needsAction
  // without a button.
  enum class Status { satisfied, inProgress, needsAction, denied, notApplicable };

  std::string id;  // "se", "fda", "enforcement_unavailable", "enforcement", "netfilter"
  std::string title;
  std::string why;
  Status status = Status::notApplicable;
  std::optional<std::string> actionURL;    // the settings pane that belongs to the step
  std::optional<std::string> actionLabel;  // no label: no button
  std::optional<std::string> note;         // progress or error detail under the explanation
  GrantKind grant;

  friend bool operator==(const SetupStep&, const SetupStep&) = default;
};

struct SetupStepSet {
  std::vector<SetupStep> steps;  // display order
  bool gateOpen = false;         // extension activated, protected and the filter ready

  const std::vector<SetupStep>& visibleSteps() const { return steps; }
  // The step with that id, or none.
  const SetupStep* step(const std::string& id) const;

  friend bool operator==(const SetupStepSet&, const SetupStepSet&) = default;
};

namespace SetupState {

// The edition is accepted so every caller passes the same facts; no step
// depends on it.
SetupStepSet compute(const SystemExtensionState::Status& seStatus, bool seRebootRequired,
                     const ProtectionState& protection, const FirstRunUiState& netfilter,
                     const std::optional<std::string>& setupReason, Edition edition);

// The enforcement step runs in any working mode, but only working mode 1
// blocks what the rules deny: in another its note says so, so the checklist
// never reads as enforcing while denies are only recorded.
void SayWorkingMode(SetupStepSet& set, const std::optional<DaemonStatus>& status);

// "satisfied", "inProgress", … for logs and tests.
const char* StatusName(SetupStep::Status status);

}  // namespace SetupState

}  // namespace vantorell::menu
