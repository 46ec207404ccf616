// What one network rule row shows and how its inline editor commits: the
// destination texts, the IPv6 badge, which controls exist, and the small state
// machine of the value and ports cells. Every change leaves as a mutation of
// the rule handed to the row's edit callback; the row never writes the rule.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/RuleActionChoice.h"

namespace vantorell::menu {

namespace network_row {

// "any", "443" or "80-443".
std::string portText(const Destination& d);
// "1.2.3.4:443/tcp", "10.0.0.0/8:any".
std::string formatDest(const Destination& d);
// "—", "→ a:443", or "→ a:443  · +2 more".
std::string destSummary(const std::vector<Destination>& destinations);
bool hasV6(const NetworkRule& rule);
// Exactly one destination whose value is not IPv6, and the edit right.
bool isInlineEligible(const NetworkRule& rule, bool canEdit);
// The draft trimmed of blanks; none when IPv6 or equal to `current`.
std::optional<std::string> sanitizedValueCommit(std::string_view current, std::string_view draft);
std::string v6BadgeHelp(bool hasDelete);
// "ALLOW", "LOG" or "DENY".
std::string actionBadgeText(RuleActionChoice choice);
bool showsSourceTag(const ModeCapabilities& caps, bool showsSourceTagInput);
// The validation message the row shows as its tooltip and red bar.
std::optional<std::string> rowError(const NetworkRule& rule);

using Mutation = std::function<void(NetworkRule&)>;
// Applies `change` to the only destination of `rule` when it has exactly one
// and that one's value is not IPv6; otherwise leaves the rule as it is.
void destEdit(NetworkRule& rule, const std::function<void(Destination&)>& change);
// The action menu's items: allow, log, deny.
Mutation setAction(RuleActionChoice choice);

inline constexpr std::string_view kV6Badge = "⚠ v6";
inline constexpr std::string_view kValueLabelEmpty = "(value — click to edit)";

}  // namespace network_row

// The inline editor of one row: two drafts, which cell is open, and focus.
// Inputs are the user's gestures; outputs go through the two callbacks.
class NetworkRuleInlineEditor {
 public:
  enum class Field { value, ports };
  struct Callbacks {
    std::function<void(const std::string& ruleId, network_row::Mutation)> onEdit;
    // Writes the list's editing row id; none leaves edit mode.
    std::function<void(std::optional<std::string>)> setEditingRowID;
  };

  NetworkRuleInlineEditor(NetworkRule rule, Callbacks callbacks);

  const std::string& draftValue() const { return draftValue_; }
  const std::string& draftPorts() const { return draftPorts_; }
  bool editingValue() const { return editingValue_; }
  bool editingPorts() const { return editingPorts_; }
  std::optional<Field> focused() const { return focused_; }
  // The red border of an open field: its draft would not validate.
  bool draftInvalid(Field field) const;

  void setDraft(Field field, std::string text);
  // The row entered or left the list's edit mode.
  void editingRowChanged(bool isEditingRow);
  void ruleChanged(NetworkRule rule);
  void clickLabel(Field field);
  // Keyboard focus moved to `field` (none: elsewhere); an open field that
  // loses it commits and closes.
  void focusChanged(std::optional<Field> field);
  void returnPressed(Field field);
  void escapePressed(Field field);

 private:
  void commit(Field field);
  void close(Field field);
  std::string currentValue() const;

  NetworkRule rule_;
  Callbacks callbacks_;
  std::string draftValue_;
  std::string draftPorts_;
  bool editingValue_ = false;
  bool editingPorts_ = false;
  std::optional<Field> focused_;
};

}  // namespace vantorell::menu
