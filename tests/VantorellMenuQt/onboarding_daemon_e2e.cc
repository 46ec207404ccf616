// The first-run wizard and the onboarding coordinator against the real
// orvaned on a temporary root beside the fixture authority: Finish turns the
// daemon's starter and the user's choices into the next saved version; the
// coordinator opens the wizard for a fresh personal install and never asks a
// team installation for its policy.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include <QLabel>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/NetworkFilter/NetworkFilterFirstRunCoordinator.h"
#include "VantorellMenu/Onboarding/OnboardingCoordinator.h"
#include "VantorellMenu/Onboarding/OnboardingWizardModel.h"
#include "VantorellMenu/Preferences/PreferencesStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/StatusViewModel.h"
#include "VantorellMenu/ViewModels/SystemExtensionState.h"
#include "VantorellMenu/Views/Onboarding/OnboardingWizardPages.h"
#include "support/DaemonScene.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;
using namespace std::chrono_literals;

// The console user whose home the daemon reports: an account every Debian
// system has.
constexpr uint32_t kConsoleUid = 65534;

// A saved policy at version 0 with no rules, the state the wizard treats as a fresh install.
const char kSaved[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
// Two deny rules in one group. Their order matters to the first test, which expects deny-ssh at
// index 0 and deny-aws at index 1 of the saved policy.
const char kStarter[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","no_event":false,"enabled":true,)"
    R"("vendor_group":"sensitive-home-dirs","vendor_group_label":"Sensitive locations"},)"
    R"({"id":"deny-aws","path":"/Users/*/.aws/**","operation":"any","action":"deny","no_event":false,"enabled":true,)"
    R"("vendor_group":"sensitive-home-dirs","vendor_group_label":"Sensitive locations"}],)"
    R"("network_rules":[],"agents":[]})";

TEST(OnboardingAgainstDaemon, FinishSavesTheStarterWithTheUsersChoices) {
  // getpwuid returns storage that a later call may overwrite, so the home path is copied into a
  // string straight away. A system without this account skips the test instead of failing it.
  struct passwd* console = ::getpwuid(kConsoleUid);
  if (!console || !console->pw_dir) GTEST_SKIP() << "no account " << kConsoleUid;
  const std::string home = console->pw_dir;

  testsupport::RealDaemon::Options options;
  options.local_policy = kSaved;
  testsupport::RealDaemon daemon(options);
  // The starter is put in the state directory before the daemon starts, so it is there whenever
  // the daemon looks for it.
  testsupport::WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
  daemon.SetConsoleUser(kConsoleUid);
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  // Clears the variable on every way out, including an early return from a failed ASSERT.
  // Otherwise later tests in the same process would look for their daemon under this test's root.
  struct Unset {
    ~Unset() { ::unsetenv("VANTORELL_ROOT"); }
  } unset;
  // The authority is given this process's own uid with a password, and the prompt callback below
  // answers with the same one. If the two differ, the save is not authorised and Finish cannot
  // succeed.
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  PolicyViewModel::Options policyOptions;
  policyOptions.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(),
      [](const std::string&) -> std::optional<std::string> { return std::string("menu-pw"); });
  PolicyViewModel policy(policyOptions);
  PreferencesStore prefs(daemon.root() + "/prefs.json");
  // The model reads through its own client but saves through the policy view model. It refers to
  // both policy and prefs, which are declared earlier and so outlive it.
  OnboardingWizardModel model(std::make_shared<CtlClient>(CtlClient::defaultSocketPath()),
                              std::make_shared<PolicyViewModelSaver>(policy), prefs);
  int closes = 0;
  model.setOnClose([&] { ++closes; });

  model.load();
  // Waits for the phase to leave loading, not for it to become ready. A failed load then ends the
  // wait at once, and the next line prints its message instead of a bare timeout.
  ASSERT_TRUE(WaitFor([&] { return model.phase().kind != OnboardingWizardModel::Phase::Kind::loading; }, 20s));
  ASSERT_EQ(model.phase().kind, OnboardingWizardModel::Phase::Kind::ready) << model.phase().message;
  ASSERT_FALSE(model.starterMissing());
  EXPECT_TRUE(model.isCatalogOn("deny-aws"));
  // Read from the daemon before anything is changed, so the later check is on the step of one and
  // not on a fixed version number.
  const int64_t before = CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy().version;

  model.setCatalogEnabled("deny-aws", false);
  const std::string folder = home + "/projects/app";
  ASSERT_TRUE(model.addProjectFolders({folder + "/"}).empty());
  bool done = false;
  model.finish([&] { done = true; });
  // The callback says only that Finish has ended. Whether it worked is in the phase, which is
  // checked next along with any error from the view model.
  ASSERT_TRUE(WaitFor([&] { return done; }, 30s));
  ASSERT_EQ(model.phase().kind, OnboardingWizardModel::Phase::Kind::finished)
      << model.phase().message << (policy.lastError() ? policy.lastError()->message : "");
  EXPECT_EQ(closes, 1);

  // A new client asks the daemon itself, so the checks below are on what was stored and not on
  // what the model believes it sent.
  const GetLocalPolicyResponse live = CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy();
  // One step up means that the starter and the user's choices went in together, in a single save.
  EXPECT_EQ(live.version, before + 1);
  // Two starter rules plus one allow for the project folder.
  ASSERT_EQ(live.policy.fileRules.size(), 3u);
  EXPECT_EQ(live.policy.fileRules[1].id, "deny-aws");
  // A starter rule that the user switches off is kept in the policy as disabled; it is not left
  // out.
  EXPECT_FALSE(live.policy.fileRules[1].enabled);
  EXPECT_TRUE(live.policy.fileRules[0].enabled);
  // The project folder's allow stands last, behind the starter's denies.
  const FileRule& allow = live.policy.fileRules.back();
  EXPECT_EQ(allow.path, folder + "/**");
  EXPECT_EQ(allow.action, RuleAction::allow);
  EXPECT_TRUE(allow.noEvent);
  ASSERT_TRUE(allow.vendorGroup);
  // The group id differs from run to run, so its form is checked: "user:" and sixteen lower-case
  // hex digits.
  EXPECT_TRUE(std::regex_match(*allow.vendorGroup, std::regex("user:[0-9a-f]{16}"))) << *allow.vendorGroup;
  EXPECT_EQ(allow.vendorGroupLabel, "Project folders");

  // Stored under the preference's full key.
  PreferencesStore reread(daemon.root() + "/prefs.json");
  // Read through a second store on the same file, which shows that the value reached the disk.
  // Comparing with an optional keeps a missing key apart from a stored false.
  EXPECT_EQ(reread.boolean("com.brantova.orvane.menu.prefs.onboardingDone"), std::optional<bool>(true));
}

// Without starter rules the last page says what Finish builds on: the saved
// rules as they are, or, with none saved, only what was chosen (or nothing,
// so the tools run with no rules until some are added).
TEST(OnboardingAgainstDaemon, TheLastPageSaysWhatFinishKeepsWithoutAStarter) {
  struct passwd* console = ::getpwuid(kConsoleUid);
  if (!console || !console->pw_dir) GTEST_SKIP() << "no account " << kConsoleUid;
  const std::string home = console->pw_dir;
  // The same shape as kSaved but with one file rule, which is what moves the page from "nothing
  // saved" to "keeps the saved rules".
  const std::string oneRule =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"mine","path":"/Users/*/notes/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
      R"("network_rules":[],"agents":[]})";
  // Saved rules and a fresh choice are what decide the sentence: with saved rules it speaks of
  // those, without them it depends on whether something was chosen.
  struct Case {
    const char* name;
    std::string saved;
    bool choosesADeny;
    const char* says;
  } cases[] = {
      {"saved rules", oneRule, false, OnboardingWizardModel::kNoStarterKeepsSaved},
      {"no rules, one chosen", kSaved, true, OnboardingWizardModel::kNoStarterOnlyChosen},
      {"no rules at all", kSaved, false, OnboardingWizardModel::kNoStarterNoRules},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RealDaemon::Options options;
    options.local_policy = c.saved;
    // Every case gets its own daemon and root, so neither rules nor preferences carry over. The
    // environment variable is set and cleared inside the loop for the same reason.
    testsupport::RealDaemon daemon(options);  // no starter rules file
    daemon.SetConsoleUser(kConsoleUid);
    ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
    struct Unset {
      ~Unset() { ::unsetenv("VANTORELL_ROOT"); }
    } unset;
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    // Default options are enough because this test never saves: loading and showing the page need
    // no authorization, and no authority is started.
    PolicyViewModel policy;
    PreferencesStore prefs(daemon.root() + "/prefs.json");
    OnboardingWizardModel model(std::make_shared<CtlClient>(CtlClient::defaultSocketPath()),
                                std::make_shared<PolicyViewModelSaver>(policy), prefs);
    model.load();
    ASSERT_TRUE(WaitFor([&] { return model.phase().kind != OnboardingWizardModel::Phase::Kind::loading; }, 20s));
    ASSERT_EQ(model.phase().kind, OnboardingWizardModel::Phase::Kind::ready) << model.phase().message;
    ASSERT_TRUE(model.starterMissing());
    if (c.choosesADeny) {
      ASSERT_TRUE(model.addDenies({home + "/private/"}).empty());
    }
    // The page and the chosen block are in place before the widget is built, so its first text
    // already reflects them.
    model.setPage(OnboardingWizardModel::Page::done);
    OnboardingDonePage page(model, ThemePalette(tokens::Scheme::light));
    // Found by object name, so the test depends on that name and not on where the label sits in
    // the layout.
    QLabel* line = page.findChild<QLabel*>("noStarterBase");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text().toStdString(), c.says);
  }
}

// The last page's sentence follows the saved rules as the save's answer
// leaves them: once the chosen block is saved there are saved rules, and the
// page no longer says there are none.
TEST(OnboardingAgainstDaemon, TheLastPageSentenceFollowsTheSave) {
  struct passwd* console = ::getpwuid(kConsoleUid);
  if (!console || !console->pw_dir) GTEST_SKIP() << "no account " << kConsoleUid;
  const std::string home = console->pw_dir;
  testsupport::RealDaemon::Options options;
  options.local_policy = kSaved;
  testsupport::RealDaemon daemon(options);  // no starter rules file
  daemon.SetConsoleUser(kConsoleUid);
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("VANTORELL_ROOT"); }
  } unset;
  // Unlike the test above, this one does save, so it needs the authority and the matching
  // password.
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  PolicyViewModel::Options policyOptions;
  policyOptions.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(),
      [](const std::string&) -> std::optional<std::string> { return std::string("menu-pw"); });
  PolicyViewModel policy(policyOptions);
  PreferencesStore prefs(daemon.root() + "/prefs.json");
  OnboardingWizardModel model(std::make_shared<CtlClient>(CtlClient::defaultSocketPath()),
                              std::make_shared<PolicyViewModelSaver>(policy), prefs);
  // Finish calls the close handler when it succeeds. An empty one leaves the page standing, so its
  // sentence can be read after the save.
  model.setOnClose([] {});
  model.load();
  ASSERT_TRUE(WaitFor([&] { return model.phase().kind != OnboardingWizardModel::Phase::Kind::loading; }, 20s));
  ASSERT_EQ(model.phase().kind, OnboardingWizardModel::Phase::Kind::ready) << model.phase().message;
  ASSERT_TRUE(model.starterMissing());
  ASSERT_TRUE(model.addDenies({home + "/private/"}).empty());
  model.setPage(OnboardingWizardModel::Page::done);
  OnboardingDonePage page(model, ThemePalette(tokens::Scheme::light));
  // Looks the label up on each call, because the page may change its content when the save ends. A
  // missing label gives a text that fails the comparison instead of a null pointer.
  auto said = [&] {
    QLabel* line = page.findChild<QLabel*>("noStarterBase");
    return line ? line->text().toStdString() : std::string();
  };
  EXPECT_EQ(said(), OnboardingWizardModel::kNoStarterOnlyChosen);

  bool done = false;
  model.finish([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }, 30s));
  ASSERT_EQ(model.phase().kind, OnboardingWizardModel::Phase::Kind::finished)
      << model.phase().message << (policy.lastError() ? policy.lastError()->message : "");
  // Makes sure that the daemon really holds a file rule now, so the new sentence is checked
  // against a true state.
  ASSERT_FALSE(CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy().policy.fileRules.empty());
  // The same page object as before the save: the sentence has to change in place, without the page
  // being built again.
  EXPECT_EQ(said(), OnboardingWizardModel::kNoStarterKeepsSaved);
}

TEST(OnboardingAgainstDaemon, CoordinatorOpensTheWizardOnceForVersionZero) {
  testsupport::RealDaemon::Options options;
  options.local_policy = kSaved;
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  std::vector<std::string> log;
  // The sink writes into `log` by reference, so it must be gone before `log` is.
  AppLogSink previous = SetAppLogSink([&](const std::string& line) { log.push_back(line); });
  // Puts the earlier sink back on any exit. It is declared after `log` and before the coordinator,
  // so the coordinator is destroyed first, then the sink is swapped, then the vector goes.
  struct Restore {
    AppLogSink previous;
    ~Restore() { SetAppLogSink(previous); }
  } restore{previous};

  OnboardingCoordinator::Deps deps;
  // Personal, healthy, gate open: what a finished setup looks like.
  deps.inputs = [] { return OnboardingInputs{Edition::personal, true, true, "ok", false}; };
  // The inputs are fixed, but the version comes from the real daemon, whose saved policy is at
  // version 0. That answer is what makes the coordinator open the wizard.
  deps.fetchVersion = OnboardingCoordinator::versionFetcher(daemon.ctl_socket());
  // Short ticks, so that several more would fall into the extra wait below if the coordinator went
  // on ticking after it had finished.
  deps.tickIntervalMs = 10;
  OnboardingCoordinator coordinator(std::move(deps));
  int opens = 0;
  coordinator.setOpen([&] { ++opens; });
  coordinator.start();
  ASSERT_TRUE(WaitFor([&] { return coordinator.finished(); }, 20s));
  // Some more loop turns (six tick periods) change nothing.
  WaitFor([] { return false; }, 60ms);
  // Exactly one: a coordinator that had not stopped could have opened the wizard again in the
  // extra time.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Onboarding: opening the first-run wizard"), 1);
}

TEST(OnboardingAgainstDaemon, TeamEditionIsNeverAskedForItsPolicy) {
  // A fake daemon is used here because it records its requests, which is how the test can show
  // that one was never made.
  testing::DaemonScene scene;
  // "standalone":false is what makes this a team installation; the rest describes a healthy
  // daemon, so nothing else in the status holds the coordinator back.
  scene.setStatus(R"("standalone":false,"enforcement_active":true,"local_policy_status":"ok")");
  testsupport::TempDir dir;
  PreferencesStore prefs(dir / "prefs.json");
  StatusViewModel::Options statusOptions;
  statusOptions.socketPath = scene.socketPath();
  statusOptions.pollInterval = 10ms;
  StatusViewModel status(prefs, statusOptions);
  SystemExtensionState::Deps seDeps;
  // Stands in for the system tool and returns an empty result, so no extension counts as activated
  // and the gate starts closed.
  seDeps.runSystemextensionsctl = [] { return SystemExtensionState::ToolRun{}; };
  SystemExtensionState extension(seDeps);
  NetworkFilterFirstRunCoordinator filter(NetworkFilterFirstRunCoordinator::Steps{});
  status.start();
  // The live inputs are read from the status view model, so they mean something only after a first
  // successful poll.
  ASSERT_TRUE(WaitFor([&] { return status.health() == DaemonHealth::healthy; }, 20s));

  const OnboardingInputs live = OnboardingCoordinator::liveInputs(status, extension, filter, prefs);
  EXPECT_EQ(live.edition, Edition::team);
  EXPECT_TRUE(live.daemonReachable);
  EXPECT_FALSE(live.gateOpen);  // no activated extension on this platform
  EXPECT_EQ(live.localPolicyStatus, "ok");
  EXPECT_FALSE(live.onboardingDone);

  OnboardingCoordinator::Deps deps;
  // The gate is forced open while the rest stays live. Left closed, it could stop the coordinator
  // by itself, and the test would say nothing about the edition.
  deps.inputs = [&] {
    OnboardingInputs in = OnboardingCoordinator::liveInputs(status, extension, filter, prefs);
    in.gateOpen = true;  // as if the extension and the filter were approved
    return in;
  };
  deps.fetchVersion = OnboardingCoordinator::versionFetcher(scene.socketPath());
  OnboardingCoordinator coordinator(std::move(deps));
  int opens = 0;
  coordinator.setOpen([&] { ++opens; });
  // Ticks are run by hand, without start(), and each is waited for before the next. The callback
  // comes even when a tick has nothing to do.
  for (int i = 0; i < 3; ++i) {
    bool done = false;
    coordinator.tick([&] { done = true; });
    ASSERT_TRUE(WaitFor([&] { return done; }));
  }
  // Zero requests after three ended ticks: the edition is looked at before the policy is asked
  // for.
  EXPECT_EQ(scene.requestsFor("get_local_policy"), 0u);
  EXPECT_EQ(opens, 0);
  // A team edition does not end the coordinator; it just never opens the wizard while that edition
  // is reported.
  EXPECT_FALSE(coordinator.finished());
}

}  // namespace
}  // namespace vantorell::menu
