// The process rules tab without its widgets: which dialog is up and what it
// starts from, and where each confirmed dialog, list gesture and group action
// lands in the policy draft. Every change first asks `canSubmitEdits`; a
// refused change is dropped silently (a dialog that was open still closes).
// New deny rules are appended at the end of the list.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/Models/NoiseSuggestion.h"
#include "VantorellMenu/Models/PendingAddRulePrefill.h"
#include "VantorellMenu/Models/PolicyTestSimulator.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/Models/UserRuleGroups.h"

namespace vantorell::menu {

class PolicyViewModel;

class ProcessRulesSectionModel {
 public:
  ProcessRulesSectionModel(PolicyViewModel& policy, std::function<bool()> canSubmitEdits);

  ~ProcessRulesSectionModel();

  // The displayed process rules; none until the saved policy is read, when
  // absence() says why.
  const std::vector<ProcessRule>& rules() const;
  std::optional<RulesAbsence> absence() const;

  // Runs `fire` once after `delay` unless the returned cancel runs first.
  using Timer = std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> fire)>;
  static constexpr std::chrono::milliseconds kHighlightPulse{1500};
  // The window's rights (read afresh on every call, with how far the saved
  // rules are read) and the pulse's timer.
  void setCaps(std::function<ModeCapabilities()> caps) { caps_ = std::move(caps); }
  void setTimer(Timer timer) { timer_ = std::move(timer); }
  ModeCapabilities caps() const;
  // Told after every change of the tab's own view state.
  std::function<void()> onChanged;

  // --- The command test and what the list marks; no hit while the saved
  // rules are not read.
  const std::string& testInput() const { return testInput_; }
  void setTestInput(std::string input);
  MatchGrammar grammar() const;
  std::optional<PolicyTestSimulator::Hit> hit() const;
  // The list row (runs folded) that holds the hit rule.
  std::optional<size_t> aggregatedHitIndex() const;
  RuleShadowMap shadows() const;

  // --- Highlight and open groups.
  const std::optional<std::string>& highlightedRuleId() const { return highlighted_; }
  const std::set<std::string>& expandedGroupKeys() const { return expanded_; }
  void setExpandedGroupKeys(std::set<std::string> keys);
  // Opens the group that holds the rule and highlights it for 1.5 s; a newer
  // request cancels the older pulse, so it lasts its own full 1.5 s.
  void consumePendingHighlight(const std::optional<std::string>& ruleId);

  // --- The add dialog.
  struct AddDialog {
    bool atTop = false;
    GroupChoice preset = GroupChoice::none();
    RuleActionChoice initialChoice() const { return atTop ? RuleActionChoice::allow : RuleActionChoice::deny; }
    // A dialog opened at the top offers no group field.
    bool hasGroupField() const { return !atTop; }
  };
  const std::optional<AddDialog>& addDialog() const { return addDialog_; }
  void requestAdd();
  void requestAddAtTop();
  void requestNewGroup();
  void cancelAdd() { addDialog_.reset(); }
  // Without a group field (the add-at-top dialog).
  void submitAdd(const ProcessRule& rule);
  // With a group decision; answers the user group that now holds the rule.
  std::optional<std::string> submitAddGrouped(const ProcessRule& rule, const GroupChoice& group);

  // --- A rule proposed elsewhere in the window.
  const std::optional<PendingAddRulePrefill>& activePrefill() const { return activePrefill_; }
  // Takes the prefill when it is for this tab (clearing `pending`); a file
  // rule's prefill stays for the file tab.
  void consumePrefill(std::optional<PendingAddRulePrefill>& pending);
  void cancelPrefill() { activePrefill_.reset(); }
  void submitPrefill(const ProcessRule& rule);

  // --- The edit dialog.
  const std::optional<ProcessRule>& editTarget() const { return editTarget_; }
  void openEdit(const std::string& ruleId);
  void cancelEdit() { editTarget_.reset(); }
  // The group the field starts from: the rule's user group, else none.
  GroupChoice editPreset() const;
  std::optional<std::string> submitEditGrouped(const ProcessRule& rule, const GroupChoice& group);

  // --- A drag in the list: displayed row offsets, the destination counted
  // before the move; a pack or group moves as one block.
  bool move(const std::set<size_t>& from, long to);

  // --- Group actions of the list's group rows.
  const std::optional<UserGroupRef>& renameTarget() const { return renameTarget_; }
  std::optional<UserGroupSummary> deleteTarget() const {
    return deleteTarget_ ? std::optional<UserGroupSummary>(deleteTarget_->summary) : std::nullopt;
  }
  void requestGroupEnabled(const std::string& key, bool enabled);
  void requestAddToGroup(const std::string& key);
  void requestRename(const std::string& key);
  void requestUngroup(const std::string& key);
  void requestDelete(const std::string& key);
  std::optional<std::string> renameError(const std::string& name) const;
  void cancelRename() { renameTarget_.reset(); }
  void confirmRename(const std::string& name);
  void cancelDelete() { deleteTarget_.reset(); }
  void confirmDelete();

  // --- The raw JSON viewer and smart optimise.
  bool jsonViewerVisible() const { return jsonViewerVisible_; }
  void setJsonViewerVisible(bool visible) { jsonViewerVisible_ = visible; }
  bool anyOtherSheetActive() const;
  bool smartOptimizeLoading() const { return smartLoading_; }
  const std::optional<AnalyzeNoiseResponse>& smartOptimizeResult() const { return smartResult_; }
  bool smartOptimizeVisible() const { return smartVisible_; }
  void closeSmartOptimize() { smartVisible_ = false; }
  // One fetch at a time, and none while another sheet is up.
  void runSmartOptimize();
  const std::set<std::string>& smartAddedPaths() const { return smartAdded_; }
  static std::optional<std::string> suggestionBlockedReason(const NoiseSuggestion& s);
  bool addSuggestion(const NoiseSuggestion& s);

  // Told of each group key opened after a submit (already in the open set).
  std::function<void(const std::string& key)> onExpand;

 private:
  bool allowed() const { return canSubmitEdits_ && canSubmitEdits_(); }
  void expand(const std::optional<std::string>& key);
  void changed() {
    if (onChanged) onChanged();
  }
  void cancelPulse();

  PolicyViewModel& policy_;
  std::function<bool()> canSubmitEdits_;
  std::function<ModeCapabilities()> caps_;
  Timer timer_;
  std::function<void()> cancelPulse_;
  std::string testInput_;
  std::optional<std::string> highlighted_;
  std::set<std::string> expanded_;
  std::optional<AddDialog> addDialog_;
  std::optional<PendingAddRulePrefill> activePrefill_;
  std::optional<ProcessRule> editTarget_;
  std::optional<UserGroupRef> renameTarget_;
  std::optional<UserGroupDeleteAsk> deleteTarget_;
  bool jsonViewerVisible_ = false;
  bool smartLoading_ = false;
  bool smartVisible_ = false;
  std::optional<AnalyzeNoiseResponse> smartResult_;
  std::set<std::string> smartAdded_;
  // A reply that arrives after the tab is gone finds this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vantorell::menu
