// The group field of the add and edit rule dialogs, as data: what the picker
// shows as chosen, what a section hands a dialog, and how the field's
// contents become the dialog's group decision.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/UserRuleGroups.h"

namespace vantorell::menu {

struct GroupFieldSelection {
  enum class Case { none, existing, newGroup };
  Case kind = Case::none;
  std::string key;  // existing only

  static GroupFieldSelection none() { return {}; }
  static GroupFieldSelection existing(std::string key) { return {Case::existing, std::move(key)}; }
  static GroupFieldSelection newGroup() { return {Case::newGroup, {}}; }
  friend bool operator==(const GroupFieldSelection&, const GroupFieldSelection&) = default;
};

struct RuleGroupFieldConfig {
  std::vector<UserGroupRef> groups;  // the tab's user groups in list order
  GroupChoice preset = GroupChoice::none();
  friend bool operator==(const RuleGroupFieldConfig&, const RuleGroupFieldConfig&) = default;
};

namespace RuleGroupFieldModel {

// A preset group that no longer exists starts the picker at "No group".
GroupFieldSelection initialSelection(const GroupChoice& preset, const std::vector<UserGroupRef>& groups);
std::string initialName(const GroupChoice& preset);
// Only a new group's name is checked.
std::optional<std::string> nameError(const GroupFieldSelection& selection, const std::string& newName,
                                     const std::vector<UserGroupRef>& groups);
GroupChoice choice(const GroupFieldSelection& selection, const std::string& newName,
                   const std::optional<std::string>& currentKey);
// Whether the field shows `nameError` under the name: never for a blank name.
bool showsNameError(const std::optional<std::string>& nameError, const std::string& newName);

}  // namespace RuleGroupFieldModel

}  // namespace vantorell::menu
