/*
 * Gives each first-run state its case name as fixed text; the switch has no default, so a compiler
 * that warns about unhandled enumerators can point out a new Kind.
 */
#include "VantorellMenu/NetworkFilter/FirstRunUiState.h"

namespace vantorell::menu {

const char* FirstRunUiStateName(FirstRunUiState::Kind kind) {
  switch (kind) {
    case FirstRunUiState::Kind::notStarted: return "notStarted";
    case FirstRunUiState::Kind::inProgress: return "inProgress";
    case FirstRunUiState::Kind::ready: return "ready";
    case FirstRunUiState::Kind::daemonUnreachable: return "daemonUnreachable";
    case FirstRunUiState::Kind::activationDenied: return "activationDenied";
    case FirstRunUiState::Kind::activationTimeout: return "activationTimeout";
    case FirstRunUiState::Kind::enableFailed: return "enableFailed";
  }
  // Reached only by a value outside the enumerators.
  return "enableFailed";
}

}  // namespace vantorell::menu
