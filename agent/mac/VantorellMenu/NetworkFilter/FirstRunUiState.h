// How far the network filter's first run got: what the popover, its
// first-run banner and the setup checklist show.
#pragma once

#include <string>

namespace vantorell::menu {

struct FirstRunUiState {
  enum class Kind {
    notStarted,         // no run yet
    inProgress,         // a run is going on
    ready,              // extension activated, configuration switched on
    daemonUnreachable,  // no compiled state from the daemon within the budget
    activationDenied,   // the user refused the extension
    activationTimeout,  // the activation request gave no answer in time
    enableFailed,       // any other failure; `message` says which
  };
  Kind kind = Kind::notStarted;
  std::string message;  // enableFailed only

  static FirstRunUiState enableFailed(std::string message) { return {Kind::enableFailed, std::move(message)}; }
  friend bool operator==(const FirstRunUiState&, const FirstRunUiState&) = default;
};

// The case name ("ready", "enableFailed", …), for logs and tests.
const char* FirstRunUiStateName(FirstRunUiState::Kind kind);

}  // namespace vantorell::menu
