// Lists the real orvaned cuts to keep its replies within the cap, on screen:
// more watched processes of a tool than its watch list and its pickable
// processes can carry (each at a path near the system's limit). The popover's
// monitored tools (and their count), the AI tools rows and the add-a-tool
// sheet each say that some are not shown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QTest>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/AddAgentPickerViewModel.h"
#include "VantorellMenu/ViewModels/BundledAgentRegistry.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/AIToolsList.h"
#include "VantorellMenu/Views/Modals/AddAgentDialog.h"
#include "VantorellMenu/Views/Popover/MonitoredAgentsList.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "VantorellMenu/Views/Sections/AIToolsSection.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "tests/support/files.h"
#include "tests/support/long_path_processes.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// A name of our own: these processes run on the whole machine, and the
// daemons of other tests must not take them for a tool they follow.
constexpr const char* kToolName = "vtcutlists";
// Each listed process is over 20 KB of JSON: these pass the cap.
constexpr int kProcesses = 48;

TEST(CutListsOnTheRealDaemon, ThePopoverAndTheAddSheetSaySomeAreNotShown) {
  testsupport::TempDir scratch;
  testsupport::LongPathProcesses tools(scratch.path(), kToolName, kProcesses);
  ASSERT_TRUE(tools.started());
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],)"
      R"("agents":[{"name":")" + std::string(kToolName) + R"(","display_name":"Probe","enabled":true,"block":false}]})";
  testsupport::RealDaemon daemon(options);
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  for (pid_t pid : tools.pids()) daemon.Inject(tools.StartEvent(pid));

  testing::TempDir dir;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options statusOptions;
  statusOptions.socketPath = daemon.ctl_socket();
  statusOptions.pollInterval = std::chrono::milliseconds(10);
  StatusViewModel vm(prefs, statusOptions);
  vm.start();

  // The popover's monitored tools.
  PopoverRoot::Setup setup;
  setup.gateOpen = [&vm] { return ProtectionState::derive(vm.status(), vm.health()).isProtected(); };
  PopoverWindow popover(vm, setup, {}, tokens::Scheme::light);
  popover.openAt(QRect());
  auto moreLine = [&]() -> QString {
    QLabel* more = popover.findChild<QLabel*>("MonitoredAgentsList.moreNotShown");
    return more && more->isVisibleTo(&popover) ? more->text() : QString();
  };
  EXPECT_TRUE(WaitFor([&] { return moreLine() == MonitoredAgentsList::kMoreNotShownLine; }, 30s))
      << vm.watchAppEntries().size() << " entries\n" << daemon.log();
  // The count above them is a least count.
  auto monitoredCount = [&]() -> QString {
    QWidget* strip = popover.findChild<QWidget*>("MenuBarStatsStrip");
    if (!strip) return {};
    for (QLabel* l : strip->findChildren<QLabel*>()) {
      if (l->text().endsWith(QLatin1Char('+'))) return l->text();
    }
    return {};
  };
  EXPECT_TRUE(WaitFor([&] { return !monitoredCount().isEmpty(); }));

  // The add sheet, opened from the AI tools section as the user opens it.
  PolicyViewModel policy(
      PolicyViewModel::Options{daemon.ctl_socket(), std::make_shared<FakeAuthorizationServices>(), {}});
  BundledAgentRegistry registry;
  AIToolsSection::Inputs inputs;
  inputs.status = &vm;
  inputs.policy = &policy;
  inputs.registry = &registry;
  inputs.canSubmitEdits = [] { return true; };
  AIToolsSection section(std::move(inputs));
  section.resize(760, 700);
  section.show();
  bool loaded = false;
  policy.refresh([&] { loaded = true; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }));
  // The rows say the list they count from is cut short.
  EXPECT_TRUE(WaitFor([&] {
    QLabel* why = section.findChild<QLabel*>(QStringLiteral("sessionsNotKnown"));
    return why && why->text() == StatusViewModel::watchListCutSentence();
  }));
  QTest::mouseClick(section.list()->addButton(), Qt::LeftButton);
  AddAgentDialog* dialog = section.addDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !dialog->picker().loading(); }, 30s));
  EXPECT_FALSE(dialog->picker().running().empty());
  EXPECT_TRUE(dialog->visibleTexts().contains(QString::fromUtf8(AddAgentPickerViewModel::kMoreNotShownMessage)))
      << dialog->visibleTexts().join(" | ").left(400).toStdString();
  dialog->reject();
  ::unsetenv("VANTORELL_ROOT");
}

}  // namespace
}  // namespace vantorell::menu
