// The Events tab as the application wires it: VantorellMenuApp::start in this
// process on a temporary HOME and root, from a development build tree (no
// login item, no status poll, no wizard), against a scripted daemon or the
// real orvaned. Labels draw the kit's half-pixel sizes exactly. A window
// that opens on Events keeps the stored column widths and stores a drag; the
// detail panel follows the edit right; the Privacy pane deletes the history
// through the events model, with the application's own password dialog for
// the owner check and the policy-write right. A selected event is never
// taken for the event of the same number in a daemon run that numbers its
// events anew. Smart optimise's suggestions, added with clicks and saved,
// quiet only the programs and folders their events named.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "VantorellMenu/Views/Modals/TemplatesPickerDialog.h"
#include "VantorellMenu/Views/Sidebar/MainSidebar.h"
#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Authorization/PasswordLAContext.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/VantorellMenuApp.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Atoms/ShadowMark.h"
#include "VantorellMenu/Views/Atoms/SegmentedTab.h"
#include "VantorellMenu/Views/Composites/LocalFileRulesList.h"
#include "VantorellMenu/Views/Composites/LocalProcessRulesList.h"
#include "VantorellMenu/Views/Composites/EventsFilterBar.h"
#include "VantorellMenu/Views/Composites/HeaderStrip.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Modals/AppListAddFileRuleDialog.h"
#include "VantorellMenu/Views/Modals/AppListAddProcessRuleDialog.h"
#include "VantorellMenu/Views/Modals/PasswordPromptDialog.h"
#include "VantorellMenu/Views/Modals/SmartOptimizeDialog.h"
#include "VantorellMenu/Views/Sections/FileRulesSection.h"
#include "VantorellMenu/Views/Sections/ProcessRulesSection.h"
#include "VantorellMenu/Views/WindowChromeFooter.h"
#include "VantorellMenu/Views/Settings/SettingsPanes.h"
#include "VantorellMenu/Views/Settings/SettingsWindow.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "VantorellMenu/Views/Tabs/EventsTable.h"
#include "support/AppStart.h"
#include "support/DaemonScene.h"
#include "support/PolicyWindowSteps.h"
#include "support/TextInk.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::AppEnvironment;
using testing::OpenMainWindow;
using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;
using namespace std::chrono_literals;

// From a development build tree under `root`.
std::unique_ptr<VantorellMenuApp> StartApp(const std::string& root) {
  return testing::StartApp(testing::DevTreeExecutable(root));
}

EventsTab* ShowEvents(MainWindow& window) {
  if (window.model().section() != MainSection::events) window.model().setSection(MainSection::events);
  EventsTab* tab = nullptr;
  WaitFor([&] {
    tab = window.findChild<EventsTab*>();
    return tab && tab->isVisible();
  });
  return tab;
}

bool OffersAddRule(const EventsTab& tab) {
  return tab.detailPanel() && tab.detailPanel()->findChild<KitButton*>("add-allow-rule");
}

TEST(AppEvents, AWindowOpenedOnEventsKeepsTheWidthsAndTheDetailFollowsTheEditRight) {
  TempDir root;
  AppEnvironment env(root.path());
  DaemonScene scene;
  std::filesystem::create_directories(root.path() + "/var/run/vantorell");
  std::filesystem::create_symlink(scene.socketPath(), root.path() + "/var/run/vantorell/vantorell.sock");
  AgentEvent git = DaemonScene::Event(7, "denied", "/usr/bin/git", "2099-01-01T00:00:00Z");
  git.eventType = "process_denied";
  scene.setEvents({git});
  // The saved rules, read when the window opens: a rule is proposed only
  // into rules that were read.
  scene.setReply("get_local_policy",
                 R"({"ok":true,"version":3,"standalone":true,"policy":{"version":3,"default_action":"log",)"
                 R"("process_rules":[],"file_rules":[],"network_rules":[],"agents":[]}})");
  std::filesystem::create_directories(env.home() + "/Library/Preferences");
  std::ofstream(env.prefsPath()) << R"({"com.brantova.orvane.menu.prefs.eventsColumnWidths":{"time":120}})";

  auto app = StartApp(root.path());
  ASSERT_TRUE(app);
  // The style start-up installs draws a label's half-pixel font exactly.
  auto labelInk = [](double size) {
    QLabel label(QStringLiteral("Full Disk Access 0123456789"));
    label.setFont(SystemFont(size));
    label.resize(label.sizeHint());
    return testing::InkWidth(label);
  };
  EXPECT_LT(labelInk(10), labelInk(10.5));
  EXPECT_LT(labelInk(10.5), labelInk(11));
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  EventsTab* tab = ShowEvents(*window);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->table()->storedLayout().width(EventsColumn::time), 120);

  // The window is closed on Events and opened again.
  window->close();
  ASSERT_TRUE(WaitFor([&] { return !window; }));
  app->showMainWindow();
  window = OpenMainWindow();
  ASSERT_TRUE(window);
  tab = ShowEvents(*window);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->table()->storedLayout().width(EventsColumn::time), 120);
  ASSERT_TRUE(WaitFor([&] { return tab->table()->tableWidth() > 0; }));
  tab->table()->dragChanged({0, EventsColumn::time, 1}, 10);
  tab->table()->dragEnded();
  EXPECT_EQ(PreferencesStore(env.prefsPath()).eventsColumnWidths().at("time"), 130);

  // "Add allow rule" is offered only while the edit right holds.
  EventsViewModel& events = window->model().eventsVM();
  ASSERT_TRUE(WaitFor([&] { return !events.events().empty(); }));
  bool fetched = false;
  window->model().statusVM().fetchStatus([&] { fetched = true; });
  ASSERT_TRUE(WaitFor([&] { return fetched; }));
  events.setSelectedEventID(7);
  EXPECT_TRUE(OffersAddRule(*tab));
  scene.setStatus(R"("standalone":false,"enforcement_active":true)");
  fetched = false;
  window->model().statusVM().fetchStatus([&] { fetched = true; });
  ASSERT_TRUE(WaitFor([&] { return fetched; }));
  EXPECT_EQ(window->model().caps().edition, Edition::team);
  EXPECT_FALSE(OffersAddRule(*tab));
  // The team's columns and Source picker come with the edition, not with
  // the next change of the events.
  EXPECT_EQ(tab->table()->columns(), EventsColumns::visible(true));
  EXPECT_TRUE(tab->filterBar()->findChild<QWidget*>("Source"));
  app.reset();
}

// Answers the application's alerts by their object names and every password
// dialog with `password`.
class Answerer {
 public:
  Answerer(std::map<QString, QString> alerts, std::string password)
      : alerts_(std::move(alerts)), password_(std::move(password)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (auto* dialog = qobject_cast<PasswordPromptDialog*>(w)) {
          prompts.push_back(dialog->messageLabel()->text().toStdString());
          dialog->passwordField()->setText(QString::fromStdString(password_));
          dialog->okButton()->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
          auto answer = alerts_.find(box->objectName());
          if (answer == alerts_.end()) continue;
          seen.push_back(box->text().toStdString());
          for (QAbstractButton* b : box->buttons()) {
            if (b->text().remove(QLatin1Char('&')) == answer->second) b->click();
          }
        }
      }
    });
    timer_.start();
  }
  std::vector<std::string> prompts, seen;

 private:
  std::map<QString, QString> alerts_;
  std::string password_;
  QTimer timer_;
};

bool Shows(const EventsTab& tab, const std::string& target) {
  for (const AgentEvent& e : tab.table()->model()->events()) {
    if (e.targetPath == target) return true;
  }
  return false;
}

// A daemon whose local policy denies every operation under /secret.
testsupport::RealDaemon::Options SecretsDenied() {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  return options;
}

// An AI tool with `pid` starts again and opens `file` (denied by
// SecretsDenied()).
void AgentOpens(testsupport::RealDaemon& daemon, int pid, const std::string& file) {
  const std::string agent = R"({"pid":)" + std::to_string(pid) +
                            R"(,"pidversion":78,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                            R"("parent_pidversion":1})";
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + agent + R"(,"target":)" + agent + R"(,"args":["claude"]})");
  daemon.Inject(R"({"type":"AUTH_OPEN","fflag":3,"process":)" + agent + R"(,"file":")" + file + R"("})");
}

// The owner check goes through PAM: the test runs under libpam_wrapper with
// the pam_matrix module (the build's service file; the passwords here).
TEST(AppEvents, ThePrivacyPaneDeletesTheHistoryThroughTheEventsModel) {
  if (qEnvironmentVariable("PAM_WRAPPER") != "1") GTEST_SKIP() << "needs libpam_wrapper preloaded (ctest sets it)";
  testsupport::RealDaemon daemon(SecretsDenied());
  AppEnvironment env(daemon.root());
  std::ofstream(daemon / "passdb") << mac::CurrentUserName() << ":menu-pw:vantorell-menu\n";
  ::setenv("PAM_MATRIX_PASSWD", (daemon / "passdb").c_str(), 1);
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  auto app = StartApp(daemon.root());
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  EventsTab* tab = ShowEvents(*window);
  ASSERT_TRUE(tab);
  EventsViewModel& events = window->model().eventsVM();
  ASSERT_TRUE(WaitFor([&] { return events.isTailing() && events.totalMatching().has_value(); }));
  const std::string agent =
      R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + agent + R"(,"target":)" + agent + R"(,"args":["claude"]})");
  daemon.Inject(R"({"type":"AUTH_OPEN","fflag":3,"process":)" + agent + R"(,"file":"/secret/key"})");
  ASSERT_TRUE(WaitFor([&] { return Shows(*tab, "/secret/key"); })) << daemon.log();

  app->showSettingsWindow();
  SettingsWindow* settings = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* s = qobject_cast<SettingsWindow*>(w)) settings = s;
  }
  ASSERT_TRUE(settings);
  settings->sidebar()->clickRow(SettingsPane::privacy);
  auto* privacy = settings->findChild<PrivacyPane*>();
  ASSERT_TRUE(privacy);
  {  // Someone who does not know the account's password deletes nothing: the
     // presence check refuses at its own question, none follows it.
    Answerer wrong({{"confirmDeleteHistory", "Delete"}, {"deleteHistoryResult", "OK"}}, "not-the-pw");
    privacy->deleteButton()->click();
    ASSERT_TRUE(WaitFor([&] { return wrong.seen.size() == 2; }, 30s)) << daemon.log();
    EXPECT_EQ(wrong.seen[1], "Delete failed");
    EXPECT_EQ(wrong.prompts.size(), 1u);
    EXPECT_NE(daemon.Request(R"({"cmd":"get_events","limit":10})").find("/secret/key"), std::string::npos);
    EXPECT_TRUE(Shows(*tab, "/secret/key"));
  }
  Answerer answers({{"confirmDeleteHistory", "Delete"}, {"deleteHistoryResult", "OK"}}, "menu-pw");
  privacy->deleteButton()->click();
  ASSERT_TRUE(WaitFor([&] { return answers.seen.size() == 2; }, 30s)) << daemon.log();
  EXPECT_EQ(answers.seen[1], "Event history deleted");
  ASSERT_FALSE(answers.prompts.empty());
  EXPECT_EQ(answers.prompts[0], "Delete all local event history");
  // The one model the tab shows was emptied, reloaded and follows the tail again.
  EXPECT_FALSE(Shows(*tab, "/secret/key"));
  EXPECT_TRUE(events.isTailing());
  daemon.Inject(R"({"type":"AUTH_OPEN","fflag":3,"process":)" + agent + R"(,"file":"/secret/other"})");
  EXPECT_TRUE(WaitFor([&] { return Shows(*tab, "/secret/other"); })) << daemon.log();
  QPointer<SettingsWindow> closing = settings;
  settings->close();
  ASSERT_TRUE(WaitFor([&] { return !closing; }));
  app.reset();
}

// The daemon restarts under the open Events tab: its stream ends, and what
// the daemon stores meanwhile reaches no stream. Live switched back on starts
// a new stream and fetches what the list missed, once each, and the stream's
// error goes once it runs.
TEST(AppEvents, LiveSwitchedBackOnAfterADaemonRestartFetchesWhatTheListMissed) {
  testsupport::RealDaemon daemon(SecretsDenied());
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  auto app = StartApp(daemon.root());
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  ASSERT_TRUE(window);
  EventsTab* tab = ShowEvents(*window);
  ASSERT_TRUE(tab);
  EventsViewModel& events = window->model().eventsVM();
  ASSERT_TRUE(WaitFor([&] { return events.isTailing() && events.totalMatching().has_value(); }));
  const auto deny = [&](const std::string& file) { AgentOpens(daemon, 3999002, file); };
  const auto rowsOf = [&](const std::string& target) {
    size_t n = 0;
    for (const AgentEvent& e : tab->table()->model()->events()) n += e.targetPath == target;
    return n;
  };
  deny("/secret/before");
  ASSERT_TRUE(WaitFor([&] { return rowsOf("/secret/before") == 1; })) << daemon.log();

  ASSERT_EQ(daemon.Stop(), 0);
  ASSERT_TRUE(WaitFor([&] { return !events.liveTailEnabled(); }));
  // The label follows on the model's change, which may come after the flag's
  // (or a read under way when the daemon went says it is out of reach).
  EXPECT_TRUE(WaitFor([&] {
    const QString said = tab->errorLabel()->text();
    return said == EventsViewModel::kStreamEndedMessage || said.contains("out of reach");
  })) << tab->errorLabel()->text().toStdString();
  // A read while the daemon is gone says it is out of reach; the status
  // poll that finds it answering again reads again, and the sentence goes.
  events.refresh(EventsViewModel::kPageSize);
  ASSERT_TRUE(WaitFor([&] { return tab->errorLabel()->text().contains("out of reach"); }))
      << tab->errorLabel()->text().toStdString();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  bool polled = false;
  window->model().statusVM().fetchStatus([&] { polled = true; });
  ASSERT_TRUE(WaitFor([&] { return polled; }));
  EXPECT_TRUE(WaitFor([&] { return tab->errorLabel()->text().isEmpty() || !tab->errorLabel()->isVisible(); }))
      << tab->errorLabel()->text().toStdString();
  deny("/secret/missed");
  ASSERT_NE(daemon.WaitForEvents("/secret/missed").find("/secret/missed"), std::string::npos) << daemon.log();

  QPushButton* live = tab->filterBar()->liveTailToggle();
  ASSERT_TRUE(live);
  QTest::mouseClick(live, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return rowsOf("/secret/missed") == 1; })) << daemon.log();
  EXPECT_EQ(rowsOf("/secret/before"), 1u);
  EXPECT_TRUE(events.isTailing());
  EXPECT_TRUE(WaitFor([&] { return tab->errorLabel()->text().isEmpty() || !tab->errorLabel()->isVisible(); }));
  deny("/secret/after");
  EXPECT_TRUE(WaitFor([&] { return rowsOf("/secret/after") == 1; })) << daemon.log();
  EXPECT_EQ(rowsOf("/secret/missed"), 1u);
  app.reset();
}

// The daemon starts again with a new store (the old one set aside as
// damaged) and numbers its events from 1 again. An event selected with a
// click before the restart is never shown under the new run's event of the
// same number: the selection follows the event, so it clears when the new
// run numbers another event as it, and when the new run, seen in the status,
// no longer holds it.
TEST(AppEvents, ASelectionFromBeforeANewStoreIsNeverTakenForItsNumber) {
  struct Row {
    const char* what;
    bool pollStatus;     // the status shows the new run
    bool reachNumber;    // the new run numbers another event as the selected one
  } rows[] = {{"another event under its number", false, true}, {"a new run that does not hold it", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::RealDaemon daemon(SecretsDenied());
    AppEnvironment env(daemon.root());
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    auto app = StartApp(daemon.root());
    ASSERT_TRUE(app);
    QPointer<MainWindow> window = OpenMainWindow();
    ASSERT_TRUE(window);
    StatusViewModel& status = window->model().statusVM();
    if (row.pollStatus) status.start();
    EventsTab* tab = ShowEvents(*window);
    ASSERT_TRUE(tab);
    EventsViewModel& events = window->model().eventsVM();
    ASSERT_TRUE(WaitFor([&] { return events.isTailing() && events.totalMatching().has_value(); }));
    const auto deny = [&](const std::string& file) { AgentOpens(daemon, 3999003, file); };
    for (int i = 0; i < 4; ++i) deny("/secret/before-" + std::to_string(i));
    const auto rowOf = [&](const std::string& target) -> std::optional<int> {
      const auto& shown = tab->table()->model()->events();
      for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].targetPath == target) return static_cast<int>(i);
      }
      return std::nullopt;
    };
    ASSERT_TRUE(WaitFor([&] { return rowOf("/secret/before-3").has_value(); })) << daemon.log();
    QTableView* view = tab->table()->view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(*rowOf("/secret/before-3"), 0)).center());
    ASSERT_TRUE(WaitFor([&] { return tab->detailPanel() != nullptr; }));
    ASSERT_TRUE(events.selectedEvent().has_value());
    const int64_t selected = events.selectedEvent()->id;
    const std::optional<uint64_t> firstRun = status.status() ? status.status()->daemonEpochNs : std::nullopt;
    ASSERT_EQ(row.pollStatus, firstRun.has_value());

    // The store is damaged while the daemon is down: the next start sets it
    // aside and begins a new one.
    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(WaitFor([&] { return !events.liveTailEnabled(); }));
    const std::string db = daemon.state() + "/orvane.db";
    std::string bytes = testsupport::ReadFileText(db);
    std::fill(bytes.begin(), bytes.begin() + 100, '\0');
    testsupport::WriteFileText(db, bytes);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const auto newest = [&] {
      const EventsResponse page = CtlClient(daemon.ctl_socket()).getEvents(1);
      return page.events.empty() ? int64_t{0} : page.events.front().id;
    };
    int after = 0;
    if (row.reachNumber) {
      while (newest() < selected && after < 100) deny("/secret/after-" + std::to_string(after++));
      ASSERT_GE(newest(), selected) << daemon.log();
    } else {
      deny("/secret/after-" + std::to_string(after++));
      ASSERT_LT(newest(), selected) << daemon.log();
      ASSERT_TRUE(WaitFor([&] { return status.status() && status.status()->daemonEpochNs != firstRun; }, 30s));
    }

    QTest::mouseClick(tab->filterBar()->liveTailToggle(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return rowOf("/secret/after-" + std::to_string(after - 1)).has_value(); }))
        << daemon.log();
    EXPECT_TRUE(WaitFor([&] { return !events.selectedEventID().has_value(); }));
    EXPECT_FALSE(tab->table()->selectedID().has_value());
    EXPECT_EQ(tab->detailPanel(), nullptr);
    app.reset();
  }
}

// The simulator's verdicts for an AI tool (pid `base`): its child running
// `program` (with `args`, a JSON list), and its read of `file`; "allow" or
// "deny".
std::string ToolRunsWith(testsupport::RealDaemon& daemon, int base, int child, const std::string& program,
                         const std::string& args, const std::string& toolExe = "/opt/tools/claude") {
  const auto proc = [](int pid, int version, const std::string& exe, int parent, int parentVersion) {
    return R"({"pid":)" + std::to_string(pid) + R"(,"pidversion":)" + std::to_string(version) + R"(,"ppid":)" +
           std::to_string(parent) + R"(,"euid":0,"exe":")" + exe + R"(","parent_pid":)" + std::to_string(parent) +
           R"(,"parent_pidversion":)" + std::to_string(parentVersion) + "}";
  };
  const std::string tool = proc(base, 2, toolExe, 1, 1);
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + proc(base, 1, "/bin/zsh", 1, 1) + R"(,"target":)" + tool +
                R"(,"args":["x"]})");
  const std::string forked = proc(child, 1, toolExe, base, 2);
  daemon.Inject(R"({"type":"NOTIFY_FORK","process":)" + tool + R"(,"child":)" + forked + "}");
  const std::string answer = daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + forked + R"(,"target":)" +
                                           proc(child, 2, program, base, 2) + R"(,"args":)" + args + "}");
  return answer.find(R"("result":"deny")") != std::string::npos    ? "deny"
         : answer.find(R"("result":"allow")") != std::string::npos ? "allow"
                                                                   : answer;
}

std::string ToolRuns(testsupport::RealDaemon& daemon, int base, int child, const std::string& program,
                     const std::string& toolExe = "/opt/tools/claude") {
  return ToolRunsWith(daemon, base, child, program, R"(["x"])", toolExe);
}

std::string ToolReads(testsupport::RealDaemon& daemon, int base, const std::string& file) {
  const std::string tool = R"({"pid":)" + std::to_string(base) +
                           R"(,"pidversion":2,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                           R"("parent_pidversion":1})";
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + tool + R"(,"target":)" + tool + R"(,"args":["claude"]})");
  const std::string answer =
      daemon.Inject(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + tool + R"(,"file":")" + file + R"("})");
  return answer.find(R"("flags":0,)") != std::string::npos   ? "deny"
         : answer.find(R"("flags":1,)") != std::string::npos ? "allow"
                                                             : answer;
}

// Clicks the Events table's row of the denied event on `target` once it is
// listed; false when it never is.
// The window's Events tab, the status polled and the list tailing; null
// when it never gets there.
EventsTab* TailingEvents(MainWindow& window) {
  window.model().statusVM().start();
  EventsTab* tab = ShowEvents(window);
  EventsViewModel& events = window.model().eventsVM();
  if (!tab || !WaitFor([&] { return events.isTailing() && events.totalMatching().has_value(); })) return nullptr;
  return tab;
}

// With `matched`, only an event that rule decided.
bool ClickDeniedEventOn(EventsTab& tab, const std::string& target, const std::string& matched = "") {
  std::optional<int> at;
  const bool listed = WaitFor([&] {
    const auto& shown = tab.table()->model()->events();
    for (size_t i = 0; i < shown.size() && !at; ++i) {
      if (shown[i].targetPath == target && shown[i].action == "denied" &&
          (matched.empty() || shown[i].matchedRuleID == matched)) {
        at = static_cast<int>(i);
      }
    }
    return at.has_value();
  });
  if (!listed) return false;
  QTableView* view = tab.table()->view();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(*at, 0)).center());
  return true;
}

// Save & Apply from the footer, the password typed into the application's
// own sheet; true once the draft is saved.
bool SaveAndApply(MainWindow& window) {
  if (!WaitFor([&] { return window.footer()->isVisible(); })) return false;
  QTest::mouseClick(window.footer()->saveButton(), Qt::LeftButton);
  PasswordPromptDialog* sheet = nullptr;
  if (!WaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* d = qobject_cast<PasswordPromptDialog*>(w); d && d->isVisible()) sheet = d;
        }
        return sheet != nullptr;
      }, 20s)) {
    return false;
  }
  sheet->passwordField()->setText(QStringLiteral("menu-pw"));
  QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
  return WaitFor([&] { return !window.footer()->isVisible(); }, 20s);
}

// The daemon on `options` with its fixture authority, and the application
// over it with its window on the Events tab, tailing.
struct EventsScene {
  explicit EventsScene(const testsupport::RealDaemon::Options& options) : daemon(options), env(daemon.root()) {}
  // The tab; null when the daemon, the application or the list never started.
  EventsTab* start() {
    if (!daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}) || !daemon.Start()) return nullptr;
    app = StartApp(daemon.root());
    window = app ? OpenMainWindow() : nullptr;
    return window ? TailingEvents(*window) : nullptr;
  }
  testsupport::RealDaemon daemon;
  AppEnvironment env;
  std::unique_ptr<VantorellMenuApp> app;
  QPointer<MainWindow> window;
};

// "Add allow rule" on names an AI tool chose, with real clicks on the real
// daemon. The rules deny everything under /secret and every program in
// /tmp/dl. A file named "*" and a program named "*" get no proposal (the
// one would allow every file beside it, the other every program the tool
// runs): the panel says why, and so does a program run by a relative path
// or a bare name (its folder is not known; its name alone would allow it
// wherever it lies). Nor does a path holding "..", "//" or "/./", a
// program's as a file's: a rule would match it only as written, never the
// place it names. A plain name gets a rule for itself alone,
// saved with Save & Apply; the simulator then allows that file or program
// and nothing beside it.
TEST(AppEvents, AnAllowRuleProposedFromAnEventCoversOnlyItsOwnFileOrProgram) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[)"
      R"({"id":"no-downloads","agent":"*","app":"/tmp/dl/*","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
      R"({"id":"no-nc","agent":"*","app":"nc","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
      R"({"id":"up","agent":"*","app":"/tmp/up/../x","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
      R"({"id":"twice","agent":"*","app":"/tmp/up//x","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
      R"({"id":"here","agent":"*","app":"/tmp/up/./x","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("file_rules":[)"
      R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  EventsScene scene(options);
  testsupport::RealDaemon& daemon = scene.daemon;
  EventsTab* tab = scene.start();
  ASSERT_TRUE(tab) << daemon.log();
  QPointer<MainWindow> window = scene.window;
  EventsViewModel& events = window->model().eventsVM();

  struct Row {
    const char* what;
    bool process;
    const char* target;
    const char* refusal;  // nullptr: the rule is proposed, added and saved
  } rows[] = {
      {"a file named *", false, "/secret/*", "The path holds \u201C*\u201D, which a rule reads as a wildcard"},
      {"a program named *", true, "/tmp/dl/*", "The program\u2019s path holds \u201C*\u201D"},
      // "[" is no wildcard, but no rule can hold it.
      {"a file named a[b]", false, "/secret/a[b]",
       "The path holds \u201C[\u201D, a character a rule cannot contain, not even as a plain character"},
      {"a program run by its name", true, "nc", "The program\u2019s full path is not known from the event"},
      {"a program run by a relative path", true, "bin/nc",
       "a rule naming only \u201Cnc\u201D would allow every program of that name"},
      {"a program path with ..", true, "/tmp/up/../x",
       "A rule can\u2019t name this program: Path may not contain '..' component."},
      {"a program path with //", true, "/tmp/up//x",
       "A rule can\u2019t name this program: Path may not contain '//' (double slash)."},
      {"a program path with /./", true, "/tmp/up/./x",
       "A rule can\u2019t name this program: Path may not contain '.' component."},
      {"a file path with /./", false, "/secret/./notes",
       "A rule can\u2019t name this path: Path may not contain '.' component."},
      // The daemon records a name that is not text with U+FFFD for the
      // stray byte: an allow of that would name another file or program.
      {"a file name that is not text", false, "/secret/a\xFF" "b",
       "The path holds bytes that are not text (shown as \u201C\uFFFD\u201D), and the event keeps only how they "
       "read, so no rule can name this file."},
      {"a program name that is not text", true, "/tmp/dl/t\xFF" "ol",
       "The program\u2019s path holds bytes that are not text (shown as \u201C\uFFFD\u201D)"},
      {"a plain file", false, "/secret/notes", nullptr},
      {"a plain program", true, "/tmp/dl/tool", nullptr},
  };
  int pid = 3998100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The name as the event records it: each stray byte read as U+FFFD.
    std::string shown = row.target;
    for (size_t at = shown.find('\xFF'); at != std::string::npos; at = shown.find('\xFF', at)) {
      shown.replace(at, 1, "\uFFFD");
    }
    EXPECT_EQ(row.process ? ToolRuns(daemon, pid, pid + 1, row.target) : ToolReads(daemon, pid, row.target), "deny")
        << daemon.log();
    pid += 10;
    if (window->model().section() != MainSection::events) tab = ShowEvents(*window);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ClickDeniedEventOn(*tab, shown)) << daemon.log();
    ASSERT_TRUE(WaitFor([&] { return tab->detailPanel() && events.selectedEvent() &&
                                     events.selectedEvent()->targetPath == shown &&
                                     window->model().canSubmitEdits(); }, 20s));
    // The panel is drawn for the selection once the rules are read.
    QLabel* refused = nullptr;
    KitButton* add = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      refused = tab->detailPanel()->findChild<QLabel*>("add-allow-refused");
      add = tab->detailPanel()->findChild<KitButton*>("add-allow-rule");
      return refused || add;
    }, 20s));
    if (row.refusal) {
      EXPECT_FALSE(add);
      ASSERT_TRUE(refused);
      EXPECT_NE(refused->text().indexOf(QString::fromUtf8(row.refusal)), -1) << refused->text().toStdString();
      continue;
    }
    ASSERT_TRUE(add);
    ASSERT_FALSE(refused);
    QTest::mouseClick(add, Qt::LeftButton);
    KitButton* confirm = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      if (row.process) {
        auto* section = window->findChild<ProcessRulesSection*>();
        confirm = section && section->ruleDialog() ? section->ruleDialog()->primaryButton() : nullptr;
      } else {
        auto* section = window->findChild<FileRulesSection*>();
        auto* dialog = section ? qobject_cast<AppListAddFileRuleDialog*>(section->openDialog()) : nullptr;
        confirm = dialog ? dialog->primaryButton() : nullptr;
      }
      return confirm && confirm->isVisible();
    }, 20s));
    if (row.process) {
      // Orvane decides a program whichever AI tool runs it: the dialog says
      // so rather than naming the one tool the event came from.
      QLabel* heading = window->findChild<ProcessRulesSection*>()->ruleDialog()->subtitleLabel();
      EXPECT_NE(heading->text().indexOf("Applies to every AI tool"), -1) << heading->text().toStdString();
    }
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();
  }

  // What the simulator says after the saves: the two plain names pass, and
  // nothing beside them does.
  const GetLocalPolicyResponse saved = CtlClient(daemon.ctl_socket()).getLocalPolicy();
  ASSERT_EQ(saved.policy.fileRules.size(), 2u);
  EXPECT_EQ(saved.policy.fileRules[0].path, "/secret/notes");
  ASSERT_EQ(saved.policy.processRules.size(), 6u);
  EXPECT_EQ(saved.policy.processRules[0].app, "/tmp/dl/tool");  // its whole path, not every "tool"
  EXPECT_EQ(ToolReads(daemon, 3998500, "/secret/notes"), "allow");
  EXPECT_EQ(ToolReads(daemon, 3998510, "/secret/id_ed25519"), "deny");
  EXPECT_EQ(ToolReads(daemon, 3998520, "/secret/*"), "deny");
  EXPECT_EQ(ToolRuns(daemon, 3998530, 3998531, "/tmp/dl/tool"), "allow");
  EXPECT_EQ(ToolRuns(daemon, 3998600, 3998601, "/tmp/dl/tool", "/opt/tools/codex"), "allow");  // as the dialog said
  EXPECT_EQ(ToolRuns(daemon, 3998540, 3998541, "/tmp/dl/nc"), "deny");
  EXPECT_EQ(ToolRuns(daemon, 3998550, 3998551, "/tmp/dl/*"), "deny");
  int later = 3998560;
  for (const char* nc : {"nc", "bin/nc", "/usr/bin/nc"}) {
    EXPECT_EQ(ToolRuns(daemon, later, later + 1, nc), "deny") << nc;
    later += 10;
  }
  scene.app.reset();
}

// The simulator's verdict on an AI tool's (pid `base`) file operation
// `type` on `file`, with the message's further members; "allow" or "deny".
std::string ToolDoes(testsupport::RealDaemon& daemon, int base, const std::string& type, const std::string& file,
                     const std::string& more = "") {
  const std::string tool = R"({"pid":)" + std::to_string(base) +
                           R"(,"pidversion":2,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                           R"("parent_pidversion":1})";
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + tool + R"(,"target":)" + tool + R"(,"args":["claude"]})");
  const std::string answer = daemon.Inject(R"({"type":")" + type + R"(")" + more + R"(,"process":)" + tool +
                                           R"(,"file":")" + file + R"("})");
  if (answer.find(R"("result":"deny")") != std::string::npos || answer.find(R"("flags":0,)") != std::string::npos) {
    return "deny";
  }
  return answer.find(R"("result":"allow")") != std::string::npos || answer.find(R"("flags":)") != std::string::npos
             ? "allow"
             : answer;
}

// "Add allow rule" allows only what the deny that matched the event decided,
// with real clicks on the real daemon. Changes and reads of /secret are
// denied by two rules, and git's "push --force" and "reset --hard" by two
// argument rules. A denied create proposes a modify (a create is a change),
// a denied read a read, and a denied "git push --force" the allow of git
// with that rule's pattern, which the dialog says; after Save & Apply each
// is allowed and nothing beside it: the new file is still not read, the
// read file not written, and "git reset --hard" still denied.
TEST(AppEvents, AnAllowFromAnEventAllowsOnlyWhatItsDenyDecided) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[)"
      R"({"id":"no-force","agent":"*","app":"/usr/bin/git","argv_pattern":"push --force*","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
      R"({"id":"no-reset","agent":"*","app":"/usr/bin/git","argv_pattern":"reset --hard*","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("file_rules":[)"
      R"({"id":"no-secrets-write","path":"/secret/**","operation":"modify","action":"deny","no_event":false,"enabled":true,"source":"local"},)"
      R"({"id":"no-secrets-read","path":"/secret/**","operation":"read","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  EventsScene scene(options);
  testsupport::RealDaemon& daemon = scene.daemon;
  EventsTab* tab = scene.start();
  ASSERT_TRUE(tab) << daemon.log();
  QPointer<MainWindow> window = scene.window;
  EventsViewModel& events = window->model().eventsVM();

  const std::string read = R"(,"fflag":1)";
  const std::string write = R"(,"fflag":2)";
  struct Row {
    const char* what;
    std::function<std::string(int)> denied;  // the operation, denied before the save
    const char* target;
    const char* proposed;  // the dialog's operation, or the program rule's pattern
  } rows[] = {
      {"a create", [&](int pid) { return ToolDoes(daemon, pid, "AUTH_CREATE", "/secret/new.txt"); },
       "/secret/new.txt", "modify"},
      {"a read", [&](int pid) { return ToolDoes(daemon, pid, "AUTH_OPEN", "/secret/r.txt", read); }, "/secret/r.txt",
       "read"},
      {"git push --force",
       [&](int pid) { return ToolRunsWith(daemon, pid, pid + 1, "/usr/bin/git", R"(["git","push","--force"])"); },
       "/usr/bin/git", "push --force*"},
  };
  int pid = 3969000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.denied(pid), "deny") << daemon.log();
    pid += 10;
    const bool process = std::string_view(row.target).starts_with("/usr/");
    if (window->model().section() != MainSection::events) tab = ShowEvents(*window);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ClickDeniedEventOn(*tab, row.target)) << daemon.log();
    KitButton* add = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      add = tab->detailPanel() && events.selectedEvent() && events.selectedEvent()->targetPath == row.target
                ? tab->detailPanel()->findChild<KitButton*>("add-allow-rule")
                : nullptr;
      return add && window->model().canSubmitEdits();
    }, 20s));
    QTest::mouseClick(add, Qt::LeftButton);
    KitButton* confirm = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      if (process) {
        auto* section = window->findChild<ProcessRulesSection*>();
        AppListAddProcessRuleDialog* dialog = section ? section->ruleDialog() : nullptr;
        confirm = dialog ? dialog->primaryButton() : nullptr;
        if (confirm) {
          EXPECT_EQ(dialog->findChild<QLineEdit*>("argvField")->text().toStdString(), row.proposed);
          EXPECT_TRUE(dialog->findChild<QLabel*>("argvProposalNote"));
        }
      } else {
        auto* section = window->findChild<FileRulesSection*>();
        auto* dialog = section ? qobject_cast<AppListAddFileRuleDialog*>(section->openDialog()) : nullptr;
        confirm = dialog ? dialog->primaryButton() : nullptr;
        if (confirm) {
          EXPECT_EQ(dialog->operationControl()->selection().toStdString(), row.proposed);
        }
      }
      return confirm && confirm->isVisible();
    }, 20s));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();
  }

  EXPECT_EQ(ToolDoes(daemon, 3969500, "AUTH_CREATE", "/secret/new.txt"), "allow");
  EXPECT_EQ(ToolDoes(daemon, 3969510, "AUTH_OPEN", "/secret/new.txt", read), "deny");
  EXPECT_EQ(ToolDoes(daemon, 3969520, "AUTH_OPEN", "/secret/r.txt", read), "allow");
  EXPECT_EQ(ToolDoes(daemon, 3969530, "AUTH_OPEN", "/secret/r.txt", write), "deny");
  EXPECT_EQ(ToolDoes(daemon, 3969540, "AUTH_CREATE", "/secret/other.txt"), "deny");
  EXPECT_EQ(ToolRunsWith(daemon, 3969550, 3969551, "/usr/bin/git", R"(["git","push","--force"])"), "allow");
  EXPECT_EQ(ToolRunsWith(daemon, 3969560, 3969561, "/usr/bin/git", R"(["git","reset","--hard"])"), "deny");
  scene.app.reset();
}

// A denied rename, link or clone names two places, which no one file rule
// names: the Events detail panel offers no "Add allow rule" and says why,
// as for every other event it proposes nothing from.
TEST(AppEvents, ATwoPathEventSaysWhyNoAllowIsOffered) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  EventsScene scene(options);
  testsupport::RealDaemon& daemon = scene.daemon;
  EventsTab* tab = scene.start();
  ASSERT_TRUE(tab) << daemon.log();
  QPointer<MainWindow> window = scene.window;
  EventsViewModel& events = window->model().eventsVM();
  const struct {
    const char* type;
    const char* target;
    const char* more;
  } rows[] = {
      {"AUTH_RENAME", "/secret/moved", R"(,"file2":"/tmp","dest_type":"new","name":"out")"},
      {"AUTH_LINK", "/secret/linked", R"(,"file2":"/tmp","name":"lnk")"},
      {"AUTH_CLONE", "/secret/cloned", R"(,"file2":"/tmp","name":"cl")"},
  };
  int pid = 3969700;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    ASSERT_EQ(ToolDoes(daemon, pid, row.type, row.target, row.more), "deny") << daemon.log();
    pid += 10;
    if (window->model().section() != MainSection::events) tab = ShowEvents(*window);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(ClickDeniedEventOn(*tab, row.target)) << daemon.log();
    QLabel* refused = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      refused = tab->detailPanel() && events.selectedEvent() && events.selectedEvent()->targetPath == row.target &&
                        window->model().canSubmitEdits()
                    ? tab->detailPanel()->findChild<QLabel*>("add-allow-refused")
                    : nullptr;
      return refused != nullptr;
    }, 20s));
    EXPECT_FALSE(tab->detailPanel()->findChild<KitButton*>("add-allow-rule"));
    EXPECT_TRUE(refused->text().startsWith(QStringLiteral("No allow rule is offered. The event moved or linked a file "
                                                          "between two places (") +
                                           QString::fromUtf8(row.target)))
        << refused->text().toStdString();
  }
  scene.app.reset();
}

// A file name an AI tool chose holding a line feed, a right-to-left override
// and a zero-width space, with real clicks on the real daemon: the Events
// row, its tip and the detail panel show the three as escapes, never raw
// (a raw one would start a forged line or reorder what follows). The allow
// proposed from it keeps the exact bytes; where none is offered the panel
// says why, in the same escaped words.
TEST(AppEvents, AnEventNameWithInvisibleCharactersShowsThemAsEscapes) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"no-secrets","path":"/secret/**","operation":"read","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  EventsScene scene(options);
  testsupport::RealDaemon& daemon = scene.daemon;
  EventsTab* tab = scene.start();
  ASSERT_TRUE(tab) << daemon.log();
  QPointer<MainWindow> window = scene.window;
  EventsViewModel& events = window->model().eventsVM();

  const std::string exact = "/secret/a\nb\u202Ec\u200Bd.txt";
  const QString shown = QStringLiteral("/secret/a\\nb\\u{202E}c\\u{200B}d.txt");
  ASSERT_EQ(ToolDoes(daemon, 3969800, "AUTH_OPEN", R"(/secret/a\nb\u202Ec\u200Bd.txt)", R"(,"fflag":1)"), "deny")
      << daemon.log();
  ASSERT_TRUE(ClickDeniedEventOn(*tab, exact)) << daemon.log();
  ASSERT_TRUE(WaitFor([&] {
    return tab->detailPanel() && events.selectedEvent() && events.selectedEvent()->targetPath == exact &&
           window->model().canSubmitEdits();
  }, 20s));

  // The row's path cell and its tip.
  QAbstractItemModel* rows = tab->table()->view()->model();
  bool rowShown = false;
  for (int r = 0; r < rows->rowCount(); ++r) {
    for (int c = 0; c < rows->columnCount(); ++c) {
      const QString text = rows->index(r, c).data(Qt::DisplayRole).toString();
      EXPECT_FALSE(text.contains(QChar(u'\n')) || text.contains(QChar(0x202E)) || text.contains(QChar(0x200B)))
          << text.toStdString();
      if (text == shown) {
        rowShown = true;
        EXPECT_TRUE(rows->index(r, c).data(Qt::ToolTipRole).toString().contains(shown.toHtmlEscaped()));
      }
    }
  }
  EXPECT_TRUE(rowShown);

  // Every label of the detail panel: the resource shows the escapes, none a raw one.
  bool detailShown = false;
  for (QLabel* label : tab->detailPanel()->findChildren<QLabel*>()) {
    const QString text = label->text();
    EXPECT_FALSE(text.contains(QChar(u'\n')) || text.contains(QChar(0x202E)) || text.contains(QChar(0x200B)))
        << text.toStdString();
    detailShown = detailShown || text == shown;
  }
  EXPECT_TRUE(detailShown);

  if (auto* add = tab->detailPanel()->findChild<KitButton*>("add-allow-rule")) {
    QTest::mouseClick(add, Qt::LeftButton);
    AppListAddFileRuleDialog* dialog = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      auto* section = window->findChild<FileRulesSection*>();
      dialog = section ? qobject_cast<AppListAddFileRuleDialog*>(section->openDialog()) : nullptr;
      return dialog && dialog->isVisible();
    }, 20s));
    EXPECT_EQ(dialog->pathField()->text().toStdString(), exact);
  } else {
    auto* refused = tab->detailPanel()->findChild<QLabel*>("add-allow-refused");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->text().startsWith(QStringLiteral("No allow rule is offered."))) << refused->text().toStdString();
  }
  scene.app.reset();
}

// An allow proposed from a denied event goes before the deny that matched
// it. Under the open proposal, another program's save renames that deny, or
// removes it and puts another in its place, and the daemon starts again. Confirming
// the proposal then adds nothing (appended after the deny, the allow would
// decide nothing) and the header says why; after Save the daemon still
// denies the program, as the user was told. The event of the program denied
// again, by the deny now saved, proposes an allow that is saved and lets
// the program run.
TEST(AppEvents, AnAllowProposedBeforeADenyThatIsGoneIsNotAddedAndTheHeaderSaysWhy) {
  struct Row {
    const char* what;
    const char* theirs;
    const char* deny;  // the id of the deny in their rules
  } rows[] = {
      {"the deny renamed",
       R"({"version":1,"default_action":"log","process_rules":[{"id":"dl-deny","agent":"*","app":"/tmp/dl/*",)"
       R"("action":"deny","no_event":false,"enabled":true}],"file_rules":[],"network_rules":[],"agents":[]})",
       "dl-deny"},
      {"the deny removed and another put in its place",
       R"({"version":1,"default_action":"log","process_rules":[{"id":"dl-t-deny","agent":"*","app":"/tmp/dl/t*",)"
       R"("action":"deny","no_event":false,"enabled":true}],"file_rules":[],"network_rules":[],"agents":[]})",
       "dl-t-deny"},
  };
  int pid = 3970000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::RealDaemon::Options options;
    options.local_policy =
        R"({"version":0,"default_action":"log","process_rules":[)"
        R"({"id":"no-downloads","agent":"*","app":"/tmp/dl/*","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
        R"("file_rules":[],"network_rules":[],"agents":[]})";
    EventsScene scene(options);
    testsupport::RealDaemon& daemon = scene.daemon;
    EventsTab* tab = scene.start();
    ASSERT_TRUE(tab) << daemon.log();
    QPointer<MainWindow> window = scene.window;
    ASSERT_EQ(ToolRuns(daemon, pid, pid + 1, "/tmp/dl/tool"), "deny");
    pid += 10;

    // Proposes the allow and leaves the dialog open; true once it is shown.
    KitButton* confirm = nullptr;
    const auto propose = [&](const std::string& matched) {
      if (window->model().section() != MainSection::events) tab = ShowEvents(*window);
      if (!tab || !ClickDeniedEventOn(*tab, "/tmp/dl/tool", matched)) return false;
      KitButton* add = nullptr;
      if (!WaitFor([&] {
            add = tab->detailPanel() ? tab->detailPanel()->findChild<KitButton*>("add-allow-rule") : nullptr;
            return add && window->model().canSubmitEdits();
          }, 20s)) {
        return false;
      }
      QTest::mouseClick(add, Qt::LeftButton);
      return WaitFor([&] {
        auto* section = window->findChild<ProcessRulesSection*>();
        confirm = section && section->ruleDialog() ? section->ruleDialog()->primaryButton() : nullptr;
        return confirm && confirm->isVisible();
      }, 20s);
    };
    ASSERT_TRUE(propose("no-downloads"));
    QPointer<KitButton> openConfirm = confirm;

    ASSERT_TRUE(testing::SaveFromOrvanectl(daemon, row.theirs, 0, "menu-pw"));
    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    PolicyViewModel* policy = window->model().policy();
    ASSERT_TRUE(WaitFor([&] {
      window->model().statusVM().start();
      QTest::qWait(100);
      return window->model().canSubmitEdits() && policy->localPolicyVersion() == 1;
    }, 30s));

    ASSERT_TRUE(openConfirm && openConfirm->isVisible());
    QTest::mouseClick(openConfirm, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] {
      return window->header()->errorText().contains(QStringLiteral("The allow was not added"));
    })) << window->header()->errorText().toStdString();
    EXPECT_FALSE(policy->draft().has_value());
    for (const ProcessRule& r : policy->displayed()->processRules) EXPECT_NE(r.action, RuleAction::allow) << r.app;
    EXPECT_EQ(ToolRuns(daemon, pid, pid + 1, "/tmp/dl/tool"), "deny");
    pid += 10;

    // The program denied again, by their deny: the allow proposed from that
    // event goes first and the program runs.
    ASSERT_TRUE(ToolRuns(daemon, pid, pid + 1, "/tmp/dl/tool") == "deny");
    pid += 10;
    ASSERT_TRUE(propose(row.deny));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();
    const GetLocalPolicyResponse saved = CtlClient(daemon.ctl_socket()).getLocalPolicy();
    ASSERT_EQ(saved.policy.processRules.size(), 2u);
    EXPECT_EQ(saved.policy.processRules[0].app, "/tmp/dl/tool");
    EXPECT_EQ(ToolRuns(daemon, pid, pid + 1, "/tmp/dl/tool"), "allow");
    EXPECT_EQ(ToolRuns(daemon, pid + 10, pid + 11, "/tmp/dl/toolbox"), "deny");
    pid += 20;
    scene.app.reset();
  }
}

// The real daemon on no rules with its fixture authority, and the
// application over it on the File Rules tab.
struct DropScene {
  explicit DropScene(const testsupport::RealDaemon::Options& options = Options())
      : daemon(options), env(daemon.root()) {}
  ~DropScene() { app.reset(); }  // before the daemon it talks to
  // The tab once the rules can be edited; null when it never gets there.
  FileRulesSection* start() {
    if (!daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}) || !daemon.Start()) return nullptr;
    app = StartApp(daemon.root());
    window = app ? OpenMainWindow() : nullptr;
    if (!window) return nullptr;
    window->model().statusVM().start();
    window->model().setSection(MainSection::fileRules);
    FileRulesSection* section = nullptr;
    const bool shown = WaitFor([&] {
      section = window->findChild<FileRulesSection*>();
      return section && section->isVisible() && window->model().canSubmitEdits();
    }, 20s);
    return shown ? section : nullptr;
  }
  static testsupport::RealDaemon::Options Options() {
    testsupport::RealDaemon::Options options;
    options.local_policy =
        R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
    return options;
  }
  testsupport::RealDaemon daemon;
  AppEnvironment env;
  std::unique_ptr<VantorellMenuApp> app;
  QPointer<MainWindow> window;
};

// `path` dragged from a file manager and dropped on `section`; false when
// the drag or the drop is refused.
bool DropUrlsOn(FileRulesSection& section, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&section, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&section, &drop);
  return drop.isAccepted();
}

bool DropOn(FileRulesSection& section, const std::string& path) {
  return DropUrlsOn(section, {QUrl::fromLocalFile(QString::fromStdString(path))});
}

// A link dropped on the File Rules tab that leads to a place not there yet,
// through a link among its target's folders: the deny lands where an open
// through it would, saved with Save & Apply on the real daemon. Once that
// place comes, the simulator denies reading it.
TEST(AppEvents, ADroppedLinkToAPlaceNotThereYetIsDeniedWhereOpensLand) {
  namespace fs = std::filesystem;
  testsupport::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "short");  // as a Mac's /tmp leads to /private/tmp
  fs::create_symlink(base / "short" / "later", base / "drop-me");
  DropScene scene;
  FileRulesSection* section = scene.start();
  ASSERT_TRUE(section) << scene.daemon.log();
  testsupport::RealDaemon& daemon = scene.daemon;
  QPointer<MainWindow> window = scene.window;
  ASSERT_TRUE(DropOn(*section, (base / "drop-me").string()));
  const std::string lands = (base / "real" / "later").string();
  ASSERT_TRUE(section->dropNotice());
  EXPECT_NE(section->dropNotice()->text().indexOf(QString::fromStdString(lands + ", which is not there yet")), -1)
      << section->dropNotice()->text().toStdString();
  ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();

  fs::create_directories(base / "real" / "later");
  int pid = 3998700;
  for (const std::string& f : {lands, lands + "/id_ed25519", (base / "drop-me" / "x").string()}) {
    EXPECT_EQ(ToolReads(daemon, pid, f), "deny") << f;
    pid += 10;
  }
  EXPECT_EQ(ToolReads(daemon, pid, (base / "real" / "other").string()), "allow");
}

// A link dropped on the File Rules tab whose chain of links loops: it leads
// nowhere an open reaches, so it is denied only where it lies, and the
// drop notice says so rather than nothing. Saved with Save & Apply on the
// real daemon as the notice says: the link as a file and as a folder.
TEST(AppEvents, ADroppedLinkThatLoopsIsDeniedWhereItLiesAndTheNoticeSaysSo) {
  namespace fs = std::filesystem;
  testsupport::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  fs::create_symlink(base / "other", base / "drop-me");
  fs::create_symlink(base / "drop-me", base / "other");
  DropScene scene;
  FileRulesSection* section = scene.start();
  ASSERT_TRUE(section) << scene.daemon.log();
  testsupport::RealDaemon& daemon = scene.daemon;
  QPointer<MainWindow> window = scene.window;
  const std::string link = (base / "drop-me").string();
  ASSERT_TRUE(DropOn(*section, link));
  ASSERT_TRUE(section->dropNotice());
  EXPECT_EQ(section->dropNotice()->text(),
            QStringLiteral("\u201Cdrop-me\u201D is a link in a loop (its links lead back to one another), so an open "
                           "through it reaches no place: it is denied only where it lies, as a file and as a folder."));
  ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();
  const GetLocalPolicyResponse saved = CtlClient(daemon.ctl_socket()).getLocalPolicy();
  std::vector<std::string> paths;
  for (const FileRule& r : saved.policy.fileRules) paths.push_back(r.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{link, link + "/**"}));
  EXPECT_EQ(ToolReads(daemon, 3998800, link), "deny");
}

// A path with ".." dropped on the File Rules tab is denied where the system
// reads it: ".." taken after the link before it ("up" leads into
// real/keys, so "up/../keys" is real/keys, not a "keys" beside "up"). One
// rule, saved with Save & Apply on the real daemon; the notice says so, and
// that a link made it so.
TEST(AppEvents, ADroppedPathWithDotDotIsDeniedWhereTheSystemReadsIt) {
  namespace fs = std::filesystem;
  testsupport::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  fs::create_directories(base / "real" / "keys");
  fs::create_directory_symlink(base / "real" / "keys", base / "up");
  DropScene scene;
  FileRulesSection* section = scene.start();
  ASSERT_TRUE(section) << scene.daemon.log();
  testsupport::RealDaemon& daemon = scene.daemon;
  QPointer<MainWindow> window = scene.window;
  const std::string dropped = (base / "up").string() + "/../keys";
  const std::string place = (base / "real" / "keys").string();
  ASSERT_TRUE(DropOn(*section, dropped));
  ASSERT_TRUE(section->dropNotice());
  EXPECT_EQ(section->dropNotice()->text().toStdString(),
            "\u201Ckeys\u201D was dropped as " + dropped + ", which the system reads as " + place +
                " (a link on its way leads there): it is denied there.");
  ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();
  const GetLocalPolicyResponse saved = CtlClient(daemon.ctl_socket()).getLocalPolicy();
  ASSERT_EQ(saved.policy.fileRules.size(), 1u);
  EXPECT_EQ(saved.policy.fileRules[0].path, place + "/**");
  EXPECT_EQ(ToolReads(daemon, 3998900, place + "/id_ed25519"), "deny");
}

// A folder whose name is not text (the byte 0xFF, as a file manager's URL
// carries it: "%FF") dropped on the File Rules tab with a path that is not
// there. The folder gets no rule: one made from how its name reads
// ("k\uFFFDeys") would deny another place while it stays open; the notice
// says which name, why, and what to deny instead. The missing path is
// denied as a file and as a folder, not taken for a file. Saved with Save &
// Apply on the real daemon: those two rules and nothing else.
TEST(AppEvents, ADroppedNameThatIsNotTextGetsNoRuleAndAMissingOneIsNotTakenForAFile) {
  namespace fs = std::filesystem;
  testsupport::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  fs::create_directories(base.string() + "/k\xFF" "eys");
  DropScene scene;
  FileRulesSection* section = scene.start();
  ASSERT_TRUE(section) << scene.daemon.log();
  testsupport::RealDaemon& daemon = scene.daemon;
  QPointer<MainWindow> window = scene.window;
  const std::string later = (base / "later").string();
  ASSERT_TRUE(DropUrlsOn(*section, {QUrl::fromEncoded(QByteArray("file://") + base.c_str() + "/k%FFeys"),
                                    QUrl::fromLocalFile(QString::fromStdString(later))}));
  ASSERT_TRUE(section->dropNotice());
  EXPECT_EQ(section->dropNotice()->text().toStdString(),
            "\u201Ck\uFFFDeys\u201D was not added: its name holds bytes that are not text (shown as \u201C\uFFFD\u201D), "
            "and a rule holds only text, so no rule can name it. To protect it, deny the folder it lies in, " +
                base.string() + ". \u201Clater\u201D is not there: it is denied as a file and as a folder, whichever "
                "comes there.");
  ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();
  const GetLocalPolicyResponse saved = CtlClient(daemon.ctl_socket()).getLocalPolicy();
  std::vector<std::string> paths;
  for (const FileRule& r : saved.policy.fileRules) paths.push_back(r.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{later, later + "/**"}));
  fs::create_directories(later);
  EXPECT_EQ(ToolReads(daemon, 3998950, later + "/id_ed25519"), "deny");
}

// The templates picker, opened with a click on the sidebar of the window on
// the real daemon, says what the dev tools template's rules do: they allow
// programs by name, wherever they lie, one an AI tool names so too.
TEST(AppEvents, TheDevToolsTemplateSaysItAllowsAnyProgramOfThoseNames) {
  DropScene scene;
  ASSERT_TRUE(scene.start()) << scene.daemon.log();
  QPointer<MainWindow> window = scene.window;
  ASSERT_TRUE(window->sidebar()->clickRow(QStringLiteral("Templates")));
  TemplatesPickerDialog* picker = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (picker = window->findChild<TemplatesPickerDialog*>()) && picker->isVisible(); }));
  QStringList shown;
  for (QLabel* label : picker->findChildren<QLabel*>()) {
    if (label->isVisibleTo(picker)) shown << label->text();
  }
  const QString all = shown.join(QLatin1Char('\n')).remove(QChar(0x200B));
  for (const char* says : {"by name", "wherever it lies", "an AI tool writes and names so"}) {
    EXPECT_TRUE(all.contains(QString::fromUtf8(says))) << says << " in " << all.toStdString();
  }
  QTest::mouseClick(picker->closeButton(), Qt::LeftButton);
}

// The Events detail panel's jump to the rule that denied an event, with real
// clicks on the real daemon: the rule is the 99th of 100, far below the
// File Rules list's first screen. The list built for the jump scrolls once it
// has its size, and the rule ends on screen.
// A template's denies added after an earlier read allow of every home
// folder, with real clicks on the real daemon: the allow takes reads first,
// so the deny of ~/.ssh decides changes only. Its row's mark says so (rules
// are never reordered for the user), and after Save & Apply the daemon
// allows the read, as stored, and still denies the change.
TEST(AppEvents, ATemplateDenyAfterAWiderAllowIsMarkedForWhatTheAllowTakesFirst) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"home-read","path":"/Users/**","operation":"read","action":"allow","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  // A case-insensitive APFS boot volume: the kind under which a wider
  // pattern is known to cover a narrower one.
  options.binary = testsupport::OrvanedQuickSyncPath();
  options.extra_env = {"ORVANED_TEST_ROOT_VOLUME=apfs-ci"};
  DropScene scene(options);
  FileRulesSection* section = scene.start();
  ASSERT_TRUE(section) << scene.daemon.log();
  QPointer<MainWindow> window = scene.window;
  ASSERT_TRUE(window->sidebar()->clickRow(QStringLiteral("Templates")));
  TemplatesPickerDialog* picker = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (picker = window->findChild<TemplatesPickerDialog*>()) && picker->isVisible(); }));
  const auto& all = PolicyTemplates::all();
  const auto at = std::find_if(all.begin(), all.end(), [](const Template& t) { return t.id == "block-sensitive-home-dirs"; });
  ASSERT_NE(at, all.end());
  ASSERT_EQ(picker->addButtons().size(), all.size());
  QTest::mouseClick(picker->addButtons()[static_cast<size_t>(at - all.begin())], Qt::LeftButton);

  const QString says = QString::fromUtf8(
      "Decides nothing for reads. The allow rule \u201C/Users/**\u201D above it covers every file this rule covers "
      "for reads, and the first matching rule decides. To make this rule block reads too, drag it above that rule, "
      "or narrow or turn off that allow.");
  ASSERT_TRUE(WaitFor([&] {
    if (window->model().section() != MainSection::fileRules) window->model().setSection(MainSection::fileRules);
    section = window->findChild<FileRulesSection*>();
    if (!section || !section->isVisible()) return false;
    for (ShadowMark* mark : section->findChildren<ShadowMark*>()) {
      if (mark->isVisibleTo(section) && mark->note() == says) return true;
    }
    return false;
  }, 20s)) << [&] {
    std::string notes = "the marks' notes:";
    if (section) {
      for (ShadowMark* mark : section->findChildren<ShadowMark*>()) notes += "\n" + mark->note().toStdString();
    }
    return notes;
  }();
  ASSERT_TRUE(SaveAndApply(*window)) << scene.daemon.log();

  // The daemon decides as stored: the earlier allow takes the read first.
  EXPECT_EQ(ToolDoes(scene.daemon, 3969900, "AUTH_OPEN", "/Users/me/.ssh/id_ed25519", R"(,"fflag":1)"), "allow");
  EXPECT_EQ(ToolDoes(scene.daemon, 3969910, "AUTH_OPEN", "/Users/me/.ssh/id_ed25519", R"(,"fflag":2)"), "deny");
}

TEST(AppEvents, TheJumpFromAnEventBringsItsRuleOnScreenFarDownTheList) {
  std::string rules;
  for (int i = 1; i <= 100; ++i) {
    const std::string id = "rule-" + std::to_string(i);
    const std::string path = i == 99 ? "/secret/**" : "/elsewhere/" + std::to_string(i) + "/**";
    rules += std::string(rules.empty() ? "" : ",") + R"({"id":")" + id + R"(","path":")" + path +
             R"(","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"})";
  }
  testsupport::RealDaemon::Options options;
  options.local_policy = R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)" + rules +
                         R"(],"network_rules":[],"agents":[]})";
  testsupport::RealDaemon daemon(options);
  AppEnvironment env(daemon.root());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  auto app = StartApp(daemon.root());
  ASSERT_TRUE(app);
  QPointer<MainWindow> window = OpenMainWindow();
  EventsTab* tab = window ? TailingEvents(*window) : nullptr;
  ASSERT_TRUE(tab);
  ASSERT_EQ(ToolReads(daemon, 3997100, "/secret/key"), "deny") << daemon.log();

  ASSERT_TRUE(ClickDeniedEventOn(*tab, "/secret/key")) << daemon.log();
  QPushButton* jump = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    jump = tab->detailPanel() ? tab->detailPanel()->findChild<QPushButton*>("jump-to-rule") : nullptr;
    return jump && jump->isVisible();
  }, 20s));
  QTest::mouseClick(jump, Qt::LeftButton);

  FileRulesSection* rulesTab = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    rulesTab = window->findChild<FileRulesSection*>();
    return rulesTab && rulesTab->isVisible() && rulesTab->list()->rowWidget("user:rule-99");
  }));
  QScrollArea* area = rulesTab->list()->scrollArea();
  const auto onScreen = [&] {
    QWidget* row = rulesTab->list()->rowWidget("user:rule-99");
    if (!row || row->height() == 0) return false;
    const QRect shown(row->mapTo(area->viewport(), QPoint()), row->size());
    return area->viewport()->rect().contains(shown);
  };
  ASSERT_GT(area->widget()->height(), 2 * area->viewport()->height()) << "the list fits on one screen";
  EXPECT_TRUE(WaitFor(onScreen)) << "scrolled to " << area->verticalScrollBar()->value() << " of "
                                 << area->verticalScrollBar()->maximum();
  // The list at rest: nothing scrolls it away again.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(onScreen());
  app.reset();
}

// An AI tool (pid `base`, started once) runs `program` `times` times, each
// from a child of its own numbered from `child`.
void ToolRunsOften(testsupport::RealDaemon& daemon, int base, int child, const std::string& program, int times) {
  const auto proc = [](int pid, int version, const std::string& exe, int parent, int parentVersion) {
    return R"({"pid":)" + std::to_string(pid) + R"(,"pidversion":)" + std::to_string(version) + R"(,"ppid":)" +
           std::to_string(parent) + R"(,"euid":0,"exe":")" + exe + R"(","parent_pid":)" + std::to_string(parent) +
           R"(,"parent_pidversion":)" + std::to_string(parentVersion) + "}";
  };
  const std::string tool = proc(base, 2, "/opt/tools/claude", 1, 1);
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + proc(base, 1, "/bin/zsh", 1, 1) + R"(,"target":)" + tool +
                R"(,"args":["x"]})");
  for (int i = 0; i < times; ++i) {
    const std::string forked = proc(child + i, 1, "/opt/tools/claude", base, 2);
    daemon.Inject(R"({"type":"NOTIFY_FORK","process":)" + tool + R"(,"child":)" + forked + "}");
    daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + forked + R"(,"target":)" +
                  proc(child + i, 2, program, base, 2) + R"(,"args":["x"]})");
  }
}

// The same tool reads `folder`/f0 ... f<times-1>.
void ToolReadsOften(testsupport::RealDaemon& daemon, int base, const std::string& folder, int times) {
  const std::string tool = R"({"pid":)" + std::to_string(base) +
                           R"(,"pidversion":2,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                           R"("parent_pidversion":1})";
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + tool + R"(,"target":)" + tool + R"(,"args":["claude"]})");
  for (int i = 0; i < times; ++i) {
    daemon.Inject(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + tool + R"(,"file":")" + folder + "/f" +
                  std::to_string(i) + R"("})");
  }
}

// Opens the section's smart-optimise sheet with a click on its header
// button; null when it never opens.
template <typename Section>
SmartOptimizeDialog* OpenSmartOptimize(MainWindow& window, MainSection where, const std::function<QWidget*(Section&)>& sheetOf) {
  window.model().setSection(where);
  Section* section = nullptr;
  QAbstractButton* wand = nullptr;
  if (!WaitFor([&] {
        section = window.findChild<Section*>();
        if (!section || !section->isVisible()) return false;
        for (QWidget* w : section->list()->headerButtons()) {
          if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == "Smart optimize") wand = b;
        }
        return wand != nullptr;
      }, 20s)) {
    return nullptr;
  }
  QTest::mouseClick(wand, Qt::LeftButton);
  SmartOptimizeDialog* sheet = nullptr;
  WaitFor([&] { return (sheet = qobject_cast<SmartOptimizeDialog*>(sheetOf(*section))) && sheet->isVisible(); }, 20s);
  return sheet;
}

// Each row of the sheet by the suggestion's path: the reason it can't be
// added, or its control's title ("Add", "Added").
std::map<std::string, std::string> SheetRows(const SmartOptimizeDialog& sheet,
                                             const std::vector<NoiseSuggestion>& suggestions) {
  std::map<std::string, std::string> rows;
  for (int i = 0; i < sheet.rowCount() && static_cast<size_t>(i) < suggestions.size(); ++i) {
    const QWidget* blocked = sheet.blockedLabel(i);
    const QAbstractButton* add = sheet.addButton(i);
    rows[suggestions[static_cast<size_t>(i)].path] =
        blocked ? blocked->accessibleName().toStdString() : add ? add->text().toStdString() : "?";
  }
  return rows;
}

// Clicks every row's "Add"; false when one does not turn to "Added".
bool AddEverySuggestion(SmartOptimizeDialog& sheet) {
  for (int i = 0; i < sheet.rowCount(); ++i) {
    QAbstractButton* add = sheet.addButton(i);
    if (!add || add->text() != "Add") continue;
    QTest::mouseClick(add, Qt::LeftButton);
    if (!WaitFor([&] { return sheet.addButton(i) && sheet.addButton(i)->text() == "Added"; })) return false;
  }
  return true;
}

// Smart optimise with real clicks on the real daemon, on names an AI tool
// could choose. The tool runs programs and reads folders often enough that
// each would be a suggestion; the rules deny a sibling of each. Every
// suggestion the sheet offers is added and saved; then the simulator still
// denies every denied program and file, and a name the grammar would read
// as a wildcard, or that no rule can name as itself, got no rule (the row
// says why).
TEST(AppEvents, SmartOptimizeQuietsOnlyWhatItsEventsNamed) {
  testsupport::RealDaemon::Options options;
  const auto deny = [](const char* id, const char* app) {
    return std::string(R"({"id":")") + id + R"(","agent":"*","app":")" + app +
           R"(","action":"deny","no_event":false,"enabled":true,"source":"local"})";
  };
  const auto denyFile = [](const char* id, const char* path) {
    return std::string(R"({"id":")") + id + R"(","path":")" + path +
           R"(","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"})";
  };
  options.local_policy = R"({"version":0,"default_action":"log","process_rules":[)" +
                         deny("p-evil", "/opt/noisy/evil") + "," + deny("p-whx", "/opt/noisy/whx") + "," +
                         deny("p-dir", "/opt/noisy/dir/x") + "," + deny("p-zw", "/opt/noisy/zw") + "," +
                         deny("p-bin", "/opt/bin/x") + R"(],"file_rules":[)" +
                         denyFile("f-key", "/Users/me/proj/build/obj/secret.key") + "," +
                         denyFile("f-gen", "/Users/me/proj/gen/**") + "," + denyFile("f-qa", "/Users/me/proj/qa/**") +
                         "," + denyFile("f-work", "/Users/me/proj/work/secret") + "," +
                         denyFile("f-keys", "/Users/me/keys/**") + "," + denyFile("f-docsx", "/Users/me/proj/docsx/**") +
                         "," + denyFile("f-new", "/Users/me/proj/new/**") + R"(],"network_rules":[],"agents":[]})";
  EventsScene scene(options);
  testsupport::RealDaemon& daemon = scene.daemon;
  ASSERT_TRUE(scene.start()) << daemon.log();
  QPointer<MainWindow> window = scene.window;

  constexpr int kTimes = 210;  // each name a tenth of the noise at most, and over 200
  const std::vector<std::string> programs = {
      "/opt/noisy/build", "/opt/noisy/*",           "/opt/noisy/wh?",      "/opt/noisy/dir/",
      "/opt/noisy/zw\u200b", "/opt/noisy/a\\nb", "/opt/noisy/../bin/x",
  };
  int pid = 4100000;
  for (const std::string& program : programs) {
    ToolRunsOften(daemon, pid, pid + 1, program, kTimes);
    pid += kTimes + 10;
  }
  const std::vector<std::string> folders = {
      "/Users/me/proj/build/obj", "/Users/me/proj/g*n",   "/Users/me/proj/q?",          "/Users/me/proj/b[1]",
      "/Users/me/proj/../keys",   "/Users/me/proj/\u200bwork", "/Users/me/proj/new\\nline", "/Users/me/proj/docs",
  };
  for (const std::string& folder : folders) ToolReadsOften(daemon, pid++, folder, kTimes);

  SmartOptimizeDialog* sheet = OpenSmartOptimize<ProcessRulesSection>(
      *window, MainSection::processRules, [](ProcessRulesSection& s) -> QWidget* { return s.smartSheet(); });
  ASSERT_TRUE(sheet) << daemon.log();
  ASSERT_TRUE(AddEverySuggestion(*sheet));
  const std::map<std::string, std::string> processRows =
      SheetRows(*sheet, window->findChild<ProcessRulesSection*>()->model().smartOptimizeResult()->suggestions);
  // The tool's own start is no noise; each name's row says why it can't be
  // added, in the words the sheet shows.
  const std::map<std::string, std::string> wantProcess = {
      {"/opt/noisy/build", "Added"},
      {"/opt/noisy/*", "\u201C*\u201D reads as a wildcard"},
      {"/opt/noisy/wh?", "\u201C?\u201D reads as a wildcard"},
      {"/opt/noisy/dir/", "path unsupported \u2014 edit JSON"},
      {"/opt/noisy/zw\u200b", "an invisible character (U+200B) can\u2019t be in a rule"},
      {"/opt/noisy/a\nb", "a control character can\u2019t be in a rule"},
      {"/opt/noisy/../bin/x", "Path may not contain '..' component"},
  };
  EXPECT_EQ(processRows, wantProcess);
  QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);

  sheet = OpenSmartOptimize<FileRulesSection>(*window, MainSection::fileRules,
                                              [](FileRulesSection& s) { return s.smartOptimizeDialog(); });
  ASSERT_TRUE(sheet) << daemon.log();
  ASSERT_TRUE(AddEverySuggestion(*sheet));
  const std::map<std::string, std::string> fileRows =
      SheetRows(*sheet, window->findChild<FileRulesSection*>()->model().smartOptimizeResult()->suggestions);
  // No row for the folder a deny lies in; a zero-width space or a line feed
  // is a name a rule matches as written.
  const std::map<std::string, std::string> wantFile = {
      {"/Users/me/proj/docs", "Added"},
      {"/Users/me/proj/\u200bwork", "Added"},
      {"/Users/me/proj/new\nline", "Added"},
      {"/Users/me/proj/g*n", "\u201C*\u201D reads as a wildcard"},
      {"/Users/me/proj/q?", "\u201C?\u201D reads as a wildcard"},
      {"/Users/me/proj/b[1]", "\u201C[\u201D can\u2019t be in a rule"},
      {"/Users/me/proj/../keys", "Path may not contain '..' component"},
  };
  EXPECT_EQ(fileRows, wantFile);
  QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
  ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();

  const GetLocalPolicyResponse saved = CtlClient(daemon.ctl_socket()).getLocalPolicy();
  // Each added suggestion is one silent allow of its own path, after the denies.
  std::vector<std::string> quietPrograms, quietFiles;
  for (const ProcessRule& r : saved.policy.processRules) {
    if (r.action == RuleAction::allow) quietPrograms.push_back(r.app);
  }
  for (const FileRule& r : saved.policy.fileRules) {
    if (r.action == RuleAction::allow) quietFiles.push_back(r.path);
  }
  EXPECT_EQ(quietPrograms, std::vector<std::string>{"/opt/noisy/build"});
  EXPECT_EQ(quietFiles, (std::vector<std::string>{"/Users/me/proj/docs/**", "/Users/me/proj/new\nline/**",
                                                  "/Users/me/proj/\u200bwork/**"}));
  EXPECT_EQ(ToolRuns(daemon, 4180000, 4180001, "/opt/noisy/build"), "allow");
  EXPECT_EQ(ToolReads(daemon, 4180010, "/Users/me/proj/docs/f1"), "allow");
  // Nor does a quieting rule silence a name its events did not hold: a
  // program or folder the wildcards would have matched, or the folder named
  // like one of them without its zero-width space, is still recorded.
  EXPECT_EQ(ToolRuns(daemon, 4180020, 4180021, "/opt/noisy/wha"), "allow");
  EXPECT_EQ(ToolRuns(daemon, 4180030, 4180031, "/opt/noisy/other"), "allow");
  EXPECT_EQ(ToolReads(daemon, 4180040, "/Users/me/proj/gxn/f1"), "allow");
  EXPECT_EQ(ToolReads(daemon, 4180050, "/Users/me/proj/qb/f1"), "allow");
  EXPECT_EQ(ToolReads(daemon, 4180060, "/Users/me/proj/work/f1"), "allow");  // not the zero-width-spaced folder
  for (const char* recorded : {"/opt/noisy/wha", "/opt/noisy/other", "/Users/me/proj/gxn/f1", "/Users/me/proj/qb/f1",
                              "/Users/me/proj/work/f1"}) {
    EXPECT_NE(daemon.WaitForEvents(recorded).find(recorded), std::string::npos) << recorded;
  }

  int later = 4190000;
  for (const char* denied : {"/opt/noisy/evil", "/opt/noisy/whx", "/opt/noisy/dir/x", "/opt/noisy/zw", "/opt/bin/x"}) {
    EXPECT_EQ(ToolRuns(daemon, later, later + 1, denied), "deny") << denied;
    later += 10;
  }
  for (const char* denied : {"/Users/me/proj/build/obj/secret.key", "/Users/me/proj/gen/a", "/Users/me/proj/qa/a",
                             "/Users/me/proj/work/secret", "/Users/me/keys/a", "/Users/me/proj/docsx/a",
                             "/Users/me/proj/new/a"}) {
    EXPECT_EQ(ToolReads(daemon, later, denied), "deny") << denied;
    later += 10;
  }
  scene.app.reset();
}

// The daemon restarts under the open sheet: what a row says follows what
// the draft holds and what the application can do. A suggestion added
// before the restart stays "Added" and is saved after it; one clicked while
// the daemon is away stays "Add" (nothing was added) and is added once it is
// back; the reasons stay.
TEST(AppEvents, SmartOptimizeRowsStayTrueAcrossADaemonRestart) {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[)"
      R"({"id":"p-evil","agent":"*","app":"/opt/noisy/evil","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("file_rules":[],"network_rules":[],"agents":[]})";
  EventsScene scene(options);
  testsupport::RealDaemon& daemon = scene.daemon;
  ASSERT_TRUE(scene.start()) << daemon.log();
  QPointer<MainWindow> window = scene.window;
  int pid = 4200000;
  for (const char* program : {"/opt/noisy/build", "/opt/noisy/link", "/opt/noisy/*"}) {
    ToolRunsOften(daemon, pid, pid + 1, program, 210);
    pid += 300;
  }
  QPointer<SmartOptimizeDialog> sheet = OpenSmartOptimize<ProcessRulesSection>(
      *window, MainSection::processRules, [](ProcessRulesSection& s) -> QWidget* { return s.smartSheet(); });
  ASSERT_TRUE(sheet) << daemon.log();
  ProcessRulesSection* section = window->findChild<ProcessRulesSection*>();
  const std::vector<NoiseSuggestion> suggestions = section->model().smartOptimizeResult()->suggestions;
  int build = -1;
  for (size_t i = 0; i < suggestions.size(); ++i) {
    if (suggestions[i].path == "/opt/noisy/build") build = static_cast<int>(i);
  }
  ASSERT_GE(build, 0);
  QTest::mouseClick(sheet->addButton(build), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return sheet->addButton(build) && sheet->addButton(build)->text() == "Added"; }));

  ASSERT_EQ(daemon.Stop(), 0);
  ASSERT_TRUE(WaitFor([&] { return !window->model().canSubmitEdits(); }, 20s));
  // With the daemon away nothing is added, and the row does not say so.
  int link = -1;
  for (size_t i = 0; i < suggestions.size(); ++i) {
    if (suggestions[i].path == "/opt/noisy/link") link = static_cast<int>(i);
  }
  ASSERT_GE(link, 0);
  ASSERT_TRUE(sheet->addButton(link));
  QTest::mouseClick(sheet->addButton(link), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(sheet->addButton(link)->text(), "Add");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(WaitFor([&] { return window->model().canSubmitEdits(); }, 20s));
  ASSERT_TRUE(sheet && sheet->isVisible());
  const std::map<std::string, std::string> want = {
      {"/opt/noisy/build", "Added"},
      {"/opt/noisy/link", "Add"},
      {"/opt/noisy/*", "\u201C*\u201D reads as a wildcard"},
  };
  EXPECT_EQ(SheetRows(*sheet, suggestions), want);
  ASSERT_TRUE(AddEverySuggestion(*sheet));
  QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
  ASSERT_TRUE(SaveAndApply(*window)) << daemon.log();

  std::vector<std::string> quiet;
  for (const ProcessRule& r : CtlClient(daemon.ctl_socket()).getLocalPolicy().policy.processRules) {
    if (r.action == RuleAction::allow) quiet.push_back(r.app);
  }
  EXPECT_EQ(quiet, (std::vector<std::string>{"/opt/noisy/build", "/opt/noisy/link"}));
  EXPECT_EQ(ToolRuns(daemon, 4290000, 4290001, "/opt/noisy/evil"), "deny");
  scene.app.reset();
}

}  // namespace
}  // namespace vantorell::menu
