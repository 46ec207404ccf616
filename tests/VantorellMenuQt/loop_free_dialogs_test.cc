// The password prompt without a loop of its own, and a row's menu that a
// list rebuild lands under while it is up: nothing is freed inside the event
// that opened it. (The window's alerts and the prompt under a landing save:
// policy_window_test.cc.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/AIToolsList.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "support/AlertDriver.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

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

}  // namespace
}  // namespace vantorell::menu
