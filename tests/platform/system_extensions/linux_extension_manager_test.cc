// The Linux extension manager's activation: a component that is down runs its
// start command and completes once it is up. The start command runs without
// the start-command variables, so a command that goes through the extension
// tool (which reads them) cannot start itself over and over.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/system_extensions/linux_extension_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace vantorell::mac {
namespace {

class Recorder : public SystemExtensionRequestDelegate {
 public:
  ReplacementAction actionForReplacing(const SystemExtensionRequest&, const SystemExtensionProperties&,
                                       const SystemExtensionProperties&) override {
    return ReplacementAction::replace;
  }
  void needsUserApproval(const SystemExtensionRequest&) override { ++approvals; }
  void didFinish(const SystemExtensionRequest&, long result) override { finished = result; }
  void didFail(const SystemExtensionRequest&, const SystemExtensionError&) override { ++failures; }
  std::atomic<long> finished{-1};
  std::atomic<int> approvals{0};
  std::atomic<int> failures{0};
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
  component.is_up = [marker] { return std::filesystem::exists(marker); };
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

}  // namespace
}  // namespace vantorell::mac
