// The network filter's configuration, its state probe, the activation
// request, the first run and the relay, driven through a substitute filter
// manager, a clock that only counts, and the platform's store in a
// temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/CtlError.h"
#include "VantorellMenu/NetworkFilter/NEFilterSetup.h"
#include "VantorellMenu/NetworkFilter/NEFilterStateProbe.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/NetworkFilter/NetfilterFirstRunBannerText.h"
#include "VantorellMenu/NetworkFilter/NetworkStateRelay.h"
#include "VantorellMenu/NetworkFilter/PlatformFilterManager.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "support/DaemonScene.h"
#include "support/LogLines.h"
#include "tests/support/files.h"
#include "tests/support/in_process_filter_config_service.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;

// A filter manager whose saved state is a member; counts loads and saves.
class FakeManager : public NEFilterManaging {
 public:
  void loadFromPreferences() override {
    ++loads;
    if (failLoad) throw std::runtime_error(failure);
    isEnabled = savedEnabled;
    providerConfiguration = savedConfiguration;
    localizedDescription = savedDescription;
  }
  void saveToPreferences() override {
    ++saves;
    if (saves == failSave) throw std::runtime_error(failure);
    savedEnabled = isEnabled;
    savedConfiguration = providerConfiguration;
    savedDescription = localizedDescription;
  }
  bool savedEnabled = false;
  std::optional<FilterProviderConfiguration> savedConfiguration;
  std::optional<std::string> savedDescription;
  bool failLoad = false;
  int failSave = 0;  // the save (counted from 1) that throws; 0: none
  std::string failure = "load refused";
  int loads = 0;
  int saves = 0;
};

// Sleeps nothing; records each wait and moves its time on by it. Each
// reading of the time moves it on by `tick` (the cost of an attempt).
class CountingClock : public SleepClock {
 public:
  explicit CountingClock(double tick = 0) : tick(tick) {}
  void sleep(double seconds, const CancellationToken&) override {
    std::lock_guard<std::mutex> lock(mu);
    waits.push_back(seconds);
    time += seconds;
  }
  double now() override {
    std::lock_guard<std::mutex> lock(mu);
    time += tick;
    return time;
  }
  std::vector<double> recorded() {
    std::lock_guard<std::mutex> lock(mu);
    return waits;
  }
  std::mutex mu;
  std::vector<double> waits;
  double tick;
  double time = 0;
};

using LogCapture = testing::LogLines;

constexpr char kStateV1[] = R"({"version":1,"rules":[{"cidr":"10.0.0.0/8","action":"deny"}],"pids":[4242]})";
constexpr char kStateV2[] = R"({ "pids":[4242], "version":2, "rules":[{"action":"deny","cidr":"10.0.0.0/8"}]})";

TEST(NEFilterSetup, SameCompiledStateSetsOnlyTheTopLevelVersionAside) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {kStateV1, kStateV2, true},                                        // version, key order, spacing
      {"not json", "not json", true},                                    // equal bytes need no parse
      {"not json", R"({"version":1})", false},
      {"[1,2]", "[1, 2]", false},                                        // top level must be an object
      {R"({"a":{"version":1}})", R"({"a":{"version":2}})", false},       // nested version counts
      {R"({"a":[1,2]})", R"({"a":[2,1]})", false},                       // array order counts
      {R"({"a":1})", R"({"a":1.0})", true},                              // numbers by value
      {R"({"version":1,"a":1})", R"({"a":1})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(NEFilterSetup::sameCompiledState(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(NEFilterSetup, AStoredConfigurationMatchesOnlyInEveryField) {
  using Mutate = std::function<void(FakeManager&)>;
  const std::vector<std::pair<const char*, Mutate>> spoilers = {
      {"second vendor key", [](FakeManager& m) { (*m.savedConfiguration->vendorConfiguration)["x"] = {true, "y"}; }},
      {"other description", [](FakeManager& m) { m.savedDescription = "Orvane"; }},
      {"organisation case", [](FakeManager& m) { m.savedConfiguration->organization = "brantova"; }},
      {"packet provider", [](FakeManager& m) { m.savedConfiguration->filterPacketProviderBundleIdentifier = "p"; }},
      {"text value", [](FakeManager& m) { (*m.savedConfiguration->vendorConfiguration)["compiled_state"].isData = false; }},
      {"server address", [](FakeManager& m) { m.savedConfiguration->serverAddress = "s"; }},
  };
  for (const auto& [name, spoil] : spoilers) {
    FakeManager m;
    m.savedConfiguration = NEFilterSetup::desiredConfiguration(kStateV1);
    m.savedDescription = NEFilterSetup::kLocalizedDescription;
    m.savedEnabled = true;
    spoil(m);
    m.loadFromPreferences();
    EXPECT_FALSE(NEFilterSetup::matchesDesired(m, kStateV1)) << name;
    NEFilterSetup::prepareNEFilterForActivation(kStateV1, m);
    EXPECT_EQ(m.saves, 1) << name;
    EXPECT_EQ(m.savedConfiguration, NEFilterSetup::desiredConfiguration(kStateV1)) << name;
    EXPECT_TRUE(m.savedEnabled) << name << ": our own configuration keeps its switch";
  }
}

TEST(NEFilterSetup, PrepareEnableAndPreflightWriteOnlyWhenNeeded) {
  FakeManager m;
  m.savedConfiguration = NEFilterSetup::desiredConfiguration(kStateV1);
  m.savedDescription = NEFilterSetup::kLocalizedDescription;
  NEFilterSetup::prepareNEFilterForActivation(kStateV2, m);  // same state, other version
  EXPECT_EQ(m.loads, 1);
  EXPECT_EQ(m.saves, 0);
  NEFilterSetup::enableNEFilter(m);
  EXPECT_EQ(m.saves, 1);
  EXPECT_TRUE(m.savedEnabled);
  NEFilterSetup::enableNEFilter(m);
  EXPECT_EQ(m.saves, 1) << "already enabled";
  NEFilterSetup::preflightDisableLegacyFilter(m);
  EXPECT_EQ(m.saves, 1) << "our own enabled filter stays";

  FakeManager foreign;
  foreign.savedConfiguration = FilterProviderConfiguration{};
  foreign.savedConfiguration->filterDataProviderBundleIdentifier = "com.example.other";
  foreign.savedEnabled = true;
  NEFilterSetup::preflightDisableLegacyFilter(foreign);
  EXPECT_FALSE(foreign.savedEnabled);
  foreign.savedEnabled = true;
  NEFilterSetup::prepareNEFilterForActivation(kStateV1, foreign);
  EXPECT_FALSE(foreign.savedEnabled) << "a foreign configuration is replaced switched off";
  EXPECT_TRUE(NEFilterSetup::isOrvanes(foreign.savedConfiguration));

  FakeManager empty;
  EXPECT_THROW(NEFilterSetup::enableNEFilter(empty), NEFilterSetup::ConfigurationNotOrvanes);
  try {
    NEFilterSetup::enableNEFilter(empty);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The network filter configuration is missing or isn't Orvane's");
  }
}

TEST(PlatformFilterManager, SavesWhereTheFilterPollsAndLoadsItBack) {
  testsupport::TempDir dir, run;
  testsupport::InProcessFilterConfigService service(dir.path(), run.path() + "/filter-config.sock");
  REQUIRE_FILTER_CONFIG_SERVICE(service);
  PlatformFilterManager writer(dir.path(), service.socket_path());
  writer.loadFromPreferences();
  EXPECT_FALSE(writer.providerConfiguration);
  EXPECT_FALSE(writer.isEnabled);
  auto wanted = NEFilterSetup::desiredConfiguration(kStateV1);
  (*wanted.vendorConfiguration)["note"] = {false, "kept"};
  writer.providerConfiguration = wanted;
  writer.localizedDescription = NEFilterSetup::kLocalizedDescription;
  writer.isEnabled = true;
  writer.saveToPreferences();
  EXPECT_EQ(testsupport::ReadFileText(dir.path() + "/vendor_configuration/compiled_state.data"), kStateV1);

  PlatformFilterManager reader(dir.path());
  reader.loadFromPreferences();
  EXPECT_TRUE(reader.isEnabled);
  EXPECT_EQ(reader.localizedDescription, std::optional<std::string>(NEFilterSetup::kLocalizedDescription));
  EXPECT_EQ(reader.providerConfiguration, wanted);

  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/manager.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  testsupport::WriteFileText(dir.path() + "/manager.json", "{\"enabled\":\"yes\"}");
  EXPECT_THROW(reader.loadFromPreferences(), std::runtime_error);
}

TEST(NEFilterStateProbe, PrintsOneLineForEveryOutcome) {
  testsupport::TempDir dir, run;
  testsupport::InProcessFilterConfigService service(dir.path(), run.path() + "/filter-config.sock");
  REQUIRE_FILTER_CONFIG_SERVICE(service);
  EXPECT_EQ(NEFilterStateProbe::probe(std::make_shared<PlatformFilterManager>(dir.path())),
            R"({"error":null,"hasProviderConfiguration":false,"isEnabled":false})");
  PlatformFilterManager writer(dir.path(), service.socket_path());
  writer.providerConfiguration = NEFilterSetup::desiredConfiguration(kStateV1);
  writer.isEnabled = true;
  writer.saveToPreferences();
  EXPECT_EQ(NEFilterStateProbe::probe(std::make_shared<PlatformFilterManager>(dir.path())),
            R"({"error":null,"hasProviderConfiguration":true,"isEnabled":true})");

  auto failing = std::make_shared<FakeManager>();
  failing->failLoad = true;
  EXPECT_EQ(NEFilterStateProbe::probe(failing),
            R"({"error":"loadFromPreferences failed: load refused","hasProviderConfiguration":false,"isEnabled":false})");
  // A solidus in the text is written escaped.
  failing->failure = "no file at /Library/Preferences/a.json";
  EXPECT_EQ(NEFilterStateProbe::probe(failing),
            R"({"error":"loadFromPreferences failed: no file at \/Library\/Preferences\/a.json",)"
            R"("hasProviderConfiguration":false,"isEnabled":false})");
}

// A store that takes longer to load than the probe waits.
class StalledManager : public NEFilterManaging {
 public:
  void loadFromPreferences() override {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return released; });
  }
  void saveToPreferences() override {}
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

// The shipped time-out is 5 s; the stalled load is timed out after 0.2 s so
// the case waits only that long.
TEST(NEFilterStateProbe, AStoreThatDoesNotLoadInTimeGivesTheTimeOutLine) {
  EXPECT_EQ(NEFilterStateProbe::kTimeoutSeconds, 5.0);
  auto stalled = std::make_shared<StalledManager>();
  EXPECT_EQ(NEFilterStateProbe::probe(stalled, 0.1),
            R"({"error":"loadFromPreferences timed out after 0.1s","hasProviderConfiguration":false,"isEnabled":false})");
  stalled->release();
}

TEST(NetfilterActivation, TheSystemsAnswersMapToResults) {
  using Kind = NetfilterActivationResult::Kind;
  EXPECT_EQ(ActivationDelegate::resultFor(0L).kind, Kind::approved);
  EXPECT_EQ(ActivationDelegate::resultFor(1L).kind, Kind::rebootRequired);
  const auto unknown = ActivationDelegate::resultFor(7L);
  EXPECT_EQ(unknown.kind, Kind::failed);
  EXPECT_EQ(unknown.error.description, "unknown OSSystemExtensionRequest.Result 7");
  EXPECT_EQ(ActivationDelegate::resultFor(mac::SystemExtensionError{mac::kSystemExtensionErrorDomain, 11, "c"}).kind,
            Kind::denied);
  EXPECT_EQ(ActivationDelegate::resultFor(mac::SystemExtensionError{mac::kSystemExtensionErrorDomain, 12, "s"}).kind,
            Kind::superseded);
  const auto other = ActivationDelegate::resultFor(mac::SystemExtensionError{"NSPOSIXErrorDomain", 11, "eagain"});
  EXPECT_EQ(other.kind, Kind::failed);
  EXPECT_EQ(other.error.description, "eagain");
}

TEST(NetfilterActivation, TheFirstOfAnswerDeadlineAndCancellationWins) {
  using Kind = NetfilterActivationResult::Kind;
  auto clock = std::make_shared<CountingClock>();
  // No answer: the deadline (a clock that does not wait) decides.
  EXPECT_EQ(SubmitActivationRequestWithDeadline(60, clock, [](auto) {}).kind, Kind::timedOut);
  // An answer before the deadline; a later one is ignored.
  auto real = std::make_shared<RealSleepClock>();
  const auto approved = SubmitActivationRequestWithDeadline(60, real, [](std::shared_ptr<ContinuationBox> box) {
    box->resume({Kind::approved, {}});
    box->resume({Kind::denied, {}});
  });
  EXPECT_EQ(approved.kind, Kind::approved);
  // Cancelling the wait answers at once.
  CancellationToken cancel;
  cancel.cancel();
  EXPECT_EQ(SubmitActivationRequestWithDeadline(60, real, [](auto) {}, cancel).kind, Kind::timedOut);
}

// Submits the filter's activation through a manager that answers as told.
class ScriptedExtensions : public mac::SystemExtensionManager {
 public:
  std::function<void(mac::SystemExtensionRequestDelegate&, const mac::SystemExtensionRequest&)> answer;
  void submit(std::shared_ptr<mac::SystemExtensionRequest> request) override {
    ++submitted;
    if (auto d = request->delegate(); d && answer) answer(*d, *request);
  }
  std::atomic<int> submitted{0};
};

struct FirstRunScene {
  FakeManager manager;
  std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>(0.01);
  // The activation deadline: real (60 s) unless a test wants it to pass at once.
  std::shared_ptr<SleepClock> activationClock = std::make_shared<RealSleepClock>();
  std::shared_ptr<ScriptedExtensions> extensions = std::make_shared<ScriptedExtensions>();
  std::function<std::string()> subscribe = [] { return std::string(kStateV1); };
  // Runs between an approved activation and the enabling step.
  std::function<void()> afterActivation;

  NetworkFilterFirstRunCoordinator::Steps steps() {
    NetworkFilterFirstRunCoordinator::Steps s;
    s.preflightDisable = [this] { NEFilterSetup::preflightDisableLegacyFilter(manager); };
    s.firstSubscribeMessage = [this](double) { return subscribe(); };
    s.prepareForActivation = [this](const std::string& p) { NEFilterSetup::prepareNEFilterForActivation(p, manager); };
    s.submitActivation = [this](double deadline) {
      return SubmitActivationRequestWithDeadline(deadline, activationClock, [this](std::shared_ptr<ContinuationBox> box) {
        SubmitRealNetfilterActivation(*extensions, std::move(box));
      });
    };
    s.enableFilter = [this] {
      if (afterActivation) afterActivation();
      NEFilterSetup::enableNEFilter(manager);
    };
    s.clock = clock;
    s.drawJitter = [](double low, double) { return low; };
    return s;
  }

  FirstRunUiState run() {
    NetworkFilterFirstRunCoordinator coordinator(steps());
    bool done = false;
    coordinator.runFirstRun([&] { done = true; });
    EXPECT_TRUE(WaitFor([&] { return done; }));
    return coordinator.uiState();
  }
};

// Each way a run ends. A failure is said in the user's words, with what
// still applies and what to do; the platform's own text is in the log only.
TEST(NetworkFilterFirstRunCoordinator, ActivationAnswersEndTheRunInTheirStates) {
  using Kind = FirstRunUiState::Kind;
  using Answer = std::function<void(mac::SystemExtensionRequestDelegate&, const mac::SystemExtensionRequest&)>;
  const Answer approve = [](auto& d, auto& r) { d.didFinish(r, 0); };
  struct Case {
    const char* name;
    Answer answer;
    std::function<void(FirstRunScene&)> arrange;
    Kind want;
    const char* said;  // enableFailed: the banner's message after "Network filter failed: " starts so
    const char* raw;   // the platform's text: in the log, never in the banner
    const char* log;
  } cases[] = {
      {"approved", approve, {}, Kind::ready, nullptr, nullptr, nullptr},
      {"error 11", [](auto& d, auto& r) { d.didFail(r, {mac::kSystemExtensionErrorDomain, 11, "cancelled"}); }, {},
       Kind::activationDenied, nullptr, nullptr, "NetworkFilterFirstRunCoordinator: user denied NE activation"},
      {"error 12", [](auto& d, auto& r) { d.didFail(r, {mac::kSystemExtensionErrorDomain, 12, "superseded"}); }, {},
       Kind::enableFailed, "Another request to turn the filter on took the place of this one.", "superseded",
       "non-recoverable result: superseded"},
      {"raw 1", [](auto& d, auto& r) { d.didFinish(r, 1); }, {}, Kind::enableFailed,
       "The Mac must restart before the filter can turn on.", "rebootRequired",
       "non-recoverable result: rebootRequired"},
      {"raw 7", [](auto& d, auto& r) { d.didFinish(r, 7); }, {}, Kind::enableFailed,
       "The system didn't turn the filter on.", "OSSystemExtensionRequest",
       "NetworkFilterFirstRunCoordinator: activation failed: unknown OSSystemExtensionRequest.Result 7"},
      {"no answer", [](auto& d, auto& r) { d.needsUserApproval(r); }, {}, Kind::activationTimeout, nullptr, nullptr,
       "NetworkFilterFirstRunCoordinator: activation timed out after 60s"},
      {"configuration not saved", approve,
       [](FirstRunScene& scene) {
         scene.manager.failSave = 1;
         scene.manager.failure = "filter config service: EACCES (errno 13)";
       },
       Kind::enableFailed, "Orvane couldn't save the filter's settings.", "EACCES",
       "NetworkFilterFirstRunCoordinator: prepareForActivation failed: filter config service: EACCES (errno 13)"},
      {"not switched on", approve,
       [](FirstRunScene& scene) {
         scene.manager.failSave = 2;
         scene.manager.failure = "filter config service: ETIMEDOUT";
       },
       Kind::enableFailed, "Orvane couldn't switch the filter on.", "ETIMEDOUT",
       "NetworkFilterFirstRunCoordinator: enableFilter failed: filter config service: ETIMEDOUT"},
      {"configuration gone before it is switched on", approve,
       [](FirstRunScene& scene) { scene.afterActivation = [&scene] { scene.manager.savedConfiguration.reset(); }; },
       Kind::enableFailed, "The network filter configuration is missing or isn't Orvane's.", nullptr,
       "NetworkFilterFirstRunCoordinator: enableFilter failed: The network filter configuration is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FirstRunScene scene;
    scene.extensions->answer = c.answer;
    if (c.arrange) c.arrange(scene);
    if (c.want == Kind::activationTimeout) scene.activationClock = std::make_shared<CountingClock>();
    const FirstRunUiState state = scene.run();
    EXPECT_EQ(state.kind, c.want);
    if (c.log) {
      EXPECT_TRUE(log.has(c.log));
    }
    const std::string shown = NetfilterFirstRunBannerText::forState(state).message;
    if (c.said) {
      EXPECT_EQ(shown.rfind(std::string("Network filter failed: ") + c.said, 0), 0u) << shown;
      EXPECT_NE(shown.find("Program and file rules still apply"), std::string::npos) << shown;
      EXPECT_NE(shown.find("Retry"), std::string::npos) << shown;
    } else if (c.want == Kind::activationTimeout) {
      EXPECT_EQ(state.message, kActivationTimedOutReason);  // the checklist row says why
    } else {
      EXPECT_TRUE(state.message.empty()) << state.message;
    }
    if (c.raw) {
      EXPECT_EQ(shown.find(c.raw), std::string::npos) << shown;
      EXPECT_TRUE(log.has(c.raw));
    }
    EXPECT_EQ(shown.find("activation result"), std::string::npos) << shown;
    EXPECT_EQ(scene.extensions->submitted, scene.manager.failSave == 1 ? 0 : 1);
    EXPECT_EQ(scene.manager.savedEnabled, c.want == Kind::ready);
    if (!c.arrange) {
      EXPECT_TRUE(NEFilterSetup::isOrvanes(scene.manager.savedConfiguration));
    }
  }
}

TEST(NetworkFilterFirstRunCoordinator, ADaemonThatNeverAnswersEndsTheRunAfterSixtySeconds) {
  LogCapture log;
  FirstRunScene scene;
  const std::string missing = testsupport::ScratchPath("no-daemon.") + "sock";
  int attempts = 0;
  RealSleepClock subscriptionClock;
  scene.subscribe = [&] {
    ++attempts;
    return NetworkFilterFirstRunCoordinator::subscribeAndTakeFirst(
        [&](const CancellationToken& cancel, const auto& onReady, const auto& onPayload) {
          CtlClient(missing).subscribeNetworkState(cancel, onReady, onPayload);
        },
        subscriptionClock, 10);
  };
  EXPECT_EQ(scene.run().kind, FirstRunUiState::Kind::daemonUnreachable);
  EXPECT_TRUE(log.has("NetworkFilterFirstRunCoordinator: daemon unreachable after 60.0s; aborting"));
  EXPECT_EQ(scene.extensions->submitted, 0);
  // Attempts 1.5 s apart; the wait before the last attempt is cut to the
  // time left, and the attempt after it gives up.
  const auto waits = scene.clock->recorded();
  ASSERT_EQ(waits.size(), 40u);
  for (size_t i = 0; i + 1 < waits.size(); ++i) EXPECT_EQ(waits[i], 1.5);
  EXPECT_NEAR(waits.back(), 60 - 39 * 1.5 - 40 * 0.01, 1e-9);
  EXPECT_EQ(attempts, 41);
}

// The first state the filter is set up with is a state: a reply or a stray
// line before it is passed over, and a stream with none brings none.
TEST(NetworkFilterFirstRunCoordinator, TheFirstStateTakenIsAState) {
  LogCapture log;
  RealSleepClock clock;
  const auto take = [&](std::vector<std::string> lines) {
    return NetworkFilterFirstRunCoordinator::subscribeAndTakeFirst(
        [lines](const CancellationToken&, const std::function<void()>& onReady,
                const std::function<void(std::string)>& onPayload) {
          onReady();
          for (const std::string& line : lines) onPayload(line);
        },
        clock, 10);
  };
  EXPECT_EQ(take({R"({"ok":false,"error":"x"})", "{}", kStateV1, kStateV2}), kStateV1);
  EXPECT_TRUE(log.has("the stream sent a line that is not a network state (it is an error reply: x); skipped"));
  try {
    take({R"({"ok":false,"error":"x"})"});
    ADD_FAILURE() << "an error line was taken for the first state";
  } catch (const CtlError& e) {
    EXPECT_EQ(e.message(), "subscribe_network_state closed without delivering a payload");
  }
}

// A daemon that answers, but whose one network-state subscription another
// program holds: the run ends saying so, never "daemon unreachable".
TEST(NetworkFilterFirstRunCoordinator, ASubscriptionHeldElsewhereIsNamedNotUnreachable) {
  LogCapture log;
  FirstRunScene scene;
  scene.subscribe = []() -> std::string {
    throw CtlError::daemonError("subscribe_network_state already subscribed");
  };
  const FirstRunUiState state = scene.run();
  EXPECT_EQ(state.kind, FirstRunUiState::Kind::daemonUnreachable);
  EXPECT_EQ(state.message.rfind("Another program is receiving the network rules", 0), 0u) << state.message;
  const std::string shown = NetfilterFirstRunBannerText::forState(state).message;
  EXPECT_EQ(shown.find("unreachable"), std::string::npos) << shown;
  EXPECT_TRUE(log.has("the daemon refused the network state after 60.0s"));
  EXPECT_EQ(scene.extensions->submitted, 0);
}

TEST(NetworkFilterFirstRunCoordinator, ADaemonThatComesUpLateAndASecondRunWhileRunning) {
  LogCapture log;
  FirstRunScene scene;
  scene.extensions->answer = [](auto& d, auto& r) { d.didFinish(r, 0); };
  int attempts = 0;
  scene.subscribe = [&]() -> std::string {
    if (++attempts < 6) throw CtlError::connectFailed(ECONNREFUSED);
    return kStateV1;
  };
  NetworkFilterFirstRunCoordinator coordinator(scene.steps());
  bool done = false;
  coordinator.runFirstRun([&] { done = true; });
  coordinator.runFirstRun([&] { ADD_FAILURE() << "a rejected run reports nothing"; });
  EXPECT_EQ(coordinator.uiState().kind, FirstRunUiState::Kind::inProgress);
  EXPECT_TRUE(log.has("runFirstRun() reentry rejected"));
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ(coordinator.uiState().kind, FirstRunUiState::Kind::ready);
  EXPECT_EQ(scene.clock->recorded(), std::vector<double>(5, 1.5));
  EXPECT_TRUE(scene.manager.savedEnabled);
}

TEST(NetworkStateRelay, RetriesAfterOneTwoFourEightEightSeconds) {
  LogCapture log;
  auto clock = std::make_shared<CountingClock>();
  auto manager = std::make_shared<FakeManager>();
  const std::string missing = testsupport::ScratchPath("no-daemon.") + "sock";
  std::atomic<int> attempts{0};
  {
    NetworkStateRelay relay(
        [&](const CancellationToken& cancel, const std::function<void()>& onReady,
            const std::function<void(std::string)>& onPayload) {
          ++attempts;
          CtlClient(missing).subscribeNetworkState(cancel, onReady, onPayload);
        },
        manager, clock);
    relay.start();
    relay.start();
    EXPECT_TRUE(log.has("NetworkStateRelay.start() ignored \u2014 already started"));
    ASSERT_TRUE(WaitFor([&] { return clock->recorded().size() >= 6; }));
  }
  const auto waits = clock->recorded();
  EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 6), (std::vector<double>{1, 2, 4, 8, 8, 8}));
  EXPECT_TRUE(log.has("NetworkStateRelay: subscription error: "));
  EXPECT_TRUE(log.has(", retrying in 1.0s"));
}

TEST(NetworkStateRelay, AnAcknowledgedSubscriptionBringsTheWaitBackToOneSecond) {
  auto clock = std::make_shared<CountingClock>();
  std::atomic<int> attempts{0};
  {
    NetworkStateRelay relay(
        [&](const CancellationToken&, const std::function<void()>& onReady, const std::function<void(std::string)>&) {
          const int n = ++attempts;
          if (n == 4) onReady();  // acknowledged, then the stream fails
          throw CtlError::readFailed(ECONNRESET);
        },
        std::make_shared<FakeManager>(), clock);
    relay.start();
    ASSERT_TRUE(WaitFor([&] { return clock->recorded().size() >= 5; }));
  }
  const auto waits = clock->recorded();
  EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 5), (std::vector<double>{1, 2, 4, 1, 2}));
}

// A stream the daemon ends cleanly is opened again at once when it was
// acknowledged (a daemon that restarts), and only after the first wait when
// nothing answered (a peer that only ever closes is not asked without pause).
TEST(NetworkStateRelay, AStreamEndedCleanlyIsOpenedAgainAtOnceOnlyWhenItWasAnswered) {
  auto clock = std::make_shared<CountingClock>();
  std::atomic<int> attempts{0};
  {
    NetworkStateRelay relay(
        [&](const CancellationToken&, const std::function<void()>& onReady, const std::function<void(std::string)>&) {
          if (++attempts % 2 == 0) onReady();  // every second one is acknowledged, then ends
        },
        std::make_shared<FakeManager>(), clock);
    relay.start();
    ASSERT_TRUE(WaitFor([&] { return attempts >= 6; }));
  }
  const auto waits = clock->recorded();
  ASSERT_GE(waits.size(), 3u);
  EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 3), (std::vector<double>{1, 1, 1}));
  EXPECT_LE(waits.size(), static_cast<size_t>(attempts.load() + 1) / 2 + 1);
}

// Subscriptions that are acknowledged and then fail, with no state coming
// through, are reported once the third fails in a row, and again when the
// reason changes; the next state that comes through clears the report. The
// coordinator shows it while the filter is up: the filter stays ready (it is
// set up) with the reason, which the banner shows until it clears.
TEST(NetworkStateRelay, ARelayThatKeepsFailingShowsItsReasonUntilAStateComesThrough) {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::optional<std::string>> reports;
  std::atomic<int> attempts{0};
  auto manager = std::make_shared<FakeManager>();
  NEFilterSetup::prepareNEFilterForActivation(kStateV1, *manager);
  const CtlError busy = CtlError::daemonError("subscribe_network_state already subscribed");
  {
    NetworkStateRelay relay(
        [&](const CancellationToken& cancel, const std::function<void()>& onReady,
            const std::function<void(std::string)>& onPayload) {
          const int n = ++attempts;
          onReady();
          if (n == 5) onPayload(kStateV1);
          if (n >= 6) {
            // Held open until the relay goes. The wake-up is registered
            // before the lock is taken: a token cancelled already runs it
            // at once, on this thread.
            auto wake = cancel.onCancel([&] {
              std::lock_guard<std::mutex> inner(mu);
              changed.notify_all();
            });
            std::unique_lock<std::mutex> lock(mu);
            changed.wait(lock, [&] { return cancel.isCancelled(); });
            return;
          }
          if (n == 4) throw busy;
          throw CtlError::readFailed(ECONNRESET);
        },
        manager, std::make_shared<CountingClock>());
    relay.setFailureObserver([&](const std::optional<std::string>& error) {
      std::lock_guard<std::mutex> lock(mu);
      reports.push_back(error);
      changed.notify_all();
    });
    relay.start();
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.size() >= 3; }));
  }
  // Each in the user's words, never the client's error text.
  EXPECT_EQ(reports,
            (std::vector<std::optional<std::string>>{
                "The Orvane service stopped answering (the connection was reset).",
                "Another program is receiving them from the Orvane service, which sends them to one at a time.",
                std::nullopt}));

  FirstRunScene scene;
  scene.extensions->answer = [](auto& d, auto& r) { d.didFinish(r, 0); };
  NetworkFilterFirstRunCoordinator coordinator(scene.steps());
  coordinator.setRelayFailure(std::string("too early"));
  EXPECT_EQ(coordinator.uiState().kind, FirstRunUiState::Kind::notStarted);
  bool done = false;
  coordinator.runFirstRun([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_EQ(coordinator.uiState().kind, FirstRunUiState::Kind::ready);
  const std::string unread = "The Orvane service's answer could not be read.";
  coordinator.setRelayFailure(unread);
  EXPECT_EQ(coordinator.uiState(), FirstRunUiState::relayFailed(unread));
  const NetfilterFirstRunBannerText banner = NetfilterFirstRunBannerText::forState(coordinator.uiState());
  EXPECT_TRUE(banner.shown);
  EXPECT_EQ(banner.tint, NetfilterFirstRunBannerText::Tint::red);
  EXPECT_EQ(banner.message, "Network filter failed: the daemon's network rules are not reaching it. " + unread);
  EXPECT_EQ(banner.buttons, std::vector<NetfilterFirstRunBannerText::Button>{NetfilterFirstRunBannerText::Button::retry});
  coordinator.setRelayFailure(std::nullopt);
  EXPECT_EQ(coordinator.uiState(), (FirstRunUiState{FirstRunUiState::Kind::ready, {}}));
  EXPECT_FALSE(NetfilterFirstRunBannerText::forState(coordinator.uiState()).shown);
}

// Waits end at once, except the one numbered `held`, which lasts until it
// is cancelled.
class HoldingClock : public SleepClock {
 public:
  explicit HoldingClock(size_t held) : held_(held) {}
  void sleep(double seconds, const CancellationToken& cancel) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(seconds);
      if (waits_.size() != held_) return;
      holding_ = true;
    }
    // Registered without the lock: a token cancelled already runs the
    // wake-up at once, on this thread.
    auto wake = cancel.onCancel([this] {
      std::lock_guard<std::mutex> inner(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return cancel.isCancelled(); });
    holding_ = false;
  }
  double now() override { return 0; }
  bool holding() {
    std::lock_guard<std::mutex> lock(mu_);
    return holding_;
  }
  std::vector<double> waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<double> waits_;
  size_t held_;
  bool holding_ = false;
};

// The user's Retry reaches the relay, the daemon's one subscriber: it cuts
// the wait in hand, or the subscription in hand, short and subscribes again
// at once, the waits starting over from the first.
TEST(NetworkStateRelay, RetrySubscribesAgainAtOnceFromTheFirstWait) {
  auto clock = std::make_shared<HoldingClock>(3);
  std::atomic<int> attempts{0};
  std::atomic<bool> streaming{false};
  {
    NetworkStateRelay relay(
        [&](const CancellationToken& cancel, const std::function<void()>& onReady, const std::function<void(std::string)>&) {
          const int n = ++attempts;
          if (n <= 4) throw CtlError::readFailed(ECONNRESET);
          onReady();
          std::mutex mu;
          std::condition_variable cv;
          auto wake = cancel.onCancel([&] {
            std::lock_guard<std::mutex> inner(mu);
            cv.notify_all();
          });
          std::unique_lock<std::mutex> lock(mu);
          streaming = true;
          cv.wait(lock, [&] { return cancel.isCancelled(); });
          streaming = false;
        },
        std::make_shared<FakeManager>(), clock);
    relay.start();
    // Three failures: the third wait (4 s) is in hand.
    ASSERT_TRUE(WaitFor([&] { return clock->holding(); }));
    relay.retryNow();
    // A fourth failure waits the first wait again; the fifth streams.
    ASSERT_TRUE(WaitFor([&] { return streaming.load(); }));
    relay.retryNow();
    ASSERT_TRUE(WaitFor([&] { return attempts == 6 && streaming; }));
  }
  EXPECT_EQ(clock->waits(), (std::vector<double>{1, 2, 4, 1}));
}

// A first run that sets the filter up again needs the daemon's one
// subscription: the pause returns once the relay's is closed and nothing of
// the relay is at work, and resume subscribes again at once.
TEST(NetworkStateRelay, APauseClosesTheSubscriptionUntilResumed) {
  auto clock = std::make_shared<CountingClock>();
  std::atomic<int> subscriptions{0};
  std::atomic<bool> open{false};
  {
    NetworkStateRelay relay(
        [&](const CancellationToken& cancel, const std::function<void()>& onReady, const std::function<void(std::string)>&) {
          ++subscriptions;
          onReady();
          std::promise<void> ended;
          auto registration = cancel.onCancel([&] { ended.set_value(); });
          open = true;
          ended.get_future().wait();
          open = false;
        },
        std::make_shared<FakeManager>(), clock);
    relay.start();
    ASSERT_TRUE(WaitFor([&] { return open.load(); }));
    relay.pause();
    EXPECT_FALSE(open);
    EXPECT_EQ(subscriptions, 1);
    relay.resume();
    ASSERT_TRUE(WaitFor([&] { return open && subscriptions == 2; }));
  }
  EXPECT_TRUE(clock->recorded().empty());
}

// A filter manager whose first load waits until the test lets it go.
class StallingManager : public NEFilterManaging {
 public:
  void loadFromPreferences() override {
    {
      std::unique_lock<std::mutex> lock(mu);
      ++loads;
      cv.wait(lock, [this] { return released; });
    }
    providerConfiguration = saved;
  }
  void saveToPreferences() override {
    std::lock_guard<std::mutex> lock(mu);
    saved = providerConfiguration;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      released = true;
    }
    cv.notify_all();
  }
  std::optional<std::string> stored() {
    std::lock_guard<std::mutex> lock(mu);
    if (!saved || !saved->vendorConfiguration) return std::nullopt;
    const auto it = saved->vendorConfiguration->find(NEFilterSetup::kCompiledStateKey);
    if (it == saved->vendorConfiguration->end()) return std::nullopt;
    return it->second.bytes;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool released = true;
  int loads = 0;
  std::optional<FilterProviderConfiguration> saved;
};

// While the applier stalls, the reader keeps reading: the daemon's states
// never wait in the socket, and the one applied last is the newest.
TEST(NetworkStateRelay, ReadsOnWhileTheApplierStallsAndEndsWithTheNewestState) {
  auto manager = std::make_shared<StallingManager>();
  NEFilterSetup::prepareNEFilterForActivation(kStateV1, *manager);
  manager->saveToPreferences();
  manager->released = false;
  // Setting the configuration up loads it too; only the relay's loads count.
  const int setupLoads = manager->loads;
  auto state = [](int n) {
    return R"({"version":)" + std::to_string(n) + R"(,"rules":[],"pids":[)" + std::to_string(n) + "]}";
  };
  constexpr int kStates = 200;
  std::atomic<bool> sentAll{false};
  std::atomic<int> subscriptions{0};
  {
    NetworkStateRelay relay(
        [&](const CancellationToken& cancel, const std::function<void()>& onReady,
            const std::function<void(std::string)>& onPayload) {
          if (++subscriptions == 1) {
            onReady();
            for (int n = 1; n <= kStates; ++n) onPayload(state(n));
            sentAll = true;
          }
          std::promise<void> ended;
          auto registration = cancel.onCancel([&] { ended.set_value(); });
          ended.get_future().wait();
        },
        manager, std::make_shared<CountingClock>());
    relay.start();
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(manager->mu);
      return manager->loads >= setupLoads + 1;
    }));
    const bool readAllWhileStalled = WaitFor([&] { return sentAll.load(); });
    manager->release();
    ASSERT_TRUE(readAllWhileStalled);
    ASSERT_TRUE(WaitFor([&] { return manager->stored() == state(kStates); }));
    std::lock_guard<std::mutex> lock(manager->mu);
    EXPECT_LE(manager->loads - setupLoads, 2) << "states that arrived meanwhile are replaced by the newest";
  }
  EXPECT_EQ(subscriptions.load(), 1);
}

TEST(NetworkStateRelay, AppliesChangedStatesOnlyAndOnlyIntoItsOwnConfiguration) {
  LogCapture log;
  testsupport::TempDir dir, run;
  testsupport::InProcessFilterConfigService service(dir.path(), run.path() + "/filter-config.sock");
  REQUIRE_FILTER_CONFIG_SERVICE(service);
  auto manager = std::make_shared<PlatformFilterManager>(dir.path(), service.socket_path());
  NetworkStateRelay relay([](const auto&, const auto&, const auto&) {}, manager, std::make_shared<CountingClock>());
  // A configuration that is not there, or not on, is the filter being off,
  // not a state that failed to arrive.
  std::vector<std::optional<std::string>> reports;
  std::vector<std::string> off;
  relay.setFailureObserver([&](const std::optional<std::string>& error) { reports.push_back(error); });
  relay.setFilterOffObserver([&](const std::string& why) { off.push_back(why); });
  relay.applyCompiledState(kStateV1);
  EXPECT_TRUE(log.has("NetworkStateRelay: no Orvane provider configuration, skipping apply"));
  EXPECT_EQ(off, std::vector<std::string>{"The network filter configuration is missing or isn't Orvane's"});
  EXPECT_NE(::access((dir.path() + "/vendor_configuration/compiled_state.data").c_str(), F_OK), 0);

  NEFilterSetup::prepareNEFilterForActivation(kStateV1, *manager);
  manager->providerConfiguration->vendorConfiguration->emplace("extra", VendorValue{true, "x"});
  manager->saveToPreferences();
  const std::string dataPath = dir.path() + "/vendor_configuration/compiled_state.data";
  struct stat before {};
  ASSERT_EQ(::stat(dataPath.c_str(), &before), 0);
  relay.applyCompiledState(kStateV2);  // differs only in version
  struct stat after {};
  ASSERT_EQ(::stat(dataPath.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(testsupport::ReadFileText(dataPath), kStateV1);
  // Set up but not switched on: the state still goes in, ready for when it is.
  EXPECT_EQ(off.back(), NEFilterSetup::kSwitchedOff);

  const std::string changed = R"({"version":3,"rules":[],"pids":[4242]})";
  manager->isEnabled = true;
  manager->saveToPreferences();
  off.clear();
  relay.applyCompiledState(changed);
  EXPECT_EQ(testsupport::ReadFileText(dataPath), changed);
  EXPECT_EQ(testsupport::ReadFileText(dir.path() + "/vendor_configuration/extra.data"), "x");
  EXPECT_TRUE(off.empty());
  EXPECT_TRUE(reports.empty());

  // A line of the stream that is no state is not saved as the filter's: the
  // state saved last stays, and the user is told, until a state comes.
  const std::string notAState =
      "The Orvane service sent something that is not network rules; the filter keeps the rules it had.";
  for (const char* line : {R"({"ok":false,"error":"x"})", R"({"error":"x","version":4,"rules":[]})",
                           R"({"ok":true,"streaming":true})", "{}", R"({"version":"4","rules":[]})",
                           R"({"version":4})", "[]", "not json"}) {
    SCOPED_TRACE(line);
    relay.applyCompiledState(line);
    EXPECT_EQ(testsupport::ReadFileText(dataPath), changed);
    EXPECT_EQ(reports.back(), notAState);
  }
  EXPECT_TRUE(log.has("NetworkStateRelay: the stream sent a line that is not a network state (it is an error reply: x)"));
  EXPECT_EQ(reports.size(), 1u);  // said once while it lasts
  relay.applyCompiledState(kStateV1);
  EXPECT_EQ(testsupport::ReadFileText(dataPath), kStateV1);
  EXPECT_EQ(reports, (std::vector<std::optional<std::string>>{notAState, std::nullopt}));
}

}  // namespace
}  // namespace vantorell::menu
