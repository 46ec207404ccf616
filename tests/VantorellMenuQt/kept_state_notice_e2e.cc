// What the daemon could not keep across a restart, met by the installed
// application as main() starts it on the real daemon with its network
// filter set up: the popover opened from the shield lists the notice and the
// main window's band gives it, in the user's words. States the daemon in this
// tree cannot be brought into are what it says in its status, added by the
// proxy on the application's control socket; events kept in memory are the
// real daemon's, started on a full disk (beside saved rules too large to
// read back and a stopped filter: every notice in both places), and so is an
// organisation's policy lost from every copy on a team Mac.
#include <gtest/gtest.h>
#include <pwd.h>

#include <QApplication>
#include <QTest>
#include <QLabel>
#include <QSystemTrayIcon>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VantorellMenu/AppKit/OnboardingWindowController.h"
#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/VantorellMenuApp.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardView.h"
#include "VantorellMenu/Views/Popover/PopoverContent.h"
#include "VantorellMenu/Views/Popover/PopoverRoot.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "support/ReadyAppScene.h"
#include "support/WizardSteps.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/in_process_filter_config_service.h"
#include "tests/support/over_bound_policy.h"
#include "tests/support/team_daemon.h"

namespace vantorell::menu {
namespace {

using testing::OpenMainWindow;
using testing::ReadyAppScene;
using testing::WaitFor;
using testing::WizardAt;
using namespace std::chrono_literals;

PopoverWindow* ShownPopover() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = qobject_cast<PopoverWindow*>(w); p && p->isVisible()) return p;
  }
  return nullptr;
}

// The popover's status notices as drawn, under its content or under the
// setup prompt that stands in its place: headline and sentence, "|" between.
QStringList PopoverNotices() {
  QStringList out;
  PopoverWindow* popover = ShownPopover();
  if (!popover) return out;
  PopoverRoot* root = popover->root();
  for (QWidget* n : root->findChildren<QWidget*>("MenuBarStatusNotice")) {
    if (!n->isVisibleTo(root)) continue;  // a face retired meanwhile
    QStringList texts;
    for (QLabel* l : n->findChildren<QLabel*>()) {
      // Long names may carry line-break opportunities; they read the same.
      if (!l->text().isEmpty()) texts << QString(l->text()).remove(QChar(0x200B));
    }
    out << texts.join(QLatin1Char('|'));
  }
  return out;
}

// Whether the band shows `headline`: the notice, unless one about the network
// filter's rules, which outranks every other, stands there.
bool BandShows(MainWindow& window, const std::string& headline) {
  const std::optional<DaemonStatus>& status = window.model().statusVM().status();
  if (!window.banner() || !status) return false;
  const std::string band = window.banner()->message().toStdString();
  // The band says every notice, one a line.
  for (size_t at = 0; at < band.size();) {
    if (band.compare(at, headline.size() + 5, headline + " \u2014 ") == 0) return true;
    const size_t end = band.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const std::vector<StatusNotice> notices = StatusNoticesOf(*status);
  return !notices.empty() && IsNetworkFilterNotice(notices.front()) &&
         band == notices.front().asProtectionNotice().message;
}

// Opens the popover with a press on the shield, waits until it lists a notice
// starting `headline|` and holding `says`, and closes it with another press.
::testing::AssertionResult PopoverLists(VantorellMenuApp& app, const std::string& headline, const std::string& says) {
  QSystemTrayIcon& tray = app.statusIcon().tray();
  emit tray.activated(QSystemTrayIcon::Trigger);
  const auto listed = [&] {
    for (const QString& n : PopoverNotices()) {
      if (n.startsWith(QString::fromStdString(headline + "|")) && n.contains(QString::fromStdString(says))) {
        return true;
      }
    }
    return false;
  };
  const bool found = WaitFor(listed, 20s);
  const QStringList seen = PopoverNotices();
  emit tray.activated(QSystemTrayIcon::Trigger);
  WaitFor([] { return ShownPopover() == nullptr; });
  if (found) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the popover lists: " << seen.join(" / ").toStdString();
}

TEST(KeptStateNotice, WhatTheDaemonCouldNotKeepIsInThePopoverAndTheBand) {
  testsupport::RealDaemon::Options options;
  options.local_policy = R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
                         R"("network_rules":[],"agents":[]})";
  ReadyAppScene scene(options);
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  ASSERT_TRUE(scene.startApp());
  MainWindow* window = OpenMainWindow();
  ASSERT_TRUE(window);
  StatusViewModel& status = window->model().statusVM();

  struct Row {
    const char* what;
    std::string members;  // what the daemon says
    std::function<bool(const DaemonStatus&)> read;
    std::string headline;
    std::string says;
  };
  const Row rows[] = {
      {"the watched processes read from their previous copy", R"("watched_processes_store":"previous_copy")",
       [](const DaemonStatus& s) { return s.watchedProcessesStore == "previous_copy"; },
       "AI tool processes may not all be watched", "so it used the copy kept before it"},
      {"a kept file set aside", R"("kept_files_set_aside":["resolved_addresses.json.unreadable-20260103T140509Z"])",
       [](const DaemonStatus& s) { return s.keptFilesSetAside.has_value(); }, "Files set aside",
       "in its data folder: resolved_addresses.json.unreadable-20260103T140509Z."},
      {"organisation parts known from no copy",
       R"("org_policy_status":"partly_in_force","org_policy_parts_not_in_force":["network_acl"])",
       [](const DaemonStatus& s) { return s.orgPolicyStatus == "partly_in_force"; },
       "Organisation policy partly in force", "your organisation's network rules from any copy it kept"},
      {"events lost across restarts",
       R"("event_store_failures":51,"event_store_failures_since":"2026-01-03T14:05:09Z")",
       [](const DaemonStatus& s) { return s.eventStoreFailuresSince.has_value(); }, "Events not recorded",
       "could not record 51 events since "},
      {"a retention that does not read", R"("event_retention_status":"unreadable","event_retention_days":0)",
       [](const DaemonStatus& s) { return s.eventRetentionStatus == "unreadable"; }, "Event retention not read",
       "so it keeps every event"},
      {"the rules file missing, its copy unreadable, the AI tools locked down",
       R"("local_policy_status":"missing","local_policy_in_force":"lockdown")",
       [](const DaemonStatus& s) { return s.localPolicyInForce == "lockdown"; }, "Saved rules missing",
       "so it blocks what your AI tools do"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    scene.proxy().setStatusMembers(row.members);
    status.start();  // the next poll now
    ASSERT_TRUE(WaitFor([&] { return status.status() && row.read(*status.status()); }, 30s));
    EXPECT_TRUE(PopoverLists(scene.app(), row.headline, row.says));
    EXPECT_TRUE(WaitFor([&] { return BandShows(*window, row.headline); }, 20s))
        << (window->banner() ? window->banner()->message().toStdString() : "no band");
  }
  scene.proxy().setStatusMembers({});

  // The real daemon started again over a list of watched processes that does
  // not read, nor its copy, with a program running from before: its own
  // status, no proxy's, brings the notice while that program runs.
  testsupport::RealDaemon& daemon = scene.daemon();
  {
    ASSERT_EQ(daemon.Stop(), 0);
    const std::string list = daemon.state() + "/watched_processes.json";
    testsupport::WriteFileText(list, "\x01\x02");
    testsupport::WriteFileText(list + ".previous", "garbage");
    testsupport::SpawnSpec sleeper;
    sleeper.args = {"/bin/sleep", "600"};
    const pid_t from_before = testsupport::SpawnChild(sleeper);
    ASSERT_GT(from_before, 0);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    status.start();
    const bool said =
        WaitFor([&] { return status.status() && status.status()->watchedProcessesStore == "lost"; }, 30s);
    const char* headline = "Earlier programs treated as AI tools";
    EXPECT_TRUE(PopoverLists(scene.app(), headline, "Orvane lost its list of the processes AI tools started"));
    EXPECT_TRUE(WaitFor([&] { return BandShows(*window, headline); }, 20s))
        << (window->banner() ? window->banner()->message().toStdString() : "no band");
    testsupport::KillChild(from_before);
    ASSERT_TRUE(said) << daemon.log();
  }

  // Three troubles at once, every one the real daemon's and its filter's:
  // restarted on a full disk it keeps its events in memory, over saved rules
  // (with a network rule) too large to read back, and then the filter stops.
  ASSERT_EQ(daemon.Stop(), 0);
  std::string rules = testsupport::OverBoundLocalPolicy(1);
  const std::string noNetworkRules = R"("network_rules":[])";
  rules.replace(rules.find(noNetworkRules), noNetworkRules.size(),
                R"("network_rules":[{"id":"deny-ten","action":"deny","destinations":[{"cidr":"10.0.0.0/8"}]}])");
  testsupport::WriteFileText(daemon.state() + "/applist_local_policy.json", rules);
  const std::string saved = daemon.root() + "/state-before";
  std::filesystem::copy(daemon.state(), saved, std::filesystem::copy_options::recursive);
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(daemon.state(), 8 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  std::filesystem::copy(saved, daemon.state(), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(disk->Fill());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  status.start();
  ASSERT_TRUE(WaitFor(
      [&] {
        return status.status() && status.status()->eventStoreStatus == "in_memory" &&
               status.status()->localPolicyStatus == "too_large";
      },
      30s))
      << daemon.log();
  ASSERT_TRUE(scene.stopFilter());
  ASSERT_TRUE(WaitFor(
      [&] {
        status.start();
        QTest::qWait(200);
        return status.status() && status.status()->networkFilter == "not_running";
      },
      40s));
  EXPECT_TRUE(PopoverLists(scene.app(), "Network filter not running", "network rules don't apply"));
  EXPECT_TRUE(PopoverLists(scene.app(), "Saved rules too large to read back",
                           "Your rules are applied, but the rules file is too large for Orvane to read back"));
  EXPECT_TRUE(WaitFor(
      [&] {
        const QString band = window->banner() ? window->banner()->message() : QString();
        return band.startsWith(QStringLiteral("Network filter not running")) &&
               band.contains(QStringLiteral("too large for Orvane to read back")) &&
               band.contains(QStringLiteral("Event history kept in memory only"));
      },
      20s))
      << (window->banner() ? window->banner()->message().toStdString() : "no band");
  const std::string inMemory =
      "Orvane could not open its event history on disk (the disk may be full). Protection goes on; events recorded "
      "until there is room on the disk again will not be kept. Once there is room, Orvane stores events on the "
      "disk again by itself within seconds.";
  EXPECT_TRUE(PopoverLists(scene.app(), "Event history kept in memory only", inMemory));
  EXPECT_TRUE(WaitFor([&] { return BandShows(*window, "Event history kept in memory only"); }, 20s))
      << (window->banner() ? window->banner()->message().toStdString() : "no band");

  // Room on the disk again: the same daemon run stores its events on it,
  // with no restart, and the notice goes, as it said.
  disk->Free();
  ASSERT_TRUE(WaitFor(
      [&] {
        status.start();
        QTest::qWait(500);
        return status.status() && status.status()->eventStoreStatus != "in_memory";
      },
      60s))
      << daemon.log();
  EXPECT_TRUE(WaitFor([&] { return !BandShows(*window, "Event history kept in memory only"); }, 20s));
  ASSERT_EQ(daemon.Stop(), 0);
}

// What the popover opened from the shield shows where the monitored tools
// go: the notice's state and sentence, or "list" for the list; and the
// count in the strip above it.
struct MonitoredView {
  QString state;
  QString sentence;
  QString count;
};
MonitoredView MonitoredShown(ReadyAppScene& scene) {
  QSystemTrayIcon& tray = scene.app().statusIcon().tray();
  emit tray.activated(QSystemTrayIcon::Trigger);
  MonitoredView seen;
  WaitFor([&] {
    PopoverWindow* popover = ShownPopover();
    if (!popover) return false;
    QWidget* unavailable = popover->root()->findChild<QWidget*>(QStringLiteral("MenuBarMonitoredUnavailable"));
    if (unavailable && unavailable->isVisibleTo(popover->root())) {
      if (auto* text = unavailable->findChild<QLabel*>(QStringLiteral("monitoredUnavailableText"))) {
        seen.sentence = text->text();
      }
      for (QLabel* l : unavailable->findChildren<QLabel*>()) {
        if (l->objectName().isEmpty() && l->text() != QStringLiteral("MONITORED")) seen.state = l->text();
      }
    } else if (popover->root()->findChild<QWidget*>(QStringLiteral("MenuBarMonitoredAgents"))) {
      seen.sentence = QStringLiteral("list");
    }
    if (QWidget* strip = popover->root()->findChild<QWidget*>(QStringLiteral("MenuBarStatsStrip"))) {
      // The cells read figure, caption; the monitored one is last.
      const QList<QLabel*> labels = strip->findChildren<QLabel*>();
      for (int i = 0; i + 1 < labels.size(); ++i) {
        if (labels[i + 1]->text() == QStringLiteral("MONITORED")) seen.count = labels[i]->text();
      }
    }
    return !seen.sentence.isEmpty();
  });
  emit tray.activated(QSystemTrayIcon::Trigger);
  WaitFor([] { return ShownPopover() == nullptr; });
  return seen;
}

// An answer the proxy gives in place of the daemon's to the monitored
// list's request (none: the daemon's own), what the model makes of it and
// what the popover shows.
struct MonitoredAnswer {
  const char* what;
  const char* reply;
  StatusViewModel::WatchListAbsence absence;
  QString shown;
};

// What the popover says in place of the monitored tools, for each answer the
// daemon may give to the list's request: the real daemon's list, then the
// proxy's answers of a daemon too old for it, of one without it right now,
// of a busy one and of one refusing it otherwise (neither is too old: the
// list read before stays, marked stale).
TEST(KeptStateNotice, EachAnswerToTheMonitoredListReadsAsWhatItSays) {
  ReadyAppScene scene(testsupport::RealDaemon::Options{});
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  ASSERT_TRUE(scene.startApp());
  MainWindow* window = OpenMainWindow();
  ASSERT_TRUE(window);
  StatusViewModel& status = window->model().statusVM();
  using Absence = StatusViewModel::WatchListAbsence;
  const char* verb = "get_watch_applist";
  const QString tooOld = QStringLiteral("Monitored unavailable \u2014 daemon too old");
  const QString notNow = QStringLiteral("Monitored list not available from the daemon right now");

  const auto monitored = [&] { return MonitoredShown(scene).sentence; };

  status.start();
  ASSERT_TRUE(WaitFor([&] { return scene.proxy().answeredFor(verb) > 0 && !status.watchAppEntriesStale(); }, 30s));
  EXPECT_EQ(monitored(), QStringLiteral("list"));

  const MonitoredAnswer rows[] = {
      {"a daemon that does not know the verb", R"({"error":"unknown command"})", Absence::daemonTooOld, tooOld},
      {"a daemon without the list right now", R"({"error":"not available"})", Absence::notAvailableNow, notNow},
      {"the list again", nullptr, Absence::none, QStringLiteral("list")},
      {"a busy daemon", R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})",
       Absence::none, QStringLiteral("list")},
      {"another refusal", R"({"ok":false,"code":"E_INTERNAL","error":"the list could not be copied"})",
       Absence::none, QStringLiteral("list")},
  };
  for (const MonitoredAnswer& row : rows) {
    SCOPED_TRACE(row.what);
    scene.proxy().setAnswering(verb, row.reply ? std::optional<std::string>(row.reply) : std::nullopt);
    const size_t asked = scene.proxy().requestsFor(verb);
    // Two polls past the new answer, one at a time and both landed: a poll
    // started over one still under way could land after it with the answer
    // given before.
    ASSERT_TRUE(WaitFor(
        [&] {
          if (!status.cycleUnderWay()) status.start();
          QTest::qWait(100);
          return scene.proxy().requestsFor(verb) >= asked + 2 && !status.cycleUnderWay();
        },
        30s));
    EXPECT_EQ(status.watchAppEntriesAbsence(), row.absence);
    // A refusal after a list read keeps it, marked stale.
    if (row.reply && row.absence == Absence::none) {
      EXPECT_TRUE(status.watchAppEntriesStale());
    }
    EXPECT_EQ(monitored(), row.shown);
  }
}

// The daemon following only the processes the test tells it of: a program
// of the machine's named like a tool would be counted too.
testsupport::RealDaemon::Options InjectedOnly() {
  testsupport::RealDaemon::Options options;
  options.extra_config = "es_process_events=0\n";
  return options;
}

// The application started over the prepared scene's daemon, which watches an
// AI tool and whose answer to the monitored list's request is `reply` until
// the test says otherwise; its main window, null when it never opens.
MainWindow* StartOverARefusedList(ReadyAppScene& scene, const char* reply) {
  scene.proxy().setAnswering("get_watch_applist", std::string(reply));
  scene.daemon().Inject(
      R"({"type":"AUTH_EXEC","process":{"pid":3990001,"pidversion":1,"ppid":1,"euid":0,"exe":"/bin/zsh",)"
      R"("parent_pid":1,"parent_pidversion":1},"target":{"pid":3990001,"pidversion":2,"ppid":1,"euid":0,)"
      R"("exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1},"args":["claude"]})");
  return scene.startApp() ? OpenMainWindow() : nullptr;
}

// Polls until the monitored list was asked for twice and no poll is under
// way: the answer given is the one the model holds.
bool ListAskedTwice(ReadyAppScene& scene, StatusViewModel& status) {
  return WaitFor(
      [&] {
        if (!status.cycleUnderWay()) status.start();
        QTest::qWait(100);
        return scene.proxy().requestsFor("get_watch_applist") >= 2 && !status.cycleUnderWay();
      },
      30s);
}

// The daemon refuses the very first read of the monitored list while it
// watches an AI tool: the popover says the list is not read yet and why,
// never "no monitored agents" nor a count of 0, and asks again until the
// real list comes and shows the tool.
TEST(KeptStateNotice, AMonitoredListNeverReadIsNotShownAsEmpty) {
  using Absence = StatusViewModel::WatchListAbsence;
  const MonitoredAnswer rows[] = {
      {"a busy daemon", R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})",
       Absence::notReadYetBusy, QStringLiteral("Monitored list not read yet \u2014 the daemon is busy")},
      {"another refusal", R"({"ok":false,"code":"E_INTERNAL","error":"the list could not be copied"})",
       Absence::notReadYetRefused,
       QStringLiteral("Monitored list not read yet \u2014 the daemon's answer could not be read")},
      {"an answer without a list", R"({"error":"something odd"})", Absence::notReadYetRefused,
       QStringLiteral("Monitored list not read yet \u2014 the daemon's answer could not be read")},
  };
  const char* verb = "get_watch_applist";
  for (const MonitoredAnswer& row : rows) {
    SCOPED_TRACE(row.what);
    ReadyAppScene scene(InjectedOnly());
    ASSERT_TRUE(scene.prepare());
    REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
    MainWindow* window = StartOverARefusedList(scene, row.reply);
    ASSERT_TRUE(window);
    StatusViewModel& status = window->model().statusVM();
    ASSERT_TRUE(ListAskedTwice(scene, status));
    EXPECT_EQ(status.watchAppEntriesAbsence(), row.absence);
    const MonitoredView refused = MonitoredShown(scene);
    EXPECT_EQ(refused.sentence, row.shown);
    EXPECT_EQ(refused.state, QStringLiteral("not read yet"));
    EXPECT_EQ(refused.count, QStringLiteral("\u2014"));

    scene.proxy().setAnswering(verb, std::nullopt);
    ASSERT_TRUE(WaitFor(
        [&] {
          status.start();
          QTest::qWait(100);
          return !status.watchAppEntries().empty();
        },
        30s));
    EXPECT_EQ(status.watchAppEntriesAbsence(), Absence::none);
    const MonitoredView read = MonitoredShown(scene);
    EXPECT_EQ(read.sentence, QStringLiteral("list"));
    EXPECT_EQ(read.count, QStringLiteral("1"));
  }
}

// The AI Tools section's rows and the setup wizard's "Running now" while the
// monitored list was never read: each says it is not known yet and why, in
// the popover's words, never no sessions nor "None"; the next poll that
// reads the list shows the tool running.
struct NotKnownShown {
  QString notice;              // the section's line above the rows
  QStringList sessions;        // each row's session label
  QString running;             // the wizard's "Running now" card
};

NotKnownShown ToolsShown(MainWindow& window) {
  NotKnownShown seen;
  if (auto* section = window.findChild<QWidget*>(QStringLiteral("aiToolsSection"))) {
    if (auto* notice = section->findChild<QLabel*>(QStringLiteral("sessionsNotKnown"))) seen.notice = notice->text();
    for (QLabel* l : section->findChildren<QLabel*>(QStringLiteral("sessions"))) seen.sessions << l->text();
  }
  if (OnboardingWizardView* view = OnboardingWindowController::shared().view(); view && view->page()) {
    const QList<QLabel*> cards = view->page()->findChildren<QLabel*>(QStringLiteral("toolNames"));
    if (cards.size() == 3) seen.running = cards[1]->text();  // covered, running now, added
  }
  return seen;
}

TEST(KeptStateNotice, AMonitoredListNeverReadLeavesSessionsAndRunningToolsNotKnown) {
  constexpr uint32_t kWizardConsoleUid = 65534;
  if (!::getpwuid(kWizardConsoleUid)) GTEST_SKIP() << "no account " << kWizardConsoleUid << " for the wizard";
  const struct {
    const char* what;
    const char* reply;
    QString sentence;
  } rows[] = {
      {"a busy daemon", R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})",
       QStringLiteral("Monitored list not read yet \u2014 the daemon is busy")},
      {"an answer without a list", R"({"error":"something odd"})",
       QStringLiteral("Monitored list not read yet \u2014 the daemon's answer could not be read")},
  };
  const char* verb = "get_watch_applist";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ReadyAppScene scene(InjectedOnly());
    ASSERT_TRUE(scene.prepare());
    REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
    MainWindow* window = StartOverARefusedList(scene, row.reply);
    ASSERT_TRUE(window);
    window->model().setSection(MainSection::aiTools);
    // The wizard reads the setup information of a console user other than root.
    scene.daemon().SetConsoleUser(kWizardConsoleUid);
    OnboardingWindowController::shared().show();
    ASSERT_TRUE(WizardAt("onboardingToolsPage"));
    StatusViewModel& status = window->model().statusVM();
    ASSERT_TRUE(ListAskedTwice(scene, status));
    ASSERT_TRUE(status.watchAppEntriesNotReadYet());
    NotKnownShown refused;
    EXPECT_TRUE(WaitFor([&] {
      refused = ToolsShown(*window);
      return !refused.notice.isEmpty() && refused.running == row.sentence;
    }))
        << refused.notice.toStdString() << " | " << refused.running.toStdString();
    EXPECT_EQ(refused.notice, row.sentence);
    ASSERT_FALSE(refused.sessions.isEmpty());
    for (const QString& s : refused.sessions) EXPECT_EQ(s, QStringLiteral("sessions not known yet"));

    scene.proxy().setAnswering(verb, std::nullopt);
    NotKnownShown read;
    EXPECT_TRUE(WaitFor(
        [&] {
          status.start();
          QTest::qWait(100);
          read = ToolsShown(*window);
          return read.sessions.contains(QStringLiteral("1 session")) && !read.running.isEmpty() &&
                 read.running != row.sentence;
        },
        30s))
        << read.sessions.join(QLatin1Char(',')).toStdString() << " | " << read.running.toStdString();
    EXPECT_TRUE(read.notice.isEmpty());
    EXPECT_NE(read.running, QStringLiteral("None"));
    if (QWidget* w = OnboardingWindowController::shared().window()) w->close();
    ASSERT_TRUE(WaitFor([] { return OnboardingWindowController::shared().window() == nullptr; }));
  }
}

// A monitored list the daemon cut short to keep its reply within its cap is
// said to be incomplete wherever the running tools are listed: the AI Tools
// section counts at least what it lists and never "no sessions" for a tool
// it may have left out; the wizard's "Running now" names what is listed and
// says more may run.
TEST(KeptStateNotice, AMonitoredListCutShortIsSaidIncompleteInTheToolsAndTheWizard) {
  constexpr uint32_t kWizardConsoleUid = 65534;
  if (!::getpwuid(kWizardConsoleUid)) GTEST_SKIP() << "no account " << kWizardConsoleUid << " for the wizard";
  ReadyAppScene scene(InjectedOnly());
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  MainWindow* window = StartOverARefusedList(
      scene, R"({"schema_version":1,"truncated":true,"entries":[{"canonical_name":"claude","ancestor_root":"claude",)"
             R"("pid":3990001,"task_cookie":2,"process_path":"/opt/tools/claude","is_root":true,"added_wall_ns":0,)"
             R"("root_pid":3990001,"root_task_cookie":2}]})");
  ASSERT_TRUE(window);
  window->model().setSection(MainSection::aiTools);
  scene.daemon().SetConsoleUser(kWizardConsoleUid);
  OnboardingWindowController::shared().show();
  ASSERT_TRUE(WizardAt("onboardingToolsPage"));
  StatusViewModel& status = window->model().statusVM();
  ASSERT_TRUE(ListAskedTwice(scene, status));
  ASSERT_TRUE(status.watchAppEntriesTruncated());
  const QString cut = StatusViewModel::watchListCutSentence();
  NotKnownShown shown;
  QString caveat;
  EXPECT_TRUE(WaitFor([&] {
    shown = ToolsShown(*window);
    caveat.clear();
    if (OnboardingWizardView* view = OnboardingWindowController::shared().view(); view && view->page()) {
      if (auto* l = view->page()->findChild<QLabel*>(QStringLiteral("toolNamesCaveat"))) caveat = l->text();
    }
    return shown.notice == cut && shown.running == QStringLiteral("claude") && caveat == cut;
  }))
      << shown.notice.toStdString() << " | " << shown.running.toStdString() << " | " << caveat.toStdString();
  // Every row says something: a tool listed at least once, every other not all listed.
  int listed = 0;
  ASSERT_GT(shown.sessions.size(), 1);
  for (const QString& s : shown.sessions) {
    if (s == QStringLiteral("at least 1 session")) {
      ++listed;
    } else {
      EXPECT_EQ(s, QStringLiteral("sessions not all listed"));
    }
  }
  EXPECT_EQ(listed, 1);
  if (QWidget* w = OnboardingWindowController::shared().window()) w->close();
  ASSERT_TRUE(WaitFor([] { return OnboardingWindowController::shared().window() == nullptr; }));
}

// The team daemon that syncs quickly, with no rules of its own.
testsupport::RealDaemon::Options QuickSyncOptions() {
  testsupport::RealDaemon::Options options;
  options.local_policy = R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
                         R"("network_rules":[],"agents":[]})";
  options.binary = testsupport::OrvanedQuickSyncPath();
  options.extra_env = {"ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};
  return options;
}

// The organisation's server taking every report the daemon sends.
bool AnswersReports(testsupport::FakeHttpsServer& server) {
  for (const char* path : {"/api/agent/report-events", "/api/agent/report-rollups", "/api/agent/ai-tools"}) {
    if (!server.Script(path, {testsupport::FakeAnswer(200, "{}")})) return false;
  }
  return true;
}

// A team Mac whose organisation policy was kept before and reads from no copy
// now: the real daemon (enrolled against the fake management server, which
// answers 503) locks the AI tools down, and its own status, no proxy's,
// brings the notice to the popover and the band.
TEST(KeptStateNotice, AnOrganisationPolicyLostFromEveryCopyIsInThePopoverAndTheBand) {
  std::string why;
  std::unique_ptr<testsupport::FakeHttpsServer> server = testsupport::FakeHttpsServer::Start(&why);
  if (!server) GTEST_SKIP() << why;
  ASSERT_TRUE(server->Script("/api/agent/sync-policy", {testsupport::FakeAnswer(503, "{}")}));
  ASSERT_TRUE(AnswersReports(*server));
  ReadyAppScene scene(QuickSyncOptions());
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  ASSERT_TRUE(scene.startApp());
  MainWindow* window = OpenMainWindow();
  ASSERT_TRUE(window);
  StatusViewModel& status = window->model().statusVM();

  testsupport::RealDaemon& daemon = scene.daemon();
  ASSERT_EQ(daemon.Stop(), 0);
  testsupport::EnrollInTeam(daemon, *server);
  const std::string kept = daemon.state() + "/org_policy.json";
  testsupport::WriteFileText(kept, "{");
  testsupport::WriteFileText(kept + ".admitted", "");
  testsupport::WriteFileText(kept + ".previous", "x");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  status.start();
  ASSERT_TRUE(WaitFor([&] { return status.status() && status.status()->orgPolicyStatus == "lockdown"; }, 30s))
      << daemon.LogText();
  const std::string headline = "Organisation policy lost \u2014 AI tools blocked";
  EXPECT_TRUE(PopoverLists(scene.app(), headline, "no copy of it can be read now, so it blocks what your AI tools do"));
  EXPECT_TRUE(WaitFor([&] { return BandShows(*window, headline); }, 20s))
      << (window->banner() ? window->banner()->message().toStdString() : "no band");
  ASSERT_EQ(daemon.Stop(), 0);
}

// The team edition on the real daemon: the organisation's agent settings
// put it in learning mode, and the installed application's popover and band
// say that denies are recorded, not enforced, and that the organisation set it.
TEST(KeptStateNotice, TheOrganisationsLearningModeIsInThePopoverAndTheBand) {
  std::string why;
  std::unique_ptr<testsupport::FakeHttpsServer> server = testsupport::FakeHttpsServer::Start(&why);
  if (!server) GTEST_SKIP() << why;
  ASSERT_TRUE(server->Script(
      "/api/agent/sync-policy",
      {testsupport::FakeAnswer(
           200, R"({"long_poll":{"max_wait":10},"policy":{"version":1,"agent_settings":{"working_mode":0}}})"),
       testsupport::FakeAnswer(200, R"({"long_poll":{"max_wait":10}})")}));
  ASSERT_TRUE(AnswersReports(*server));
  ReadyAppScene scene(QuickSyncOptions());
  ASSERT_TRUE(scene.prepare());
  REQUIRE_FILTER_CONFIG_SERVICE(scene.service());
  ASSERT_TRUE(scene.startApp());
  MainWindow* window = OpenMainWindow();
  ASSERT_TRUE(window);
  StatusViewModel& status = window->model().statusVM();

  testsupport::RealDaemon& daemon = scene.daemon();
  ASSERT_EQ(daemon.Stop(), 0);
  testsupport::EnrollInTeam(daemon, *server);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  status.start();
  ASSERT_TRUE(WaitFor([&] { return status.status() && status.status()->workingMode == 0; }, 30s))
      << daemon.LogText();
  EXPECT_TRUE(PopoverLists(scene.app(), "Learning mode", "Your organisation sets this mode."));
  EXPECT_TRUE(WaitFor([&] { return BandShows(*window, "Learning mode"); }, 20s))
      << (window->banner() ? window->banner()->message().toStdString() : "no band");
  ASSERT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace vantorell::menu
