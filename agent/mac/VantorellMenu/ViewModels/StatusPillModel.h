// What the popover's status pill says and in which colour, for the status
// the popover header chose. `connecting`: no daemon has answered yet;
// `checking`: a daemon answered but refused the status, none read yet, so
// neither protected nor not is known (a grey pill, like connecting).
// `learning`: protected, but denies are recorded, not refused; `modeNotKnown`:
// a working mode this version does not know, which is not enforcing either.
#pragma once

#include <string>

namespace vantorell::menu {

struct StatusPillStatus {
  enum class Kind { breakglass, enforce, learning, modeNotKnown, degraded, offline, connecting, checking, setupNeeded };
  Kind kind = Kind::connecting;
  std::string remaining = {};  // breakglass only: the time left, formatted by the caller
  friend bool operator==(const StatusPillStatus&, const StatusPillStatus&) = default;
};

// The palette token that colours the pill.
enum class PillTone { ok, warn, bad, textDim };

inline std::string StatusPillLabel(const StatusPillStatus& s) {
  switch (s.kind) {
    case StatusPillStatus::Kind::breakglass: return "Break-glass \u00B7 " + s.remaining;
    case StatusPillStatus::Kind::enforce: return "Enforce";
    case StatusPillStatus::Kind::learning: return "Learning";
    case StatusPillStatus::Kind::modeNotKnown: return "Mode not known";
    case StatusPillStatus::Kind::degraded: return "Degraded";
    case StatusPillStatus::Kind::offline: return "Offline";
    case StatusPillStatus::Kind::connecting: return "Connecting\u2026";
    case StatusPillStatus::Kind::checking: return "Checking\u2026";
    case StatusPillStatus::Kind::setupNeeded: break;
  }
  return "Not protected";
}

inline PillTone StatusPillTone(const StatusPillStatus& s) {
  switch (s.kind) {
    case StatusPillStatus::Kind::breakglass:
    case StatusPillStatus::Kind::offline: return PillTone::bad;
    case StatusPillStatus::Kind::enforce: return PillTone::ok;
    case StatusPillStatus::Kind::learning:
    case StatusPillStatus::Kind::modeNotKnown:
    case StatusPillStatus::Kind::degraded:
    case StatusPillStatus::Kind::setupNeeded: return PillTone::warn;
    case StatusPillStatus::Kind::connecting:
    case StatusPillStatus::Kind::checking: break;
  }
  return PillTone::textDim;
}

}  // namespace vantorell::menu
