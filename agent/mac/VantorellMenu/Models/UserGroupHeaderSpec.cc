#include "VantorellMenu/Models/UserGroupHeaderSpec.h"

#include <cctype>

namespace vantorell::menu {

UserGroupHeaderSpec UserGroupHeaderSpec::of(const UserGroupSummary& summary) {
  UserGroupHeaderSpec spec;
  spec.state = {summary.enabledCount, summary.memberCount};
  spec.switchToolTip = spec.state.groupHelp();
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
