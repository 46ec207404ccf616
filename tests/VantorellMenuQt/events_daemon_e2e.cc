// The Events tab against the real orvaned on a temporary root beside the
// fixture authority: a denial injected through the Endpoint Security
// simulator appears in the open tab without a refresh, and deleting the
// history with a right from the authority empties it and resumes the tail.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/ViewModels/EventsViewModel.h"
#include "VantorellMenu/Views/Tabs/EventsTab.h"
#include "VantorellMenu/Views/Tabs/EventsTable.h"
#include "support/DaemonScene.h"
#include "support/ScriptedLAContext.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::WaitFor;

testsupport::RealDaemon::Options DenySecrets() {
  testsupport::RealDaemon::Options options;
  options.local_policy =
      R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
      R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
      R"("network_rules":[],"agents":[]})";
  return options;
}

bool Shows(const EventsTab& tab, const std::string& target) {
  for (const AgentEvent& e : tab.table()->model()->events()) {
    if (e.targetPath == target) return true;
  }
  return false;
}

TEST(EventsTabAgainstDaemon, LiveDenialThenDeletionAndTheTailResumes) {
  testsupport::RealDaemon daemon(DenySecrets());
  ::setenv("VANTORELL_ROOT", daemon.root().c_str(), 1);
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  ScriptedLAContextFactory prompts;
  prompts.push({});
  EventsViewModel::Options options;
  options.socketPath = CtlClient::defaultSocketPath();
  options.authContext = prompts.factory();
  options.authorization = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(), [](const std::string&) { return std::optional<std::string>("menu-pw"); });
  EventsViewModel vm(options);
  EventsTab tab(vm, nullptr, {});
  tab.resize(1000, 500);
  tab.show();
  ASSERT_TRUE(WaitFor([&] { return vm.isTailing() && vm.totalMatching().has_value(); }));

  const std::string agent =
      R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + agent + R"(,"target":)" + agent + R"(,"args":["claude"]})");
  daemon.Inject(R"({"type":"AUTH_OPEN","fflag":3,"process":)" + agent + R"(,"file":"/secret/key"})");
  ASSERT_TRUE(WaitFor([&] { return Shows(tab, "/secret/key"); })) << daemon.log();

  bool finished = false;
  std::optional<std::string> error;
  vm.deleteAllEventHistory([&](EventsViewModel::DeletionOutcome outcome) {
    error = std::move(outcome.error);
    finished = true;
  });
  ASSERT_TRUE(WaitFor([&] { return finished; }, std::chrono::seconds(20)));
  EXPECT_FALSE(error) << *error;
  EXPECT_FALSE(Shows(tab, "/secret/key"));
  EXPECT_TRUE(vm.isTailing());
  EXPECT_TRUE(vm.liveTailEnabled());
  ::unsetenv("VANTORELL_ROOT");
}

}  // namespace
}  // namespace vantorell::menu
