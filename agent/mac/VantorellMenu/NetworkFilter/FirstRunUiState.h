// How far the network filter's first run got: what the popover, its
// first-run banner and the setup checklist show.
#pragma once

#include <optional>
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
    enableFailed,       // any other failure (a filter set up that went off
                        // included); `message` says which
  };
  Kind kind = Kind::notStarted;
  // enableFailed: what failed. daemonUnreachable: why the daemon, which
  // answered, sent no state, a sentence (empty when it could not be reached).
  // activationTimeout: what went unanswered and what Retry does.
  std::string message;
  // ready only: the filter is on, but the daemon's network states stopped
  // reaching its configuration; the relay's reason. Cleared when one does.
  std::optional<std::string> relayError = std::nullopt;

  static FirstRunUiState enableFailed(std::string message) { return {Kind::enableFailed, std::move(message), {}}; }
  static FirstRunUiState noStateFromDaemon(std::string why) { return {Kind::daemonUnreachable, std::move(why), {}}; }
  static FirstRunUiState relayFailed(std::string reason) { return {Kind::ready, {}, std::move(reason)}; }
  friend bool operator==(const FirstRunUiState&, const FirstRunUiState&) = default;
};

// The reason an activation that got no answer in time gives.
inline constexpr const char* kActivationTimedOutReason =
    "The system didn't answer the request to turn the network filter on in time. Retry asks again.";

// The case name ("ready", "enableFailed", …), for logs and tests.
const char* FirstRunUiStateName(FirstRunUiState::Kind kind);

}  // namespace vantorell::menu
