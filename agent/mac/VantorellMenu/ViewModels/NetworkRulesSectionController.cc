/*
 * Connects the network rules section to the shared policy view model. It owns the interface state:
 * the rule dialog, the rename and delete prompts, the smart optimize sheet, expanded groups, the
 * test input and the highlight pulse. Rules are read afresh from the displayed policy, and edits
 * go to the view model after gate() allows them. State changes emit changed(), which also relays
 * the view model's and the shadow analysis's own signals. Dialogs are closed before their edit is
 * applied, so what they hold must be copied out first.
 */
#include "VantorellMenu/ViewModels/NetworkRulesSectionController.h"

#include "VantorellMenu/ViewModels/OneShotTimer.h"

namespace vantorell::menu {
namespace {

NetworkRulesSectionController::Scheduler QtScheduler(QObject* owner) {
  return [owner](int ms, std::function<void()> fire) {
    return StartOneShotTimer(owner, std::chrono::milliseconds(ms), std::move(fire));
  };
}

}  // namespace

// The shadow analysis is built from options_.shadowRunner after options_ has taken over the
// argument. Members initialise in declaration order, so options_ has to stay declared ahead of
// shadowAnalysis_.
NetworkRulesSectionController::NetworkRulesSectionController(PolicyViewModel& vm, Options options, QObject* parent)
    : QObject(parent),
      vm_(vm),
      options_(std::move(options)),
      shadowAnalysis_(new NetworkShadowAnalysis(options_.shadowRunner, this)) {
  // consumePendingHighlight() calls schedule without testing it, so a default is filled in
  // whenever the caller gave none.
  if (!options_.schedule) options_.schedule = QtScheduler(this);
  connect(shadowAnalysis_, &ShadowAnalysis::published, this, &NetworkRulesSectionController::changed);
  connect(&vm_, &PolicyViewModel::changed, this, &NetworkRulesSectionController::changed);
}

// Pending replies and timers hold weak references to alive_ and test them before touching this
// object. The pulse is also cancelled outright.
NetworkRulesSectionController::~NetworkRulesSectionController() {
  *alive_ = false;
  if (cancelPulse_) cancelPulse_();
}

void NetworkRulesSectionController::setCaps(const ModeCapabilities& caps) {
  options_.caps = caps;
  emit changed();
}

// A supplied canSubmitEdits replaces the capability check entirely; the two are not combined.
bool NetworkRulesSectionController::gate() const {
  return options_.canSubmitEdits ? options_.canSubmitEdits() : listCaps().canEditDenyRules;
}

void NetworkRulesSectionController::set(bool& field, bool value) {
  field = value;
  emit changed();
}

// Returns a reference into the displayed policy, or to a static empty list when there is none. Do
// not hold it across a view model edit, which may replace that policy.
const std::vector<NetworkRule>& NetworkRulesSectionController::rules() const {
  static const std::vector<NetworkRule> kNone;
  const LocalPolicy* shown = vm_.displayed();
  return shown ? shown->networkRules : kNone;
}

std::optional<PolicyTestSimulator::NetHit> NetworkRulesSectionController::hit() const {
  if (!vm_.displayed()) return std::nullopt;
  return PolicyTestSimulator::simulateNetwork(rules(), testInput_);
}

NetworkTestResult NetworkRulesSectionController::testResult() const {
  // Checked first because hit() gives none both for a missing policy and for an input that matched
  // nothing; only this test tells them apart.
  if (std::optional<RulesAbsence> why = absence()) return NetworkTestResult::unavailable(testInput_, why->testLine);
  return NetworkTestResult::make(testInput_, hit());
}

// Turns a rule index into a row position by adding up rule counts. With rows of 1, 3 and 1 rules,
// index 2 lies in the second row's span of 1 to 3, so the result is 1. This relies on aggregation
// keeping the rules in list order.
std::optional<size_t> NetworkRulesSectionController::hitRow() const {
  std::optional<PolicyTestSimulator::NetHit> h = hit();
  if (!h) return std::nullopt;
  int64_t c = 0;
  size_t position = 0;
  for (const AggregatedRow<NetworkRule>& row : AggregateRules(rules())) {
    const auto n = static_cast<int64_t>(row.ruleCount());
    if (c <= h->index && h->index < c + n) return position;
    c += n;
    ++position;
  }
  return std::nullopt;
}

// Hands over the current rules and edition on each call; findings published later arrive as
// changed(), after which the caller should ask again.
const RuleShadowMap& NetworkRulesSectionController::shadows() {
  return shadowAnalysis_->findings({rules(), options_.caps.edition});
}

void NetworkRulesSectionController::setTestInput(std::string text) {
  testInput_ = std::move(text);
  emit changed();
}

void NetworkRulesSectionController::moveRows(const std::set<size_t>& from, long to) {
  if (gate()) vm_.moveNetworkRule(from, to);
}

// The serial grows with each opening and is not reset on close, so two boxes opened in a row on
// the same rule can still be told apart.
void NetworkRulesSectionController::openBox(std::optional<NetworkRule> rule, std::optional<GroupChoice> preset) {
  dialog_ = DialogBox{++boxSerial_, std::move(rule), std::move(preset)};
  emit changed();
}

void NetworkRulesSectionController::addRule() {
  addRuleAtTop_ = false;
  openBox(std::nullopt, GroupChoice::none());
}

// Passes no group preset at all, unlike addRule(), which passes an explicit "none" choice. The top
// flag is read only by submitDialog(), not by the grouped submit.
void NetworkRulesSectionController::addRuleAtTop() {
  addRuleAtTop_ = true;
  openBox(std::nullopt, std::nullopt);
}

void NetworkRulesSectionController::editRule(const NetworkRule& rule) {
  std::optional<std::string> key = rule.groupKey();
  openBox(rule, IsUserGroupKey(key) ? GroupChoice::existing(*key) : GroupChoice::none());
}

void NetworkRulesSectionController::deleteRule(const std::string& id) {
  if (gate()) vm_.deleteNetwork(id);
}

void NetworkRulesSectionController::cloneVendor(const VendorRunRef& run) {
  if (gate()) vm_.cloneExpandVendorNetwork(run);
}

void NetworkRulesSectionController::toggleEnabled(const std::string& id, bool enabled) {
  if (gate()) vm_.setEnabledNetwork(id, enabled);
}

void NetworkRulesSectionController::toggleVendorEnabled(const VendorRunRef& run, bool enabled) {
  if (gate()) vm_.setEnabledVendorNetwork(run, enabled);
}

void NetworkRulesSectionController::inlineEdit(const std::string& id,
                                               const std::function<void(NetworkRule&)>& change) {
  // Needs both the edit right and the gate, since canSubmitEdits alone could allow the edit
  // without regard to the former.
  if (!editRights() || !gate()) return;
  vm_.mutateNetworkRule(id, change);
}

void NetworkRulesSectionController::groupSetEnabled(const std::string& key, bool enabled) {
  if (gate()) vm_.setUserGroupEnabled(RuleKind::network, key, enabled);
}

void NetworkRulesSectionController::groupAddRule(const std::string& key) {
  if (!gate()) return;
  addRuleAtTop_ = false;
  openBox(std::nullopt, GroupChoice::existing(key));
}

// The old target is dropped first, so a key that no longer exists leaves no prompt open. The match
// is copied and does not depend on the rules staying as they are.
void NetworkRulesSectionController::groupRename(const std::string& key) {
  if (!gate()) return;
  renameTarget_.reset();
  for (const UserGroupRef& g : UserRuleGroups::list(rules())) {
    if (g.key == key) renameTarget_ = g;
  }
  emit changed();
}

void NetworkRulesSectionController::groupUngroup(const std::string& key) {
  if (gate()) vm_.ungroupUserGroup(RuleKind::network, key);
}

void NetworkRulesSectionController::groupDelete(const std::string& key) {
  if (!gate()) return;
  // Records what the user is being asked to delete; confirmDelete() passes this same record on
  // rather than building a new one from the rules of that moment.
  deleteTarget_ = UserRuleGroups::deleteAsk(key, rules());
  emit changed();
}

void NetworkRulesSectionController::newGroup() {
  if (!gate()) return;
  addRuleAtTop_ = false;
  openBox(std::nullopt, GroupChoice::newGroup(""));
}

void NetworkRulesSectionController::cancelDialog() {
  dialog_.reset();
  addRuleAtTop_ = false;
  emit changed();
}

void NetworkRulesSectionController::submitDialog(const NetworkRule& rule, bool isEdit) {
  // Both values are copied before cancelDialog(), which clears the flag and the box they come
  // from.
  const bool atTop = addRuleAtTop_;
  const std::optional<NetworkRule> openedOn = dialog_ ? dialog_->rule : std::nullopt;
  cancelDialog();
  if (!gate()) return;
  // Drops the edit when the rule the box was opened on is no longer current, so a change made
  // elsewhere meanwhile is not overwritten. Adding has no such rule and passes.
  if (isEdit && openedOn && !vm_.editStillCurrent(*openedOn)) return;
  if (isEdit) {
    // Replaces the whole stored rule, so fields the form does not show must already have been
    // carried over by buildRule().
    vm_.mutateNetworkRule(rule.id, [&rule](NetworkRule& stored) { stored = rule; });
  } else if (rule.action == RuleAction::allow) {
    vm_.addAllowNetwork(rule, std::nullopt, atTop);
  } else {
    // New deny rules join the end of the list, like every other new rule.
    vm_.addDenyNetwork(rule);
  }
}

// Same order as submitDialog(), but placement is left to the group choice. A returned key names a
// group to expand, so the submitted rule is visible in it.
void NetworkRulesSectionController::submitDialogGrouped(const NetworkRule& rule, bool isEdit,
                                                        const GroupChoice& group) {
  const std::optional<NetworkRule> openedOn = dialog_ ? dialog_->rule : std::nullopt;
  cancelDialog();
  if (!gate()) return;
  if (isEdit && openedOn && !vm_.editStillCurrent(*openedOn)) return;
  if (std::optional<std::string> key = vm_.submitNetworkRule(rule, isEdit, group)) {
    expanded_.insert(*key);
    emit changed();
  }
}

// Passes the key of the group being renamed along with the existing groups, so its own present
// name can be told apart from a clash with another group.
std::optional<std::string> NetworkRulesSectionController::renameError(const std::string& name) const {
  return UserRuleGroups::nameError(name, UserRuleGroups::list(rules()),
                                   renameTarget_ ? std::optional<std::string>(renameTarget_->key) : std::nullopt);
}

void NetworkRulesSectionController::cancelRename() {
  renameTarget_.reset();
  emit changed();
}

void NetworkRulesSectionController::confirmRename(const std::string& name) {
  std::optional<UserGroupRef> target = std::move(renameTarget_);
  // Moving from an optional leaves it engaged, so without this reset the prompt would still count
  // as open.
  renameTarget_.reset();
  emit changed();
  if (target && gate()) vm_.renameUserGroup(RuleKind::network, target->key, name);
}

std::string NetworkRulesSectionController::deleteTitle() const {
  return deleteTarget_ ? UserRuleGroups::deleteConfirmTitle(deleteTarget_->summary) : std::string();
}

// The prompt closes even if the gate has shut since it opened; only the deletion is skipped then.
void NetworkRulesSectionController::confirmDelete() {
  std::optional<UserGroupDeleteAsk> target = std::move(deleteTarget_);
  deleteTarget_.reset();
  emit changed();
  if (target && gate()) vm_.deleteUserGroupAsAsked(RuleKind::network, *target);
}

void NetworkRulesSectionController::cancelDelete() {
  deleteTarget_.reset();
  emit changed();
}

// Leaves out the smart optimize sheet itself, which its reply handler tests separately.
bool NetworkRulesSectionController::anyOtherSheetActive() const {
  return jsonViewerVisible_ || dialog_ || renameTarget_ || deleteTarget_;
}

// One request runs at a time, and none starts while another sheet is open. A reply that arrives
// after the user has opened another sheet is discarded instead of covering it; the loading flag is
// cleared in every case where this object still exists.
void NetworkRulesSectionController::runSmartOptimize() {
  if (smartLoading_ || anyOtherSheetActive()) return;
  set(smartLoading_, true);
  std::weak_ptr<bool> alive = alive_;
  vm_.analyzeNoise("network", [this, alive](std::optional<AnalyzeNoiseResponse> reply, std::string) {
    // Must stay ahead of the first member access, since the reply can arrive after the controller
    // is gone.
    if (alive.expired()) return;
    smartLoading_ = false;
    if (reply && !anyOtherSheetActive() && !smartVisible_) {
      smartResult_ = std::move(reply);
      smartVisible_ = true;
    }
    emit changed();
  });
}

std::optional<std::string> NetworkRulesSectionController::smartAddBlockedReason(const NoiseSuggestion& s) {
  if (PolicyViewModel::parseNetworkNoiseKey(s.path)) return std::nullopt;
  return std::string("IPv6 — edit JSON");
}

// The path is recorded as added only after the view model accepts the rule, so a refused
// suggestion is not marked.
bool NetworkRulesSectionController::addSuggestion(const NoiseSuggestion& s) {
  if (!gate()) return false;
  if (!vm_.addSmartOptimizeNetworkRule(s.path)) return false;
  smartAdded_.insert(s.path);
  emit changed();
  return true;
}

void NetworkRulesSectionController::setExpandedGroupKeys(std::set<std::string> keys) {
  expanded_ = std::move(keys);
  emit changed();
}

void NetworkRulesSectionController::consumePendingHighlight(const std::optional<std::string>& ruleId) {
  if (!ruleId) return;
  // Stops the earlier pulse; otherwise its timer would clear the new highlight before its time was
  // up.
  if (cancelPulse_) cancelPulse_();
  highlighted_ = *ruleId;
  for (const NetworkRule& r : rules()) {
    if (r.id == *ruleId) {
      // Expands the group holding the rule, so the highlighted row itself can be seen. The key is
      // not limited to user groups.
      if (std::optional<std::string> key = r.groupKey()) expanded_.insert(*key);
      break;
    }
  }
  std::weak_ptr<bool> alive = alive_;
  cancelPulse_ = options_.schedule(kHighlightPulseMs, [this, alive] {
    if (alive.expired()) return;
    highlighted_.reset();
    // The timer has fired, so its cancel function is dropped and neither the destructor nor the
    // next highlight calls it.
    cancelPulse_ = nullptr;
    emit changed();
  });
  emit changed();
}

}  // namespace vantorell::menu
