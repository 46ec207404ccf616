// What a user decision on a user group's header row asks for. The header
// only reports it; the rule section that owns the list turns it into a draft
// edit or opens the matching dialog. Every case names the group by its key,
// never its label, so a rename in between still addresses the same group.
#pragma once

#include <string>

namespace vantorell::menu {

struct UserGroupAction {
  enum class Case { setEnabled, addRule, rename, ungroup, remove };
  Case kind = Case::setEnabled;
  std::string key;
  bool enabled = false;  // setEnabled only

  static UserGroupAction setEnabled(std::string key, bool enabled) { return {Case::setEnabled, std::move(key), enabled}; }
  static UserGroupAction addRule(std::string key) { return {Case::addRule, std::move(key), false}; }
  static UserGroupAction rename(std::string key) { return {Case::rename, std::move(key), false}; }
  static UserGroupAction ungroup(std::string key) { return {Case::ungroup, std::move(key), false}; }
  static UserGroupAction remove(std::string key) { return {Case::remove, std::move(key), false}; }
  friend bool operator==(const UserGroupAction&, const UserGroupAction&) = default;
};

}  // namespace vantorell::menu
