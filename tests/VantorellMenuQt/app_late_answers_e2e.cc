// An answer lands only where it was asked: the installed application started
// in this process on a real orvaned, its control socket passed through a
// proxy that holds "analyze_noise" (a daemon slow to analyse). Smart optimize asked on
// File Rules and answered after the user left the tab opens nothing over the
// other section, and nothing it offers can edit the rules from there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <vector>

#include "VantorellMenu/VantorellMenuApp.h"
#include "VantorellMenu/ViewModels/FileRulesSectionModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "support/AppStart.h"
#include "support/CtlProxy.h"
#include "support/DaemonScene.h"
#include "support/ReadyAppScene.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::CtlProxy;
using testing::WaitFor;

KitButton* SmartOptimizeButton(const FileRulesSection& tab) {
  for (QWidget* w : tab.list()->headerButtons()) {
    if (auto* b = qobject_cast<KitButton*>(w); b && b->text() == "Smart optimize") return b;
  }
  return nullptr;
}

// Notes the section the window showed whenever a smart-optimize sheet opened.
class SheetShows : public QObject {
 public:
  explicit SheetShows(MainWindow& window) : window_(&window) { qApp->installEventFilter(this); }
  ~SheetShows() override { qApp->removeEventFilter(this); }
  std::vector<MainSection> sections;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<SmartOptimizeDialog*>(watched) && window_) {
      sections.push_back(window_->model().section());
    }
    return false;
  }

 private:
  QPointer<MainWindow> window_;
};

TEST(LateAnswers, SmartOptimizeAnsweredAfterLeavingFileRulesOpensNothing) {
  testing::ReadyAppScene scene(testsupport::RealDaemon::Options{});
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  ASSERT_TRUE(scene.startApp());
  testsupport::RealDaemon& daemon = scene.daemon();
  CtlProxy& proxy = scene.proxy();
  QPointer<MainWindow> window = testing::OpenMainWindow();
  ASSERT_TRUE(window);
  SheetShows shows(*window);

  ASSERT_TRUE(window->sidebar()->clickRow("File Rules"));
  FileRulesSection* tab = nullptr;
  KitButton* smart = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    tab = window->findChild<FileRulesSection*>();
    smart = tab && tab->isVisible() ? SmartOptimizeButton(*tab) : nullptr;
    return smart && smart->isEnabled();
  }));
  proxy.setHolding("analyze_noise", true);
  QTest::mouseClick(smart, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return proxy.requestsFor("analyze_noise") == 1; }));
  ASSERT_TRUE(window->sidebar()->clickRow("Events"));
  ASSERT_TRUE(WaitFor([&] { return window->model().section() == MainSection::events && !tab->isVisible(); }));

  // The daemon answers now; the tab no longer waits for it.
  proxy.setHolding("analyze_noise", false);
  ASSERT_TRUE(WaitFor([&] {
    return proxy.answeredFor("analyze_noise") == 1 && !tab->model().smartOptimizeLoading();
  }));
  EXPECT_EQ(tab->smartOptimizeDialog(), nullptr);
  EXPECT_FALSE(tab->model().smartOptimizeVisible());

  // Back on File Rules, a new analysis opens its sheet there, once.
  ASSERT_TRUE(window->sidebar()->clickRow("File Rules"));
  ASSERT_TRUE(WaitFor([&] { return tab->isVisible(); }));
  smart = SmartOptimizeButton(*tab);
  ASSERT_TRUE(smart);
  QTest::mouseClick(smart, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return tab->smartOptimizeDialog() != nullptr; })) << daemon.log();
  EXPECT_EQ(proxy.requestsFor("analyze_noise"), 2u);
  EXPECT_EQ(shows.sections, std::vector<MainSection>{MainSection::fileRules});
  if (auto* sheet = qobject_cast<SmartOptimizeDialog*>(tab->smartOptimizeDialog())) {
    QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
  }
}

}  // namespace
}  // namespace vantorell::menu
