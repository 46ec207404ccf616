// The rule library views against the real orvaned on a temporary root, its
// catalogue served by the fake HTTPS server and the policy-write right from
// the fixture authority: "Get latest rules" ends "Done.", the popover's
// notice lists the group the download added, and the policy the editor reads
// holds that group's rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "VantorellMenu/ViewModels/RuleLibraryCopy.h"
#include "VantorellMenu/ViewModels/RuleLibraryNoticeModel.h"
#include "VantorellMenu/ViewModels/RuleLibraryViewModel.h"
#include "support/DaemonScene.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

const char kPath[] = "/api/personal/rule-library-macos";

std::string Rule(const std::string& id, const std::string& path) {
  return R"({"id":")" + id + R"(","path":")" + path +
         R"(","operation":"any","action":"deny","no_event":false,"enabled":true})";
}

// The real daemon with the fake catalogue server, and the application's
// policy and rule library models on it. `state`, when given, is the rule
// library's state file as the daemon finds it.
struct LibraryAgainstDaemon {
  explicit LibraryAgainstDaemon(const std::string& state = "") {
    std::string error;
    server = testsupport::FakeHttpsServer::Start(&error);
    EXPECT_TRUE(server) << error;
    if (!server) return;
    server->Script(
        kPath, {testsupport::FakeAnswer(
                   200, R"({"schema":1,"published_at":"2026-12-01T00:00:00Z","groups":[{"key":"cloud-keys",)"
                        R"("label":"Cloud keys","list":"file_rules","min_client_version":"1.0.0","rules":[)" +
                            Rule("ck-gcloud", "/Users/*/.config/gcloud/**") + "," + Rule("ck-aws", "/Users/*/.aws/**") +
                            "]}]}")});
    testsupport::RealDaemon::Options options;
    options.local_policy =
        R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],"network_rules":[],"agents":[]})";
    options.extra_config =
        "rule_library_url=" + server->base_url() + kPath + "\ntls_ca_file=" + server->ca_file() + "\n";
    daemon = std::make_unique<testsupport::RealDaemon>(options);
    if (!state.empty()) testsupport::WriteFileText(daemon->state() + "/rule_library.json", state);
    ::setenv("VANTORELL_ROOT", daemon->root().c_str(), 1);
    EXPECT_TRUE(daemon->StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    EXPECT_TRUE(daemon->Start()) << daemon->log();

    auto services = std::make_shared<mac::AuthorityAuthorizationServices>(
        std::make_shared<mac::AuthorityClient>(),
        [](const std::string&) -> std::optional<std::string> { return std::string("menu-pw"); });
    PolicyViewModel::Options policyOptions;
    policyOptions.socketPath = daemon->ctl_socket();
    policy = std::make_unique<PolicyViewModel>(policyOptions);
    // The job is polled every 10 ms rather than the app's half second: the
    // daemon runs it in a few milliseconds, the poll would otherwise dominate.
    RuleLibraryClient::Timing timing;
    timing.pollIntervalNanos = 10'000'000;
    auto client = std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(daemon->ctl_socket()), timing);
    library = std::make_unique<RuleLibraryViewModel>(
        client, *policy, [services] { return RuleLibraryViewModel::liveAuthorize(services); });
  }
  ~LibraryAgainstDaemon() { ::unsetenv("VANTORELL_ROOT"); }

  std::unique_ptr<testsupport::FakeHttpsServer> server;
  std::unique_ptr<testsupport::RealDaemon> daemon;
  std::unique_ptr<PolicyViewModel> policy;
  std::unique_ptr<RuleLibraryViewModel> library;
};

TEST(RuleLibraryAgainstDaemon, FetchAddsTheGroupAndTheNoticeNamesIt) {
  LibraryAgainstDaemon scene;
  ASSERT_TRUE(scene.library);
  testsupport::RealDaemon& daemon = *scene.daemon;
  PolicyViewModel& policy = *scene.policy;
  RuleLibraryViewModel& library = *scene.library;

  bool loaded = false;
  library.load([&] { loaded = true; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 20s));
  ASSERT_TRUE(library.state());
  EXPECT_TRUE(library.state()->fetchedAt.empty());

  bool fetched = false;
  library.fetch([&] { fetched = true; });
  ASSERT_TRUE(WaitFor([&] { return fetched; }, 40s));
  ASSERT_TRUE(library.note());
  EXPECT_EQ(library.note()->text, "Done.") << daemon.log();
  ASSERT_TRUE(library.state());
  ASSERT_EQ(library.state()->groups.size(), 1u);
  EXPECT_EQ(library.state()->groups[0].label, "Cloud keys");
  EXPECT_TRUE(library.state()->groups[0].added);
  EXPECT_FALSE(library.state()->fetchedAt.empty());

  // The editor's policy, re-read after the job, carries the group's rules.
  ASSERT_EQ(policy.localPolicy()->fileRules.size(), 2u);
  EXPECT_EQ(policy.localPolicy()->fileRules[0].vendorGroupLabel, std::optional<std::string>("Cloud keys"));

  RuleLibraryNoticeModel notice(std::make_shared<RuleLibraryClient>(std::make_shared<CtlClient>(daemon.ctl_socket())));
  bool read = false;
  notice.load(true, [&] { read = true; });
  ASSERT_TRUE(WaitFor([&] { return read; }, 20s));
  EXPECT_EQ(RuleLibraryNoticeModel::lines(notice.labels()), std::vector<std::string>{"Orvane added: Cloud keys"});

  bool dismissed = false;
  notice.dismiss([&] { dismissed = true; });
  ASSERT_TRUE(WaitFor([&] { return dismissed; }, 20s));
  read = false;
  notice.load(true, [&] { read = true; });
  ASSERT_TRUE(WaitFor([&] { return read; }, 20s));
  EXPECT_TRUE(notice.labels().empty());
}

// The daemon can't read the library's saved state: the view model holds no
// mode and the reason, a download is refused in the user's words, and
// choosing a mode starts afresh.
TEST(RuleLibraryAgainstDaemon, AStateTheDaemonCannotReadIsShownUntilAModeIsChosen) {
  LibraryAgainstDaemon scene(R"({"mode":"ignore","fetched_at":"","processed":["file_rules/ck-aws")");
  ASSERT_TRUE(scene.library);
  RuleLibraryViewModel& library = *scene.library;
  bool loaded = false;
  library.load([&] { loaded = true; });
  ASSERT_TRUE(WaitFor([&] { return loaded; }, 20s));
  ASSERT_TRUE(library.state());
  EXPECT_FALSE(library.state()->mode);
  ASSERT_TRUE(library.state()->unreadable);
  EXPECT_EQ(*library.state()->unreadable, "rule library state is not valid JSON");

  bool fetched = false;
  library.fetch([&] { fetched = true; });
  ASSERT_TRUE(WaitFor([&] { return fetched; }, 40s));
  ASSERT_TRUE(library.note());
  EXPECT_EQ(library.note()->text, RuleLibraryCopy::reasonMessage("state_unreadable", RuleLibraryVerb::fetch, ""));
  EXPECT_TRUE(scene.server->Requests(kPath).empty());

  bool chosen = false;
  library.setMode(RuleLibraryMode::ignore, [&] { chosen = true; });
  ASSERT_TRUE(WaitFor([&] { return chosen; }, 40s));
  ASSERT_TRUE(library.note());
  EXPECT_EQ(library.note()->text, "Done.") << scene.daemon->log();
  ASSERT_TRUE(library.state());
  EXPECT_EQ(library.state()->mode, RuleLibraryMode::ignore);
  EXPECT_FALSE(library.state()->unreadable);
}

}  // namespace
}  // namespace vantorell::menu
