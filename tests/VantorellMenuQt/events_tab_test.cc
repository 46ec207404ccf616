// The Events tab against a scripted daemon: the tail before the first page,
// live events, the stream's own end, quick off/on toggles, exports, the
// deletion of the history, the footer, the column drag and the detail panel;
// the model's paging and merge rules; the path cell's texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <rapidjson/document.h>

#include "VantorellMenu/Authorization/AuthorizationServices.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Theme/KitText.h"
#include "VantorellMenu/Theme/ThemePalette.h"
#include "VantorellMenu/Utilities/EventTimeFormat.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/ViewModels/MainWindowModel.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/EventDetailPanel.h"
#include "VantorellMenu/Views/Atoms/SpinnerView.h"
#include "VantorellMenu/Views/Composites/EventsFilterBar.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "VantorellMenu/Views/Tabs/EventsTable.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/LoopGuard.h"
#include "support/ScriptedLAContext.h"

namespace vantorell::menu {
namespace {

using testing::FakeDaemon;
using testing::FakeDaemonScript;
using testing::TempDir;
using testing::WaitFor;

AgentEvent Recent(int64_t id, const std::string& target = "/tmp/file", const std::string& action = "denied") {
  AgentEvent e = testing::DaemonScene::Event(id, action, target,
                                             FormatEventTimestamp(static_cast<int64_t>(std::time(nullptr)) - 60));
  return e;
}

std::string Page(const std::vector<AgentEvent>& events, int64_t total, bool hasMore = false) {
  std::string out = R"({"events":[)";
  for (size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i].toJson();
  return out + R"(],"total":)" + std::to_string(total) + R"(,"has_more":)" + (hasMore ? "true" : "false") + "}\n";
}

std::string VerbOf(const std::string& request) {
  rapidjson::Document d;
  d.Parse(request.c_str());
  return d.IsObject() && d.HasMember("cmd") ? d["cmd"].GetString() : "";
}

std::vector<std::string> Verbs(const FakeDaemon& daemon) {
  std::vector<std::string> out;
  for (const std::string& r : daemon.requests()) out.push_back(VerbOf(r));
  return out;
}

const char* kAck = "{\"ok\":true,\"streaming\":true}\n";

TEST(EventsTab, TailFirstThenPageThenLiveEventsUntilTheStreamEnds) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().readRequest().write(kAck).waitForRelease().write(Recent(9).toJson() + "\n"));
  daemon.enqueue(FakeDaemonScript().readRequest().write(Page({Recent(5), Recent(4)}, 2)));
  EventsViewModel vm(daemon.socketPath());
  EventsTab tab(vm, nullptr, {});
  tab.resize(1000, 500);
  tab.show();
  ASSERT_TRUE(WaitFor([&] { return vm.events().size() == 2; }));

  std::vector<std::string> requests = daemon.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "{\"cmd\":\"tail_events\"}\n");
  rapidjson::Document page;
  page.Parse(requests[1].c_str());
  ASSERT_TRUE(page.IsObject());
  EXPECT_EQ(page.MemberCount(), 3u);
  EXPECT_STREQ(page["cmd"].GetString(), "get_events");
  EXPECT_EQ(page["limit"].GetInt64(), 500);
  std::optional<int64_t> since = ParseEventTimestamp(page["since_timestamp"].GetString());
  ASSERT_TRUE(since);
  EXPECT_NEAR(static_cast<double>(*since), static_cast<double>(std::time(nullptr) - 86400), 5);

  daemon.release();
  ASSERT_TRUE(WaitFor([&] { return !vm.liveTailEnabled(); }));
  ASSERT_EQ(vm.events().size(), 3u);
  EXPECT_EQ(vm.events().front().id, 9);
  EXPECT_EQ(vm.lastError(), "Live event stream ended.");
  EXPECT_EQ(tab.errorLabel()->text(), "Live event stream ended.");
  EXPECT_EQ(tab.errorLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(tab.table()->model()->events().front().id, 9);
}

TEST(EventsTab, ASecondSubscriberIsRefusedAndTheTailTurnsOff) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript::reply("{\"error\":\"tail_events already subscribed\"}\n"));
  EventsViewModel vm(daemon.socketPath());
  vm.setLiveTailEnabled(false);
  EventsTab tab(vm, nullptr, {});
  vm.setLiveTailEnabled(true);
  bool ready = false;
  vm.startTailingAndWaitReady([&] { ready = true; });
  ASSERT_TRUE(WaitFor([&] { return ready && !vm.isTailing(); }));
  const std::string said = "Another Orvane window already follows the live events, so Live is off here.";
  EXPECT_EQ(vm.lastError(), said);
  EXPECT_EQ(tab.errorLabel()->text().toStdString(), said);
  EXPECT_FALSE(vm.liveTailEnabled());
}

// A cancelled stream that finishes after the next one started must not take
// the newer stream's handle with it.
TEST(EventsTab, QuickTogglesLeaveOneStream) {
  FakeDaemon daemon;
  daemon.setDefault(FakeDaemonScript().readRequest().write(kAck).waitForPeerClose());
  EventsViewModel vm(daemon.socketPath());
  bool ready = false;
  vm.startTailingAndWaitReady([&] { ready = true; });
  ASSERT_TRUE(WaitFor([&] { return ready; }));
  for (int i = 0; i < 5; ++i) {
    vm.stopTailing();
    vm.startTailing();
  }
  ASSERT_TRUE(daemon.waitForFinishedConnections(5, std::chrono::seconds(10)));
  // Let every finishing stream report back.
  QTest::qWait(100);
  QApplication::processEvents();
  EXPECT_TRUE(vm.isTailing());
  EXPECT_TRUE(vm.liveTailEnabled());
  EXPECT_FALSE(vm.lastError());
  EXPECT_EQ(daemon.connections(), 6u);
  vm.stopTailing();
  EXPECT_TRUE(daemon.waitForFinishedConnections(6, std::chrono::seconds(10)));
  EXPECT_FALSE(vm.isTailing());
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The panel answers after the click that asked has returned: the scripted
// panel here holds each answer until the test gives it.
struct HeldPanel {
  std::vector<SavePanelRequest> asked;
  EventsViewModel::SaveAnswer answer;
  EventsViewModel::SaveLocation location() {
    return [this](const SavePanelRequest& request, EventsViewModel::SaveAnswer a) {
      asked.push_back(request);
      answer = std::move(a);
    };
  }
  void give(std::optional<std::string> path) {
    ASSERT_TRUE(answer);
    std::exchange(answer, {})(std::move(path));
  }
};

TEST(EventsTab, ExportsWriteTheDisplayedEventsOrSayTheyFailed) {
  FakeDaemon daemon;
  daemon.setDefault(
      FakeDaemonScript().readRequest().write(Page({Recent(3, "/a,b"), Recent(2, "/q\"x"), Recent(1, "/r\rs")}, 3)));
  EventsViewModel vm(daemon.socketPath());
  bool done = false;
  vm.refresh(500, [&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_EQ(vm.displayedEvents().size(), 3u);

  TempDir dir;
  HeldPanel panel;
  vm.setSaveLocation(panel.location());
  std::string target = dir.path() + "/out";
  // The CSV is the table as it was when asked; the JSON as it is once the
  // place was chosen (an event landing under the open panel is in it).
  vm.exportCSV();
  vm.applyStreamedEvents({Recent(4)});
  panel.give(target);
  std::string csv = Slurp(target);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "timestamp,process,path,action,source,rule_id");
  EXPECT_NE(csv.find(",\"/a,b\","), std::string::npos);
  EXPECT_NE(csv.find(",\"/q\"\"x\","), std::string::npos);
  EXPECT_NE(csv.find(",\"/r\rs\","), std::string::npos);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  vm.exportJSON();
  vm.applyStreamedEvents({Recent(5)});
  panel.give(target);
  rapidjson::Document json;
  json.Parse(Slurp(target).c_str());
  ASSERT_TRUE(json.IsArray());
  ASSERT_EQ(json.Size(), 5u);
  EXPECT_EQ(json[0]["id"].GetInt64(), 5);
  EXPECT_EQ(json[0].MemberCount(), 22u);
  ASSERT_EQ(panel.asked.size(), 2u);
  EXPECT_EQ(panel.asked[0].suggestedName, "orvane-events.csv");
  EXPECT_EQ(panel.asked[0].nameFilter, "CSV (*.csv)");
  EXPECT_EQ(panel.asked[1].suggestedName.substr(0, 14), "orvane-events-");
  EXPECT_EQ(panel.asked[1].suggestedName.size(), std::string("orvane-events-2026-12-12.json").size());
  EXPECT_EQ(panel.asked[1].nameFilter, "JSON (*.json)");
  EXPECT_FALSE(vm.lastError());

  // A cancelled panel changes nothing.
  const std::string before = Slurp(target);
  for (auto exportOne : {&EventsViewModel::exportCSV, &EventsViewModel::exportJSON}) {
    (vm.*exportOne)();
    panel.give(std::nullopt);
  }
  EXPECT_EQ(Slurp(target), before);
  EXPECT_FALSE(vm.lastError());

  for (auto exportOne : {&EventsViewModel::exportCSV, &EventsViewModel::exportJSON}) {
    target = dir.path() + "/missing/folder/out";
    vm.refresh(500, [&] { done = true; });  // clears lastError
    done = false;
    ASSERT_TRUE(WaitFor([&] { return done; }));
    ASSERT_FALSE(vm.lastError());
    (vm.*exportOne)();
    panel.give(target);
    EXPECT_EQ(vm.lastError(), "Export failed.");
  }
}

using testing::LoopGuard;

// The Events tab's Export through the real save panel, clicked as a user
// clicks it, with the edition switched while the panel is up: that rebuilds
// the filter bar whose menu asked. Nothing may run a loop of its own inside
// a click (a zero timer fires only inside one), the old bar goes in the main
// loop, and the panel's answer still writes the file, or nothing on Cancel.
TEST(EventsTab, ExportThroughTheRealPanelSurvivesAnEditionSwitch) {
  FakeDaemon daemon;
  daemon.setDefault(FakeDaemonScript().readRequest().write(Page({Recent(3, "/a"), Recent(2, "/b")}, 2)));
  EventsViewModel vm(daemon.socketPath());
  vm.setLiveTailEnabled(false);
  Edition edition = Edition::personal;
  EventsTab::Inputs inputs;
  inputs.caps = [&edition] {
    ModeCapabilities caps;
    caps.edition = edition;
    return caps;
  };
  QWidget window;
  auto* tab = new EventsTab(vm, nullptr, std::move(inputs), &window);
  window.resize(1000, 500);
  tab->resize(1000, 500);
  window.show();
  ASSERT_TRUE(WaitFor([&] { return vm.totalMatching().has_value(); }));

  TempDir dir;
  struct Case {
    const char* action;
    const char* file;  // null: cancelled
    const char* expect;
  };
  for (const Case& c : {Case{"Export CSV\u2026", "events.csv", "timestamp,process,path"},
                        Case{"Export JSON\u2026", "events.json", "\"target_path\""},
                        Case{"Export CSV\u2026", nullptr, nullptr}}) {
    SCOPED_TRACE(c.action);
    QPointer<EventsFilterBar> bar = tab->filterBar();
    QPointer<QToolButton> button = bar->exportMenu();
    {
      LoopGuard guard;
      QTest::mouseClick(button, Qt::LeftButton);
      ASSERT_FALSE(guard.ranInside()) << "the Export button ran the menu in a loop inside its click";
    }
    QMenu* menu = bar->exportActions();
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    QAction* action = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text() == QString::fromUtf8(c.action)) action = a;
    }
    ASSERT_TRUE(action);
    {
      LoopGuard guard;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      ASSERT_FALSE(guard.ranInside()) << "the menu's action ran the save panel in a loop inside its click";
    }
    QPointer<QFileDialog> panel;
    ASSERT_TRUE(WaitFor([&] {
      panel = window.findChild<QFileDialog*>();
      return panel && panel->isVisible();
    }));

    // The edition changes under the open panel: a new bar, the old one freed
    // by the main loop, the panel still up.
    edition = edition == Edition::team ? Edition::personal : Edition::team;
    tab->followWindow();
    ASSERT_TRUE(WaitFor([&] { return bar.isNull(); }));
    EXPECT_NE(tab->filterBar(), nullptr);
    ASSERT_TRUE(panel && panel->isVisible());

    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_TRUE(name && buttons);
    const std::string target = dir.path() + "/" + (c.file ? c.file : "cancelled.csv");
    if (c.file) {
      name->setText(QString::fromStdString(target));
      QPushButton* save = nullptr;
      for (QAbstractButton* b : buttons->buttons()) {
        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) save = qobject_cast<QPushButton*>(b);
      }
      ASSERT_TRUE(save && save->isEnabled());
      QTest::mouseClick(save, Qt::LeftButton);
    } else {
      QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    }
    ASSERT_TRUE(WaitFor([&] { return panel.isNull(); }));
    if (c.file) {
      EXPECT_NE(Slurp(target).find(c.expect), std::string::npos);
    } else {
      EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
    }
    EXPECT_FALSE(vm.lastError());
  }
}

// Runs `before` once, just as the next queued call reaches `target`: what
// the GUI thread did between a hand-over being posted and its arrival.
class BeforeNextQueuedCall : public QObject {
 public:
  BeforeNextQueuedCall(QObject* target, std::function<void()> before) : target_(target), before_(std::move(before)) {
    target_->installEventFilter(this);
  }
  ~BeforeNextQueuedCall() override { target_->removeEventFilter(this); }
  bool fired() const { return fired_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!fired_ && watched == target_ && event->type() == QEvent::MetaCall) {
      fired_ = true;
      before_();
    }
    return false;
  }

 private:
  QObject* target_;
  std::function<void()> before_;
  bool fired_ = false;
};

std::vector<int64_t> RowIds(const EventsTab& tab) {
  std::vector<int64_t> ids;
  for (const AgentEvent& e : tab.table()->model()->events()) ids.push_back(e.id);
  return ids;
}

// Answers by verb, every reply one line, and holds the connection until the
// client closes it (a tail stays open).
FakeDaemonScript ByVerb(std::function<std::string(const std::string& verb)> answer) {
  return FakeDaemonScript()
      .respond([answer](const std::string& request) { return answer(VerbOf(request)); })
      .waitForPeerClose();
}

struct DeletionFixture {
  FakeDaemon daemon;
  ScriptedLAContextFactory prompts;
  std::shared_ptr<FakeAuthorizationServices> authorization = std::make_shared<FakeAuthorizationServices>();
  std::string deleteReply = "{\"ok\":true}\n";
  std::unique_ptr<EventsViewModel> vm;

  explicit DeletionFixture(LAContextFactory presence = {}) {
    daemon.setDefault(ByVerb([this](const std::string& verb) -> std::string {
      if (verb == "tail_events") return kAck;
      if (verb == "delete_all_events") return deleteReply;
      return Page({Recent(2), Recent(1)}, 2);
    }));
    EventsViewModel::Options options;
    options.socketPath = daemon.socketPath();
    options.authContext = presence ? std::move(presence) : prompts.factory();
    options.authorization = authorization;
    vm = std::make_unique<EventsViewModel>(options);
    bool ready = false, loaded = false;
    vm->startTailingAndWaitReady([&] { ready = true; });
    vm->refresh(500, [&] { loaded = true; });
    WaitFor([&] { return ready && loaded; });
  }

  std::optional<std::string> remove() {
    bool finished = false;
    std::optional<std::string> error;
    vm->deleteAllEventHistory([&](EventsViewModel::DeletionOutcome outcome) {
      error = std::move(outcome.error);
      finished = true;
    });
    WaitFor([&] { return finished; });
    EXPECT_TRUE(finished);
    return error;
  }
};

TEST(EventsTab, DeletingTheHistory) {
  {
    DeletionFixture f;
    f.prompts.push({true, {false, LAError{kLAErrorUserCancel, "cancelled"}}});
    size_t before = f.daemon.requests().size();
    EXPECT_TRUE(f.remove());
    EXPECT_EQ(f.daemon.requests().size(), before);
    EXPECT_EQ(f.vm->events().size(), 2u);
    EXPECT_TRUE(f.vm->isTailing());
  }
  {
    DeletionFixture f;
    f.prompts.push({});
    EXPECT_FALSE(f.remove());
    std::vector<std::string> verbs = Verbs(f.daemon);
    ASSERT_EQ(verbs.size(), 5u);
    EXPECT_EQ(verbs[2], "delete_all_events");
    EXPECT_EQ(verbs[3], "get_events");
    EXPECT_EQ(verbs[4], "tail_events");
    rapidjson::Document del;
    del.Parse(f.daemon.requests()[2].c_str());
    EXPECT_EQ(del.MemberCount(), 2u);
    EXPECT_EQ(std::string(del["auth_ref"].GetString()).size(), 44u);
    EXPECT_NE(f.daemon.requests()[3].find("\"limit\":500"), std::string::npos);
    EXPECT_TRUE(f.vm->isTailing());
  }
  {
    DeletionFixture f;
    f.prompts.push({});
    f.deleteReply = "{\"ok\":false,\"code\":\"E_STORE_ERROR\",\"error\":\"event store delete failed\"}\n";
    EXPECT_EQ(f.remove(), "Orvane couldn't delete its event history. Try again in a moment.");
    EXPECT_EQ(f.vm->events().size(), 2u);
    EXPECT_TRUE(f.vm->isTailing());
  }
}

// The owner's password is checked off the GUI thread: while a slow check
// (a wrong password under a PAM delay) runs, the window keeps handling its
// events, and the model can go without waiting for the check.
TEST(EventsTab, TheOwnerCheckNeverHoldsTheWindow) {
  {
    HeldCheck check;
    DeletionFixture f(check.passwordContexts(false));
    // Only a running event loop releases the check.
    QTimer::singleShot(0, [check] { check.release(); });
    EXPECT_EQ(f.remove(), "Wrong password. Nothing was changed.");
    EXPECT_FALSE(check.timedOut());
    EXPECT_FALSE(f.vm->isDeletingHistory());
    EXPECT_EQ(f.authorization->record().created, 0);
  }
  {
    HeldCheck check;
    DeletionFixture f(check.passwordContexts(true));
    bool finished = false;
    f.vm->deleteAllEventHistory([&](EventsViewModel::DeletionOutcome) { finished = true; });
    ASSERT_TRUE(WaitFor([&] { return check.entered(); }));
    f.vm.reset();
    EXPECT_FALSE(check.answered());
    check.release();
    UncancellablePool().waitForDone();
    QCoreApplication::processEvents();
    // The late right is dropped, and given back.
    EXPECT_FALSE(finished);
    EXPECT_EQ(f.authorization->record().created, 1);
    EXPECT_EQ(f.authorization->record().freed.size(), 1u);
  }
}

// A live batch is posted to the GUI thread and may wait a frame there. One
// that was on its way when the tail stopped, or when a deletion emptied the
// store (and started a new stream), is of a past the table no longer shows.
TEST(EventsTab, ABatchOfAStoppedStreamNeverReachesTheTable) {
  for (bool deletion : {false, true}) {
    SCOPED_TRACE(deletion ? "deletion" : "stopped tail");
    FakeDaemon daemon;
    // The stream: acknowledged, then one event when the test says so.
    daemon.enqueue(
        FakeDaemonScript().readRequest().write(kAck).waitForRelease().write(Recent(9).toJson() + "\n").waitForPeerClose());
    std::atomic<bool> deleted{false};
    daemon.setDefault(ByVerb([&deleted](const std::string& verb) -> std::string {
      if (verb == "tail_events") return kAck;
      if (verb == "delete_all_events") {
        deleted = true;
        return "{\"ok\":true}\n";
      }
      return deleted ? Page({}, 0) : Page({Recent(5), Recent(4)}, 2);
    }));
    ScriptedLAContextFactory prompts;
    prompts.push({});
    EventsViewModel::Options options;
    options.socketPath = daemon.socketPath();
    options.authContext = prompts.factory();
    options.authorization = std::make_shared<FakeAuthorizationServices>();
    EventsViewModel vm(options);
    EventsTab tab(vm, nullptr, {});
    tab.resize(1000, 500);
    tab.show();
    ASSERT_TRUE(WaitFor([&] { return RowIds(tab) == std::vector<int64_t>{5, 4}; }));

    BeforeNextQueuedCall meanwhile(&vm, [&] {
      if (!deletion) {
        vm.stopTailing();
        return;
      }
      bool done = false;
      vm.deleteAllEventHistory([&](EventsViewModel::DeletionOutcome outcome) {
        EXPECT_FALSE(outcome.error);
        done = true;
      });
      ASSERT_TRUE(WaitFor([&] { return done; }));
    });
    daemon.release();
    ASSERT_TRUE(WaitFor([&] { return meanwhile.fired(); }));
    // Past the frame the batch could have waited for.
    bool framePassed = false;
    QTimer::singleShot(2 * EventsViewModel::kLiveFrameMs, Qt::PreciseTimer, [&] { framePassed = true; });
    ASSERT_TRUE(WaitFor([&] { return framePassed; }));
    EXPECT_EQ(RowIds(tab), deletion ? std::vector<int64_t>{} : (std::vector<int64_t>{5, 4}));
    for (const AgentEvent& e : vm.events()) EXPECT_NE(e.id, 9);
    EXPECT_EQ(vm.isTailing(), deletion);
  }
}

TEST(EventsTab, FooterCountsAgainstTheServerTotal) {
  FakeDaemon daemon;
  std::vector<AgentEvent> events;
  for (int64_t id = 1200; id > 700; --id) events.push_back(Recent(id));
  daemon.setDefault(FakeDaemonScript().readRequest().write(Page(events, 1200, true)));
  EventsViewModel vm(daemon.socketPath());
  vm.setLiveTailEnabled(false);
  EventsTab tab(vm, nullptr, {});
  EXPECT_EQ(tab.countsLabel()->text(), "Showing 0 of 0 \u00B7 last 24h");
  tab.show();
  ASSERT_TRUE(WaitFor([&] { return vm.totalMatching().has_value(); }));
  EXPECT_EQ(tab.countsLabel()->text(), "Showing 500 of 1200 matching events \u00B7 last 24h");
  EXPECT_TRUE(tab.loadOlderButton()->isVisibleTo(&tab));
  // While a page loads, a spinner takes the button's place, and spins.
  auto* spinner = tab.findChild<SpinnerView*>("load-older-spinner");
  ASSERT_NE(spinner, nullptr);
  EXPECT_FALSE(spinner->isVisibleTo(&tab));
  QTest::mouseClick(tab.loadOlderButton(), Qt::LeftButton);
  ASSERT_TRUE(vm.isLoadingOlder());
  EXPECT_TRUE(spinner->isVisibleTo(&tab));
  EXPECT_TRUE(spinner->spinning());
  EXPECT_FALSE(tab.loadOlderButton()->isVisibleTo(&tab));
  ASSERT_TRUE(WaitFor([&] { return !vm.isLoadingOlder(); }));
  EXPECT_FALSE(spinner->isVisibleTo(&tab));
  EXPECT_FALSE(spinner->spinning());
  EXPECT_EQ(EventsTab::capNotice(),
            "5,000 events loaded \u2014 narrow the filter or use orvanectl get-events for full history");
}

// A read the daemon refused while busy is made again by itself: the tab's
// sentence goes once the daemon answers, the tab never left.
TEST(EventsTab, ABusyRefusalIsReadAgainAndItsSentenceGoesOnceAnswered) {
  FakeDaemon daemon;
  daemon.enqueue(FakeDaemonScript().readRequest().write(
      R"({"ok":false,"code":"E_BUSY","error":"too many control connections; try again"})"
      "\n"));
  daemon.setDefault(FakeDaemonScript().readRequest().write(Page({Recent(9)}, 1)));
  EventsViewModel vm(daemon.socketPath());
  vm.setLiveTailEnabled(false);
  EventsTab tab(vm, nullptr, {});
  tab.show();
  ASSERT_TRUE(WaitFor([&] { return vm.lastError().has_value() || vm.totalMatching().has_value(); }));
  ASSERT_EQ(vm.lastError(), "The Orvane service is busy with other requests.");
  ASSERT_TRUE(WaitFor([&] { return vm.totalMatching() == 1; }, std::chrono::seconds(20)));
  EXPECT_FALSE(vm.lastError());
  EXPECT_FALSE(tab.errorLabel()->isVisibleTo(&tab));
}

TEST(EventsTab, ColumnDragStoresWidthsOnceAndOnlyWhenChanged) {
  TempDir dir;
  std::string prefsPath = dir.path() + "/prefs.json";
  {
    std::ofstream out(prefsPath);
    out << R"({"com.brantova.orvane.menu.prefs.eventsColumnWidths":{"time":"NaN","process":-5}})";
  }
  PreferencesStore prefs(prefsPath);
  std::vector<std::map<std::string, double>> writes;
  EventsTable table(EventsColumnLayout(prefs.eventsColumnWidths()),
                    [&](const std::map<std::string, double>& w) { writes.push_back(w); });
  table.setColumns(EventsColumns::visible(false));
  table.resize(894, 400);
  table.show();
  ASSERT_TRUE(WaitFor([&] { return table.tableWidth() == 894; }));
  EXPECT_EQ(table.separatorXs(), (std::vector<double>{100, 246, 702, 808}));
  EXPECT_EQ(table.handleXs(), (std::vector<double>{96, 242, 698, 804}));

  EventsColumnBoundary time{0, EventsColumn::time, 1};
  table.dragChanged(time, 20);
  EXPECT_EQ(table.storedLayout().width(EventsColumn::time), 104);
  table.dragEnded();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], (std::map<std::string, double>{{"time", 104}}));

  table.dragChanged(time, 20);
  table.dragChanged(time, 0);
  table.dragEnded();
  EXPECT_EQ(writes.size(), 1u);

  prefs.setEventsColumnWidths(writes[0]);
  EXPECT_EQ(PreferencesStore(prefsPath).eventsColumnWidths(), writes[0]);
}

TEST(EventsTab, DetailPanelExplainsAndProposes) {
  AgentEvent net = Recent(4, "93.184.216.34:443");
  net.eventType = "network_denied";
  net.remoteHost = "XN--BCHER-KVA.example";
  net.matchedRuleID = "drop-counter:17";
  ModeCapabilities caps;
  caps.canEditDenyRules = caps.writesAvailable = true;
  const LocalPolicy read;  // the saved rules as read: none
  EventDetailPanel panel(net, caps, &read, {}, {});
  QLabel* unicode = panel.findChild<QLabel*>("unicode-line");
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->text(), QString::fromUtf8("Unicode: \u2068b\u00FCcher\u2069.\u2068example\u2069"));
  EXPECT_EQ(unicode->textFormat(), Qt::PlainText);
  bool noted = false;
  for (QLabel* l : panel.findChildren<QLabel*>()) {
    noted = noted || l->text() == "17 network events were dropped before they could be recorded";
  }
  EXPECT_TRUE(noted);
  EXPECT_FALSE(panel.findChild<KitButton*>("add-allow-rule"));

  // "Add allow rule" reaches the main window: Process Rules with the rule.
  testing::DaemonScene scene;
  TempDir prefsDir;
  PreferencesStore prefs(prefsDir.path() + "/prefs.json");
  StatusViewModel status(prefs, StatusViewModel::Options{scene.socketPath()});
  BreakGlassViewModel bg(scene.socketPath());
  EventsViewModel events(scene.socketPath());
  MainWindowModel model(status, bg, events);
  model.setSection(MainSection::events);
  AgentEvent git = Recent(5, "/usr/bin/git");
  git.eventType = "process_denied";
  // Until the saved rules are read nothing is proposed: there is nowhere to
  // place the rule.
  EventDetailPanel unread(git, caps, nullptr, {}, [&](const PendingAddRulePrefill& p) { model.addRulePrefilled(p); });
  EXPECT_FALSE(unread.findChild<KitButton*>("add-allow-rule"));
  EventDetailPanel gitPanel(git, caps, &read, {}, [&](const PendingAddRulePrefill& p) { model.addRulePrefilled(p); });
  KitButton* add = gitPanel.findChild<KitButton*>("add-allow-rule");
  ASSERT_TRUE(add);
  add->click();
  EXPECT_EQ(model.section(), MainSection::processRules);
  std::optional<PendingAddRulePrefill> taken = model.takePrefill(MainSection::processRules);
  ASSERT_TRUE(taken);
  const auto& rule = std::get<ProcessRule>(taken->payload);
  EXPECT_EQ(rule.app, "/usr/bin/git");
  EXPECT_EQ(rule.agent, "*");
  EXPECT_EQ(rule.action, RuleAction::allow);
}

// The record the daemon stores of events it could not store reads, in the
// table and the detail panel, as a sentence of Orvane's own: how many and
// since when, no JSON, no daemon process name, no pid.
TEST(EventsTab, TheLostEventsRecordReadsAsOrvanesOwnSentence) {
  // As the daemon stores it.
  AgentEvent lost = Recent(7, R"({"count":30,"since":"2026-12-17T06:30:56Z"})", "log");
  lost.eventType = "events_not_stored";
  lost.source = "event_store";
  lost.parentPath = "vantorell-daemon";
  lost.pid = 0;
  const std::string said = "Orvane could not store 30 events since 2026-12-17 06:30 UTC (the disk may have been full).";
  EventsTableModel table;
  EXPECT_EQ(table.cellText(lost, EventsColumn::path).toStdString(), said);
  EXPECT_EQ(table.cellText(lost, EventsColumn::process), QStringLiteral("Orvane"));

  const LocalPolicy read;
  EventDetailPanel panel(lost, ModeCapabilities{}, &read, {}, {});
  QStringList texts;
  for (QLabel* l : panel.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QString::fromStdString(said))) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Orvane"))) << texts.join(" | ").toStdString();
  for (const QString& text : texts) {
    EXPECT_FALSE(text.contains('{') || text.contains(QStringLiteral("vantorell-daemon")) ||
                 text.startsWith(QStringLiteral("pid ")))
        << text.toStdString();
  }
}

// The panel is drawn again when the window's model changes the policy or
// break glass: "Add allow rule" is offered, placed before the matched rule,
// only once the saved rules hold the rule that decided the run (until then
// the panel says why), and goes while break glass runs.
TEST(EventsTab, TheDetailPanelFollowsThePolicyAndBreakGlass) {
  AgentEvent git = Recent(5, "/usr/bin/git");
  git.eventType = "process_denied";
  git.matchedRuleID = "u-git";
  FakeDaemon daemon;
  daemon.setDefault(FakeDaemonScript().readRequest().write(Page({git}, 1)));
  EventsViewModel vm(daemon.socketPath());
  vm.setLiveTailEnabled(false);
  ModeCapabilities caps;
  caps.canEditDenyRules = caps.writesAvailable = true;
  LocalPolicy policy;
  std::vector<PendingAddRulePrefill> proposed;
  EventsTab::Inputs inputs;
  inputs.caps = [&] { return caps; };
  inputs.localPolicy = [&]() -> const LocalPolicy* { return &policy; };
  inputs.onAddRulePrefilled = [&](const PendingAddRulePrefill& p) { proposed.push_back(p); };
  EventsTab tab(vm, nullptr, inputs);
  tab.resize(1000, 500);
  tab.show();
  ASSERT_TRUE(WaitFor([&] { return vm.events().size() == 1; }));
  vm.setSelectedEventID(5);
  auto add = [&] { return tab.detailPanel() ? tab.detailPanel()->findChild<KitButton*>("add-allow-rule") : nullptr; };
  auto press = [&] {
    QApplication::processEvents();
    QTest::mouseClick(add(), Qt::LeftButton, {}, add()->rect().center());
  };
  ASSERT_TRUE(tab.detailPanel());
  EXPECT_FALSE(add());
  EXPECT_TRUE(tab.detailPanel()->findChild<QLabel*>("add-allow-refused"));

  ProcessRule rule;
  rule.id = "u-git";
  policy.processRules.push_back(rule);
  tab.followWindow();
  ASSERT_TRUE(add());
  press();
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(proposed[0].insertBefore, "u-git");

  caps.isBreakGlassActive = true;
  tab.followWindow();
  ASSERT_TRUE(tab.detailPanel());
  EXPECT_FALSE(add());
  caps.isBreakGlassActive = false;
  tab.followWindow();
  EXPECT_TRUE(add());
}

// A table that lived through other widths and a scheme switch paints exactly
// what a table built for the final state paints: no cell keeps the text it
// shaped for an earlier width or the colours of the earlier scheme.
TEST(EventsTable, PaintsAfterWidthAndSchemeChangesAsATableBuiltForThem) {
  std::vector<AgentEvent> events;
  for (int64_t id = 12; id > 0; --id) {
    AgentEvent e = Recent(id, "/Users/ana/projects/application/src/components/module" + std::to_string(id) +
                                  "/a-rather-long-file-name-" + std::to_string(id) + ".tsx",
                          id % 3 ? "denied" : "allowed");
    e.parentPath = "/Applications/Some Very Long Tool Name.app/Contents/MacOS/some-very-long-tool-" +
                   std::to_string(id);
    e.source = id % 2 ? "org_file_rule" : "local_file_rule";
    e.ruleID = id * 1000;
    events.push_back(e);
  }
  auto build = [&](QWidget& window, tokens::Scheme scheme, const EventsColumnLayout& layout, int width) {
    ThemePalette::apply(&window, scheme);
    auto* table = new EventsTable(layout, {}, &window);
    table->setColumns(EventsColumns::visible(true));
    table->setEvents(events, std::nullopt);
    window.resize(width, 420);
    table->resize(width, 420);
    window.show();
    EXPECT_TRUE(WaitFor([&] { return table->tableWidth() > 0; }));
    return table;
  };
  QWidget lived;
  EventsTable* table = build(lived, tokens::Scheme::light, EventsColumnLayout(std::map<std::string, double>{}), 1100);
  table->grab();  // every visible cell draws once at the first widths
  table->dragChanged({0, EventsColumn::time, 1}, 60);
  table->dragEnded();
  table->grab();
  lived.resize(800, 420);
  table->resize(800, 420);
  QApplication::processEvents();
  QWidget freshLight;
  EXPECT_TRUE(table->grab().toImage() ==
              build(freshLight, tokens::Scheme::light, table->storedLayout(), 800)->grab().toImage())
      << "after the width changes";
  ThemePalette::apply(&lived, tokens::Scheme::dark);
  QApplication::processEvents();
  QWidget freshDark;
  EXPECT_TRUE(table->grab().toImage() ==
              build(freshDark, tokens::Scheme::dark, table->storedLayout(), 800)->grab().toImage())
      << "after the scheme switch";
}

TEST(EventsTab, ASchemeSwitchReachesTheTabAndItsDetailPanel) {
  FakeDaemon daemon;
  daemon.setDefault(FakeDaemonScript().readRequest().write(Page({Recent(9, "/Users/ana/.ssh/id_ed25519")}, 1)));
  EventsViewModel vm(daemon.socketPath());
  vm.setLiveTailEnabled(false);
  for (auto [from, to] : {std::pair{tokens::Scheme::light, tokens::Scheme::dark},
                          std::pair{tokens::Scheme::dark, tokens::Scheme::light}}) {
    SCOPED_TRACE(to == tokens::Scheme::dark ? "to dark" : "to light");
    QWidget window;
    ThemePalette::apply(&window, from);
    auto* tab = new EventsTab(vm, nullptr, {}, &window);
    tab->resize(1000, 500);
    window.resize(1000, 500);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return vm.events().size() == 1; }));
    vm.setSelectedEventID(9);
    tab->refreshDetail();
    ThemePalette::apply(&window, to);
    const ThemePalette theme(to);
    const auto panel = [&] { return tab->findChild<EventDetailPanel*>(); };
    const auto pill = [&] { return panel()->findChild<QLabel*>("action-pill"); };
    ASSERT_TRUE(WaitFor([&] {
      return panel() && pill()->palette().color(QPalette::WindowText) == ToQColor(theme.semantic().bad);
    }));
    const struct {
      const char* what;
      QColor shown, want;
    } colours[] = {
        {"tab ground", tab->palette().color(QPalette::Window), ToQColor(theme.surface().bg)},
        {"hairline", tab->findChild<QWidget*>("events-hairline")->palette().color(QPalette::Window),
         ToQColor(theme.text().border)},
        {"counts", tab->countsLabel()->palette().color(QPalette::WindowText), ToQColor(theme.text().textFaint)},
        {"table ground", tab->findChild<QTableView*>("events-table")->palette().color(QPalette::Base),
         ToQColor(theme.surface().bg)},
        {"search box", [&] {
           QWidget* box = tab->findChild<QWidget*>("search-box");
           return box->grab().toImage().pixelColor(box->width() - 4, box->height() / 2);
         }(),
         ToQColor(theme.surface().bgAlt)},
        {"action picker face", [&] {
           QWidget* picker = tab->findChild<QWidget*>("Action");
           return picker->grab().toImage().pixelColor(4, picker->height() / 2);
         }(),
         ToQColor(theme.surface().bgRow)},
    };
    for (const auto& c : colours) EXPECT_EQ(c.shown.name(QColor::HexArgb), c.want.name(QColor::HexArgb)) << c.what;
    // The panel's own ground reaches the tab's trailing edge: no strip of
    // another colour beside it.
    QApplication::processEvents();
    EXPECT_EQ(panel()->mapTo(tab, QPoint(panel()->width(), 0)).x(), tab->width());
  }
}

}  // namespace
}  // namespace vantorell::menu

namespace vantorell::menu {
namespace {

// A daemon whose store holds the ids 1..top: a snapshot answers the newest
// `limit`, an older page the 500 below `before_id`; every cursor is noted.
// `repeatPages` answers every older page with the newest ids again (already
// loaded), still saying there is more.
struct PagingDaemon {
  FakeDaemon daemon;
  int64_t top = 2000;
  bool repeatPages = false;
  std::vector<int64_t> cursors;
  std::mutex mu;

  PagingDaemon() {
    daemon.setDefault(FakeDaemonScript().respond([this](const std::string& request) {
      rapidjson::Document d;
      d.Parse(request.c_str());
      std::lock_guard<std::mutex> lock(mu);
      int64_t below = top + 1;
      if (d.HasMember("before_id")) {
        below = repeatPages ? top + 1 : d["before_id"].GetInt64();
        cursors.push_back(d["before_id"].GetInt64());
      }
      int64_t limit = d["limit"].GetInt64();
      std::vector<AgentEvent> page;
      // A search matches nothing here, so a page fetched for one can never be
      // mistaken for the unfiltered snapshot it replaced.
      if (d.HasMember("search")) limit = 0;
      for (int64_t id = below - 1; id >= 1 && static_cast<int64_t>(page.size()) < limit; --id) page.push_back(Recent(id));
      bool more = !page.empty() && page.back().id > 1;
      return Page(page, top, more || repeatPages);
    }));
  }
};

std::vector<AgentEvent> Live(int64_t from, int64_t count) {
  std::vector<AgentEvent> out;
  for (int64_t id = from; id < from + count; ++id) out.push_back(Recent(id));
  return out;
}

void Refresh(EventsViewModel& vm, const std::vector<AgentEvent>& arrivingMeanwhile = {}) {
  bool done = false;
  vm.refresh(500, [&] { done = true; });
  vm.applyStreamedEvents(arrivingMeanwhile);
  ASSERT_TRUE(WaitFor([&] { return done; }));
}

void Older(EventsViewModel& vm, int pages, const std::vector<AgentEvent>& arrivingMeanwhile = {}) {
  for (int i = 0; i < pages; ++i) {
    bool done = false;
    vm.loadOlder([&] { done = true; });
    vm.applyStreamedEvents(arrivingMeanwhile);
    ASSERT_TRUE(WaitFor([&] { return done; }));
  }
}

// The paging and merge rules of the events model against a daemon of 2,000
// (or 6,000) events, with live events interleaved where a step says so.
TEST(EventsModelPaging, CursorsCapsMergesAndStaleReplies) {
  struct Case {
    const char* name;
    int64_t top;
    bool repeatPages;
    std::function<void(EventsViewModel&)> steps;
    size_t events, older;
    int64_t newest, oldest;  // first of events, last of everything loaded
    bool hasMore, capReached;
    std::vector<int64_t> cursors;
    int64_t total = -1;  // the matching events counted, when the case says
  };
  const std::vector<Case> cases = {
      {"each older page starts below the last loaded event", 2000, false,
       [](EventsViewModel& vm) {
         Refresh(vm);
         Older(vm, 2);
       },
       500, 1000, 2000, 501, true, false, {1501, 1001}},
      {"the last page says there is nothing more", 1000, false,
       [](EventsViewModel& vm) {
         Refresh(vm);
         Older(vm, 1);
       },
       500, 500, 1000, 1, false, false, {501}},
      {"a page of events already loaded ends paging even when the daemon has more", 2000, true,
       [](EventsViewModel& vm) {
         Refresh(vm);
         Older(vm, 1);
       },
       500, 0, 2000, 1501, false, false, {1501}},
      {"live events newer than the snapshot stay on top and add to its total; the newest list keeps 1,000", 2000, false,
       [](EventsViewModel& vm) { Refresh(vm, Live(5001, 1000)); }, 1000, 0, 6000, 5001, true, false, {}, 3000},
      {"a live event at or below the snapshot that it lacks goes away", 2000, false,
       [](EventsViewModel& vm) { Refresh(vm, Live(1000, 1)); }, 500, 0, 2000, 1501, true, false, {}},
      {"paging stops at 5,000 loaded", 6000, false,
       [](EventsViewModel& vm) {
         Refresh(vm);
         Older(vm, 10);  // the tenth finds the cap and sends nothing
       },
       500, 4500, 6000, 1001, true, true, {5501, 5001, 4501, 4001, 3501, 3001, 2501, 2001, 1501}},
      {"a live overflow moves the oldest newest event down and keeps the total at 5,000", 6000, false,
       [](EventsViewModel& vm) {
         Refresh(vm);
         Older(vm, 9);
         vm.applyStreamedEvents(Live(6001, 501));
       },
       1000, 4000, 6501, 1502, true, true, {5501, 5001, 4501, 4001, 3501, 3001, 2501, 2001, 1501}},
      {"without older pages a live overflow is discarded, still counted", 2000, false,
       [](EventsViewModel& vm) {
         Refresh(vm);
         vm.applyStreamedEvents(Live(2001, 501));
       },
       1000, 0, 2501, 1502, true, false, {}, 2501},
      {"a live event below everything while older pages are loaded is ignored", 2000, false,
       [](EventsViewModel& vm) {
         Refresh(vm);
         Older(vm, 1);
         vm.applyStreamedEvents({Recent(3)});
       },
       500, 500, 2000, 1001, true, false, {1501}},
      {"an older page is dropped when the end of the list moved meanwhile", 2000, false,
       [](EventsViewModel& vm) {
         Refresh(vm);
         Older(vm, 1, Live(2001, 501));
       },
       1000, 0, 2501, 1502, true, false, {1501}},
      {"a snapshot is dropped when the search changed meanwhile", 2000, false,
       [](EventsViewModel& vm) {
         bool done = false;
         vm.refresh(500, [&] { done = true; });
         vm.setSearch("zzz");
         ASSERT_TRUE(WaitFor([&] { return done; }));
       },
       0, 0, 0, 0, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PagingDaemon store;
    store.top = c.top;
    store.repeatPages = c.repeatPages;
    EventsViewModel vm(store.daemon.socketPath());
    c.steps(vm);
    EXPECT_EQ(vm.events().size(), c.events);
    EXPECT_EQ(vm.olderEvents().size(), c.older);
    if (c.events) {
      EXPECT_EQ(vm.events().front().id, c.newest);
      EXPECT_EQ((vm.olderEvents().empty() ? vm.events() : vm.olderEvents()).back().id, c.oldest);
    }
    EXPECT_EQ(vm.serverHasMoreOlder(), c.hasMore);
    EXPECT_EQ(vm.loadedCapReached(), c.capReached);
    EXPECT_EQ(vm.canLoadOlder(), c.hasMore && !c.capReached);
    if (c.total >= 0) {
      EXPECT_EQ(vm.totalMatching(), c.total);
    }
    std::lock_guard<std::mutex> lock(store.mu);
    EXPECT_EQ(store.cursors, c.cursors);
  }
}

}  // namespace
}  // namespace vantorell::menu

namespace vantorell::menu {
namespace {

// The path cell paints the kit's runs: a path ending in "/" whole in full
// colour; a network target keeps its separator whole and cuts the host at
// its head.
TEST(EventsTable, ThePathCellPaintsTheKitsPathAndTargetTexts) {
  ThemePalette theme(tokens::Scheme::dark);
  QColor ink = ToQColor(theme.text().text), dim = ToQColor(theme.text().textDim);
  QFontMetrics fm(FontMonoBody());
  const QString ellipsis = QString::fromUtf8("\u2026");
  struct Case {
    std::string target, host;
    int width;
    std::vector<QString> texts;  // "…x": cut at the head, ending in x
    std::vector<QColor> colours;
  };
  const std::vector<Case> cases = {
      {"/tmp/", "", 300, {"", "/tmp/"}, {dim, ink}},
      {"/", "", 300, {"", "/"}, {dim, ink}},
      {"/usr/bin/git", "", 300, {"/usr/bin/", "git"}, {dim, ink}},
      {"93.184.216.34:443", "cdn.edge.example.com",
       fm.horizontalAdvance("93.184.216.34:443") + fm.horizontalAdvance(NetworkTargetText::separator()) +
           fm.horizontalAdvance(ellipsis + "example.com") + 1,
       {"93.184.216.34:443", NetworkTargetText::separator(), ellipsis + "example.com"},
       {ink, dim, dim}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    AgentEvent e = Recent(1, c.target);
    e.remoteHost = c.host;
    std::vector<TextRun> runs = EventsTable::targetRuns(e, theme, c.width);
    ASSERT_EQ(runs.size(), c.texts.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      if (c.texts[i].startsWith(ellipsis)) {
        EXPECT_TRUE(runs[i].text.startsWith(ellipsis)) << runs[i].text.toStdString();
        EXPECT_TRUE(runs[i].text.endsWith(c.texts[i].mid(1))) << runs[i].text.toStdString();
      } else {
        EXPECT_EQ(runs[i].text, c.texts[i]);
      }
      EXPECT_EQ(runs[i].colour, c.colours[i]) << i;
    }
    if (runs.size() == 3) {
      const qreal separator = KitFontMetrics(FontMonoBody()).horizontalAdvance(NetworkTargetText::separator());
      EXPECT_DOUBLE_EQ(runs[2].x, runs[1].x + separator);
    }
  }
}

}  // namespace
}  // namespace vantorell::menu

namespace vantorell::menu {
namespace {

// A shown tab, live tail off, over a store of the ids 1..top, its first
// page loaded.
struct ShownTab {
  PagingDaemon store;
  EventsViewModel vm;
  EventsTab tab;
  explicit ShownTab(int64_t top)
      : vm((store.top = top, store.daemon.socketPath())), tab((vm.setLiveTailEnabled(false), vm), nullptr, {}) {
    tab.resize(1000, 500);
    tab.show();
    Refresh(vm);
  }
};

// Live events reach the table row by row; whatever they did to the loaded
// lists, the table shows exactly the displayed events and the footer counts
// them against a total that counts the live events too, and the detail panel
// goes when its event leaves.
TEST(EventsTab, LiveEventsKeepTheTableEqualToTheDisplayedEvents) {
  struct Case {
    const char* name;
    int olderPages;
    int64_t selected;  // goes away with the trimmed or discarded events
    // Before the live events: unnumbered ones (id 0 or less), which stay on
    // top, and a repeat of an event already loaded.
    std::vector<AgentEvent> first = {};
  };
  const std::vector<Case> cases = {
      {"no older pages: the overflow is discarded", 0, 5501},
      {"older pages: the overflow moves down and the end is trimmed", 9, 1001},
      {"numbered events go below the unnumbered ones", 0, 5501, {Recent(0), Recent(-1), Recent(6000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownTab scene(6000);
    EventsViewModel& vm = scene.vm;
    EventsTab& tab = scene.tab;
    Older(vm, c.olderPages);
    vm.setSelectedEventID(c.selected);
    ASSERT_TRUE(tab.detailPanel());
    vm.applyStreamedEvents(c.first);
    // Each batch is painted as it lands: what a row drew is kept with it.
    for (int64_t from = 6001; from < 6601; from += 50) {
      vm.applyStreamedEvents(Live(from, 50));
      tab.grab();
    }
    std::vector<int64_t> shown, displayed;
    for (const AgentEvent& e : tab.table()->model()->events()) shown.push_back(e.id);
    for (const AgentEvent& e : vm.displayedEvents()) displayed.push_back(e.id);
    EXPECT_EQ(shown, displayed);
    // The unnumbered on top, then the numbered newest first, none twice.
    auto numbered = std::partition_point(displayed.begin(), displayed.end(), [](int64_t id) { return id <= 0; });
    EXPECT_TRUE(std::all_of(numbered, displayed.end(), [](int64_t id) { return id > 0; }));
    EXPECT_TRUE(std::is_sorted(numbered, displayed.end(), std::greater<>()));
    EXPECT_EQ(std::set<int64_t>(displayed.begin(), displayed.end()).size(), displayed.size()) << "an event twice";
    // 600 new numbered events; the unnumbered ones and the repeat are not
    // in the store's count.
    EXPECT_EQ(tab.countsLabel()->text(), QStringLiteral("Showing %1 of 6600 matching events \u00B7 last 24h")
                                             .arg(displayed.size()));
    EXPECT_FALSE(tab.detailPanel());
  }
}


// Live rows on top of a table at its top are shown by shifting the rows
// already on screen: after each batch the screen holds exactly what painting
// the rows afresh gives, whether the rows fill the view or not yet, a batch
// brings one row or many, the scroll bar comes, or the view is scrolled.
TEST(EventsTab, LiveRowsOnScreenMatchTheRowsPaintedAfresh) {
  auto live = [](int64_t from, int64_t count) {
    std::vector<AgentEvent> out;
    for (int64_t id = from; id < from + count; ++id) {
      AgentEvent e = Recent(id, "/Users/ana/src/module" + std::to_string(id) + "/file-" + std::to_string(id * 7) + ".tsx",
                            id % 3 ? "denied" : "allowed");
      e.source = id % 2 ? "org_file_rule" : "local_file_rule";
      e.ruleID = id * 11;
      out.push_back(e);
    }
    return out;
  };
  ShownTab scene(3);
  EventsViewModel& vm = scene.vm;
  EventsTab& tab = scene.tab;
  QWidget* rows = tab.table()->view()->viewport();
  // The whole rows only: a row cut by the bottom edge antialiases its tag
  // against the edge a little differently when drawn alone.
  auto whole = [&] { return QRect(0, 0, rows->width(), rows->height() / 30 * 30); };
  auto onScreen = [&] {
    // The scroll bar's coming lays the table out over a few turns.
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    QRect r = whole().translated(rows->mapTo(&tab, QPoint(0, 0)));
    return tab.screen()->grabWindow(tab.winId()).toImage().copy(r).convertToFormat(QImage::Format_RGB32);
  };
  auto afresh = [&] { return rows->grab(whole()).toImage().convertToFormat(QImage::Format_RGB32); };
  // The screen first: its turns settle the layout the fresh rows are drawn at.
  auto same = [&] {
    QImage shown = onScreen();
    return shown == afresh();
  };
  ASSERT_TRUE(same()) << "before the live rows";
  int64_t id = 4;
  for (int64_t count : {1, 2, 1, 5, 3, 1, 1, 4}) {
    vm.applyStreamedEvents(live(id, count));
    id += count;
    EXPECT_TRUE(same()) << "after a batch of " << count << " up to id " << id - 1;
  }
  // A batch while the strip of the one before is still to be painted.
  vm.applyStreamedEvents(live(id, 1));
  vm.applyStreamedEvents(live(id + 1, 2));
  id += 3;
  EXPECT_TRUE(same()) << "two batches within one paint";
  tab.table()->view()->verticalScrollBar()->setValue(60);
  ASSERT_TRUE(same()) << "scrolled";
  vm.applyStreamedEvents(live(id, 2));
  EXPECT_TRUE(same()) << "a batch on a scrolled view";
}

}  // namespace
}  // namespace vantorell::menu
