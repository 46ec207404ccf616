// The application's client against the real orvaned on a temporary root,
// beside the fixture authority: every reply of the main road decodes into
// its record, a tail delivers a stored decision as an AgentEvent, and a
// policy saved with a right obtained through the application's
// authorization services gets a new version.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/InitAppListClient.h"
#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using namespace std::chrono_literals;

const char kDenySecrets[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

testsupport::RealDaemon::Options DaemonOptions() {
  testsupport::RealDaemon::Options options;
  options.local_policy = kDenySecrets;
  return options;
}

class AppAgainstDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application finds the control and authority sockets at their
    // built-in places under the daemon's root.
    ::setenv("VANTORELL_ROOT", daemon_.root().c_str(), 1);
    ASSERT_EQ(CtlClient::defaultSocketPath(), daemon_.ctl_socket());
    ASSERT_EQ(mac::DefaultAuthoritySocketPath(), daemon_.authority_socket());
    ASSERT_TRUE(daemon_.StartFixtureAuthority({std::to_string(::getuid()) + ":menu-pw"}));
    ASSERT_TRUE(daemon_.Start()) << daemon_.log();
  }

  void TearDown() override { ::unsetenv("VANTORELL_ROOT"); }

  std::string Inject(const std::string& line) { return daemon_.Inject(line); }

  testsupport::RealDaemon daemon_{DaemonOptions()};
};

TEST_F(AppAgainstDaemon, MainRoadDecodesAndASavedPolicyGetsANewVersion) {
  CtlClient client(CtlClient::defaultSocketPath());

  const DaemonStatus status = DaemonStatus::decodeReply(client.send(CtlRequest{"status", std::nullopt}));
  EXPECT_FALSE(status.deviceUID.empty());
  EXPECT_TRUE(status.standalone);
  ASSERT_TRUE(status.ctlVerbs.has_value());

  const GetLocalPolicyResponse before = client.getLocalPolicy();
  ASSERT_TRUE(before.ok);
  ASSERT_EQ(before.policy.fileRules.size(), 1u);

  // The right comes through the application's authorization seam, with the
  // password the prompt collects; the authority checks it.
  std::atomic<int> prompts{0};
  auto services = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(), [&prompts](const std::string& right) -> std::optional<std::string> {
        ++prompts;
        EXPECT_EQ(right, kPolicyWriteRight);
        return std::string("menu-pw");
      });
  std::unique_ptr<PolicyWriteAuth> auth = AuthorizationHelper::requestPolicyWriteRef(services);
  ASSERT_TRUE(auth);
  EXPECT_EQ(prompts.load(), 1);
  EXPECT_EQ(auth->base64Encoded().size(), 44u);

  LocalPolicy edited = before.policy;
  edited.processRules.clear();
  const SetLocalPolicyResponse saved = client.setLocalPolicy(edited, before.version, true, auth->base64Encoded());
  ASSERT_TRUE(saved.ok) << saved.error.value_or("") << " " << saved.code.value_or("");
  ASSERT_TRUE(saved.version.has_value());
  EXPECT_EQ(*saved.version, before.version + 1);
  EXPECT_EQ(client.getLocalPolicy().version, before.version + 1);

  // A stale expected version is the daemon's conflict, decoded as such.
  const SetLocalPolicyResponse stale = client.setLocalPolicy(edited, before.version, true, auth->base64Encoded());
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.code.value_or(""), "E_VERSION_CONFLICT");
  EXPECT_EQ(stale.current_version.value_or(-1), before.version + 1);

  // A password the authority refuses yields no right and sends nothing.
  auto refused = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(), [](const std::string&) { return std::optional<std::string>("wrong"); });
  EXPECT_THROW(AuthorizationHelper::requestPolicyWriteRef(refused), AuthorizationError);
}

TEST_F(AppAgainstDaemon, TailDeliversAStoredDecisionThatGetEventsLists) {
  CtlClient client(CtlClient::defaultSocketPath());
  CancellationToken cancel;
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::vector<AgentEvent> seen;
  std::string failure;
  std::thread tail([&] {
    try {
      client.tailEvents(
          cancel,
          [&] {
            std::lock_guard<std::mutex> lock(mu);
            ready = true;
            cv.notify_all();
          },
          [&](const AgentEvent& event) {
            std::lock_guard<std::mutex> lock(mu);
            seen.push_back(event);
            cv.notify_all();
          });
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mu);
      failure = e.what();
      cv.notify_all();
    }
  });
  auto target_seen = [&] {
    for (const AgentEvent& e : seen) {
      if (e.targetPath == "/secret/key") return true;
    }
    return false;
  };
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return ready || !failure.empty(); }));
    ASSERT_TRUE(failure.empty()) << failure;
  }

  const std::string agent =
      R"({"pid":3999001,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";
  EXPECT_NE(Inject(R"({"type":"AUTH_EXEC","process":)" + agent + R"(,"target":)" + agent + R"(,"args":["claude"]})"),
            "<connect failed>");
  EXPECT_EQ(Inject(R"({"type":"AUTH_OPEN","fflag":3,"process":)" + agent + R"(,"file":"/secret/key"})"),
            R"({"answer":"flags","flags":0,"cache":false,"from_cache":false})");
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return target_seen() || !failure.empty(); })) << failure;
  }
  cancel.cancel();
  tail.join();
  ASSERT_TRUE(failure.empty()) << failure;

  int64_t tailed_id = 0;
  for (const AgentEvent& e : seen) {
    if (e.targetPath != "/secret/key") continue;
    EXPECT_EQ(e.action, "denied");
    tailed_id = e.id;
  }
  ASSERT_GT(tailed_id, 0);

  const EventsResponse page = client.getEvents(50, std::nullopt, std::string("/secret/key"));
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].id, tailed_id);
  EXPECT_EQ(page.total, 1);
  EXPECT_FALSE(page.hasMore);
  // The whole newest page decodes too, whatever else the daemon stored.
  EXPECT_GE(client.getEvents(500).events.size(), 1u);
}

// The other read verbs the application's clients speak decode into what
// this fresh daemon holds: one file rule, no events, no pause, no noise.
TEST_F(AppAgainstDaemon, OtherReadVerbsDecode) {
  CtlClient client(CtlClient::defaultSocketPath());
  try {  // root asks and nobody is at the console: the daemon's own failure
    client.getOnboardingInfo();
    ADD_FAILURE() << "onboarding info without a console user";
  } catch (const CtlError& e) {
    EXPECT_EQ(e.message(), "no console user");
  }
  EXPECT_TRUE(client.listPickableProcesses().ok);
  const AnalyzeNoiseResponse noise = client.analyzeNoise("file");
  EXPECT_EQ(noise.domain, "file");
  EXPECT_EQ(noise.total, 0);
  EXPECT_TRUE(noise.suggestions.empty());
  const BreakGlassStatusResponse glass = client.getBreakGlassStatus();
  EXPECT_TRUE(glass.ok);
  ASSERT_TRUE(glass.status.has_value());
  EXPECT_FALSE(glass.status->enabled);
  EXPECT_EQ(glass.admin_enabled, std::optional<bool>(true));
  const GetMergedPolicyResponse merged = client.getMergedPolicy();
  EXPECT_TRUE(merged.ok);
  ASSERT_TRUE(merged.merged.has_value());
  EXPECT_EQ(merged.merged->fileRules.size(), 1u);
  const OlderEventsResponse older = client.getOlderEvents(10, 1000000);
  EXPECT_TRUE(older.events.empty());
  EXPECT_FALSE(older.hasMore);
  EXPECT_FALSE(InitAppListClient(client).fetch().entries.empty());
  EXPECT_TRUE(WatchAppListClient(client).fetch().entries.empty());  // no AI tool runs
  // The volume table is built once the daemon has read the mounts; on Linux
  // every volume is of unknown kind.
  std::optional<VolumesResponse> volumes;
  testsupport::PollUntil(
      [&] {
        try {
          volumes = VolumesClient(client).fetch();
        } catch (const TableClientError& e) {
          EXPECT_EQ(e.errorCase(), TableClientError::Case::tableUnavailable) << e.what();
        }
        return volumes.has_value();
      },
      10s);
  ASSERT_TRUE(volumes.has_value());
  EXPECT_EQ(volumes->schemaVersion, 1);
  ASSERT_FALSE(volumes->mounts.empty());
  for (const VolumeMount& mount : volumes->mounts) EXPECT_EQ(mount.kind, VolumeKind::unknown) << mount.mountPoint;
}

// setBreakGlass decodes the real daemon's replies: a pause with its
// justification, the daemon's bound refusal, and the end of the pause.
TEST_F(AppAgainstDaemon, BreakGlassRepliesDecode) {
  CtlClient client(CtlClient::defaultSocketPath());
  auto services = std::make_shared<mac::AuthorityAuthorizationServices>(
      std::make_shared<mac::AuthorityClient>(), [](const std::string&) { return std::optional<std::string>("menu-pw"); });
  std::unique_ptr<PolicyWriteAuth> auth = AuthorizationHelper::requestPolicyWriteRef(services);
  ASSERT_TRUE(auth);

  const BreakGlassStatusResponse on = client.setBreakGlass(true, "incident 42", 600, true, auth->base64Encoded());
  EXPECT_TRUE(on.ok) << on.error.value_or("");
  ASSERT_TRUE(on.status.has_value());
  EXPECT_TRUE(on.status->enabled);
  EXPECT_EQ(on.status->justification, "incident 42");
  EXPECT_EQ(on.status->expiresAtUnix - on.status->enabledAtUnix, 600);
  EXPECT_EQ(on.admin_enabled, std::optional<bool>(true));
  EXPECT_TRUE(client.getBreakGlassStatus().status.value_or(BreakGlassStatus{}).enabled);

  const BreakGlassStatusResponse too_short = client.setBreakGlass(true, "j", 59, true, auth->base64Encoded());
  EXPECT_FALSE(too_short.ok);
  EXPECT_EQ(too_short.code, std::optional<std::string>("E_TTL_OUT_OF_RANGE"));
  EXPECT_EQ(too_short.error, std::optional<std::string>("ttl_seconds must be int [60, 86400]"));

  const BreakGlassStatusResponse off = client.setBreakGlass(false, "", 0, true, auth->base64Encoded());
  EXPECT_TRUE(off.ok) << off.error.value_or("");
  ASSERT_TRUE(off.status.has_value());
  EXPECT_EQ(*off.status, BreakGlassStatus{});
}

}  // namespace
}  // namespace vantorell::menu
