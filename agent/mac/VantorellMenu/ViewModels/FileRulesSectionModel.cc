/*
 * Holds the state behind a file rule section and passes its edits to the policy model, which owns
 * the rules. Reads go through rules(), caps() and grammar(), which ask the hooks afresh, so a
 * missing policy reads as an empty list. Edits ask allowed() first, then the policy model, whose
 * changed signal comes back through followPolicy. Renaming or deleting a group takes two steps, a
 * stored target and then a confirm or cancel. Replies that arrive later are matched against
 * visit_, which leave() raises, so those of an earlier visit are dropped.
 */
#include "VantorellMenu/ViewModels/FileRulesSectionModel.h"

#include <QPointer>

#include <filesystem>
#include <memory>

#include "VantorellMenu/Models/EventDetailRules.h"
#include "VantorellMenu/Models/LiteralRuleText.h"
#include "VantorellMenu/Models/NameNotText.h"
#include "VantorellMenu/Models/PolicyValidation.h"
#include "VantorellMenu/Models/LocalPolicy.h"
#include "VantorellMenu/Models/PolicyJSON.h"
#include "VantorellMenu/Models/RuleGroupExpansion.h"
#include "VantorellMenu/Models/RuleListSelector.h"
#include "VantorellMenu/ViewModels/OneShotTimer.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"

namespace vantorell::menu {

FileRulesSectionModel::FileRulesSectionModel(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), shadowAnalysis_(new FileShadowAnalysis({}, this)) {
  connect(shadowAnalysis_, &FileShadowAnalysis::published, this, &FileRulesSectionModel::changed);
  // From here on hooks_.timer is set, which consumePendingHighlight relies on: it calls the timer
  // without a check.
  if (!hooks_.timer) {
    hooks_.timer = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
      return StartOneShotTimer(this, delay, std::move(fire));
    };
  }
  // Taken before the signal is connected, so the first changed from the policy is compared with
  // what is shown now and not with an empty state.
  shown_ = policyShown();
  if (hooks_.policy) connect(hooks_.policy, &PolicyViewModel::changed, this, &FileRulesSectionModel::followPolicy);
}

FileRulesSectionModel::PolicyShown FileRulesSectionModel::policyShown() const {
  return {rules(), hooks_.policy ? hooks_.policy->volumes() : VolumeTableReply{}, caps()};
}

// The policy model's changed can come for things this section does not show. It is passed on only
// when the rules, the volume table or the capabilities differ from the last snapshot.
void FileRulesSectionModel::followPolicy() {
  PolicyShown now = policyShown();
  if (now == shown_) return;
  shown_ = std::move(now);
  emit changed();
}

// The pulse's callback holds a bare this, so it must be cancelled before the object goes.
FileRulesSectionModel::~FileRulesSectionModel() { cancelPulse(); }

const std::vector<FileRule>& FileRulesSectionModel::rules() const {
  // Static because a reference is returned: it has to outlive the call when there is no policy to
  // refer into.
  static const std::vector<FileRule> kNone;
  const LocalPolicy* shown = hooks_.policy ? hooks_.policy->displayed() : nullptr;
  return shown ? shown->fileRules : kNone;
}

std::optional<RulesAbsence> FileRulesSectionModel::absence() const {
  return hooks_.policy ? hooks_.policy->held().absence() : HeldPolicy().absence();
}

// The capabilities given by the hook are narrowed by the state of the held policy; without a
// policy that state is notRead.
ModeCapabilities FileRulesSectionModel::caps() const {
  const ModeCapabilities given = hooks_.caps ? hooks_.caps() : ModeCapabilities{};
  return given.withHeldRules(hooks_.policy ? hooks_.policy->held().state() : PolicyReadState::notRead);
}

void FileRulesSectionModel::setTestInput(std::string input) {
  if (input == testInput_) return;
  testInput_ = std::move(input);
  emit changed();
}

void FileRulesSectionModel::setTestOperation(FileOperation op) {
  if (op == testOperation_) return;
  testOperation_ = op;
  emit changed();
}

MatchGrammar FileRulesSectionModel::grammar() const {
  return MatchGrammar::forDaemon(caps().pathGrammar, hooks_.policy ? hooks_.policy->volumes() : VolumeTableReply{});
}

std::optional<PolicyTestSimulator::Hit> FileRulesSectionModel::hit() const {
  // Rules that are absent would otherwise be simulated as an empty list and give an answer about a
  // policy nobody has read.
  if (absence()) return std::nullopt;
  return PolicyTestSimulator::simulateFile(rules(), testInput_, testOperation_, grammar());
}

// Maps an index in the flat rule list to the row that shows it, taking each row to cover the next
// ruleCount() rules. With rows of 1, 3 and 1 rules, index 2 lies in 1 to 3 and gives row 1; index
// 5 is past the end and gives none.
std::optional<size_t> FileRulesSectionModel::rowIndexOfRule(const std::vector<FileRule>& rules, size_t ruleIndex) {
  size_t first = 0;
  size_t row = 0;
  for (const AggregatedRow<FileRule>& r : AggregateRules(rules)) {
    if (ruleIndex >= first && ruleIndex < first + r.ruleCount()) return row;
    first += r.ruleCount();
    ++row;
  }
  return std::nullopt;
}

std::optional<size_t> FileRulesSectionModel::aggregatedHitIndex() const {
  std::optional<PolicyTestSimulator::Hit> h = hit();
  // A negative index names no rule, and the cast below would turn it into a huge one.
  if (!h || h->index < 0) return std::nullopt;
  return rowIndexOfRule(rules(), static_cast<size_t>(h->index));
}

// The findings are asked for with the current rules, grammar and edition. When the analysis
// publishes, the constructor's connection emits changed, so views ask here again.
const RuleShadowMap& FileRulesSectionModel::shadows() {
  return shadowAnalysis_->findings({rules(), grammar(), caps().edition});
}

void FileRulesSectionModel::setExpandedGroupKeys(std::set<std::string> keys) {
  if (keys == expanded_) return;
  expanded_ = std::move(keys);
  emit changed();
}

void FileRulesSectionModel::toggleExpanded(const std::string& key) {
  setExpandedGroupKeys(RuleGroupExpansion::toggled(expanded_, key));
}

void FileRulesSectionModel::cancelPulse() {
  // The handle is emptied before it is called, so a second cancel finds nothing to do.
  if (cancelPulse_) std::exchange(cancelPulse_, nullptr)();
}

void FileRulesSectionModel::consumePendingHighlight(const std::optional<std::string>& ruleId) {
  if (!ruleId) return;
  cancelPulse();
  highlighted_ = ruleId;
  // Set directly and not through setExpandedGroupKeys, so the highlight and the opened group reach
  // the views in the one changed below.
  expanded_ = RuleGroupExpansion::revealing(*ruleId, rules(), expanded_);
  // The pulse that ends this highlight; a cancelled one never fires, so an
  // older pulse cannot end a newer highlight.
  cancelPulse_ = hooks_.timer(kHighlightPulse, [this] {
    // The pulse has fired, so its cancel handle is spent and must not be called by a later
    // highlight or the destructor.
    cancelPulse_ = nullptr;
    highlighted_.reset();
    emit changed();
  });
  emit changed();
}

void FileRulesSectionModel::expandAfterSubmit(const std::optional<std::string>& key) {
  if (!key) return;
  std::set<std::string> keys = expanded_;
  keys.insert(*key);
  setExpandedGroupKeys(std::move(keys));
}

bool FileRulesSectionModel::deleteRule(const std::string& id) {
  // The order matters: allowed() is asked first, and the policy is touched only when it agrees.
  // False means not allowed, no policy, or refused by the policy model; the edits below follow the
  // same pattern.
  return allowed() && hooks_.policy && hooks_.policy->deleteFile(id);
}

bool FileRulesSectionModel::setEnabled(const std::string& id, bool enabled) {
  return allowed() && hooks_.policy && hooks_.policy->setEnabledFile(id, enabled);
}

bool FileRulesSectionModel::move(const std::set<size_t>& from, long to) {
  return allowed() && hooks_.policy && hooks_.policy->moveFileRule(from, to);
}

bool FileRulesSectionModel::cloneVendor(const VendorRunRef& run) {
  return allowed() && hooks_.policy && hooks_.policy->cloneExpandVendorFile(run);
}

bool FileRulesSectionModel::setVendorEnabled(const VendorRunRef& run, bool enabled) {
  return allowed() && hooks_.policy && hooks_.policy->setEnabledVendorFile(run, enabled);
}

bool FileRulesSectionModel::mutate(const std::string& id, const std::function<void(FileRule&)>& change) {
  return allowed() && hooks_.policy && hooks_.policy->mutateFileRule(id, change);
}

// Enabling and ungrouping act at once, and adding a rule is handed on as a signal. Rename and
// remove change no rule here: they store a target that confirmRename or confirmDeleteGroup later
// takes.
void FileRulesSectionModel::userGroupAction(const UserGroupAction& action) {
  if (!allowed() || !hooks_.policy) return;
  switch (action.kind) {
    case UserGroupAction::Case::setEnabled:
      hooks_.policy->setUserGroupEnabled(RuleKind::file, action.key, action.enabled);
      return;
    case UserGroupAction::Case::ungroup:
      hooks_.policy->ungroupUserGroup(RuleKind::file, action.key);
      return;
    case UserGroupAction::Case::addRule:
      emit addRuleToGroupRequested(action.key);
      return;
    case UserGroupAction::Case::rename:
      // Cleared first, so a key that no longer names a group leaves no target from an earlier
      // rename behind.
      renameTarget_.reset();
      for (const UserGroupRef& g : UserRuleGroups::list(rules())) {
        if (g.key == action.key) renameTarget_ = g;
      }
      emit changed();
      return;
    case UserGroupAction::Case::remove:
      deleteTarget_ = UserRuleGroups::deleteAsk(action.key, rules());
      emit changed();
      return;
  }
}

std::string FileRulesSectionModel::deleteConfirmTitle() const {
  return deleteTarget_ ? UserRuleGroups::deleteConfirmTitle(deleteTarget_->summary) : std::string();
}

void FileRulesSectionModel::confirmDeleteGroup() {
  // The target is taken out before acting, so a second confirm does nothing. allowed() is asked
  // again because the right may have changed while the question was open; changed goes out either
  // way, as the target is gone.
  std::optional<UserGroupDeleteAsk> target = std::exchange(deleteTarget_, std::nullopt);
  if (target && allowed() && hooks_.policy) hooks_.policy->deleteUserGroupAsAsked(RuleKind::file, *target);
  emit changed();
}

void FileRulesSectionModel::cancelDeleteGroup() {
  deleteTarget_.reset();
  emit changed();
}

std::optional<std::string> FileRulesSectionModel::renameError(const std::string& name) const {
  // Without a rename under way there is nothing to judge, so no error is given.
  if (!renameTarget_) return std::nullopt;
  return UserRuleGroups::nameError(name, UserRuleGroups::list(rules()), renameTarget_->key);
}

void FileRulesSectionModel::confirmRename(const std::string& name) {
  std::optional<UserGroupRef> target = std::exchange(renameTarget_, std::nullopt);
  if (target && allowed() && hooks_.policy) hooks_.policy->renameUserGroup(RuleKind::file, target->key, name);
  emit changed();
}

void FileRulesSectionModel::cancelRename() {
  renameTarget_.reset();
  emit changed();
}

namespace {

// `path` with "." and ".." parts and "//" taken as written, no link read.
std::string ReadAsWritten(const std::string& path) {
  // The normal form of "/a/b/.." is "/a/" with a trailing slash, which the loop below strips to
  // "/a" so it can equal a plain path. The size check keeps the root "/" whole.
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

// Turns dropped items into deny rules and notes without changing the policy. An item is refused
// whole, before its first rule is made, so no half of it is left in the result.
DropRules FileRulesSectionModel::rulesForDrop(const std::vector<DroppedItem>& items) {
  DropRules out;
  auto deny = [&](const std::string& path, bool isFolder) {
    FileRule r;
    r.id = LocalPolicy::newUserRuleId();
    r.path = isFolder ? path + "/**" : path;
    r.operation = FileOperation::any;
    r.action = RuleAction::deny;
    r.noEvent = false;
    r.enabled = true;
    out.rules.push_back(std::move(r));
  };
  for (const DroppedItem& item : items) {
    // A name that is not text can't stand in a rule: one made from how it
    // reads would name another file. So for where a link leads.
    std::optional<std::string> notText;
    // Checked before a note quotes the item's name or path; the first refusal found is the one
    // reported.
    for (const std::string* p : {&item.droppedAs, &item.path, &item.realPath}) {
      if (!notText) notText = NameNotText::refusal(*p);
    }
    if (notText) {
      out.notes.push_back(*notText);
      continue;
    }
    if (item.path.empty()) {
      if (!item.droppedAs.empty()) {
        out.notes.push_back("\u201C" + item.droppedAs + "\u201D was not added: a folder on its way isn't there, so " +
                            "it names no place a rule could deny.");
      }
      continue;
    }
    const std::string name = "\u201C" + EventDetail::lastPathComponent(item.path) + "\u201D";
    if (!item.droppedAs.empty()) {
      // "." and ".." taken as words alone say where a path leads unless a
      // link on its way leads elsewhere: only then does the note name one.
      const std::string throughLink =
          ReadAsWritten(item.droppedAs) == item.path ? "" : " (a link on its way leads there)";
      out.notes.push_back(name + " was dropped as " + item.droppedAs + ", which the system reads as " + item.path +
                          throughLink + ": it is denied there.");
    }
    const char* what = item.isFolder ? "this folder" : "this file";
    using LiteralRuleText::RuleKind;
    std::optional<std::string> wild = LiteralRuleText::refusal(item.path, "Its path", what, RuleKind::file);
    const bool follows = !item.realPath.empty() && item.realPath != item.path;
    // Both ends of a link must be able to stand as literal text, since each gets a rule of its own
    // further down.
    if (!wild && follows) wild = LiteralRuleText::refusal(item.realPath, "The place it leads to", what, RuleKind::file);
    if (wild) {
      out.notes.push_back(name + " was not added. " + *wild);
      continue;
    }
    deny(item.path, item.isFolder);
    if (item.eitherKind || item.absent) deny(item.path, !item.isFolder);
    if (item.absent) {
      out.notes.push_back(name + " is not there: it is denied as a file and as a folder, whichever comes there.");
    }
    if (item.loops) {
      out.notes.push_back(name + " is a link in a loop (its links lead back to one another), so an open through it "
                          "reaches no place: it is denied only where it lies" +
                          (item.eitherKind ? ", as a file and as a folder." : "."));
    }
    // The target gets its own rules beside those for the link. A link whose target is not there
    // yet so ends up with four: file and folder forms of both paths.
    if (follows) {
      const bool notThereYet = item.eitherKind || item.absent;
      deny(item.realPath, item.isFolder);
      if (notThereYet) deny(item.realPath, !item.isFolder);
      out.notes.push_back(name + " is reached through a link: it is denied both as dropped and where it leads, " +
                          item.realPath + (notThereYet ? ", which is not there yet (as a file and as a folder)."
                                                       : "."));
    }
  }
  return out;
}

std::optional<std::string> FileRulesSectionModel::suggestionBlockedReason(const NoiseSuggestion& s) {
  // A name the daemon read with stray bytes replaced names another file.
  if (NameNotText::holdsReplaced(s.path)) return std::string(NameNotText::kReplacedTag);
  // Gives the first reason that applies; none means the suggestion may be added. addSuggestion
  // asks this too, so a blocked one is refused there as well.
  if (auto tag = LiteralRuleText::tag(s.path, LiteralRuleText::RuleKind::file)) return tag;
  return PolicyValidation::proposedPathError(s.path);
}

// True means the drop was taken, even if every item was refused: the notes then say why. The
// notice is rebuilt for each drop, so an earlier one does not linger.
bool FileRulesSectionModel::drop(const std::vector<DroppedItem>& items) {
  if (!canEdit()) return false;
  DropRules add = rulesForDrop(items);
  if (!add.rules.empty() && allowed() && hooks_.policy) hooks_.policy->addManyDeniesFile(add.rules);
  dropNotice_.clear();
  for (const std::string& note : add.notes) dropNotice_ += (dropNotice_.empty() ? "" : " ") + note;
  emit changed();
  return true;
}

void FileRulesSectionModel::runSmartOptimize() {
  const bool otherSheet = hooks_.otherSheetActive && hooks_.otherSheetActive();
  if (smartLoading_ || otherSheet || !hooks_.policy) return;
  // Set before the request goes out, so a second call is turned away until the reply or leave()
  // clears it.
  smartLoading_ = true;
  emit changed();
  QPointer<FileRulesSectionModel> self(this);
  hooks_.policy->analyzeNoise("file", [self, visit = visit_](std::optional<AnalyzeNoiseResponse> reply, std::string) {
    // self is empty once the model is destroyed, and visit differs once leave() has run; self has
    // to be tested first because the visit is read through it.
    if (!self || self->visit_ != visit) return;
    self->smartLoading_ = false;
    // Asked again, as another sheet may have opened during the wait. The reply is then discarded,
    // but the loading state still ends.
    const bool otherSheet = self->hooks_.otherSheetActive && self->hooks_.otherSheetActive();
    if (reply && !otherSheet && !self->smartVisible_) {
      self->smartResult_ = std::move(reply);
      self->smartVisible_ = true;
    }
    emit self->changed();
  });
}

bool FileRulesSectionModel::addSuggestion(const NoiseSuggestion& suggestion) {
  if (!allowed() || !hooks_.policy || suggestionBlockedReason(suggestion)) return false;
  if (!hooks_.policy->addSmartOptimizeRule(suggestion.ruleGlobPath())) return false;
  // Recorded only after the policy took the rule, and under the suggestion's own path, not the
  // glob the rule was made from.
  smartAdded_.insert(suggestion.path);
  emit changed();
  return true;
}

void FileRulesSectionModel::leave() {
  // Makes replies still on their way stale. They return before clearing smartLoading_, so it is
  // cleared here; otherwise the next visit could not start an analysis.
  ++visit_;
  smartAdded_.clear();
  dropNotice_.clear();
  if (!smartLoading_) return;
  smartLoading_ = false;
  emit changed();
}

void FileRulesSectionModel::closeSmartOptimize() {
  if (!smartVisible_) return;
  // The result is kept; only its sheet goes away.
  smartVisible_ = false;
  emit changed();
}

bool FileRulesSectionModel::offersMergedJson(const ModeCapabilities& caps) {
  return caps.edition == Edition::team && caps.supportsMergedPolicy;
}

void FileRulesSectionModel::fetchMergedJson() {
  if (!hooks_.policy) return;
  QPointer<FileRulesSectionModel> self(this);
  hooks_.policy->fetchMergedPolicy([self, visit = visit_](std::optional<LocalPolicy> merged) {
    // No merged policy in the reply leaves the viewer as it was.
    if (!self || self->visit_ != visit || !merged) return;
    std::string text;
    try {
      // The text is built in a local first, so a throw leaves the earlier text and the viewer's
      // state untouched.
      text = PolicyJSON::exportJSON(*merged, true);
    } catch (const std::exception&) {
      return;  // nothing the viewer could show
    }
    self->mergedJson_ = std::move(text);
    self->mergedVisible_ = true;
    emit self->changed();
  });
}

void FileRulesSectionModel::closeMergedJson() {
  if (!mergedVisible_) return;
  mergedVisible_ = false;
  emit changed();
}

}  // namespace vantorell::menu
