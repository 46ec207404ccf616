// The first-run wizard's frame and pages over a real wizard model with a
// scripted daemon source, saver and open panel: what the footer offers in each
// phase, the blocked screen, the refusals the pages show and the done page.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "VantorellMenu/AppKit/OnboardingPicker.h"
#include "VantorellMenu/AppKit/OnboardingWindowController.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"
#include "support/DaemonScene.h"
#include "support/OnboardingScripts.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using Kind = OnboardingWizardModel::Phase::Kind;
using Page = OnboardingWizardModel::Page;

using ScriptedSource = testing::ScriptedOnboardingSource;
using ScriptedSaver = testing::ScriptedWizardSaver;
using ScriptedPicker = testing::ScriptedOnboardingPicker;

// A deny rule with just the fields the wizard scene needs; the group is left empty unless one is
// given.
FileRule Rule(std::string id, std::string path, std::optional<std::string> group = std::nullopt) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.action = RuleAction::deny;
  r.vendorGroup = std::move(group);
  return r;
}

// A page retires what it built before; gone once the event loop runs.
void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Collects the texts of all labels below the root, leaving out those that are explicitly hidden. A
// label whose parent is hidden still counts, because isHidden() looks at the label's own state.
QStringList Texts(const QWidget* root) {
  QStringList out;
  for (const QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root->window()) || !label->isHidden()) out << label->text();
  }
  return out;
}

// Everything a wizard test needs, in an order that matters: the home path is computed from the
// directory above it, and the view comes after the model it is built on, so it is destroyed first.
// A test adjusts the source, saver and export hook, then calls open() and load().
struct WizardScene {
  QTemporaryDir dir;
  // Canonical, so that paths built from it match paths that had their symbolic links resolved.
  std::string home = QDir(dir.path()).canonicalPath().toStdString();
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  ScriptedSaver saver;
  PreferencesStore prefs{home + "/prefs.json"};
  ScriptedPicker picker;
  std::unique_ptr<OnboardingWizardModel> model;
  std::unique_ptr<OnboardingWizardView> view;
  int closes = 0;
  // Handed to the view in open(), so a test has to set it before that call.
  OnboardingWelcomePage::Export onExport;

  // The count is the total number of starter file rules, "deny-ssh" included: 2 gives "deny-ssh"
  // and "r1", 100 gives "deny-ssh" and "r1" to "r99". The first rule is there whatever the count.
  WizardScene(int starterFileRules = 2) {
    source->info.ok = true;
    source->info.home = home;
    source->info.starterStatus = "ok";
    LocalPolicy starter;
    starter.fileRules.push_back(Rule("deny-ssh", "/Users/*/.ssh/**", std::string("sensitive-home-dirs")));
    for (int i = 1; i < starterFileRules; ++i) starter.fileRules.push_back(Rule("r" + std::to_string(i), "/opt/r"));
    source->info.starter = starter;
    source->info.catalogPresent = {{"deny-ssh", true}};
    source->policy.ok = true;
    // The picker is installed globally, so only one scene can own it at a time.
    OnboardingPicker::install(&picker);
  }
  // Takes the global picker away before the member it points to is destroyed.
  ~WizardScene() { OnboardingPicker::install(nullptr); }

  // Builds a new model and a view over it but doesn't load, so a test can look at the loading
  // state first. Another source can be passed in place of the scripted one.
  void open(std::shared_ptr<OnboardingDataSource> from = nullptr) {
    model = std::make_unique<OnboardingWizardModel>(from ? from : source, saver, prefs);
    view = std::make_unique<OnboardingWizardView>(*model, BundledAgent::fallbackList(), RunningTools{},
                                                  onExport, tokens::Scheme::light);
    view->setOnClose([this] { ++closes; });
    view->show();
  }
  // Starts loading and runs the event loop until the model has left the loading phase, whether it
  // ends up ready or blocked. The ASSERT leaves only this method, so tests that need a certain
  // phase check it themselves.
  void load() {
    model->load();
    ASSERT_TRUE(WaitFor([&] { return model->phase().kind != Kind::loading; }));
  }
};

// The export panel answers after a scheme switch built the page that asked
// for it again: the outcome still reaches the model and the new page shows it.
TEST(OnboardingWizardView, ExportOutcomeOutlivesThePageThatAskedForIt) {
  WizardScene scene;
  scene.source->policy.policy.fileRules.push_back(Rule("mine", "/Users/me/secret"));
  std::function<void(PolicyExport::Outcome)> answer;
  // Keeps the callback instead of answering, which lets the test choose the moment of the answer.
  scene.onExport = [&](const LocalPolicy&, std::function<void(PolicyExport::Outcome)> done) {
    answer = std::move(done);
  };
  scene.open();
  scene.load();
  // Looks the button up on the current page at each call, since a page can be replaced and its
  // button with it.
  const auto button = [&] { return scene.view->page()->findChild<KitButton*>(QStringLiteral("exportCurrentRules")); };
  ASSERT_TRUE(button() && button()->isEnabled());
  QTest::mouseClick(button(), Qt::LeftButton);
  ASSERT_TRUE(answer);
  // The QPointer becomes null when the page is deleted, which is how the test knows that the page
  // is really gone.
  QPointer<QWidget> asked = scene.view->page();
  ThemePalette::apply(scene.view.get(), tokens::Scheme::dark);
  // The answer must come after the deletion. Given earlier, it could still reach the page that
  // asked, and the test would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return asked.isNull(); }));
  answer(PolicyExport::Outcome::saved("/tmp/out/orvane-policy.json"));
  auto* caption = scene.view->page()->findChild<QLabel*>(QStringLiteral("exportCaption"));
  ASSERT_NE(caption, nullptr);
  // The caption is compared with the model's own, so this checks both that the outcome got to the
  // model and that the new page draws it from there.
  EXPECT_EQ(caption->text().toStdString(), scene.model->exportStatus()->caption());
}

// So does a folder chosen in the open panel.
TEST(OnboardingWizardView, PickedFolderOutlivesThePageThatAskedForIt) {
  WizardScene scene;
  scene.open();
  scene.load();
  scene.model->setPage(Page::folders);
  ASSERT_TRUE(QDir(QString::fromStdString(scene.home)).mkpath(QStringLiteral("src")));
  // With hold set, the scripted picker keeps the callback in held until the test calls it, like a
  // panel the user leaves open.
  scene.picker.hold = true;
  QPointer<QWidget> asked = scene.view->page();
  qobject_cast<OnboardingFoldersPage*>(asked.data())->pick();
  ASSERT_TRUE(scene.picker.held);
  ThemePalette::apply(scene.view.get(), tokens::Scheme::dark);
  ASSERT_TRUE(WaitFor([&] { return asked.isNull(); }));
  // The page that called pick() no longer exists here, so the folder has to reach the model by
  // another way than through that page.
  scene.picker.held({scene.home + "/src"});
  EXPECT_TRUE(scene.model->hasProjectFolder(scene.home + "/src"));
}

// A scheme switch draws the page again, but the user never left it: the
// refusals it showed stay, and a pick answered after the switch lists its
// refusals on the page now shown.
TEST(OnboardingWizardView, RefusalsStayThroughASchemeSwitch) {
  WizardScene scene;
  scene.open();
  scene.load();
  scene.model->setPage(Page::folders);
  // A refusal line is the last part of the path followed by this text, so "/Library/x" under the
  // home gives "x: Folders in Library hold app data, not projects."
  const QString library = QStringLiteral(": Folders in Library hold app data, not projects.");
  // Casts the page shown at the time of the call; it is null when another kind of page, or none,
  // is shown.
  const auto shown = [&] { return qobject_cast<OnboardingFoldersPage*>(scene.view->page()); };
  // The folder is never created on disk; it is refused all the same, for being under Library.
  scene.picker.answer = {scene.home + "/Library/x"};
  shown()->pick();
  ASSERT_EQ(shown()->refusals(), QStringList{"x" + library});

  QPointer<QWidget> before = shown();
  ThemePalette::apply(scene.view.get(), tokens::Scheme::dark);
  // Waits for both halves of the switch, the old page deleted and a new folders page in place,
  // since the checks that follow use the new one.
  ASSERT_TRUE(WaitFor([&] { return before.isNull() && shown(); }));
  EXPECT_EQ(shown()->refusals(), QStringList{"x" + library});
  // The list kept by the page and the labels it draws are checked separately, as one could survive
  // the switch without the other.
  EXPECT_TRUE(Texts(shown()).contains("x" + library));

  ASSERT_TRUE(QDir(QString::fromStdString(scene.home)).mkpath(QStringLiteral("src")));
  scene.picker.hold = true;
  shown()->pick();
  ASSERT_TRUE(scene.picker.held);
  before = shown();
  ThemePalette::apply(scene.view.get(), tokens::Scheme::light);
  ASSERT_TRUE(WaitFor([&] { return before.isNull() && shown(); }));
  // A mixed answer: "src" is accepted although "y" beside it is refused. The new refusals replace
  // the earlier ones, so "x" is no longer in the list.
  scene.picker.held({scene.home + "/Library/y", scene.home + "/src"});
  EXPECT_TRUE(scene.model->hasProjectFolder(scene.home + "/src"));
  EXPECT_EQ(shown()->refusals(), QStringList{"y" + library});
  EXPECT_TRUE(Texts(shown()).contains("y" + library));
}

TEST(OnboardingWizardView, BlockedWithoutDaemonShowsOnlyTheReasonAndClose) {
  WizardScene scene;
  // A real client in place of the scripted source. Nothing was created at that socket path, so
  // loading fails and the model ends up blocked.
  auto client = std::make_shared<CtlClient>(scene.home + "/no-such.sock");
  scene.open(client);
  scene.load();
  ASSERT_NE(scene.view->blocked(), nullptr);
  EXPECT_EQ(scene.view->blocked()->message(),
            QStringLiteral("Orvane couldn't load the setup information: The Orvane service is out of reach (its "
                           "socket isn't there)."));
  auto* message = scene.view->blocked()->findChild<QLabel*>(QStringLiteral("blockedMessage"));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->textFormat(), Qt::PlainText);  // the daemon's error text is never markup
  auto* close = scene.view->blocked()->findChild<KitButton*>(QStringLiteral("blockedClose"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Close"));
  QTest::mouseClick(close, Qt::LeftButton);
  // The close callback runs exactly once for one click.
  EXPECT_EQ(scene.closes, 1);
}

TEST(OnboardingWizardView, FooterFollowsPhaseAndPage) {
  WizardScene scene;
  scene.open();
  // Loading: the loading line, only "Skip setup" enabled.
  EXPECT_TRUE(scene.view->isLoadingShown());
  // Checked between open() and load(), when the view has a model that hasn't loaded anything.
  EXPECT_TRUE(scene.view->skipButton()->isEnabled());
  EXPECT_FALSE(scene.view->nextButton()->isEnabled());
  scene.load();
  ASSERT_EQ(scene.model->phase().kind, Kind::ready);
  EXPECT_FALSE(scene.view->isLoadingShown());

  // The rows are in page order, since each turn of the loop clicks Next and expects to find the
  // following row's page.
  struct Step {
    Page page;
    bool back, next, finish;
    const char* stepLine;
  } steps[] = {
      {Page::welcome, false, true, false, "Step 1 of 5"}, {Page::tools, true, true, false, "Step 2 of 5"},
      {Page::sensitive, true, true, false, "Step 3 of 5"}, {Page::folders, true, true, false, "Step 4 of 5"},
      {Page::done, true, false, true, "Step 5 of 5"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(scene.model->page(), s.page);
    // isVisibleTo() asks whether the button would show if the view did, so the result doesn't
    // depend on the window's state on the screen.
    EXPECT_EQ(scene.view->backButton()->isVisibleTo(scene.view.get()), s.back) << s.stepLine;
    EXPECT_EQ(scene.view->nextButton()->isVisibleTo(scene.view.get()), s.next) << s.stepLine;
    EXPECT_EQ(scene.view->finishButton()->isVisibleTo(scene.view.get()), s.finish) << s.stepLine;
    EXPECT_EQ(scene.view->stepLine()->text(), QString::fromUtf8(s.stepLine));
    ASSERT_NE(scene.view->page(), nullptr);
    // The last page offers Finish instead of Next, so there is nothing to click there.
    if (s.page != Page::done) QTest::mouseClick(scene.view->nextButton(), Qt::LeftButton);
  }
  scene.view->move(+1);  // past the last page: nothing
  EXPECT_EQ(scene.model->page(), Page::done);
  scene.model->setPage(Page::welcome);
  // Moving back from the first page does nothing, as moving on from the last does.
  scene.view->move(-1);
  EXPECT_EQ(scene.model->page(), Page::welcome);
}

TEST(OnboardingWizardView, SavingConflictAndFinishedOnTheDonePage) {
  WizardScene scene;
  // The saver is scripted to answer with a version conflict, as when the rules were changed by
  // someone else while the wizard was open.
  scene.saver.saveError = PolicyError(PolicyErrorKind::conflict, "version conflict");
  scene.open();
  scene.load();
  scene.model->setPage(Page::done);
  // Reads the status line as it is now. Settle() comes first because a redrawn page deletes its
  // old widgets later, and findChild() could return the old label. An empty string means that
  // there is no such line.
  auto status = [&] {
    Settle();
    auto* line = scene.view->page()->findChild<QLabel*>(QStringLiteral("saveStatus"));
    return line ? line->text() : QString();
  };
  EXPECT_EQ(status(), QStringLiteral("Finish saves your choices. You'll be asked to authorize the change."));
  QTest::mouseClick(scene.view->finishButton(), Qt::LeftButton);
  // The saver's answer is waited for, since the phase need not have changed by the time the click
  // returns.
  ASSERT_TRUE(WaitFor([&] { return scene.model->phase().kind == Kind::conflict; }));
  EXPECT_EQ(status(), QStringLiteral("Your rules changed meanwhile \u2014 press Finish again."));
  // Everything stays available for a second Finish.
  for (KitButton* b : {scene.view->skipButton(), scene.view->backButton(), scene.view->finishButton()}) {
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  }
  // After the failed save, the button shown while saving has to give way to Finish again.
  EXPECT_FALSE(scene.view->savingButton()->isVisibleTo(scene.view.get()));

}

TEST(OnboardingWizardView, BlockDemoCopiesItsPrompt) {
  WizardScene scene;
  // The demonstration asks the agent to read a file that exists, so one is put under the blocked
  // .ssh folder before the wizard opens.
  QDir(QString::fromStdString(scene.home)).mkpath(QStringLiteral(".ssh"));
  QFile known(QString::fromStdString(scene.home + "/.ssh/known_hosts"));
  ASSERT_TRUE(known.open(QIODevice::WriteOnly));
  known.close();
  scene.open();
  scene.load();
  scene.model->setPage(Page::done);
  auto* copy = scene.view->page()->findChild<KitButton*>(QStringLiteral("copyPrompt"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
  // Puts known text on the clipboard first, so a prompt left there earlier can't make the check
  // pass.
  QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
  QTest::mouseClick(copy, Qt::LeftButton);
  // The home folder is shortened to "~" in the prompt, though the file was created under the
  // scene's temporary directory.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Ask your agent to read ~/.ssh/known_hosts"));
  // The click makes the page build its content again. The old button has to be deleted before the
  // lookup, or its "Copy" could be found instead of the new one's "Copied".
  Settle();
  copy = scene.view->page()->findChild<KitButton*>(QStringLiteral("copyPrompt"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
  // Switching SSH off hides the demonstration.
  scene.model->setCatalogEnabled("deny-ssh", false);
  // The demonstration is removed by deferred deletion, so without this it could still be found.
  Settle();
  EXPECT_EQ(scene.view->page()->findChild<QWidget*>(QStringLiteral("blockDemo")), nullptr);
}

TEST(OnboardingWizardView, PagesShowRefusalsAsPlainLines) {
  WizardScene scene;
  scene.open();
  scene.load();
  scene.model->setPage(Page::sensitive);
  auto* sensitive = qobject_cast<OnboardingSensitivePage*>(scene.view->page());
  ASSERT_NE(sensitive, nullptr);
  // The root has no last path part to show, so its refusal names it as "/".
  scene.picker.answer = {"/"};
  sensitive->pick();
  // The scripted picker records each request, which shows that this page asks for files with a
  // "Block" button.
  ASSERT_EQ(scene.picker.asked.size(), 1u);
  EXPECT_TRUE(scene.picker.asked[0].files);
  EXPECT_EQ(scene.picker.asked[0].prompt, QStringLiteral("Block"));
  EXPECT_EQ(sensitive->refusals(), QStringList{QStringLiteral("/: The whole disk can't be chosen.")});
  EXPECT_TRUE(Texts(sensitive).contains(QStringLiteral("/: The whole disk can't be chosen.")));
  scene.picker.answer = {};  // a cancelled panel clears them
  sensitive->pick();
  EXPECT_TRUE(sensitive->refusals().isEmpty());

  scene.model->setPage(Page::folders);
  auto* folders = qobject_cast<OnboardingFoldersPage*>(scene.view->page());
  ASSERT_NE(folders, nullptr);
  scene.picker.answer = {scene.home + "/Library/x"};
  folders->pick();
  // The folders page asks for folders only, unlike the sensitive page above.
  EXPECT_FALSE(scene.picker.asked.back().files);
  EXPECT_EQ(folders->refusals(), QStringList{QStringLiteral("x: Folders in Library hold app data, not projects.")});
  EXPECT_TRUE(Texts(folders).contains(QStringLiteral("x: Folders in Library hold app data, not projects.")));
}

// A lead that wraps to fewer lines than its unconstrained size hint must not
// keep the hint's height: the spare height shows as a wider gap above and
// below the text than the page's even spacing.
TEST(OnboardingWizardView, LeadIsAsTallAsItsLinesAndKeepsThePageSpacing) {
  WizardScene scene;
  scene.open();
  scene.load();
  // The text wraps according to the width, so the size is fixed for the line counts to be the same
  // on each run.
  scene.view->resize(640, 520);
  for (Page page : {Page::sensitive, Page::folders}) {
    SCOPED_TRACE(static_cast<int>(page));
    scene.model->setPage(page);
    QWidget* shown = scene.view->page();
    // Lets the layout run, as the positions read below aren't final before that.
    QApplication::processEvents();
    std::vector<QWidget*> column;
    // Only the page's direct children take part in its spacing; hidden ones take no room in the
    // layout.
    for (QWidget* w : shown->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!w->isHidden()) column.push_back(w);
    }
    // The children come in the order they were added, which need not be the order on the screen,
    // so they are sorted from top to bottom.
    std::sort(column.begin(), column.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    ASSERT_GE(column.size(), 3u);
    auto* title = qobject_cast<QLabel*>(column[0]);
    auto* lead = qobject_cast<QLabel*>(column[1]);
    ASSERT_TRUE(title && lead);
    // A condition for the test to mean anything: if the hint were no taller than the wrapped text,
    // a label keeping the hint's height would pass too.
    EXPECT_GT(lead->sizeHint().height(), lead->heightForWidth(lead->width()));  // the case that showed the gap
    EXPECT_EQ(lead->height(), lead->heightForWidth(lead->width()));
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A title at y 20
    // with height 30 has its bottom at 49, so a lead at y 64 leaves 64 - 49 - 1 = 14 free rows.
    EXPECT_EQ(lead->y() - title->geometry().bottom() - 1, 14);
    EXPECT_EQ(column[2]->y() - lead->geometry().bottom() - 1, 14);
  }
}

TEST(OnboardingWizardView, FullRuleListRefusesPicksAndShowsNoRoom) {
  // The 100 starter rules alone reach the limit on file rules; the live policy of the scene holds
  // none.
  WizardScene scene(100);
  scene.open();
  scene.load();
  scene.model->setPage(Page::folders);
  auto* folders = qobject_cast<OnboardingFoldersPage*>(scene.view->page());
  ASSERT_NE(folders, nullptr);
  auto* room = folders->findChild<QLabel*>(QStringLiteral("roomLine"));
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->text(), QStringLiteral("Room for 0 more rules."));
  // The folder exists and isn't under Library, which leaves the full list as the reason for the
  // refusal.
  QDir(QString::fromStdString(scene.home)).mkpath(QStringLiteral("code"));
  scene.picker.answer = {scene.home + "/code"};
  folders->pick();
  EXPECT_EQ(folders->refusals(), QStringList{QStringLiteral("The rule list is full (100 file rules).")});
  // The wording is checked apart from the page: the singular is used for 1, and a negative number
  // is shown as 0.
  EXPECT_EQ(OnboardingFoldersPage::room(1), QStringLiteral("Room for 1 more rule."));
  EXPECT_EQ(OnboardingFoldersPage::room(-3), QStringLiteral("Room for 0 more rules."));
}

}  // namespace
}  // namespace vantorell::menu

namespace vantorell::menu {
namespace {

TEST(OnboardingWindowController, OneWindowWhileOpenAFreshModelAfterClose) {
  // Only the source, saver and preferences of the scene are used here. open() isn't called, as the
  // controller builds its own model and view.
  WizardScene scene;
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  int sources = 0;
  OnboardingWindowController::Services services;
  // Each new wizard asks for a source once, so the counter tells how many models were started even
  // though the same source is given out each time.
  services.makeSource = [&] {
    ++sources;
    return scene.source;
  };
  services.saver = &scene.saver;
  services.prefs = &scene.prefs;
  controller.setServices(services);
  controller.show();
  // A QPointer, so that the test can see below when the controller's window is deleted.
  QPointer<QWidget> first = controller.window();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Set up Orvane"));
  EXPECT_GE(first->width(), 640);
  EXPECT_GE(first->height(), 520);
  ASSERT_TRUE(WaitFor([&] { return controller.view()->model().phase().kind == Kind::ready; }));
  // Moves off the first page, so that a wizard that was started again would be noticed by its
  // page.
  controller.view()->model().setPage(Page::tools);
  controller.show();  // fronts the running wizard, no new model
  EXPECT_EQ(controller.window(), first);
  EXPECT_EQ(sources, 1);
  EXPECT_EQ(controller.view()->model().page(), Page::tools);

  // Skip marks onboarding done and closes the window; the next show starts over.
  QTest::mouseClick(controller.view()->skipButton(), Qt::LeftButton);
  EXPECT_TRUE(scene.prefs.onboardingDone());
  // The window goes away through the event loop, so the test waits before it asks the controller
  // for its window.
  ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));
  EXPECT_EQ(controller.window(), nullptr);
  controller.show();
  EXPECT_EQ(sources, 2);
  // The first wizard was left on the tools page; this one starts at the welcome page, so nothing
  // was carried over.
  EXPECT_EQ(controller.view()->model().page(), Page::welcome);
  // The controller is shared and outlives this test. Its window is deleted here, while the scene's
  // source, saver and preferences still exist.
  delete controller.window();
  // Empties the services, which hold pointers to members of the scene and a lambda that refers to
  // local variables.
  controller.setServices({});
}

}  // namespace
}  // namespace vantorell::menu
