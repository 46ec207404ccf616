// The file, process and group name dialogs as a person drives them: typing
// enables the primary button, Return in a path or executable field submits
// nothing, Esc and Cancel only call back, and the name dialog confirms on
// Return while the name is acceptable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"
#include "VantorellMenu/Views/Modals/AppListAddNetworkRuleDialog.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Modals/RuleGroupField.h"
#include "VantorellMenu/Views/Modals/RuleGroupNameDialog.h"

namespace vantorell::menu {
namespace {

// Finds the segment by its tag and clicks the middle of the rectangle with the same index. An
// unknown tag clicks nothing, so the selection stays as it was.
void ClickSegment(SegmentedTab* tab, const QString& tag) {
  for (size_t i = 0; i < tab->tabs().size(); ++i) {
    if (tab->tabs()[i].first == tag) QTest::mouseClick(tab, Qt::LeftButton, {}, tab->segmentRects()[i].center());
  }
}

// Return and Enter often trigger a dialog's default button in Qt; here they must not, so that a
// half-checked path is not added by habit. Submit and cancel are reported through callbacks and
// the dialog stays open after both.
TEST(FileRuleDialogTest, TypingEnablesAddReturnSubmitsNothingAndEscOnlyCancels) {
  std::vector<std::pair<FileRule, bool>> submitted;
  int cancels = 0;
  AppListAddFileRuleDialog::Inputs in;
  // The grammar decides the wording of the hint checked below, where * and ** differ.
  in.pathGrammar = 2;
  in.initialChoice = RuleActionChoice::deny;
  in.onCancel = [&] { ++cancels; };
  in.onSubmit = [&](const FileRule& r, bool isEdit) { submitted.emplace_back(r, isEdit); };
  AppListAddFileRuleDialog dialog(std::move(in), tokens::Scheme::light);
  dialog.show();
  // Keys and clicks are sent to a window that is really on screen, as with a person using it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.titleLabel()->text(), "Add file rule");
  EXPECT_EQ(dialog.primaryButton()->text(), "Add rule");
  EXPECT_EQ(dialog.actionControl()->selection(), "deny");
  EXPECT_EQ(dialog.operationControl()->selection(), "any");
  EXPECT_TRUE(dialog.hintLabel()->text().startsWith("* = one folder, ** = any depth."));
  EXPECT_FALSE(dialog.primaryButton()->isEnabled());

  dialog.pathField()->setFocus();
  // One character after the slash is still too short; the second one makes the path acceptable.
  QTest::keyClicks(dialog.pathField(), "/a");
  EXPECT_FALSE(dialog.primaryButton()->isEnabled());
  QTest::keyClicks(dialog.pathField(), "b");
  EXPECT_TRUE(dialog.primaryButton()->isEnabled());
  // Qt has separate codes for the main key and the one on the keypad, so both are tried.
  QTest::keyClick(dialog.pathField(), Qt::Key_Return);
  QTest::keyClick(dialog.pathField(), Qt::Key_Enter);
  EXPECT_TRUE(submitted.empty());
  EXPECT_TRUE(dialog.isVisible());

  ClickSegment(dialog.operationControl(), "read");
  ClickSegment(dialog.actionControl(), "log");
  QTest::mouseClick(dialog.primaryButton(), Qt::LeftButton);
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].first.path, "/ab");
  EXPECT_EQ(submitted[0].first.operation, FileOperation::read);
  // "log" is not an action of its own: it is stored as allow with noEvent false, meaning permitted
  // but still reported.
  EXPECT_EQ(submitted[0].first.action, RuleAction::allow);
  EXPECT_FALSE(submitted[0].first.noEvent);
  // The flag tells the receiver to add a rule and not to replace one.
  EXPECT_FALSE(submitted[0].second);

  QTest::keyClick(dialog.pathField(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(dialog.isVisible());  // the opener closes it
  QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
  EXPECT_EQ(cancels, 2);
  // Neither way of cancelling sent the rule a second time.
  EXPECT_EQ(submitted.size(), 1u);
}

// Fields the form does not show must come back as they were, and those it shows must come back
// cleaned. Id, agent and noEvent are the ones to watch.
TEST(ProcessRuleDialogTest, EditShowsTheRuleAndReturnInEitherFieldSubmitsNothing) {
  ProcessRule stored;
  stored.id = "p1";
  stored.agent = "codex";
  stored.app = "curl";
  stored.action = RuleAction::allow;
  stored.noEvent = true;
  stored.argvPattern = "-X POST";
  std::vector<ProcessRule> submitted;
  AppListAddProcessRuleDialog::Inputs in;
  in.prefill = stored;
  // A prefill alone can also belong to a new rule, so editing is stated separately; it decides the
  // title, the button text and the flag passed on submit.
  in.editing = true;
  in.onSubmit = [&](const ProcessRule& r, bool isEdit) {
    EXPECT_TRUE(isEdit);
    submitted.push_back(r);
  };
  AppListAddProcessRuleDialog dialog(std::move(in), tokens::Scheme::dark);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.titleLabel()->text(), "Edit process rule");
  EXPECT_EQ(dialog.primaryButton()->text(), "Save changes");
  EXPECT_EQ(dialog.appField()->text(), "curl");
  EXPECT_EQ(dialog.argvField()->text(), "-X POST");
  EXPECT_EQ(dialog.actionControl()->selection(), "allow");
  // Shown here because the rule has an argument pattern.
  EXPECT_TRUE(dialog.argvCaveat()->isVisible());

  QTest::keyClick(dialog.appField(), Qt::Key_Return);
  QTest::keyClick(dialog.argvField(), Qt::Key_Return);
  EXPECT_TRUE(submitted.empty());

  dialog.appField()->clear();
  EXPECT_FALSE(dialog.primaryButton()->isEnabled());
  QTest::keyClicks(dialog.appField(), " git ");
  // A cleared field has to give no pattern at all. The check below wants an absent value, which an
  // empty string would not satisfy.
  dialog.argvField()->clear();
  QTest::mouseClick(dialog.primaryButton(), Qt::LeftButton);
  ASSERT_EQ(submitted.size(), 1u);
  // The id links the result to the stored rule; a fresh one would turn the edit into an addition.
  EXPECT_EQ(submitted[0].id, "p1");
  EXPECT_EQ(submitted[0].agent, "codex");
  EXPECT_EQ(submitted[0].app, "git");
  EXPECT_FALSE(submitted[0].argvPattern);
  EXPECT_TRUE(submitted[0].noEvent);
}

// The same dialog is submitted three times, which works because it does not close itself. Each
// submit reports what was decided about the group apart from the rule, and the receiver applies
// it.
TEST(FileRuleDialogTest, GroupFieldBlocksATakenNameAndSubmitsTheDecision) {
  const std::string work = "user:00112233aabbccdd";
  FileRule stored;
  stored.id = "f1";
  stored.path = "/Users/a/x";
  stored.vendorGroup = work;
  stored.vendorGroupLabel = "Work";
  std::vector<GroupChoice> decisions;
  int plainSubmits = 0;
  AppListAddFileRuleDialog::Inputs in;
  in.prefill = stored;
  in.editing = true;
  // With a group field present this callback must stay silent, or one click would be handled
  // twice.
  in.onSubmit = [&](const FileRule&, bool) { ++plainSubmits; };
  // First the groups on offer, then the one the rule is in now.
  in.groupField = RuleGroupFieldConfig{{{work, "Work"}}, GroupChoice::existing(work)};
  in.onSubmitGrouped = [&](const FileRule& r, bool isEdit, const GroupChoice& g) {
    EXPECT_TRUE(isEdit);
    EXPECT_EQ(r.id, "f1");
    decisions.push_back(g);
  };
  AppListAddFileRuleDialog dialog(std::move(in), tokens::Scheme::light);
  ASSERT_NE(dialog.groupField(), nullptr);
  EXPECT_EQ(dialog.groupField()->selection(), GroupFieldSelection::existing(work));
  // Submitting without touching the picker gives unchanged() and not existing(work), so the
  // receiver can leave the rule's place in its group alone.
  QTest::mouseClick(dialog.primaryButton(), Qt::LeftButton);  // left on its group
  QComboBox* picker = dialog.groupField()->picker();
  // The picker has "No group" first and "New group…" last, with the existing groups between, so
  // the last index is taken from the count.
  picker->setCurrentIndex(picker->count() - 1);  // "New group…"
  // Differs from "Work" in case alone and still counts as taken; the message quotes the existing
  // spelling.
  dialog.groupField()->nameField()->setText("work");
  EXPECT_FALSE(dialog.primaryButton()->isEnabled());
  EXPECT_EQ(dialog.groupField()->errorLabel()->text(),
            QString::fromUtf8("A group named \u201CWork\u201D already exists on this tab."));
  // The clash is gone and the button comes back at once. The spaces around the name are dropped
  // before it is handed on.
  dialog.groupField()->nameField()->setText(" Side ");
  EXPECT_TRUE(dialog.primaryButton()->isEnabled());
  QTest::mouseClick(dialog.primaryButton(), Qt::LeftButton);
  picker->setCurrentIndex(0);  // "No group"
  QTest::mouseClick(dialog.primaryButton(), Qt::LeftButton);
  EXPECT_EQ(decisions, (std::vector<GroupChoice>{GroupChoice::unchanged(), GroupChoice::newGroup("Side"),
                                                 GroupChoice::none()}));
  EXPECT_EQ(plainSubmits, 0);

  // The field's presence decides which callback runs, not whether onSubmitGrouped is set.
  AppListAddFileRuleDialog::Inputs plain;  // no group field: onSubmit even with onSubmitGrouped
  plain.prefill = stored;
  plain.onSubmit = [&](const FileRule&, bool) { ++plainSubmits; };
  plain.onSubmitGrouped = [&](const FileRule&, bool, const GroupChoice& g) { decisions.push_back(g); };
  AppListAddFileRuleDialog noGroup(std::move(plain), tokens::Scheme::light);
  EXPECT_EQ(noGroup.groupField(), nullptr);
  QTest::mouseClick(noGroup.primaryButton(), Qt::LeftButton);
  EXPECT_EQ(plainSubmits, 1);
  // Still the three decisions from the first dialog.
  EXPECT_EQ(decisions.size(), 3u);
}

// Covers three states of the name: acceptable, taken with a message, and blank without one. Return
// follows the primary button, so it confirms nothing while that is disabled.
TEST(RuleGroupNameDialogTest, ReturnConfirmsOnlyAValidNameAndHandsItBackTrimmed) {
  std::vector<UserGroupRef> groups = {{"user:00112233aabbccdd", "Work"}, {"user:aabbccdd00112233", "Home"}};
  std::vector<std::string> confirmed;
  int cancels = 0;
  RuleGroupNameDialog::Inputs in;
  in.title = "Rename group";
  in.initialName = "Home";
  in.confirmTitle = "Rename";
  in.validate = [&](const std::string& n) {
    // The group's own id is left out of the comparison; otherwise its present name would count as
    // taken and the dialog would open with an error.
    return UserRuleGroups::nameError(n, groups, std::string("user:aabbccdd00112233"));
  };
  in.onCancel = [&] { ++cancels; };
  in.onConfirm = [&](const std::string& n) { confirmed.push_back(n); };
  RuleGroupNameDialog dialog(std::move(in), tokens::Scheme::light);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.nameField()->text(), "Home");
  EXPECT_EQ(dialog.primaryButton()->text(), "Rename");
  EXPECT_TRUE(dialog.primaryButton()->isEnabled());  // its own name is fine

  dialog.nameField()->setText("work");
  EXPECT_FALSE(dialog.primaryButton()->isEnabled());
  EXPECT_TRUE(dialog.errorLabel()->isVisible());
  EXPECT_EQ(dialog.errorLabel()->text(), QString::fromUtf8("A group named \u201CWork\u201D already exists on this tab."));
  // The message quotes a name that a person typed, so it must not be read as markup.
  EXPECT_EQ(dialog.errorLabel()->textFormat(), Qt::PlainText);
  QTest::keyClick(dialog.nameField(), Qt::Key_Return);
  EXPECT_TRUE(confirmed.empty());

  // A blank name cannot be confirmed, but an error while the field is just being emptied would be
  // noise.
  dialog.nameField()->setText("  ");
  EXPECT_FALSE(dialog.primaryButton()->isEnabled());
  EXPECT_FALSE(dialog.errorLabel()->isVisible());

  dialog.nameField()->setText("  <b>Side</b> jobs ");
  QTest::keyClick(dialog.nameField(), Qt::Key_Return);
  ASSERT_EQ(confirmed.size(), 1u);
  // Trimmed at the ends and otherwise kept letter by letter: the tags are ordinary characters of
  // the name.
  EXPECT_EQ(confirmed[0], "<b>Side</b> jobs");
  QTest::keyClick(dialog.nameField(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(confirmed.size(), 1u);
}


// A dialog left open while the appearance turns dark takes the dark colours
// everywhere Qt was handed one: texts and the fields' style sheets.
// A dialog is as tall as its form needs at its own width: measured at the
// narrower width the layout's hint assumes, the wrapped texts took more lines
// and the spare height gathered as a gap above the footer.
TEST(RuleDialogFrameTest, TheDialogIsAsTallAsItsFormAtItsWidth) {
  // The file dialog and the process dialog have different texts and fields, so their wrapped
  // heights differ as well. Both are measured with the same check.
  AppListAddFileRuleDialog::Inputs fileIn;
  fileIn.pathGrammar = 2;
  AppListAddFileRuleDialog file(std::move(fileIn), tokens::Scheme::light);
  AppListAddProcessRuleDialog process(AppListAddProcessRuleDialog::Inputs{}, tokens::Scheme::dark);
  for (QDialog* dialog : std::initializer_list<QDialog*>{&file, &process}) {
    // Names the dialog in a failure message, since the check below is shared by both.
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    dialog->adjustSize();
    dialog->show();
    // Lets pending layout work finish before the height is read.
    QApplication::processEvents();
    // With wrapped labels the height depends on the width, so the layout is asked for the height
    // at the width the dialog really has.
    EXPECT_EQ(dialog->height(), dialog->layout()->totalHeightForWidth(dialog->width()));
  }
}

// Colours reach these widgets in two ways, and both are checked: labels carry them in their
// palette, fields and some frames in a style sheet. A widget that got its colours once and is not
// told of the change would stay light.
TEST(RuleDialogSchemeTest, DialogsOpenedLightFollowASwitchToDark) {
  const ThemePalette dark(tokens::Scheme::dark);
  const QColor darkText = ToQColor(dark.text().text);
  // Shown light first and changed afterwards; applying the scheme before showing would not test
  // the switch.
  auto switchToDark = [](QWidget& dialog) {
    dialog.show();
    ThemePalette::apply(&dialog, tokens::Scheme::dark);
  };

  AppListAddFileRuleDialog::Inputs fileIn;
  fileIn.pathGrammar = 2;
  AppListAddFileRuleDialog file(std::move(fileIn), tokens::Scheme::light);
  switchToDark(file);
  EXPECT_EQ(file.titleLabel()->palette().color(QPalette::WindowText), darkText);
  EXPECT_EQ(file.subtitleLabel()->palette().color(QPalette::WindowText), ToQColor(dark.text().textDim));
  // The style sheet holds the colour as text, so the test looks for the name that Qt gives it.
  EXPECT_TRUE(file.pathField()->styleSheet().contains(ToQColor(dark.surface().bgRow).name()));

  AppListAddProcessRuleDialog process(AppListAddProcessRuleDialog::Inputs{}, tokens::Scheme::light);
  switchToDark(process);
  EXPECT_EQ(process.titleLabel()->palette().color(QPalette::WindowText), darkText);
  EXPECT_TRUE(process.appField()->styleSheet().contains(ToQColor(dark.surface().bgRow).name()));

  AppListAddNetworkRuleDialog network(nullptr, tokens::Scheme::light, [] {}, [](const NetworkRule&, bool) {});
  switchToDark(network);
  // Stops here if there is no row, as the next line takes the first one.
  ASSERT_FALSE(network.rows().empty());
  const AppListAddNetworkRuleDialog::Row& row = network.rows()[0];
  EXPECT_TRUE(row.value->styleSheet().contains(ToQColor(dark.surface().bgAlt).name()));
  // The message label has its colour from the start, even before there is an error to show.
  EXPECT_EQ(row.message->palette().color(QPalette::WindowText), ToQColor(dark.semantic().bad));
  EXPECT_TRUE(network.styleSheet().contains(ToQColor(dark.surface().bg).name()));
  // Rows added after the switch are dark too.
  QTest::mouseClick(network.addDestinationButton(), Qt::LeftButton);
  ASSERT_EQ(network.rows().size(), 2u);
  EXPECT_TRUE(network.rows()[1].port->styleSheet().contains(ToQColor(dark.surface().bgAlt).name()));

  // The group field's title and the group-name dialog's message.
  AppListAddFileRuleDialog::Inputs groupedIn;
  groupedIn.pathGrammar = 2;
  groupedIn.groupField = RuleGroupFieldConfig{{{"user:1", "Work"}}, GroupChoice::none()};
  AppListAddFileRuleDialog grouped(std::move(groupedIn), tokens::Scheme::light);
  switchToDark(grouped);
  // Searched for by type inside the dialog. Null would mean that the configuration produced no
  // group field.
  RuleGroupField* field = grouped.findChild<RuleGroupField*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->findChild<QLabel*>()->palette().color(QPalette::WindowText), ToQColor(dark.text().textDim));
  EXPECT_EQ(field->errorLabel()->palette().color(QPalette::WindowText), ToQColor(dark.semantic().bad));
  RuleGroupNameDialog::Inputs nameIn;
  nameIn.title = "New group";
  RuleGroupNameDialog name(std::move(nameIn), tokens::Scheme::light);
  switchToDark(name);
  // Found by object name, because the dialog holds several labels and the first one would not be
  // the error text.
  EXPECT_EQ(name.findChild<QLabel*>("groupNameError")->palette().color(QPalette::WindowText),
            ToQColor(dark.semantic().bad));
}

}  // namespace
}  // namespace vantorell::menu
