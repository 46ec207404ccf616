// What the rule library sheet lays out, decided without widgets: the groups
// under one heading per policy list, the controls each row carries, and
// whether rows keep room for a "Reset" button so their columns line up.
#pragma once

#include <string>
#include <vector>

#include "VantorellMenu/Models/RuleLibraryRecords.h"

namespace vantorell::menu {

enum class RuleLibraryRowControl { add, remove, reset };

struct RuleLibrarySection {
  RuleLibraryList list = RuleLibraryList::fileRules;
  std::string title;
  std::vector<RuleLibraryGroup> groups;
  friend bool operator==(const RuleLibrarySection&, const RuleLibrarySection&) = default;
};

struct RuleLibrarySheetLayout {
  // Files, Processes, Network, each in the reply's order; no empty sections.
  static std::vector<RuleLibrarySection> sections(const std::vector<RuleLibraryGroup>& groups);
  // Not added: add. Added and differing: remove, reset. Added: remove.
  static std::vector<RuleLibraryRowControl> controls(const RuleLibraryGroup& group);
  // True when some row carries "Reset".
  static bool reserveReset(const std::vector<RuleLibraryGroup>& groups);

  static constexpr const char* kDirtyWarning = "Save or discard your rule changes first.";
  static constexpr const char* kGroupsUnavailable = "The group list isn't available right now. Try again in a moment.";
  // While the daemon can't read the library's saved state.
  static std::string unreadableLine(const std::string& reason);
  static constexpr const char* kConfirmText =
      "These rules have the same id as this group's rules but are different. They may be rules you changed or "
      "wrote yourself. Remove them anyway?";
};

}  // namespace vantorell::menu
