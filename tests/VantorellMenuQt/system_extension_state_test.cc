// The daemon extension's state: the command-line fallback's verdicts as a
// table, and the state's answers to a scripted extension manager.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <mutex>
#include <vector>

#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "support/DaemonScene.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using Kind = SystemExtensionState::Status::Kind;
using Verdict = SystemExtensionState::CommandLineStatus;

// One tab-separated row as the tool prints it, with the state in brackets at the end. The tests
// use it alone and after a count line, so both forms have to be read as activated.
constexpr char kEnabledLine[] = "*\t*\tQ8MD4T7HXN\tcom.brantova.orvane.es (1.0/1)\tOrvane\t[activated enabled]\n";

// When several rows name the extension, the strongest state wins, not the first: enabled beats an
// earlier row still waiting for the user, and a plain waiting row beats an earlier one waiting to
// uninstall. The identifier must match exactly, so upper case, or another extension sharing the
// com.brantova.orvane prefix, gives no verdict, just as empty output does.
TEST(SystemExtensionStateFallback, CommandLineStatusTable) {
  struct Case {
    const char* output;
    std::optional<Verdict> want;
  } cases[] = {
      {"", std::nullopt},
      {kEnabledLine, Verdict::activated},
      {"x com.brantova.orvane.es [activated waiting for user]\ny com.brantova.orvane.es [activated enabled]\n",
       Verdict::activated},
      {"x com.brantova.orvane.es [terminated waiting to uninstall on reboot]\n", Verdict::uninstalling},
      {"x com.brantova.orvane.es [terminated waiting to uninstall on reboot]\nx com.brantova.orvane.es [waiting]\n",
       Verdict::activationPending},
      {"x com.brantova.orvane.es [activated waiting for user]\n", Verdict::activationPending},
      {"x com.other.ext [awaiting approval]\n", std::nullopt},
      {"x COM.BRANTOVA.ORVANE.ES [activated enabled]\n", std::nullopt},
      {"x com.brantova.orvane.netfilter [activated enabled]\n", std::nullopt},
  };
  // The output is streamed into the failure message because the rows have no names of their own.
  for (const Case& c : cases) EXPECT_EQ(SystemExtensionState::commandLineStatus(c.output), c.want) << c.output;
}

// Keeps every submitted request; answers only when the test says so.
class ScriptedManager : public mac::SystemExtensionManager {
 public:
  // Nothing is answered here, so a request stays open until the test calls its delegate. That lets
  // a test choose the order in which answers arrive.
  void submit(std::shared_ptr<mac::SystemExtensionRequest> request) override {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(std::move(request));
  }
  // Requests are never removed, answered or not, so this is a running total; tests compare it with
  // an earlier value or a minimum.
  size_t count(mac::SystemExtensionRequest::Kind kind) {
    std::lock_guard<std::mutex> lock(mu);
    size_t n = 0;
    for (const auto& r : requests) n += r->kind() == kind;
    return n;
  }
  // Searches from the back for the newest request of that kind, and gives null when there was
  // none. The shared pointer keeps the request usable after the lock is released and after newer
  // ones arrive.
  std::shared_ptr<mac::SystemExtensionRequest> last(mac::SystemExtensionRequest::Kind kind) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if ((*it)->kind() == kind) return *it;
    }
    return nullptr;
  }
  std::mutex mu;
  std::vector<std::shared_ptr<mac::SystemExtensionRequest>> requests;
};

// The tool callback made by deps() captures this Scene, so declare the Scene before the state that
// uses it: locals are destroyed in reverse order, and the state then goes first.
struct Scene {
  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  std::mutex mu;
  // In order: whether the tool started, the error if it did not, its exit code, and its standard
  // output. The default is a clean run that printed nothing.
  SystemExtensionState::ToolRun tool{true, {}, 0, {}};
  int toolRuns = 0;

  SystemExtensionState::Deps deps() {
    SystemExtensionState::Deps d;
    d.manager = manager;
    // Reads the tool field at each run, so a test can change the answer after the state has been
    // built. The copy is made while the lock is still held.
    d.runSystemextensionsctl = [this] {
      std::lock_guard<std::mutex> lock(mu);
      ++toolRuns;
      return tool;
    };
    // Short, so that polls come quickly; the 40 ms wait in the first state test counts on this
    // value for its four periods.
    d.pollIntervalMs = 10;
    return d;
  }
  int runs() {
    std::lock_guard<std::mutex> lock(mu);
    return toolRuns;
  }
};

TEST(SystemExtensionState, AListedEnabledExtensionIsActivatedAndStopsThePoll) {
  Scene scene;
  scene.tool.standardOutput = std::string("1 extension(s)\n") + kEnabledLine;
  SystemExtensionState state(scene.deps());
  state.refresh();
  // No properties request is answered in this test, so the activated status can only have come
  // from the tool's output.
  ASSERT_TRUE(WaitFor([&] { return state.status().kind == Kind::activated; }));
  EXPECT_FALSE(state.isPolling());
  const int runs = scene.runs();
  const size_t props = scene.manager->count(mac::SystemExtensionRequest::Kind::properties);
  QTest::qWait(40);  // four poll periods: nothing more may run
  EXPECT_EQ(scene.runs(), runs);
  EXPECT_EQ(scene.manager->count(mac::SystemExtensionRequest::Kind::properties), props);
}

TEST(SystemExtensionState, AFailingToolIsLoggedAndChangesNothing) {
  std::mutex mu;
  std::vector<std::string> lines;
  auto previous = SetAppLogSink([&](const std::string& l) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(l);
  });
  Scene scene;
  // The output holds an enabled row, yet the exit code of 1 must make the whole run count for
  // nothing.
  scene.tool = {true, {}, 1, kEnabledLine};
  EXPECT_FALSE(SystemExtensionState::readSystemextensionsctlStatus(scene.deps().runSystemextensionsctl));
  scene.tool = {false, "No such file or directory", 0, {}};
  EXPECT_FALSE(SystemExtensionState::readSystemextensionsctlStatus(scene.deps().runSystemextensionsctl));
  // The bytes 0xff and 0xfe never occur in UTF-8, so the output is refused even though a good
  // enabled row follows them.
  scene.tool = {true, {}, 0, std::string("\xff\xfe ") + kEnabledLine};
  EXPECT_FALSE(SystemExtensionState::readSystemextensionsctlStatus(scene.deps().runSystemextensionsctl));
  // Restored before the ASSERT below, which leaves the test when it fails and would otherwise
  // leave a sink holding references to dead locals.
  SetAppLogSink(previous);
  // Three runs but two lines: undecodable output is dropped without a log entry.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "VantorellMenu: systemextensionsctl fallback exited with 1");
  EXPECT_EQ(lines[1], "VantorellMenu: systemextensionsctl fallback failed to start: No such file or directory");
}

TEST(SystemExtensionState, ActivationIsStickyAgainstStaleAnswers) {
  using RK = mac::SystemExtensionRequest::Kind;
  Scene scene;
  SystemExtensionState state(scene.deps());
  state.requestActivation();
  // A second request while the first is pending submits nothing, hence the count of one below.
  state.requestActivation();
  EXPECT_EQ(scene.manager->count(RK::activation), 1u);
  EXPECT_EQ(state.status().kind, Kind::activationPending);
  EXPECT_TRUE(state.isPolling());

  // Asked while pending, answered after the activation: stale.
  state.refresh();
  auto props = scene.manager->last(RK::properties);
  auto activation = scene.manager->last(RK::activation);
  // Result 0 means finished with no restart needed; the result of 1 near the end of this test is
  // what sets the reboot flag.
  activation->delegate()->didFinish(*activation, 0);
  ASSERT_TRUE(WaitFor([&] { return state.status().kind == Kind::activated; }));
  EXPECT_FALSE(state.rebootRequired());

  // A stale properties answer that is not enabled: still activated.
  props->delegate()->foundProperties(*props, {{"com.brantova.orvane.es", "", false, true, false}});
  props->delegate()->foundProperties(*props, {});
  ASSERT_TRUE(WaitFor([&] { return state.pendingPropertiesRequestCount() == 0; }));
  // Delivers whatever is still queued, so that a downgrade caused by either stale answer would
  // show before the status is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(state.status().kind, Kind::activated);

  // A new request is pending again; the fallback reports it enabled, then
  // the request's failure arrives late: logged, still activated.
  state.requestActivation();
  EXPECT_EQ(state.status().kind, Kind::activationPending);
  auto second = scene.manager->last(RK::activation);
  state.applyCommandLineStatus(Verdict::activated);
  second->delegate()->didFail(*second, {mac::kSystemExtensionErrorDomain, 1, "stale"});
  // The sink goes in only after didFail was called, so the test relies on the error being handled
  // later, not inside that call. The flag is atomic because the sink may run on another thread.
  std::atomic<bool> staleLogged{false};
  auto previous = SetAppLogSink([&](const std::string& l) {
    if (l.rfind("VantorellMenu: ignoring stale activation error after activated: ", 0) == 0) staleLogged = true;
  });
  ASSERT_TRUE(WaitFor([&] { return staleLogged.load(); }));
  SetAppLogSink(previous);
  EXPECT_EQ(state.status().kind, Kind::activated);
  // A reboot result after activation sets the flag and leaves the status.
  state.requestActivation();
  auto third = scene.manager->last(RK::activation);
  state.applyCommandLineStatus(Verdict::activated);
  third->delegate()->didFinish(*third, 1);
  ASSERT_TRUE(WaitFor([&] { return state.rebootRequired(); }));
  EXPECT_EQ(state.status().kind, Kind::activated);

  // Uninstalling moves it; then only an enabled report brings it back.
  state.applyView(SystemExtensionPropertiesAdapter({"com.brantova.orvane.es", "", true, false, true}));
  EXPECT_EQ(state.status().kind, Kind::uninstalling);
  state.applyView(SystemExtensionPropertiesAdapter({"com.brantova.orvane.es", "", true, false, false}));
  EXPECT_EQ(state.status().kind, Kind::uninstalling);
  state.applyCommandLineStatus(Verdict::activated);
  EXPECT_EQ(state.status().kind, Kind::activated);
}

// Activated, then switched off: a refresh made since notices it, whether the
// system lists the extension disabled or not at all, and the poll resumes
// until it is enabled again.
TEST(SystemExtensionState, ARefreshAfterActivationNoticesALaterDisable) {
  using RK = mac::SystemExtensionRequest::Kind;
  const std::vector<mac::SystemExtensionProperties> disabled{{"com.brantova.orvane.es", "", false, false, false}};
  for (const auto& answer : {disabled, std::vector<mac::SystemExtensionProperties>{}}) {
    SCOPED_TRACE(answer.empty() ? "no entry" : "disabled entry");
    Scene scene;
    scene.tool.standardOutput = std::string("1 extension(s)\n") + kEnabledLine;
    SystemExtensionState state(scene.deps());
    state.refresh();
    ASSERT_TRUE(WaitFor([&] { return state.status().kind == Kind::activated; }));
    // Without this the fallback would go on reporting the extension enabled and could hide the
    // disable.
    scene.tool.standardOutput = "0 extension(s)\n";

    state.refresh();
    // This request was made after the activation, so its answer is not stale and may take the
    // status down, unlike the one in the sticky test.
    auto props = scene.manager->last(RK::properties);
    props->delegate()->foundProperties(*props, answer);
    ASSERT_TRUE(WaitFor([&] { return state.status().kind == Kind::notActivated; }));
    EXPECT_TRUE(state.isPolling());

    auto polled = scene.manager->last(RK::properties);
    // Waits for the resumed poll to submit a request of its own. Holding props keeps its address
    // from being reused, so a different pointer does mean a new request.
    ASSERT_TRUE(WaitFor([&] { return (polled = scene.manager->last(RK::properties)) != props; }));
    polled->delegate()->foundProperties(*polled, {{"com.brantova.orvane.es", "", true, false, false}});
    ASSERT_TRUE(WaitFor([&] { return state.status().kind == Kind::activated; }));
  }
}

TEST(SystemExtensionState, AFailedActivationCarriesItsErrorAndKeepsPolling) {
  using RK = mac::SystemExtensionRequest::Kind;
  Scene scene;
  SystemExtensionState state(scene.deps());
  state.requestActivation();
  auto activation = scene.manager->last(RK::activation);
  activation->delegate()->didFail(*activation, {mac::kSystemExtensionErrorDomain, 8, "first words"});
  ASSERT_TRUE(WaitFor([&] { return state.status().kind == Kind::failed; }));
  // Same domain and code but a different message: the two statuses must still compare equal, so
  // the wording of an error does not count as a change.
  SystemExtensionState::Status other{Kind::failed, {mac::kSystemExtensionErrorDomain, 8, "other words"}};
  EXPECT_EQ(state.status(), other);
  EXPECT_TRUE(state.isPolling());
  // The test never calls refresh itself, so repeated properties requests show that polling goes on
  // after the failure.
  EXPECT_TRUE(WaitFor([&] { return scene.manager->count(RK::properties) >= 2; }));

  // A properties answer with a disabled entry first and an enabled second.
  auto props = scene.manager->last(RK::properties);
  // One enabled entry is enough wherever it stands in the list, and it also lifts the state out of
  // failed.
  props->delegate()->foundProperties(
      *props, {{"com.brantova.orvane.es", "", false, false, false}, {"com.brantova.orvane.es", "", true, false, false}});
  ASSERT_TRUE(WaitFor([&] { return state.status().kind == Kind::activated; }));
}

}  // namespace
}  // namespace vantorell::menu
