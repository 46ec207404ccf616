// Every file dialog the started application opens, on the real daemon, its
// control socket passed through a proxy that can hold a save back. A right
// press on a dialog's file list, its detail header and its sidebar returns
// with no menu up, and the Delete key on a file, F2 and a "Look in" entry of
// a folder removed since return with no box of Qt's own up: Qt's menus and
// boxes there run a loop inside the press, in which a window a landing save
// closes would be freed under the press. And a save asked from the close
// question that lands while a popup is up over the window, or inside one of
// those presses, closes the window only once the popup has gone, outside
// every loop, and stores the draft.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"
#include "VantorellMenu/AppKit/MainWindowCloseGuard.h"
#include "VantorellMenu/AppKit/OnboardingWindowController.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/EventsFilterBar.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "support/AppStart.h"
#include "support/CtlProxy.h"
#include "support/DaemonScene.h"
#include "support/LoopGuard.h"
#include "support/PasswordDialogAnswerer.h"
#include "support/PatientClients.h"
#include "support/WizardSteps.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using testing::WizardAt;
using namespace std::chrono_literals;

constexpr char kPassword[] = "menu-pw";
constexpr uint32_t kConsoleUid = 65534;

// A rule of the user's own, so the wizard offers to export the rules Finish
// would replace.
const char kPolicy[] =
    R"({"version":0,"default_action":"log","process_rules":[],)"
    R"("file_rules":[{"id":"mine","path":"/srv/mine/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
    R"("network_rules":[],"agents":[]})";

// The defaults the wizard starts from, replacing the rule above on Finish.
const char kStarter[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true,)"
    R"("vendor_group":"sensitive-home-dirs","vendor_group_label":"Sensitive locations"}],)"
    R"("network_rules":[],"agents":[]})";

// The application started on its own root, the real daemon's control socket
// passed through a proxy and its authority reached from that root too.
class Scene {
 public:
  Scene() : daemon_(Options()), env_(root_.path()) {}
  ~Scene() { app_.reset(); }

  ::testing::AssertionResult start() {
    // The wizard's setup information is a console user's other than root.
    if (::getpwuid(kConsoleUid)) daemon_.SetConsoleUser(kConsoleUid);
    testsupport::WriteFileText(daemon_.state() + "/applist_local_policy_starter.json", kStarter);
    if (!daemon_.StartFixtureAuthority({std::to_string(::getuid()) + ":" + kPassword})) {
      return ::testing::AssertionFailure() << "the fixture authority did not start";
    }
    if (!daemon_.Start()) return ::testing::AssertionFailure() << daemon_.log();
    const std::string run = root_.path() + "/var/run/vantorell";
    std::filesystem::create_directories(run);
    std::filesystem::create_symlink(daemon_.root() + "/var/run/vantorell/authority.sock", run + "/authority.sock");
    proxy_.emplace(run + "/vantorell.sock", daemon_.ctl_socket());
    if (!proxy_->listening()) return ::testing::AssertionFailure() << "the proxy does not listen";
    app_ = testing::StartApp(testing::DevTreeExecutable(root_.path()));
    if (!app_) return ::testing::AssertionFailure() << "the application refused to start";
    window_ = testing::OpenMainWindow();
    if (!window_) return ::testing::AssertionFailure() << "no main window";
    window_->model().statusVM().start();
    PolicyViewModel* policy = window_->model().policy();
    if (!WaitFor([&] { return policy && policy->localPolicy() && window_->model().canSubmitEdits(); }, 20s)) {
      return ::testing::AssertionFailure() << "the rules were never read";
    }
    return ::testing::AssertionSuccess();
  }

  testsupport::RealDaemon& daemon() { return daemon_; }
  testing::CtlProxy& proxy() { return *proxy_; }
  QPointer<MainWindow>& window() { return window_; }
  PolicyViewModel& policy() { return *window_->model().policy(); }

 private:
  static testsupport::RealDaemon::Options Options() {
    testsupport::RealDaemon::Options options;
    options.local_policy = kPolicy;
    return options;
  }

  testsupport::RealDaemon daemon_;
  testing::TempDir root_;
  testing::AppEnvironment env_;
  std::optional<testing::CtlProxy> proxy_;
  std::unique_ptr<VantorellMenuApp> app_;
  QPointer<MainWindow> window_;
};

// Closes the window and answers the close question "Save & Apply": true
// once the save reached the daemon's proxy.
bool CloseAndSave(Scene& scene) {
  scene.window()->close();
  auto* guard = scene.window()->findChild<MainWindowCloseGuard*>();
  QPointer<QMessageBox> question;
  if (!guard || !WaitFor([&] { return (question = guard->alert()) && question->isVisible(); })) return false;
  QAbstractButton* save = nullptr;
  for (QAbstractButton* b : question->buttons()) {
    if (question->buttonRole(b) == QMessageBox::AcceptRole) save = b;
  }
  if (!save) return false;
  QTest::mouseClick(save, Qt::LeftButton);
  return WaitFor([&] { return scene.proxy().requestsFor("set_local_policy") == 1; }, 20s);
}

QFileDialog* ShownDialog(QWidget* over) {
  QFileDialog* shown = nullptr;
  WaitFor([&] {
    for (QFileDialog* d : over->findChildren<QFileDialog*>()) {
      if (d->isVisible()) shown = d;
    }
    return shown != nullptr;
  });
  return shown;
}

QAbstractButton* ButtonOfRole(QFileDialog& dialog, QDialogButtonBox::ButtonRole role) {
  auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  for (QAbstractButton* b : box ? box->buttons() : QList<QAbstractButton*>{}) {
    if (box->buttonRole(b) == role) return b;
  }
  return nullptr;
}

enum class Place { fileList, detailHeader, sidebar };

const char* NameOf(Place place) {
  switch (place) {
    case Place::fileList: return "the file list";
    case Place::detailHeader: return "the detail view's header";
    case Place::sidebar: return "the sidebar";
  }
  return "";
}

// Where a right press would open Qt's menu of `place`, the dialog's view
// switched by its own buttons to show it.
std::pair<QWidget*, QPoint> PressPoint(QFileDialog& dialog, Place place) {
  const auto mode = [&](const char* button) {
    if (auto* b = dialog.findChild<QToolButton*>(QString::fromLatin1(button))) QTest::mouseClick(b, Qt::LeftButton);
  };
  switch (place) {
    case Place::fileList: {
      mode("listModeButton");
      auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
      if (!list || !list->isVisible()) return {nullptr, {}};
      return {list->viewport(), QPoint(8, 8)};
    }
    case Place::detailHeader: {
      mode("detailModeButton");
      auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
      if (!tree || !tree->isVisible()) return {nullptr, {}};
      QHeaderView* header = tree->header();
      return {header->viewport(), QPoint(8, header->height() / 2)};
    }
    case Place::sidebar: {
      auto* side = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
      if (!side || !side->isVisible() || side->model()->rowCount() == 0) return {nullptr, {}};
      return {side->viewport(), side->visualRect(side->model()->index(0, 0)).center()};
    }
  }
  return {nullptr, {}};
}

// The dialog shown in `folder`, which holds a file "old-export.json" and a
// folder "old-folder", and the one of them its file list shows first (a
// folder picker lists no files) clicked there, the dialog active.
QAbstractItemView* ClickAnItem(QFileDialog& dialog, const std::string& folder, QString* clicked) {
  dialog.setDirectory(QString::fromStdString(folder));
  if (auto* b = dialog.findChild<QToolButton*>(QStringLiteral("listModeButton"))) QTest::mouseClick(b, Qt::LeftButton);
  auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  QModelIndex item;
  if (!list || !WaitFor([&] {
        const QModelIndex root = list->rootIndex();
        for (int r = 0; r < list->model()->rowCount(root); ++r) {
          const QModelIndex i = list->model()->index(r, 0, root);
          if (i.data().toString() == QLatin1String("old-export.json") ||
              (i.data().toString() == QLatin1String("old-folder") && !item.isValid())) {
            item = i;
          }
        }
        return item.isValid();
      })) {
    return nullptr;
  }
  dialog.activateWindow();
  if (!QTest::qWaitForWindowActive(&dialog)) return nullptr;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
  *clicked = item.data().toString();
  return list->currentIndex() == item ? list : nullptr;
}

// Nothing but the dialog itself is modal, and no popup is up.
bool OnlyTheDialogUp(QFileDialog* dialog) {
  return QApplication::activeModalWidget() == dialog && !QApplication::activePopupWidget();
}

// What ends in a box of Qt's own inside a key press or a click: the Delete
// key on an item (the question before deleting it), F2 (a rename the file
// system may refuse), a new folder (its name edited the same way) and a
// "Look in" entry of a folder removed since ("Directory not found"). Each
// returns with no loop run and nothing but the dialog up; the item stays.
void NothingAsksInsideAKeyOrAnEntry(QFileDialog* dialog, const std::string& folder) {
  QString clicked;
  QAbstractItemView* list = ClickAnItem(*dialog, folder, &clicked);
  ASSERT_TRUE(list);
  for (Qt::Key key : {Qt::Key_Delete, Qt::Key_F2}) {
    SCOPED_TRACE(key == Qt::Key_Delete ? "the Delete key" : "F2");
    {
      testing::LoopGuard guard;
      QTest::keyClick(list, key);
      EXPECT_FALSE(guard.ranInside()) << "the key ran a loop of its own";
    }
    EXPECT_TRUE(OnlyTheDialogUp(dialog));
    QLineEdit* renaming = list->viewport()->findChild<QLineEdit*>();
    EXPECT_FALSE(renaming && renaming->isVisible()) << "a name editor opened";
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + clicked.toStdString()));
  }
  auto* newFolder = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
  EXPECT_TRUE(!newFolder || !newFolder->isEnabled() || !newFolder->isVisible());

  // The entry is listed while the folder is there, and clicked once it has gone.
  const std::string gone = folder + "/gone-folder";
  std::filesystem::create_directory(gone);
  dialog->setHistory({QString::fromStdString(gone)});
  auto* lookIn = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
  ASSERT_TRUE(lookIn);
  lookIn->showPopup();
  int entry = -1;
  for (int i = 0; i < lookIn->count(); ++i) {
    if (lookIn->itemData(i, Qt::UserRole + 1).toUrl() == QUrl::fromLocalFile(QString::fromStdString(gone))) entry = i;
  }
  ASSERT_GE(entry, 0);
  std::filesystem::remove(gone);
  QAbstractItemView* entries = lookIn->view();
  ASSERT_TRUE(WaitFor([&] { return entries->isVisible(); }));
  const QRect row = entries->visualRect(entries->model()->index(entry, lookIn->modelColumn(), lookIn->rootModelIndex()));
  {
    testing::LoopGuard guard;
    QTest::mouseClick(entries->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_FALSE(guard.ranInside()) << "the entry ran a loop of its own";
  }
  auto* loopFree = qobject_cast<LoopFreeFileDialog*>(dialog);
  ASSERT_TRUE(loopFree);
  QPointer<QMessageBox> notice = loopFree->question();
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_TRUE(notice->text().contains(QLatin1String("gone-folder"))) << notice->text().toStdString();
  QTest::mouseClick(notice->buttons().value(0), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return notice.isNull(); }));
  EXPECT_TRUE(OnlyTheDialogUp(dialog));
}

KitButton* WizardButton(const QString& text) {
  OnboardingWizardView* view = OnboardingWindowController::shared().view();
  if (!view || !view->page()) return nullptr;
  for (KitButton* b : view->page()->findChildren<KitButton*>()) {
    if (b->text() == text && b->isEnabled()) return b;
  }
  return nullptr;
}

TEST(FileDialogs, NoPressKeyOrEntryInAnyFileDialogOfTheApplicationRunsALoop) {
  Scene scene;
  ASSERT_TRUE(scene.start());
  testing::TempDir folder;
  testsupport::WriteFileText(folder.path() + "/old-export.json", "{}");
  std::filesystem::create_directory(folder.path() + "/old-folder");
  MainWindow* window = scene.window();
  OnboardingWindowController& wizard = OnboardingWindowController::shared();
  // Clicks the wizard's button titled `button`, on its page named `page`
  // (none: the page it shows).
  const auto wizardButton = [&](const char* page, const char* button) -> QWidget* {
    wizard.show();
    KitButton* found = nullptr;
    if ((page && !WizardAt(page)) ||
        !WaitFor([&] { return (found = WizardButton(QString::fromUtf8(button))) != nullptr; })) {
      return nullptr;
    }
    QTest::mouseClick(found, Qt::LeftButton);
    return wizard.window();
  };
  // The policy's tools are listed beside the rule sections.
  const auto policyTool = [&](const char* row) -> QWidget* {
    if (!window->sidebar()->clickRow(QStringLiteral("File Rules"))) return nullptr;
    return window->sidebar()->clickRow(QString::fromUtf8(row)) ? window : nullptr;
  };
  // Each opener clicks its way to a file dialog and names the window it opens over.
  struct Opener {
    const char* name;
    std::function<QWidget*()> open;
  };
  std::vector<Opener> openers = {
      {"the events' export",
       [&]() -> QWidget* {
         if (!window->sidebar()->clickRow(QStringLiteral("Events"))) return nullptr;
         EventsTab* tab = nullptr;
         if (!WaitFor([&] { return (tab = window->findChild<EventsTab*>()) && tab->isVisible(); })) return nullptr;
         QTest::mouseClick(tab->filterBar()->exportMenu(), Qt::LeftButton);
         QMenu* menu = tab->filterBar()->exportActions();
         if (!WaitFor([&] { return menu->isVisible(); })) return nullptr;
         for (QAction* a : menu->actions()) {
           if (a->text() == QString::fromUtf8("Export JSON\u2026")) {
             QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
           }
         }
         return window;
       }},
      {"the policy's export", [&] { return policyTool("Export\u2026"); }},
      {"the policy's import", [&] { return policyTool("Import\u2026"); }},
  };
  // The wizard reads the console user's setup information.
  if (::getpwuid(kConsoleUid)) {
    openers.insert(openers.end(), {
      {"the wizard's export", [&] { return wizardButton(nullptr, "Export current rules\u2026"); }},
      {"the wizard's files-or-folders picker",
       [&] { return wizardButton("onboardingSensitivePage", "Add file or folder\u2026"); }},
      {"the wizard's folder picker", [&] { return wizardButton("onboardingFoldersPage", "Add folder\u2026"); }},
    });
  } else {
    std::fprintf(stderr, "no account %u for the console user: the wizard's dialogs are left out\n", kConsoleUid);
  }
  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.name);
    QWidget* over = opener.open();
    ASSERT_TRUE(over);
    QPointer<QFileDialog> dialog = ShownDialog(over);
    ASSERT_TRUE(dialog);
    for (Place place : {Place::fileList, Place::detailHeader, Place::sidebar}) {
      SCOPED_TRACE(NameOf(place));
      const auto [target, at] = PressPoint(*dialog, place);
      ASSERT_TRUE(target);
      EXPECT_TRUE(testing::RightPressPopsNothing(target, at));
      ASSERT_TRUE(dialog && dialog->isVisible());
    }
    NothingAsksInsideAKeyOrAnEntry(dialog, folder.path());
    ASSERT_TRUE(dialog && dialog->isVisible());
    QAbstractButton* cancel = ButtonOfRole(*dialog, QDialogButtonBox::RejectRole);
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return dialog.isNull(); }));
  }
  if (QWidget* w = wizard.window()) w->close();
}

// The save asked from the close question lands while the user is in the
// policy's export panel: under its name field's editing menu (a popup that
// stays up), inside a right press on its file list (where Qt's own menu
// would run a loop, and the save land in it), or inside the Delete key on a
// file there (where Qt's own question would). Either way the window stays
// while the popup is up and while the panel is open, and goes once the panel
// is answered, outside every loop, and the draft is stored.
TEST(FileDialogs, ASaveFromTheCloseQuestionClosesTheWindowOnlyOutsideAnEventAndAPopup) {
  enum class During { rightPress, nameFieldMenu, deleteKey };
  for (During during : {During::deleteKey, During::rightPress, During::nameFieldMenu}) {
    SCOPED_TRACE(during == During::deleteKey    ? "inside the Delete key on a file"
                 : during == During::rightPress ? "inside a right press on the file list"
                                                : "under the name field's menu");
    testing::PatientClients patient;  // the held save outlasts opening the export panel
    Scene scene;
    ASSERT_TRUE(scene.start());
    QPointer<MainWindow>& window = scene.window();
    PolicyViewModel& policy = scene.policy();
    FileRule added;
    added.id = "one-more";
    added.path = "/srv/one-more/**";
    added.action = RuleAction::deny;
    ASSERT_TRUE(policy.addDenyFile(added));
    testing::TempDir folder;
    testsupport::WriteFileText(folder.path() + "/old-export.json", "{}");

    // Closing asks; "Save & Apply" sends the save, which the daemon is slow to answer.
    scene.proxy().setHolding("set_local_policy", true);
    testing::PasswordDialogAnswerer answers(kPassword);
    ASSERT_TRUE(CloseAndSave(scene));

    // Meanwhile the user exports.
    ASSERT_TRUE(window->sidebar()->clickRow(QString::fromUtf8("Export\u2026")));
    QPointer<QFileDialog> dialog = ShownDialog(window);
    ASSERT_TRUE(dialog);
    std::optional<int> freedAtLoopLevel;
    bool somethingUpWhenFreed = false;
    QObject::connect(window, &QObject::destroyed, [&] {
      freedAtLoopLevel = QThread::currentThread()->loopLevel();
      somethingUpWhenFreed =
          QApplication::activePopupWidget() || qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    });
    const auto landed = [&] { return scene.proxy().answeredFor("set_local_policy") == 1 && !policy.pending(); };

    if (during == During::nameFieldMenu) {
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_TRUE(name);
      QTest::mouseClick(dialog->windowHandle(), Qt::RightButton, {}, name->mapTo(dialog, name->rect().center()));
      QPointer<QWidget> menu;
      ASSERT_TRUE(WaitFor([&] { return (menu = QApplication::activePopupWidget()) != nullptr; }));
      scene.proxy().setHolding("set_local_policy", false);
      ASSERT_TRUE(WaitFor(landed, 20s));
      ASSERT_TRUE(WaitFor([&] { return !policy.isDirty(); }));
      ASSERT_TRUE(window);
      EXPECT_TRUE(window->isVisible());
      EXPECT_TRUE(menu && menu->isVisible());
      QTest::keyClick(menu, Qt::Key_Escape);
    } else {
      QWidget* target = nullptr;
      QPoint at;
      QString clicked;
      if (during == During::rightPress) {
        std::tie(target, at) = PressPoint(*dialog, Place::fileList);
      } else {
        target = ClickAnItem(*dialog, folder.path(), &clicked);
        ASSERT_EQ(clicked, QLatin1String("old-export.json"));
      }
      ASSERT_TRUE(target);
      // Runs inside a loop of a menu's or a box's, if the event runs one:
      // the save lands there, the loop goes on to what was deleted
      // meanwhile, and then the menu or the box is closed.
      QTimer::singleShot(0, [&] {
        scene.proxy().setHolding("set_local_policy", false);
        if (!QApplication::activePopupWidget() && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          return;
        }
        auto* closer = new QTimer;
        closer->setInterval(1);
        QObject::connect(closer, &QTimer::timeout, [closer, &policy] {
          if (policy.pending() || policy.isDirty()) return;
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
          if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
          closer->deleteLater();
        });
        closer->start();
      });
      if (during == During::rightPress) {
        QTest::mouseClick(dialog->windowHandle(), Qt::RightButton, {}, target->mapTo(dialog, at));
      } else {
        QTest::keyClick(target, Qt::Key_Delete);
      }
      ASSERT_TRUE(window) << "the window was freed inside the event";
      EXPECT_TRUE(OnlyTheDialogUp(dialog));
      ASSERT_TRUE(WaitFor(landed, 20s));
      ASSERT_TRUE(WaitFor([&] { return !policy.isDirty(); }));
    }

    // The save landed under the export panel: the window waits for the
    // panel's answer (nothing asked there is dropped), then closes.
    QTest::qWait(100);
    ASSERT_TRUE(window) << "the window closed under its open export panel";
    ASSERT_TRUE(dialog && dialog->isVisible());
    QAbstractButton* cancel = ButtonOfRole(*dialog, QDialogButtonBox::RejectRole);
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.isNull(); }, 20s));
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(freedAtLoopLevel, 0) << "the window was freed inside a loop run under a handler";
    EXPECT_FALSE(somethingUpWhenFreed);
    EXPECT_TRUE(std::filesystem::exists(folder.path() + "/old-export.json"));
    const GetLocalPolicyResponse stored = CtlClient(scene.daemon().ctl_socket()).getLocalPolicy();
    ASSERT_EQ(stored.policy.fileRules.size(), 2u);
    EXPECT_EQ(stored.policy.fileRules.back().id, "one-more");
  }
}

// The save asked from the close question lands while a dialog of the window
// is open: the File Rules tab's add dialog with a rule half typed (a dialog
// of its own), or the smart-optimize sheet (a sheet of the window). The
// window stays with the dialog and what was typed in it; once the dialog is
// answered the window closes, or, for a rule added meanwhile, the close
// question asks about that new draft.
TEST(FileDialogs, ASaveFromTheCloseQuestionLandingUnderADialogOfTheWindowDropsNothing) {
  enum class Open { ruleCancelled, ruleAdded, smartOptimize };
  for (Open open : {Open::smartOptimize, Open::ruleCancelled, Open::ruleAdded}) {
    SCOPED_TRACE(open == Open::smartOptimize ? "the smart-optimize sheet"
                 : open == Open::ruleAdded   ? "a rule typed, then added"
                                             : "a rule typed, then cancelled");
    Scene scene;
    ASSERT_TRUE(scene.start());
    QPointer<MainWindow>& window = scene.window();
    PolicyViewModel& policy = scene.policy();
    ASSERT_TRUE(policy.setEnabledFile("mine", false));
    scene.proxy().setHolding("set_local_policy", true);
    testing::PasswordDialogAnswerer answers(kPassword);
    ASSERT_TRUE(CloseAndSave(scene));
    auto* guard = window->findChild<MainWindowCloseGuard*>();
    ASSERT_TRUE(guard);
    QPointer<QMessageBox> question;

    // Meanwhile the user goes on in File Rules.
    ASSERT_TRUE(window->sidebar()->clickRow(QStringLiteral("File Rules")));
    FileRulesSection* tab = nullptr;
    const auto headerButton = [&](const char* title) -> KitButton* {
      for (QWidget* w : tab && tab->isVisible() ? tab->list()->headerButtons() : QList<QWidget*>{}) {
        if (auto* b = qobject_cast<KitButton*>(w); b && b->text() == QLatin1String(title) && b->isEnabled()) return b;
      }
      return nullptr;
    };
    ASSERT_TRUE(WaitFor([&] { return (tab = window->findChild<FileRulesSection*>()) && headerButton("Add rule"); }));
    QPointer<QWidget> dialog;
    QPointer<AppListAddFileRuleDialog> ruleDialog;
    if (open == Open::smartOptimize) {
      ASSERT_TRUE(WaitFor([&] { return headerButton("Smart optimize") != nullptr; }));
      QTest::mouseClick(headerButton("Smart optimize"), Qt::LeftButton);
      ASSERT_TRUE(WaitFor([&] { return (dialog = tab->smartOptimizeDialog()) && dialog->isVisible(); }, 20s))
          << scene.daemon().log();
    } else {
      QTest::mouseClick(headerButton("Add rule"), Qt::LeftButton);
      ASSERT_TRUE(WaitFor([&] {
        ruleDialog = qobject_cast<AppListAddFileRuleDialog*>(tab->openDialog());
        return ruleDialog && ruleDialog->isVisible();
      }));
      dialog = ruleDialog.data();
      QTest::mouseClick(ruleDialog->pathField(), Qt::LeftButton);
      QTest::keyClicks(ruleDialog->pathField(), QStringLiteral("/srv/typed/**"));
    }

    // The save lands: nothing open is dropped.
    scene.proxy().setHolding("set_local_policy", false);
    ASSERT_TRUE(WaitFor([&] { return scene.proxy().answeredFor("set_local_policy") == 1 && !policy.pending(); }, 20s));
    ASSERT_TRUE(WaitFor([&] { return !policy.isDirty(); }));
    QTest::qWait(100);
    ASSERT_TRUE(window) << "the window closed under its dialog";
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(dialog && dialog->isVisible());
    if (ruleDialog) {
      EXPECT_EQ(ruleDialog->pathField()->text(), QStringLiteral("/srv/typed/**"));
    }

    switch (open) {
      case Open::smartOptimize:
        QTest::mouseClick(qobject_cast<SmartOptimizeDialog*>(dialog.data())->doneButton(), Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return window.isNull(); }, 20s));
        break;
      case Open::ruleCancelled:
        QTest::mouseClick(ruleDialog->cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(WaitFor([&] { return window.isNull(); }, 20s));
        break;
      case Open::ruleAdded:
        QTest::mouseClick(ruleDialog->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return (question = guard->alert()) && question->isVisible(); }));
        ASSERT_TRUE(window && window->isVisible());
        ASSERT_TRUE(policy.displayed());
        ASSERT_EQ(policy.displayed()->fileRules.size(), 2u);
        EXPECT_EQ(policy.displayed()->fileRules.back().path, "/srv/typed/**");
        QTest::mouseClick(question->escapeButton(), Qt::LeftButton);
        break;
    }
    const GetLocalPolicyResponse stored = CtlClient(scene.daemon().ctl_socket()).getLocalPolicy();
    ASSERT_EQ(stored.policy.fileRules.size(), 1u);
    EXPECT_FALSE(stored.policy.fileRules[0].enabled);
  }
}

}  // namespace
}  // namespace vantorell::menu
