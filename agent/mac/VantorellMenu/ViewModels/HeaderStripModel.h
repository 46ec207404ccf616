// What the main window's header strip shows, from the application state, the
// capabilities derived from it and the window's inline error. Pure; the strip
// widget only lays it out. Recomputed at every render, so the countdown
// advances as often as the window renders the strip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VantorellMenu/Models/AppState.h"
#include "VantorellMenu/Models/Capabilities.h"

namespace vantorell::menu {

struct HeaderStripModel {
  enum class BreakGlassAction { none, start, startDisabled, countdown };

  DaemonHealthState daemon = DaemonHealthState::stopped;
  std::string daemonText;              // "Daemon healthy"
  bool showPersonalBadge = false;
  std::optional<std::string> orgPolicy;  // "v7 · synced 2026-…" in a team installation
  std::optional<std::string> errorMessage;
  BreakGlassAction breakGlass = BreakGlassAction::none;
  std::string countdownText;  // "BREAK-GLASS · 5 min" while counting down
  bool endNowEnabled = false;
  bool tinted = false;  // the strip is tinted while break glass runs

  static HeaderStripModel make(const AppState& state, const ModeCapabilities& caps,
                               const std::optional<std::string>& errorMessage, int64_t nowUnix);
};

// 300 s and more: whole minutes rounded up ("5 min"); below: "m:ss"; never
// below "0:00".
std::string FormatBreakGlassRemaining(int64_t seconds);

}  // namespace vantorell::menu
