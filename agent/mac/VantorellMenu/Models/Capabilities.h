// The rights the main window derives from the application state each render.
#pragma once

#include <cstdint>

#include "VantorellMenu/Models/AppState.h"
#include "VantorellMenu/Models/Edition.h"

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
  // The daemon holds saved rules it would not send: the lists show that
  // instead of rules, and nothing edits them (the window sets it).
  bool policyUnreadable = false;

  static ModeCapabilities derive(const AppState& state);
  static ModeCapabilities allDisabled(Edition edition, bool breakGlass);

  friend bool operator==(const ModeCapabilities&, const ModeCapabilities&) = default;
};

}  // namespace vantorell::menu
