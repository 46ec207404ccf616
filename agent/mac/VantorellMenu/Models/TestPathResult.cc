#include "VantorellMenu/Models/TestPathResult.h"

namespace vantorell::menu {

TestPathResult TestPathResult::of(std::string_view input, const std::optional<PolicyTestSimulator::Hit>& hit,
                                  bool approximate) {
  TestPathResult r;
  if (hit) {
    r.kind = Kind::hit;
    r.ruleNumber = "#" + std::to_string(hit->index + 1);
    r.actionText = std::string(RuleActionText(hit->action));
    r.denies = hit->action == RuleAction::deny;
    r.qualifier = approximate ? "(approximate)" : "(simulated)";
    return r;
  }
  if (input.empty()) return r;
  r.kind = Kind::miss;
  r.missText = approximate ? "no rule matches \u00b7 logged (allow + record) (approximate)"
                           : "no rule matches \u00b7 logged (allow + record)";
  return r;
}

}  // namespace vantorell::menu
