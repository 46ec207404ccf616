#include "VantorellMenu/ViewModels/FileRuleListModel.h"

#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/ViewModels/VendorPackRowModel.h"

namespace vantorell::menu {

std::vector<FileRuleListModel::Button> FileRuleListModel::headerButtons(const Offered& o, bool canEdit,
                                                                        bool hasRules) {
  std::vector<Button> out;
  if (o.smartOptimize && canEdit) out.push_back(Button::smartOptimize);
  if (o.viewJson) out.push_back(Button::viewJson);
  if (o.viewMergedJson) out.push_back(Button::viewMergedJson);
  if (o.addAllowAtTop && canEdit && hasRules) out.push_back(Button::addAllowAtTop);
  if (o.newGroup && canEdit) out.push_back(Button::newGroup);
  if (o.addRule && canEdit) out.push_back(Button::addRule);
  return out;
}

std::string FileRuleListModel::buttonTitle(Button b) {
  switch (b) {
    case Button::smartOptimize: return "Smart optimize";
    case Button::viewJson: return "View JSON";
    case Button::viewMergedJson: return "View merged JSON";
    case Button::addAllowAtTop: return "Add allow at top";
    case Button::newGroup: return "New group";
    case Button::addRule: break;
  }
  return "Add rule";
}

std::string FileRuleListModel::fileRuleHelpText(const FileRule& rule) {
  return GroupSwitchState::memberHoverLabel(true, UserRuleGroups::choiceOf(rule)) + "  " + rule.path;
}

std::string FileRuleListModel::fileGroupHelpText(const std::vector<FileRule>& rules) {
  std::string out = std::to_string(rules.size()) + " RULES";
  for (const FileRule& r : rules) out += "\n" + fileRuleHelpText(r);
  return out;
}

std::optional<std::string> FileRuleListModel::userRuleID(const std::optional<std::string>& rowID) {
  if (!rowID || !rowID->starts_with("user:")) return std::nullopt;
  return rowID->substr(5);
}

std::vector<FileRuleListRow> FileRuleListModel::rows(const std::vector<FileRule>& rules,
                                                     const std::set<std::string>& expanded,
                                                     const RuleShadowMap& shadows, std::optional<size_t> hitIndex,
                                                     const std::optional<std::string>& highlightedRuleId) {
  std::vector<FileRuleListRow> out;
  size_t i = 0;
  for (AggregatedRow<FileRule>& row : AggregateRules(rules)) {
    FileRuleListRow r;
    r.rowID = row.rowID();
    r.isHit = hitIndex == i;
    r.isDimmed = hitIndex && i < *hitIndex;
    if (const FileRule* rule = row.rule()) {
      r.shadowNote = RuleShadowText::note(rule->id, shadows, RuleShadowText::Subject::file);
      r.toolTip = RuleShadowText::rowHelp(fileRuleHelpText(*rule), r.shadowNote);
      r.isHighlighted = highlightedRuleId == rule->id;
    } else {
      const VendorGroup<FileRule>& g = *row.group();
      r.isUserGroup = g.isUserGroup();
      r.isExpanded = expanded.contains(g.key);
      if (!r.isExpanded) {
        r.shadowNote = RuleShadowText::groupNote(g.children, shadows);
        for (const FileRule& c : g.children) r.isHighlighted = r.isHighlighted || highlightedRuleId == c.id;
        // A collapsed run shows neither fill nor bar for a hit inside it.
        r.isHit = false;
      }
      r.toolTip = r.isUserGroup ? RuleShadowText::rowHelp(fileGroupHelpText(g.children), r.shadowNote)
                                : VendorPackRowModel::file(g, r.shadowNote).rowToolTip();
    }
    r.row = std::move(row);
    out.push_back(std::move(r));
    ++i;
  }
  return out;
}

}  // namespace vantorell::menu
