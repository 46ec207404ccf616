// What a vendor pack's header row shows, derived from the pack alone: the
// switch state, the common action (none: "MIXED"), and the hover text with
// one line per member. The file and process rows differ only in how a
// member's target reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/Models/RuleActionChoice.h"
#include "VantorellMenu/Models/RuleShadowing.h"

namespace vantorell::menu {

struct VendorPackRowModel {
  std::string label;
  int memberCount = 0;
  GroupSwitchState sw;
  std::optional<RuleActionChoice> aggChoice;
  std::string helpText;
  std::optional<std::string> shadowNote;

  // The hover text, and the shadow note after a blank line when present.
  std::string rowToolTip() const { return RuleShadowText::rowHelp(helpText, shadowNote); }

  static VendorPackRowModel file(const VendorGroup<FileRule>& group,
                                 const std::optional<std::string>& shadowNote = std::nullopt);
  static VendorPackRowModel process(const VendorGroup<ProcessRule>& group,
                                    const std::optional<std::string>& shadowNote = std::nullopt);

  static std::string hoverText(const VendorGroup<FileRule>& group);
  static std::string hoverText(const VendorGroup<ProcessRule>& group);
};

// The badge of a pack or group's common action.
struct AggregateBadgeModel {
  std::string text;                          // "ALLOW", "LOG", "DENY" or "MIXED"
  std::optional<RuleActionChoices::SemanticKind> kind;  // none: mixed, drawn dim
  static AggregateBadgeModel of(const std::optional<RuleActionChoice>& choice);
};

// "ALLOW", "LOG" or "DENY".
std::string UpperActionLabel(RuleActionChoice choice);

}  // namespace vantorell::menu
