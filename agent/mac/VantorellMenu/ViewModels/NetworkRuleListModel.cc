/*
 * Derives what the rule list shows and which rule its keys act on, from the rules passed in and a
 * small ListState. The free functions are stateless: they fold rules into tooltips, counts, header
 * buttons and opacity. ListState keeps selection and inline edit consistent through select() and
 * setEditing(), and its key targets resolve row ids against the current rules each time. After the
 * rules or the edit right change, clearEditingIfIneligible() has to run to drop an edit that no
 * longer applies.
 */
#include "VantorellMenu/ViewModels/NetworkRuleListModel.h"

#include <algorithm>

#include "VantorellMenu/Models/PolicyTestSimulator.h"
#include "VantorellMenu/ViewModels/NetworkRuleRowModel.h"

namespace vantorell::menu::network_list {

std::string userRuleHelpText(const NetworkRule& rule) {
  std::string out = network_row::actionBadgeText(RuleActionChoices::from(rule.action, rule.noEvent));
  for (const Destination& d : rule.destinations) out += "\n" + network_row::formatDest(d);
  return out;
}

std::string userGroupHelpText(const std::vector<NetworkRule>& rules) {
  std::string out = std::to_string(rules.size()) + " RULES";
  for (const NetworkRule& r : rules) out += "\n" + userRuleHelpText(r);
  return out;
}

// Compares folded choices rather than raw actions, so two rules with the same action but different
// noEvent can still count as mixed.
std::optional<RuleActionChoice> aggregateChoice(const std::vector<NetworkRule>& rules) {
  std::vector<RuleActionChoice> choices;
  choices.reserve(rules.size());
  for (const NetworkRule& r : rules) choices.push_back(RuleActionChoices::from(r.action, r.noEvent));
  return RuleActionChoices::aggregate(choices);
}

// Aggregates the rules again and matches row ids, not rule ids. A group row yields a null rule()
// and is skipped, so selecting a group gives none. The result is a copy, which stays valid when
// the list changes.
std::optional<NetworkRule> selectedUserRule(const std::optional<std::string>& rowID,
                                            const std::vector<NetworkRule>& rules) {
  if (!rowID) return std::nullopt;
  for (const AggregatedRow<NetworkRule>& row : AggregateRules(rules)) {
    if (const NetworkRule* r = row.rule(); r && row.rowID() == *rowID) return *r;
  }
  return std::nullopt;
}

// Enter and leave events may arrive in either order. Moving from A to B with B's enter first sets
// B; A's late leave then finds B as current and keeps it.
std::optional<std::string> nextHoveredRowID(const std::optional<std::string>& current,
                                            const std::string& eventRowID, bool isInside) {
  if (isInside) return eventRowID;
  if (current == eventRowID) return std::nullopt;
  return current;
}

// Counts destinations, not rules: one rule with two IPv6 values and another with one give 3.
int v6DestinationCount(const std::vector<NetworkRule>& rules) {
  int n = 0;
  for (const NetworkRule& r : rules) {
    for (const Destination& d : r.destinations) n += PolicyTestSimulator::isV6String(d.value) ? 1 : 0;
  }
  return n;
}

bool groupHasV6(const std::vector<NetworkRule>& members) {
  return std::any_of(members.begin(), members.end(), [](const NetworkRule& r) { return network_row::hasV6(r); });
}

std::string v6NoticeCountLine(int count) {
  return std::to_string(count) + (count == 1 ? " destination uses IPv6" : " destinations use IPv6");
}

bool isHighlighted(const AggregatedRow<NetworkRule>& row, const std::optional<std::string>& highlightedRuleId) {
  if (!highlightedRuleId) return false;
  if (const NetworkRule* r = row.rule()) return r->id == *highlightedRuleId;
  // A row that has no single rule is taken to be a group, so group() is dereferenced without a
  // test. The group lights up when one of its children is the target, which keeps the highlight
  // visible while folded.
  const auto& children = row.group()->children;
  return std::any_of(children.begin(), children.end(),
                     [&](const NetworkRule& r) { return r.id == *highlightedRuleId; });
}

// The two factors multiply: an off row above the hit gets 0.5 * 0.45 = 0.225.
double rowOpacity(bool isOff, bool aboveHit) { return (isOff ? 0.5 : 1.0) * (aboveHit ? 0.45 : 1.0); }

// The push order is the display order. Viewing JSON needs only its callback, while the others also
// need the edit right; adding at the top further needs a non-empty list.
std::vector<HeaderButton> headerButtons(const ModeCapabilities& caps, const HeaderCallbacks& given, bool rulesEmpty) {
  std::vector<HeaderButton> out;
  const bool edit = caps.canEditDenyRules;
  if (given.smartOptimize && edit) out.push_back(HeaderButton::smartOptimize);
  if (given.viewJson) out.push_back(HeaderButton::viewJson);
  if (given.addAtTop && edit && !rulesEmpty) out.push_back(HeaderButton::addAtTop);
  if (given.newGroup && edit) out.push_back(HeaderButton::newGroup);
  if (given.addRule && edit) out.push_back(HeaderButton::addRule);
  return out;
}

std::string_view headerButtonTitle(HeaderButton b) {
  switch (b) {
    case HeaderButton::smartOptimize: return "Smart optimize";
    case HeaderButton::viewJson: return "View JSON";
    case HeaderButton::addAtTop: return "Add allow at top";
    case HeaderButton::newGroup: return "New group";
    case HeaderButton::addRule: return "Add rule";
  }
  return {};
}

bool emptyStateHasButton(const ModeCapabilities& caps, bool hasAddRule) { return hasAddRule && caps.canEditDenyRules; }

void ListState::select(std::optional<std::string> rowID) {
  selectedRowID = std::move(rowID);
  // Compared after the assignment, so clearing the selection also ends an open edit, while
  // reselecting the edited row keeps it.
  if (selectedRowID != editingRowID) editingRowID.reset();
}

void ListState::setEditing(std::optional<std::string> rowID) {
  editingRowID = std::move(rowID);
  // Ending an edit passes none and leaves the selection where it was.
  if (editingRowID) selectedRowID = editingRowID;
}

// Resolves the edited row as a selection would, so a rule that was deleted or folded into a group
// also ends the edit, as does one that gained a second destination.
void ListState::clearEditingIfIneligible(const std::vector<NetworkRule>& rules, bool canEdit) {
  if (!editingRowID) return;
  std::optional<NetworkRule> r = selectedUserRule(editingRowID, rules);
  if (!r || !network_row::isInlineEligible(*r, canEdit)) editingRowID.reset();
}

std::optional<NetworkRule> ListState::returnTarget(const std::vector<NetworkRule>& rules) const {
  if (!listFocused || editingRowID) return std::nullopt;
  return selectedUserRule(selectedRowID, rules);
}

std::optional<std::string> ListState::deleteTarget(const std::vector<NetworkRule>& rules) const {
  // An open edit blocks deletion, so the Delete key pressed while typing in a cell does not take
  // the rule away.
  if (editingRowID) return std::nullopt;
  std::optional<NetworkRule> r = selectedUserRule(selectedRowID, rules);
  return r ? std::optional<std::string>(r->id) : std::nullopt;
}

}  // namespace vantorell::menu::network_list
