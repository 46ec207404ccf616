// What the network tab's test bar shows right of its field for the typed
// destination and the simulated hit: nothing, the no-match line, the rule
// number with its action and how faithful the simulation is, or why there
// are no rules to test against (the saved rules not read).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/Models/PolicyTestSimulator.h"

namespace vantorell::menu {

struct NetworkTestResult {
  enum class Kind { nothing, noMatch, hit, unavailable };
  Kind kind = Kind::nothing;
  std::string ruleNumber;  // "#1"
  std::string actionText;  // "allow" or "deny"
  bool isDeny = false;
  std::string fidelity;  // "(approximate)" or "(simulated)"
  std::string fidelityHelp;
  std::string unavailableLine;  // unavailable: why nothing is tested

  // `input` is tested for emptiness untrimmed: blanks alone show no match.
  static NetworkTestResult make(std::string_view input, const std::optional<PolicyTestSimulator::NetHit>& hit);
  // No rules to test against: `line` for any input, nothing for none.
  static NetworkTestResult unavailable(std::string_view input, std::string line);
};

namespace network_test_texts {
inline constexpr std::string_view kLabel = "Test connection";
inline constexpr std::string_view kNoMatch = "no rule matches · logged (allow + record)";
inline constexpr std::string_view kMatches = "matches rule";
inline constexpr std::string_view kPlaceholder = "api.example.com:443  or  10.0.0.5:5432";
inline constexpr std::string_view kApproximateHelp =
    "Approximate — daemon resolves hostnames to IPs at policy compile time. Real enforcement uses the resolved "
    "IP set; the test bar matches the hostname literally.";
}  // namespace network_test_texts

}  // namespace vantorell::menu
