/*
 * Turns a rule list into display rows. Rules are first aggregated into top-level rows; each row
 * then gets its shadow note, hover text and highlight, with the parts that differ by rule kind
 * taken from the traits. Rows are built afresh from the arguments on each call, so nothing is
 * remembered between calls.
 */
#include "VantorellMenu/ViewModels/RuleListRows.h"

#include "VantorellMenu/ViewModels/RuleListTraits.h"

namespace vantorell::menu {

template <class Rule>
std::vector<RuleListRow<Rule>> RuleListRows(const std::vector<Rule>& rules, const std::set<std::string>& expanded,
                                            const RuleShadowMap& shadows, std::optional<size_t> hitIndex,
                                            const std::optional<std::string>& highlightedRuleId) {
  using Kind = RuleListTraits<Rule>;
  std::vector<RuleListRow<Rule>> out;
  size_t i = 0;
  for (AggregatedRow<Rule>& row : AggregateRules(rules)) {
    RuleListRow<Rule> r;
    r.rowID = row.rowID();
    r.isHit = hitIndex == i;
    // The hit index counts top-level rows, not rules. With a hit at 2, rows 0 and 1 are dimmed,
    // row 2 is the hit and row 3 is plain; without a hit no row is marked.
    r.isDimmed = hitIndex && i < *hitIndex;
    if (const Rule* rule = row.rule()) {
      r.shadowNote = RuleShadowText::note(rule->id, shadows, Kind::kShadowSubject);
      r.toolTip = RuleShadowText::rowHelp(Kind::ruleHelp(*rule), r.shadowNote);
      r.isHighlighted = highlightedRuleId == rule->id;
    } else {
      const VendorGroup<Rule>& g = *row.group();
      r.isUserGroup = g.isUserGroup();
      r.isExpanded = expanded.contains(g.key);
      if (!r.isExpanded) {
        r.shadowNote = RuleShadowText::groupNote(g.children, shadows);
        for (const Rule& c : g.children) r.isHighlighted = r.isHighlighted || highlightedRuleId == c.id;
        // A collapsed run shows neither fill nor bar for a hit inside it.
        r.isHit = false;
      }
      r.toolTip = r.isUserGroup ? RuleShadowText::rowHelp(Kind::groupHelp(g.children), r.shadowNote)
                                : Kind::pack(g, r.shadowNote).rowToolTip();
    }
    // Moved last, because the rule and group used above point into this row.
    r.row = std::move(row);
    out.push_back(std::move(r));
    ++i;
  }
  return out;
}

template std::vector<RuleListRow<FileRule>> RuleListRows(const std::vector<FileRule>&, const std::set<std::string>&,
                                                         const RuleShadowMap&, std::optional<size_t>,
                                                         const std::optional<std::string>&);
template std::vector<RuleListRow<ProcessRule>> RuleListRows(const std::vector<ProcessRule>&,
                                                            const std::set<std::string>&, const RuleShadowMap&,
                                                            std::optional<size_t>, const std::optional<std::string>&);

std::optional<std::string> UserRuleIDOfRow(const std::optional<std::string>& rowID) {
  if (!rowID || !rowID->starts_with("user:")) return std::nullopt;
  // Skips the five characters of the prefix: "user:abc" gives "abc", and a bare "user:" gives an
  // empty id, not none.
  return rowID->substr(5);
}

}  // namespace vantorell::menu
