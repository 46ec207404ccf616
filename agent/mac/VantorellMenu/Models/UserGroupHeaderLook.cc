#include "VantorellMenu/Models/UserGroupHeaderLook.h"

#include <cctype>

namespace vantorell::menu {

UserGroupHeaderLook UserGroupHeaderLook::of(const UserGroupSummary& summary) {
  UserGroupHeaderLook look;
  look.state = {summary.enabledCount, summary.memberCount};
  look.switchToolTip = look.state.groupHelp();
  look.switchAccessible = "Rule group " + summary.label;
  look.menuAccessible = "Actions for group " + summary.label;
  look.countText = std::to_string(summary.memberCount);
  look.greyed = summary.enabledCount <= 0;
  look.badgeChoice = summary.action;
  if (summary.action) {
    std::string_view raw = RuleActionChoices::displayLabel(*summary.action);
    for (char c : raw) look.badgeText.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  } else {
    look.badgeText = "MIXED";
  }
  return look;
}

}  // namespace vantorell::menu
