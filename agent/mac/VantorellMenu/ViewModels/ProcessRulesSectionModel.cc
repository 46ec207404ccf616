/*
 * Keeps the view state of the process rules tab and hands confirmed changes to the
 * PolicyViewModel, which owns the rules. A request method records a dialog's target, and the
 * matching submit or confirm method takes that target out, closes the dialog, asks allowed() and
 * then calls the policy. Rules are read afresh from the displayed policy, so hits, shadows and
 * group lists follow the current draft. Submits that answer a group key also open that group in
 * the list.
 */
#include "VantorellMenu/ViewModels/ProcessRulesSectionModel.h"

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/LiteralRuleText.h"
#include "VantorellMenu/Models/NameNotText.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Models/RuleGroupExpansion.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"

namespace vantorell::menu {

ProcessRulesSectionModel::ProcessRulesSectionModel(PolicyViewModel& policy, std::function<bool()> canSubmitEdits)
    : policy_(policy), canSubmitEdits_(std::move(canSubmitEdits)) {}

// The timer's callback captures `this`, so a pulse still running has to be cancelled before the
// members go.
ProcessRulesSectionModel::~ProcessRulesSectionModel() { cancelPulse(); }

// Returns a reference into the displayed policy, or to one static empty list, so callers need no
// null check.
const std::vector<ProcessRule>& ProcessRulesSectionModel::rules() const {
  static const std::vector<ProcessRule> kNone;
  const LocalPolicy* shown = policy_.displayed();
  return shown ? shown->processRules : kNone;
}

std::optional<RulesAbsence> ProcessRulesSectionModel::absence() const { return policy_.held().absence(); }

ModeCapabilities ProcessRulesSectionModel::caps() const {
  return (caps_ ? caps_() : ModeCapabilities{}).withHeldRules(policy_.held().state());
}

void ProcessRulesSectionModel::setTestInput(std::string input) {
  if (input == testInput_) return;
  testInput_ = std::move(input);
  changed();
}

MatchGrammar ProcessRulesSectionModel::grammar() const {
  return MatchGrammar::forDaemon(caps().pathGrammar, policy_.volumes());
}

std::optional<PolicyTestSimulator::Hit> ProcessRulesSectionModel::hit() const {
  if (!policy_.displayed()) return std::nullopt;
  return PolicyTestSimulator::simulateProcess(rules(), testInput_, grammar());
}

// Turns the hit's rule index into a folded row position by adding up row sizes. With rows of 1, 3
// and 1 rules, a hit at rule 3 lies in the range 1 to 3 and gives row 1. A negative index gives no
// row.
std::optional<size_t> ProcessRulesSectionModel::aggregatedHitIndex() const {
  std::optional<PolicyTestSimulator::Hit> h = hit();
  if (!h || h->index < 0) return std::nullopt;
  const size_t index = static_cast<size_t>(h->index);
  size_t first = 0;
  size_t row = 0;
  for (const AggregatedRow<ProcessRule>& r : AggregateRules(rules())) {
    if (index >= first && index < first + r.ruleCount()) return row;
    first += r.ruleCount();
    ++row;
  }
  return std::nullopt;
}

RuleShadowMap ProcessRulesSectionModel::shadows() const {
  return RuleShadowing::process(rules(), grammar(), caps().edition);
}

void ProcessRulesSectionModel::setExpandedGroupKeys(std::set<std::string> keys) {
  if (keys == expanded_) return;
  expanded_ = std::move(keys);
  changed();
}

void ProcessRulesSectionModel::cancelPulse() {
  // The member is emptied before the cancel function runs, so the same cancel cannot be called
  // twice.
  if (cancelPulse_) std::exchange(cancelPulse_, nullptr)();
}

// The older pulse is cancelled before the new highlight is set. Without a timer the highlight
// stays until another request replaces it.
void ProcessRulesSectionModel::consumePendingHighlight(const std::optional<std::string>& ruleId) {
  if (!ruleId) return;
  cancelPulse();
  highlighted_ = ruleId;
  expanded_ = RuleGroupExpansion::revealing(*ruleId, rules(), expanded_);
  // A cancelled pulse never fires, so an older pulse cannot end a newer
  // highlight.
  if (timer_) {
    cancelPulse_ = timer_(kHighlightPulse, [this] {
      // This pulse has fired, so its cancel function is dropped and a later cancelPulse() does
      // nothing.
      cancelPulse_ = nullptr;
      highlighted_.reset();
      changed();
    });
  }
  changed();
}

// An empty key, from a refused submit or a rule without a group, opens nothing. The key is
// inserted before the listener is told, so the listener already finds it in the open set.
void ProcessRulesSectionModel::expand(const std::optional<std::string>& key) {
  if (!key) return;
  expanded_.insert(*key);
  if (onExpand) onExpand(*key);
  changed();
}

void ProcessRulesSectionModel::requestAdd() {
  if (allowed()) addDialog_ = AddDialog{false, GroupChoice::none()};
}

void ProcessRulesSectionModel::requestAddAtTop() {
  if (allowed()) addDialog_ = AddDialog{true, GroupChoice::none()};
}

void ProcessRulesSectionModel::requestNewGroup() {
  if (allowed()) addDialog_ = AddDialog{false, GroupChoice::newGroup("")};
}

void ProcessRulesSectionModel::submitAdd(const ProcessRule& rule) {
  // `atTop` is read before the dialog is reset, since the reset discards it. It matters for allow
  // rules alone; a deny rule takes no position.
  bool top = addDialog_ && addDialog_->atTop;
  addDialog_.reset();
  if (!allowed()) return;
  if (rule.action == RuleAction::deny) {
    policy_.addDenyProcess(rule);
  } else {
    policy_.addAllowProcess(rule, std::nullopt, top);
  }
}

std::optional<std::string> ProcessRulesSectionModel::submitAddGrouped(const ProcessRule& rule,
                                                                      const GroupChoice& group) {
  addDialog_.reset();
  if (!allowed()) return std::nullopt;
  std::optional<std::string> key = policy_.submitProcessRule(rule, false, group);
  expand(key);
  return key;
}

void ProcessRulesSectionModel::consumePrefill(std::optional<PendingAddRulePrefill>& pending) {
  if (!pending || pending->kind() != PendingAddRulePrefill::Kind::process) return;
  // Moving from an optional leaves it engaged with a moved-from value, so `pending` needs the
  // explicit reset to read as taken.
  activePrefill_ = std::move(pending);
  pending.reset();
}

void ProcessRulesSectionModel::submitPrefill(const ProcessRule& rule) {
  // Copied out before the prefill is cleared. This rule id decides where an allow rule goes, and
  // prefillAllowAtTop derives the top flag from it.
  std::optional<std::string> insertBefore = activePrefill_ ? activePrefill_->insertBefore : std::nullopt;
  activePrefill_.reset();
  if (!allowed()) return;
  if (rule.action == RuleAction::deny) {
    policy_.addDenyProcess(rule);
  } else {
    policy_.addAllowProcess(rule, insertBefore, PolicyViewModel::prefillAllowAtTop(insertBefore));
  }
}

// Keeps a copy of the rule as it is now, which submitEditGrouped later compares with the current
// one. An unknown id leaves the edit target as it was.
void ProcessRulesSectionModel::openEdit(const std::string& ruleId) {
  for (const ProcessRule& r : rules()) {
    if (r.id == ruleId) {
      editTarget_ = r;
      return;
    }
  }
}

GroupChoice ProcessRulesSectionModel::editPreset() const {
  std::optional<std::string> key =
      RuleGroupFieldModel::currentKey(editTarget_ ? &*editTarget_ : static_cast<const ProcessRule*>(nullptr));
  return key ? GroupChoice::existing(*key) : GroupChoice::none();
}

std::optional<std::string> ProcessRulesSectionModel::submitEditGrouped(const ProcessRule& rule,
                                                                       const GroupChoice& group) {
  const std::optional<ProcessRule> openedOn = std::move(editTarget_);
  editTarget_.reset();
  if (!allowed()) return std::nullopt;
  // On a conflict the edit is dropped here and the policy holds the error; the dialog is already
  // closed by then.
  if (openedOn && !policy_.editStillCurrent(*openedOn)) return std::nullopt;
  std::optional<std::string> key = policy_.submitProcessRule(rule, true, group);
  expand(key);
  return key;
}

bool ProcessRulesSectionModel::move(const std::set<size_t>& from, long to) {
  return allowed() && policy_.moveProcessRule(from, to);
}

void ProcessRulesSectionModel::requestGroupEnabled(const std::string& key, bool enabled) {
  if (allowed()) policy_.setUserGroupEnabled(RuleKind::process, key, enabled);
}

void ProcessRulesSectionModel::requestAddToGroup(const std::string& key) {
  if (allowed()) addDialog_ = AddDialog{false, GroupChoice::existing(key)};
}

void ProcessRulesSectionModel::requestRename(const std::string& key) {
  if (!allowed()) return;
  // Cleared first, so a key that no longer names a group leaves no rename open instead of an
  // earlier target.
  renameTarget_.reset();
  for (const UserGroupRef& g : UserRuleGroups::list(rules())) {
    if (g.key == key) renameTarget_ = g;
  }
}

void ProcessRulesSectionModel::requestUngroup(const std::string& key) {
  if (allowed()) policy_.ungroupUserGroup(RuleKind::process, key);
}

void ProcessRulesSectionModel::requestDelete(const std::string& key) {
  if (!allowed()) return;
  // The ask holds the member ids as of this moment, and deleteUserGroupAsAsked checks them again
  // when the user confirms.
  deleteTarget_ = UserRuleGroups::deleteAsk(key, rules());
}

std::optional<std::string> ProcessRulesSectionModel::renameError(const std::string& name) const {
  // The key of the group being renamed is passed as the exception, so its own entry in the list
  // can be told apart from the other groups.
  std::optional<std::string> except = renameTarget_ ? std::optional<std::string>(renameTarget_->key) : std::nullopt;
  return UserRuleGroups::nameError(name, UserRuleGroups::list(rules()), except);
}

void ProcessRulesSectionModel::confirmRename(const std::string& name) {
  std::optional<UserGroupRef> target = std::move(renameTarget_);
  renameTarget_.reset();
  if (target && allowed()) policy_.renameUserGroup(RuleKind::process, target->key, name);
}

void ProcessRulesSectionModel::confirmDelete() {
  std::optional<UserGroupDeleteAsk> target = std::move(deleteTarget_);
  deleteTarget_.reset();
  if (target && allowed()) policy_.deleteUserGroupAsAsked(RuleKind::process, *target);
}

// Smart optimise's own sheet is left out; runSmartOptimize uses this both before the fetch and
// when the reply arrives.
bool ProcessRulesSectionModel::anyOtherSheetActive() const {
  return addDialog_ || jsonViewerVisible_ || activePrefill_ || editTarget_ || renameTarget_ || deleteTarget_;
}

void ProcessRulesSectionModel::runSmartOptimize() {
  if (smartLoading_ || anyOtherSheetActive()) return;
  smartLoading_ = true;
  std::weak_ptr<int> alive = alive_;
  policy_.analyzeNoise("process", [this, alive](std::optional<AnalyzeNoiseResponse> reply, const std::string&) {
    // Has to come before any member is touched, because `this` may already be destroyed.
    if (alive.expired()) return;
    smartLoading_ = false;
    // The user may have opened another sheet during the fetch, in which case the reply is dropped.
    // changed() still runs, so the loading state is seen to end.
    if (reply && !anyOtherSheetActive() && !smartVisible_) {
      smartResult_ = std::move(reply);
      smartVisible_ = true;
    }
    changed();
  });
}

// An empty answer means the suggestion can be added. The checks run in order and the first that
// applies gives the reason; a path that passes them all but was not accepted by
// parseProcessNoiseKey gets the general reason at the end.
std::optional<std::string> ProcessRulesSectionModel::suggestionBlockedReason(const NoiseSuggestion& s) {
  // A name the daemon read with stray bytes replaced names another file.
  if (NameNotText::holdsReplaced(s.path)) return std::string(NameNotText::kReplacedTag);
  if (PolicyViewModel::parseProcessNoiseKey(s.path)) return std::nullopt;
  if (!s.path.starts_with('/')) return "full path not known";
  if (auto tag = LiteralRuleText::tag(s.path, LiteralRuleText::RuleKind::program)) return tag;
  if (auto why = PolicyValidation::proposedPathError(s.path)) return why;
  return "path unsupported \u2014 edit JSON";
}

bool ProcessRulesSectionModel::addSuggestion(const NoiseSuggestion& s) {
  if (!allowed()) return false;
  if (!policy_.addSmartOptimizeProcessRule(s.path)) return false;
  // Recorded after the policy has taken the rule, so a refused suggestion is not listed as added.
  smartAdded_.insert(s.path);
  return true;
}

}  // namespace vantorell::menu
