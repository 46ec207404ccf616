// The network rule list's headless rules: the folded rows' tooltips, the
// common action of a run, the IPv6 count and notice, which header buttons
// exist, hover, highlight, dimming, and the selection / inline-edit / key
// rules of the list. The list widget renders these and forwards gestures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/RuleActionChoice.h"

namespace vantorell::menu::network_list {

// "DENY" then one destination per line.
std::string userRuleHelpText(const NetworkRule& rule);
// "N RULES" then each rule's help text.
std::string userGroupHelpText(const std::vector<NetworkRule>& rules);
// The common action, none when mixed or empty; `enabled` is not looked at.
std::optional<RuleActionChoice> aggregateChoice(const std::vector<NetworkRule>& rules);
// The rule of the single-rule row `rowID`; rules inside any group are never it.
std::optional<NetworkRule> selectedUserRule(const std::optional<std::string>& rowID,
                                            const std::vector<NetworkRule>& rules);
// Leaving an element clears the hover only if that element still holds it.
std::optional<std::string> nextHoveredRowID(const std::optional<std::string>& current,
                                            const std::string& eventRowID, bool isInside);
// IPv6 destinations over every rule (enabled or not, grouped or not).
int v6DestinationCount(const std::vector<NetworkRule>& rules);
bool groupHasV6(const std::vector<NetworkRule>& members);
std::string v6NoticeCountLine(int count);
inline constexpr std::string_view kV6NoticeBody =
    "The GUI does not edit IPv6 in this version. To add or change IPv6 rules, export your rules with Export\u2026 in the sidebar, add the IPv6 destinations to the file, bring it back with Import\u2026 and Save & Apply.";
bool isHighlighted(const AggregatedRow<NetworkRule>& row, const std::optional<std::string>& highlightedRuleId);
// The content opacity of a collapsed row: off rows at half, rows above the
// test hit at 0.45 of that.
double rowOpacity(bool isOff, bool aboveHit);

enum class HeaderButton { smartOptimize, viewJson, addAtTop, newGroup, addRule };
struct HeaderCallbacks {
  bool smartOptimize = false, viewJson = false, addAtTop = false, newGroup = false, addRule = false;
};
std::vector<HeaderButton> headerButtons(const ModeCapabilities& caps, const HeaderCallbacks& given, bool rulesEmpty);
std::string_view headerButtonTitle(HeaderButton b);
bool emptyStateHasButton(const ModeCapabilities& caps, bool hasAddRule);
inline constexpr std::string_view kTitle = "Network rules";
inline constexpr std::string_view kSubtitle = "· outbound only (v1)";
inline constexpr std::string_view kEmptyTitle = "No network rules";
inline constexpr std::string_view kEmptyBody =
    "Outbound connections from monitored AI agents are logged but not enforced until you author rules.";
inline constexpr std::string_view kEmptyButton = "Add your first rule";

// Selection, inline edit and keys of the list.
struct ListState {
  std::optional<std::string> selectedRowID;
  std::optional<std::string> editingRowID;
  std::optional<std::string> hoveredRowID;
  bool listFocused = false;

  // The user selected `rowID` (none: cleared); selecting another row than the
  // one in inline edit ends the edit.
  void select(std::optional<std::string> rowID);
  // A row starts (or the list ends) inline editing; starting selects the row.
  void setEditing(std::optional<std::string> rowID);
  // Ends inline editing when the edited rule is gone or no longer eligible.
  void clearEditingIfIneligible(const std::vector<NetworkRule>& rules, bool canEdit);
  bool showEditIcons(const std::string& rowID) const {
    return hoveredRowID == rowID || selectedRowID == rowID;
  }
  // The rule Return opens, when the list is focused and no row is in edit.
  std::optional<NetworkRule> returnTarget(const std::vector<NetworkRule>& rules) const;
  // The rule id Delete removes (no confirmation), when no row is in edit.
  std::optional<std::string> deleteTarget(const std::vector<NetworkRule>& rules) const;
};

}  // namespace vantorell::menu::network_list
