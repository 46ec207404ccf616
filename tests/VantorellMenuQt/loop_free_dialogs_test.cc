// The password prompt without a loop of its own, a row's menu that a list
// rebuild lands under while it is up (nothing is freed inside the event that
// opened it), and the file dialog's own questions. (The window's alerts and
// the prompt under a landing save: policy_window_test.cc; the file dialogs'
// menus in the started application: file_dialogs_e2e.cc.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/AIToolsList.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "support/AlertDriver.h"
#include "support/DaemonScene.h"
#include "support/LoopGuard.h"

namespace vantorell::menu {
namespace {

using testing::LoopGuard;
using testing::WaitFor;
using testing::WhenShown;

// The prompt answers the waiting thread with what was typed, and on the UI
// thread itself it never waits.
TEST(PasswordPrompt, AnswersTheWaitingThreadAndNeverWaitsOnTheUIThread) {
  WhenShown typing([](QWidget* w) { return qobject_cast<PasswordPromptDialog*>(w) != nullptr; },
                   [] {
                     for (QWidget* w : QApplication::topLevelWidgets()) {
                       auto* prompt = qobject_cast<PasswordPromptDialog*>(w);
                       if (!prompt || !prompt->isVisible()) continue;
                       QTest::keyClicks(prompt->passwordField(), "pw");
                       QTest::mouseClick(prompt->okButton(), Qt::LeftButton);
                     }
                   });
  auto answer = std::async(std::launch::async, [] { return AskAccountPassword("Enter your password.", {}); });
  ASSERT_TRUE(WaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), std::optional<std::string>("pw"));
  EXPECT_EQ(AskAccountPassword("Enter your password.", {}), std::nullopt);
}

// A row's "…" menu is up when the list is drawn again (a scheme switch, an
// agent starting): the row goes once its press has returned, the menu with it.
TEST(AIToolsList, ARowsMenuOpenWhileTheListIsRebuilt) {
  LocalAgent agent;
  agent.name = "mytool";
  agent.displayName = "My tool";
  agent.macos = LocalAgent::MacosIdentity{"T", "S"};
  AIToolsList list({});
  const AIToolsList::Inputs inputs{AIToolsRow::build({}, {agent}, {}), true, false, std::nullopt};
  list.update(inputs);
  list.resize(500, 400);
  list.show();
  ASSERT_EQ(list.rowViews().size(), 1);
  auto* button = qobject_cast<QToolButton*>(list.rowViews().front()->menuButton());
  ASSERT_NE(button, nullptr);
  QPointer<QMenu> menu = button->findChild<QMenu*>();
  ASSERT_TRUE(menu);
  WhenShown rebuild([](QWidget* w) { return qobject_cast<QMenu*>(w) != nullptr; }, [&] { list.update(inputs); });
  auto freedInItsEvent = std::make_shared<bool>(false);
  QPointer<QToolButton> pressed(button);
  auto watch = QObject::connect(button, &QObject::destroyed, [freedInItsEvent] { *freedInItsEvent = true; });
  QTest::mouseClick(button, Qt::LeftButton);
  QObject::disconnect(watch);
  EXPECT_FALSE(*freedInItsEvent);
  ASSERT_TRUE(WaitFor([&] { return pressed.isNull(); }));
  EXPECT_TRUE(menu.isNull());
  ASSERT_EQ(list.rowViews().size(), 1);
  EXPECT_NE(list.rowViews().front()->menuButton(), nullptr);
}

// Qt's dialog asks whether to replace a file, or says a chosen item is no
// longer there, in a static message box: a loop inside the click that
// accepts. Here the click returns with the question up; "Replace" saves
// there, Cancel and an item gone keep the dialog up with nothing chosen.
TEST(LoopFreeFileDialog, AsksAboutAFileReplacedOrGoneWithoutALoop) {
  testing::TempDir dir;
  std::ofstream(dir.path() + "/existing.json") << "{}";
  struct Case {
    const char* name;
    QFileDialog::AcceptMode accept;
    QFileDialog::FileMode mode;
    const char* typed;
    const char* goneBeforeTheClick;  // made, typed, then removed: a file or a folder
    const char* question;            // none: accepted at once
    bool yes;                        // the question's accepting button, else its other
    bool chosen;
  };
  const Case cases[] = {
      {"a file replaced", QFileDialog::AcceptSave, QFileDialog::AnyFile, "existing.json", nullptr,
       "replaceFileQuestion", true, true},
      {"a file not replaced", QFileDialog::AcceptSave, QFileDialog::AnyFile, "existing.json", nullptr,
       "replaceFileQuestion", false, false},
      {"a new file", QFileDialog::AcceptSave, QFileDialog::AnyFile, "new.json", nullptr, nullptr, false, true},
      {"a file there", QFileDialog::AcceptOpen, QFileDialog::ExistingFile, "existing.json", nullptr, nullptr, false,
       true},
      {"a file gone", QFileDialog::AcceptOpen, QFileDialog::ExistingFile, "gone.json", "file", "fileNotFoundNotice",
       true, false},
      {"a folder gone", QFileDialog::AcceptOpen, QFileDialog::Directory, "gone", "folder", "fileNotFoundNotice", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(900, 700);
    window.show();
    QPointer<LoopFreeFileDialog> dialog = new LoopFreeFileDialog(&window);
    dialog->setAcceptMode(c.accept);
    dialog->setFileMode(c.mode);
    dialog->setDirectory(QString::fromStdString(dir.path()));
    std::optional<std::string> chosen;
    QObject::connect(dialog, &QDialog::finished, [&, d = dialog.data()](int result) {
      if (result == QDialog::Accepted) chosen = d->selectedFiles().value(0).toStdString();
    });
    const std::string typed = dir.path() + "/" + c.typed;
    if (c.goneBeforeTheClick && std::string(c.goneBeforeTheClick) == "folder") std::filesystem::create_directory(typed);
    if (c.goneBeforeTheClick && std::string(c.goneBeforeTheClick) == "file") std::ofstream(typed) << "{}";
    dialog->open();
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromLatin1(c.typed));
    if (c.goneBeforeTheClick) std::filesystem::remove(typed);
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QAbstractButton* accept = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b;
    }
    ASSERT_TRUE(accept && accept->isEnabled());
    {
      LoopGuard guard;
      QTest::mouseClick(accept, Qt::LeftButton);
      ASSERT_FALSE(guard.ranInside()) << "the accepting click ran a loop of its own";
    }
    if (c.question) {
      QPointer<QMessageBox> question = dialog->question();
      ASSERT_TRUE(question && question->isVisible());
      EXPECT_EQ(question->objectName(), QLatin1String(c.question));
      EXPECT_TRUE(question->text().contains(QString::fromLatin1(c.typed))) << question->text().toStdString();
      QAbstractButton* answer = nullptr;
      for (QAbstractButton* b : question->buttons()) {
        if ((question->buttonRole(b) == QMessageBox::AcceptRole) == c.yes) answer = b;
      }
      ASSERT_TRUE(answer);
      {
        LoopGuard guard;
        QTest::mouseClick(answer, Qt::LeftButton);
        ASSERT_FALSE(guard.ranInside()) << "the answer ran a loop of its own";
      }
      ASSERT_TRUE(WaitFor([&] { return question.isNull(); }));
    }
    if (c.chosen) {
      ASSERT_TRUE(WaitFor([&] { return dialog.isNull(); }));
      EXPECT_EQ(chosen, typed);
    } else {
      ASSERT_TRUE(dialog && dialog->isVisible());
      EXPECT_EQ(chosen, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace vantorell::menu
