// The VantorellMenu executable on a temporary HOME and root, without a
// display: one instance per user, the login item, and a copy in a
// development build tree that leaves the login item and the status poll
// alone but still runs the launch's background checks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/DaemonScene.h"
#include "tests/support/child_process.h"

namespace vantorell::menu {
namespace {

using testing::DaemonScene;
using testing::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppLaunchTest : public ::testing::Test {
 protected:
  std::vector<std::string> env() const {
    return {"HOME=" + dir_.path(), "VANTORELL_ROOT=" + dir_.path(), "QT_QPA_PLATFORM=offscreen",
            "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=" + dir_.path(), "PATH=/usr/bin:/bin"};
  }
  // The daemon's socket under the root, pointing at the scene's.
  void linkSocket(const DaemonScene& scene) {
    std::filesystem::create_directories(dir_.path() + "/var/run/vantorell");
    std::filesystem::create_symlink(scene.socketPath(), dir_.path() + "/var/run/vantorell/vantorell.sock");
  }
  pid_t launch(const std::string& binary, const std::string& log) {
    testsupport::SpawnSpec spec;
    spec.args = {binary};
    spec.env = env();
    spec.stderr_path = log;
    return testsupport::SpawnChild(spec);
  }
  bool logShows(const std::string& log, const std::string& text) {
    return testsupport::PollUntil([&] { return ReadFile(log).find(text) != std::string::npos; },
                                  std::chrono::seconds(20));
  }
  std::string home() const { return dir_.path() + dir_.path(); }  // $HOME resolved under the root

  TempDir dir_;
};

TEST_F(AppLaunchTest, OneInstancePerUserAndTheLoginItemIsRegistered) {
  std::string log = dir_.path() + "/first.log";
  pid_t first = launch(VANTORELL_MENU_BIN, log);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(logShows(log, "VantorellMenu: LaunchAgent registered")) << ReadFile(log);
  std::string entry = ReadFile(home() + "/.config/autostart/com.brantova.orvane.menu.desktop");
  EXPECT_NE(entry.find("Exec=\"" VANTORELL_MENU_BIN "\""), std::string::npos) << entry;

  testsupport::RunResult second = testsupport::RunProgram(VANTORELL_MENU_BIN, {}, env());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(second.err.find("VantorellMenu: another instance holds the singleton lock \u2014 exiting"),
            std::string::npos)
      << second.err;
  // The second launch hands its reopen to the running one.
  EXPECT_EQ(second.err.find("did not take the reopen request"), std::string::npos) << second.err;
  EXPECT_TRUE(logShows(log, "VantorellMenu: reopen requested by a second launch")) << ReadFile(log);
  EXPECT_FALSE(testsupport::WaitChildExit(first, std::chrono::milliseconds(0)).has_value());
  testsupport::StopChild(first, std::chrono::seconds(5));
}

TEST_F(AppLaunchTest, DevBuildTreeSkipsLoginItemAndStatusPoll) {
  DaemonScene scene;
  linkSocket(scene);
  // Crash reports allowed: the launch's sweep asks the daemon first.
  std::filesystem::create_directories(home() + "/Library/Preferences");
  std::ofstream(home() + "/Library/Preferences/com.brantova.orvane.menu.json")
      << R"({"com.brantova.orvane.menu.prefs.telemetry":"crashes"})";
  // A login item left by an installed copy is taken away.
  std::filesystem::create_directories(home() + "/.config/autostart");
  std::ofstream(home() + "/.config/autostart/com.brantova.orvane.menu.desktop") << "[Desktop Entry]\n";
  std::string copy = dir_.path() + "/derived-ui/VantorellMenu";
  std::filesystem::create_directories(dir_.path() + "/derived-ui");
  // A hard link is the same executable under the new path without copying
  // its 160 MB; a copy where the two folders lie on different file systems.
  std::error_code linked;
  std::filesystem::create_hard_link(VANTORELL_MENU_BIN, copy, linked);
  if (linked) std::filesystem::copy_file(VANTORELL_MENU_BIN, copy);
  std::string log = dir_.path() + "/dev.log";
  pid_t app = launch(copy, log);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(logShows(log, "VantorellMenu: running from dev build tree (" + copy + ")")) << ReadFile(log);
  EXPECT_TRUE(logShows(log, "VantorellMenu: unregistered stale dev-path LaunchAgent"));
  EXPECT_TRUE(logShows(log, "SetupAutoOpen: skipping launch auto-open (dev/test bundle)"));
  // Said once: the wizard's coordinator is skipped without a second line.
  const std::string text = ReadFile(log);
  const std::string skipped = "skipping launch auto-open";
  EXPECT_EQ(text.find(skipped), text.rfind(skipped)) << text;
  // The main window (no tray host here) refreshes its own data; the status
  // poll would have asked first.
  ASSERT_TRUE(testsupport::PollUntil([&] { return scene.requestsFor("get_events") > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(scene.requestsFor("get_break_glass_status"), 1u);
  // The policy and the volume table come before the events.
  EXPECT_EQ(scene.requestsFor("get_local_policy"), 1u);
  EXPECT_EQ(scene.requestsFor("get_volumes"), 1u);
  // The start-up benchmark times the launch to this line.
  EXPECT_TRUE(logShows(log, "VantorellMenu: main window first painted")) << ReadFile(log);
  // Whatever the tree, the launch runs the extension's upgrade check and the
  // crash-report sweep, each reading the daemon's status.
  EXPECT_TRUE(testsupport::PollUntil([&] { return scene.requestsFor("status") >= 2; }, std::chrono::seconds(20)));
  EXPECT_FALSE(std::filesystem::exists(home() + "/.config/autostart/com.brantova.orvane.menu.desktop"));
  testsupport::StopChild(app, std::chrono::seconds(5));
}

TEST_F(AppLaunchTest, StartAtLoginOffRegistersNothing) {
  std::filesystem::create_directories(home() + "/Library/Preferences");
  std::ofstream(home() + "/Library/Preferences/com.brantova.orvane.menu.json")
      << R"({"com.brantova.orvane.menu.prefs.startAtLogin":false})";
  std::string log = dir_.path() + "/off.log";
  pid_t app = launch(VANTORELL_MENU_BIN, log);
  ASSERT_GT(app, 0);
  EXPECT_TRUE(logShows(log, "VantorellMenu: startAtLogin pref off, skipping LaunchAgent register")) << ReadFile(log);
  EXPECT_FALSE(std::filesystem::exists(home() + "/.config/autostart/com.brantova.orvane.menu.desktop"));
  testsupport::StopChild(app, std::chrono::seconds(5));
}

// An older release's update preference, switched off, reaches the daemon
// once from the launch's status poll: the update check goes off there and
// the preference is gone; nothing is skipped at launch outside a build tree.
TEST_F(AppLaunchTest, ALegacyUpdatePreferenceIsCarriedToTheDaemonOnce) {
  DaemonScene scene;
  scene.setStatus(R"("standalone":true,"ctl_verbs":["status","set_update_settings"],)"
                  R"("update_check_enabled":true,"usage_ping_enabled":true,"update_check_managed":false)");
  scene.setReply("set_update_settings", R"({"ok":true,"update_check_enabled":false,"usage_ping_enabled":true})");
  linkSocket(scene);
  const std::string prefs = home() + "/Library/Preferences/com.brantova.orvane.menu.json";
  std::filesystem::create_directories(home() + "/Library/Preferences");
  std::ofstream(prefs) << R"({"com.brantova.orvane.menu.prefs.autoUpdate":false,)"
                       << R"("com.brantova.orvane.menu.prefs.startAtLogin":false})";
  std::string log = dir_.path() + "/legacy.log";
  pid_t app = launch(VANTORELL_MENU_BIN, log);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(testsupport::PollUntil([&] { return ReadFile(prefs).find("autoUpdate") == std::string::npos; },
                                     std::chrono::seconds(20)))
      << ReadFile(log);
  ASSERT_EQ(scene.requestsFor("set_update_settings"), 1u);
  EXPECT_EQ(scene.requestsFor("set_update_settings", R"("update_check_enabled":false,"usage_ping_enabled":true)"), 1u);
  // The status is read again at once, and later statuses send nothing more.
  const size_t statuses = scene.requestsFor("status");
  ASSERT_TRUE(testsupport::PollUntil([&] { return scene.requestsFor("status") >= statuses + 2; },
                                     std::chrono::seconds(20)));
  EXPECT_EQ(scene.requestsFor("set_update_settings"), 1u);
  EXPECT_EQ(ReadFile(log).find("skipping launch auto-open"), std::string::npos) << ReadFile(log);
  testsupport::StopChild(app, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vantorell::menu

namespace vantorell::menu {
namespace {

// --probe-netfilter reads the filter configuration under the root and prints
// one line, before the single-instance check and without a window.
TEST(AppProbeTest, ProbeNetfilterPrintsTheConfigurationsState) {
  testing::TempDir root;
  const std::vector<std::string> env = {"HOME=" + root.path(), "VANTORELL_ROOT=" + root.path(),
                                        "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + root.path()};
  auto probe = [&] { return testsupport::RunProgram(VANTORELL_MENU_BIN, {"--probe-netfilter"}, env); };
  testsupport::RunResult empty = probe();
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "{\"error\":null,\"hasProviderConfiguration\":false,\"isEnabled\":false}\n");

  const std::string dir = root.path() + "/Library/Preferences/Orvane/NetworkFilter";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/manager.json")
      << R"({"enabled":true,"localized_description":"Orvane AI Agent Network Filter",)"
      << R"("provider":{"filter_sockets":true,"data_provider_bundle_identifier":"com.brantova.orvane.netfilter"}})";
  testsupport::RunResult configured = probe();
  EXPECT_EQ(configured.exit_code, 0);
  EXPECT_EQ(configured.out, "{\"error\":null,\"hasProviderConfiguration\":true,\"isEnabled\":true}\n");

  std::ofstream(dir + "/manager.json") << "not json";
  testsupport::RunResult broken = probe();
  EXPECT_EQ(broken.exit_code, 0);
  EXPECT_NE(broken.out.find("\"error\":\"loadFromPreferences failed: "), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("\"hasProviderConfiguration\":false,\"isEnabled\":false}"), std::string::npos);
}

}  // namespace
}  // namespace vantorell::menu
