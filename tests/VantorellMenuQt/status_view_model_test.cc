// The status view model against a FakeDaemon that answers by verb: health,
// the shield's colour, unread denials across launches and the popover's
// frozen activity list.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>

#include <atomic>

#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/PoolExchange.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;
using testing::WaitFor;

StatusViewModel::Options Fast(const std::string& socketPath) {
  StatusViewModel::Options o;
  o.socketPath = socketPath;
  o.pollInterval = std::chrono::milliseconds(10);
  return o;
}

class StatusViewModelTest : public ::testing::Test {
 protected:
  std::string prefsPath() const { return dir_.path() + "/Library/Preferences/com.brantova.orvane.menu.json"; }
  TempDir dir_;
};

TEST_F(StatusViewModelTest, NoDaemonIsOfflineAndYellowAndKeepsPolling) {
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(dir_.path() + "/no.sock"));
  EXPECT_EQ(vm.shieldColor(), ShieldColor::yellow);
  int replies = 0;
  QObject::connect(&vm, &StatusViewModel::replied, [&] { ++replies; });
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.lastError().has_value(); }));
  EXPECT_EQ(vm.health(), DaemonHealth::offline);
  EXPECT_FALSE(vm.status());
  EXPECT_EQ(vm.currentEdition(), Edition::unknown);
  EXPECT_EQ(vm.shieldColor(), ShieldColor::yellow);
  EXPECT_FALSE(vm.watchAppEntriesStale());  // no fetch ever succeeded
  int seen = replies;
  EXPECT_TRUE(WaitFor([&] { return replies > seen + 3; }));  // still polling
}

TEST_F(StatusViewModelTest, EnforcingDaemonTurnsWhiteAndAFailedStatusKeepsTheLastReply) {
  DaemonScene scene;
  PreferencesStore prefs(prefsPath());
  StatusViewModel::Options options = Fast(scene.socketPath());
  options.unreadStatusBound = std::chrono::seconds(2);
  StatusViewModel vm(prefs, options);
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.shieldColor() == ShieldColor::white; }));
  EXPECT_EQ(vm.health(), DaemonHealth::healthy);
  EXPECT_EQ(vm.currentEdition(), Edition::personal);

  // A daemon that answers without its status is not stopped: what it last
  // said stands, said as not current.
  scene.setStatusReply(R"({"error":"status_truncated"})");
  ASSERT_TRUE(WaitFor([&] { return vm.health() == DaemonHealth::degraded; }));
  ASSERT_TRUE(vm.status());
  EXPECT_EQ(vm.currentEdition(), Edition::personal);
  EXPECT_EQ(vm.shieldColor(), ShieldColor::white);
  EXPECT_TRUE(vm.lastError());
  EXPECT_NE(vm.lastError()->find("may no longer be current"), std::string::npos) << *vm.lastError();
  EXPECT_EQ(vm.lastError()->find("status_truncated"), std::string::npos) << *vm.lastError();
  // Not for long: past the bound the shield turns yellow, told by a change,
  // and the sentence stays.
  bool yellowOnChange = false;
  QObject::connect(&vm, &StatusViewModel::changed, [&] { yellowOnChange |= vm.shieldColor() == ShieldColor::yellow; });
  ASSERT_TRUE(WaitFor([&] { return yellowOnChange; }, std::chrono::seconds(10)));
  EXPECT_EQ(vm.health(), DaemonHealth::degraded);
  EXPECT_TRUE(vm.lastError());

  scene.setStatus(R"("standalone":true,"enforcement_active":true)");
  ASSERT_TRUE(WaitFor([&] { return vm.health() == DaemonHealth::healthy; }));
  EXPECT_FALSE(vm.lastError());
  EXPECT_EQ(vm.shieldColor(), ShieldColor::white);
}

// The organisation's lists over a bound are answered with the daemon's
// refusal: read as one, never as an organisation policy without settings.
TEST_F(StatusViewModelTest, AnOrganisationPolicyTheDaemonWillNotSendIsNoPolicy) {
  DaemonScene scene;
  scene.setReply("get_org_policy", R"({"agent_settings":{"working_mode":1,"break_glass_enabled":true,)"
                                   R"("heartbeat_interval":60,"event_batch_size":10,"log_level":"info"}})");
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.orgPolicy() && vm.orgPolicy()->agentSettings; }));
  scene.setReply("get_org_policy", R"({"ok":false,"code":"E_POLICY_TOO_LARGE","error":"the organisation's lists )"
                                   R"(in force are too large to read","version":3})");
  EXPECT_TRUE(WaitFor([&] { return !vm.orgPolicy(); }));
}

TEST_F(StatusViewModelTest, UnreadDenialTurnsRedUntilThePopoverOpens) {
  DaemonScene scene;
  {
    PreferencesStore seed(prefsPath());
    ASSERT_TRUE(seed.setLastSeenDenyId(120));
  }
  scene.setEvents({DaemonScene::Event(130, "allowed"), DaemonScene::Event(125, "denied", "/etc/shadow"),
                   DaemonScene::Event(110, "denied")});
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.shieldColor() == ShieldColor::red; }));

  std::optional<bool> wasUnread;
  vm.handlePopoverOpened([&](bool unread) { wasUnread = unread; });
  ASSERT_TRUE(WaitFor([&] { return wasUnread.has_value(); }));
  EXPECT_TRUE(*wasUnread);
  EXPECT_EQ(vm.shieldColor(), ShieldColor::white);
  EXPECT_EQ(PreferencesStore(prefsPath()).lastSeenDenyId(), 125);
  // Denials first, even before the newer allowed event.
  ASSERT_TRUE(vm.recentEventsFrozen());
  ASSERT_EQ(vm.recentEvents().size(), 3u);
  EXPECT_EQ(vm.recentEvents()[0].id, 125);
  EXPECT_EQ(vm.recentEvents()[1].id, 110);
  EXPECT_EQ(vm.recentEvents()[2].id, 130);

  // While frozen the poll neither asks for recent events nor replaces the list.
  scene.setEvents({DaemonScene::Event(131, "allowed")});
  size_t before = scene.requestsFor("get_events", R"("limit":5)");
  size_t statuses = scene.requestsFor("status");
  ASSERT_TRUE(WaitFor([&] { return scene.requestsFor("status") >= statuses + 3; }));
  EXPECT_EQ(scene.requestsFor("get_events", R"("limit":5)"), before);
  EXPECT_EQ(vm.recentEvents().size(), 3u);

  vm.handlePopoverClosed();
  EXPECT_TRUE(WaitFor([&] { return vm.recentEvents().size() == 1 && vm.recentEvents()[0].id == 131; }));
}

// A refused read of the recent events is a failed read, never an empty page:
// with nothing read yet it says so, and what was read before stays.
TEST_F(StatusViewModelTest, ARefusedRecentEventsReadIsNeverAnEmptyPage) {
  const std::string refusal = R"({"ok":false,"error":"count_failed","events":[]})";
  DaemonScene scene;
  scene.setReply("get_events", refusal);
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.recentEventsUnread(); }));
  EXPECT_TRUE(vm.recentEvents().empty());
  scene.setReply("get_events",
                 R"({"events":[)" + DaemonScene::Event(7, "denied").toJson() + R"(],"total":1,"has_more":false})");
  ASSERT_TRUE(WaitFor([&] { return !vm.recentEventsUnread() && vm.recentEvents().size() == 1; }));
  scene.setReply("get_events", refusal);
  ASSERT_TRUE(WaitFor([&] { return vm.recentEventsUnread(); }));
  ASSERT_EQ(vm.recentEvents().size(), 1u);
  EXPECT_EQ(vm.recentEvents()[0].id, 7);
}

TEST_F(StatusViewModelTest, FreshInstallTakesTheNewestDenialAsSeen) {
  DaemonScene scene;
  scene.setEvents({DaemonScene::Event(40, "denied")});
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return PreferencesStore(prefsPath()).lastSeenDenyId() == 40; }));
  EXPECT_FALSE(vm.unreadDeny());
  EXPECT_TRUE(WaitFor([&] { return vm.shieldColor() == ShieldColor::white; }));
  struct stat st {};
  ASSERT_EQ(::stat(prefsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A daemon started again (another process, or another start time, in its
// status) does not watch what the run before did: the list read from the
// earlier run is not current from the moment the new status is read, before
// the new run's list comes, and is current again once it has come.
TEST_F(StatusViewModelTest, AWatchedListFromAnEarlierDaemonRunIsNotCurrent) {
  auto list = [](int pid) {
    return R"({"schema_version":1,"entries":[{"ancestor_root":"a","canonical_name":"tool","pid":)" +
           std::to_string(pid) + R"(,"task_cookie":1,"process_path":"/bin/t","is_root":true,"added_wall_ns":1}]})";
  };
  auto status = [](int pid, int epoch) {
    return R"("standalone":true,"enforcement_active":true,"pid":)" + std::to_string(pid) +
           R"(,"daemon_epoch_ns":)" + std::to_string(epoch);
  };
  DaemonScene scene;
  scene.setStatus(status(100, 1000));
  scene.setWatchAppListReply(list(7));
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntries().size() == 1u && vm.watchAppEntries()[0].pid == 7; }));
  EXPECT_FALSE(vm.watchAppEntriesStale());
  EXPECT_FALSE(vm.watchAppEntriesCaveat());

  const struct {
    const char* what;
    int pid, epoch, listedPid;
  } runs[] = {{"a new process", 101, 1000, 8}, {"a new start time", 101, 2000, 9}};
  int heldPid = 7;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    // Every state published while the new run's status is held and the
    // earlier run's list is still the one held.
    int seen = 0, shownAsCurrent = 0;
    QMetaObject::Connection watch = QObject::connect(&vm, &StatusViewModel::changed, [&] {
      if (!vm.status() || vm.status()->pid != run.pid || vm.status()->daemonEpochNs != uint64_t(run.epoch)) return;
      if (vm.watchAppEntries().empty() || vm.watchAppEntries()[0].pid != heldPid) return;
      ++seen;
      if (!vm.watchAppEntriesStale() || vm.watchAppEntriesCaveat() != StatusViewModel::watchListStaleSentence()) {
        ++shownAsCurrent;
      }
    });
    // The daemon changes between polls.
    vm.stop();
    ASSERT_TRUE(WaitFor([&] { return !vm.cycleUnderWay(); }));
    scene.setWatchAppListReply(list(run.listedPid));
    scene.setStatus(status(run.pid, run.epoch));
    vm.start();
    ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntries()[0].pid == run.listedPid && !vm.watchAppEntriesStale(); }));
    QObject::disconnect(watch);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(shownAsCurrent, 0);
    heldPid = run.listedPid;
  }
}

TEST_F(StatusViewModelTest, WatchedProcessListThatTheDaemonCannotServe) {
  DaemonScene scene;
  scene.setWatchAppListReply(R"({"error":"unknown command"})");
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntriesUnavailable(); }));
  EXPECT_TRUE(vm.watchAppEntriesStale());

  scene.setWatchAppListReply(
      R"({"schema_version":1,"entries":[)"
      R"({"ancestor_root":"a","canonical_name":"tool","pid":7,"task_cookie":1,"process_path":"/bin/t","is_root":true,"added_wall_ns":1},)"
      R"({"ancestor_root":"a","canonical_name":"tool","pid":7,"task_cookie":2,"process_path":"/bin/t","is_root":true,"added_wall_ns":1}]})");
  ASSERT_TRUE(WaitFor([&] { return !vm.watchAppEntriesUnavailable(); }));
  EXPECT_FALSE(vm.watchAppEntriesStale());
  ASSERT_EQ(vm.watchAppEntries().size(), 1u);
  EXPECT_EQ(vm.watchAppEntries()[0].taskCookie, 2u);

  // A reply that does not decode after a success: the list stays, marked stale.
  scene.setWatchAppListReply("not json");
  ASSERT_TRUE(WaitFor([&] { return vm.watchAppEntriesStale(); }));
  EXPECT_EQ(vm.watchAppEntries().size(), 1u);
  EXPECT_FALSE(vm.watchAppEntriesUnavailable());
}

TEST_F(StatusViewModelTest, UpdateDotFollowsTheDaemonsUpdateCheck) {
  DaemonScene scene;
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  vm.setPendingUpdate("1.4.0", true);
  EXPECT_TRUE(vm.updatePending());
  scene.setStatus(R"("standalone":true,"enforcement_active":true,"update_check_enabled":false)");
  vm.start();
  EXPECT_TRUE(WaitFor([&] { return !vm.updatePending(); }));
  EXPECT_EQ(vm.pendingUpdate(), "1.4.0");
}

// Every view redraws on changed(), so an idle poll must not emit it; a real
// change of each kind of published state still does.
TEST_F(StatusViewModelTest, APollBringingBackTheSameStateChangesNothing) {
  DaemonScene scene;
  scene.setEvents({DaemonScene::Event(130, "allowed")});
  scene.setWatchAppListReply(
      R"({"schema_version":1,"entries":[)"
      R"({"ancestor_root":"a","canonical_name":"tool","pid":7,"task_cookie":1,"process_path":"/bin/t","is_root":true,"added_wall_ns":1}]})");
  PreferencesStore prefs(prefsPath());
  StatusViewModel vm(prefs, Fast(scene.socketPath()));
  int changes = 0, replies = 0;
  QObject::connect(&vm, &StatusViewModel::changed, [&] { ++changes; });
  QObject::connect(&vm, &StatusViewModel::replied, [&] { ++replies; });
  auto quietOverThreePolls = [&] {
    // A reply opens a cycle only once the previous cycle is wholly published.
    const int settledAt = replies + 1;
    if (!WaitFor([&] { return replies >= settledAt; })) return false;
    const int before = changes;
    if (!WaitFor([&] { return replies >= settledAt + 3; })) return false;
    return changes == before;
  };
  vm.start();
  ASSERT_TRUE(WaitFor([&] { return vm.isHealthy() && vm.recentEvents().size() == 1 && vm.watchAppEntries().size() == 1; }));
  EXPECT_TRUE(quietOverThreePolls());

  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> published;
  } cases[] = {
      {"status", [&] { scene.setStatus(R"("standalone":false,"enforcement_active":true)"); },
       [&] { return vm.currentEdition() == Edition::team; }},
      {"events", [&] { scene.setEvents({DaemonScene::Event(131, "allowed"), DaemonScene::Event(130, "allowed")}); },
       [&] { return vm.recentEvents().size() == 2; }},
      {"watched", [&] { scene.setWatchAppListReply(R"({"schema_version":1,"entries":[]})"); },
       [&] { return vm.watchAppEntries().empty(); }},
      {"failure", [&] { scene.setStatusReply(R"({"error":"status_truncated"})"); },
       [&] { return vm.health() == DaemonHealth::degraded; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = changes;
    c.change();
    ASSERT_TRUE(WaitFor(c.published));
    EXPECT_GT(changes, before);
    // The same failure again is no change either.
    EXPECT_TRUE(quietOverThreePolls());
  }
}

TEST_F(StatusViewModelTest, DestroyingTheModelMidExchangeIsSafe) {
  DaemonScene scene;
  scene.daemon().setDefault(testing::FakeDaemonScript().readRequest().pause(std::chrono::milliseconds(100)));
  PreferencesStore prefs(prefsPath());
  {
    StatusViewModel vm(prefs, Fast(scene.socketPath()));
    vm.start();
    ASSERT_TRUE(scene.daemon().waitForRequests(1, std::chrono::seconds(5)));
  }
  QCoreApplication::processEvents();  // no result lands on the destroyed model
}

// A widget closed while its exchange runs on a pool that outlives it: the
// finished task must not touch the freed owner, and nothing is delivered.
TEST(PoolExchange, AnOwnerDestroyedWhileTheWorkRunsIsNeverReached) {
  QThreadPool pool;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  bool delivered = false;
  auto* owner = new QObject;
  RunExchange<int>(
      pool, owner,
      [&] {
        while (!release) QThread::yieldCurrentThread();
        return 1;
      },
      [&](ExchangeOutcome<int>) { delivered = true; });
  delete owner;
  release = true;
  pool.waitForDone();
  // Something delivered after the owner still lands on a live one.
  QObject alive;
  RunExchange<int>(
      pool, &alive, [] { return 2; }, [&](ExchangeOutcome<int> outcome) { finished = outcome.value == 2; });
  ASSERT_TRUE(WaitFor([&] { return finished.load(); }));
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace vantorell::menu
