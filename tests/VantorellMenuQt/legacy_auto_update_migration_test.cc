// An older release's autoUpdate preference carried to the daemon: what is
// dropped at once, what waits for a status that takes it, and a refusal
// logged once per distinct text while the preference is kept for the next
// status.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <deque>
#include <string>
#include <vector>
#include <memory>
#include <mutex>

#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/LegacyAutoUpdateMigration.h"
#include "support/DaemonScene.h"
#include "support/LogLines.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

using testing::LogLines;
using testing::TempDir;
using testing::WaitFor;

// The daemon's side: scripted replies, the writes it received.
struct ScriptedSettings {
  struct Write {
    bool updateCheck;
    bool usagePing;
  };
  std::mutex mu;
  std::deque<UpdateSettingsReply> replies;
  std::vector<Write> writes;
  int refreshes = 0;
};

class Writer : public UpdateSettingsWriting {
 public:
  explicit Writer(std::shared_ptr<ScriptedSettings> s) : s_(std::move(s)) {}
  UpdateSettingsReply setUpdateSettings(bool updateCheck, bool usagePing) override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->writes.push_back({updateCheck, usagePing});
    UpdateSettingsReply reply = s_->replies.empty() ? UpdateSettingsReply{true, {}, {}} : s_->replies.front();
    if (!s_->replies.empty()) s_->replies.pop_front();
    return reply;
  }

 private:
  std::shared_ptr<ScriptedSettings> s_;
};

// A personal daemon that takes the update settings, unmanaged.
DaemonStatus Personal() {
  DaemonStatus s;
  s.standalone = true;
  s.ctlVerbs = std::vector<std::string>{"status", "set_update_settings"};
  s.updateCheckEnabled = true;
  s.usagePingEnabled = false;
  s.updateCheckManaged = false;
  return s;
}

// A preferences file holding `autoUpdate` as `stored` (JSON), the migration
// over it and a scripted daemon.
struct MigrationScene {
  explicit MigrationScene(const std::string& stored) {
    testsupport::WriteFileText(path, std::string(R"({"com.brantova.orvane.menu.prefs.autoUpdate":)") + stored + "}");
    prefs = std::make_unique<PreferencesStore>(path);
    LegacyAutoUpdateMigration::Deps deps;
    deps.makeWriter = [daemon = daemon] { return std::make_unique<Writer>(daemon); };
    deps.refreshStatus = [this] { ++refreshes; };
    migration = std::make_unique<LegacyAutoUpdateMigration>(*prefs, std::move(deps));
  }
  bool kept() const { return prefs->contains(PreferencesStore::kLegacyAutoUpdateKey); }
  size_t writes() {
    std::lock_guard<std::mutex> lock(daemon->mu);
    return daemon->writes.size();
  }
  // Statuses read one after another until the daemon has had `n` writes: a
  // write follows only once the previous one's outcome was taken.
  bool readUntilWrites(const DaemonStatus& status, size_t n) {
    return WaitFor([&] {
      migration->onStatus(status);
      return writes() >= n;
    });
  }

  TempDir dir;
  std::string path = dir.path() + "/prefs.json";
  std::unique_ptr<PreferencesStore> prefs;
  std::shared_ptr<ScriptedSettings> daemon = std::make_shared<ScriptedSettings>();
  int refreshes = 0;
  std::unique_ptr<LegacyAutoUpdateMigration> migration;
};

UpdateSettingsReply Refused(const char* code, const char* error) { return UpdateSettingsReply{false, code, error}; }

TEST(LegacyAutoUpdateMigration, AnythingButAStoredFalseIsDroppedWithoutAsking) {
  DaemonStatus team = Personal();
  team.standalone = false;
  for (const char* stored : {"true", "\"false\"", "0", "null", "[false]", "{}"}) {
    SCOPED_TRACE(stored);
    MigrationScene scene(stored);
    ASSERT_TRUE(scene.kept());
    // Whatever the status: the value is of no use to carry.
    scene.migration->onStatus(team);
    EXPECT_FALSE(scene.kept());
    EXPECT_EQ(PreferencesStore(scene.path).contains(PreferencesStore::kLegacyAutoUpdateKey), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.writes(), 0u);
  }
}

TEST(LegacyAutoUpdateMigration, AStoredFalseWaitsForADaemonThatTakesIt) {
  MigrationScene scene("false");
  DaemonStatus team = Personal();
  team.standalone = false;
  DaemonStatus managed = Personal();
  managed.updateCheckManaged = true;
  DaemonStatus older = Personal();
  older.ctlVerbs = std::vector<std::string>{"status"};
  for (const DaemonStatus* waiting : {&team, &managed, &older}) {
    scene.migration->onStatus(*waiting);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(scene.writes(), 0u);
  EXPECT_TRUE(scene.kept());

  ASSERT_TRUE(scene.readUntilWrites(Personal(), 1));
  ASSERT_TRUE(WaitFor([&] { return !scene.kept(); }));
  EXPECT_FALSE(scene.daemon->writes[0].updateCheck);
  EXPECT_FALSE(scene.daemon->writes[0].usagePing);  // the daemon's own value, unchanged
  EXPECT_EQ(scene.refreshes, 1);
}

TEST(LegacyAutoUpdateMigration, ARefusalIsLoggedOncePerTextAndTriedAgain) {
  LogLines log;
  MigrationScene scene("false");
  scene.daemon->replies = {Refused("E_BUSY", "try later"), Refused("E_BUSY", "try later"),
                           Refused("E_STORE", "write failed"), Refused("E_BUSY", "try later")};
  ASSERT_TRUE(scene.readUntilWrites(Personal(), 5));
  ASSERT_TRUE(WaitFor([&] { return !scene.kept(); }));
  EXPECT_EQ(log.count("autoUpdate migration: daemon refused: E_BUSY try later"), 2u);
  EXPECT_EQ(log.count("autoUpdate migration: daemon refused: E_STORE write failed"), 1u);
  EXPECT_EQ(log.count("autoUpdate migration"), 3u);
  EXPECT_EQ(scene.refreshes, 1);
}

}  // namespace
}  // namespace vantorell::menu
