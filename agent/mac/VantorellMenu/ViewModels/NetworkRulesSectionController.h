// The network tab's state and what its gestures do: the test input and its
// hit, the add / edit dialog box, the group rename and delete targets, the
// JSON viewer, the smart-optimise fetch, expanded groups and the highlight
// pulse. Every change goes to the policy view model, each one behind the
// window's canSubmitEdits gate asked at that moment. The widgets only render
// this and forward gestures.
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantorellMenu/Models/Capabilities.h"
#include "VantorellMenu/Models/PolicyTestSimulator.h"
#include "VantorellMenu/Models/RuleShadowing.h"
#include "VantorellMenu/ViewModels/NetworkTestResult.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/ShadowAnalysis.h"

namespace vantorell::menu {

class NetworkRulesSectionController : public QObject {
  Q_OBJECT

 public:
  // Runs `fire` after `ms` milliseconds; the returned function cancels it.
  using Scheduler = std::function<std::function<void()>(int ms, std::function<void()> fire)>;
  static constexpr int kHighlightPulseMs = 1500;

  struct Options {
    ModeCapabilities caps;
    // Asked before every change; none: the caps' edit right.
    std::function<bool()> canSubmitEdits;
    // None: a Qt single-shot timer.
    Scheduler schedule;
    // Where the shadowing analysis runs; none: Qt's global pool.
    ShadowAnalysis::Runner shadowRunner;
  };

  // How the add / edit dialog opens; a new box is a new dialog.
  struct DialogBox {
    int serial = 0;
    std::optional<NetworkRule> rule;
    // None: the dialog has no group field.
    std::optional<GroupChoice> groupPreset;
  };

  NetworkRulesSectionController(PolicyViewModel& vm, Options options, QObject* parent = nullptr);
  ~NetworkRulesSectionController() override;

  // The rights as given, and as the list gets them: with how far the saved
  // rules are read (no edit right until they are).
  const ModeCapabilities& caps() const { return options_.caps; }
  ModeCapabilities listCaps() const { return options_.caps.withHeldRules(vm_.held().state()); }
  void setCaps(const ModeCapabilities& caps);
  bool editRights() const { return listCaps().canEditDenyRules; }

  // Derived from the displayed policy on every call; no rules (and no hit)
  // until the saved policy is read, when absence() says why.
  const std::vector<NetworkRule>& rules() const;
  std::optional<RulesAbsence> absence() const { return vm_.held().absence(); }
  std::optional<PolicyTestSimulator::NetHit> hit() const;
  // What the test bar shows for the typed destination.
  NetworkTestResult testResult() const;
  // The folded row that holds the hit rule.
  std::optional<size_t> hitRow() const;
  // Worked out away from the GUI thread: until the analysis for the shown
  // rules ends, the findings last published; changed() follows.
  const RuleShadowMap& shadows();
  const NetworkShadowAnalysis& shadowAnalysis() const { return *shadowAnalysis_; }

  const std::string& testInput() const { return testInput_; }
  void setTestInput(std::string text);

  // The list's callbacks (the list is given the editing ones only with edit rights).
  void moveRows(const std::set<size_t>& from, long to);
  void addRule();
  void addRuleAtTop();
  void editRule(const NetworkRule& rule);
  void deleteRule(const std::string& id);
  void cloneVendor(const VendorRunRef& run);
  void toggleEnabled(const std::string& id, bool enabled);
  void toggleVendorEnabled(const VendorRunRef& run, bool enabled);
  void inlineEdit(const std::string& id, const std::function<void(NetworkRule&)>& change);
  // A user group header's menu and switch; each asks the gate first, even
  // the ones that only open a dialog.
  void groupSetEnabled(const std::string& key, bool enabled);
  void groupAddRule(const std::string& key);
  void groupRename(const std::string& key);
  void groupUngroup(const std::string& key);
  void groupDelete(const std::string& key);
  void newGroup();
  void viewJson() { set(jsonViewerVisible_, true); }
  void runSmartOptimize();

  // The add / edit dialog.
  const std::optional<DialogBox>& dialog() const { return dialog_; }
  bool addsAtTop() const { return addRuleAtTop_; }
  void cancelDialog();
  void submitDialog(const NetworkRule& rule, bool isEdit);
  void submitDialogGrouped(const NetworkRule& rule, bool isEdit, const GroupChoice& group);

  // Group rename and delete.
  const std::optional<UserGroupRef>& renameTarget() const { return renameTarget_; }
  std::optional<std::string> renameError(const std::string& name) const;
  void cancelRename();
  void confirmRename(const std::string& name);
  std::optional<UserGroupSummary> deleteTarget() const {
    return deleteTarget_ ? std::optional<UserGroupSummary>(deleteTarget_->summary) : std::nullopt;
  }
  std::string deleteTitle() const;
  static constexpr const char* kDeleteMessage = "This is an unsaved change. Discard restores the group until you save.";
  void confirmDelete();
  void cancelDelete();

  // JSON viewer: the saved policy as read, or why it can't be shown.
  bool jsonViewerVisible() const { return jsonViewerVisible_; }
  HeldPolicy::Viewer jsonViewer() const { return vm_.held().viewer(); }
  void closeJsonViewer() { set(jsonViewerVisible_, false); }

  // Smart optimise.
  bool smartOptimizeLoading() const { return smartLoading_; }
  bool smartOptimizeVisible() const { return smartVisible_; }
  const std::optional<AnalyzeNoiseResponse>& smartOptimizeResult() const { return smartResult_; }
  const std::set<std::string>& smartAddedPaths() const { return smartAdded_; }
  static std::optional<std::string> smartAddBlockedReason(const NoiseSuggestion& s);
  bool addSuggestion(const NoiseSuggestion& s);
  void closeSmartOptimize() { set(smartVisible_, false); }

  // Expanded groups, shared with the list.
  const std::set<std::string>& expandedGroupKeys() const { return expanded_; }
  void setExpandedGroupKeys(std::set<std::string> keys);

  // The window's pending highlight: taken (the caller clears it) and pulsed.
  void consumePendingHighlight(const std::optional<std::string>& ruleId);
  const std::optional<std::string>& highlightedRuleId() const { return highlighted_; }

 signals:
  void changed();

 private:
  bool gate() const;
  bool anyOtherSheetActive() const;
  void openBox(std::optional<NetworkRule> rule, std::optional<GroupChoice> preset);
  void set(bool& field, bool value);

  PolicyViewModel& vm_;
  Options options_;
  NetworkShadowAnalysis* shadowAnalysis_;
  std::string testInput_;
  std::optional<DialogBox> dialog_;
  int boxSerial_ = 0;
  bool addRuleAtTop_ = false;
  std::optional<UserGroupRef> renameTarget_;
  std::optional<UserGroupDeleteAsk> deleteTarget_;
  bool jsonViewerVisible_ = false;
  bool smartLoading_ = false;
  bool smartVisible_ = false;
  std::optional<AnalyzeNoiseResponse> smartResult_;
  std::set<std::string> smartAdded_;
  std::set<std::string> expanded_;
  std::optional<std::string> highlighted_;
  std::function<void()> cancelPulse_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantorell::menu
