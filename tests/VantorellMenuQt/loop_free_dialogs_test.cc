// The password prompt without a loop of its own, a row's menu that a list
// rebuild lands under while it is up (nothing is freed inside the event that
// opened it), the file dialog's own questions and the save panel's refusals
// of a name, and selected text that no drag carries off. (The window's
// alerts and the prompt under a landing save: policy_window_test.cc; the
// file dialogs' menus in the started application: file_dialogs_e2e.cc.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/AppKit/LoopFreeFileDialog.h"
#include "VantorellMenu/AppKit/SystemSavePanel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/AppKit/InputLoopFilter.h"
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

// The events export's save panel, answered from the keyboard. A name
// longer than the file system takes (there Qt turns Export off and Return
// did nothing) and a folder that is not there are each said in a notice over
// the panel; once it is closed the panel is still up with the name as typed,
// and nothing was chosen. A name at the limit is taken.
TEST(SystemSavePanel, ANameTooLongOrAFolderNotThereIsSaidAndTheNameStays) {
  testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  struct Case {
    const char* name;
    QString typed;       // the suffix ".csv" is added to it
    const char* notice;  // none: chosen
  };
  const Case cases[] = {
      {"300 characters", QString(300, QLatin1Char('a')), "nameTooLongNotice"},
      {"one past the limit", QString(252, QLatin1Char('b')), "nameTooLongNotice"},
      {"at the limit", QString(251, QLatin1Char('c')), nullptr},
      {"accented letters past the limit in bytes", QString(200, QChar(0x00E9)), "nameTooLongNotice"},
      {"a folder that is not there", folder + QStringLiteral("/not-there/events"), "folderNotFoundNotice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(900, 700);
    window.show();
    std::optional<std::optional<std::string>> answered;
    SystemSavePanel::open(&window, EventsViewModel::csvPanelRequest(),
                          [&](std::optional<std::string> path) { answered = std::move(path); });
    QPointer<LoopFreeFileDialog> dialog = window.findChild<LoopFreeFileDialog*>();
    ASSERT_TRUE(dialog);
    dialog->setDirectory(folder);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    // Key by key, accented letters included (keyClicks takes ASCII only).
    for (QChar ch : c.typed) QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    ASSERT_EQ(name->text(), c.typed);
    {
      LoopGuard guard;
      QTest::keyClick(name, Qt::Key_Return);
      ASSERT_FALSE(guard.ranInside()) << "Return ran a loop of its own";
    }
    if (!c.notice) {
      ASSERT_TRUE(WaitFor([&] { return dialog.isNull(); }));
      ASSERT_TRUE(answered.has_value());
      EXPECT_EQ(*answered, (folder + "/" + c.typed + ".csv").toStdString());
      continue;
    }
    QPointer<QMessageBox> notice = dialog->question();
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->objectName(), QLatin1String(c.notice));
    EXPECT_FALSE(notice->text().isEmpty());
    EXPECT_FALSE(notice->informativeText().isEmpty());
    QTest::mouseClick(notice->buttons().front(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return notice.isNull(); }));
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(name->text(), c.typed);
    EXPECT_FALSE(answered.has_value());
  }
}

// A press on selected text and a move past the drag distance would start
// Qt's drag of the text, a loop of its own inside the move (QDrag::exec):
// with the application's filter in, the move starts none, in every kind of
// text view the application shows.
TEST(InputLoopFilter, APressOnSelectedTextThenAMoveStartsNoDrag) {
  InputLoopFilter::install(*QCoreApplication::instance());
  const QString text = QStringLiteral("a reason typed here for the pause, long enough to drag");
  struct Case {
    const char* name;
    std::function<QWidget*(QWidget&)> make;  // the view, its text all selected; returns where presses land
  };
  const Case cases[] = {
      {"a plain text editor",
       [&](QWidget& top) -> QWidget* {
         auto* edit = new QPlainTextEdit(text, &top);
         edit->resize(400, 100);
         edit->selectAll();
         return edit->viewport();
       }},
      {"a rich text editor",
       [&](QWidget& top) -> QWidget* {
         auto* edit = new QTextEdit(&top);
         edit->setPlainText(text);
         edit->resize(400, 100);
         edit->selectAll();
         return edit->viewport();
       }},
      {"a label whose text the mouse selects",
       [&](QWidget& top) -> QWidget* {
         auto* label = new QLabel(text, &top);
         label->setTextInteractionFlags(Qt::TextSelectableByMouse);
         label->resize(400, 20);
         label->setSelection(0, static_cast<int>(text.size()));
         return label;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget top;
    top.resize(420, 120);
    QWidget* target = c.make(top);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    EXPECT_FALSE(testing::PressAndMoveStartsADrag(target, QPoint(12, 10)));
  }
}

}  // namespace
}  // namespace vantorell::menu
