// The process tab's headless section against a FakeDaemon-served policy: where
// confirmed dialogs put their rules (new deny rules last), the edit right
// gate, the prefill hand-off, group actions and the smart-optimise guard.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/ProcessRuleTexts.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/FileRulesSectionModel.h"
#include "VantorellMenu/ViewModels/ProcessRulesSectionModel.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu {
namespace {

using testing::PolicyScene;
using testing::WaitFor;

// The id doubles as the app, so a list of ids also tells which programs the policy holds. Group
// and label stay empty unless given, which makes a plain ungrouped rule the default.
ProcessRule P(const std::string& id, RuleAction action = RuleAction::deny, std::optional<std::string> group = {},
              std::optional<std::string> label = {}) {
  ProcessRule r;
  r.id = id;
  r.agent = "*";
  r.app = id;
  r.action = action;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

// The key ties rules to their group while the label is just what is shown: after the rename to
// "Jobs" below, requests still address the group by this same key.
const std::string kWork = "user:00112233aabbccdd";

class ProcessRulesSection : public ::testing::Test {
 protected:
  // The order matters: the view model needs the scene's socket path, and the section model is
  // built once a refresh has brought in the policy. A failed ASSERT here keeps the test body from
  // running, so no test reads displayed() before it holds a policy.
  void SetUp() override {
    LocalPolicy live;
    // Two ungrouped rules and one in a group. g1 sits at index 2, which the rename test relies on.
    live.processRules = {P("p1"), P("p2", RuleAction::allow), P("g1", RuleAction::deny, kWork, "Work")};
    scene_ = std::make_unique<PolicyScene>(7, live.toJson());
    vm_ = std::make_unique<PolicyViewModel>(
        PolicyViewModel::Options{scene_->socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
    bool done = false;
    vm_->refresh([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    // The edit right is passed as a function reading canSubmit_, so a test can withdraw it while a
    // dialog is already open.
    model_ = std::make_unique<ProcessRulesSectionModel>(*vm_, [this] { return canSubmit_; });
    model_->onExpand = [this](const std::string& key) { expanded_.push_back(key); };
  }
  // Reads the displayed policy, which includes draft edits, so order can be checked before
  // anything is saved.
  std::vector<std::string> Ids() const {
    std::vector<std::string> out;
    for (const ProcessRule& r : vm_->displayed()->processRules) out.push_back(r.id);
    return out;
  }

  bool canSubmit_ = true;
  std::vector<std::string> expanded_;
  // Members are destroyed in reverse order: the section model goes before the view model it was
  // built on, and that before the scene serving it.
  std::unique_ptr<PolicyScene> scene_;
  std::unique_ptr<PolicyViewModel> vm_;
  std::unique_ptr<ProcessRulesSectionModel> model_;
};

// Traced from p1, p2, g1: d1 is appended, d2 is appended too although its dialog was opened for
// the top, and a1, an allow, goes to the front. The action decides the place, not the button
// alone.
TEST_F(ProcessRulesSection, NewDenyRulesAreAppendedAllowAtTopGoesFirstAndSaveSendsThatOrder) {
  model_->requestAdd();
  ASSERT_TRUE(model_->addDialog());
  EXPECT_EQ(model_->addDialog()->initialChoice(), RuleActionChoice::deny);
  EXPECT_TRUE(model_->addDialog()->hasGroupField());
  model_->submitAddGrouped(P("d1"), GroupChoice::unchanged());
  EXPECT_FALSE(model_->addDialog());

  model_->requestAddAtTop();
  EXPECT_EQ(model_->addDialog()->initialChoice(), RuleActionChoice::allow);
  EXPECT_FALSE(model_->addDialog()->hasGroupField());
  model_->submitAdd(P("d2"));  // deny chosen in the add-at-top dialog: still last
  model_->requestAddAtTop();
  model_->submitAdd(P("a1", RuleAction::allow));
  EXPECT_EQ(Ids(), (std::vector<std::string>{"a1", "p1", "p2", "g1", "d1", "d2"}));

  bool saved = false;
  // A save reported as failed leaves the flag false, so the wait runs out and the test fails
  // instead of checking a request that was not accepted.
  vm_->saveDraft([&](bool ok) { saved = ok; });
  ASSERT_TRUE(WaitFor([&] { return saved; }));
  auto sets = scene_->requestsFor("set_local_policy");
  ASSERT_EQ(sets.size(), 1u);
  // Order is compared by position in the sent text. The quotes are part of the search, so an id is
  // matched as a whole string and not inside a longer one.
  EXPECT_LT(sets[0].find("\"p1\""), sets[0].find("\"d1\""));
  EXPECT_LT(sets[0].find("\"d1\""), sets[0].find("\"d2\""));
}

// The right is checked again on submit, not just on opening: the edit dialog opens while edits are
// allowed, the right goes away, and the submit must close it without touching the draft.
TEST_F(ProcessRulesSection, RefusedEditsOpenNothingChangeNothingAndStillCloseTheDialog) {
  model_->openEdit("p1");  // opening the edit dialog is not gated
  ASSERT_TRUE(model_->editTarget());
  // p1 has no group, so the preset is none(), which is a different value from unchanged().
  EXPECT_EQ(model_->editPreset(), GroupChoice::none());
  canSubmit_ = false;
  model_->requestAdd();
  model_->requestAddAtTop();
  model_->requestNewGroup();
  model_->requestRename(kWork);
  // Would take the first entry past the last of three. A false result reports the refusal to the
  // caller.
  EXPECT_FALSE(model_->move({0}, 3));
  EXPECT_FALSE(model_->addDialog());
  EXPECT_FALSE(model_->renameTarget());
  // A copy, because submitting clears the edit target that the original lives in.
  ProcessRule edited = *model_->editTarget();
  edited.app = "changed";
  model_->submitEditGrouped(edited, GroupChoice::unchanged());
  EXPECT_FALSE(model_->editTarget());
  EXPECT_FALSE(vm_->isDirty());
  model_->openEdit("nope");
  EXPECT_FALSE(model_->editTarget());
}

// consumePrefill takes the caller's optional by reference: it empties it on taking the request and
// leaves it alone when the rule inside is of another kind.
TEST_F(ProcessRulesSection, PrefillForAnotherTabStaysAndAProcessPrefillIsTakenOnce) {
  std::optional<PendingAddRulePrefill> pending = PendingAddRulePrefill{"x", FileRule{}, std::nullopt};
  model_->consumePrefill(pending);
  EXPECT_TRUE(pending);
  EXPECT_FALSE(model_->activePrefill());

  // The last value names the rule the new one should precede.
  pending = PendingAddRulePrefill{"y", P("suggested", RuleAction::allow), std::string("p2")};
  model_->consumePrefill(pending);
  EXPECT_FALSE(pending);
  ASSERT_TRUE(model_->activePrefill());
  // The confirmed rule is what gets stored, not the suggestion that filled the dialog: n1 lands
  // before p2, giving p1, n1, p2, g1, and "suggested" appears nowhere.
  model_->submitPrefill(P("n1", RuleAction::allow));
  EXPECT_FALSE(model_->activePrefill());
  EXPECT_EQ(Ids(), (std::vector<std::string>{"p1", "n1", "p2", "g1"}));
}

TEST_F(ProcessRulesSection, GroupRenameChecksOtherGroupsAndEditsOpenTheGroupThatHoldsTheRule) {
  model_->openEdit("g1");
  EXPECT_EQ(model_->editPreset(), GroupChoice::existing(kWork));
  model_->cancelEdit();

  // A key that no rule carries opens no rename dialog.
  model_->requestRename("user:ffffffffffffffff");
  EXPECT_FALSE(model_->renameTarget());
  model_->requestRename(kWork);
  ASSERT_TRUE(model_->renameTarget());
  EXPECT_FALSE(model_->renameError("work"));  // its own name, other case
  model_->confirmRename("Jobs");
  // The label is stored on the member rules, so a rename shows up on g1 itself.
  EXPECT_EQ(vm_->displayed()->processRules[2].vendorGroupLabel, "Jobs");

  model_->requestAddToGroup(kWork);
  EXPECT_EQ(model_->addDialog()->preset, GroupChoice::existing(kWork));
  // Adding into a group reports its key through onExpand, so the new member does not vanish inside
  // a collapsed row.
  model_->submitAddGrouped(P("n2"), GroupChoice::existing(kWork));
  EXPECT_EQ(expanded_, std::vector<std::string>{kWork});

  model_->requestDelete(kWork);
  ASSERT_TRUE(model_->deleteTarget());
  // The two rules are g1 and the n2 just added, and the title already uses the new name.
  EXPECT_EQ(UserRuleGroups::deleteConfirmTitle(*model_->deleteTarget()),
            "Delete group \u201CJobs\u201D and its 2 rules?");
  // Deleting a group removes its members with it; they are not turned into ungrouped rules.
  model_->confirmDelete();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"p1", "p2"}));
}

// Three calls lead to one request: the first is stopped by the open JSON viewer, the second is
// sent, and the third is dropped while the second is still loading.
TEST_F(ProcessRulesSection, SmartOptimizeSendsOneRequestAtATimeAndNoneUnderAnotherSheet) {
  model_->setJsonViewerVisible(true);
  model_->runSmartOptimize();
  EXPECT_FALSE(model_->smartOptimizeLoading());
  model_->setJsonViewerVisible(false);
  model_->runSmartOptimize();
  model_->runSmartOptimize();
  EXPECT_TRUE(model_->smartOptimizeLoading());
  ASSERT_TRUE(WaitFor([&] { return !model_->smartOptimizeLoading(); }));  // the scene refuses: silent
  EXPECT_FALSE(model_->smartOptimizeVisible());
  EXPECT_EQ(scene_->requestsFor("analyze_noise").size(), 1u);
  EXPECT_EQ(ProcessRulesSectionModel::suggestionBlockedReason({"/usr/bin/g++", 1, 1, {}, {}, {}, {}}),
            "\u201C+\u201D can\u2019t be in a rule");
  // No value means nothing stands in the way of turning the suggestion into a rule.
  EXPECT_FALSE(ProcessRulesSectionModel::suggestionBlockedReason({"/usr/bin/git", 1, 1, {}, {}, {}, {}}));
  // A name the grammar reads as a wildcard would quiet every program.
  EXPECT_EQ(ProcessRulesSectionModel::suggestionBlockedReason({"/tmp/dl/*", 1, 1, {}, {}, {}, {}}),
            "\u201C*\u201D reads as a wildcard");
  // A program named without its folder would be allowed wherever it lies.
  EXPECT_EQ(ProcessRulesSectionModel::suggestionBlockedReason({"nc", 1, 1, {}, {}, {}, {}}), "full path not known");
  // A name read with U+FFFD for bytes that are not text is another program's.
  EXPECT_EQ(ProcessRulesSectionModel::suggestionBlockedReason({"/tmp/dl/t\uFFFDol", 1, 1, {}, {}, {}, {}}),
            "bytes that aren\u2019t text (\u201C\uFFFD\u201D) can\u2019t be in a rule");
  // The file section refuses such a name with the same words as the process section.
  EXPECT_EQ(FileRulesSectionModel::suggestionBlockedReason({"/Users/x/.cache/t\uFFFDol", 1, 1, {}, {}, {}, {}}),
            "bytes that aren\u2019t text (\u201C\uFFFD\u201D) can\u2019t be in a rule");
}

// An allow rule reads LOG or ALLOW depending on noEvent: false means the run is still reported. An
// empty argument pattern is left out just like a missing one, so no trailing spaces appear after
// the app.
TEST(ProcessRuleTextsTest, HoverTextsNameActionAppAndArgvOnePerLine) {
  ProcessRule deny = P("curl");
  ProcessRule log = P("git", RuleAction::allow);
  log.noEvent = false;
  log.argvPattern = "push origin";
  ProcessRule allow = P("ls", RuleAction::allow);
  allow.noEvent = true;
  allow.argvPattern = "";
  EXPECT_EQ(ProcessRuleTexts::ruleHelp(deny), "DENY  curl");
  EXPECT_EQ(ProcessRuleTexts::ruleHelp(log), "LOG  git  push origin");
  EXPECT_EQ(ProcessRuleTexts::ruleHelp(allow), "ALLOW  ls");
  // The group text puts a count line above the members' own texts, and the heading keeps the
  // plural even for one.
  EXPECT_EQ(ProcessRuleTexts::groupHelp({deny}), "1 RULES\nDENY  curl");
  EXPECT_EQ(ProcessRuleTexts::groupHelp({deny, allow}), "2 RULES\nDENY  curl\nALLOW  ls");
}

}  // namespace
}  // namespace vantorell::menu
