// The form behind the add / edit network rule dialog: its id, action, enabled
// flag and destinations, the rule it builds, whether it may be submitted, and
// the destinations editor's rows (port text, per-row messages, add / remove).
// The dialog widget only renders this and forwards the user's gestures.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VantorellMenu/Models/NetworkRule.h"
#include "VantorellMenu/Models/RuleGroupFieldModel.h"
#include "VantorellMenu/Models/RuleActionChoice.h"

namespace vantorell::menu {

struct NetworkRuleForm {
  // Fixed at construction.
  bool isEditMode = false;
  bool matchLoopback = false;
  std::optional<std::string> vendorGroup;
  std::optional<std::string> vendorGroupLabel;
  std::optional<RuleAction> baselineAction;
  std::optional<bool> baselineNoEvent;
  // None: the dialog shows no group field and submits plainly.
  std::optional<RuleGroupFieldConfig> groupField;

  // Owned by the form while the dialog is open.
  std::string ruleId;
  bool enabled = true;
  RuleActionChoice actionChoice = RuleActionChoice::allow;
  std::vector<Destination> destinations;
  GroupFieldSelection groupSelection;
  std::string groupName;

  // Edit mode from a present prefill (destinations copied with new ids); add
  // mode otherwise: a fresh id, Allow, one Hostname row on port 443.
  static NetworkRuleForm make(const NetworkRule* prefill, std::optional<RuleGroupFieldConfig> groupField = {});

  // The stored pair when the choice is still the baseline's (a deny rule with
  // no event survives an edit), else the choice's own pair.
  static std::pair<RuleAction, bool> buildNetworkAction(RuleActionChoice choice,
                                                        std::optional<RuleAction> baselineAction,
                                                        std::optional<bool> baselineNoEvent);
  NetworkRule buildRule() const;
  // The rule validates (its messages show only under the rows).
  bool ruleIsValid() const;
  std::optional<std::string> groupNameError() const;
  // What enables the primary button.
  bool canSubmit() const { return ruleIsValid() && !groupNameError(); }
  // The edited rule's user group; vendor packs and adding have none.
  std::optional<std::string> currentGroupKey() const;
  GroupChoice groupDecision() const;

  // Destinations editor.
  void appendDestination();  // Hostname, empty value, any port, any protocol
  void removeDestination(const uuid::Bytes& id);
  bool canRemoveDestination() const { return destinations.size() >= 2; }
  Destination* destination(const uuid::Bytes& id);
  // "" for any port, "443", or "8000-9000".
  static std::string portFieldText(const Destination& d);
  // Stores the parse of the latest text into the row's ports.
  void setPortText(const uuid::Bytes& id, std::string_view text);
  std::map<uuid::Bytes, std::string> perDestinationErrors() const;

  // Texts that follow the form's state.
  std::string_view title() const;
  std::string_view submitTitle() const;
  std::string_view idHelp() const;
  static std::string_view actionHelp(RuleActionChoice choice);
  std::string_view removeDestinationHelp() const;
  static std::string_view valuePlaceholder(DestKind kind);
};

namespace network_rule_texts {
inline constexpr std::string_view kSubtitle =
    "Outbound only. Destinations OR together — any one matching fires the rule.";
inline constexpr std::string_view kPortHelp =
    "Single port (443), inclusive range (8000-9000), blank or 0 = any port. Ranges that include 0 (e.g. "
    "0-65535) are rejected — use blank for any-port instead.";
inline constexpr std::string_view kWildcardNotice =
    "v1 schema does not accept wildcard hostnames (`*.example.com`). DNS-based wildcards land in v1.B.";
}  // namespace network_rule_texts

}  // namespace vantorell::menu
