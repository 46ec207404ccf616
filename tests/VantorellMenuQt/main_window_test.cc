// The main window's frame: the header strip's and sidebar's models, the
// widgets showing them, the window against a daemon scene (break glass from
// the refreshed break-glass status), and the delegate's launch, reopen and
// quit decisions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <ctime>
#include <fstream>
#include <functional>

#include "VantorellMenu/AppKit/AppDelegate.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/HeaderStripModel.h"
#include "VantorellMenu/ViewModels/MainSidebarModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/Atoms/BannerMotion.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/AnnouncementBannerView.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/Composites/TestPathBar.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Modals/JsonViewerDialog.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "support/BannerMotionCheck.h"
#include "support/DaemonScene.h"
#include "support/PaintedColour.h"
#include "support/SetupScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::ExpectBannerMotion;
using testing::TempDir;
using testing::WaitFor;
using BG = HeaderStripModel::BreakGlassAction;

AppState StateWith(Edition edition, DaemonHealthState health, bool breakGlassAllowed, int64_t expiresAt = -1) {
  AppState s;
  s.daemon.status = health;
  s.policy.edition = edition;
  s.policy.orgPolicyVersion = "v7";
  s.settings.breakGlassEnabled = breakGlassAllowed;
  if (expiresAt >= 0) s.breakGlass = {true, 1, expiresAt, "incident"};
  return s;
}

HeaderStripModel Header(const AppState& s, int64_t now = 1000) {
  return HeaderStripModel::make(s, ModeCapabilities::derive(s), std::nullopt, now);
}

TEST(HeaderStripModel, RemainingTimeFormats) {
  struct {
    int64_t left;
    const char* text;
  } cases[] = {{300, "5 min"}, {301, "6 min"}, {3600, "60 min"}, {299, "4:59"}, {61, "1:01"},
               {60, "1:00"},   {0, "0:00"},  {-5, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(FormatBreakGlassRemaining(c.left), c.text) << c.left;
  // An expiry already past counts down to 0:00 in the pill.
  EXPECT_EQ(Header(StateWith(Edition::personal, DaemonHealthState::healthy, true, 900)).countdownText,
            "BREAK-GLASS \u00b7 0:00");
  EXPECT_EQ(Header(StateWith(Edition::personal, DaemonHealthState::healthy, true, 1300)).countdownText,
            "BREAK-GLASS \u00b7 5 min");
}

TEST(HeaderStripModel, EditionBlocksAndBreakGlassControl) {
  HeaderStripModel personal = Header(StateWith(Edition::personal, DaemonHealthState::healthy, true));
  EXPECT_EQ(personal.daemonText, "Daemon healthy");
  EXPECT_TRUE(personal.showPersonalBadge);
  EXPECT_FALSE(personal.orgPolicy);
  EXPECT_EQ(personal.breakGlass, BG::start);

  AppState teamState = StateWith(Edition::team, DaemonHealthState::degraded, true);
  HeaderStripModel team = Header(teamState);
  EXPECT_EQ(team.daemonText, "Daemon degraded");
  EXPECT_FALSE(team.showPersonalBadge);
  // "synced" only on the daemon's word that its link is up.
  EXPECT_EQ(team.orgPolicy, "v7 \u00b7 sync not known");
  teamState.daemon.status = DaemonHealthState::healthy;
  for (const auto& [link, said] : {std::pair{"ok", "v7 \u00b7 synced"}, std::pair{"enrolment_failed", "v7 \u00b7 not synced"},
                                   std::pair{"failing", "v7 \u00b7 not synced"}}) {
    teamState.policy.serverLinkStatus = link;
    EXPECT_EQ(Header(teamState).orgPolicy, said) << link;
  }
  // The last status kept while none is read now says nothing of the link.
  teamState.policy.serverLinkStatus = "ok";
  teamState.daemon.status = DaemonHealthState::stopped;
  EXPECT_EQ(Header(teamState).orgPolicy, "v7 \u00b7 sync not known");

  HeaderStripModel unknown = Header(StateWith(Edition::unknown, DaemonHealthState::healthy, true));
  EXPECT_FALSE(unknown.showPersonalBadge || unknown.orgPolicy);

  // A stopped daemon: the button stays, disabled, while break glass is allowed.
  EXPECT_EQ(Header(StateWith(Edition::personal, DaemonHealthState::stopped, true)).breakGlass, BG::startDisabled);
  EXPECT_EQ(Header(StateWith(Edition::personal, DaemonHealthState::stopped, false)).breakGlass, BG::none);
  EXPECT_EQ(Header(StateWith(Edition::team, DaemonHealthState::healthy, false)).breakGlass, BG::none);

  // Running while the daemon is stopped: the countdown shows, "End now" is off.
  HeaderStripModel stranded = Header(StateWith(Edition::personal, DaemonHealthState::stopped, true, 1299));
  EXPECT_EQ(stranded.breakGlass, BG::countdown);
  EXPECT_EQ(stranded.countdownText, "BREAK-GLASS \u00b7 4:59");
  EXPECT_FALSE(stranded.endNowEnabled);
  EXPECT_TRUE(stranded.tinted);
}

std::vector<std::string> ToolLabels(const MainSidebarModel& m) {
  std::vector<std::string> out;
  for (const auto& t : m.tools) out.push_back(t.label);
  return out;
}

TEST(MainSidebarModel, ToolsFollowSectionAndRights) {
  ModeCapabilities edit;
  edit.canEditDenyRules = true;
  ModeCapabilities library = edit;
  library.canUseRuleLibrary = true;
  using V = std::vector<std::string>;
  EXPECT_EQ(ToolLabels(MainSidebarModel::make(MainSection::fileRules, edit, false, true)),
            (V{"Templates", "Import\u2026", "Setup wizard\u2026", "Export\u2026"}));
  EXPECT_EQ(ToolLabels(MainSidebarModel::make(MainSection::aiTools, library, false, true)),
            (V{"Templates", "Import\u2026", "Rule library\u2026", "Setup wizard\u2026", "Export\u2026"}));
  EXPECT_EQ(ToolLabels(MainSidebarModel::make(MainSection::processRules, {}, false, true)), (V{"Export\u2026"}));
  MainSidebarModel events = MainSidebarModel::make(MainSection::events, library, true, true);
  EXPECT_FALSE(events.showTools);
  EXPECT_TRUE(events.tools.empty());
  EXPECT_EQ(events.tip.title, "Live tail");
  for (const auto& row : events.sections) EXPECT_EQ(row.dirtyDot, IsRulesMode(row.section));
  for (const auto& row : MainSidebarModel::make(MainSection::events, edit, false, true).sections) {
    EXPECT_FALSE(row.dirtyDot);
  }
  EXPECT_FALSE(MainSidebarModel::make(MainSection::fileRules, edit, false, false).tools[2].enabled);
}

TEST(MainSidebarWidget, SelectsSectionsAndIgnoresDisabledTools) {
  std::vector<MainSection> selected;
  std::vector<MainSidebarModel::Tool> tools;
  MainSidebar sidebar([&](MainSection s) { selected.push_back(s); },
                      [&](MainSidebarModel::Tool t) { tools.push_back(t); });
  ModeCapabilities edit;
  edit.canEditDenyRules = true;
  sidebar.update(MainSidebarModel::make(MainSection::processRules, edit, false, false));
  sidebar.resize(196, 600);
  sidebar.show();
  EXPECT_EQ(sidebar.visibleTexts(),
            (QStringList{"WORKSPACE", "AI Tools", "Process Rules", "File Rules", "Network Rules", "Events", "TOOLS",
                         "Templates", "Import\u2026", "Setup wizard\u2026", "Export\u2026"}));
  EXPECT_EQ(sidebar.tipCard()->title(), "First-match wins");
  EXPECT_TRUE(sidebar.clickRow("Setup wizard\u2026"));  // disabled: nothing happens
  EXPECT_TRUE(sidebar.clickRow("Process Rules"));       // already selected: nothing happens
  EXPECT_TRUE(sidebar.clickRow("Export\u2026"));
  EXPECT_TRUE(sidebar.clickRow("Events"));
  EXPECT_EQ(tools, std::vector<MainSidebarModel::Tool>{MainSidebarModel::Tool::exportPolicy});
  EXPECT_EQ(selected, std::vector<MainSection>{MainSection::events});

  sidebar.update(MainSidebarModel::make(MainSection::events, edit, false, false));
  EXPECT_FALSE(sidebar.visibleTexts().contains("TOOLS"));
  EXPECT_FALSE(sidebar.visibleTexts().contains("Export\u2026"));
  EXPECT_EQ(sidebar.tipCard()->title(), "Live tail");

  // The card's fill stands 14 from either side and 18 above the bottom.
  const QImage shot = sidebar.grab().toImage();
  const ThemePalette theme = ThemePalette::of(&sidebar);
  const QColor fill = testing::PaintedOver(theme.surface().bgAlt, tokens::kAccentBlue, 0.1);
  const auto isFill = [&](int x, int y) { return testing::NearColour(shot.pixelColor(x, y), fill, 3); };
  const int midY = sidebar.tipCard()->geometry().center().y();
  int left = 0, right = shot.width() - 1, bottom = shot.height() - 1;
  while (left < shot.width() && !isFill(left, midY)) ++left;
  while (right > 0 && !isFill(right, midY)) --right;
  while (bottom > 0 && !isFill(shot.width() / 2, bottom)) --bottom;
  EXPECT_EQ(left, 14);
  EXPECT_EQ(shot.width() - 1 - right, 14);
  EXPECT_EQ(shot.height() - 1 - bottom, 18);
}

TEST(HeaderStripWidget, ShowsTheModelAsPlainTextAndCallsItsActions) {
  int dismissed = 0, ended = 0;
  HeaderStrip strip({nullptr, [&] { ++ended; }, [&] { ++dismissed; }});
  HeaderStripModel m = Header(StateWith(Edition::team, DaemonHealthState::healthy, true, 1061));
  m.errorMessage = "<b>save failed</b>";
  strip.update(m);
  strip.show();
  EXPECT_EQ(strip.daemonText(), "Daemon healthy");
  EXPECT_FALSE(strip.personalBadgeShown());
  EXPECT_EQ(strip.orgPolicyText(), "v7 \u00b7 sync not known");
  EXPECT_EQ(strip.errorText(), "<b>save failed</b>");
  EXPECT_EQ(strip.errorTextFormat(), Qt::PlainText);
  EXPECT_TRUE(strip.errorToolTip().contains("&lt;b&gt;save failed&lt;/b&gt;")) << strip.errorToolTip().toStdString();
  EXPECT_EQ(strip.countdownText(), "BREAK-GLASS \u00b7 1:01");
  EXPECT_TRUE(strip.breakGlassButton()->isHidden());
  ASSERT_TRUE(strip.endNowButton()->isEnabled());
  strip.endNowButton()->click();
  static_cast<QAbstractButton*>(strip.dismissErrorButton())->click();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(dismissed, 1);

  strip.update(Header(StateWith(Edition::personal, DaemonHealthState::stopped, true)));
  EXPECT_TRUE(strip.countdownText().isEmpty());
  EXPECT_TRUE(strip.errorText().isEmpty());
  EXPECT_FALSE(strip.breakGlassButton()->isHidden());
  EXPECT_FALSE(strip.breakGlassButton()->isEnabled());
  EXPECT_EQ(strip.breakGlassButton()->text(), "Break-glass\u2026");
}

// The error pill takes the room its message needs, up to its widest: a
// message that fits is shown whole, a longer one cut at its tail with an
// ellipsis inside the label (never clipped mid-word with nothing to say
// more follows), on a wide window and a narrow one alike.
TEST(HeaderStripWidget, TheErrorPillShowsItsMessageWholeOrCutWithAnEllipsis) {
  const std::string longMessage =
      "Orvane couldn't read the service's current status. The Orvane service is busy with other requests. What is "
      "shown is its last status, which may no longer be current. Orvane asks again shortly.";
  struct Case {
    const char* name;
    int width;
    std::string message;
    bool whole;
  } cases[] = {
      {"short, wide window", 1100, "Save failed.", true},
      {"long, wide window", 1100, longMessage, false},
      {"long, narrow window", 700, longMessage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderStrip strip({});
    strip.resize(c.width, 44);
    strip.show();
    HeaderStripModel m = Header(StateWith(Edition::personal, DaemonHealthState::degraded, false));
    m.errorMessage = c.message;
    strip.update(m);
    ASSERT_TRUE(WaitFor([&] { return !BannerMotion::playing(strip.errorPill()); }));
    QApplication::processEvents();
    auto* label = strip.errorPill()->findChild<QLabel*>();
    ASSERT_TRUE(label);
    const QString shown = strip.errorShownText();
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->width()) << shown.toStdString();
    EXPECT_LE(strip.errorPill()->width(), 440);
    if (c.whole) {
      EXPECT_EQ(shown, QString::fromStdString(c.message));
    } else {
      EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(QString::fromStdString(c.message).startsWith(shown.chopped(1))) << shown.toStdString();
    }
    EXPECT_EQ(strip.errorText(), QString::fromStdString(c.message));
  }
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusViewModel::Options o;
    o.socketPath = scene_.socketPath();
    o.pollInterval = std::chrono::milliseconds(10);
    vm_ = std::make_unique<StatusViewModel>(prefs_, o);
    bg_ = std::make_unique<BreakGlassViewModel>(scene_.socketPath());
    events_ = std::make_unique<EventsViewModel>(scene_.socketPath());
    model_ = std::make_unique<MainWindowModel>(*vm_, *bg_, *events_);
  }

  // The daemon's policy becomes `p` at version 3, and `policy`, the window's,
  // has read it.
  bool Load(PolicyViewModel& policy, const LocalPolicy& p) {
    scene_.setReply("get_local_policy", R"({"ok":true,"version":3,"standalone":true,"policy":)" + p.toJson() + "}");
    model_->attachPolicy(policy);
    bool loaded = false;
    policy.refresh([&] { loaded = true; });
    return WaitFor([&] { return loaded; });
  }

  TempDir dir_;
  DaemonScene scene_;
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
  std::unique_ptr<StatusViewModel> vm_;
  std::unique_ptr<BreakGlassViewModel> bg_;
  std::unique_ptr<EventsViewModel> events_;
  std::unique_ptr<MainWindowModel> model_;
};

// The window redraws for what it shows (the daemon's status and health, the
// organisation policy), read from the status model; the menu bar's and the
// popover's share of that model (recent events) redraws nothing.
TEST_F(MainWindowTest, ModelFollowsOnlyTheDaemonStateTheWindowShows) {
  int restated = 0;
  QObject::connect(model_.get(), &MainWindowModel::changed, [&] { ++restated; });
  vm_->start();
  // The first poll ends with the organisation policy's first answer, which
  // the window shows and so redraws for: only once it is in are the cases
  // below the only change.
  ASSERT_TRUE(WaitFor([&] {
    return vm_->isHealthy() && vm_->orgPolicy().has_value() && model_->appState().policy.edition == Edition::personal;
  }));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> published;
    bool redraws;
  } cases[] = {
      {"recent events", [&] { scene_.setEvents({DaemonScene::Event(7, "allowed")}); },
       [&] { return vm_->recentEvents().size() == 1; }, false},
      {"status", [&] { scene_.setStatus(R"("standalone":false,"enforcement_active":true)"); },
       [&] { return vm_->currentEdition() == Edition::team; }, true},
      {"health", [&] { scene_.setStatusReply("not a status"); },
       [&] { return vm_->health() == DaemonHealth::degraded; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = restated;
    c.change();
    ASSERT_TRUE(WaitFor(c.published));
    EXPECT_EQ(restated > before, c.redraws);
  }
  EXPECT_EQ(model_->appState().policy.edition, Edition::team);
  // A daemon that answered without its status is not taken for stopped.
  EXPECT_EQ(model_->appState().daemon.status, DaemonHealthState::degraded);
}

TEST_F(MainWindowTest, HeaderCountsDownFromTheRefreshedBreakGlassStatus) {
  scene_.setBreakGlassActive(600);
  MainWindow window(*model_, tokens::Scheme::light);
  vm_->start();
  window.show();
  // This scene's status poll says nothing of the pause (the daemon's would):
  // the window's refresh does, and a poll that disagrees with it has the
  // pause read again, which still finds it running.
  ASSERT_TRUE(WaitFor([&] { return vm_->isHealthy() && !window.header()->countdownText().isEmpty(); }));
  // Later polls, and a restate of the application state: the pause stays in
  // the header.
  size_t polls = scene_.requestsFor("status");
  int replies = 0;
  QObject::connect(vm_.get(), &StatusViewModel::replied, [&] { ++replies; });
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("status") >= polls + 2 && replies >= 2; }));
  model_->restate();
  EXPECT_FALSE(window.header()->countdownText().isEmpty());
  EXPECT_GE(scene_.requestsFor("get_break_glass_status"), 1u);
  EXPECT_EQ(window.header()->countdownText().left(14), QString("BREAK-GLASS \u00b7 "));
  EXPECT_TRUE(window.header()->endNowButton()->isEnabled());
  window.header()->endNowButton()->click();
  // No user-presence gate in this fixture: the attempt stops there, visibly
  // (the check runs off the GUI thread, so its answer comes back later).
  ASSERT_TRUE(WaitFor([&] { return !bg_->pendingRequest(); }));
  EXPECT_TRUE(bg_->lastError().has_value());
  EXPECT_EQ(window.objectName(), "main");
  // Shown as "Orvane"; "[*]" places the edited mark.
  EXPECT_EQ(window.windowTitle(), "Orvane[*]");
}

TEST_F(MainWindowTest, EachShowingRefreshesTheExtensionState) {
  int refreshes = 0;
  MainWindowModel::Hooks hooks;
  hooks.refreshExtensionState = [&] { ++refreshes; };
  model_->setHooks(std::move(hooks));
  MainWindow window(*model_, tokens::Scheme::light);
  window.show();
  EXPECT_EQ(refreshes, 1);
  window.hide();
  window.show();
  EXPECT_EQ(refreshes, 2);
}

// The setup gate moved by the daemon extension's state or the network
// filter's first run alone, with no new daemon status: the wizard's row
// follows it both ways.
TEST_F(MainWindowTest, TheSetupWizardRowFollowsTheExtensionAndTheNetworkFilter) {
  scene_.setStatus(R"("standalone":true,"enforcement_active":true)");
  vm_->start();
  ASSERT_TRUE(WaitFor([&] { return vm_->status().has_value(); }));
  vm_->stop();
  SystemExtensionState extension{SystemExtensionState::Deps{std::make_shared<testing::CountingManager>(),
                                                            [] { return SystemExtensionState::ToolRun{}; }, 60000}};
  NetworkFilterFirstRunCoordinator filter{testing::SetupScene::Steps()};
  MainWindowModel::Hooks hooks;
  hooks.setupGateOpen = [&] {
    return extension.status().kind == SystemExtensionState::Status::Kind::activated &&
           filter.uiState().kind == FirstRunUiState::Kind::ready;
  };
  model_->setHooks(std::move(hooks));
  model_->followSetupGate(extension, filter);
  MainWindow window(*model_, tokens::Scheme::light);
  window.show();
  auto wizardEnabled = [&] {
    const MainSidebarModel& sidebar = window.sidebar()->model();
    EXPECT_EQ(sidebar.tools[2].label, "Setup wizard\u2026");
    return sidebar.tools[2].enabled;
  };
  auto extensionEnabled = [&](bool enabled) {
    extension.applyView(SystemExtensionPropertiesAdapter({"com.brantova.orvane.es", "", enabled, false, false}), true);
  };
  EXPECT_FALSE(wizardEnabled());
  extensionEnabled(true);
  EXPECT_FALSE(wizardEnabled());
  filter.runFirstRun();
  ASSERT_TRUE(WaitFor([&] { return filter.uiState().kind == FirstRunUiState::Kind::ready; }));
  EXPECT_TRUE(wizardEnabled());
  extensionEnabled(false);
  EXPECT_FALSE(wizardEnabled());
}

TEST_F(MainWindowTest, OpensOnProcessRulesAndFollowsTheDaemon) {
  scene_.setStatus(R"("standalone":true,"enforcement_active":false,"setup_state":"needs_full_disk_access")");
  MainWindow window(*model_, tokens::Scheme::dark);
  vm_->start();
  window.show();
  ASSERT_TRUE(WaitFor([&] { return window.banner() != nullptr; }));
  EXPECT_TRUE(window.banner()->message().contains("Full Disk Access"));
  EXPECT_NE(window.banner()->finishSetupButton(), nullptr);
  EXPECT_EQ(model_->section(), MainSection::processRules);
  EXPECT_EQ(window.header()->daemonText(), "Daemon healthy");
  EXPECT_TRUE(window.header()->personalBadgeShown());
  // Not protected: the setup gate is closed, so the wizard row is dimmed.
  const auto& tools = model_->sidebar().tools;
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_FALSE(tools[2].enabled);

  scene_.setStatus(R"("standalone":true,"enforcement_active":true)");
  ASSERT_TRUE(WaitFor([&] { return window.banner() == nullptr; }));
  EXPECT_TRUE(model_->sidebar().tools[2].enabled);
  window.sidebar()->clickRow("Events");
  EXPECT_EQ(model_->section(), MainSection::events);
  EXPECT_EQ(window.sidebar()->tipCard()->title(), "Live tail");
}

// The model lives as long as the application, each window only until it
// closes: a window built again opens on Process Rules with nothing pending
// from the one before.
TEST_F(MainWindowTest, AWindowBuiltAgainOpensOnProcessRulesWithNothingPending) {
  auto first = std::make_unique<MainWindow>(*model_, tokens::Scheme::light);
  first->show();
  FileRule proposed;
  proposed.id = "proposed";
  proposed.path = "/tmp/x";
  model_->addRulePrefilled(PendingAddRulePrefill{"prefill-1", proposed, std::nullopt});
  ASSERT_EQ(model_->section(), MainSection::fileRules);
  first.reset();
  // Requests no window took.
  model_->jumpToRule(MainSection::networkRules, "net-1");
  model_->addRulePrefilled(PendingAddRulePrefill{"prefill-2", proposed, std::nullopt});
  ASSERT_TRUE(model_->pendingHighlight().has_value());
  ASSERT_TRUE(model_->pendingPrefill().has_value());

  MainWindow second(*model_, tokens::Scheme::light);
  second.show();
  EXPECT_EQ(model_->section(), MainSection::processRules);
  EXPECT_FALSE(model_->pendingHighlight().has_value());
  EXPECT_FALSE(model_->pendingPrefill().has_value());
}

TEST_F(MainWindowTest, ProtectionNoticeSlidesInAndOutAndLeadsTheKey) {
  scene_.setStatus(R"("standalone":true,"enforcement_active":false,"setup_state":"needs_full_disk_access")");
  MainWindow window(*model_, tokens::Scheme::light);
  window.resize(1100, 680);
  EXPECT_EQ(window.inFlowBannerKey(), "");
  vm_->start();
  window.show();
  ASSERT_TRUE(WaitFor([&] { return window.banner() != nullptr; }));
  EXPECT_EQ(window.inFlowBannerKey(), "p");
  QWidget* notice = window.banner();
  ExpectBannerMotion(notice, "protection notice coming");
  // Right under the header.
  ASSERT_TRUE(WaitFor([&] { return !BannerMotion::playing(notice); }));
  EXPECT_EQ(notice->y(), window.header()->geometry().bottom() + 1);

  // An announcement comes under the notice, which keeps its place.
  const std::string cache = dir_.path() + "/announcements.json";
  std::ofstream(cache) << R"({"schema_version":1,"latest_version":"1.4.0","minimum_recommended_version":"1.0",)"
                       << R"("banner":{"id":"b1","severity":"info","text":"Maintenance tonight","link":"",)"
                       << R"("dismissable":true}})";
  window.showAnnouncements(AnnouncementCache(cache), "1.4.0");
  ASSERT_NE(window.announcementBanner(), nullptr);
  EXPECT_EQ(window.inFlowBannerKey(), "pa");
  QWidget* announcement = window.announcementBanner();
  ASSERT_TRUE(WaitFor([&] { return !BannerMotion::playing(announcement->parentWidget()); }));
  EXPECT_EQ(notice->y(), window.header()->geometry().bottom() + 1);
  EXPECT_GE(announcement->mapTo(&window, QPoint(0, 0)).y(), notice->geometry().bottom());

  scene_.setStatus(R"("standalone":true,"enforcement_active":true)");
  ASSERT_TRUE(WaitFor([&] { return window.banner() == nullptr; }));
  EXPECT_EQ(window.inFlowBannerKey(), "a");
  QPointer<QWidget> leaving(notice);
  ExpectBannerMotion(notice, "protection notice going");
  ASSERT_TRUE(WaitFor([&] { return leaving.isNull(); }));
}

// The band says every trouble the daemon's status tells of, before anything
// is refused for it: not being protected first, then rules the network
// filter lacks (withheld from it, or none it can read: it blocks the AI
// tools' connections), a rules file not loaded, then the rest in the order
// of harm (a stored rule past a limit before a policy kept).
TEST_F(MainWindowTest, TheBandTellsEveryTroubleTheDaemonCouldNotCarry) {
  const std::string network =
      R"("network_state_status":"too_large","network_state_bytes":1423760,"network_state_limit":1423759)";
  const std::string overBound =
      R"("local_policy_status":"over_bound","local_policy_bound":"file_rule 'f' path is 4097 bytes; the limit is 4096")";
  const std::string refused = R"("org_policy_status":"refused_too_large","org_policy_bound":"refused whole")";
  const QString networkBand = QStringLiteral(
      "Network rules not delivered \u2014 your network rules are too large to deliver to the network filter (1423760 "
      "bytes; the limit is 1423759), so it blocks every network connection of your AI tools, apart from those within "
      "this Mac unless your rules deny some of them, until the rules fit again.");
  const QString overBoundBand = QStringLiteral(
      "Saved rules past a limit \u2014 file_rule 'f' path is 4097 bytes; the limit is 4096. They still apply, but no "
      "change can be saved until they are within that limit.");
  const QString refusedBand = QStringLiteral(
      "Organisation policy not taken \u2014 Orvane couldn't take your organisation's latest policy: refused whole. "
      "The last one it took stays in force.");
  struct Case {
    const char* name;
    std::string status;
    QStringList lines;  // empty: no band
  } cases[] = {
      {"not protected first, the filter's rules still said", R"("standalone":true,"enforcement_active":false,)" + network,
       {QStringLiteral("Not protected \u2014 Orvane's enforcement is not running."), networkBand}},
      {"the network filter's rules before a stored rule",
       R"("standalone":true,"enforcement_active":true,)" + network + "," + overBound, {networkBand, overBoundBand}},
      {"a network filter without readable rules before a stored rule",
       R"("standalone":true,"enforcement_active":true,"network_filter":"undecodable",)" + overBound,
       {QStringLiteral("Network filter can't read its rules \u2014 the network rules stored for the network filter "
                       "can't be read, so it blocks every network connection of your AI tools, those within this "
                       "Mac too, until Orvane delivers them again."),
        overBoundBand}},
      {"a stored rule past a bound before a policy kept",
       R"("standalone":true,"enforcement_active":true,)" + overBound + "," + refused, {overBoundBand, refusedBand}},
      {"a rules file not loaded before a policy kept",
       R"("standalone":true,"enforcement_active":true,"local_policy_status":"missing",)" + refused,
       {QStringLiteral("Your rules are not loaded \u2014 the rules file is missing, so no rules are applied. Saving "
                       "rules here recreates it; Templates can restore the built-in ones."),
        refusedBand}},
      {"the network filter not running beside the event history in memory",
       R"("standalone":true,"enforcement_active":true,"network_protection":"off","network_filter":"not_running",)"
       R"("event_store_status":"in_memory")",
       {QStringLiteral("Network filter not running \u2014 the network filter isn't running, so nothing filters your "
                       "AI tools' connections and your network rules don't apply until it runs again. Retry starts "
                       "it."),
        QStringLiteral("Event history kept in memory only \u2014 Orvane could not open its event history on disk (the "
                       "disk may be full). Protection goes on; events recorded until there is room on the disk again "
                       "will not be kept. Once there is room, Orvane stores events on the disk again by itself within "
                       "seconds.")}},
      {"all well", R"("standalone":true,"enforcement_active":true,"network_state_status":"ok")", {}},
  };
  MainWindow window(*model_, tokens::Scheme::light);
  window.resize(1100, 680);
  vm_->start();
  window.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene_.setStatus(c.status);
    EXPECT_TRUE(WaitFor([&] {
      return c.lines.isEmpty() ? window.banner() == nullptr
                               : window.banner() && window.banner()->message() == c.lines.join(QLatin1Char('\n'));
    })) << (window.banner() ? window.banner()->message().toStdString() : "no band");
  }
}

// Every turn of the periodic refresh reloads the volume table with the
// policy, so the path test and shadowing follow mounts coming and going.
TEST_F(MainWindowTest, PeriodicRefreshReloadsThePolicyAndTheVolumeTable) {
  PolicyViewModel policy(PolicyViewModel::Options{scene_.socketPath(), {}, {}});
  model_->attachPolicy(policy);
  model_->setPolicyRefreshInterval(std::chrono::milliseconds(10));
  MainWindow window(*model_, tokens::Scheme::light);
  window.show();
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("get_volumes") >= 3; }));
  EXPECT_GE(scene_.requestsFor("get_local_policy"), 3u);
  window.close();
}

// The File Rules tab, a row per rule, is built once: a switch away hides it
// and a switch back shows the same tab again.
TEST_F(MainWindowTest, TheFileRulesTabIsKeptAcrossSwitches) {
  PolicyViewModel policy(PolicyViewModel::Options{scene_.socketPath(), {}, {}});
  model_->attachPolicy(policy);
  MainWindow window(*model_, tokens::Scheme::light);
  window.show();
  model_->setSection(MainSection::fileRules);
  const QPointer<QWidget> file = window.detail();
  ASSERT_TRUE(qobject_cast<FileRulesSection*>(file.data()));
  model_->setSection(MainSection::processRules);
  EXPECT_NE(window.detail(), file.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isHidden());
  model_->setSection(MainSection::fileRules);
  EXPECT_EQ(window.detail(), file.data());
  EXPECT_TRUE(file->isVisible());
}

// A failed start or end of break glass shows in the header strip the way the
// policy's errors do: the newest of the two, until the user closes it.
TEST_F(MainWindowTest, AFailedBreakGlassEndShowsInTheHeaderNewestFirst) {
  scene_.setBreakGlassActive(600);
  PolicyViewModel policy(PolicyViewModel::Options{dir_.path() + "/no.sock", {}, {}});
  model_->attachPolicy(policy);
  MainWindow window(*model_, tokens::Scheme::light);
  vm_->start();
  window.show();
  ASSERT_TRUE(WaitFor([&] {
    return policy.lastError().has_value() && !window.header()->countdownText().isEmpty() &&
           window.header()->endNowButton()->isEnabled();
  }));
  // While the rules stay unread, every status poll reads them again, and each
  // failed read is a fresh policy error that takes the strip: the polls stop
  // here, and what the last poll asked for is let in, so that only the reads
  // below make policy errors.
  vm_->stop();
  ASSERT_TRUE(WaitFor([&] { return !vm_->cycleUnderWay() && !model_->policyReadUnderWay(); }));
  const QString policyError = QString::fromStdString(policy.lastError()->message);
  EXPECT_EQ(window.header()->errorText(), policyError);

  // No user-presence gate in this fixture: each End now fails.
  auto endNow = [&] {
    QTest::mouseClick(window.header()->endNowButton(), Qt::LeftButton);
    return WaitFor([&] { return !bg_->pendingRequest() && bg_->attemptError().has_value(); });
  };
  ASSERT_TRUE(endNow());
  const QString failure = QString::fromStdString(*bg_->attemptError());
  ASSERT_FALSE(failure.isEmpty());
  EXPECT_EQ(window.header()->errorText(), failure);

  // Closed: the strip is empty, the older policy error does not come back.
  QTest::mouseClick(window.header()->dismissErrorButton(), Qt::LeftButton);
  EXPECT_TRUE(window.header()->errorText().isEmpty());
  EXPECT_FALSE(policy.lastError().has_value());

  // A policy error newer than the failure takes the strip, and a failure
  // newer than that takes it back.
  ASSERT_TRUE(endNow());
  EXPECT_EQ(window.header()->errorText(), failure);
  bool refreshed = false;
  policy.refresh([&] { refreshed = true; });
  ASSERT_TRUE(WaitFor([&] { return refreshed; }));
  EXPECT_EQ(window.header()->errorText(), QString::fromStdString(policy.lastError()->message));
  ASSERT_TRUE(endNow());
  EXPECT_EQ(window.header()->errorText(), failure);
}

// The kept File Rules tab keeps only its rows: what the user did in it (the
// path test, the open groups, the selected row and the row in inline edit)
// starts anew when another section was chosen in between, and stays while
// the window itself is only hidden.
TEST_F(MainWindowTest, TheKeptFileRulesTabStartsItsTestGroupsAndEditAnew) {
  LocalPolicy p;
  auto rule = [](std::string id, std::string path, std::optional<std::string> pack) {
    FileRule r;
    r.id = std::move(id);
    r.path = std::move(path);
    r.action = RuleAction::deny;
    if (pack) {
      r.vendorGroup = *pack;
      r.vendorGroupLabel = "Acme";
    }
    return r;
  };
  p.fileRules = {rule("a", "/Users/a/x/**", std::nullopt), rule("p1", "/Users/a/.aws/**", "acme"),
                 rule("p2", "/Users/a/.kube/**", "acme")};
  PolicyViewModel policy(PolicyViewModel::Options{scene_.socketPath(), {}, {}});
  ASSERT_TRUE(Load(policy, p));
  MainWindow window(*model_, tokens::Scheme::light);
  window.show();
  model_->setSection(MainSection::fileRules);
  auto* tab = qobject_cast<FileRulesSection*>(window.detail());
  ASSERT_TRUE(tab);
  ASSERT_TRUE(WaitFor([&] { return tab->isVisible() && tab->list()->rowWidget("user:a") != nullptr; }));
  const QPointer<QWidget> row = tab->list()->rowWidget("user:a");
  QTest::keyClicks(tab->testBar()->field(), "/Users/a/x/y");
  tab->model().toggleExpanded(*p.fileRules[1].groupKey());
  tab->list()->setEditingRowID("user:a");
  ASSERT_EQ(tab->model().testInput(), "/Users/a/x/y");
  ASSERT_EQ(tab->model().expandedGroupKeys().size(), 1u);
  ASSERT_EQ(tab->list()->editingRowID(), "user:a");

  model_->setSection(MainSection::processRules);
  model_->setSection(MainSection::fileRules);
  ASSERT_EQ(window.detail(), tab);
  EXPECT_EQ(tab->list()->rowWidget("user:a"), row.data());
  EXPECT_EQ(tab->model().testInput(), "");
  EXPECT_EQ(tab->testBar()->input(), "");
  EXPECT_EQ(tab->model().testOperation(), FileOperation::any);
  EXPECT_TRUE(tab->model().expandedGroupKeys().empty());
  EXPECT_EQ(tab->list()->editingRowID(), std::nullopt);
  EXPECT_EQ(tab->list()->selectedRowID(), std::nullopt);
  EXPECT_FALSE(tab->model().hit().has_value());

  QTest::keyClicks(tab->testBar()->field(), "/Users/a/x/y");
  window.hide();
  window.show();
  EXPECT_EQ(tab->model().testInput(), "/Users/a/x/y");
}

// The rule sections' dialogs belong to the window, which stays when another
// section is chosen: the section that goes takes its open dialog off the
// screen with it, not only later out of memory.
TEST_F(MainWindowTest, ASectionThatGoesTakesItsOpenDialogOffTheScreen) {
  LocalPolicy p;
  ProcessRule process;
  process.id = "p";
  process.agent = "*";
  process.app = "/usr/bin/curl";
  process.action = RuleAction::deny;
  p.processRules = {process};
  NetworkRule network;
  network.id = "n";
  network.action = RuleAction::deny;
  network.destinations = {Destination::make(DestKind::host, "example.com", 443, 443, NetProto::tcp)};
  p.networkRules = {network};
  PolicyViewModel policy(PolicyViewModel::Options{scene_.socketPath(), {}, {}});
  ASSERT_TRUE(Load(policy, p));
  MainWindow window(*model_, tokens::Scheme::light);
  window.show();
  for (MainSection section : {MainSection::processRules, MainSection::networkRules}) {
    SCOPED_TRACE(static_cast<int>(section));
    model_->setSection(section);
    const QPointer<QWidget> tab = window.detail();
    QAbstractButton* viewJson = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      for (QAbstractButton* b : tab->findChildren<QAbstractButton*>()) {
        if (b->text() == QLatin1String("View JSON") && b->isVisible()) viewJson = b;
      }
      return viewJson != nullptr;
    }));
    QTest::mouseClick(viewJson, Qt::LeftButton);
    QPointer<JsonViewerDialog> dialog;
    ASSERT_TRUE(WaitFor([&] {
      for (JsonViewerDialog* d : window.findChildren<JsonViewerDialog*>()) {
        if (d->isVisible()) dialog = d;
      }
      return dialog != nullptr;
    }));
    bool shownWhenTheSectionWent = true;
    QObject::connect(tab, &QObject::destroyed, [&] { shownWhenTheSectionWent = dialog && dialog->isVisible(); });
    model_->setSection(MainSection::aiTools);
    ASSERT_TRUE(WaitFor([&] { return tab.isNull(); }));
    EXPECT_FALSE(shownWhenTheSectionWent);
    EXPECT_TRUE(WaitFor([&] { return dialog.isNull(); }));
  }
}

TEST_F(MainWindowTest, StoppedDaemonDisablesTheBreakGlassButton) {
  StatusViewModel::Options o;
  o.socketPath = dir_.path() + "/no.sock";
  StatusViewModel offline(prefs_, o);
  BreakGlassViewModel bg(o.socketPath);
  EventsViewModel events(o.socketPath);
  MainWindowModel model(offline, bg, events);
  MainWindow window(model, tokens::Scheme::light);
  window.show();
  EXPECT_EQ(window.header()->daemonText(), "Daemon stopped");
  EXPECT_FALSE(window.header()->breakGlassButton()->isHidden());
  EXPECT_FALSE(window.header()->breakGlassButton()->isEnabled());
}

struct LogLines {
  LogLines() {
    SetAppLogSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~LogLines() { SetAppLogSink({}); }
  bool has(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  std::vector<std::string> lines;
};

TEST(AppDelegate, LaunchDecisionOpensSetupOnlyWhileTheGateIsClosed) {
  // Long enough that nothing settles between the launch and the two reopens
  // below, which run without the event loop.
  AppDelegateTiming fast{std::chrono::milliseconds(60), std::chrono::milliseconds(10)};
  for (bool gate : {false, true}) {
    LogLines log;
    int setups = 0, mains = 0;
    AppDelegate::Surfaces s;
    s.gateOpen = [&] { return gate; };
    s.showSetup = [&] { ++setups; };
    s.showMain = [&] { ++mains; };
    AppDelegate delegate(false, s, fast);
    delegate.applicationDidFinishLaunching();
    // Reopens before the decision are held and folded into one.
    delegate.handleReopen();
    delegate.handleReopen();
    EXPECT_FALSE(delegate.launchSettled());
    ASSERT_TRUE(WaitFor([&] { return delegate.launchSettled(); }));
    if (!gate) {
      EXPECT_TRUE(log.has("SetupAutoOpen: launch decision resolved=true gateOpen=false \u2192 open"));
      EXPECT_EQ(setups, 2);  // the auto-open and the one held reopen
      EXPECT_TRUE(delegate.setupAutoOpened());
    } else {
      EXPECT_TRUE(log.has("SetupAutoOpen: launch decision resolved=true gateOpen=true \u2192 skip"));
      EXPECT_EQ(setups, 0);
      EXPECT_EQ(mains, 1);
    }
  }
}

TEST(AppDelegate, ReopenBringsUpTheMainWindowOrFallsBackToThePopover) {
  AppDelegateTiming fast{std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(10),
                         std::chrono::milliseconds(20)};
  struct Case {
    const char* name;
    bool mainComesUp;
    bool popoverShown;
  };
  for (Case c : {Case{"main comes up", true, true}, Case{"main never shows", false, false},
                 Case{"main never shows, popover already up", false, true}}) {
    SCOPED_TRACE(c.name);
    QWidget mainWindow;
    std::vector<ActivationPolicy> policies;
    int mains = 0, popovers = 0, dismissed = 0;
    AppDelegate::Surfaces s;
    s.gateOpen = [] { return true; };
    s.showMain = [&] {
      ++mains;
      if (c.mainComesUp) mainWindow.show();
    };
    s.showPopover = [&] { ++popovers; };
    s.popoverVisible = [&] { return c.popoverShown; };
    s.dismissPopover = [&] { ++dismissed; };
    s.setActivationPolicy = [&](ActivationPolicy p) { policies.push_back(p); };
    AppDelegate delegate(true, s, fast);
    bool checked = false;
    QObject::connect(&delegate, &AppDelegate::reopenFallbackChecked, [&] { checked = true; });
    delegate.applicationDidFinishLaunching();
    delegate.handleReopen();
    EXPECT_EQ(mains, 1);
    EXPECT_EQ(dismissed, c.popoverShown ? 1 : 0);
    ASSERT_FALSE(policies.empty());
    EXPECT_EQ(policies.front(), ActivationPolicy::regular);
    ASSERT_TRUE(WaitFor([&] { return checked; }));
    if (c.mainComesUp) {
      EXPECT_EQ(policies.size(), 1u);
      EXPECT_EQ(popovers, 0);
      EXPECT_TRUE(mainWindow.isVisible());
    } else {
      EXPECT_EQ(policies.back(), ActivationPolicy::accessory);
      EXPECT_EQ(popovers, c.popoverShown ? 0 : 1);  // an open popover is left as it is
    }
  }
}

// Unknown, the launch waits; the extension state's answer that it is not
// activated ends the wait long before the deadline.
TEST(AppDelegate, ExtensionKnownNotActivatedDecidesWithoutWaiting) {
  struct Recording : mac::SystemExtensionManager {
    void submit(std::shared_ptr<mac::SystemExtensionRequest> r) override { requests.push_back(std::move(r)); }
    std::vector<std::shared_ptr<mac::SystemExtensionRequest>> requests;
  };
  auto manager = std::make_shared<Recording>();
  SystemExtensionState extension(SystemExtensionState::Deps{manager, {}, 60000});
  AppDelegate::Surfaces s;
  s.seFailedOrNotActivated = [&] { return extension.isFailedOrNotActivated(); };
  AppDelegate delegate(false, s, {std::chrono::hours(1), std::chrono::milliseconds(20)});
  delegate.applicationDidFinishLaunching();
  EXPECT_FALSE(delegate.launchSettled());
  extension.refresh();
  manager->requests.back()->delegate()->foundProperties(*manager->requests.back(), {});
  ASSERT_TRUE(WaitFor([&] { return delegate.launchSettled(); }));
  EXPECT_EQ(extension.status().kind, SystemExtensionState::Status::Kind::notActivated);

  LogLines log;
  AppDelegate dev(true, {});
  dev.applicationDidFinishLaunching();
  EXPECT_TRUE(dev.launchSettled());
  EXPECT_TRUE(log.has("SetupAutoOpen: skipping launch auto-open (dev/test bundle)"));
}

TEST(AppDelegate, QuitGuard) {
  using Choice = AppDelegate::QuitChoice;
  using Reply = AppDelegate::QuitReply;
  AppDelegate d(true, {});
  int asked = 0;
  auto ask = [&](Choice c) {
    return [&asked, c] {
      ++asked;
      return c;
    };
  };
  EXPECT_EQ(d.applicationShouldTerminate(ask(Choice::cancel), {}), Reply::terminateNow);  // no hooks
  bool dirty = false;
  d.dirtyChecker = [&] { return dirty; };
  EXPECT_EQ(d.applicationShouldTerminate(ask(Choice::cancel), {}), Reply::terminateNow);
  EXPECT_EQ(asked, 0);
  dirty = true;
  EXPECT_EQ(d.applicationShouldTerminate(ask(Choice::cancel), {}), Reply::cancel);
  int discarded = 0;
  d.discardHandler = [&] { ++discarded; };
  EXPECT_EQ(d.applicationShouldTerminate(ask(Choice::discard), {}), Reply::terminateNow);
  EXPECT_EQ(discarded, 1);
  std::optional<bool> answer;
  EXPECT_EQ(d.applicationShouldTerminate(ask(Choice::save), [&](bool q) { answer = q; }), Reply::later);
  EXPECT_EQ(answer, false);  // no save action: keep running
  d.saveHandler = [](std::function<void(bool)> done) { done(true); };
  EXPECT_EQ(d.applicationShouldTerminate(ask(Choice::save), [&](bool q) { answer = q; }), Reply::later);
  EXPECT_EQ(answer, true);
}

}  // namespace
}  // namespace vantorell::menu
