// A status the daemon answered without: the popover while none has been read
// yet (neither protected nor not is known), the popover and the main
// window's header while the last status read is held and may not be current.
#include <QApplication>
#include <QTest>
#include <chrono>
#include <string>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/BannerMotion.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "screens/PopoverShot.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

constexpr const char* kEnforcing = R"("standalone":true,"enforcement_active":true,"pid":4711,)"
                                   R"("blocked_24h":3,"logged_24h":41)";
// What the daemon answers a status under load.
constexpr const char* kBusy = R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})";

StatusViewModel::Options Polled(const std::string& socket) {
  StatusViewModel::Options options;
  options.socketPath = socket;
  options.pollInterval = std::chrono::milliseconds(100);
  return options;
}

// The daemon scene answers busy from the start (`held` false), or once a
// status was read (`held` true); ready when the model says so.
bool Refused(DaemonScene& scene, StatusViewModel& vm, bool held) {
  if (held) {
    scene.setStatus(kEnforcing);
    vm.start();
    if (!WaitFor([&] { return vm.status().has_value(); })) return false;
  }
  scene.setStatusReply(kBusy);
  if (!held) vm.start();
  return WaitFor([&] { return vm.health() == DaemonHealth::degraded && vm.lastError().has_value(); });
}

bool PopoverRefused(const QString& out, bool held, const QString& name) {
  TempDir dir;
  DaemonScene scene;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel vm(prefs, Polled(scene.socketPath()));
  if (!Refused(scene, vm, held)) std::fprintf(stderr, "screenshots: the status was never refused\n");
  return screens::SavePopover(vm, out, name);
}

bool MainHeaderNotCurrent(const QString& out) {
  TempDir dir;
  DaemonScene scene;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  StatusViewModel vm(prefs, Polled(scene.socketPath()));
  BreakGlassViewModel bg(scene.socketPath());
  EventsViewModel events(scene.socketPath());
  MainWindowModel model(vm, bg, events);
  MainWindow window(model, screens::PassScheme());
  window.resize(1100, 640);
  window.show();
  const auto shown = [&] {
    // The header's pill has slid in.
    return !window.header()->errorText().isEmpty() && !window.header()->findChild<QObject*>(BannerMotion::kMotionName);
  };
  if (!Refused(scene, vm, true) || !WaitFor(shown)) {
    std::fprintf(stderr, "screenshots: the header never said the status is not current\n");
  }
  QApplication::processEvents();
  return screens::Save(window.grab().toImage(), out, "main-header-status-not-current");
}

screens::RegisterScreens statusReadScreens("status-read", [](const QString& out) {
  bool ok = PopoverRefused(out, false, "popover-status-not-known-yet");
  ok &= PopoverRefused(out, true, "popover-status-not-current");
  return MainHeaderNotCurrent(out) && ok;
});

}  // namespace
}  // namespace vantorell::menu
