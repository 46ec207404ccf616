// Break glass on the main road: the dialog, the controller and the audit
// log against the real orvaned (Endpoint Security simulator on) beside the
// fixture authority, with a scripted user-presence prompt.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPlainTextEdit>

#include <rapidjson/document.h>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/Authorization/BreakGlassAuditLog.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/ViewModels/BreakGlassViewModel.h"
#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Modals/BreakGlassDialog.h"
#include "support/DaemonScene.h"
#include "support/ScriptedLAContext.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;

TEST(BreakGlassOnTheRealDaemon, PersonalPauseWithoutANoteIsStartedLoggedAndEnded) {
  testsupport::RealDaemon daemon;
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  testsupport::TempDir dir;
  PreferencesStore prefs(dir.path() + "/prefs.json");
  ScriptedLAContextFactory presence;
  presence.push({});
  presence.push({});
  BreakGlassViewModel::Options o;
  o.socketPath = daemon.ctl_socket();
  o.auth = std::make_shared<AuthSession>(presence.factory());
  o.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(), [](const std::string&) { return std::optional<std::string>("menu-pw"); });
  o.prefs = &prefs;
  o.auditLogPath = dir.path() + "/Application Support/Orvane/audit.log";
  BreakGlassViewModel vm(std::move(o));

  bool done = false;
  BreakGlassDialog dialog({Edition::personal, false, prefs.bgDefaultDurationSeconds(), prefs.bgMaxSessionSeconds()},
                          tokens::Scheme::light, [&](const std::string& justification, int64_t ttl) {
                            vm.enable(justification, ttl, [&] { done = true; });
                          });
  EXPECT_TRUE(dialog.justificationEditor()->toPlainText().isEmpty());
  ASSERT_EQ(dialog.submitButton()->text(), "Enable for 15 min");
  int64_t before = static_cast<int64_t>(::time(nullptr));
  dialog.submitButton()->click();
  ASSERT_TRUE(WaitFor([&] { return done; }, std::chrono::seconds(20)));
  ASSERT_FALSE(vm.lastError().has_value()) << *vm.lastError();
  EXPECT_TRUE(vm.status().enabled);
  EXPECT_TRUE(vm.countdownRunning());

  BreakGlassStatusResponse asked = CtlClient(daemon.ctl_socket()).getBreakGlassStatus();
  ASSERT_TRUE(asked.status);
  EXPECT_TRUE(asked.status->enabled);
  EXPECT_EQ(asked.status->justification, "(no note)");
  EXPECT_EQ(asked.status->expiresAtUnix - asked.status->enabledAtUnix, 900);
  EXPECT_GE(asked.status->enabledAtUnix, before);

  std::string log = testsupport::ReadFileText(dir.path() + "/Application Support/Orvane/audit.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  std::string line = log.substr(0, log.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto entry = BreakGlassAuditEntry::decode(line);
  ASSERT_TRUE(entry) << line;
  EXPECT_EQ(line.substr(0, 14), R"({"timestamp":")");
  EXPECT_EQ(line.substr(33),
            R"x(Z","action":"enable","justification":"(no note)","ttlSeconds":900,"succeeded":true})x");

  done = false;
  vm.endNow([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }, std::chrono::seconds(20)));
  ASSERT_FALSE(vm.lastError().has_value()) << *vm.lastError();
  EXPECT_FALSE(vm.status().enabled);
  EXPECT_FALSE(vm.countdownRunning());
  EXPECT_FALSE(CtlClient(daemon.ctl_socket()).getBreakGlassStatus().status->enabled);
  EXPECT_EQ(presence.record().prompts.size(), 2u);
  log = testsupport::ReadFileText(dir.path() + "/Application Support/Orvane/audit.log");
  EXPECT_NE(log.find(R"("action":"endNow","justification":"","ttlSeconds":0,"succeeded":true})"), std::string::npos);
  ::unsetenv("VANTORELL_ROOT");
}

}  // namespace
}  // namespace vantorell::menu
