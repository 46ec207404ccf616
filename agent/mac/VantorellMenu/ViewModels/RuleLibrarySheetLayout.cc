/*
 * Works out the sheet's sections, row controls and one status sentence from the group records
 * alone, keeping no state. controls and reserveReset must agree on when a row has "Reset", namely
 * when its group is both added and differing; otherwise the reserved room would not match the
 * buttons.
 */
#include "VantorellMenu/ViewModels/RuleLibrarySheetLayout.h"

#include <algorithm>

#include "VantorellMenu/ViewModels/RuleLibraryCopy.h"

namespace vantorell::menu {

std::vector<RuleLibrarySection> RuleLibrarySheetLayout::sections(const std::vector<RuleLibraryGroup>& groups) {
  std::vector<RuleLibrarySection> out;
  // The outer loop fixes the order of the sections, and the inner scan keeps the groups in input
  // order within each.
  for (RuleLibraryList list : kAllRuleLibraryLists) {
    RuleLibrarySection section{list, RuleLibraryCopy::sectionTitle(list), {}};
    for (const RuleLibraryGroup& group : groups) {
      if (group.list == list) section.groups.push_back(group);
    }
    if (!section.groups.empty()) out.push_back(std::move(section));
  }
  return out;
}

std::vector<RuleLibraryRowControl> RuleLibrarySheetLayout::controls(const RuleLibraryGroup& group) {
  if (!group.added) return {RuleLibraryRowControl::add};
  if (group.differs) return {RuleLibraryRowControl::remove, RuleLibraryRowControl::reset};
  return {RuleLibraryRowControl::remove};
}

std::string RuleLibrarySheetLayout::unreadableLine(const std::string& reason) {
  // An empty reason leaves out the brackets too; "denied" gives "choices (denied), so it adds no
  // rules".
  return "Orvane can't read the rule library's saved choices" + (reason.empty() ? "" : " (" + reason + ")") +
         ", so it adds no rules. Choose what happens when new groups arrive to start again; the unreadable file is "
         "kept.";
}

bool RuleLibrarySheetLayout::reserveReset(const std::vector<RuleLibraryGroup>& groups) {
  return std::any_of(groups.begin(), groups.end(), [](const RuleLibraryGroup& g) { return g.added && g.differs; });
}

}  // namespace vantorell::menu
