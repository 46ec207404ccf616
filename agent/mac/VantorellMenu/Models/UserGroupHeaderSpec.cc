#include "VantorellMenu/Models/UserGroupHeaderSpec.h"

#include <cctype>

namespace vantorell::menu {

std::string GroupSwitchState::partlyOnNote() const {
  if (!isPartlyOn()) return {};
  return std::to_string(enabledCount) + " of " + std::to_string(memberCount) + " on";
}

UserGroupHeaderSpec UserGroupHeaderSpec::of(const UserGroupSummary& summary) {
  UserGroupHeaderSpec spec;
  spec.state = {summary.enabledCount, summary.memberCount};
  if (spec.state.isOff()) {
    spec.switchToolTip = "Group disabled (soft-off)";
  } else if (spec.state.enabledCount < spec.state.memberCount) {
    spec.switchToolTip = "Group partly enabled";
  } else {
    spec.switchToolTip = "Group enabled";
  }
  spec.switchAccessible = "Rule group " + summary.label;
  spec.menuAccessible = "Actions for group " + summary.label;
  spec.countText = std::to_string(summary.memberCount);
  spec.greyed = summary.enabledCount <= 0;
  spec.badgeChoice = summary.action;
  if (summary.action) {
    std::string_view raw = RuleActionChoices::displayLabel(*summary.action);
    for (char c : raw) spec.badgeText.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  } else {
    spec.badgeText = "MIXED";
  }
  return spec;
}

}  // namespace vantorell::menu
