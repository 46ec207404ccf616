// The banners where the application places them: the popover offering an
// update, the popover under the extension-upgrade and first-run banners, and
// the main window under a service announcement.
#include <QApplication>
#include <QTest>

#include <chrono>
#include <fstream>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/AnnouncementsViewModel.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/UpdateOfferModel.h"
#include "VantorellMenu/Views/Atoms/BannerMotion.h"
#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "screens/ScreenKit.h"
#include "support/DaemonScene.h"
#include "support/ExtensionBannerScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

// Members only, without the enclosing braces, so this is not a complete JSON document; the scene
// takes it as keys to add to its status.
constexpr const char* kEnforcing =
    R"("standalone":true,"enforcement_active":true,"pid":4711,"blocked_24h":3,"logged_24h":41)";

// Returns once the first status has arrived, so that callers build their windows on a model that
// has something to show. A timeout is only reported on stderr: the model is returned all the same
// and the screen is still rendered.
std::unique_ptr<StatusViewModel> StartedModel(PreferencesStore& prefs, const DaemonScene& scene) {
  StatusViewModel::Options options;
  options.socketPath = scene.socketPath();
  options.pollInterval = std::chrono::milliseconds(100);
  auto vm = std::make_unique<StatusViewModel>(prefs, options);
  vm->start();
  if (!WaitFor([&] { return vm->status().has_value(); })) {
    std::fprintf(stderr, "screenshots: the status model never became ready\n");
  }
  return vm;
}

// The locals are declared in order of dependence. The popover is given pointers and references to
// the offer and the model, so it comes last and is destroyed first.
bool PopoverWithUpdate(const QString& out) {
  TempDir dir;
  DaemonScene scene;
  scene.setStatus(kEnforcing);
  PreferencesStore prefs(dir.path() + "/prefs.json");
  auto vm = StartedModel(prefs, scene);
  UpdateOfferModel::Deps deps;
  // Ignores the snooze store and the other arguments and offers the same update at each call, so
  // no earlier snooze can hide the banner.
  deps.check = [](const UpdateSnoozeStore&, bool, double) {
    UpdateController::PendingUpdate update;
    update.offer.advertisedVersion = "2.3.1";
    update.info.pkgURL = "https://brantova.com/dl/Vantorell-2.3.1.pkg";
    // Sixty-four characters is the length of a SHA-256 digest written in hex.
    update.info.pkgSHA256 = std::string(64, 'a');
    update.info.minMacOSVersion = "14.0";
    update.info.releaseNotesURL = "https://brantova.com/releases/2.3.1";
    return std::optional<UpdateController::PendingUpdate>(update);
  };
  UpdateOfferModel offer(*vm, prefs, deps);
  PopoverRoot::Setup setup;
  // Captures the model by reference and derives the answer anew at each call, so the gate follows
  // the latest status rather than the one at opening.
  setup.gateOpen = [&vm] { return ProtectionState::derive(vm->status(), vm->health()).isProtected(); };
  PopoverEnvironment env;
  env.updateOffer = &offer;
  PopoverWindow popover(*vm, setup, env, screens::PassScheme());
  popover.openAt(QRect());
  // Both are needed: the offer must hold an update and the status model must have been told of it.
  // The result is not checked, so after a timeout the popover is grabbed as it stands.
  WaitFor([&] { return offer.pending().has_value() && vm->updatePending(); });
  // Stopped before the layout passes so that another poll does not change the popover between
  // measuring and grabbing.
  vm->stop();
  // Twice: the banner's buttons settle into their rows after the first pass.
  for (int i = 0; i < 2; ++i) {
    QApplication::processEvents();
    popover.adjustSize();
  }
  return screens::Save(popover.grab().toImage(), out, "popover-update-banner");
}

// The open popover while the extension upgrade waits for approval after a
// failed request (orange) and the first run found no daemon.
bool PopoverWithExtensionBanners(const QString& out) {
  TempDir dir;
  DaemonScene scene;
  scene.setStatus(kEnforcing);
  PreferencesStore prefs(dir.path() + "/prefs.json");
  auto vm = StartedModel(prefs, scene);
  testing::ExtensionBannerScene banners;
  // These three refer into `banners`, which is declared before the popover and so outlives it.
  NetworkFilterFirstRunCoordinator& firstRun = *banners.firstRun;
  SEUpgradeCoordinator& upgrade = *banners.upgrade;
  auto& submitted = banners.submitted;
  PopoverRoot::Setup setup;
  setup.gateOpen = [&vm] { return ProtectionState::derive(vm->status(), vm->health()).isProtected(); };
  PopoverEnvironment env;
  env.netFilter = &firstRun;
  env.seUpgrade = &upgrade;
  PopoverWindow popover(*vm, setup, env, screens::PassScheme());
  popover.openAt(QRect());
  bool ran = false;
  bool checked = false;
  // Both runs start with the popover already open, so their banners have to appear in a live
  // window, not in one built with the final state.
  firstRun.runFirstRun([&] { ran = true; });
  upgrade.checkAndUpgrade([&] { checked = true; });
  // The failure below is delivered to submitted[0], so the activation request has to exist first,
  // besides both runs having called back.
  WaitFor([&] { return ran && checked && submitted.size() == 1; });
  // Fails the request through its own delegate, the way the system would report it. The upgrade
  // then moves to mismatchNoPending, the state the next wait looks for.
  submitted[0]->delegate()->didFail(*submitted[0], {mac::kSystemExtensionErrorDomain, 1, "unknown"});
  WaitFor([&] { return upgrade.state() == SEUpgradeCoordinator::State::mismatchNoPending; });
  vm->stop();
  // The rebuilt banners settle their rows over a few turns of the loop.
  QTest::qWait(200);
  return screens::Save(popover.grab().toImage(), out, "popover-extension-banners");
}

bool MainWindowWithAnnouncement(const QString& out) {
  TempDir dir;
  DaemonScene scene;
  scene.setStatus(kEnforcing);
  const std::string cache = dir.path() + "/announcements.json";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the announcement cache is given its path.
  std::ofstream(cache) << R"({"schema_version":1,"latest_version":"2.3.1","minimum_recommended_version":"2.0",)"
                          R"("banner":{"id":"maint-1","severity":"warning","text":"The rule catalogue will be )"
                          R"(unavailable on Saturday from 02:00 to 04:00 UTC for maintenance.",)"
                          R"("link":"https://brantova.com/status","dismissable":true}})";
  PreferencesStore prefs(dir.path() + "/prefs.json");
  auto vm = StartedModel(prefs, scene);
  BreakGlassViewModel bg(scene.socketPath());
  EventsViewModel events(scene.socketPath());
  MainWindowModel model(*vm, bg, events);
  MainWindow window(model, screens::PassScheme(), {}, &prefs);
  window.showAnnouncements(AnnouncementCache(cache), "2.3.1");
  window.resize(1100, 640);
  bool refreshed = false;
  // Connected before show() so that a refresh set off by showing the window is not missed.
  QObject::connect(&model, &MainWindowModel::refreshed, [&] { refreshed = true; });
  window.show();
  // The banner slides in: grabbed once its entrance has played.
  WaitFor([&] {
    // Looked up again at each check, since there may be no banner yet and the null test must come
    // before parentWidget(). The motion is asked of the banner's parent, not of the banner.
    QWidget* banner = window.announcementBanner();
    return refreshed && banner && !BannerMotion::playing(banner->parentWidget());
  });
  QApplication::processEvents();
  return screens::Save(window.grab().toImage(), out, "main-announcement");
}

// Each later call stands to the left of `&&`, so it runs even when an earlier screen failed; with
// `ok` first, one failure would skip the rest.
screens::RegisterScreens hostScreens("hosts", [](const QString& out) {
  bool ok = PopoverWithUpdate(out);
  ok = PopoverWithExtensionBanners(out) && ok;
  return MainWindowWithAnnouncement(out) && ok;
});

}  // namespace
}  // namespace vantorell::menu
