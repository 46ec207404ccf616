// Where the extension, first-run, update and announcement banners live: the
// popover and the main window against a FakeDaemon scene, the update offer
// from a real update controller over a cache file, and the background checks
// fired by hand in place of their 4-hour timer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "VantorellMenu/CrashReporting/CrashReportUploader.h"
#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Preferences/DismissedBanners.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/AnnouncementsViewModel.h"
#include "VantorellMenu/ViewModels/BackgroundChecks.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/SEUpgradeCoordinator.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/UpdateOfferModel.h"
#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"
#include "VantorellMenu/Views/Composites/MacOSUpgradeRequiredBanner.h"
#include "VantorellMenu/Views/Composites/NetfilterFirstRunBanner.h"
#include "VantorellMenu/Views/Composites/SEUpgradeBanner.h"
#include "VantorellMenu/Views/Composites/TrailingButtons.h"
#include "VantorellMenu/Views/Composites/UpdateBanner.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "support/ExtensionBannerScene.h"
#include "support/DaemonScene.h"
#include "support/LogLines.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

const std::string kSha(64, 'c');
const std::string kEnforcing = R"("standalone":true,"enforcement_active":true,"pid":4711)";

using testing::LogLines;

template <class W>
W* Visible(QWidget* root, const char* name = nullptr) {
  for (W* w : root->findChildren<W*>(name ? QString::fromLatin1(name) : QString())) {
    if (w->isVisibleTo(root)) return w;
  }
  return nullptr;
}

// The heights the extension-upgrade banner is given, one per resize.
struct HeightSpy : QObject {
  std::vector<int> seen;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && qobject_cast<SEUpgradeBannerContent*>(watched)) {
      seen.push_back(static_cast<QWidget*>(watched)->height());
    }
    return false;
  }
};

class BannerHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusViewModel::Options o;
    o.socketPath = scene_.socketPath();
    o.pollInterval = std::chrono::milliseconds(10);
    vm_ = std::make_unique<StatusViewModel>(prefs_, o);
  }

  // An offer of 2.0.0 in the cache while 1.4.0 runs.
  UpdateController::Deps controllerDeps() {
    testsupport::WriteFileText(dir_.path() + "/cache.json",
                               R"({"schema_version":1,"latest_version":"2.0.0","personal_update":)"
                               R"({"pkg_url":"https://brantova.com/dl/vantorell.pkg","pkg_sha256":")" +
                                   kSha + R"(","min_macos_version":"14.0","team_id":"Q8MD4T7HXN",)"
                                   R"("release_notes_url":"https://brantova.com/notes/2.0"}})");
    UpdateController::Deps d;
    d.stagingDir = dir_.path() + "/updates";
    d.cachePath = dir_.path() + "/cache.json";
    d.runningAppVersionOverride = "1.4.0";
    return d;
  }

  std::unique_ptr<PopoverWindow> openPopover(PopoverEnvironment env) {
    PopoverRoot::Setup setup;
    setup.gateOpen = [this] { return ProtectionState::derive(vm_->status(), vm_->health()).isProtected(); };
    auto window = std::make_unique<PopoverWindow>(*vm_, setup, std::move(env), tokens::Scheme::light);
    window->openAt(QRect());
    return window;
  }

  TempDir dir_;
  DaemonScene scene_;
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
  std::unique_ptr<StatusViewModel> vm_;
};

// Install Now hands the descriptor over; Remind Me Later and Skip withdraw the
// offer at once, store their answer for the package, and the next opening's
// check finds it answered.
TEST_F(BannerHosts, UpdateOfferInstallsOrIsAnsweredForThePackage) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skip" : "remind later");
    PreferencesStore prefs(dir_.path() + (skip ? "/skip.json" : "/remind.json"));
    UpdateController controller(controllerDeps());
    std::vector<UpdateController::PendingUpdate> installs;
    UpdateOfferModel::Deps deps = UpdateOfferModel::controllerDeps(controller);
    deps.install = [&](const UpdateController::PendingUpdate& p, auto) { installs.push_back(p); };
    deps.now = [] { return 1000.0; };
    UpdateOfferModel offer(*vm_, prefs, deps);
    int checks = 0;
    QObject::connect(&offer, &UpdateOfferModel::changed, [&] { ++checks; });

    // Update checks off in the daemon: the check runs, no offer shows.
    scene_.setStatus(kEnforcing + R"(,"update_check_enabled":false)");
    vm_->start();
    ASSERT_TRUE(WaitFor([&] { return vm_->status() && !vm_->status()->updateCheckEffective(); }));
    PopoverEnvironment env;
    env.updateOffer = &offer;
    QStringList links;
    env.openLink = [&](const QString& url) { links << url; };
    auto popover = openPopover(env);
    ASSERT_TRUE(WaitFor([&] { return popover->root()->content() && checks >= 1; }));
    EXPECT_EQ(Visible<UpdateBanner>(popover.get()), nullptr);
    EXPECT_FALSE(vm_->updatePending());

    // Checks on: the next opening offers 2.0.0 and the shield is told.
    scene_.setStatus(kEnforcing);
    ASSERT_TRUE(WaitFor([&] { return vm_->status() && vm_->status()->updateCheckEffective(); }));
    popover->close();
    popover->openAt(QRect());
    ASSERT_TRUE(WaitFor([&] { return Visible<UpdateBanner>(popover.get()) != nullptr; }));
    EXPECT_TRUE(vm_->updatePending());
    EXPECT_EQ(vm_->pendingUpdate(), "2.0.0");
    UpdateBanner* banner = Visible<UpdateBanner>(popover.get());
    EXPECT_EQ(banner->findChild<QLabel*>("updateTitle")->text(), "Orvane 2.0.0 is available");
    // The popover's column is too narrow for three buttons in a row: none is cut.
    popover->adjustSize();
    QApplication::processEvents();
    for (const char* name : {"updateInstall", "updateRemindLater", "updateSkip"}) {
      auto* button = banner->findChild<QAbstractButton*>(name);
      EXPECT_GE(button->width(), button->sizeHint().width()) << name;
      EXPECT_LE(button->mapTo(banner, QPoint(button->width(), 0)).x(), banner->width()) << name;
    }
    banner->findChild<QAbstractButton*>("updateWhatsNew")->click();
    EXPECT_EQ(links, QStringList{"https://brantova.com/notes/2.0"});
    banner->findChild<QAbstractButton*>("updateInstall")->click();
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].info.pkgSHA256, kSha);
    EXPECT_EQ(installs[0].offer.advertisedVersion, "2.0.0");
    ASSERT_NE(Visible<UpdateBanner>(popover.get()), nullptr) << "installing keeps the offer until it is replaced";

    Visible<UpdateBanner>(popover.get())
        ->findChild<QAbstractButton*>(skip ? "updateSkip" : "updateRemindLater")
        ->click();
    ASSERT_TRUE(WaitFor([&] { return Visible<UpdateBanner>(popover.get()) == nullptr; }));
    EXPECT_FALSE(vm_->pendingUpdate());
    EXPECT_FALSE(vm_->updatePending());
    UpdateSnoozeStore store(prefs);
    if (skip) {
      EXPECT_EQ(store.skippedEntries(), (std::vector<SnoozeEntry>{{kSha, "2.0.0", std::nullopt}}));
      EXPECT_TRUE(store.snoozedEntries().empty());
    } else {
      EXPECT_EQ(store.snoozedEntries(), (std::vector<SnoozeEntry>{{kSha, "2.0.0", 1000.0 + 24 * 3600}}));
    }

    const int before = checks;
    popover->close();
    popover->openAt(QRect());
    ASSERT_TRUE(WaitFor([&] { return checks > before; }));
    EXPECT_EQ(Visible<UpdateBanner>(popover.get()), nullptr);
    vm_->stop();
  }
}

// An offer this Mac cannot take: the macOS notice's link is the same flat
// accent link as "What's new" (no underline, no bezel) and goes to the
// browser through the popover's own link opener.
TEST_F(BannerHosts, MacOSUpgradeLinkOpensThroughThePopover) {
  scene_.setStatus(kEnforcing);
  vm_->start();
  UpdateOfferModel::Deps deps;
  deps.check = [](const UpdateSnoozeStore&, bool, double) {
    UpdateController::PendingUpdate update;
    update.offer = {PendingUpdateOffer::Kind::macOSRequired, "4.0.1", "15.0"};
    return std::optional<UpdateController::PendingUpdate>(update);
  };
  UpdateOfferModel offer(*vm_, prefs_, deps);
  PopoverEnvironment env;
  env.updateOffer = &offer;
  QStringList links;
  env.openLink = [&](const QString& url) { links << url; };
  auto popover = openPopover(env);
  ASSERT_TRUE(WaitFor([&] { return Visible<QAbstractButton>(popover.get(), "howToUpdateLink") != nullptr; }));
  QApplication::processEvents();
  QAbstractButton* link = Visible<QAbstractButton>(popover.get(), "howToUpdateLink");
  EXPECT_EQ(link->text(), "How to update macOS");
  EXPECT_FALSE(link->font().underline());
  QWidget* banner = link->parentWidget();
  const QImage image = banner->grab().toImage();
  const QRect box(link->mapTo(banner, QPoint(0, 0)), link->size());
  // Accent pixels in each row of the link: the letters are short runs, an
  // underline would be one long run along a row.
  int longestRun = 0;
  int accentRows = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    int run = 0;
    bool any = false;
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool accent = c.blue() - c.red() > 120 && c.blue() - c.green() > 60;
      any |= accent;
      run = accent ? run + 1 : 0;
      longestRun = std::max(longestRun, run);
    }
    accentRows += any;
  }
  EXPECT_GT(accentRows, 0) << "the title in the accent blue";
  EXPECT_LT(longestRun, box.width() / 2) << "no underline";
  link->click();
  EXPECT_EQ(links, QStringList{QString::fromLatin1(MacOSUpgradeRequiredBanner::kHowToUpdateUrl)});
  vm_->stop();
}

// The upgrade and first-run banners show what their coordinators say; Retry
// asks for another run and the settings link, which has nowhere to go here,
// says so in the log.
TEST_F(BannerHosts, ExtensionBannersFollowTheirCoordinatorsInThePopover) {
  LogLines log;
  scene_.setStatus(kEnforcing);
  vm_->start();
  ASSERT_TRUE(WaitFor([&] { return vm_->status().has_value(); }));

  testing::ExtensionBannerScene banners;
  NetworkFilterFirstRunCoordinator& firstRun = *banners.firstRun;
  SEUpgradeCoordinator& upgrade = *banners.upgrade;
  auto& submitted = banners.submitted;

  int retries = 0;
  PopoverEnvironment env;
  env.netFilter = &firstRun;
  env.seUpgrade = &upgrade;
  env.retryFirstRun = [&] { ++retries; };
  auto popover = openPopover(env);
  ASSERT_TRUE(WaitFor([&] { return popover->root()->content() != nullptr; }));
  EXPECT_EQ(Visible<NetfilterFirstRunBannerContent>(popover.get()), nullptr) << "no run yet: no notice";
  EXPECT_EQ(Visible<SEUpgradeBannerContent>(popover.get()), nullptr) << "versions not compared yet: no notice";

  bool ran = false;
  firstRun.runFirstRun([&] { ran = true; });
  bool checked = false;
  upgrade.checkAndUpgrade([&] { checked = true; });
  ASSERT_TRUE(WaitFor([&] { return ran && checked; }));
  ASSERT_TRUE(WaitFor([&] { return Visible<NetfilterFirstRunBannerContent>(popover.get()) != nullptr; }));
  Visible<QAbstractButton>(popover.get(), "retryButton")->click();
  EXPECT_EQ(retries, 1);
  ASSERT_NE(Visible<SEUpgradeBannerContent>(popover.get()), nullptr);
  EXPECT_EQ(Visible<SEUpgradeBannerContent>(popover.get())->form(), SEUpgradeBannerContent::Form::blue);

  // The replacement fails: orange, with the settings link.
  ASSERT_EQ(submitted.size(), 1u);
  submitted[0]->delegate()->didFail(*submitted[0], {mac::kSystemExtensionErrorDomain, 1, "unknown"});
  ASSERT_TRUE(WaitFor([&] {
    SEUpgradeBannerContent* b = Visible<SEUpgradeBannerContent>(popover.get());
    return b && b->form() == SEUpgradeBannerContent::Form::orange;
  }));
  // Each column built while a banner has something to show places it without
  // ever showing it as a window of its own, which would close the popover.
  ASSERT_TRUE(WaitFor([&] { return vm_->status().has_value() && popover->root()->content() != nullptr; }));
  EXPECT_TRUE(popover->isVisible());
  EXPECT_TRUE(Visible<SEUpgradeBannerContent>(popover.get())->isVisible());
  EXPECT_TRUE(Visible<NetfilterFirstRunBannerContent>(popover.get())->isVisible());
  // Through the polls' rebuilds the banner keeps its settled height: no
  // frame with its button beside a sliver of text, or taller or shorter.
  SEUpgradeBannerContent* orange = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    orange = Visible<SEUpgradeBannerContent>(popover.get());
    return orange && orange->buttons() && !orange->buttons()->beside() &&
           orange->height() == orange->heightForWidth(orange->width());
  }));
  const int settled = orange->height();
  HeightSpy heights;
  qApp->installEventFilter(&heights);
  int polls = 0;
  QObject::connect(vm_.get(), &StatusViewModel::replied, popover.get(), [&] { ++polls; });
  ASSERT_TRUE(WaitFor([&] { return polls >= 5; }));
  qApp->removeEventFilter(&heights);
  for (int h : heights.seen) EXPECT_EQ(h, settled);
  Visible<QAbstractButton>(popover.get(), "openSettingsButton")->click();
  EXPECT_TRUE(
      log.has("MenuBarContent: x-apple.systempreferences:com.apple.preference.security opens nothing on this platform"));
  vm_->stop();
}

// One round at start and one per firing of the 4-hour timer: the update
// offer and the upgrade check each time, the crash sweep only while the user
// allows crash reports (read at each round).
TEST_F(BannerHosts, BackgroundChecksRunAtStartAndEveryFourHours) {
  std::string error;
  auto server = testsupport::FakeHttpsServer::Start(&error);
  ASSERT_TRUE(server) << error;
  const std::string reports = dir_.path() + "/DiagnosticReports";
  std::filesystem::create_directories(reports);
  testsupport::WriteFileText(reports + "/orvaned-2025-01-01-120000.ips", "/Users/user1/Library/x");
  std::atomic<int> sweeps{0};
  CrashReportUploader::Config config;
  config.diagnosticReportsDirs = {reports};
  config.ledgerPath = dir_.path() + "/ledger";
  config.session = MakeCurlUploadSession(server->ca_file());
  config.statusFetcher = [&sweeps] {
    ++sweeps;
    return std::optional<bool>(true);
  };
  config.baseURL = server->base_url();
  CrashReportUploader uploader(config);

  int updateChecks = 0;
  UpdateOfferModel::Deps offerDeps;
  offerDeps.check = [&](const UpdateSnoozeStore&, bool, double) {
    ++updateChecks;
    return std::optional<UpdateController::PendingUpdate>();
  };
  UpdateOfferModel offer(*vm_, prefs_, offerDeps);

  std::atomic<int> upgradeChecks{0};
  SEUpgradeCoordinator::Deps upgradeDeps;
  upgradeDeps.runningVersion = [&] {
    ++upgradeChecks;
    return std::optional<std::string>("1.4.0");
  };
  upgradeDeps.bundledVersion = [] { return std::optional<std::string>("1.4.0"); };
  upgradeDeps.inFlightProbe = [] { return false; };
  upgradeDeps.activationSubmitter = [](std::shared_ptr<mac::SystemExtensionRequest>) {};
  SEUpgradeCoordinator upgrade(upgradeDeps);

  std::chrono::seconds armed{0};
  std::function<void()> fire;
  BackgroundChecks checks({&offer, &upgrade, &uploader, &prefs_},
                          [&](QObject*, std::chrono::seconds interval, std::function<void()> f) {
                            armed = interval;
                            fire = std::move(f);
                          });
  prefs_.setTelemetry(TelemetryMode::off);
  checks.start();
  checks.start();
  EXPECT_EQ(armed, std::chrono::seconds(14'400));
  ASSERT_TRUE(fire);
  EXPECT_EQ(updateChecks, 1);
  ASSERT_TRUE(WaitFor([&] { return upgradeChecks == 1; }));

  prefs_.setTelemetry(TelemetryMode::crashes);
  fire();
  EXPECT_EQ(updateChecks, 2);
  ASSERT_TRUE(WaitFor([&] { return upgradeChecks == 2; }));
  ASSERT_TRUE(server->WaitForRequests("/api/crash/v1", 1, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitFor([&] { return sweeps == 1; }));
  EXPECT_EQ(server->Requests("/api/crash/v1")[0].body, "/Users/<redacted>/Library/x");

  prefs_.setTelemetry(TelemetryMode::off);
  fire();
  EXPECT_EQ(updateChecks, 3);
  ASSERT_TRUE(WaitFor([&] { return upgradeChecks == 3; }));
  EXPECT_EQ(sweeps, 1) << "only the round with crash reports allowed swept";
}

// The main window's announcement: shown while present, not dismissed and
// allowed; "Open" hands over the link; dismissing stores the id once.
TEST_F(BannerHosts, MainWindowShowsTheAnnouncementUntilDismissed) {
  const std::string cache = dir_.path() + "/announcements.json";
  testsupport::WriteFileText(cache,
                             R"({"schema_version":1,"latest_version":"1.4.0","minimum_recommended_version":"1.5",)"
                             R"("banner":{"id":"b1","severity":"info","text":"<b>Maintenance</b> tonight",)"
                             R"("link":"https://brantova.com/status","dismissable":true}})");
  scene_.setStatus(kEnforcing);
  vm_->start();
  ASSERT_TRUE(WaitFor([&] { return vm_->status().has_value(); }));
  BreakGlassViewModel bg(scene_.socketPath());
  EventsViewModel events(scene_.socketPath());
  MainWindowModel model(*vm_, bg, events);
  QStringList links;
  MainWindow::Actions actions;
  actions.openLink = [&](const QString& url) { links << url; };
  MainWindow window(model, tokens::Scheme::light, actions, &prefs_);
  window.showAnnouncements(AnnouncementCache(cache), "1.4.0");
  window.show();

  ASSERT_NE(window.announcementBanner(), nullptr);
  EXPECT_TRUE(window.announcementBanner()->isVisibleTo(&window));
  QLabel* text = window.announcementBanner()->findChild<QLabel*>("announcementText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "<b>Maintenance</b> tonight");
  EXPECT_EQ(text->textFormat(), Qt::PlainText);

  // The preference or the daemon's update checks switched off hide it.
  prefs_.setServiceAnnouncementsEnabled(false);
  EXPECT_EQ(window.announcementBanner(), nullptr);
  prefs_.setServiceAnnouncementsEnabled(true);
  ASSERT_NE(window.announcementBanner(), nullptr);
  scene_.setStatus(kEnforcing + R"(,"update_check_enabled":false)");
  ASSERT_TRUE(WaitFor([&] { return window.announcementBanner() == nullptr; }));
  scene_.setStatus(kEnforcing);
  ASSERT_TRUE(WaitFor([&] { return window.announcementBanner() != nullptr; }));

  window.announcementBanner()->findChild<QAbstractButton*>("announcementOpen")->click();
  EXPECT_EQ(links, QStringList{"https://brantova.com/status"});
  window.announcementBanner()->findChild<QAbstractButton*>("announcementDismiss")->click();
  EXPECT_EQ(window.announcementBanner(), nullptr);
  EXPECT_TRUE(DismissedBanners(prefs_).isDismissed("b1"));
  window.announcements()->refresh();
  EXPECT_EQ(window.announcementBanner(), nullptr) << "a dismissed id stays away after a reload";

  // A critical one shows only below the recommended minimum.
  testsupport::WriteFileText(cache, R"({"schema_version":1,"latest_version":"1.5.0","minimum_recommended_version":"1.5",)"
                                    R"("banner":{"id":"c1","severity":"critical","text":"Update now","link":"","dismissable":false}})");
  window.announcements()->refresh();
  ASSERT_NE(window.announcementBanner(), nullptr);
  MainWindow current(model, tokens::Scheme::light, actions, &prefs_);
  current.showAnnouncements(AnnouncementCache(cache), "1.5.0");
  EXPECT_EQ(current.announcementBanner(), nullptr);
  vm_->stop();
}

}  // namespace
}  // namespace vantorell::menu
