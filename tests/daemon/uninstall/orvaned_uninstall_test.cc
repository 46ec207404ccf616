// The real orvaned and the uninstall notice: the root-only `uninstalling`
// verb in both editions, and the notice sent once at shutdown when the
// application bundle is deleted while the daemon stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/installer/app_bundle.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using testsupport::RealDaemon;

constexpr char kUninstallingPath[] = "/api/agent/uninstalling";
constexpr char kRequest[] = R"({"cmd":"uninstalling"})";

class OrvanedUninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = FakeHttpsServer::Start(&error);
    ASSERT_NE(server_, nullptr) << error;
    for (const char* path : {"/api/agent/sync-policy", "/api/agent/report-events", "/api/agent/report-rollups",
                             "/api/agent/ai-tools"}) {
      server_->Script(path, {FakeAnswer(200, "{}")});
    }
    server_->Script(kUninstallingPath, {FakeAnswer(200, "{}")});
  }

  // An enrolled team daemon's configuration on a fresh root.
  std::unique_ptr<RealDaemon> TeamDaemon() {
    auto daemon = std::make_unique<RealDaemon>();
    const std::string token = daemon->state() + "/agent_token";
    testsupport::WriteFileText(token, "A");
    ::chmod(token.c_str(), 0600);
    daemon->WriteConfig(daemon->ConfigText("edition=team\nserver_url=" + server_->base_url() + "\ntoken_path=" +
                                           token + "\ntls_ca_file=" + server_->ca_file() + "\n"));
    return daemon;
  }

  // The application bundle with the daemon extension at `version`.
  static void InstallBundle(const RealDaemon& daemon, const std::string& version) {
    const std::string plist = daemon.root() + "/Applications/Orvane.app/" +
                              std::string(vantorell::mac::kEsInfoPlistInBundle);
    std::filesystem::create_directories(std::filesystem::path(plist).parent_path());
    testsupport::WriteFileText(plist, vantorell::mac::RenderInfoPlist("com.brantova.orvane.es", version));
  }

  static bool IsInstanceBody(const std::string& body) {
    static const std::regex kBody(R"(\{"instance_id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
    return std::regex_match(body, kBody);
  }

  std::unique_ptr<FakeHttpsServer> server_;
};

TEST_F(OrvanedUninstallTest, PersonalEditionAnswersNotTeam) {
  RealDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_EQ(daemon.Request(kRequest), R"({"ok":true,"sent":false,"reason":"not_team"})");
}

TEST_F(OrvanedUninstallTest, TheVerbPostsTheInstanceIdAndReportsARefusal) {
  auto daemon = TeamDaemon();
  ASSERT_TRUE(daemon->Start()) << daemon->log();
  EXPECT_EQ(daemon->Request(kRequest), R"({"ok":true,"sent":true})") << daemon->log();
  auto posts = server_->Requests(kUninstallingPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(IsInstanceBody(posts[0].body)) << posts[0].body;
  EXPECT_EQ(posts[0].Header("authorization"), "Bearer A");

  server_->Script(kUninstallingPath, {FakeAnswer(500, "{}")});
  EXPECT_EQ(daemon->Request(kRequest), R"({"ok":false,"sent":false,"reason":"failed","http_status":500})");
  EXPECT_TRUE(daemon->WaitForLog("uninstall notice: not recorded")) << daemon->log();

  // The team agent's updates are the organisation's: the feed verbs refuse.
  const std::string managed = R"({"ok":false,"code":"E_MANAGED","error":"managed_by_org"})";
  EXPECT_EQ(daemon->Request(R"({"cmd":"check_updates_now"})"), managed);
  EXPECT_EQ(daemon->Request(R"({"cmd":"set_update_settings","update_check_enabled":true,"usage_ping_enabled":true})"),
            managed);

  // An ordinary stop (execute bit intact) sends nothing more.
  EXPECT_EQ(daemon->Stop(), 0);
  EXPECT_EQ(server_->Requests(kUninstallingPath).size(), 2u);
  EXPECT_NE(daemon->LogText().find("shutdown: not an uninstall (execute bit intact"), std::string::npos);
}

// An uninstaller strips the daemon's execute bit and deletes the bundle,
// then stops the daemon: the notice goes out once, on the way out. The
// daemon here is the test build whose shutdown watch over the bundle runs on
// a faster clock (the watch's own lengths are checked in its unit test).
TEST_F(OrvanedUninstallTest, RemovingTheBundleWhileStoppingSendsTheNoticeOnce) {
  auto daemon = TeamDaemon();
  InstallBundle(*daemon, "1.3.0");
  const std::string copy = daemon->root() + "/orvaned";
  std::filesystem::copy_file(testsupport::OrvanedQuickSyncPath(), copy);
  auto process = daemon->Launch({}, copy);
  ASSERT_TRUE(daemon->WaitForLog("daemon running", 20s)) << daemon->log();
  ASSERT_TRUE(server_->WaitForRequests("/api/agent/sync-policy", 1, 20s));

  ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
  std::filesystem::remove_all(daemon->root() + "/Applications/Orvane.app");
  process->Signal(SIGTERM);
  EXPECT_EQ(process->WaitExit(20s), 0) << daemon->log();

  auto posts = server_->Requests(kUninstallingPath);
  ASSERT_EQ(posts.size(), 1u) << daemon->log();
  EXPECT_TRUE(IsInstanceBody(posts[0].body)) << posts[0].body;
  const std::string sync = server_->Requests("/api/agent/sync-policy")[0].body;
  EXPECT_NE(sync.find(posts[0].body.substr(1, posts[0].body.size() - 2)), std::string::npos)
      << "the notice names this run's instance: " << sync;
  EXPECT_NE(daemon->LogText().find("shutdown: app removed"), std::string::npos) << daemon->log();
}

// Execute bit gone but a new extension version in place: an upgrade, and
// no notice.
TEST_F(OrvanedUninstallTest, AnUpgradeInPlaceSendsNoNotice) {
  auto daemon = TeamDaemon();
  InstallBundle(*daemon, "1.3.0");
  const std::string copy = daemon->root() + "/orvaned";
  std::filesystem::copy_file(testsupport::OrvanedQuickSyncPath(), copy);
  auto process = daemon->Launch({}, copy);
  ASSERT_TRUE(daemon->WaitForLog("daemon running", 20s)) << daemon->log();

  ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
  InstallBundle(*daemon, "1.4.0");
  process->Signal(SIGTERM);
  EXPECT_EQ(process->WaitExit(20s), 0) << daemon->log();
  EXPECT_TRUE(server_->Requests(kUninstallingPath).empty());
  EXPECT_NE(daemon->LogText().find("shutdown: execute bit cleared but not an uninstall (upgrade"), std::string::npos)
      << daemon->log();
}

}  // namespace
