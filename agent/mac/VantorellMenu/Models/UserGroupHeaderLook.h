// What the header row of a user rule group shows, from its summary: the
// switch position and tooltip, the partly-on note, whether the row is
// greyed, and the action badge. Pure, so the rules are tested without
// widgets.
#pragma once

#include <optional>
#include <string>

#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/Models/RuleActionChoice.h"
#include "VantorellMenu/Models/UserRuleGroups.h"

namespace vantorell::menu {

struct UserGroupHeaderLook {
  GroupSwitchState state;
  std::string switchToolTip;     // "Group enabled", "Group partly enabled", "Group disabled (soft-off)"
  std::string switchAccessible;  // "Rule group " + label
  std::string menuAccessible;    // "Actions for group " + label
  std::string countText;         // plain digits
  bool greyed = false;           // no member enabled
  std::string badgeText;         // "ALLOW", "LOG", "DENY" or "MIXED"
  std::optional<RuleActionChoice> badgeChoice;

  static UserGroupHeaderLook of(const UserGroupSummary& summary);
};

}  // namespace vantorell::menu
