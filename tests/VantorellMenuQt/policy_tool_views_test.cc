// The views the rule tabs embed: the JSON viewer, the smart-optimise sheet,
// the test-path bar and the user-group header. Their texts and rules are
// checked headless as tables; the widgets for what a gesture sends.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "VantorellMenu/AppKit/Pasteboard.h"
#include "VantorellMenu/Models/TestPathResult.h"
#include "VantorellMenu/Models/UserGroupHeaderLook.h"
#include "VantorellMenu/ViewModels/SmartOptimizeTexts.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/SoftOffEffect.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/Composites/UserGroupHeader.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"

namespace vantorell::menu {
namespace {

using Hit = PolicyTestSimulator::Hit;

// A hit takes priority over the input, and its zero-based index is shown one higher, so Hit{9,
// "r10", ...} reads "#10". Without a hit, an empty field gives nothing, even when approximate is
// true, while a single space counts as input and gives a miss.
TEST(TestPathResultTest, HitMissAndNothing) {
  struct Case {
    std::string input;
    std::optional<Hit> hit;
    bool approximate;
    TestPathResult::Kind kind;
    std::string number, action, qualifier, miss;
  };
  const Case cases[] = {
      {"/a", Hit{0, "r1", RuleAction::deny}, false, TestPathResult::Kind::hit, "#1", "deny", "(simulated)", ""},
      {"/a", Hit{9, "r10", RuleAction::allow}, true, TestPathResult::Kind::hit, "#10", "allow", "(approximate)", ""},
      // The tab's hit is shown whatever the field holds.
      {"", Hit{2, "r3", RuleAction::allow}, false, TestPathResult::Kind::hit, "#3", "allow", "(simulated)", ""},
      {"", std::nullopt, true, TestPathResult::Kind::nothing, "", "", "", ""},
      {" ", std::nullopt, false, TestPathResult::Kind::miss, "", "", "",
       "no rule matches \u00b7 logged (allow + record)"},
      {"x", std::nullopt, true, TestPathResult::Kind::miss, "", "", "",
       "no rule matches \u00b7 logged (allow + record) (approximate)"},
  };
  for (const Case& c : cases) {
    TestPathResult r = TestPathResult::of(c.input, c.hit, c.approximate);
    // Several rows share an input, so the trace adds the expected number or miss text to tell in a
    // failure which row was running.
    SCOPED_TRACE(c.input + " " + c.number + c.miss);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.ruleNumber, c.number);
    EXPECT_EQ(r.actionText, c.action);
    // There is no column for denies: it has to be true exactly where the action text is "deny",
    // which also requires false for the miss and nothing rows.
    EXPECT_EQ(r.denies, c.action == "deny");
    EXPECT_EQ(r.qualifier, c.qualifier);
    EXPECT_EQ(r.missText, c.miss);
  }
}

// The two counts decide the state. None enabled is off and greyed, even for a group of 0 members;
// 2 of 5 is partly on, which the switch shows as on; equal counts above zero are fully on. The
// badge depends on the action alone, and no common action reads MIXED.
TEST(UserGroupHeaderLookTest, StateTooltipNoteGreyAndBadge) {
  struct Case {
    int enabled, members;
    std::optional<RuleActionChoice> action;
    std::string tooltip, note, badge;
    bool greyed, showsOn;
  };
  const Case cases[] = {
      {0, 3, RuleActionChoice::deny, "Group disabled (soft-off)", "", "DENY", true, false},
      {2, 5, std::nullopt, "Group partly enabled", "2 of 5 on", "MIXED", false, true},
      {5, 5, RuleActionChoice::allow, "Group enabled", "", "ALLOW", false, true},
      {1, 1, RuleActionChoice::log, "Group enabled", "", "LOG", false, true},
      {0, 0, std::nullopt, "Group disabled (soft-off)", "", "MIXED", true, false},
  };
  for (const Case& c : cases) {
    // The table lists enabled before members, but the summary takes the member count first, so the
    // two swap places here: the row {2, 5} becomes 5 members with 2 enabled.
    UserGroupHeaderLook s = UserGroupHeaderLook::of({"user:00", "Builds", c.members, c.enabled, c.action});
    SCOPED_TRACE(c.tooltip + " " + std::to_string(c.enabled));
    EXPECT_EQ(s.switchToolTip, c.tooltip);
    // The note is optional and value_or folds a missing one into "", so a row with an empty note
    // means that no partly-on text may appear.
    EXPECT_EQ(s.state.partlyOnNote().value_or(""), c.note);
    EXPECT_EQ(s.badgeText, c.badge);
    EXPECT_EQ(s.greyed, c.greyed);
    EXPECT_EQ(s.state.isOn(), c.showsOn);
  }
  // 1234 is large enough for a locale to write a thousands separator, which a smaller count would
  // not reveal.
  UserGroupHeaderLook big = UserGroupHeaderLook::of({"user:01", "Many", 1234, 1234, std::nullopt});
  EXPECT_EQ(big.countText, "1234");  // plain digits, no grouping
  EXPECT_EQ(big.switchAccessible, "Rule group Many");
  EXPECT_EQ(big.menuAccessible, "Actions for group Many");
}

// Leaves the parent path, parent share and sample paths at their defaults. The broader-line and
// tooltip checks start from that bare state and fill in one field at a time.
NoiseSuggestion Suggestion(std::string path, int64_t count = 10, int64_t pct = 5) {
  NoiseSuggestion s;
  s.path = std::move(path);
  s.count = count;
  s.pct = pct;
  return s;
}

TEST(SmartOptimizeTextsTest, LinesTooltipAndControl) {
  NoiseSuggestion s = Suggestion("/Users/dev/proj/build", 12345, 37);
  // The locale is passed explicitly so that the comma in 12,345 does not depend on the settings of
  // the machine running the test.
  EXPECT_EQ(SmartOptimizeTexts::quietLine(s, QLocale(QLocale::English, QLocale::UnitedStates)),
            QStringLiteral("Would quiet 12,345 events \u00b7 37%"));
  EXPECT_EQ(SmartOptimizeTexts::title("File"), QStringLiteral("Smart optimize \u2014 File rules"));
  EXPECT_EQ(SmartOptimizeTexts::footerNote("File"),
            QStringLiteral("Added rules appear in your File rules \u2014 Save to apply."));

  // The broader line needs both the parent path and its share.
  EXPECT_FALSE(SmartOptimizeTexts::broaderLine(s));
  s.parentPath = "/Users/dev/proj";
  EXPECT_FALSE(SmartOptimizeTexts::broaderLine(s));
  s.parentPct = 60;
  // The home folder is shortened, so "/Users/dev/proj" becomes "~/proj". The next case lies
  // outside a home folder and keeps its full path.
  EXPECT_EQ(SmartOptimizeTexts::broaderLine(s), QStringLiteral("broader: ~/proj \u00b7 60%"));
  s.parentPath = "/private/tmp/x";
  EXPECT_EQ(SmartOptimizeTexts::broaderLine(s), QStringLiteral("broader: /private/tmp/x \u00b7 60%"));

  // With no samples the tooltip falls back to the suggestion's own path, written in full. The
  // sample lines further down do shorten the home folder.
  EXPECT_EQ(SmartOptimizeTexts::sampleTooltip(s), QStringLiteral("/Users/dev/proj/build"));
  for (int i = 0; i < 20; ++i) s.samplePaths.push_back("/Users/dev/proj/build/f" + std::to_string(i));
  QStringList lines = SmartOptimizeTexts::sampleTooltip(s).split('\n');
  // Twenty samples go in, but the tooltip holds one heading and the first 15 of them, 16 lines in
  // all, ending at f14. The size is asserted because the checks that follow index up to lines[15].
  ASSERT_EQ(lines.size(), 16);
  EXPECT_EQ(lines[0], QStringLiteral("Busiest files here:"));
  EXPECT_EQ(lines[1], QStringLiteral("  ~/proj/build/f0"));
  EXPECT_EQ(lines[15], QStringLiteral("  ~/proj/build/f14"));

  using C = SmartOptimizeTexts::AddControl;
  // The three calls fix the precedence: an added rule shows as added even if a blocked reason
  // exists, a reason blocks a rule not yet added, and the add control is left for the case with
  // neither.
  EXPECT_EQ(SmartOptimizeTexts::addControl(false, std::nullopt), C::add);
  EXPECT_EQ(SmartOptimizeTexts::addControl(false, std::string("IPv6 \u2014 edit JSON")), C::blocked);
  EXPECT_EQ(SmartOptimizeTexts::addControl(true, std::string("IPv6 \u2014 edit JSON")), C::added);
}

// Records each write in order in place of the system clipboard, so a test can count the writes as
// well as compare their text.
class ScriptedPasteboard : public Pasteboard {
 public:
  void replaceWithString(const QString& text) override { writes.push_back(text); }
  std::vector<QString> writes;
};

TEST(JsonViewerDialogTest, CopiesExactTextAndDoneOnlyReports) {
  // The empty text checks that copying still makes one write, of an empty string. The second text
  // has line breaks, quotes and angle brackets, which would change if it were treated as markup or
  // reformatted.
  for (const QString& json : {QString(), QStringLiteral("{\n  \"path\": \"/a/<b>\"\n}")}) {
    ScriptedPasteboard board;
    int closes = 0;
    // The dialog receives a pointer to the board and a callback that refers to the counter, so
    // both are declared first and outlive it.
    JsonViewerDialog dialog(QStringLiteral("<b>Local</b>"), QStringLiteral("v3"), json, [&] { ++closes; }, nullptr,
                            &board);
    dialog.show();
    EXPECT_EQ(dialog.body()->toPlainText(), json);
    EXPECT_TRUE(dialog.body()->isReadOnly());
    EXPECT_TRUE(dialog.visibleTexts().contains(QStringLiteral("<b>Local</b>")));  // shown literally
    QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
    ASSERT_EQ(board.writes.size(), 1u);
    EXPECT_EQ(board.writes[0], json);
    QTest::mouseClick(dialog.doneButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(dialog.isVisible());  // the presenter closes it
  }
}

TEST(JsonViewerDialogTest, LongTextScrollsInsideCappedBody) {
  QString json;
  // 3000 lines are far more than the capped body can show, while "{}" in the other dialog leaves
  // it free to shrink to its content.
  for (int i = 0; i < 3000; ++i) json += QStringLiteral("  \"line%1\": true,\n").arg(i);
  JsonViewerDialog shortOne(QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("{}"), [] {});
  JsonViewerDialog longOne(QStringLiteral("T"), QStringLiteral("S"), json, [] {});
  shortOne.show();
  longOne.show();
  // Sizes settle while events are handled, so the queue is run once before the heights are read.
  QApplication::processEvents();
  EXPECT_EQ(longOne.body()->height(), JsonViewerDialog::kMaxBodyHeight);
  EXPECT_LT(shortOne.body()->height(), 100);
  EXPECT_LT(shortOne.height(), longOne.height());
  EXPECT_EQ(longOne.width(), JsonViewerDialog::kWidth);
}

// Builds the callbacks over the caller's vector and counter through raw pointers, so both must
// outlive the dialog made from the result. Tests that need other behaviour overwrite single fields
// before building the dialog.
SmartOptimizeDialog::Inputs SheetInputs(std::vector<NoiseSuggestion> suggestions, std::vector<std::string>* adds,
                                        int* closes) {
  SmartOptimizeDialog::Inputs in;
  in.domainTitle = QStringLiteral("Network");
  in.suggestions = std::move(suggestions);
  in.displayLabel = [](const NoiseSuggestion& s) { return s.path; };
  in.addBlockedReason = [](const NoiseSuggestion& s) -> std::optional<std::string> {
    if (s.path.find('[') != std::string::npos) return std::string("IPv6 \u2014 edit JSON");
    return std::nullopt;
  };
  in.onAdd = [adds](const NoiseSuggestion& s) {
    adds->push_back(s.path);
    return true;
  };
  in.onClose = [closes] { ++*closes; };
  return in;
}

// The dialog is never shown: the row count and the texts must be right from construction on.
TEST(SmartOptimizeDialogTest, EmptyStateShowsMessageAndNoRow) {
  std::vector<std::string> adds;
  int closes = 0;
  SmartOptimizeDialog dialog(SheetInputs({}, &adds, &closes));
  EXPECT_EQ(dialog.rowCount(), 0);
  QStringList texts = dialog.visibleTexts();
  EXPECT_TRUE(texts.contains(QStringLiteral("Nothing to optimize \u2014 nothing is dominating the log.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Smart optimize \u2014 Network rules")));
}

TEST(SmartOptimizeDialogTest, AddBlockedAddedAndReturn) {
  std::vector<std::string> adds;
  int closes = 0;
  SmartOptimizeDialog::Inputs in =
      SheetInputs({Suggestion("1.2.3.4:443/tcp"), Suggestion("[::1]:53/udp"), Suggestion("5.6.7.8:80/tcp")}, &adds,
                  &closes);
  in.addedPaths = {"[::1]:53/udp"};  // added earlier: "Added" wins over the blocked reason
  // The sheet takes its callbacks before it exists, so the callback reaches it through this
  // pointer. It is set right after construction, and onAdd runs only on a later click.
  SmartOptimizeDialog* dialog = nullptr;
  in.onAdd = [&](const NoiseSuggestion& s) {
    adds.push_back(s.path);
    // The whole set is handed over, the earlier path included, so that row 1 stays "Added" when
    // row 0 joins it.
    std::set<std::string> now{"[::1]:53/udp", s.path};
    dialog->setAddedPaths(now);  // the caller records success from inside the press
    return true;
  };
  SmartOptimizeDialog sheet(std::move(in));
  dialog = &sheet;
  sheet.show();
  ASSERT_EQ(sheet.rowCount(), 3);
  ASSERT_TRUE(sheet.addButton(1));
  EXPECT_FALSE(sheet.addButton(1)->isEnabled());
  EXPECT_EQ(sheet.addButton(1)->text(), QStringLiteral("Added"));
  // A click on the disabled button must not reach onAdd; otherwise adds would already hold a path
  // before the real press below.
  QTest::mouseClick(sheet.addButton(1), Qt::LeftButton);
  EXPECT_TRUE(adds.empty());

  QTest::mouseClick(sheet.addButton(0), Qt::LeftButton);
  // The press updated the sheet from inside its own click handler. Pending events run first, and
  // the buttons are then fetched again by row, so the checks do not rely on pointers from before
  // the update.
  QApplication::processEvents();
  ASSERT_EQ(adds, std::vector<std::string>{"1.2.3.4:443/tcp"});
  EXPECT_EQ(sheet.addButton(0)->text(), QStringLiteral("Added"));
  EXPECT_FALSE(sheet.addButton(0)->isEnabled());
  EXPECT_EQ(sheet.addButton(2)->text(), QStringLiteral("Add"));

  // Return sent to the sheet closes it: onClose is called once.
  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_EQ(closes, 1);
}

// The same path that showed a disabled "Added" button above now has not been added, so the row
// offers no button at all, only a label whose tooltip explains why.
TEST(SmartOptimizeDialogTest, BlockedRowHasReasonAndNoButton) {
  std::vector<std::string> adds;
  int closes = 0;
  NoiseSuggestion s = Suggestion("[::1]:53/udp");
  SmartOptimizeDialog sheet(SheetInputs({s}, &adds, &closes));
  EXPECT_EQ(sheet.addButton(0), nullptr);
  ASSERT_TRUE(sheet.blockedLabel(0));
  // The apostrophe may arrive escaped for rich text or as a plain character; either form passes.
  EXPECT_TRUE(sheet.blockedLabel(0)->toolTip().contains(QStringLiteral("can&#x27;t be added from the menu.")) ||
              sheet.blockedLabel(0)->toolTip().contains(QStringLiteral("can't be added from the menu.")));
}

TEST(TestPathBarTest, FieldReportsTextAndResultFollowsTab) {
  // Created without a parent and handed to the bar, which becomes its parent. Qt then deletes it
  // with the bar, so the test must not delete it.
  auto* extra = new QLabel(QStringLiteral("op"));
  TestPathBar bar(QStringLiteral("/path/to/file"), extra);
  QSignalSpy changes(&bar, &TestPathBar::inputChanged);
  EXPECT_TRUE(bar.resultTexts().isEmpty());
  // Stands in for the tab: each change of the text is answered with setResult from inside the
  // signal, always marked approximate. Index 9 is what later shows as "#10".
  QObject::connect(&bar, &TestPathBar::inputChanged, &bar, [&bar](const QString& text) {
    // The tab's simulation: "/secret" is denied by its 10th rule.
    bar.setResult(text.startsWith("/secret") ? std::optional<Hit>(Hit{9, "r", RuleAction::deny}) : std::nullopt, true);
  });
  bar.show();
  QTest::keyClicks(bar.field(), QStringLiteral("/x"));
  // One signal per typed character: first for "/" and then for "/x".
  EXPECT_EQ(changes.count(), 2);
  EXPECT_EQ(bar.resultTexts(),
            QStringList{QStringLiteral("no rule matches \u00b7 logged (allow + record) (approximate)")});
  // Text set by code has to raise inputChanged too, because the handler above is the only thing
  // here that moves the result from a miss to a hit.
  bar.setInput(QStringLiteral("/secret/key"));
  EXPECT_EQ(bar.resultTexts(), (QStringList{QStringLiteral("matches rule"), QStringLiteral("#10"),
                                            QStringLiteral("deny"), QStringLiteral("(approximate)")}));
  EXPECT_EQ(extra->parentWidget(), &bar);
}

TEST(UserGroupHeaderTest, SwitchAndMenuSendTheKeyAndChangeNothing) {
  std::vector<UserGroupAction> sent;
  int toggles = 0;
  UserGroupHeader::Inputs in;
  // Five members with two enabled and no common action give the partly-on state and the MIXED
  // badge. The name contains markup so that the plain-text format matters.
  in.summary = {"user:0123456789abcdef", "<i>Builds</i>", 5, 2, std::nullopt};
  in.onToggleExpanded = [&] { ++toggles; };
  in.helpText = QStringLiteral("5 RULES");
  in.onAction = [&](const UserGroupAction& a) { sent.push_back(a); };
  in.shadowNote = QStringLiteral("1 rule in this group never applies");
  UserGroupHeader header(in);
  header.resize(420, 24);
  header.show();
  EXPECT_EQ(header.nameLabel()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(header.partlyOnNote()->isVisibleTo(&header));
  EXPECT_EQ(header.partlyOnNote()->text(), QStringLiteral("2 of 5 on"));
  ASSERT_TRUE(header.shadowMark());
  EXPECT_EQ(header.badge()->text(), QStringLiteral("MIXED"));

  ASSERT_TRUE(header.groupSwitch()->isChecked());  // partly on shows on
  QTest::mouseClick(header.groupSwitch(), Qt::LeftButton);
  EXPECT_TRUE(header.groupSwitch()->isChecked());  // the list decides
  // Triggers the entries in menu order, the untitled one included. That one sends nothing, so five
  // entries add four actions to the one already sent by the switch.
  for (QAction* action : header.menu()->actions()) action->trigger();
  // The chevron reports through onToggleExpanded alone, which is why it raises the toggle count
  // and leaves no entry in the sent list.
  QTest::mouseClick(header.chevron(), Qt::LeftButton);
  const std::string key = "user:0123456789abcdef";
  // A partly-on group shows as on, so clicking its switch asks for false. The key travels with
  // each action, since the displayed name need not be unique.
  EXPECT_EQ(sent, (std::vector<UserGroupAction>{UserGroupAction::setEnabled(key, false),
                                                 UserGroupAction::addRule(key), UserGroupAction::rename(key),
                                                 UserGroupAction::ungroup(key), UserGroupAction::remove(key)}));
  EXPECT_EQ(toggles, 1);
  QStringList titles;
  for (QAction* action : header.menu()->actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Add rule to group\u2026"), QStringLiteral("Rename\u2026"),
                                 QStringLiteral("Ungroup"), QString(), QStringLiteral("Delete group\u2026")}));

  // The list shows the group off now: the next flip asks to enable it.
  in.summary.enabledCount = 0;
  header.setInputs(in);
  EXPECT_FALSE(header.groupSwitch()->isChecked());
  // With the enabled count at 0 the header takes the off look, matching the unchecked switch; only
  // new inputs bring this about, not the click itself.
  EXPECT_TRUE(IsSoftOff(&header));
  QTest::mouseClick(header.groupSwitch(), Qt::LeftButton);
  EXPECT_EQ(sent.back(), UserGroupAction::setEnabled(key, true));
}

TEST(UserGroupHeaderTest, ReadOnlyHasNoSwitchNorMenu) {
  UserGroupHeader::Inputs in;
  in.summary = {"user:00", "Builds", 3, 3, RuleActionChoice::deny};
  // Only the summary is filled in. Without an action callback there is no switch and no menu
  // button, and without a shadow note no mark. All 3 of 3 rules are on, so the partly-on note
  // stays hidden and no greying effect is set.
  UserGroupHeader header(in);
  EXPECT_EQ(header.groupSwitch(), nullptr);
  EXPECT_EQ(header.menuButton(), nullptr);
  EXPECT_EQ(header.shadowMark(), nullptr);
  EXPECT_FALSE(header.partlyOnNote()->isVisibleTo(&header));
  EXPECT_EQ(header.badge()->text(), QStringLiteral("DENY"));
  EXPECT_EQ(header.graphicsEffect(), nullptr);
}

}  // namespace
}  // namespace vantorell::menu
