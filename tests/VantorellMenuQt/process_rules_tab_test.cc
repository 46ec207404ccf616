// The Process Rules tab against a FakeDaemon policy: the list's rows and
// hover texts, the empty views, a rule added through the header's dialog and
// saved last, the command test marking a pack row, the row's inline edit,
// a prefill from the window, and the highlight pulse on an injected clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVariantAnimation>

#include "VantorellMenu/Models/ProcessRuleTexts.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/LocalPolicyEmptyStateCard.h"
#include "VantorellMenu/Views/Composites/LocalProcessRulesList.h"
#include "VantorellMenu/Views/Atoms/ElidedLabel.h"
#include "VantorellMenu/Views/Composites/ProcessRuleRow.h"
#include "VantorellMenu/Views/Composites/RuleGroupRows.h"
#include "VantorellMenu/Views/Composites/RuleListCell.h"
#include "VantorellMenu/Views/Composites/RuleRowBackground.h"
#include "VantorellMenu/Views/Composites/RuleRowGrip.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"
#include "support/RowDrag.h"

namespace vantorell::menu {
namespace {

using testing::PolicyScene;
using testing::WaitFor;

// noEvent follows the action here, so an allow built by this helper shows as ALLOW and not as LOG.
// Id and app are separate because row ids use the one and hover texts the other.
ProcessRule P(const std::string& id, const std::string& app, RuleAction action = RuleAction::deny,
              std::optional<std::string> group = {}, std::optional<std::string> label = {}, bool enabled = true) {
  ProcessRule r;
  r.id = id;
  r.agent = "*";
  r.app = app;
  r.action = action;
  r.noEvent = action == RuleAction::allow;
  r.enabled = enabled;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

// Rules under this key are listed as a user group, while those under the plain key "acme" are
// listed as a pack.
const std::string kWork = "user:00112233aabbccdd";

// Timers fire when the test moves time past them.
struct FakeClock {
  struct Pending {
    // An absolute time on the fake clock, worked out when the timer is set, so later moves of the
    // clock need no adjusting.
    std::chrono::milliseconds at;
    std::function<void()> fire;
    // Shared with the cancel function handed to the caller, which can therefore still be called
    // after this entry has left the list.
    std::shared_ptr<bool> cancelled;
  };
  std::chrono::milliseconds now{0};
  std::vector<Pending> pending;
  // Returns the function the section uses to set timers; calling that yields a second function
  // that cancels the timer. It captures this clock by pointer, so the clock has to outlive
  // whatever holds it.
  ProcessRulesSectionModel::Timer timer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> fire) -> std::function<void()> {
      auto cancelled = std::make_shared<bool>(false);
      pending.push_back({now + delay, std::move(fire), cancelled});
      return [cancelled] { *cancelled = true; };
    };
  }
  // Takes a point in time, not a step: advanceTo(1000) then advanceTo(1600) moves by 600. A timer
  // due exactly at t fires. Due timers run in the order they were set, not by due time.
  void advanceTo(std::chrono::milliseconds t) {
    now = t;
    // Due entries are moved out before any callback runs, because a callback may set a new timer
    // and grow pending, which would invalidate the iterator. A timer set that way waits for the
    // next advance, even if it is already due.
    std::vector<Pending> due;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->at <= now) {
        due.push_back(std::move(*it));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    for (Pending& p : due) {
      // Tested at the moment of firing, so a callback can still cancel a timer later in the same
      // batch.
      if (!*p.cancelled) p.fire();
    }
  }
};

// Serves a policy, builds the section on it and plays the window's part. The public fields come
// first so that they outlive the section, whose callbacks read them through this; the section is
// declared last and is destroyed first.
class Tab {
 public:
  ModeCapabilities caps;
  std::optional<std::string> highlight;
  std::optional<PendingAddRulePrefill> prefill;
  FakeClock clock;

  explicit Tab(const LocalPolicy& live, bool canEdit = true)
      : scene_(7, live.toJson()),
        vm_(PolicyViewModel::Options{scene_.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}}) {
    // Set before the section is built, so its first rendering already reflects the right.
    caps.canEditDenyRules = canEdit;
    bool done = false;
    vm_.refresh([&] { done = true; });
    // The section is built once the policy has arrived, so its list has rows from the start.
    EXPECT_TRUE(WaitFor([&] { return done; }));
    ProcessRulesSection::Inputs in;
    // Read on each call, so a test can change the rights of a running tab. The change shows at the
    // next rendering.
    in.caps = [this] { return caps; };
    in.canSubmitEdits = [this] { return caps.canEditDenyRules; };
    // Handing over the highlight empties the field, so one request starts one pulse.
    in.takeHighlight = [this] { return std::exchange(highlight, std::nullopt); };
    in.takePrefill = [this]() -> std::optional<PendingAddRulePrefill> {
      // A prefill of another kind stays where it is, for the tab it belongs to.
      if (!prefill || prefill->kind() != PendingAddRulePrefill::Kind::process) return std::nullopt;
      return std::exchange(prefill, std::nullopt);
    };
    // Pulses end when the test moves the clock, not when real time passes.
    in.timer = clock.timer();
    tab_ = std::make_unique<ProcessRulesSection>(vm_, std::move(in));
    tab_->resize(900, 600);
  }
  ProcessRulesSection& tab() { return *tab_; }
  LocalProcessRulesList& list() { return *tab_->list(); }
  PolicyViewModel& vm() { return vm_; }
  PolicyScene& scene() { return scene_; }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const ProcessRule& r : vm_.displayed()->processRules) out.push_back(r.id);
    return out;
  }
  // Finds a button by its visible text. A null result means the header does not offer that action
  // at present, which some tests check for.
  QAbstractButton* headerButton(const QString& title) {
    for (QWidget* w : list().headerButtons()) {
      if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == title) return b;
    }
    return nullptr;
  }

 private:
  PolicyScene scene_;
  PolicyViewModel vm_;
  std::unique_ptr<ProcessRulesSection> tab_;
};

// Five rules that make four rows: p2 and p3 share a pack and fold into one. p3 is switched off, so
// the pack counts as partly enabled. The order p1, p2, p3, p4, g1 is what the drag and prefill
// tests trace from.
LocalPolicy AcmeScene() {
  LocalPolicy p;
  ProcessRule ls = P("p4", "/bin/ls", RuleAction::allow);
  ls.argvPattern = "-la *";
  p.processRules = {P("p1", "/usr/bin/curl"), P("p2", "/usr/bin/nc", RuleAction::deny, "acme", "Acme"),
                    P("p3", "/usr/bin/ncat", RuleAction::deny, "acme", "Acme", false), ls,
                    P("g1", "/usr/bin/ssh", RuleAction::deny, kWork, "Work")};
  return p;
}

// Row ids come from rule ids, with a prefix that tells single rules from packs. Header buttons
// follow the edit right, checked here by withdrawing it from a tab already on screen.
TEST(ProcessRulesTab, RowsAreKeyedByRuleOrPackHeadAndSayWhatTheyHold) {
  Tab t(AcmeScene());
  const auto& rows = t.list().rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].rowID, "user:p1");
  EXPECT_EQ(rows[1].rowID, "vendor:p2");  // the pack's first member, not its key
  EXPECT_EQ(rows[2].rowID, "user:p4");
  EXPECT_EQ(rows[0].toolTip, "DENY  /usr/bin/curl");
  EXPECT_EQ(rows[2].toolTip, "ALLOW  /bin/ls  -la *");
  // One of two, since p3 is disabled. Just the start is compared because the text goes on; the
  // full text is printed on failure.
  EXPECT_TRUE(rows[1].toolTip.starts_with("Pack partly enabled \u00B7 1 of 2 on")) << rows[1].toolTip;
  EXPECT_TRUE(rows[3].isUserGroup);

  QStringList titles;
  for (QWidget* w : t.list().headerButtons()) titles << qobject_cast<QAbstractButton*>(w)->text();
  EXPECT_EQ(titles, (QStringList{"Smart optimize", "View JSON", "Add allow at top", "New group", "Add rule"}));
  t.caps.canEditDenyRules = false;
  t.tab().model().setTestInput("x");  // any change re-renders
  titles.clear();
  for (QWidget* w : t.list().headerButtons()) titles << qobject_cast<QAbstractButton*>(w)->text();
  // Viewing the JSON changes nothing, so it is what remains without the right.
  EXPECT_EQ(titles, QStringList{"View JSON"});
}

// Two different views stand for an empty list: one with a button for those who may edit, the other
// a plain card.
TEST(ProcessRulesTab, EmptyListOffersTheFirstRuleOnlyWithTheEditRight) {
  Tab t(LocalPolicy{});
  // isVisible() is false for any widget whose window was never shown, so the checks need this.
  t.tab().show();
  ASSERT_TRUE(t.list().emptyListView()->isVisible());
  EXPECT_FALSE(t.list().emptyStateCard()->isVisible());
  ASSERT_TRUE(t.list().emptyListButton()->isVisible());
  EXPECT_EQ(t.list().emptyListButton()->text(), "Add your first rule");
  EXPECT_EQ(t.headerButton("Add allow at top"), nullptr);  // nothing to go above
  t.list().emptyListButton()->click();
  ASSERT_NE(t.tab().ruleDialog(), nullptr);
  EXPECT_EQ(t.tab().ruleDialog()->form().choice, RuleActionChoice::deny);
  // Cancel must also clear the tab's dialog pointer, or the tab would still count as having one
  // open.
  t.tab().ruleDialog()->cancelButton()->click();
  EXPECT_EQ(t.tab().ruleDialog(), nullptr);

  Tab ro(LocalPolicy{}, false);
  ro.tab().show();
  EXPECT_FALSE(ro.list().emptyListView()->isVisible());
  EXPECT_TRUE(ro.list().emptyStateCard()->isVisible());
}

// Goes the whole way from header button to sent request, checking the place of both rules in the
// draft and again in what is saved.
TEST(ProcessRulesTab, AddedDenyRuleIsSavedLastAndAllowAtTopFirst) {
  Tab t(AcmeScene());
  t.headerButton("Add rule")->click();
  AppListAddProcessRuleDialog* dialog = t.tab().ruleDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->appField()->setText("/usr/bin/wget");
  // Return in the field submits nothing.
  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog->appField(), &ret);
  EXPECT_EQ(t.tab().ruleDialog(), dialog);
  ASSERT_TRUE(dialog->primaryButton()->isEnabled());
  dialog->primaryButton()->click();
  EXPECT_EQ(t.tab().ruleDialog(), nullptr);
  std::vector<std::string> ids = t.ids();
  // Five rules from the scene and the new one.
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(t.vm().displayed()->processRules.back().app, "/usr/bin/wget");

  t.headerButton("Add allow at top")->click();
  dialog = t.tab().ruleDialog();
  ASSERT_NE(dialog, nullptr);
  // A group choice would conflict with the place at the top, so this dialog has no such field.
  EXPECT_EQ(dialog->groupField(), nullptr);
  EXPECT_EQ(dialog->form().choice, RuleActionChoice::allow);
  dialog->appField()->setText("/usr/bin/git");
  dialog->primaryButton()->click();
  EXPECT_EQ(t.vm().displayed()->processRules.front().app, "/usr/bin/git");

  bool saved = false;
  t.vm().saveDraft([&](bool ok) { saved = ok; });
  ASSERT_TRUE(WaitFor([&] { return saved; }));
  auto sets = t.scene().requestsFor("set_local_policy");
  ASSERT_EQ(sets.size(), 1u);
  const std::string& sent = sets[0];
  // git was put at the front, ahead of the former first rule; wget comes after ssh, the former
  // last one.
  EXPECT_LT(sent.find("/usr/bin/git"), sent.find("/usr/bin/curl"));
  EXPECT_LT(sent.find("/usr/bin/ssh"), sent.find("/usr/bin/wget"));
}

// Rebuilt rows leave their old bodies hidden until deleted.
int VisibleGrips(const QWidget& list) {
  int n = 0;
  // Asks whether the grip would be seen if the list were, so the count does not depend on the list
  // itself being shown.
  for (RuleRowGrip* g : list.findChildren<RuleRowGrip*>()) n += g->isVisibleTo(&list) ? 1 : 0;
  return n;
}

// A drop at 0.9 of a row's height lands below it and one at 0.1 lands above it. A pack moves with
// all its members, in their order.
TEST(ProcessRulesTab, DraggingAPackBelowTheLastRowMovesItAsOneBlockOnlyWithTheEditRight) {
  Tab t(AcmeScene());
  t.tab().show();
  LocalProcessRulesList& list = t.list();
  // Copied, because the rows are built anew after a move and a reference into them would not last.
  const std::string group = list.rows()[3].rowID;
  // The drag aims at positions inside rows, so the layout must have given them a height first.
  ASSERT_TRUE(WaitFor([&] { return list.rowWidget(group)->height() > 0; }));
  EXPECT_EQ(VisibleGrips(list), 4);
  // Dropped on its own gap the row stays and the draft stays closed.
  testing::DragRow(list.rowWidget("user:p1"), list.rowWidget("user:p1"), 0.9);
  EXPECT_FALSE(t.vm().isDirty());
  testing::DragRow(list.rowWidget("vendor:p2"), list.rowWidget(group), 0.9);
  // Rows p1, [p2 p3], p4, g1 become p1, p4, g1, [p2 p3]: two rules move although one row was
  // dragged.
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"p1", "p4", "g1", "p2", "p3"}));
  ASSERT_EQ(list.rows().size(), 4u);
  EXPECT_EQ(list.rows()[3].rowID, "vendor:p2");
  // An expanded pack shows no grip on its members; its header still drags it.
  const int closed = list.rowWidget("vendor:p2")->height();
  t.tab().model().setExpandedGroupKeys({"acme"});
  ASSERT_TRUE(WaitFor([&] { return list.rowWidget("vendor:p2")->height() > closed; }));
  // Still one grip for each row, so the opened members added none.
  EXPECT_EQ(VisibleGrips(list), 4);
  testing::DragRow(list.rowWidget("vendor:p2"), list.rowWidget("user:p1"), 0.1);
  // Dropped above p1, the pack comes first and the others keep their order.
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"p2", "p3", "p1", "p4", "g1"}));

  // Without the right there is no grip to take, and the same gesture leaves both order and draft
  // alone.
  Tab ro(AcmeScene(), false);
  ro.tab().show();
  ASSERT_TRUE(WaitFor([&] { return ro.list().rowWidget("user:p4")->height() > 0; }));
  EXPECT_EQ(VisibleGrips(ro.list()), 0);
  testing::DragRow(ro.list().rowWidget("vendor:p2"), ro.list().rowWidget("user:p4"), 0.9);
  EXPECT_EQ(ro.ids(), (std::vector<std::string>{"p1", "p2", "p3", "p4", "g1"}));
  EXPECT_FALSE(ro.vm().isDirty());
}

// The hit is counted in rows while the matching rule is named by id: p2 is the second rule and
// sits in row 1 together with p3.
TEST(ProcessRulesTab, CommandTestMarksThePackRowAndNamesTheMember) {
  Tab t(AcmeScene());
  t.tab().testBar()->setInput("/usr/bin/nc -l 4444");
  const auto& rows = t.list().rows();
  ASSERT_EQ(t.tab().model().aggregatedHitIndex(), std::optional<size_t>(1));
  // A row above the hit was passed over and is dimmed; the row below keeps its normal look.
  EXPECT_TRUE(rows[0].isDimmed);
  EXPECT_FALSE(rows[2].isDimmed);
  ASSERT_TRUE(t.tab().model().hit());
  EXPECT_EQ(t.tab().model().hit()->ruleId, "p2");
  EXPECT_FALSE(t.tab().testBar()->resultTexts().isEmpty());
}

TEST(ProcessRulesTab, InlineEditOfTheAppCommitsTrimmedAndMarksAnEmptyApp) {
  Tab t(AcmeScene());
  t.list().setEditingRowID("user:p1");
  auto* row = t.list().rowWidget("user:p1")->findChild<ProcessRuleRow*>();
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->isEditingRow());
  row->appField()->setText(" \t");
  // setText() does not emit textEdited, which a person's typing would, so the signal is sent by
  // hand for the row to notice the change.
  emit row->appField()->textEdited(row->appField()->text());
  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(row->appField(), &ret);
  // Space and tab are trimmed away. The empty app is still written to the draft and flagged on the
  // row, not refused.
  EXPECT_EQ(t.vm().displayed()->processRules[0].app, "");
  // Looked up again, since a commit changes the policy and the list may have replaced the row's
  // body.
  row = t.list().rowWidget("user:p1")->findChild<ProcessRuleRow*>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->appText()->property("fullText").toString().toStdString(), ProcessRuleTexts::kEmptyApp);
  EXPECT_EQ(row->validationMessage(), std::optional<std::string>("App path or glob required"));
}

// A rule that decides only some runs of its program says so on its row: the
// argument pattern beside the app, and none on a rule that decides every run;
// the field of an inline edit takes its place.
TEST(ProcessRulesTab, ARowShowsItsArgumentPattern) {
  Tab t(AcmeScene());
  t.tab().resize(900, 600);
  t.tab().show();
  auto* ls = t.list().rowWidget("user:p4")->findChild<ProcessRuleRow*>();
  auto* curl = t.list().rowWidget("user:p1")->findChild<ProcessRuleRow*>();
  // Checked together before use, as both lookups give null if the row holds another kind of body.
  ASSERT_TRUE(ls && curl);
  EXPECT_TRUE(ls->argvText()->isVisible());
  EXPECT_EQ(ls->argvText()->fullText(), "-la *");
  EXPECT_FALSE(curl->argvText()->isVisible());
  t.list().setEditingRowID("user:p4");
  // Starting an edit can rebuild the row, so the old pointer is not used again.
  ls = t.list().rowWidget("user:p4")->findChild<ProcessRuleRow*>();
  ASSERT_TRUE(ls);
  // The row being in edit state is not enough for this check; the click on the app's text brings
  // up its field.
  QTest::mouseClick(ls->appText(), Qt::LeftButton);
  EXPECT_TRUE(ls->appField()->isVisible());
  EXPECT_FALSE(ls->argvText()->isVisible());
}

// The scheme is applied to the tab as a whole and has to reach labels that were given their
// colours earlier.
TEST(ProcessRulesTab, ADarkThemeAppliedAfterTheRowsWereBuiltRecoloursTheirText) {
  Tab t(AcmeScene());
  ThemePalette::apply(&t.tab(), tokens::Scheme::dark);
  auto* row = t.list().rowWidget("user:p1")->findChild<ProcessRuleRow*>();
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->appText()->palette().color(QPalette::WindowText),
            ToQColor(ThemePalette(tokens::Scheme::dark).text().text));
}

// n1 goes to index 3, right before p4: p1, p2, p3, n1, p4, g1. Placed after p4 it would leave the
// named rule to decide first.
TEST(ProcessRulesTab, WindowPrefillOpensTheDialogOnceAndAllowGoesBeforeTheNamedRule) {
  Tab t(AcmeScene());
  t.prefill = PendingAddRulePrefill{"pf", P("n1", "/usr/bin/python3", RuleAction::allow), std::string("p4")};
  // The tab fetches waiting requests on this call; setting the field alone does nothing.
  t.tab().consumeRequests();
  EXPECT_FALSE(t.prefill);
  AppListAddProcessRuleDialog* dialog = t.tab().ruleDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->appField()->text(), "/usr/bin/python3");
  EXPECT_EQ(dialog->form().choice, RuleActionChoice::allow);
  dialog->primaryButton()->click();
  const std::vector<ProcessRule>& rules = t.vm().displayed()->processRules;
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[3].app, "/usr/bin/python3");
  EXPECT_EQ(rules[4].id, "p4");
  // The field was emptied by the first call, so nothing is left to open a second dialog with.
  t.tab().consumeRequests();
  EXPECT_EQ(t.tab().ruleDialog(), nullptr);  // taken once
}

// Animations are moved by setting their time and the pulse by the fake clock, so no step waits for
// real time. The first half follows a single row, the second a member inside a group that is
// rebuilt while lit.
TEST(ProcessRulesTab, TheHighlightEasesInOnItsRowAndOutOnTheOpenGroupsMember) {
  using std::chrono::milliseconds;
  Tab t(AcmeScene());
  t.highlight = "p1";
  t.tab().consumeRequests();
  auto* cell = static_cast<RuleListCell*>(t.list().rowWidget("user:p1"));
  QVariantAnimation* easing = cell->wash()->easing();
  ASSERT_EQ(easing->state(), QAbstractAnimation::Running);
  EXPECT_EQ(easing->startValue().toDouble(), 0.0);
  EXPECT_EQ(easing->endValue().toDouble(), 0.22);
  // At 300 the easing has reached its end, so the strength equals the end value exactly.
  easing->setCurrentTime(300);
  EXPECT_EQ(cell->wash()->strength(), 0.22);

  // The pulse on a grouped rule ends after the list rebuilt its open group.
  t.highlight = "g1";
  t.tab().consumeRequests();
  // A new highlight replaces the old one: p1's row heads back to zero although its own pulse had
  // not run out.
  EXPECT_EQ(cell->wash()->target(), 0.0);
  // A lookup instead of a stored pointer, because rebuilding the list replaces the group's body.
  const auto openGroup = [&] {
    return qobject_cast<ExpandedRuleGroup*>(
        static_cast<RuleListCell*>(t.list().rowWidget(t.list().rows()[3].rowID))->body());
  };
  ASSERT_TRUE(openGroup() && openGroup()->members().size() == 1u);
  // The member's highlight faded in to its end.
  openGroup()->members()[0]->wash()->easing()->setCurrentTime(RuleRowFade::kEaseMs);
  EXPECT_EQ(openGroup()->members()[0]->wash()->strength(), 0.22);
  // The end of the pulse clears the highlight and rebuilds the group.
  t.clock.advanceTo(milliseconds(1500));
  auto* group = openGroup();
  ASSERT_TRUE(group);
  ASSERT_EQ(group->members().size(), 1u);
  QVariantAnimation* member = group->members()[0]->wash()->easing();
  ASSERT_EQ(member->state(), QAbstractAnimation::Running);
  // The new member takes over the strength the old one had. Starting from 0 instead, the wash
  // would disappear at once with no fade.
  EXPECT_EQ(member->startValue().toDouble(), 0.22);
  EXPECT_EQ(member->endValue().toDouble(), 0.0);
}

// The first pulse would end at 1500. Repeated at 1000, it must still be on at 1600 and ends at
// 2500, so the old timer has to be cancelled or it would cut the second pulse short.
TEST(ProcessRulesTab, HighlightOpensTheGroupAndARepeatRestartsTheFullPulse) {
  using std::chrono::milliseconds;
  Tab t(AcmeScene());
  t.highlight = "g1";
  t.tab().consumeRequests();
  // A member of a closed group has no row of its own to light up, so the group is opened first.
  EXPECT_TRUE(t.tab().model().expandedGroupKeys().contains(kWork));
  EXPECT_EQ(t.tab().model().highlightedRuleId(), std::optional<std::string>("g1"));
  t.clock.advanceTo(milliseconds(1000));
  t.highlight = "g1";
  t.tab().consumeRequests();
  t.clock.advanceTo(milliseconds(1600));
  EXPECT_EQ(t.tab().model().highlightedRuleId(), std::optional<std::string>("g1"));
  t.clock.advanceTo(milliseconds(2500));
  EXPECT_FALSE(t.tab().model().highlightedRuleId());
}

TEST(ProcessRulesTab, GroupDeleteAsksWithTheGroupsNameAsPlainText) {
  Tab t(AcmeScene());
  t.tab().model().requestDelete(kWork);
  t.tab().model().setTestInput("ssh");  // a change of the tab's state re-renders it
  QMessageBox* alert = t.tab().deleteGroupAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Delete group \u201CWork\u201D and its 1 rule?");
  // The name is typed by a person. As rich text, a name containing tags would be rendered and not
  // shown as written.
  EXPECT_EQ(alert->textFormat(), Qt::PlainText);
  EXPECT_EQ(alert->informativeText(), "This is an unsaved change. Discard restores the group until you save.");
}

}  // namespace
}  // namespace vantorell::menu
