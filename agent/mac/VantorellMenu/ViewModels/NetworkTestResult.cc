/*
 * Turns the typed text and an optional simulated hit into the fields the test bar draws, starting
 * each time from a default result so that fields foreign to the chosen kind stay empty.
 */
#include "VantorellMenu/ViewModels/NetworkTestResult.h"

namespace vantorell::menu {

NetworkTestResult NetworkTestResult::make(std::string_view input,
                                          const std::optional<PolicyTestSimulator::NetHit>& hit) {
  NetworkTestResult r;
  if (!hit) {
    r.kind = input.empty() ? Kind::nothing : Kind::noMatch;
    return r;
  }
  r.kind = Kind::hit;
  // The hit's index counts from zero and the label from one: index 0 shows as "#1".
  r.ruleNumber = "#" + std::to_string(hit->index + 1);
  r.isDeny = hit->action == RuleAction::deny;
  r.actionText = r.isDeny ? "deny" : "allow";
  r.fidelity = hit->approximate ? "(approximate)" : "(simulated)";
  if (hit->approximate) r.fidelityHelp = std::string(network_test_texts::kApproximateHelp);
  return r;
}

NetworkTestResult NetworkTestResult::unavailable(std::string_view input, std::string line) {
  NetworkTestResult r;
  if (input.empty()) return r;
  r.kind = Kind::unavailable;
  r.unavailableLine = std::move(line);
  return r;
}

}  // namespace vantorell::menu
