// The Linux extension manager's activation: a component that is down runs its
// start command and completes once it is up. The start command runs without
// the start-command variables, so a command that goes through the extension
// tool (which reads them) cannot start itself over and over.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system_extensions/linux_extension_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace vantorell::mac {
namespace {

class Recorder : public SystemExtensionRequestDelegate {
 public:
  ReplacementAction actionForReplacing(const SystemExtensionRequest&, const SystemExtensionProperties& existing,
                                       const SystemExtensionProperties& replacement) override {
    std::lock_guard<std::mutex> lock(mu);
    replacing = existing.bundleVersion + "->" + replacement.bundleVersion;
    return answer;
  }
  void needsUserApproval(const SystemExtensionRequest&) override { ++approvals; }
  void didFinish(const SystemExtensionRequest&, long result) override { finished = result; }
  void didFail(const SystemExtensionRequest&, const SystemExtensionError&) override { ++failures; }
  std::string replaced() {
    std::lock_guard<std::mutex> lock(mu);
    return replacing;
  }
  std::atomic<long> finished{-1};
  std::atomic<int> approvals{0};
  std::atomic<int> failures{0};
  ReplacementAction answer = ReplacementAction::replace;
  std::mutex mu;
  std::string replacing;
};

TEST(LinuxExtensionManager, StartCommandRunsWithoutTheStartCommandVariables) {
  testsupport::TempDir dir;
  const std::string marker = dir.path() + "/started";
  const std::string seen = dir.path() + "/seen";
  ::setenv("ORVANE_NETFILTER_START_COMMAND", "echo loop", 1);
  ::setenv("ORVANE_DAEMON_START_COMMAND", "echo loop", 1);
  struct Unset {
    ~Unset() {
      ::unsetenv("ORVANE_NETFILTER_START_COMMAND");
      ::unsetenv("ORVANE_DAEMON_START_COMMAND");
    }
  } unset;

  LinuxExtensionComponent component;
  component.look = [marker] { return ComponentLook{std::filesystem::exists(marker), std::string()}; };
  component.start_command = "printf '%s|%s' \"${ORVANE_NETFILTER_START_COMMAND-unset}\" "
                            "\"${ORVANE_DAEMON_START_COMMAND-unset}\" > '" + seen + "' && touch '" + marker + "'";
  LinuxSystemExtensionManager manager({{"com.example.component", component}}, std::chrono::milliseconds(10),
                                      std::chrono::seconds(20));
  auto delegate = std::make_shared<Recorder>();
  auto request = SystemExtensionRequest::activation("com.example.component");
  request->setDelegate(delegate);
  manager.submit(request);

  ASSERT_TRUE(testsupport::PollUntil([&] { return delegate->finished.load() == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(delegate->approvals.load(), 0);
  EXPECT_EQ(testsupport::ReadFileText(seen), "unset|unset");
}

// A running component of another version than the one carried is a
// replacement: it is not complete while the old one runs. Asked how to
// replace it, a delegate that cancels fails the request; one that replaces
// waits, and the request completes once the carried version runs.
TEST(LinuxExtensionManager, AReplacementCompletesOnlyOnceTheCarriedVersionRuns) {
  struct Running {
    std::mutex mu;
    std::string version;
    std::string get() {
      std::lock_guard<std::mutex> lock(mu);
      return version;
    }
    void set(std::string v) {
      std::lock_guard<std::mutex> lock(mu);
      version = std::move(v);
    }
  };
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "replaced");
    auto running = std::make_shared<Running>();
    running->set("1.4.0");
    LinuxExtensionComponent component;
    component.look = [running] { return ComponentLook{true, running->get()}; };
    component.carried_version = [] { return std::string("1.5.0"); };
    LinuxSystemExtensionManager manager({{"com.example.component", component}}, std::chrono::milliseconds(10),
                                        std::chrono::seconds(20));
    auto delegate = std::make_shared<Recorder>();
    if (cancel) delegate->answer = ReplacementAction::cancel;
    auto request = SystemExtensionRequest::activation("com.example.component");
    request->setDelegate(delegate);
    manager.submit(request);
    if (cancel) {
      ASSERT_TRUE(testsupport::PollUntil([&] { return delegate->failures.load() == 1; }, std::chrono::seconds(20)));
      EXPECT_EQ(delegate->approvals.load(), 0);
      EXPECT_EQ(delegate->finished.load(), -1);
      continue;
    }
    ASSERT_TRUE(testsupport::PollUntil([&] { return delegate->approvals.load() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(delegate->replaced(), "1.4.0->1.5.0");
    EXPECT_EQ(delegate->finished.load(), -1) << "the old version still runs";
    running->set("1.5.0");
    ASSERT_TRUE(testsupport::PollUntil([&] { return delegate->finished.load() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(delegate->failures.load(), 0);
  }

  // The same version, or one nobody can read: complete at once.
  for (const std::string carried : {"1.4.0", ""}) {
    LinuxExtensionComponent component;
    component.look = [] { return ComponentLook{true, "1.4.0"}; };
    component.carried_version = [carried] { return carried; };
    LinuxSystemExtensionManager manager({{"com.example.component", component}});
    auto delegate = std::make_shared<Recorder>();
    auto request = SystemExtensionRequest::activation("com.example.component");
    request->setDelegate(delegate);
    manager.submit(request);
    ASSERT_TRUE(testsupport::PollUntil([&] { return delegate->finished.load() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(delegate->approvals.load(), 0);
    EXPECT_EQ(delegate->replaced(), "");
  }
}

}  // namespace
}  // namespace vantorell::mac
