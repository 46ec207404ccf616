/*
 * Folds the rules with AggregateRules and works out the display state of each resulting row in a
 * single pass, so positions here count folded rows, not rules.
 */
#include "VantorellMenu/ViewModels/ProcessRuleListModel.h"

#include "VantorellMenu/Models/ProcessRuleTexts.h"
#include "VantorellMenu/ViewModels/VendorPackRowModel.h"

namespace vantorell::menu {

std::vector<ProcessRuleListRow> ProcessRuleListModel::rows(const std::vector<ProcessRule>& rules,
                                                           const std::set<std::string>& expanded,
                                                           const RuleShadowMap& shadows,
                                                           std::optional<size_t> hitIndex,
                                                           const std::optional<std::string>& highlightedRuleId) {
  std::vector<ProcessRuleListRow> out;
  size_t i = 0;
  for (AggregatedRow<ProcessRule>& row : AggregateRules(rules)) {
    ProcessRuleListRow r;
    r.rowID = row.rowID();
    // `hitIndex` must already be a folded row position. With a hit at 2, rows 0 and 1 are dimmed,
    // row 2 is marked and later rows stay plain; without a hit nothing is dimmed.
    r.isHit = hitIndex == i;
    r.isDimmed = hitIndex && i < *hitIndex;
    if (const ProcessRule* rule = row.rule()) {
      r.shadowNote = RuleShadowText::note(rule->id, shadows, RuleShadowText::Subject::process);
      r.toolTip = RuleShadowText::rowHelp(ProcessRuleTexts::ruleHelp(*rule), r.shadowNote);
      r.isHighlighted = highlightedRuleId == rule->id;
    } else {
      const VendorGroup<ProcessRule>& g = *row.group();
      r.isUserGroup = g.isUserGroup();
      r.isExpanded = expanded.contains(g.key);
      // A collapsed run stands in for its hidden members, so it takes over their shadow note and
      // highlight; an expanded one leaves both unset.
      if (!r.isExpanded) {
        r.shadowNote = RuleShadowText::groupNote(g.children, shadows);
        for (const ProcessRule& c : g.children) r.isHighlighted = r.isHighlighted || highlightedRuleId == c.id;
        // A collapsed run shows neither fill nor bar for a hit inside it.
        r.isHit = false;
      }
      r.toolTip = r.isUserGroup ? RuleShadowText::rowHelp(ProcessRuleTexts::groupHelp(g.children), r.shadowNote)
                                : VendorPackRowModel::process(g, r.shadowNote).rowToolTip();
    }
    // The row is moved last, because `rule` and `g` above refer to what it holds.
    r.row = std::move(row);
    out.push_back(std::move(r));
    ++i;
  }
  return out;
}

}  // namespace vantorell::menu
