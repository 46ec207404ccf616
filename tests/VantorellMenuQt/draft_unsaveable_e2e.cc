// A draft the application can no longer save, met as main() starts it on the
// real daemon: rules read and edited, then the rules file found damaged when
// the daemon comes back, so the daemon will not send the saved rules and no
// save can go through. Closing the window and quitting ask about the draft
// without offering "Save & Apply": they say why and offer only to keep the
// draft or to discard it, and the damaged file is never written over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <string>

#include "VantorellMenu/AppKit/MainWindowCloseGuard.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/UnsavedChangesTexts.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "support/AppStart.h"
#include "support/DaemonScene.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::OpenMainWindow;
using testing::WaitFor;
using namespace std::chrono_literals;

QStringList Titles(const QMessageBox* box) {
  QStringList out;
  for (QAbstractButton* b : box->buttons()) out << b->text().remove(QLatin1Char('&'));
  return out;
}

QAbstractButton* ButtonTitled(const QMessageBox* box, const QString& title) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text().remove(QLatin1Char('&')) == title) return b;
  }
  return nullptr;
}

QMessageBox* ShownQuitQuestion() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("unsavedChangesAlert") && w->isVisible()) {
      return qobject_cast<QMessageBox*>(w);
    }
  }
  return nullptr;
}

TEST(DraftUnsaveable, CloseAndQuitOfferOnlyToKeepOrDiscardTheDraft) {
  testsupport::RealDaemon::Options options;
  options.local_policy = R"({"version":4,"default_action":"log","process_rules":[],"file_rules":[{"id":"ssh-keys",)"
                         R"("path":"/Users/*/.ssh/**","operation":"any","action":"deny"}],"network_rules":[],)"
                         R"("agents":[]})";
  testsupport::RealDaemon daemon(options);
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string file = daemon.state() + "/applist_local_policy.json";

  auto app = testing::StartApp(testing::DevTreeExecutable(daemon.root()));
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  window->model().statusVM().start();
  PolicyViewModel* policy = window->model().policy();
  ASSERT_TRUE(policy);
  ASSERT_TRUE(WaitFor([&] { return policy->localPolicy() && window->model().canSubmitEdits(); }, 20s));
  FileRule added;
  added.id = "one-more";
  added.path = "/tmp/one-more/**";
  added.action = RuleAction::deny;
  ASSERT_TRUE(policy->addDenyFile(added));
  ASSERT_TRUE(policy->isDirty());

  // The rules file is cut short while the daemon is down; read again, the
  // saved rules are unreadable and the draft stays.
  ASSERT_EQ(daemon.Stop(), 0);
  const std::string damaged = options.local_policy.substr(0, 80);
  testsupport::WriteFileText(file, damaged);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  policy->refreshWithVolumes({});
  ASSERT_TRUE(WaitFor([&] { return policy->unreadable().has_value(); }, 20s));
  ASSERT_TRUE(policy->isDirty());
  const std::optional<std::string> why = window->model().saveBlockedReason();
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, HeldPolicy::kUnreadableMessage);

  const QStringList offered{QString::fromUtf8(kKeepDraft), QString::fromUtf8(kDiscardChanges)};
  auto* guard = window->findChild<MainWindowCloseGuard*>();
  ASSERT_TRUE(guard);

  // Closing: the question says why, and "Keep Draft" keeps the window and
  // the draft.
  window->close();
  QPointer<QMessageBox> question;
  ASSERT_TRUE(WaitFor([&] { return (question = guard->alert()) && question->isVisible(); }));
  EXPECT_EQ(question->text(), QString::fromUtf8(kUnsavedBlockedTitle));
  EXPECT_EQ(question->informativeText().toStdString(), CloseBlockedMessage(*why));
  EXPECT_EQ(Titles(question), offered);
  EXPECT_EQ(static_cast<QAbstractButton*>(question->defaultButton()),
            ButtonTitled(question, QString::fromUtf8(kKeepDraft)));
  QTest::mouseClick(ButtonTitled(question, QString::fromUtf8(kKeepDraft)), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return question.isNull(); }));
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(policy->isDirty());

  // Quitting: the same offer in the quit's words; keeping the draft keeps
  // the application.
  window->hide();
  app->requestQuit();
  ASSERT_TRUE(WaitFor([&] { return (question = ShownQuitQuestion()) != nullptr; }));
  EXPECT_EQ(question->informativeText().toStdString(), QuitBlockedMessage(*why));
  EXPECT_EQ(Titles(question), offered);
  QTest::mouseClick(ButtonTitled(question, QString::fromUtf8(kKeepDraft)), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return question.isNull(); }));
  EXPECT_TRUE(policy->isDirty());

  // Closing again and discarding: the window goes without the draft, and the
  // damaged file was never written over.
  window->show();
  window->close();
  ASSERT_TRUE(WaitFor([&] { return (question = guard->alert()) && question->isVisible(); }));
  EXPECT_EQ(Titles(question), offered);
  QTest::mouseClick(ButtonTitled(question, QString::fromUtf8(kDiscardChanges)), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return !window || !window->isVisible(); }));
  EXPECT_FALSE(policy->isDirty());
  EXPECT_EQ(testsupport::ReadFileText(file), damaged);
  app.reset();
}

}  // namespace
}  // namespace vantorell::menu
