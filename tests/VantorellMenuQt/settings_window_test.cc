// The settings window and its panes on the offscreen platform, against a
// scripted daemon: the frame and sidebar, the manual update check, the
// retention push, deleting the event history, the break-glass dialog, and
// the typed preferences.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <rapidjson/document.h>

#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <mutex>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/AppAppearance.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/EventRetentionPush.h"
#include "VantorellMenu/ViewModels/ManualUpdateCheck.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/PillToggle.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Modals/BreakGlassDialog.h"
#include "VantorellMenu/Views/Modals/SheetFrame.h"
#include "VantorellMenu/Views/Settings/SettingsBlocks.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
#include "VantorellMenu/Views/Settings/SettingsWindow.h"
#include "support/AppPaletteGuard.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/FakeDaemon.h"
#include "support/PaintedColour.h"
#include "support/ScriptedLAContext.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

using testing::AppPaletteGuard;
using testing::FakeDaemon;
using testing::FakeDaemonScript;
using testing::WaitFor;

// Answers each verb with the text set for it; "status" from a queue whose
// last element repeats.
class VerbDaemon {
 public:
  // Installs one callback as the default script, so what set() and setStatuses() store later
  // applies from the next request on. The callback and the setters share replies and statuses
  // under mu, which lets a test change them while the daemon is answering.
  VerbDaemon() {
    daemon.setDefault(FakeDaemonScript().respond([this](const std::string& request) {
      rapidjson::Document d;
      d.Parse(request.c_str());
      // A request that is not an object or has no cmd gives an empty verb, which falls through to
      // the unknown-command reply unless a test set a reply for the empty verb.
      std::string verb = d.IsObject() && d.HasMember("cmd") ? d["cmd"].GetString() : "";
      std::lock_guard<std::mutex> lock(mu);
      if (verb == "status" && !statuses.empty()) {
        std::string s = statuses.front();
        // The last element is never erased, so the queue cannot run dry once filled. With {12, 12,
        // 12, 13} the fourth read gets 13, and so does any read after it. With no queue set,
        // "status" is looked up in replies like any other verb.
        if (statuses.size() > 1) statuses.erase(statuses.begin());
        return s;
      }
      auto it = replies.find(verb);
      return it == replies.end() ? std::string(R"({"error":"unknown command"})") : it->second;
    }));
  }
  void set(const std::string& verb, std::string reply) {
    std::lock_guard<std::mutex> lock(mu);
    replies[verb] = std::move(reply);
  }
  void setStatuses(std::vector<std::string> s) {
    std::lock_guard<std::mutex> lock(mu);
    statuses = std::move(s);
  }
  // Matches on text, not on parsed JSON: the request has to be written without spaces around the
  // colon. The whole request texts are returned, so a caller can count them or look into them.
  std::vector<std::string> requestsFor(const std::string& verb) const {
    std::vector<std::string> out;
    for (const auto& r : daemon.requests()) {
      if (r.find("\"cmd\":\"" + verb + "\"") != std::string::npos) out.push_back(r);
    }
    return out;
  }
  FakeDaemon daemon;
  std::mutex mu;
  std::map<std::string, std::string> replies;
  std::vector<std::string> statuses;
};

// Builds a status reply around the three values the manual check's tests vary: the pull counter,
// whether the last pull succeeded, and whether checks are on. Passing checkOn as false scripts
// checks being turned off while one is waited for.
std::string Status(uint64_t seq, bool lastOk, bool checkOn = true) {
  return R"({"working_mode":1,"break_glass":false,"policy_version":0,"device_uid":"dev-1","heartbeat_interval":60,)"
         R"("enrolled":false,"daemon_version":"1.3.0","standalone":true,"update_check_enabled":)" +
         std::string(checkOn ? "true" : "false") + R"(,"update_feed_pull_seq":)" + std::to_string(seq) +
         R"(,"update_feed_last_ok":)" + (lastOk ? "true" : "false") + "}";
}

// Deps on the scripted daemon and a clock that moves only when slept on.
ManualUpdateCheck::Deps FakeClockDeps(VerbDaemon& d, double* clock) {
  // The production dependencies stay in place for the talk with the daemon, so the real requests
  // go over the socket. The callback that yields the result is fixed to version 1.2.3, and only
  // the time functions are replaced below.
  ManualUpdateCheck::Deps deps = ManualUpdateCheck::productionDeps(d.daemon.socketPath(), [] {
    return ManualCheckResult::upToDate("1.2.3");
  });
  deps.now = [clock] { return *clock; };
  // Nanoseconds become seconds: a sleep of 1000000000 moves the clock by 1.0 and returns at once,
  // so a long wait costs the test no real time. The clock's variable has to outlive the check.
  deps.sleep = [clock](uint64_t ns) { *clock += static_cast<double>(ns) / 1e9; };
  return deps;
}

// The request is answered with counter 12, so a status that still says 12 is from before the pull.
// Three such reads are followed by 13, which ends the wait. The clock goes from 100 to 103: three
// seconds slept across four reads.
TEST(ManualUpdateCheck, WaitsForTheNextPullThenReadsTheResult) {
  VerbDaemon d;
  d.set("check_updates_now", R"({"ok":true,"queued":true,"seq":12})");
  d.setStatuses({Status(12, true), Status(12, true), Status(12, true), Status(13, true)});
  double clock = 100;
  ManualUpdateCheck check(FakeClockDeps(d, &clock));
  bool done = false;
  check.run([&] { done = true; });
  EXPECT_TRUE(check.isChecking());
  EXPECT_EQ(check.line(), "Checking for updates\u2026");
  check.run();  // a second press while one runs does nothing
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ(check.line(), "Orvane is up to date (version 1.2.3).");
  EXPECT_FALSE(check.isChecking());
  EXPECT_EQ(d.requestsFor("status").size(), 4u);
  // Had the second run() been accepted, its request would show here as a second one.
  EXPECT_EQ(d.requestsFor("check_updates_now").size(), 1u);
  EXPECT_DOUBLE_EQ(clock, 103);
}

// Runs each row to its end and compares the line shown. A row with no statuses expects an answer
// from the first reply alone: a refusal, a reply without seq, which gives no counter to wait on,
// or "recent", which goes straight to the result. The rows with statuses end by the deadline, by a
// failed pull at counter 13, or by checks being turned off while the counter stands at 12.
TEST(ManualUpdateCheck, OutcomesWithoutAResult) {
  struct Case {
    std::string reply;
    std::vector<std::string> statuses;
    std::string line;
  } cases[] = {
      {R"({"ok":true,"queued":true,"seq":12})", {Status(12, true)}, "Orvane isn't responding. Try again in a moment."},
      {R"({"ok":false,"code":"E_UPDATE_CHECK_OFF","error":"update_check_disabled"})", {}, "Update checks are turned off."},
      {R"({"ok":false,"code":"E_MANAGED","error":"managed_by_org"})", {}, "Orvane isn't responding. Try again in a moment."},
      {R"({"ok":true,"queued":true})", {}, "Orvane isn't responding. Try again in a moment."},
      {R"({"ok":true,"queued":true,"seq":12})", {Status(12, true), Status(13, false)},
       "Couldn't check for updates. Check your internet connection and try again."},
      {R"({"ok":true,"queued":true,"seq":12})", {Status(12, true), Status(12, true, false)},
       "Update checks are turned off."},
      {R"({"ok":true,"recent":true,"seq":12})", {}, "Orvane is up to date (version 1.2.3)."},
  };
  for (const auto& c : cases) {
    // Each row has its own daemon and clock, so neither a leftover status nor time already slept
    // reaches the next row.
    VerbDaemon d;
    d.set("check_updates_now", c.reply);
    if (!c.statuses.empty()) d.setStatuses(c.statuses);
    double clock = 0;
    ManualUpdateCheck check(FakeClockDeps(d, &clock));
    bool done = false;
    check.run([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; })) << c.reply;
    EXPECT_EQ(check.line(), c.line) << c.reply;
  }
  // The counter that never moves: about one poll a second, then the deadline.
  VerbDaemon stuck;
  stuck.set("check_updates_now", R"({"ok":true,"queued":true,"seq":12})");
  stuck.setStatuses({Status(12, true)});
  double clock = 0;
  ManualUpdateCheck check(FakeClockDeps(stuck, &clock));
  bool done = false;
  check.run([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  // At the pace seen in the first test, one second slept between two reads, 26 reads span 25
  // seconds of the fake clock: one at zero and one after each second.
  EXPECT_EQ(stuck.requestsFor("status").size(), 26u);
  // The injected result is up to date in every run above, so the remaining kinds are put to
  // lineFor directly. A default-constructed result reads as information that could not be
  // understood.
  EXPECT_EQ(ManualUpdateCheck::lineFor({ManualCheckResult::Kind::available, "2.0", {}, "abc"}),
            "Orvane 2.0 is available. Click the Orvane icon in the menu bar to install it.");
  EXPECT_EQ(ManualUpdateCheck::lineFor({ManualCheckResult::Kind::needsMacOS, "2.0", "15", {}}),
            "Orvane 2.0 needs macOS 15 or later.");
  EXPECT_EQ(ManualUpdateCheck::lineFor({}), "Couldn't read the update information. Try again later.");
}

// Wires the settings panes to one scripted daemon: the status and events models, the retention
// push and the services all use the same socket path. The status model is not started here, so a
// pane sees no daemon status until a test calls start() or fetchStatus(). Windows and panes take
// services_, which a test may alter before building them.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    StatusViewModel::Options o;
    o.socketPath = scene_.socketPath();
    // A short poll lets a status changed in mid-test reach the panes well within a WaitFor.
    o.pollInterval = std::chrono::milliseconds(10);
    status_ = std::make_unique<StatusViewModel>(prefs_, o);
    EventsViewModel::Options events;
    events.socketPath = scene_.socketPath();
    events.authContext = presence_.factory();
    events.authorization = std::make_shared<FakeAuthorizationServices>();
    events_ = std::make_unique<EventsViewModel>(std::move(events));
    push_ = std::make_unique<EventRetentionPush>(scene_.socketPath());
    PreferencesStore::Effects effects;
    // The store itself does not talk to the daemon: this effect carries a changed retention from
    // the preferences to the push. It reaches push_ through the fixture when called, so push_ has
    // to exist by the time a preference changes.
    effects.pushEventRetention = [this](int64_t days) { push_->push(days); };
    prefs_.setEffects(effects);
    // These are plain pointers; the fixture keeps ownership, and anything built from services_
    // must be gone before the fixture is.
    services_.prefs = &prefs_;
    services_.status = status_.get();
    services_.events = events_.get();
    services_.retention = push_.get();
    services_.authorization = std::make_shared<FakeAuthorizationServices>();
    services_.socketPath = scene_.socketPath();
  }

  // The order of these members matters. The store takes its path from dir_, and the models use the
  // store and the daemon's socket, so they are declared later and destroyed earlier.
  testsupport::TempDir dir_;
  testing::DaemonScene scene_;
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
  // Stands in for the presence prompt of the events model. A test that means to get through a
  // deletion pushes an answer first, and record() afterwards tells which prompts were put up.
  ScriptedLAContextFactory presence_;
  std::unique_ptr<StatusViewModel> status_;
  std::unique_ptr<EventsViewModel> events_;
  std::unique_ptr<EventRetentionPush> push_;
  SettingsServices services_;
};

TEST_F(SettingsTest, FrameSidebarAndStatusCard) {
  SettingsWindow window(services_, tokens::Scheme::light);
  window.show();
  EXPECT_EQ(window.minimumSize(), QSize(720, 480));
  // Asking for less than the minimum must leave the width at 720 or more, since the sidebar alone
  // takes 196 of it.
  window.resize(500, 300);
  EXPECT_GE(window.width(), 720);
  EXPECT_EQ(window.sidebar()->titles(),
            (std::vector<QString>{"Appearance", "General", "Break-glass", "Privacy", "About"}));
  EXPECT_EQ(window.sidebar()->width(), 196);
  EXPECT_NE(qobject_cast<AppearancePane*>(window.currentPane()), nullptr);
  // Nothing has polled yet, so the card says offline even though the scripted daemon is there. It
  // changes only once start() brings in a status.
  EXPECT_EQ(window.sidebar()->statusLabel(), "daemon offline");
  status_->start();
  ASSERT_TRUE(WaitFor([&] { return window.sidebar()->statusLabel() == "daemon running"; }));

  window.resize(1200, 600);
  window.sidebar()->clickRow(SettingsPane::about);
  QApplication::processEvents();
  auto* about = qobject_cast<AboutPane*>(window.currentPane());
  ASSERT_NE(about, nullptr);
  // In a window 1200 wide the pane's column stays within 620, so the text lines do not grow with
  // the window.
  EXPECT_LE(about->parentWidget()->width(), 620);
  EXPECT_EQ(about->versionLine(), "Version unknown");
  for (SettingsPane pane : kSettingsPanes) {
    window.sidebar()->clickRow(pane);
    EXPECT_EQ(window.selection(), pane);
  }
}

// The pane area lies on the window's alternate surface (the groups' cards on
// the plain one stand out from it) and the divider is a border-coloured line,
// in the scheme the window opened in and after a switch while open.
TEST_F(SettingsTest, PaneAreaAndDividerTakeTheSchemesColours) {
  // Two opening schemes, each shown as opened and then switched, make four combinations. Both
  // directions are needed: a colour fixed when the window is built would pass in the scheme it
  // opened in and fail after the switch.
  for (tokens::Scheme opened : {tokens::Scheme::light, tokens::Scheme::dark}) {
    SettingsWindow window(services_, opened);
    window.resize(820, 560);
    window.show();
    const tokens::Scheme other = opened == tokens::Scheme::light ? tokens::Scheme::dark : tokens::Scheme::light;
    for (tokens::Scheme scheme : {opened, other}) {
      ThemePalette::apply(&window, scheme);
      const ThemePalette theme(scheme);
      QImage shot;
      // The image is taken again on each try, because a repaint after the switch need not have
      // happened yet. The point (600, 540) lies in a window of 820 by 560, right of the sidebar
      // and close to the bottom, so it shows the pane area's background.
      ASSERT_TRUE(WaitFor([&] {
        shot = window.grab().toImage();
        return shot.pixelColor(600, 540) == ToQColor(theme.surface().bgAlt);
      })) << "opened " << static_cast<int>(opened) << " shown " << static_cast<int>(scheme) << ": "
          << shot.pixelColor(600, 540).name().toStdString();
      // The sidebar covers the columns from 0 to its width less one, so the column at its width is
      // the first one beside it, where the divider is drawn.
      QColor divider = shot.pixelColor(window.sidebar()->width(), 300);
      // The border colour is compared as painted over the alternate surface rather than as the
      // bare token, since a translucent border takes on what lies beneath it. The tolerance of 2
      // leaves room for rounding in the blend.
      EXPECT_TRUE(testing::NearColour(divider, testing::PaintedOver(theme.surface().bgAlt, theme.text().border), 2))
          << divider.name().toStdString();
    }
  }
}

// A longer retention goes at once; a shorter one deletes stored events, so
// it waits for Apply and goes with the policy-write right.
TEST_F(SettingsTest, RetentionChangeIsPushedToTheDaemon) {
  // The preference and the daemon both start at 6 days, so the first step up to 7 is a longer
  // retention and the later steps down are shorter ones.
  prefs_.setInteger(PreferencesStore::key("eventRetentionDays"), 6);
  scene_.setStatus(R"("event_retention_days":6,"event_retention_managed":false)");
  scene_.setReply("set_event_retention", R"({"ok":true,"days":5,"managed":false})");
  status_->start();
  ASSERT_TRUE(WaitFor([&] { return status_->status() && status_->status()->eventRetentionDays == 6; }));
  PrivacyPane pane(services_);
  EXPECT_EQ(pane.retention()->text(), "6 days");
  EXPECT_FALSE(pane.applyRetention()->isVisibleTo(&pane));
  QTest::mouseClick(pane.retention()->upButton(), Qt::LeftButton);
  EXPECT_EQ(prefs_.eventRetentionDays(), 7);
  ASSERT_TRUE(scene_.daemon().waitForRequests(1, std::chrono::seconds(5)));
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("set_event_retention") == 1; }));
  bool found = false;
  for (auto r : scene_.daemon().requests()) {
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    // The whole line is compared, not a part of it, so an auth_ref sent along with a longer
    // retention would fail the test. Line ends are stripped first because they are not part of the
    // request's JSON.
    found |= r == R"({"cmd":"set_event_retention","days":7})";
  }
  EXPECT_TRUE(found) << scene_.daemon().lastRequestLine();
  // The daemon now reports 7 days, which is what the steps down are measured against.
  scene_.setStatus(R"("event_retention_days":7,"event_retention_managed":false)");
  ASSERT_TRUE(WaitFor([&] { return status_->status() && status_->status()->eventRetentionDays == 7; }));

  // Two steps take the stepper from 7 to 5 while the stored preference stays at 7 and the request
  // count at 1. The shown value is therefore a draft of the pane's own until Apply is pressed.
  QTest::mouseClick(pane.retention()->downButton(), Qt::LeftButton);
  QTest::mouseClick(pane.retention()->downButton(), Qt::LeftButton);
  EXPECT_EQ(pane.retention()->text(), "5 days");
  EXPECT_TRUE(pane.applyRetention()->isVisibleTo(&pane));
  EXPECT_EQ(pane.retentionRow()->hint(),
            "A shorter retention deletes older events: applying it asks for an administrator\u2019s password.");
  EXPECT_EQ(prefs_.eventRetentionDays(), 7);
  EXPECT_EQ(scene_.requestsFor("set_event_retention"), 1u);
  QTest::mouseClick(pane.applyRetention(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("set_event_retention") == 2; }));
  // The choice is stored as a result of the applied request, so it has to be waited for. A
  // preference written at the click would already claim a retention the daemon might still refuse.
  ASSERT_TRUE(WaitFor([&] { return prefs_.chosenEventRetentionDays() == 5; }));
  // The second request differs from the first in carrying an authorization reference beside the
  // days.
  EXPECT_EQ(scene_.requestsFor("set_event_retention", R"("days":5,"auth_ref":")"), 1u);
  EXPECT_FALSE(pane.applyRetention()->isVisibleTo(&pane));
  // The stepper keeps to 1…365.
  prefs_.setInteger(PreferencesStore::key("eventRetentionDays"), 365);
  // A new pane is built so that the stepper starts from the stored 365. The step up from there has
  // to leave the preference as it is.
  PrivacyPane top(services_);
  top.retention()->upButton()->click();
  EXPECT_EQ(prefs_.eventRetentionDays(), 365);
}

// The retention row says what the daemon holds, which the stepper follows
// once the daemon's value is taken into the preferences.
TEST_F(SettingsTest, RetentionRowShowsWhatTheDaemonHolds) {
  // Each argument may be left out as nullopt, for a daemon that does not report that value. By
  // default the retention is unmanaged and no limit is reported.
  const auto holding = [](std::optional<int64_t> days, std::optional<bool> managed = false,
                          std::optional<int64_t> limit = std::nullopt) {
    DaemonStatus s;
    s.eventRetentionDays = days;
    s.eventRetentionManaged = managed;
    s.dbRetentionDaysLimit = limit;
    return s;
  };
  // Without a reported number of days there is nothing to say, so the hint is empty. One day takes
  // the singular, and zero means that nothing is removed by age. Under management the limit is
  // what counts: 90 days with a limit of 30 reads as 30.
  struct Case {
    DaemonStatus status;
    QString hint;
  } cases[] = {
      {holding(std::nullopt), ""},
      {holding(90), "Orvane keeps events for 90 days."},
      {holding(1), "Orvane keeps events for 1 day."},
      {holding(0), "Orvane removes no events by age until it has your choice."},
      {holding(90, true, 30), "Set by your organisation: Orvane keeps events for 30 days."},
  };
  for (const Case& c : cases) EXPECT_EQ(PrivacyPane::retentionHint(&c.status), c.hint);
  // A null status is the state before the first answer from the daemon, and gives no hint either.
  EXPECT_EQ(PrivacyPane::retentionHint(nullptr), "");

  PrivacyPane pane(services_);
  // With neither a stored choice nor a status, the stepper starts from the default of 30. It has
  // to move to 45 in the open pane once the status arrives.
  EXPECT_EQ(pane.retention()->text(), "30 days");
  scene_.setStatus(R"("event_retention_days":45,"event_retention_managed":false,"db_retention_days_limit":45)");
  status_->start();
  ASSERT_TRUE(WaitFor([&] { return pane.retentionRow()->hint() == "Orvane keeps events for 45 days."; }));
  // No choice of the application's own: what the daemon keeps, not the default.
  EXPECT_TRUE(WaitFor([&] { return pane.retention()->text() == "45 days"; }));
}

// Preferences that could not be read hold no choice: the retention row shows
// what the daemon keeps, never the application's default.
TEST_F(SettingsTest, UnreadablePreferencesShowTheDaemonsRetention) {
  const std::string path = dir_.path() + "/broken.json";
  testsupport::WriteFileText(path, "{ not json");
  PreferencesStore broken(path);
  // Only what is built from services_ afterwards sees the unreadable store; the status model keeps
  // the fixture's own. The local store is declared before the pane, so it outlives it.
  services_.prefs = &broken;
  scene_.setStatus(R"("event_retention_days":45,"event_retention_managed":false,"db_retention_days_limit":45)");
  status_->start();
  // The status is in before the pane is built, so the very first text has to be 45 and a default
  // shown for a moment would be caught.
  ASSERT_TRUE(WaitFor([&] { return status_->status() && status_->status()->eventRetentionDays == 45; }));
  PrivacyPane pane(services_);
  EXPECT_EQ(pane.retention()->text(), "45 days");
}

// A daemon that could not read its retention keeps every event: with no
// choice stored, the stepper's value is not taken for what it holds; Apply
// is offered for it, and once the daemon takes it the hint says so.
TEST_F(SettingsTest, ARetentionNotReadOffersApplyForWhatIsShown) {
  // Zero days alone would give the hint about waiting for a choice. The "unreadable" status beside
  // it is what turns the hint into the one about applying the retention again.
  scene_.setStatus(R"("event_retention_days":0,"event_retention_status":"unreadable","event_retention_managed":false)");
  scene_.setReply("set_event_retention", R"({"ok":true,"days":30,"managed":false})");
  status_->start();
  ASSERT_TRUE(WaitFor([&] { return status_->status() && status_->status()->eventRetentionDays == 0; }));
  // Makes sure that the 30 shown below is the default and not a stored choice; otherwise the test
  // would pass for another reason.
  ASSERT_FALSE(prefs_.chosenEventRetentionDays());
  PrivacyPane pane(services_);
  EXPECT_EQ(pane.retention()->text(), "30 days");
  EXPECT_TRUE(pane.applyRetention()->isVisibleTo(&pane));
  EXPECT_EQ(pane.retentionRow()->hint().toStdString(),
            "Orvane couldn\u2019t read your retention back, so it keeps every event until you apply your 30 days "
            "again: applying it asks for an administrator\u2019s password.");
  QTest::mouseClick(pane.applyRetention(), Qt::LeftButton);
  // The stepper was not touched, yet its 30 days go out with an authorization reference: going
  // from keeping everything to 30 days can delete events, like any shorter retention.
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("set_event_retention", R"("days":30,"auth_ref":")") == 1; }));
  ASSERT_TRUE(WaitFor([&] { return !pane.applyRetention()->isVisibleTo(&pane); }));
  EXPECT_EQ(pane.retentionRow()->hint(), "Orvane keeps events for 30 days.");
  EXPECT_EQ(prefs_.chosenEventRetentionDays(), 30);
}

// Preferences that could not be read are said above every pane, with where
// the file went once it was kept aside.
TEST_F(SettingsTest, UnreadablePreferencesAreSaidAboveThePanes) {
  const std::string path = dir_.path() + "/broken.json";
  testsupport::WriteFileText(path, "{ not json");
  PreferencesStore broken(path);
  services_.prefs = &broken;
  // The notice depends on the store passed in, and the fixture's readable one gives an empty text.
  EXPECT_EQ(SettingsWindow::unreadablePreferencesNotice(prefs_), "");
  SettingsWindow window(services_, tokens::Scheme::light);
  auto* notice = window.findChild<QLabel*>("unreadablePreferences");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(),
            "Your settings could not be read (not a JSON object), so the defaults are shown. The file stays as it "
            "is until you change a setting; then it is kept beside the new one.");
  // The first changed setting is what makes the store write. The unreadable file is moved beside
  // the new one at that point, which is why the text further down names a path ending in
  // ".unreadable".
  broken.setDensity("compact");
  window.sidebar()->clickRow(SettingsPane::privacy);
  // The label is looked up again instead of reused, so the test does not rely on the old one
  // living through the change of pane.
  notice = window.findChild<QLabel*>("unreadablePreferences");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text().toStdString(), "Your settings could not be read (not a JSON object), so the defaults were "
                                          "shown. The unreadable file is kept as " + path + ".unreadable.");
}

// Answers each modal alert as it appears: records its texts and clicks the
// button named for its object name (or presses Return when none).
struct AlertDriver {
  // The timer answers from the event loop, so it works even where the click that opens an alert
  // does not return until the alert is closed. An alert that stays open is recorded again on the
  // next tick, so an exact count in seen also shows that each answer closed its alert.
  explicit AlertDriver(std::map<QString, QString> script) : answers(std::move(script)) {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Qt creates this label only when an informative text is set. Its absence is therefore no
      // failure, and the alert's main text alone decides whether it counts as plain.
      auto* info = box->findChild<QLabel*>("qt_msgbox_informativelabel");
      // Everything is copied before the answer is given, because the box may be gone after it.
      seen.push_back({box->objectName(), box->text(), box->informativeText(),
                      box->textFormat() == Qt::PlainText && (!info || info->textFormat() == Qt::PlainText)});
      // The count is checked first so that an alert without an answer does not get an empty entry
      // added to the map by the lookup.
      QString answer = answers.count(box->objectName()) ? answers[box->objectName()] : QString();
      if (answer.isEmpty()) {
        // Return presses the default button, which makes an empty script a test of what the
        // default does.
        QTest::keyClick(box, Qt::Key_Return);
        return;
      }
      for (QAbstractButton* b : box->buttons()) {
        // The caption has to match exactly. If none does, nothing is pressed and the alert stays
        // up, which shows as a timeout in the waiting test.
        if (b->text() == answer) b->click();
      }
    });
    timer.start();
  }
  struct Seen {
    QString name, text, informative;
    bool plain = false;
  };
  std::map<QString, QString> answers;
  std::vector<Seen> seen;
  // The connection captures this, and it ends with the timer. Being the last member, the timer is
  // destroyed first, so no tick can reach the script or the record after they are gone.
  QTimer timer;
};

// The privacy-policy link reads as part of the install-count hint: on the
// hint's line, right after it, and away from the switch.
TEST_F(SettingsTest, PrivacyPolicyLinkFollowsTheInstallCountHint) {
  PrivacyPane pane(services_);
  pane.resize(560, 400);
  pane.show();
  QApplication::processEvents();
  auto* link = pane.findChild<QPushButton*>("privacyPolicy");
  ASSERT_NE(link, nullptr);
  QLabel* hint = nullptr;
  // The row gives out its hint as text only, so the label is found by comparing texts.
  for (QLabel* l : pane.installCountRow()->findChildren<QLabel*>()) {
    if (l->text() == pane.installCountRow()->hint()) hint = l;
  }
  ASSERT_NE(hint, nullptr);
  // The three widgets may have different parents, so their boxes are brought into the pane's
  // coordinates before they are compared.
  const QRect hintBox(hint->mapTo(&pane, QPoint(0, 0)), hint->size());
  const QRect linkBox(link->mapTo(&pane, QPoint(0, 0)), link->size());
  const QRect switchBox(pane.installCount()->mapTo(&pane, QPoint(0, 0)), pane.installCount()->size());
  EXPECT_LE(std::abs(linkBox.center().y() - hintBox.center().y()), 2);
  EXPECT_LE(hintBox.height(), hint->fontMetrics().lineSpacing() + 1) << "the hint wrapped with room to spare";
  // QRect::right() is the last column inside the box, one less than the edge. A hint ending in
  // column 199 therefore puts the link at 204: one to reach the edge and 4 for the gap.
  EXPECT_EQ(linkBox.left(), hintBox.right() + 1 + 4);
  EXPECT_GT(switchBox.left() - linkBox.right(), 12);
}

TEST_F(SettingsTest, DeletingTheEventHistory) {
  PrivacyPane pane(services_);
  pane.show();
  {
    // Return in the confirmation cancels: nothing is sent.
    AlertDriver driver({});
    QTest::mouseClick(pane.deleteButton(), Qt::LeftButton);
    // Waiting for the modal widget to go as well keeps the driver alive until the alert has
    // closed.
    ASSERT_TRUE(WaitFor([&] { return driver.seen.size() == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(driver.seen[0].text, "Delete all local event history?");
  }
  EXPECT_EQ(scene_.requestsFor("delete_all_events"), 0u);

  // This reply serves the next request only, which is the deletion. The reload that follows it
  // gets the scene's ordinary answer.
  scene_.daemon().enqueue(FakeDaemonScript::reply(R"({"ok":true,"deleted":3})"));
  presence_.push({});
  {
    AlertDriver driver({{"confirmDeleteHistory", "Delete"}, {"deleteHistoryResult", "OK"}});
    QTest::mouseClick(pane.deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return driver.seen.size() == 2; }));
    EXPECT_EQ(driver.seen[1].text, "Event history deleted");
  }
  // The deletion, then the events model's reload.
  std::vector<std::string> sent = scene_.daemon().requests();
  // The index below counts back two from the end, so the size has to be established first. The
  // status model is not polling in this test, so no status request can come between the deletion
  // and the reload.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_NE(sent[sent.size() - 2].find(R"("cmd":"delete_all_events")"), std::string::npos);
  EXPECT_NE(sent[sent.size() - 2].find(R"("auth_ref":")"), std::string::npos);
  EXPECT_EQ(scene_.requestsFor("get_events"), 1u);  // the lists reload after a deletion only
  // There is one prompt for two confirmations: the cancelled one ended before anyone was asked to
  // authenticate.
  EXPECT_EQ(presence_.record().prompts, std::vector<std::string>{"Delete all local event history"});

  // The daemon's detail reads in the user's words, never as markup.
  scene_.daemon().enqueue(
      FakeDaemonScript::reply(R"({"ok":false,"code":"E_STORE_ERROR","error":"event store delete failed <b>"})"));
  // Each deletion uses up a presence answer of its own, so the failing attempt needs another. The
  // refusal comes from the daemon and not from the prompt.
  presence_.push({});
  {
    AlertDriver driver({{"confirmDeleteHistory", "Delete"}, {"deleteHistoryResult", "OK"}});
    QTest::mouseClick(pane.deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return driver.seen.size() == 2; }));
    EXPECT_EQ(driver.seen[1].text, "Delete failed");
    EXPECT_EQ(driver.seen[1].informative, "Orvane couldn't delete its event history. Try again in a moment.");
    // Both of the alert's labels have to be in plain-text format, so that markup in a daemon's
    // message would be shown as characters.
    EXPECT_TRUE(driver.seen[1].plain);
  }
  EXPECT_EQ(scene_.requestsFor("get_events"), 1u);  // the lists reload after a deletion only
  // A failed deletion has to release the button, or the user could not try again without reopening
  // the pane.
  EXPECT_TRUE(pane.deleteButton()->isEnabled());
}

// The open message box of `name`, once it shows.
QMessageBox* OpenAlert(const char* name) {
  QMessageBox* box = nullptr;
  // The wait's result is not used: after a timeout box may be null or may hold an alert with
  // another name. The name is checked again on return, so the caller gets either the alert asked
  // for or null.
  WaitFor([&] {
    box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->objectName() == name;
  });
  return box && box->objectName() == name ? box : nullptr;
}

// Clicks by caption with a real mouse event. The box must not be null, so callers assert the
// pointer from OpenAlert first; a caption that no button has leaves the alert open.
void Press(QMessageBox* box, const QString& title) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == title) QTest::mouseClick(b, Qt::LeftButton);
  }
}

// With the appearance following the desktop, a scheme switch while an alert
// of the privacy pane waits rebuilds the pane under it: the answer still
// counts, and a pane built while the deletion runs follows it to its end.
TEST_F(SettingsTest, DeletionAlertsOutliveAPaneRebuiltUnderThem) {
  // Declared first so that it goes last, after the window and the appearance that react to the
  // application palette this test changes.
  AppPaletteGuard palette;
  AppAppearance appearance([] { return AppearanceMode::system; });
  appearance.apply();
  bool dark = false;
  // Each call flips the flag before choosing the colours, so calls alternate from dark to light
  // and each one is a real change of scheme. Setting the same colours twice would give the pane no
  // reason to be rebuilt.
  const auto desktopSwitch = [&dark] {
    dark = !dark;
    dark ? AppPaletteGuard::desktopSwitch(QColor(0x20, 0x20, 0x22), QColor(0xEE, 0xEE, 0xEE))
         : AppPaletteGuard::desktopSwitch(QColor(0xF0, 0xF0, 0xF0), QColor(0x10, 0x10, 0x10));
  };
  SettingsWindow window(services_, appearance.scheme());
  window.show();
  window.select(SettingsPane::privacy);
  // The pane is asked for anew at each use, because a pointer kept across a rebuild would refer to
  // the deleted pane.
  const auto pane = [&] { return qobject_cast<PrivacyPane*>(window.currentPane()); };
  // Switches the scheme and waits until the pane shown is a new one.
  const auto rebuild = [&] {
    // The guarded pointer turns null once the old pane is destroyed. Waiting for that, and for a
    // current privacy pane, tells a rebuild from a mere recolouring.
    QPointer<QWidget> old = window.currentPane();
    desktopSwitch();
    return WaitFor([&] { return old.isNull() && pane(); });
  };

  // Cancel runs first, while the count of deletions is still zero. The Delete round can then
  // expect exactly one.
  for (const char* answer : {"Cancel", "Delete"}) {
    SCOPED_TRACE(answer);
    const bool deletes = std::string(answer) == "Delete";
    if (deletes) {
      // The reply is held until release(), which keeps the deletion running for as long as the
      // test needs to rebuild the pane under it.
      scene_.daemon().enqueue(FakeDaemonScript().readRequest().waitForRelease().write(R"({"ok":true,"deleted":3})"));
      presence_.push({});
    }
    QTest::mouseClick(pane()->deleteButton(), Qt::LeftButton);
    QPointer<QMessageBox> confirm = OpenAlert("confirmDeleteHistory");
    ASSERT_TRUE(confirm);
    // The pane that opened the alert is gone after this, so the answer given next has to take
    // effect without it.
    ASSERT_TRUE(rebuild());
    ASSERT_TRUE(confirm) << "the alert went with the pane";
    Press(confirm, answer);
    if (!deletes) {
      ASSERT_TRUE(WaitFor([&] { return confirm.isNull(); }));
      EXPECT_EQ(scene_.requestsFor("delete_all_events"), 0u);
      EXPECT_TRUE(pane()->deleteButton()->isEnabled());
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("delete_all_events") == 1u; }));
    // This pane was built while the confirmation was up and never had its own button pressed. It
    // is disabled all the same, so the running state comes from beyond the single pane.
    EXPECT_FALSE(pane()->deleteButton()->isEnabled());
    // A pane built while the deletion runs shows it running, then its end.
    ASSERT_TRUE(rebuild());
    EXPECT_FALSE(pane()->deleteButton()->isEnabled());
    scene_.daemon().release();
    QPointer<QMessageBox> result = OpenAlert("deleteHistoryResult");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), "Event history deleted");
    // The third rebuild of this round happens under the result alert, which has to stay up just as
    // the confirmation did.
    ASSERT_TRUE(rebuild());
    ASSERT_TRUE(result) << "the alert went with the pane";
    Press(result, "OK");
    ASSERT_TRUE(WaitFor([&] { return result.isNull(); }));
    EXPECT_TRUE(pane()->deleteButton()->isEnabled());
  }
}

// The shown message boxes of `name` that are windows of their own.
std::vector<QMessageBox*> ShownAlerts(const char* name) {
  std::vector<QMessageBox*> out;
  // The active modal widget is a single one, but a test may have two confirmations up together, so
  // all top-level windows are searched.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && box->isVisible() && box->objectName() == name) out.push_back(box);
  }
  return out;
}

// While a deletion runs the button leads its label with the kit's spinner;
// a deletion that ends after the settings window closed still says how it
// went, in an alert of its own.
TEST_F(SettingsTest, ADeletionSpinsAndReportsAfterTheWindowClosed) {
  scene_.daemon().enqueue(FakeDaemonScript().readRequest().waitForRelease().write(R"({"ok":true,"deleted":3})"));
  presence_.push({});
  // Held by pointer so that the test can destroy the window while the daemon still owes its reply.
  auto window = std::make_unique<SettingsWindow>(services_, tokens::Scheme::light);
  window->show();
  window->select(SettingsPane::privacy);
  auto* pane = qobject_cast<PrivacyPane*>(window->currentPane());
  ASSERT_TRUE(pane);
  KitButton* button = pane->deleteButton();
  EXPECT_FALSE(button->busy());
  // Measured before the click, as the base for the width that the spinner adds.
  const int idleWidth = button->sizeHint().width();
  QTest::mouseClick(button, Qt::LeftButton);
  QPointer<QMessageBox> confirm = OpenAlert("confirmDeleteHistory");
  ASSERT_TRUE(confirm);
  Press(confirm, "Delete");
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("delete_all_events") == 1u; }));
  ASSERT_TRUE(button->busy());
  auto* spinner = button->findChild<SpinnerView*>();
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_TRUE(spinner->spinning());
  // The busy button grows by the spinner and a gap of 4, so the title keeps its room: an idle
  // width of 120 with a spinner of 12 would make 136.
  EXPECT_EQ(button->sizeHint().width(), idleWidth + spinner->width() + 4);
  EXPECT_LT(spinner->geometry().right(), button->width() / 2) << "the spinner leads the title";

  // Destroys the pane along with the window, so button and spinner must not be used from here on.
  // The reply is released only afterwards, so the deletion certainly ends without a window.
  window.reset();
  scene_.daemon().release();
  QPointer<QMessageBox> result = OpenAlert("deleteHistoryResult");
  ASSERT_TRUE(result) << "the result went with the window";
  EXPECT_EQ(result->text(), "Event history deleted");
  Press(result, "OK");
  ASSERT_TRUE(WaitFor([&] { return result.isNull(); }));
}

// A deletion confirmed while another runs is refused as running: that is no
// success to report; only the one that ran reports, once.
TEST_F(SettingsTest, ADeletionRefusedAsRunningReportsNothing) {
  scene_.daemon().enqueue(FakeDaemonScript().readRequest().waitForRelease().write(R"({"ok":true,"deleted":3})"));
  presence_.push({});
  PrivacyPane pane(services_);
  pane.show();
  // Two confirmations up before either is answered.
  pane.deleteButton()->click();
  // click() calls the button directly. A mouse event would be held back by the first confirmation,
  // which is modal, and the second one would never open.
  pane.deleteButton()->click();
  std::vector<QMessageBox*> confirms;
  ASSERT_TRUE(WaitFor([&] { return (confirms = ShownAlerts("confirmDeleteHistory")).size() == 2; }));
  // Guarded pointers, because an answered alert is deleted and the test waits for exactly that.
  QPointer<QMessageBox> first = confirms[0], second = confirms[1];
  Press(first, "Delete");
  // The daemon has the first deletion in hand and holds its reply, so the second confirmation
  // certainly meets a running one.
  ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("delete_all_events") == 1u; }));
  Press(second, "Delete");
  ASSERT_TRUE(WaitFor([&] { return second.isNull(); }));
  EXPECT_TRUE(ShownAlerts("deleteHistoryResult").empty()) << "a refused deletion read as done";
  // The refusal happens in the application: the daemon never gets a second request.
  EXPECT_EQ(scene_.requestsFor("delete_all_events"), 1u);

  scene_.daemon().release();
  ASSERT_TRUE(WaitFor([&] { return ShownAlerts("deleteHistoryResult").size() == 1; }));
  QPointer<QMessageBox> result = ShownAlerts("deleteHistoryResult")[0];
  EXPECT_EQ(result->text(), "Event history deleted");
  Press(result, "OK");
  ASSERT_TRUE(WaitFor([&] { return result.isNull(); }));
  EXPECT_FALSE(pane.deleteButton()->busy());
}

TEST_F(SettingsTest, BreakGlassPaneBindsTheStore) {
  BreakGlassPane pane(services_);
  EXPECT_EQ(pane.defaultDuration()->text(), "15 min");
  EXPECT_EQ(pane.maxSession()->text(), "60 min");
  // 120 is the top of the default duration's range. The second pane is built after it is stored,
  // so its stepper starts at the limit: up changes nothing, and down gives 119.
  prefs_.setBgDefaultDuration(120);
  BreakGlassPane atTop(services_);
  atTop.defaultDuration()->upButton()->click();
  EXPECT_EQ(prefs_.bgDefaultDuration(), 120);
  atTop.defaultDuration()->downButton()->click();
  EXPECT_EQ(prefs_.bgDefaultDuration(), 119);
  atTop.auditLog()->click();
  // The audit log is on by default, so one click on the switch turns it off in the store.
  EXPECT_FALSE(prefs_.bgAuditLog());
  EXPECT_NE(atTop.findChild<QWidget*>("dangerNote"), nullptr);
}

TEST_F(SettingsTest, GeneralPaneFollowsTheDaemonStatus) {
  // The pane is never shown, so isVisible() would be false for all its parts. The test asks
  // isHidden(), which tells what the pane itself has hidden.
  GeneralPane pane(services_);
  // No status yet: the group shows, the switch on and disabled, no Check Now.
  EXPECT_FALSE(pane.updatesGroup()->isHidden());
  EXPECT_TRUE(pane.updateCheck()->isChecked());
  EXPECT_FALSE(pane.updateCheck()->isEnabled());
  EXPECT_TRUE(pane.checkNowRow()->isHidden());
  // The row for checking now appears because the daemon lists the verb for it. The button in that
  // row stays disabled because update checks are off, while the switch that turns them on can be
  // used.
  scene_.setStatus(R"("standalone":true,"ctl_verbs":["set_update_settings","check_updates_now"],)"
                   R"("update_check_enabled":false,"usage_ping_enabled":true,"update_check_managed":false)");
  status_->start();
  ASSERT_TRUE(WaitFor([&] { return !pane.checkNowRow()->isHidden(); }));
  EXPECT_FALSE(pane.updateCheck()->isChecked());
  EXPECT_TRUE(pane.updateCheck()->isEnabled());
  EXPECT_FALSE(pane.checkNowButton()->isEnabled());
  // A daemon that is not standalone takes the whole updates group away, in the pane already open.
  scene_.setStatus(R"("standalone":false)");
  ASSERT_TRUE(WaitFor([&] { return pane.updatesGroup()->isHidden(); }));
}

// Either daemon setting changed, then the window closed while the daemon
// still holds its reply: the answer arrives after the pane is freed, and the
// status is still read again so the next window shows the daemon's value.
TEST_F(SettingsTest, ClosingTheWindowWhileAnUpdateSettingWaitsForTheDaemon) {
  scene_.setStatus(R"("standalone":true,"ctl_verbs":["set_update_settings"],"update_check_enabled":true,)"
                   R"("usage_ping_enabled":false,"usage_ping_managed":false)");
  bool fetched = false;
  // A single fetch instead of start(): with no polling, a status request counted later can only
  // come from the handling of the setting's answer.
  status_->fetchStatus([&] { fetched = true; });
  ASSERT_TRUE(WaitFor([&] { return fetched; }));
  // A request carries both settings although one switch was clicked, so the unchanged one has to
  // go along with its reported value. From the scripted true and false, the general pane sends
  // false and false, and the privacy pane true and true.
  const struct {
    SettingsPane pane;
    const char* sent;
  } cases[] = {
      {SettingsPane::general, R"("update_check_enabled":false,"usage_ping_enabled":false)"},
      {SettingsPane::privacy, R"("update_check_enabled":true,"usage_ping_enabled":true)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const size_t statusReads = scene_.requestsFor("status");
    std::promise<void> answer;
    // A shared future can be copied together with the callback that waits on it, which a plain
    // future cannot. If an assertion leaves the loop early, destroying the promise ends the wait
    // too, so the daemon is not left blocked.
    std::shared_future<void> answered = answer.get_future().share();
    scene_.daemon().enqueue(FakeDaemonScript().respond([answered](const std::string&) {
      answered.wait();
      return std::string(R"({"ok":true})") + "\n";
    }));
    // The window deletes itself on close, and the guarded pointer turns null when that has
    // happened.
    QPointer<SettingsWindow> window = new SettingsWindow(services_, tokens::Scheme::light);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->select(c.pane);
    PillToggle* toggle = c.pane == SettingsPane::general
                             ? qobject_cast<GeneralPane*>(window->currentPane())->updateCheck()
                             : qobject_cast<PrivacyPane*>(window->currentPane())->installCount();
    ASSERT_TRUE(toggle->isEnabled());
    toggle->click();
    // The request has to have reached the daemon before the window closes. Closing earlier would
    // test a click that was never sent, not an answer that comes too late.
    ASSERT_TRUE(WaitFor([&] {
      const std::string last = scene_.daemon().requests().back();
      return last.find("set_update_settings") != std::string::npos && last.find(c.sent) != std::string::npos;
    }));
    window->close();
    ASSERT_TRUE(WaitFor([&] { return window.isNull(); }));
    // The pane is gone by now, so whatever handles this answer and reads the status again must not
    // depend on it.
    answer.set_value();
    ASSERT_TRUE(WaitFor([&] { return scene_.requestsFor("status") > statusReads; }));
  }
}

TEST(SettingsBlocks, GroupsAndSteppers) {
  SettingsGroup group("Session defaults");
  EXPECT_EQ(group.shownTitle(), "SESSION DEFAULTS");
  // Hairlines only between the rows shown: rows hidden before or after the
  // group is shown take theirs along, wherever they sit.
  std::vector<SettingsRow*> rows;
  for (const char* label : {"One", "Two", "Three"}) {
    rows.push_back(new SettingsRow(label, "", nullptr));
    group.addRow(rows.back());
    // With all rows shown, one, two and three rows give 0, 1 and 2 dividers.
    EXPECT_EQ(group.dividerCount(), group.rowCount() - 1);
  }
  // The expected number is the shown rows less one, and zero when none is shown. Hiding the middle
  // row leaves one divider between the first and the third, not two and not none.
  const struct {
    std::vector<bool> shown;
    int dividers;
  } cases[] = {{{true, true, true}, 2}, {{true, true, false}, 1}, {{true, false, true}, 1},
               {{false, true, true}, 1}, {{true, false, false}, 0}, {{false, false, false}, 0}};
  // The same cases run before and after the group is on screen. Until then no row is visible in
  // Qt's sense, so the count has to go by what was explicitly hidden.
  for (bool onScreen : {false, true}) {
    if (onScreen) group.show();
    for (const auto& c : cases) {
      for (size_t i = 0; i < rows.size(); ++i) rows[i]->setVisible(c.shown[i]);
      EXPECT_EQ(group.dividerCount(), c.dividers) << c.shown[0] << c.shown[1] << c.shown[2] << " on screen " << onScreen;
    }
  }
  // An empty unit must leave the bare number, without a trailing space.
  SettingsStepper bare(15, 1, 120, "");
  EXPECT_EQ(bare.text(), "15");
  SettingsRow row("Label", "", new QWidget);
  EXPECT_EQ(row.hint(), "");
  // A hint longer than its line wraps inside the row.
  const QString line = "Orvane 2.0 is available. Click the Orvane icon in the menu bar to install it.";
  SettingsRow narrow("Check for updates now", line, new QPushButton("Check Now"));
  // The row's own height for the width of 360 is used, so the test also covers that calculation:
  // with too small a result the hint would have no room for its second line.
  narrow.resize(360, narrow.heightForWidth(360));
  narrow.show();
  QApplication::processEvents();
  QLabel* hint = nullptr;
  for (QLabel* l : narrow.findChildren<QLabel*>()) {
    if (l->text() == line) hint = l;
  }
  ASSERT_NE(hint, nullptr);
  EXPECT_GE(hint->height(), 2 * hint->fontMetrics().lineSpacing());
  EXPECT_LE(hint->geometry().right(), narrow.width());
}

// A sheet's band shows its hairline along the bottom (the break-glass
// header's red line, the import sheet's warning band).
TEST(SheetBands, HairlineShowsAlongTheBottom) {
  FilledBand band([](const ThemePalette&) { return QColor(Qt::white); },
                  [](const ThemePalette&) { return QColor(Qt::red); });
  // At a height of 21 the last row of pixels is 20. Red there and white at 19 make the hairline
  // one pixel thick and put it inside the band.
  band.resize(100, 21);
  const QImage shot = band.grab().toImage();
  EXPECT_EQ(shot.pixelColor(50, 20), QColor(Qt::red));
  EXPECT_EQ(shot.pixelColor(50, 19), QColor(Qt::white));
}

// The break-glass sheet in its scheme, and after the scheme switches while
// it is open: the red header with its line, the texts, the editor and chips.
TEST(BreakGlassDialogView, FollowsASchemeSwitchWhileOpen) {
  for (tokens::Scheme opened : {tokens::Scheme::light, tokens::Scheme::dark}) {
    BreakGlassDialog dialog({Edition::team, false, 900, 3600}, opened, {});
    dialog.show();
    const tokens::Scheme other = opened == tokens::Scheme::light ? tokens::Scheme::dark : tokens::Scheme::light;
    for (tokens::Scheme scheme : {opened, other}) {
      ThemePalette::apply(&dialog, scheme);
      // Lets pending style and repaint events run before colours are read, so that the image shows
      // the scheme just applied.
      QApplication::processEvents();
      const ThemePalette theme(scheme);
      const std::string label = "opened " + std::to_string(static_cast<int>(opened)) + " shown " +
                                std::to_string(static_cast<int>(scheme));
      const QImage shot = dialog.grab().toImage();
      QWidget* header = dialog.findChild<QWidget*>("redHeader");
      ASSERT_NE(header, nullptr);
      // The header begins at the top of the dialog, so its height less one is its bottom row,
      // where the red line runs. Four pixels further down lies the sheet's plain surface, which
      // has to match exactly.
      EXPECT_TRUE(testing::NearColour(shot.pixelColor(260, header->height() - 1), ToQColor(theme.semantic().bad), 2))
          << label;
      EXPECT_TRUE(testing::NearColour(shot.pixelColor(260, header->height() + 4), ToQColor(theme.surface().bg), 0))
          << label;
      EXPECT_EQ(dialog.consentLabel()->palette().color(QPalette::WindowText), ToQColor(theme.text().text)) << label;
      QLabel* title = nullptr;
      for (QLabel* l : header->findChildren<QLabel*>()) title = l;
      ASSERT_NE(title, nullptr);
      EXPECT_EQ(title->palette().color(QPalette::WindowText), ToQColor(theme.semantic().bad)) << label;
      // The editor and the chips are coloured through style sheets and not through the palette, so
      // the scheme's colour is looked for in the sheet's text. A sheet not rebuilt on the switch
      // would still name the old one.
      for (QWidget* styled : {static_cast<QWidget*>(dialog.justificationEditor()),
                              static_cast<QWidget*>(dialog.chips().front())}) {
        EXPECT_TRUE(styled->styleSheet().contains(ToQColor(theme.surface().bgAlt).name())) << label;
      }
    }
  }
}

TEST(BreakGlassDialogView, TeamNeedsNineCharacters) {
  std::string sent;
  int64_t seconds = 0;
  BreakGlassDialog dialog({Edition::team, false, 900, 3600}, tokens::Scheme::light,
                          [&](const std::string& j, int64_t s) {
                            sent = j;
                            seconds = s;
                          });
  EXPECT_FALSE(dialog.consentLabel()->text().isEmpty());
  EXPECT_EQ(dialog.submitButton()->text(), "Enable for 15 min");
  // Eight characters are one short and nine are enough, which pins the limit from both sides.
  dialog.justificationEditor()->setPlainText("12345678");
  EXPECT_FALSE(dialog.submitButton()->isEnabled());
  dialog.justificationEditor()->setPlainText("123456789");
  EXPECT_TRUE(dialog.submitButton()->isEnabled());
  // The callback gets the text as typed and the duration in seconds: the default of 900 that the
  // button shows as 15 min.
  dialog.submitButton()->click();
  EXPECT_EQ(sent, "123456789");
  EXPECT_EQ(seconds, 900);
}

TEST(BreakGlassDialogView, DefaultAboveTheMaximumStartsAtTheMaximum) {
  int64_t seconds = 0;
  std::string sent;
  // The default of 1800 seconds is above the maximum of 1200, so the dialog starts at 1200. Of the
  // preset durations only 5 and 15 minutes fit under that maximum, and since neither is 1200 no
  // chip is checked.
  BreakGlassDialog dialog({Edition::personal, false, 30 * 60, 20 * 60}, tokens::Scheme::dark,
                          [&](const std::string& j, int64_t s) {
                            sent = j;
                            seconds = s;
                          });
  ASSERT_EQ(dialog.chips().size(), 2u);
  EXPECT_EQ(dialog.chips()[0]->text(), "5 min");
  EXPECT_EQ(dialog.chips()[1]->text(), "15 min");
  for (auto* chip : dialog.chips()) EXPECT_FALSE(chip->isChecked());
  EXPECT_EQ(dialog.submitButton()->text(), "Enable for 1200s");
  EXPECT_TRUE(dialog.submitButton()->isEnabled());
  dialog.submitButton()->click();
  EXPECT_EQ(seconds, 1200);
  // The personal edition can be submitted without a justification, and a fixed text then takes its
  // place so the note is not empty.
  EXPECT_EQ(sent, "(no note)");
  // A chip picks its duration.
  BreakGlassDialog again({Edition::personal, false, 45 * 60, 60 * 60}, tokens::Scheme::light, {});
  // With a maximum of an hour the fourth chip is offered, and it stands for 3600 seconds. The
  // default of 2700 gives way to it on the click.
  again.chips()[3]->click();
  EXPECT_EQ(again.ttlSeconds(), 3600);
  EXPECT_TRUE(again.chips()[3]->isChecked());
}

TEST(AppPreferences, WrongTypesReadAsDefaultsAndTheFileStaysJSON) {
  testsupport::TempDir dir;
  std::string path = dir.path() + "/prefs.json";
  {
    // The stream is a temporary, so the file is closed and complete at the end of the statement,
    // before the store reads it.
    std::ofstream(path) << R"({"com.brantova.orvane.menu.prefs.startAtLogin":"no",)"
                           R"("com.brantova.orvane.menu.prefs.bgDefaultDuration":"20",)"
                           R"("com.brantova.orvane.menu.prefs.bgMaxSession":500,)"
                           R"("com.brantova.orvane.menu.prefs.appearanceMode":"Dark",)"
                           R"("com.brantova.orvane.menu.prefs.telemetry":"usage",)"
                           R"("com.brantova.orvane.menu.prefs.eventsColumnWidths":{"time":80,"path":"wide"},)"
                           R"("someone.else":[1,2]})";
  }
  PreferencesStore prefs(path);
  // A value that does not fit reads as its default and is not converted: "no" is not taken as
  // false, "20" not as a number, and "Dark" does not match with its capital letter. One bad column
  // width discards the whole map, including the usable width of 80.
  EXPECT_TRUE(prefs.startAtLogin());
  EXPECT_EQ(prefs.bgDefaultDuration(), 15);
  EXPECT_EQ(prefs.bgMaxSession(), 500);
  EXPECT_EQ(prefs.appearance(), AppearanceMode::system);
  EXPECT_EQ(prefs.telemetry(), TelemetryMode::crashes);
  EXPECT_TRUE(prefs.eventsColumnWidths().empty());
  EXPECT_TRUE(prefs.bgAuditLog());
  EXPECT_EQ(prefs.eventRetentionDays(), 30);
  EXPECT_EQ(prefs.density(), "comfortable");
  // A damaged default pause and retention read as the nearest offered value:
  // never a pause of -100000 minutes preselected, nor "1000 days" shown.
  const std::string damagedPath = dir.path() + "/damaged.json";
  std::ofstream(damagedPath) << R"({"com.brantova.orvane.menu.prefs.bgDefaultDuration":-100000,)"
                                R"("com.brantova.orvane.menu.prefs.eventRetentionDays":1000})";
  PreferencesStore damaged(damagedPath);
  // A number of the right type but out of range is moved to the nearest limit, unlike a wrong
  // type, which gives the default: -100000 becomes 1, not 15, and 1000 days become 365, not 30.
  EXPECT_EQ(damaged.bgDefaultDuration(), 1);
  EXPECT_EQ(damaged.bgDefaultDurationSeconds(), 60);
  EXPECT_EQ(damaged.chosenEventRetentionDays(), 365);
  EXPECT_EQ(damaged.eventRetentionDays(), 365);
  // Minutes become seconds without wrapping.
  prefs.setBgMaxSession(std::numeric_limits<int64_t>::max() / 10);
  EXPECT_EQ(prefs.bgMaxSessionSeconds(), std::numeric_limits<int64_t>::max());

  // Reads the file from disk after each change. The foreign key has to be there still, so the
  // store must write back entries it does not know.
  auto validObject = [&] {
    rapidjson::Document d;
    std::string text = testsupport::ReadFileText(path);
    d.Parse(text.c_str());
    return !d.HasParseError() && d.IsObject() && d.HasMember("someone.else");
  };
  prefs.setStartAtLogin(false);
  EXPECT_TRUE(validObject());
  prefs.setAppearance(AppearanceMode::dark);
  EXPECT_TRUE(validObject());
  prefs.setEventsColumnWidths({{"time", 90.5}});
  EXPECT_TRUE(validObject());
  prefs.setTelemetry(TelemetryMode::off);
  EXPECT_TRUE(validObject());
  // A second store on the same path proves that the values reached the file and are not merely
  // held by the first one.
  PreferencesStore reread(path);
  EXPECT_FALSE(reread.startAtLogin());
  EXPECT_EQ(reread.appearance(), AppearanceMode::dark);
  EXPECT_EQ(reread.telemetry(), TelemetryMode::off);
  EXPECT_EQ(reread.eventsColumnWidths(), (std::map<std::string, double>{{"time", 90.5}}));
}

}  // namespace
}  // namespace vantorell::menu
