/*
 * Turns a preset group decision into the picker's starting state, and the picker's later state
 * back into a decision. initialSelection and initialName read the preset; nameError and choice
 * read what the picker and the name field hold afterwards. They keep no state, so the caller holds
 * the selection and the typed name between calls.
 */
#include "VantorellMenu/Models/RuleGroupFieldModel.h"

namespace vantorell::menu::RuleGroupFieldModel {

GroupFieldSelection initialSelection(const GroupChoice& preset, const std::vector<UserGroupRef>& groups) {
  switch (preset.kind) {
    case GroupChoice::Case::newGroup:
      return GroupFieldSelection::newGroup();
    case GroupChoice::Case::existing:
      for (const UserGroupRef& g : groups) {
        if (g.key == preset.value) return GroupFieldSelection::existing(g.key);
      }
      return GroupFieldSelection::none();
    case GroupChoice::Case::unchanged:
    case GroupChoice::Case::none:
      break;
  }
  return GroupFieldSelection::none();
}

std::string initialName(const GroupChoice& preset) {
  return preset.kind == GroupChoice::Case::newGroup ? preset.value : std::string();
}

std::optional<std::string> nameError(const GroupFieldSelection& selection, const std::string& newName,
                                     const std::vector<UserGroupRef>& groups) {
  if (selection.kind != GroupFieldSelection::Case::newGroup) return std::nullopt;
  return UserRuleGroups::nameError(newName, groups);
}

GroupChoice choice(const GroupFieldSelection& selection, const std::string& newName,
                   const std::optional<std::string>& currentKey) {
  switch (selection.kind) {
    case GroupFieldSelection::Case::newGroup:
      return GroupChoice::newGroup(UserRuleGroups::trimmed(newName));
    case GroupFieldSelection::Case::existing:
      // With currentKey "a", picking "a" gives unchanged and picking "b" gives existing("b"). An
      // absent currentKey equals no key, so a first group is reported as existing.
      return currentKey == selection.key ? GroupChoice::unchanged() : GroupChoice::existing(selection.key);
    case GroupFieldSelection::Case::none:
      break;
  }
  // No group is a change only for a rule that has one now.
  return currentKey ? GroupChoice::none() : GroupChoice::unchanged();
}

bool showsNameError(const std::optional<std::string>& nameError, const std::string& newName) {
  // A name of spaces alone counts as blank here.
  return nameError && !nameError->empty() && !UserRuleGroups::trimmed(newName).empty();
}

}  // namespace vantorell::menu::RuleGroupFieldModel
