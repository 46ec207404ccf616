#include "VantorellMenu/Models/TestPathResult.h"

namespace vantorell::menu {

TestPathResult TestPathResult::of(std::string_view input, const std::optional<PolicyTestSimulator::Hit>& hit,
                                  bool approximate, bool volumesCut) {
  TestPathResult r;
  const std::string approximateText =
      volumesCut ? "(approximate \u00b7 not every volume was listed)" : "(approximate)";
  if (hit) {
    r.kind = Kind::hit;
    r.ruleNumber = "#" + std::to_string(hit->index + 1);
    r.actionText = std::string(RuleActionText(hit->action));
    r.denies = hit->action == RuleAction::deny;
    r.qualifier = approximate || volumesCut ? approximateText : "(simulated)";
    return r;
  }
  if (input.empty()) return r;
  r.kind = Kind::miss;
  r.missText = "no rule matches \u00b7 logged (allow + record)";
  if (approximate || volumesCut) r.missText += " " + approximateText;
  return r;
}

TestPathResult TestPathResult::unavailable(std::string_view input, std::string line) {
  TestPathResult r;
  if (input.empty()) return r;
  r.kind = Kind::unavailable;
  r.missText = std::move(line);
  return r;
}

}  // namespace vantorell::menu
