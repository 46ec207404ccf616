// The network-state relay as the started application wires it, on the real
// daemon: the first run brings the filter up and the relay carries the
// daemon's states into the filter's configuration (saved through the filter
// configuration service). When the relay's subscriptions keep failing, its
// reason reaches the popover's banner (and, with the service out of reach,
// the checklist) in the user's words and stays there across status polls
// with the filter still set up; Retry restarts the relay, the daemon's one
// network-state subscriber, and the state that changed meanwhile comes back.
// When the filter's configuration goes while the relay runs, the checklist
// says the filter is not on and its Retry sets the filter up again, the
// relay paused meanwhile and carrying the next state after. A first run
// against a daemon that answers and sends no state ends within its limits
// with the reason on screen. What the daemon says of the real filter (not
// running, on older rules, rules it can't read) is on screen until Retry
// mends it, a filter configuration that no longer reads included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "VantorellMenu/AppKit/SetupWindowController.h"
#include "VantorellMenu/AppKit/StatusIcon.h"
#include "VantorellMenu/Models/StatusNotices.h"
#include "VantorellMenu/NetworkFilter/NEFilterSetup.h"
#include "VantorellMenu/NetworkFilter/NEFilterStateProbe.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "VantorellMenu/VantorellMenuApp.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Composites/ProtectionNoticeBanner.h"
#include "VantorellMenu/Views/MainWindow.h"
#include "VantorellMenu/Views/Popover/PopoverRoot.h"
#include "VantorellMenu/Views/Popover/PopoverWindow.h"
#include "platform/filter_config/filter_configuration_save.h"
#include "platform/filter_config/filter_configuration_store.h"
#include "platform/filter_config/filter_manager_state.h"
#include "support/AppStart.h"
#include "support/CtlProxy.h"
#include "support/DaemonScene.h"
#include "support/ReadyAppScene.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/in_process_filter_config_service.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::CtlProxy;
using testing::ReadyAppScene;
using testing::WaitFor;
using namespace std::chrono_literals;

const char kDenyTen[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
    R"("network_rules":[{"id":"deny-ten","action":"deny","destinations":[{"cidr":"10.0.0.0/8"}]}],"agents":[]})";
const char kDenyEleven[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
    R"("network_rules":[{"id":"deny-eleven","action":"deny","destinations":[{"cidr":"11.0.0.0/8"}]}],"agents":[]})";
const char kDenyTwelve[] =
    R"({"version":2,"default_action":"log","process_rules":[],"file_rules":[],)"
    R"("network_rules":[{"id":"deny-twelve","action":"deny","destinations":[{"cidr":"12.0.0.0/8"}]}],"agents":[]})";
const char kDenyTenEleven[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[)"
    R"({"id":"deny-ten","action":"deny","destinations":[{"cidr":"10.0.0.0/8"}]},)"
    R"({"id":"deny-eleven","action":"deny","destinations":[{"cidr":"11.0.0.0/8"}]}],"agents":[]})";
// What the user reads while another client holds the daemon's only
// subscription (its daemon-side text stays in the log).
const char kBusy[] = "Another program is receiving them from the Orvane service, which sends them to one at a time.";

DaemonStatus StatusOf(testsupport::RealDaemon& daemon) {
  return DaemonStatus::decodeReply(daemon.Request(R"({"cmd":"status"})" "\n"));
}

// The daemon's log lines about the network filter.
std::string FilterLines(testsupport::RealDaemon& daemon) {
  std::string lines;
  const std::string all = daemon.log();
  for (size_t at = 0; (at = all.find("network filter:", at)) != std::string::npos; ++at) {
    const size_t start = all.rfind('\n', at);
    lines += all.substr(start + 1, all.find('\n', at) - start);
    at = all.find('\n', at);
    if (at == std::string::npos) break;
  }
  return lines;
}

// The headlines of the network filter's notices the status calls for.
std::vector<std::string> FilterNotices(const DaemonStatus& status) {
  std::vector<std::string> out;
  for (const StatusNotice& notice : StatusNoticesOf(status)) {
    if (IsNetworkFilterNotice(notice)) out.push_back(notice.headline);
  }
  return out;
}

// The compiled state in the filter's configuration ("" while none).
std::string StoredState() {
  const std::string path = PlatformFilterManager::defaultDir() + "/vendor_configuration/compiled_state.data";
  return std::filesystem::exists(path) ? testsupport::ReadFileText(path) : std::string();
}

// The popover's first-run banner message on screen, if any.
QString BannerMessage(PopoverWindow& popover) {
  for (QLabel* label : popover.findChildren<QLabel*>(QStringLiteral("message"))) {
    if (label->isVisible() && label->parentWidget()->objectName() == QStringLiteral("NetfilterFirstRunBanner")) {
      return label->text();
    }
  }
  return {};
}

// The filter's configuration as the application's probe reads it.
std::string Probe() {
  return NEFilterStateProbe::probe(std::make_shared<PlatformFilterManager>(PlatformFilterManager::defaultDir()));
}

// Saves `policy` as the next version after `expected`, with the user's right.
::testing::AssertionResult SavePolicy(testsupport::RealDaemon& daemon, const std::string& name, const char* policy,
                                      int expected) {
  const std::string path = daemon / name;
  testsupport::WriteFileText(path, policy);
  const auto set = daemon.Ctl({"--authorize", "--password-stdin", "--authority-socket", daemon.authority_socket(),
                               "set-local-policy", "--file", path, "--expected-version", std::to_string(expected)},
                              std::string(ReadyAppScene::kPassword) + "\n");
  if (set.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << set.out << set.err;
}

// The popover, opened from the application.
PopoverWindow* OpenPopover(VantorellMenuApp& app) {
  app.togglePopover();
  PopoverWindow* popover = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = qobject_cast<PopoverWindow*>(w)) popover = p;
  }
  return popover;
}

// Opens the popover and presses its checklist face's "Finish setup": the
// setup window comes up.
bool OpenChecklist(VantorellMenuApp& app) {
  PopoverWindow* popover = OpenPopover(app);
  QAbstractButton* finish = nullptr;
  if (!popover || !WaitFor([&] { return (finish = popover->root()->finishSetupButton()) != nullptr; })) return false;
  QTest::mouseClick(finish, Qt::LeftButton);
  return SetupWindowController::shared().window() != nullptr;
}

// The setup window's row for the network filter as it shows now.
QWidget* NetfilterRow() {
  QWidget* window = SetupWindowController::shared().window();
  if (!window) return nullptr;
  for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("step:netfilter"))) {
    if (row->isVisible()) return row;
  }
  return nullptr;
}

// Every text of that row, one a line ("" without the row).
std::string RowText() {
  QWidget* row = NetfilterRow();
  std::string out;
  if (row) {
    for (QLabel* label : row->findChildren<QLabel*>()) out += label->text().toStdString() + "\n";
  }
  return out;
}

bool PressRowAction() {
  QWidget* row = NetfilterRow();
  auto* action = row ? row->findChild<KitButton*>(QStringLiteral("stepAction")) : nullptr;
  if (!action) return false;
  QTest::mouseClick(action, Qt::LeftButton);
  return true;
}

KitButton* BannerRetry(PopoverWindow& popover) {
  for (KitButton* button : popover.findChildren<KitButton*>(QStringLiteral("retryButton"))) {
    if (button->isVisible()) return button;
  }
  return nullptr;
}

// The real daemon holding the policy "deny-ten", the proxy before it, the
// filter configuration service and the running filter extension.
class AppRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RealDaemon::Options options;
    options.local_policy = kDenyTen;
    // The whole run's log stays in one file: the tests read its warnings.
    options.extra_config = "log_max_bytes=268435456\n";
    scene_.emplace(options);
    ASSERT_TRUE(scene_->prepare());
    REQUIRE_FILTER_CONFIG_SERVICE(scene_->service());
  }
  ReadyAppScene& scene() { return *scene_; }

 private:
  std::optional<ReadyAppScene> scene_;
};

TEST_F(AppRelay, ARelayFailureShowsItsReasonUntilRetryBringsTheStateBack) {
  ASSERT_TRUE(scene().startApp());
  VantorellMenuApp& app = scene().app();
  CtlProxy& proxy = scene().proxy();
  NetworkFilterFirstRunCoordinator& filter = app.netFilterCoordinator();
  EXPECT_NE(StoredState().find(R"("id":"deny-ten")"), std::string::npos) << StoredState();
  ASSERT_TRUE(WaitFor([&] { return proxy.openSubscriptions() == 1; }));  // the relay's

  // The relay's subscriptions are refused, as while another client holds
  // the daemon's only one; the third in a row is reported.
  proxy.setRefusingSubscriptions(true);
  PopoverWindow* popover = OpenPopover(app);
  ASSERT_TRUE(popover);
  ASSERT_TRUE(WaitFor([&] { return BannerMessage(*popover).contains(kBusy); }, 30s)) << BannerMessage(*popover).toStdString();
  EXPECT_EQ(filter.uiState(), FirstRunUiState::relayFailed(kBusy));

  // Status polls come and go; the filter stays set up and the reason stays.
  const size_t polls = proxy.requestsFor("status");
  ASSERT_TRUE(WaitFor([&] { return proxy.requestsFor("status") >= polls + 2; }, 30s));
  EXPECT_TRUE(popover->root()->content());
  EXPECT_TRUE(BannerMessage(*popover).contains(kBusy)) << BannerMessage(*popover).toStdString();

  // The daemon's state changes meanwhile; the subscription is free again.
  ASSERT_TRUE(SavePolicy(scene().daemon(), "deny-eleven.json", kDenyEleven, 1));
  proxy.setRefusingSubscriptions(false);

  // Retry restarts the relay, no rival first run: the reason stays until
  // the new state gets through, then goes.
  KitButton* retry = BannerRetry(*popover);
  ASSERT_TRUE(retry);
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_FALSE(filter.isRunning());
  EXPECT_EQ(filter.uiState().kind, FirstRunUiState::Kind::ready);
  ASSERT_TRUE(WaitFor([&] { return StoredState().find(R"("id":"deny-eleven")") != std::string::npos; }, 30s))
      << StoredState();
  ASSERT_TRUE(WaitFor([&] { return filter.uiState() == FirstRunUiState{FirstRunUiState::Kind::ready, {}}; }));
  EXPECT_TRUE(WaitFor([&] { return BannerMessage(*popover).isEmpty(); }));

  // The control socket goes, as with the daemon stopped: the banner and the
  // checklist say the service is out of reach in the words the rest of the
  // application uses, no error number.
  ASSERT_TRUE(std::filesystem::remove(scene().root() + "/var/run/vantorell/vantorell.sock"));
  proxy.setRefusingSubscriptions(true);  // cuts the relay's open one
  const QString outOfReach = QStringLiteral("The Orvane service is out of reach");
  ASSERT_TRUE(WaitFor([&] { return BannerMessage(*popover).contains(outOfReach); }, 30s))
      << BannerMessage(*popover).toStdString();
  EXPECT_FALSE(BannerMessage(*popover).contains(QStringLiteral("errno"))) << BannerMessage(*popover).toStdString();
  app.togglePopover();  // closed, to open it again on its checklist
  ASSERT_TRUE(OpenChecklist(app));
  ASSERT_TRUE(WaitFor([&] { return RowText().find(outOfReach.toStdString()) != std::string::npos; })) << RowText();
  EXPECT_EQ(RowText().find("errno"), std::string::npos) << RowText();
  if (QWidget* setup = SetupWindowController::shared().window()) setup->close();
}

// The user turns the filter off in the system's settings while the relay
// runs: its configuration goes. The next state the relay meets finds it gone,
// and neither the checklist nor the gate says the filter is on; the
// checklist's Retry sets the filter up again (the relay paused for it), the
// probe reads it configured and on, and the relay carries the next state.
TEST_F(AppRelay, RetryBringsBackAFilterConfigurationThatWent) {
  ASSERT_TRUE(scene().startApp());
  VantorellMenuApp& app = scene().app();
  NetworkFilterFirstRunCoordinator& filter = app.netFilterCoordinator();
  // The first run has ended and the one subscription open is the relay's:
  // until then the state saved below could meet the first run's instead, and
  // a filter still being set up is not yet one that can go off.
  ASSERT_TRUE(WaitFor([&] {
    return !filter.isRunning() && filter.uiState() == FirstRunUiState{FirstRunUiState::Kind::ready, {}} &&
           scene().proxy().openSubscriptions() == 1;
  })) << FirstRunUiStateName(filter.uiState().kind);
  const std::string on = R"({"error":null,"hasProviderConfiguration":true,"isEnabled":true})";
  ASSERT_EQ(Probe(), on);

  // The user's removal. A state the relay read the configuration for just
  // before it may still write it back (even after the removal looked done),
  // and the next state then finds it there: the user removes it again, and
  // a newer state meets it gone.
  const FirstRunUiState gone = FirstRunUiState::enableFailed(NEFilterSetup::ConfigurationNotOrvanes().what());
  int version = 1;
  bool turnedOff = false;
  for (int attempt = 0; attempt < 3 && !turnedOff; ++attempt) {
    std::string error;
    ASSERT_TRUE(WaitFor([&] {
      if (!mac::ApplyFilterConfigurationSave(PlatformFilterManager::defaultDir(), {}, &error)) return false;
      return Probe() == R"({"error":null,"hasProviderConfiguration":false,"isEnabled":false})";
    })) << error << Probe();
    std::string policy = kDenyEleven;
    if (attempt > 0) {
      policy.insert(policy.find("]}],") + 2, R"(,{"id":"pad-)" + std::to_string(attempt) +
                                                 R"(","action":"deny","destinations":[{"cidr":"10.)" +
                                                 std::to_string(attempt) + R"(.0.0/16"}]})");
    }
    ASSERT_TRUE(SavePolicy(scene().daemon(), "deny-eleven.json", policy.c_str(), version++));
    turnedOff = WaitFor([&] { return filter.uiState() == gone || Probe() == on; }, 30s) && filter.uiState() == gone;
  }
  ASSERT_TRUE(turnedOff) << FirstRunUiStateName(filter.uiState().kind) << " " << Probe();

  ASSERT_TRUE(OpenChecklist(app));
  ASSERT_TRUE(WaitFor([&] { return RowText().find(NEFilterSetup::ConfigurationNotOrvanes().what()) != std::string::npos; }))
      << RowText();
  EXPECT_EQ(RowText().find("is on"), std::string::npos) << RowText();
  ASSERT_TRUE(PressRowAction());
  ASSERT_TRUE(WaitFor([&] { return filter.uiState() == FirstRunUiState{FirstRunUiState::Kind::ready, {}}; }, 60s))
      << FirstRunUiStateName(filter.uiState().kind) << " " << filter.uiState().message;
  EXPECT_EQ(Probe(), on);
  EXPECT_NE(StoredState().find(R"("id":"deny-eleven")"), std::string::npos) << StoredState();

  // The relay, resumed, is the daemon's one subscriber again and carries on.
  ASSERT_TRUE(SavePolicy(scene().daemon(), "deny-twelve.json", kDenyTwelve, version));
  EXPECT_TRUE(WaitFor([&] { return StoredState().find(R"("id":"deny-twelve")") != std::string::npos; }, 30s))
      << StoredState();
  EXPECT_EQ(scene().proxy().openSubscriptions(), 1u);
}

// A daemon that acknowledges the first run's subscription and sends no
// state: the run ends within its limits, with the reason on the checklist,
// the daemon's own when its status gives one (through Retry, a new run).
TEST_F(AppRelay, AFirstRunWhoseDaemonSendsNoStateEndsWithTheReasonOnScreen) {
  scene().proxy().setHoldingStatesBack(true);
  FirstRunLimits limits;
  limits.totalTimeout = 1;
  limits.firstStateWait = 1;
  limits.jitterLow = limits.jitterHigh = 0.1;
  ASSERT_TRUE(scene().startApp(limits, false));
  VantorellMenuApp& app = scene().app();
  NetworkFilterFirstRunCoordinator& filter = app.netFilterCoordinator();
  const std::string silent = "The daemon answered but sent no network rules within 1 s.";
  EXPECT_EQ(filter.uiState(), FirstRunUiState::noStateFromDaemon(silent));
  EXPECT_EQ(StoredState(), "");

  ASSERT_TRUE(OpenChecklist(app));
  EXPECT_TRUE(WaitFor([&] { return RowText().find(silent) != std::string::npos; })) << RowText();

  // The daemon's status says why it holds the state back.
  const char tooLarge[] =
      R"("network_state_status":"too_large","network_state_bytes":9000001,"network_filter":"withheld")";
  scene().proxy().setHoldingStatesBack(true, tooLarge);
  DaemonStatus said;
  said.networkStateStatus = "too_large";
  said.networkStateBytes = 9000001;
  said.networkFilter = "withheld";
  const std::vector<StatusNotice> notices = StatusNoticesOf(said);
  ASSERT_FALSE(notices.empty());
  ASSERT_TRUE(PressRowAction());
  ASSERT_TRUE(WaitFor([&] { return filter.uiState().message.find(notices.front().detail) != std::string::npos; }, 30s))
      << filter.uiState().message;
  EXPECT_EQ(filter.uiState().kind, FirstRunUiState::Kind::daemonUnreachable);
  EXPECT_TRUE(WaitFor([&] { return RowText().find(notices.front().detail) != std::string::npos; })) << RowText();
}


// Each fault of the network filter on the real daemon and the real filter:
// the daemon's status says it (the word, the versions, network protection
// off, or on for a filter that keeps the rules in force beside a stored
// state it cannot read), the user sees it (the checklist's row unfinished
// with the reason, the status notice, neither comparing versions), and the
// Retry pressed mends it: a stopped filter is started again (its
// activation), an older one that does not say which state it applies is
// replaced, rules it never got or cannot read are delivered again, a filter
// configuration that no longer reads is replaced. Each row ends with the
// filter enforcing the rules in force.
TEST_F(AppRelay, WhatTheFilterEnforcesIsOnScreenUntilRetryMendsIt) {
  ASSERT_TRUE(scene().startApp());
  VantorellMenuApp& app = scene().app();
  NetworkFilterFirstRunCoordinator& filter = app.netFilterCoordinator();
  testsupport::RealDaemon& daemon = scene().daemon();
  CtlProxy& proxy = scene().proxy();
  DaemonStatus status;
  const auto says = [&](const std::string& word) {
    return WaitFor([&] { return (status = StatusOf(daemon)).networkFilter == word; }, 40s);
  };
  const FirstRunUiState ready{FirstRunUiState::Kind::ready, {}};
  ASSERT_TRUE(says("applied")) << status.networkFilter.value_or("-") << "\n" << daemon.log().substr(0, 3000);
  EXPECT_EQ(status.networkProtection, std::string("on"));
  EXPECT_EQ(scene().verdict("10.1.2.3"), "drop");
  ASSERT_TRUE(WaitFor([&] { return filter.uiState() == ready && proxy.openSubscriptions() == 1; }));
  // The daemon's watch looks once a second: each fault below comes only once
  // it has seen the filter enforce, so each change is one it logs.
  size_t enforcing = 1;
  ASSERT_TRUE(daemon.WaitForLog("network filter: it enforces the network state published (applied", 10s, enforcing))
      << FilterLines(daemon);

  const std::string config = PlatformFilterManager::defaultDir();
  bool refused = false;  // the relay's subscriptions are refused: nothing delivers
  // Cuts the relay off the daemon until its failure shows.
  const auto cutRelay = [&] {
    proxy.setRefusingSubscriptions(true);
    refused = true;
    ASSERT_TRUE(WaitFor([&] { return filter.uiState().relayError.has_value(); }, 40s));
  };
  // An older filter in the place of ours: it says it applies a version and
  // gives no digest of the state.
  pid_t older = -1;
  const auto olderFilter = [&] {
    ASSERT_TRUE(scene().stopFilter());
    testsupport::SpawnSpec sleeper;
    sleeper.args = {"/bin/sleep", "600"};
    older = testsupport::SpawnChild(sleeper);
    ASSERT_GT(older, 0);
    testsupport::WriteFileText(scene().filterStatus() + "/heartbeat.json",
                               R"({"pid":)" + std::to_string(older) + R"(,"state":"applied","version":1})");
  };
  struct Row {
    const char* what;
    std::function<void()> fault;
    const char* word;        // what the daemon's status says
    const char* protection;  // and of network protection
    const char* headline;    // the network filter's notice
    const char* reason;      // the checklist row's, for a fault that closes the setup
    bool versions;           // the status names both versions
    const char* mended;      // an address the rules in force deny once mended
    const char* warned;      // the log's warning, the `times`th of its kind
    size_t times;
    std::function<void()> beforeRetry = {};
  };
  const Row rows[] = {
      {"the filter stopped", [&] { ASSERT_TRUE(scene().stopFilter()); }, "not_running", "off",
       "Network filter not running", "the daemon says it isn't running.", false, "10.1.2.3",
       "WARN  network filter: not running", 1},
      // The system replaces an older filter when ours is activated; the
      // stand-in only starts one where none runs, so the older one ends
      // first.
      {"an older filter that does not say which state it applies", olderFilter, "unreported", "off",
       "Network rules not confirmed", "the daemon says Orvane can't tell that it enforces your network rules.", false,
       "10.1.2.3", "WARN  network filter: it does not say which network state it applies", 1,
       [&] { testsupport::KillChild(std::exchange(older, -1)); }},
      {"a save while nothing delivers",
       [&] {
         cutRelay();
         ASSERT_TRUE(SavePolicy(daemon, "deny-ten-eleven.json", kDenyTenEleven, 1));
       },
       "stale", "off", "Network filter behind", nullptr, true, "11.1.2.3",
       "WARN  network filter: stale: it applies another network state than the one published", 1},
      {"a stored state that does not decode while the filter keeps the rules in force and nothing delivers",
       [&] {
         cutRelay();
         ASSERT_TRUE(mac::FilterConfigurationStore(config).SetVendorData("compiled_state", "{\"version\":"));
       },
       "undecodable", "on", "Network filter can't read its rules", nullptr, true, "11.1.2.3",
       "WARN  network filter: undecodable: the network state stored for it does not decode", 1},
      {"a stored state that does not decode while the filter runs and nothing delivers",
       [&] {
         cutRelay();
         ASSERT_TRUE(SavePolicy(daemon, "deny-twelve.json", kDenyTwelve, 2));
         ASSERT_TRUE(mac::FilterConfigurationStore(config).SetVendorData("compiled_state", "{\"version\":"));
       },
       "undecodable", "off", "Network filter can't read its rules", nullptr, true, "12.1.2.3",
       "WARN  network filter: undecodable: the network state stored for it does not decode", 2},
      {"a damaged filter configuration and a stopped filter",
       [&] {
         testsupport::WriteFileText(mac::FilterManagerStatePath(config), "{\"enabled\":tr");
         ASSERT_TRUE(scene().stopFilter());
       },
       "not_running", "off", "Network filter not running", "the daemon says it isn't running.", false, "12.1.2.3",
       "WARN  network filter: not running", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.fault();
    // A filter still on the state before a save counts as enforcing for the
    // delivery window (the new one may be on its way): past it, it does not.
    ASSERT_TRUE(WaitFor(
        [&] {
          status = StatusOf(daemon);
          return status.networkFilter == row.word && status.networkProtection == row.protection;
        },
        40s))
        << status.networkFilter.value_or("-") << " " << status.networkProtection.value_or("-") << "\n"
        << daemon.log().substr(0, 3000);
    EXPECT_EQ(FilterNotices(status), std::vector<std::string>{row.headline});
    for (const StatusNotice& notice : StatusNoticesOf(status)) {
      // Versions may come from two runs of the daemon: never weighed in words.
      EXPECT_EQ(notice.detail.find("version "), std::string::npos) << notice.detail;
      EXPECT_EQ(notice.detail.find("older rules"), std::string::npos) << notice.detail;
    }
    EXPECT_TRUE(daemon.WaitForLog(row.warned, 10s, row.times)) << FilterLines(daemon);
    if (row.versions) {
      ASSERT_TRUE(status.networkFilterVersion && status.networkStateVersion);
    } else {
      EXPECT_FALSE(status.networkFilterVersion);
    }
    if (std::string(row.protection) == "on") {
      EXPECT_EQ(scene().verdict(row.mended), "drop") << "it keeps the rules in force";
    } else if (row.versions) {
      EXPECT_EQ(scene().verdict(row.mended), "allow") << "the rules saved since never reached it";
    }

    if (&row == &rows[0]) {
      // The filter stopped with network rules in force: programs and files
      // are still enforced, connections are not. The shield is no longer
      // white (red while a denial is unread), and the popover says "Not
      // protected" of nothing else, with the filter's notice beside it.
      EXPECT_TRUE(WaitFor([&] { return app.statusIcon().shownColor() != ShieldColor::white; }, 20s));
      PopoverWindow* popover = OpenPopover(app);
      ASSERT_TRUE(popover);
      const auto headlines = [&] {
        QStringList out;
        for (QWidget* notice : popover->root()->findChildren<QWidget*>("MenuBarStatusNotice")) {
          for (QLabel* label : notice->findChildren<QLabel*>()) {
            if (label->objectName() != "statusNoticeBody" && !label->text().isEmpty()) out << label->text();
          }
        }
        return out;
      };
      EXPECT_TRUE(WaitFor([&] { return headlines().contains(QString::fromUtf8(row.headline)); }))
          << headlines().join(" | ").toStdString();
      EXPECT_FALSE(popover->root()->promptShown().contains("Not protected")) << popover->root()->promptShown().toStdString();
      app.togglePopover();
    }
    if (row.reason) {
      // The setup is not finished: the popover offers it, the checklist's
      // row says why, and its Retry sets the filter up again.
      ASSERT_TRUE(WaitFor([&] { return filter.uiState() == FirstRunUiState::enableFailed(row.reason); }, 30s))
          << FirstRunUiStateName(filter.uiState().kind) << " " << filter.uiState().message;
      // The main window's band says it too, with the Retry it speaks of.
      MainWindow* window = testing::OpenMainWindow();
      ASSERT_TRUE(window);
      ProtectionNoticeBanner* band = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (band = window->banner()) && band->retryButton(); }, 20s))
          << (window->banner() ? window->banner()->message().toStdString() : "no band");
      EXPECT_NE(band->message().indexOf(QStringLiteral("Retry")), -1) << band->message().toStdString();
      ASSERT_TRUE(OpenChecklist(app));
      ASSERT_TRUE(WaitFor([&] { return RowText().find(row.reason) != std::string::npos; })) << RowText();
      if (row.beforeRetry) row.beforeRetry();
      if (std::string(row.what) == "the filter stopped") {
        QTest::mouseClick(band->retryButton(), Qt::LeftButton);
      } else {
        ASSERT_TRUE(PressRowAction());
      }
    } else {
      // The relay's failure is on screen with its Retry; the subscription is
      // free again, and the Retry brings the state.
      ASSERT_TRUE(filter.uiState().relayError);
      proxy.setRefusingSubscriptions(false);
      refused = false;
      PopoverWindow* popover = OpenPopover(app);
      ASSERT_TRUE(popover);
      KitButton* retry = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (retry = BannerRetry(*popover)) != nullptr; }));
      QTest::mouseClick(retry, Qt::LeftButton);
    }
    ASSERT_TRUE(says("applied")) << status.networkFilter.value_or("-") << "\n" << daemon.log().substr(0, 3000);
    EXPECT_EQ(status.networkProtection, std::string("on"));
    EXPECT_TRUE(FilterNotices(status).empty());
    EXPECT_TRUE(
        daemon.WaitForLog("network filter: it enforces the network state published (applied", 10s, ++enforcing))
        << FilterLines(daemon);
    EXPECT_EQ(scene().verdict(row.mended), "drop");
    EXPECT_TRUE(WaitFor([&] { return filter.uiState() == ready; }, 30s))
        << FirstRunUiStateName(filter.uiState().kind) << " " << filter.uiState().message;
    EXPECT_EQ(Probe(), R"({"error":null,"hasProviderConfiguration":true,"isEnabled":true})");
    if (SetupWindowController::shared().window()) SetupWindowController::shared().window()->close();
    if (PopoverWindow* popover = OpenPopover(app); popover && popover->isVisible()) popover->close();
  }
  EXPECT_FALSE(refused);
  EXPECT_EQ(older, -1);

  // A filter configuration that no longer reads while the filter enforces
  // the rules: the row says so in one sentence (what did not read goes to
  // the log, no path), and its Retry replaces the configuration.
  testsupport::WriteFileText(mac::FilterManagerStatePath(config), "{\"enabled\":tr");
  PopoverWindow* popover = OpenPopover(app);  // reads the configuration again
  ASSERT_TRUE(popover);
  const FirstRunUiState unreadable = FirstRunUiState::enableFailed(NEFilterSetup::kConfigurationUnreadable);
  ASSERT_TRUE(WaitFor([&] { return filter.uiState() == unreadable; }, 30s))
      << FirstRunUiStateName(filter.uiState().kind) << " " << filter.uiState().message;
  popover->close();
  ASSERT_TRUE(OpenChecklist(app));
  ASSERT_TRUE(WaitFor([&] { return RowText().find(NEFilterSetup::kConfigurationUnreadable) != std::string::npos; }))
      << RowText();
  EXPECT_EQ(RowText().find(config), std::string::npos) << RowText();
  ASSERT_TRUE(PressRowAction());
  EXPECT_TRUE(WaitFor([&] { return filter.uiState() == ready; }, 30s))
      << FirstRunUiStateName(filter.uiState().kind) << " " << filter.uiState().message;
  EXPECT_EQ(Probe(), R"({"error":null,"hasProviderConfiguration":true,"isEnabled":true})");
  ASSERT_TRUE(says("applied"));
  EXPECT_EQ(scene().verdict("12.1.2.3"), "drop");
}

}  // namespace
}  // namespace vantorell::menu
