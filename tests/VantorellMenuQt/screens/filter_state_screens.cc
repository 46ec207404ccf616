// What the network filter enforces when it is not the rules in force: the
// main window's band for a filter that is not running, one behind the state
// published, and one whose stored state does not decode while it keeps older
// rules; the band and the popover's setup prompt with the filter stopped
// beside two other troubles, each said.
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>

#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

DaemonStatus FilterStatus(const char* filter, bool versions) {
  DaemonStatus status;
  status.standalone = true;
  status.networkFilter = filter;
  status.networkProtection = "off";
  if (versions) {
    status.networkFilterVersion = 5;
    status.networkStateVersion = 91;
  }
  return status;
}

bool FilterBands(const QString& out) {
  QWidget frame;
  frame.setFixedWidth(1024);
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 16);
  column->setSpacing(12);
  for (const DaemonStatus& status : {FilterStatus("not_running", false), FilterStatus("stale", true),
                                     FilterStatus("undecodable", true)}) {
    for (const StatusNotice& notice : StatusNoticesOf(status, {"UTC", "en_US"})) {
      if (IsNetworkFilterNotice(notice)) {
        // The band offers the Retry its sentence speaks of.
        ProtectionNoticeBanner::Actions actions;
        actions.onRetry = [] {};
        column->addWidget(new ProtectionNoticeBanner(notice.asProtectionNotice(), std::move(actions), &frame));
      }
    }
  }
  return screens::Save(screens::Grab(frame), out, "main-notices-filter-state");
}

constexpr const char* kThreeTroubles =
    R"("standalone":true,"enforcement_active":true,"pid":4711,"network_protection":"off",)"
    R"("network_filter":"not_running","event_store_status":"in_memory",)"
    R"("kept_files_set_aside":["applist_local_policy.json.unreadable-20260307"],"kept_files_set_aside_count":3)";

bool EveryTroubleBand(const QString& out) {
  QWidget frame;
  frame.setFixedWidth(1024);
  ThemePalette::apply(&frame, screens::PassScheme());
  auto* column = new QVBoxLayout(&frame);
  column->setContentsMargins(0, 0, 0, 16);
  DaemonStatus status = FilterStatus("not_running", false);
  status.eventStoreStatus = "in_memory";
  status.keptFilesSetAside = std::vector<std::string>{"applist_local_policy.json.unreadable-20260307"};
  status.keptFilesSetAsideCount = 3;
  std::vector<ProtectionNotice> notices;
  for (const StatusNotice& notice : StatusNoticesOf(status, {"UTC", "en_US"})) {
    notices.push_back(notice.asProtectionNotice());
  }
  column->addWidget(new ProtectionNoticeBanner(notices.front(), {}, &frame,
                                               std::vector<ProtectionNotice>(notices.begin() + 1, notices.end())));
  return screens::Save(screens::Grab(frame), out, "main-notices-every-trouble");
}

bool SetupPromptWithNotices(const QString& out) {
  testing::TempDir dir;
  testing::DaemonScene scene;
  scene.setStatus(kThreeTroubles);
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(100);
  StatusViewModel vm(prefs, options);
  vm.start();
  testing::WaitFor([&] { return vm.status().has_value(); });
  PopoverRoot::Setup setup;
  setup.gateOpen = [] { return false; };  // the network filter is not set up
  PopoverWindow popover(vm, setup, {}, screens::PassScheme());
  popover.openAt(QRect());
  QTest::qWait(300);
  vm.stop();
  popover.adjustSize();
  return screens::Save(popover.grab().toImage(), out, "popover-setup-prompt-notices");
}

screens::RegisterScreens filterStateScreens("filter-state", [](const QString& out) {
  return FilterBands(out) && EveryTroubleBand(out) && SetupPromptWithNotices(out);
});

}  // namespace
}  // namespace vantorell::menu
