// The one result line of the test-path bar: the first matching rule of the
// tab (its 1-based position, its action, whether the simulation is only
// approximate), the "no rule matches" line, why no rule can be tested (the
// saved rules not read), or nothing for an empty field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "VantorellMenu/Models/PolicyTestSimulator.h"

namespace vantorell::menu {

struct TestPathResult {
  enum class Kind { nothing, hit, miss, unavailable };
  Kind kind = Kind::nothing;
  std::string ruleNumber;  // hit: "#" + (index + 1)
  std::string actionText;  // hit: "allow" or "deny"
  bool denies = false;     // hit: chip in the bad colour, else ok
  std::string qualifier;   // hit: "(approximate)" or "(simulated)"
  std::string missText;    // miss and unavailable: the warning line

  static constexpr std::string_view kMatchesLabel = "matches rule";

  // A hit shows whatever the input; without one, an input of any character
  // (spaces too) gives the miss line.
  // `volumesCut`: approximate because the daemon's volume list was cut, which the qualifier says.
  static TestPathResult of(std::string_view input, const std::optional<PolicyTestSimulator::Hit>& hit,
                           bool approximate, bool volumesCut = false);
  // No rules to test against: `line` for any input, nothing for none.
  static TestPathResult unavailable(std::string_view input, std::string line);
  friend bool operator==(const TestPathResult&, const TestPathResult&) = default;
};

}  // namespace vantorell::menu
