/*
 * Formats one rule row and runs its inline editor. The editor keeps a copy of the rule plus a text
 * draft for each cell; clicks, focus moves, Return and Escape open or close cells and lead to
 * commit(). A commit never alters that copy: it sends a mutation through onEdit, and the new rule
 * is expected back through ruleChanged(), which refreshes the drafts. IPv6 values are kept out of
 * inline editing by eligibility, by the draft check and by destEdit().
 */
#include "VantorellMenu/ViewModels/NetworkRuleRowModel.h"

#include <algorithm>
#include <cctype>

#include "VantorellMenu/Models/PolicyTestSimulator.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {
namespace network_row {

std::string portText(const Destination& d) {
  if (d.portLo == 0 && d.portHi == 0) return "any";
  if (d.portLo == d.portHi) return std::to_string(d.portLo);
  return std::to_string(d.portLo) + "-" + std::to_string(d.portHi);
}

std::string formatDest(const Destination& d) { return RuleShadowing::destinationText(d); }

std::string destSummary(const std::vector<Destination>& destinations) {
  if (destinations.empty()) return "—";
  std::string out = "→ " + formatDest(destinations.front());
  if (destinations.size() > 1) out += "  · +" + std::to_string(destinations.size() - 1) + " more";
  return out;
}

bool hasV6(const NetworkRule& rule) {
  return std::any_of(rule.destinations.begin(), rule.destinations.end(),
                     [](const Destination& d) { return PolicyTestSimulator::isV6String(d.value); });
}

bool isInlineEligible(const NetworkRule& rule, bool canEdit) {
  // The size test comes before the index, so a rule without destinations never reaches
  // destinations[0].
  return canEdit && rule.destinations.size() == 1 && !PolicyTestSimulator::isV6String(rule.destinations[0].value);
}

// Trims before both tests, so adding only surrounding blanks counts as no change. None tells the
// caller to send nothing and restore the draft.
std::optional<std::string> sanitizedValueCommit(std::string_view current, std::string_view draft) {
  std::string trimmed = TrimmedBlanks(draft);
  if (PolicyTestSimulator::isV6String(trimmed) || trimmed == current) return std::nullopt;
  return trimmed;
}

std::string v6BadgeHelp(bool hasDelete) {
  return std::string("Contains an IPv6 destination. The GUI does not edit IPv6 in this version — to change it, "
                     "export your rules with Export\u2026 in the sidebar, edit its IPv6 destinations in the file, bring it back with Import\u2026 and Save & Apply") +
         (hasDelete ? ", or delete via the row trash icon." : ".");
}

std::string actionBadgeText(RuleActionChoice choice) {
  std::string out(RuleActionChoices::displayLabel(choice));
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool showsSourceTag(const ModeCapabilities& caps, bool showsSourceTagInput) {
  return showsSourceTagInput && caps.edition != Edition::personal;
}

std::optional<std::string> rowError(const NetworkRule& rule) { return PolicyValidation::validationError(rule); }

// Checks the rule again when the mutation runs, because the rule it is applied to may have gained
// a destination or an IPv6 value since the cell was opened.
void destEdit(NetworkRule& rule, const std::function<void(Destination&)>& change) {
  if (rule.destinations.size() != 1 || PolicyTestSimulator::isV6String(rule.destinations[0].value)) return;
  change(rule.destinations[0]);
}

Mutation setAction(RuleActionChoice choice) {
  return [choice](NetworkRule& r) { std::tie(r.action, r.noEvent) = RuleActionChoices::resolved(choice); };
}

}  // namespace network_row

NetworkRuleInlineEditor::NetworkRuleInlineEditor(NetworkRule rule, Callbacks callbacks)
    : rule_(std::move(rule)), callbacks_(std::move(callbacks)) {}

std::string NetworkRuleInlineEditor::currentValue() const {
  return rule_.destinations.empty() ? std::string() : rule_.destinations.front().value;
}

namespace {
std::string PortsLabel(const NetworkRule& r) {
  return r.destinations.empty() ? std::string() : network_row::portText(r.destinations.front());
}
}  // namespace

// Validates a copy of the first destination with only this field's draft put in. The other cell
// keeps its stored value, so a bad port draft does not mark the value cell. A closed cell is never
// invalid.
bool NetworkRuleInlineEditor::draftInvalid(Field field) const {
  if (rule_.destinations.empty()) return false;
  Destination d = rule_.destinations.front();
  if (field == Field::value) {
    if (!editingValue_) return false;
    d.value = TrimmedBlanks(draftValue_);
  } else {
    if (!editingPorts_) return false;
    std::tie(d.portLo, d.portHi) = Destination::parsePortInput(draftPorts_);
  }
  return PolicyValidation::validationError(d).has_value();
}

void NetworkRuleInlineEditor::setDraft(Field field, std::string text) {
  (field == Field::value ? draftValue_ : draftPorts_) = std::move(text);
}

// Entering always starts in the value cell with fresh drafts. Leaving only closes the cells and
// drops the focus; nothing is committed here, so text still uncommitted at that point is not sent.
void NetworkRuleInlineEditor::editingRowChanged(bool isEditingRow) {
  if (isEditingRow) {
    draftValue_ = currentValue();
    draftPorts_ = PortsLabel(rule_);
    editingValue_ = true;
    editingPorts_ = false;
    focused_ = Field::value;
  } else {
    editingValue_ = editingPorts_ = false;
    focused_.reset();
  }
}

// The focused cell keeps its draft, so an update arriving while the user types does not overwrite
// the text. The other cell picks up the new rule.
void NetworkRuleInlineEditor::ruleChanged(NetworkRule rule) {
  rule_ = std::move(rule);
  if (focused_ != Field::value) draftValue_ = currentValue();
  if (focused_ != Field::ports) draftPorts_ = PortsLabel(rule_);
}

// With the value cell open, clicking the ports label commits and closes the value, then loads the
// ports draft from the rule and opens that cell. The draft is loaded last so that it includes a
// rule update delivered during that commit.
void NetworkRuleInlineEditor::clickLabel(Field field) {
  // The open field loses the focus first: it commits and closes.
  focusChanged(field);
  if (field == Field::value) {
    draftValue_ = currentValue();
    editingValue_ = true;
  } else {
    draftPorts_ = PortsLabel(rule_);
    editingPorts_ = true;
  }
}

void NetworkRuleInlineEditor::focusChanged(std::optional<Field> field) {
  // Set before committing: if onEdit leads straight back to ruleChanged(), the committed cell no
  // longer counts as focused and its draft is refreshed.
  focused_ = field;
  if (editingValue_ && field != Field::value) {
    commit(Field::value);
    editingValue_ = false;
  }
  if (editingPorts_ && field != Field::ports) {
    commit(Field::ports);
    editingPorts_ = false;
  }
}

// Clearing the open flag before the commit also keeps a later focus loss from committing the same
// draft a second time. A cell that is not open ignores the key.
void NetworkRuleInlineEditor::returnPressed(Field field) {
  if (!(field == Field::value ? editingValue_ : editingPorts_)) return;
  // Closed and unfocused first: the rule that comes back from the commit then
  // refreshes both drafts.
  close(field);
  focused_.reset();
  commit(field);
}

// Commits the draft just as Return does; the difference is that it then asks the list to take the
// whole row out of edit mode.
void NetworkRuleInlineEditor::escapePressed(Field field) {
  if (!(field == Field::value ? editingValue_ : editingPorts_)) return;
  close(field);
  focused_.reset();
  commit(field);
  if (callbacks_.setEditingRowID) callbacks_.setEditingRowID(std::nullopt);
}

void NetworkRuleInlineEditor::close(Field field) { (field == Field::value ? editingValue_ : editingPorts_) = false; }

void NetworkRuleInlineEditor::commit(Field field) {
  if (field == Field::value) {
    std::optional<std::string> next = network_row::sanitizedValueCommit(currentValue(), draftValue_);
    // Nothing to send, so the draft goes back to the stored value; a rejected IPv6 text disappears
    // from the cell here.
    if (!next) {
      draftValue_ = currentValue();
      return;
    }
    if (callbacks_.onEdit) {
      // The text is captured by copy, since the mutation may run after this function has returned
      // and the draft has changed.
      callbacks_.onEdit(rule_.id, [value = *next](NetworkRule& r) {
        network_row::destEdit(r, [&](Destination& d) { d.value = value; });
      });
    }
    return;
  }
  // Unlike the value, ports are sent even when they equal the stored ones.
  auto [lo, hi] = Destination::parsePortInput(draftPorts_);
  if (callbacks_.onEdit) {
    callbacks_.onEdit(rule_.id, [lo, hi](NetworkRule& r) {
      network_row::destEdit(r, [&](Destination& d) {
        d.portLo = lo;
        d.portHi = hi;
      });
    });
  }
}

}  // namespace vantorell::menu
