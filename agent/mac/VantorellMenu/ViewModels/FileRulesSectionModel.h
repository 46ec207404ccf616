// The File Rules tab without its widgets: what it shows (the displayed file
// rules, the path test's hit and the row that holds it, the shadowing
// findings, the highlighted rule and the open groups) and every change the
// list asks for, each asked of the window's edit gate at the moment it is
// made and then handed to the policy view model's draft.
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Models/NoiseSuggestion.h"
#include "VantorellMenu/Models/PolicyTestSimulator.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/Models/UserGroupAction.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Models/VolumesResponse.h"
#include "VantorellMenu/ViewModels/ShadowAnalysis.h"

namespace vantorell::menu {

class PolicyViewModel;

// A file or folder dropped on the tab.
struct DroppedItem {
  std::string path;
  bool isFolder = false;
  // Where the path really leads when a link on it points elsewhere (opens
  // name that place, not the link): empty when it leads to itself.
  std::string realPath = {};
  // A link whose place is not there yet: a file or a folder may come there.
  bool eitherKind = false;
  // A link whose chain never ends (a loop of links): it leads nowhere an
  // open reaches, so only the link itself is denied, and the tab says so.
  bool loops = false;
  // The path as dropped when it held "." or ".." parts or "//": `path` is
  // then the place the system names by it (empty when it names none), never
  // a path no rule may hold.
  std::string droppedAs = {};
  // Nothing is at `path` (nor is it a link): a file or a folder may come
  // there, so it is denied as both, and the tab says so.
  bool absent = false;
};

// The deny rules made for a drop, and what the tab says about it: items
// skipped because their path holds a wildcard, links followed.
struct DropRules {
  std::vector<FileRule> rules;
  std::vector<std::string> notes;
};

class FileRulesSectionModel : public QObject {
  Q_OBJECT

 public:
  // Runs `fire` once after `delay` unless the returned cancel runs first.
  using Timer = std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> fire)>;
  static constexpr std::chrono::milliseconds kHighlightPulse{1500};

  struct Hooks {
    PolicyViewModel* policy = nullptr;
    std::function<ModeCapabilities()> caps;
    std::function<bool()> canSubmitEdits;
    Timer timer;  // a Qt single-shot timer when empty
    // Whether a dialog of the tab other than smart optimise is open.
    std::function<bool()> otherSheetActive;
  };

  explicit FileRulesSectionModel(Hooks hooks, QObject* parent = nullptr);
  ~FileRulesSectionModel() override;

  // The displayed file rules; none until the saved policy is read, when
  // absence() says why (and caps() carries how far it is read).
  const std::vector<FileRule>& rules() const;
  std::optional<RulesAbsence> absence() const;
  ModeCapabilities caps() const;
  bool canEdit() const { return caps().canEditDenyRules; }

  // The path test: no hit while the saved rules are not read.
  const std::string& testInput() const { return testInput_; }
  void setTestInput(std::string input);
  FileOperation testOperation() const { return testOperation_; }
  void setTestOperation(FileOperation op);
  MatchGrammar grammar() const;
  std::optional<PolicyTestSimulator::Hit> hit() const;
  // The list row (runs folded) that holds the hit rule.
  std::optional<size_t> aggregatedHitIndex() const;
  static std::optional<size_t> rowIndexOfRule(const std::vector<FileRule>& rules, size_t ruleIndex);
  // Worked out away from the GUI thread: until the analysis for the shown
  // rules ends, the findings last published; changed() follows.
  const RuleShadowMap& shadows();
  const FileShadowAnalysis& shadowAnalysis() const { return *shadowAnalysis_; }

  // Highlight and expansion.
  const std::optional<std::string>& highlightedRuleId() const { return highlighted_; }
  const std::set<std::string>& expandedGroupKeys() const { return expanded_; }
  void setExpandedGroupKeys(std::set<std::string> keys);
  void toggleExpanded(const std::string& key);
  // Opens the group that holds the rule and highlights it for 1.5 s; a newer
  // highlight cancels the older pulse, so it lasts its own full 1.5 s.
  void consumePendingHighlight(const std::optional<std::string>& ruleId);
  void expandAfterSubmit(const std::optional<std::string>& key);

  // The list's changes; each is dropped when the gate says no.
  bool deleteRule(const std::string& id);
  bool setEnabled(const std::string& id, bool enabled);
  bool move(const std::set<size_t>& from, long to);
  bool cloneVendor(const VendorRunRef& run);
  bool setVendorEnabled(const VendorRunRef& run, bool enabled);
  bool mutate(const std::string& id, const std::function<void(FileRule&)>& change);

  // User-group actions: switches and ungrouping apply at once; delete asks
  // first (deleteTarget), rename opens its dialog (renameTarget), add-rule
  // asks the owner for the add dialog.
  void userGroupAction(const UserGroupAction& action);
  std::optional<UserGroupSummary> deleteTarget() const {
    return deleteTarget_ ? std::optional<UserGroupSummary>(deleteTarget_->summary) : std::nullopt;
  }
  const std::optional<UserGroupRef>& renameTarget() const { return renameTarget_; }
  std::string deleteConfirmTitle() const;
  void confirmDeleteGroup();
  void cancelDeleteGroup();
  void confirmRename(const std::string& name);
  void cancelRename();
  std::optional<std::string> renameError(const std::string& name) const;

  // Smart optimise: one "file" noise analysis at a time; its reply opens
  // the dialog unless another dialog opened meanwhile or it is already open.
  void runSmartOptimize();
  bool smartOptimizeLoading() const { return smartLoading_; }
  bool smartOptimizeVisible() const { return smartVisible_; }
  const std::optional<AnalyzeNoiseResponse>& smartOptimizeResult() const { return smartResult_; }
  // Kept while the user stays on the tab: a path added once shows as added in
  // later analyses. A new visit to the kept tab starts without them, as the
  // draft they went into may have been discarded meanwhile.
  const std::set<std::string>& smartAddedPaths() const { return smartAdded_; }
  // The user left the tab: the paths added on this visit are forgotten, and
  // an analysis or merged policy still on its way is dropped when it comes,
  // so it never opens over another section (nor edits this one from there).
  void leave();
  // A quieting allow rule for the suggestion's folder; false when refused.
  bool addSuggestion(const NoiseSuggestion& suggestion);
  void closeSmartOptimize();

  // The merged-policy viewer, only in team installations whose daemon
  // computes one. Each fetch that brings a policy shows it.
  static bool offersMergedJson(const ModeCapabilities& caps);
  void fetchMergedJson();
  bool mergedJsonVisible() const { return mergedVisible_; }
  const std::string& mergedJson() const { return mergedJson_; }
  void closeMergedJson();

  // One deny rule per item, in order: a folder's path gets "/**". An item
  // reached through a link gets a second rule for where it leads; an item
  // whose path holds a wildcard gets none (the rule would cover other
  // files), each said in a note.
  static DropRules rulesForDrop(const std::vector<DroppedItem>& items);
  // Refused (false) without the edit right; otherwise the rules are
  // appended after every rule when the gate allows, and true is answered.
  // The notes of the last drop stay on the tab until the next drop or visit.
  bool drop(const std::vector<DroppedItem>& items);
  const std::string& dropNotice() const { return dropNotice_; }
  // Smart optimise: a suggestion whose folder holds a wildcard is not offered.
  static std::optional<std::string> suggestionBlockedReason(const NoiseSuggestion& s);

 signals:
  void changed();
  // A user group's "Add rule": the add dialog with that group preselected.
  void addRuleToGroupRequested(const std::string& key);

 private:
  // What the tab shows of the policy view model's state: the model reports
  // a change of the policy only when this differs (a save, a reload or a
  // flag the tab does not show changes nothing the tab draws).
  struct PolicyShown {
    std::vector<FileRule> rules;
    VolumeTableReply volumes;
    ModeCapabilities caps;
    friend bool operator==(const PolicyShown&, const PolicyShown&) = default;
  };
  PolicyShown policyShown() const;
  void followPolicy();

  bool allowed() const { return !hooks_.canSubmitEdits || hooks_.canSubmitEdits(); }
  void cancelPulse();
  Hooks hooks_;
  PolicyShown shown_;
  FileShadowAnalysis* shadowAnalysis_;
  std::string testInput_;
  FileOperation testOperation_ = FileOperation::any;
  std::optional<std::string> highlighted_;
  std::set<std::string> expanded_;
  std::function<void()> cancelPulse_;
  std::optional<UserGroupDeleteAsk> deleteTarget_;
  std::optional<UserGroupRef> renameTarget_;
  // Counts the user's visits to the tab; an answer asked for on an earlier
  // visit is dropped.
  uint64_t visit_ = 0;
  bool smartLoading_ = false;
  bool smartVisible_ = false;
  std::optional<AnalyzeNoiseResponse> smartResult_;
  std::set<std::string> smartAdded_;
  std::string dropNotice_;
  bool mergedVisible_ = false;
  std::string mergedJson_;
};

}  // namespace vantorell::menu
