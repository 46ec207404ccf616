// Break glass on the main road: the dialog, the controller and the audit
// log against the real orvaned (Endpoint Security simulator on) beside the
// fixture authority, with a scripted user-presence prompt.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>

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

// The real daemon beside the fixture authority, which knows the user's
// password "menu-pw".
class BreakGlassOnTheRealDaemon : public ::testing::Test {
 protected:
  // The root variable is set before either process starts and before a test builds its
  // AuthorityClient, which is given no path of its own. A failed ASSERT here makes gtest skip the
  // test body, though TearDown still runs.
  void SetUp() override {
    ::setenv("VANTORELL_ROOT", daemon_.root().c_str(), 1);
    // Each entry is "uid:password" for the user running the test, so uid 501 gives "501:menu-pw".
    ASSERT_TRUE(daemon_.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon_.Start()) << daemon_.log();
  }
  void TearDown() override { ::unsetenv("VANTORELL_ROOT"); }

  // The controller as the application builds it, with `password` typed at
  // the authority's prompt; its audit log under the test's folder.
  BreakGlassViewModel::Options Controller(const std::string& password) {
    // `auth` stays unset here: a test either adds a scripted presence prompt or turns that
    // preference off.
    BreakGlassViewModel::Options o;
    o.socketPath = daemon_.ctl_socket();
    // The password is captured by value because the callback outlives this call. It always yields
    // a value, so this prompt is never cancelled.
    o.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
        std::make_shared<mac::AuthorityClient>(),
        [password](const std::string&) { return std::optional<std::string>(password); });
    // A raw pointer into the fixture, so a view model must not outlive the test body that builds
    // it.
    o.prefs = &prefs_;
    o.auditLogPath = dir_.path() + "/Application Support/Orvane/audit.log";
    return o;
  }

  // The break-glass dialog, its submit starting a pause on `vm`.
  std::unique_ptr<BreakGlassDialog> Dialog(BreakGlassViewModel& vm, bool& done) {
    // The durations are read from the preferences once, as the dialog is built. The submit
    // callback keeps references to `vm` and `done`, so both must be declared before the dialog and
    // destroyed after it.
    return std::make_unique<BreakGlassDialog>(
        BreakGlassDialog::Inputs{Edition::personal, false, prefs_.bgDefaultDurationSeconds(),
                                      prefs_.bgMaxSessionSeconds()},
        tokens::Scheme::light, [&vm, &done](const std::string& justification, int64_t ttl) {
          vm.enable(justification, ttl, [&done] { done = true; });
        });
  }

  testsupport::RealDaemon daemon_;
  testsupport::TempDir dir_;
  // Must stay declared after `dir_`, whose path its initialiser uses.
  PreferencesStore prefs_{dir_.path() + "/prefs.json"};
};

TEST_F(BreakGlassOnTheRealDaemon, PersonalPauseWithoutANoteIsStartedLoggedAndEnded) {
  ScriptedLAContextFactory presence;
  // One accepted prompt for the start and one for the end; the prompt count near the end of the
  // test checks that both were used.
  presence.push({});
  presence.push({});
  BreakGlassViewModel::Options o = Controller("menu-pw");
  o.auth = std::make_shared<AuthSession>(presence.factory());
  BreakGlassViewModel vm(std::move(o));

  bool done = false;
  std::unique_ptr<BreakGlassDialog> shown = Dialog(vm, done);
  BreakGlassDialog& dialog = *shown;
  EXPECT_TRUE(dialog.justificationEditor()->toPlainText().isEmpty());
  // The default of 900 seconds shown as minutes: 900 / 60 = 15.
  ASSERT_EQ(dialog.submitButton()->text(), "Enable for 15 min");
  // Taken before the click, in whole seconds, so the daemon's start time may equal it but not
  // precede it.
  int64_t before = static_cast<int64_t>(::time(nullptr));
  dialog.submitButton()->click();
  ASSERT_TRUE(WaitFor([&] { return done; }, std::chrono::seconds(20)));
  ASSERT_FALSE(vm.lastError().has_value()) << *vm.lastError();
  EXPECT_TRUE(vm.status().enabled);
  EXPECT_TRUE(vm.countdownRunning());

  // A separate client asks the daemon itself, so the pause is proved there and not just in the
  // view model's copy.
  BreakGlassStatusResponse asked = CtlClient(daemon_.ctl_socket()).getBreakGlassStatus();
  ASSERT_TRUE(asked.status);
  EXPECT_TRUE(asked.status->enabled);
  // The editor was left empty, so this text was filled in on the way to the daemon.
  EXPECT_EQ(asked.status->justification, "(no note)");
  EXPECT_EQ(asked.status->expiresAtUnix - asked.status->enabledAtUnix, 900);
  EXPECT_GE(asked.status->enabledAtUnix, before);

  std::string log = testsupport::ReadFileText(dir_.path() + "/Application Support/Orvane/audit.log");
  ASSERT_FALSE(log.empty());
  // Exactly one entry: the text ends in a newline, and none is left once that one is cut off.
  EXPECT_EQ(log.back(), '\n');
  std::string line = log.substr(0, log.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto entry = BreakGlassAuditEntry::decode(line);
  ASSERT_TRUE(entry) << line;
  EXPECT_EQ(line.substr(0, 14), R"({"timestamp":")");
  // The prefix takes 14 characters and a time to the second, YYYY-MM-DDTHH:MM:SS, takes 19, so the
  // rest starts at 33 with the Z. The raw string needs its x delimiter because the text itself
  // contains )" after the note.
  EXPECT_EQ(line.substr(33),
            R"x(Z","action":"enable","justification":"(no note)","ttlSeconds":900,"succeeded":true})x");

  // Reset first, or the wait below would return at once on the flag left by the start.
  done = false;
  vm.endNow([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }, std::chrono::seconds(20)));
  ASSERT_FALSE(vm.lastError().has_value()) << *vm.lastError();
  EXPECT_FALSE(vm.status().enabled);
  EXPECT_FALSE(vm.countdownRunning());
  EXPECT_FALSE(CtlClient(daemon_.ctl_socket()).getBreakGlassStatus().status->enabled);
  EXPECT_EQ(presence.record().prompts.size(), 2u);
  log = testsupport::ReadFileText(dir_.path() + "/Application Support/Orvane/audit.log");
  // The log now holds the start as well, so this searches for the entry's tail. An end is recorded
  // with an empty justification and a length of 0.
  EXPECT_NE(log.find(R"("action":"endNow","justification":"","ttlSeconds":0,"succeeded":true})"), std::string::npos);
}

// A wrong password at the authority: the header's error is a sentence, not
// the authority's code, nothing is paused and no audit entry is written.
TEST_F(BreakGlassOnTheRealDaemon, AWrongPasswordSaysSoInPlainWords) {
  // With no presence prompt scripted, this leaves the authority's password check as the step that
  // refuses.
  prefs_.setBgRequireTouchID(false);
  BreakGlassViewModel vm(Controller("not-the-password"));
  bool done = false;
  std::unique_ptr<BreakGlassDialog> dialog = Dialog(vm, done);
  dialog->show();
  QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return done; }, std::chrono::seconds(20)));
  EXPECT_EQ(vm.lastError().value_or(""), "Wrong password. Nothing was changed.");
  EXPECT_EQ(vm.attemptError(), vm.lastError());
  EXPECT_FALSE(vm.status().enabled);
  EXPECT_FALSE(CtlClient(daemon_.ctl_socket()).getBreakGlassStatus().status->enabled);
  // gtest builds a new fixture, and so a new folder, for each test, so a log found here could only
  // come from this attempt.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/Application Support/Orvane/audit.log"));
}

}  // namespace
}  // namespace vantorell::menu
