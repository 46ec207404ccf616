/*
 * Holds the working copy of one network rule while its dialog is open and turns it back into a
 * rule. make() fills the fields from a stored rule or from add-mode defaults, the row editors then
 * change destinations found by id, and buildRule() reassembles the result. Validity and the
 * current group are computed from a freshly built rule on every call, so they follow edits without
 * a cache to refresh. The other methods pick texts from the mode, the action or the destination
 * kind.
 */
#include "VantorellMenu/ViewModels/NetworkRuleForm.h"

#include <algorithm>

#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyValidation.h"

namespace vantorell::menu {

NetworkRuleForm NetworkRuleForm::make(const NetworkRule* prefill, std::optional<RuleGroupFieldConfig> groupField) {
  NetworkRuleForm f;
  if (groupField) {
    f.groupSelection = RuleGroupFieldModel::initialSelection(groupField->preset, groupField->groups);
    f.groupName = RuleGroupFieldModel::initialName(groupField->preset);
    // Moved only after the two lines above have read the preset and the groups; moving earlier
    // would leave them reading a moved-from config.
    f.groupField = std::move(groupField);
  }
  if (!prefill) {
    f.ruleId = LocalPolicy::newUserRuleId();
    f.destinations.push_back(Destination::make(DestKind::host, "", 443, 443, NetProto::any));
    return f;
  }
  f.isEditMode = true;
  f.ruleId = prefill->id;
  f.enabled = prefill->enabled;
  f.actionChoice = RuleActionChoices::from(prefill->action, prefill->noEvent);
  // Rows go through Destination::make rather than a plain copy, so the form's rows get ids of
  // their own. Look rows up by these ids, not by those of the stored rule.
  for (const Destination& d : prefill->destinations) {
    f.destinations.push_back(Destination::make(d.kind, d.value, d.portLo, d.portHi, d.proto));
  }
  f.matchLoopback = prefill->matchLoopback;
  f.vendorGroup = prefill->vendorGroup;
  f.vendorGroupLabel = prefill->vendorGroupLabel;
  // Remembers the stored pair untouched, because actionChoice folds action and noEvent into one
  // value and cannot reproduce each pair by itself.
  f.baselineAction = prefill->action;
  f.baselineNoEvent = prefill->noEvent;
  return f;
}

// Folds the baseline into a choice and compares. A stored deny with noEvent true folds to deny, so
// leaving the choice at deny returns that exact pair; switching to log fails the comparison and
// takes the resolved pair. Add mode has no baseline and goes straight to the resolved pair.
std::pair<RuleAction, bool> NetworkRuleForm::buildNetworkAction(RuleActionChoice choice,
                                                                std::optional<RuleAction> baselineAction,
                                                                std::optional<bool> baselineNoEvent) {
  if (baselineAction && baselineNoEvent && RuleActionChoices::from(*baselineAction, *baselineNoEvent) == choice) {
    return {*baselineAction, *baselineNoEvent};
  }
  return RuleActionChoices::resolved(choice);
}

NetworkRule NetworkRuleForm::buildRule() const {
  NetworkRule r;
  r.id = ruleId;
  std::tie(r.action, r.noEvent) = buildNetworkAction(actionChoice, baselineAction, baselineNoEvent);
  r.enabled = enabled;
  r.destinations = destinations;
  r.matchLoopback = matchLoopback;
  r.vendorGroup = vendorGroup;
  r.vendorGroupLabel = vendorGroupLabel;
  return r;
}

bool NetworkRuleForm::ruleIsValid() const { return !PolicyValidation::validationError(buildRule()).has_value(); }

std::optional<std::string> NetworkRuleForm::groupNameError() const {
  if (!groupField) return std::nullopt;
  return RuleGroupFieldModel::nameError(groupSelection, groupName, groupField->groups);
}

// Asks a built rule for its key, which takes in the vendorGroup carried over by make(), then drops
// keys that are not user groups.
std::optional<std::string> NetworkRuleForm::currentGroupKey() const {
  if (!isEditMode) return std::nullopt;
  std::optional<std::string> key = buildRule().groupKey();
  return IsUserGroupKey(key) ? key : std::nullopt;
}

GroupChoice NetworkRuleForm::groupDecision() const {
  return RuleGroupFieldModel::choice(groupSelection, groupName, currentGroupKey());
}

void NetworkRuleForm::appendDestination() {
  destinations.push_back(Destination::make(DestKind::host, "", 0, 0, NetProto::any));
}

// Enforces the minimum of one row here as well, so a call that bypasses the button's state cannot
// empty the list.
void NetworkRuleForm::removeDestination(const uuid::Bytes& id) {
  if (!canRemoveDestination()) return;
  std::erase_if(destinations, [&](const Destination& d) { return d.id == id; });
}

// The pointer refers into the vector, so adding or removing a destination can invalidate it; use
// it at once and test for null, which means an unknown id.
Destination* NetworkRuleForm::destination(const uuid::Bytes& id) {
  auto it = std::find_if(destinations.begin(), destinations.end(), [&](const Destination& d) { return d.id == id; });
  return it == destinations.end() ? nullptr : &*it;
}

std::string NetworkRuleForm::portFieldText(const Destination& d) {
  // Must come before the equality test, which would otherwise show an any-port row as "0" instead
  // of blank.
  if (d.portLo == 0 && d.portHi == 0) return {};
  if (d.portLo == d.portHi) return std::to_string(d.portLo);
  return std::to_string(d.portLo) + "-" + std::to_string(d.portHi);
}

// Both ports are replaced together, so a row never mixes an old bound with a new one. An unknown
// id is ignored.
void NetworkRuleForm::setPortText(const uuid::Bytes& id, std::string_view text) {
  if (Destination* d = destination(id)) std::tie(d->portLo, d->portHi) = Destination::parsePortInput(text);
}

// Rows that validate have no entry, so an empty map means that no single row failed.
std::map<uuid::Bytes, std::string> NetworkRuleForm::perDestinationErrors() const {
  std::map<uuid::Bytes, std::string> out;
  for (const Destination& d : destinations) {
    if (auto e = PolicyValidation::validationError(d)) out.emplace(d.id, std::move(*e));
  }
  return out;
}

std::string_view NetworkRuleForm::title() const { return isEditMode ? "Edit network rule" : "Add network rule"; }

std::string_view NetworkRuleForm::submitTitle() const { return isEditMode ? "Save changes" : "Add rule"; }

std::string_view NetworkRuleForm::idHelp() const {
  return isEditMode ? "Rule id is fixed for edits to keep the per-list uniqueness invariant intact mid-modal."
                    : "Stable identifier. Auto-generated; edit if you reference it elsewhere.";
}

std::string_view NetworkRuleForm::actionHelp(RuleActionChoice choice) {
  switch (choice) {
    case RuleActionChoice::allow:
      return "Allow forwards the connect; the daemon does not audit matched-allow flows (no_event=true).";
    case RuleActionChoice::log:
      return "Log forwards the connect AND audits every matched flow (no_event=false).";
    case RuleActionChoice::deny:
      return "Deny returns ECONNREFUSED to the agent and audits every block.";
  }
  return {};
}

std::string_view NetworkRuleForm::removeDestinationHelp() const {
  return canRemoveDestination() ? "Remove destination" : "At least one destination required.";
}

std::string_view NetworkRuleForm::valuePlaceholder(DestKind kind) {
  switch (kind) {
    case DestKind::host: return "api.example.com";
    case DestKind::cidr: return "10.0.0.0/8 (IPv4 only in v1)";
    case DestKind::ip: return "1.2.3.4 (IPv4 only in v1)";
  }
  return {};
}

}  // namespace vantorell::menu
