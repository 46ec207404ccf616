// The rights the main window derives from the application state each render.
#pragma once

#include <cstdint>

#include "VantorellMenu/Models/AppState.h"
#include "VantorellMenu/Models/Edition.h"
#include "VantorellMenu/Models/PolicyReadState.h"

namespace vantorell::menu {

struct ModeCapabilities {
  bool canEditDenyRules = false;
  bool canSoftDisableRules = false;
  Edition edition = Edition::unknown;
  bool isBreakGlassActive = false;
  bool canStartBreakGlass = false;
  bool canEndBreakGlass = false;
  bool writesAvailable = false;
  bool breakGlassRequiresFreshAuth = true;
  bool defaultActionChangeRequiresFreshAuth = true;
  bool massDeleteRequiresFreshAuth = true;
  bool supportsMergedPolicy = false;
  int64_t pathGrammar = 1;
  bool canUseRuleLibrary = false;
  // How far the saved rules are read. Until they are, the lists say so
  // instead of showing rules, and nothing edits them: the window and each
  // rule tab stamp it from the policy model they read (withHeldRules).
  PolicyReadState heldRules = PolicyReadState::read;

  static ModeCapabilities derive(const AppState& state);
  // These rights with the saved rules in `held`: no edit right unless read.
  ModeCapabilities withHeldRules(PolicyReadState held) const;
  static ModeCapabilities allDisabled(Edition edition, bool breakGlass);

  friend bool operator==(const ModeCapabilities&, const ModeCapabilities&) = default;
};

}  // namespace vantorell::menu
