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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "VantorellMenu/Authorization/AuthorizationHelper.h"
#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/CtlClient/InitAppListClient.h"
#include "VantorellMenu/CtlClient/WatchAppListClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Authorization/AuthorityAuthorizationServices.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/unix_socket.h"

namespace vantorell::menu {
namespace {

using namespace std::chrono_literals;

// One line to the Endpoint Security simulator's injection socket, its answer.
std::string Inject(const std::string& path, const std::string& line) {
  std::string reply = testsupport::ExchangeOverUnixSocket(path, line + "\n");
  const size_t nl = reply.find('\n');
  return nl == std::string::npos ? reply : reply.substr(0, nl);
}

const char kDenySecrets[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

class AppAgainstDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTempDir("/tmp/menu-d-");
    ::chmod(root_.c_str(), 0755);
    for (const char* d : {"/state", "/logs", "/var/run/vantorell"}) std::filesystem::create_directories(root_ + d);
    for (const char* d : {"/var", "/var/run", "/var/run/vantorell"}) ::chmod((root_ + d).c_str(), 0755);
    std::ofstream(root_ + "/state/applist_local_policy.json") << kDenySecrets;
    // The application finds both sockets at their built-in places.
    ::setenv("VANTORELL_ROOT", root_.c_str(), 1);
    es_ = root_ + "/es.sock";
    std::ofstream(root_ + "/orvane.conf") << "edition=personal\n"
                                          << "db_path=" << root_ << "/state/orvane.db\n"
                                          << "log_file=" << root_ << "/logs/orvaned.log\n"
                                          << "socket_path=" << CtlClient::defaultSocketPath() << "\n"
                                          << "announcements_check_enabled=0\n"
                                          << "usage_ping_enabled=0\n"
                                          << "es_simulator_socket=" << es_ << "\n";
    authority_ = testsupport::SpawnChild({{AUTHORITY_FIXTURE_PATH, "--socket", mac::DefaultAuthoritySocketPath(),
                                           "--accept", std::to_string(::getuid()) + ":menu-pw"},
                                          std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                          root_ + "/authority.err",
                                          true});
    ASSERT_GT(authority_, 0);
    daemon_ = testsupport::SpawnChild({{ORVANED_PATH, "--config", root_ + "/orvane.conf"},
                                       std::vector<std::string>{"VANTORELL_ROOT=" + root_, "PATH=/usr/bin:/bin"},
                                       root_ + "/orvaned.err",
                                       true});
    ASSERT_GT(daemon_, 0);
    const bool up = testsupport::PollUntil(
        [] {
          try {
            return CtlClient(CtlClient::defaultSocketPath()).getLocalPolicy().ok &&
                   ::access(mac::DefaultAuthoritySocketPath().c_str(), F_OK) == 0;
          } catch (const std::exception&) {
            return false;
          }
        },
        10s);
    ASSERT_TRUE(up) << testsupport::ReadFileText(root_ + "/orvaned.err");
  }

  void TearDown() override {
    for (pid_t pid : {daemon_, authority_}) {
      if (pid > 0) testsupport::KillChild(pid);
    }
    testsupport::RemoveTree(root_);
  }

  std::string root_, es_;
  pid_t daemon_ = -1, authority_ = -1;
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
  EXPECT_NE(Inject(es_, R"({"type":"AUTH_EXEC","process":)" + agent + R"(,"target":)" + agent + R"(,"args":["claude"]})"),
            "<connect failed>");
  EXPECT_EQ(Inject(es_, R"({"type":"AUTH_OPEN","fflag":3,"process":)" + agent + R"(,"file":"/secret/key"})"),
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

// The other read verbs the application's clients speak decode as well; a
// table that the daemon answers "not available" is the clients' own error.
TEST_F(AppAgainstDaemon, OtherReadVerbsDecode) {
  CtlClient client(CtlClient::defaultSocketPath());
  try {  // root asks and nobody is at the console: the daemon's own failure
    client.getOnboardingInfo();
    ADD_FAILURE() << "onboarding info without a console user";
  } catch (const CtlError& e) {
    EXPECT_EQ(e.message(), "no console user");
  }
  EXPECT_NO_THROW(client.listPickableProcesses());
  EXPECT_NO_THROW(client.analyzeNoise("file"));
  EXPECT_NO_THROW(client.getBreakGlassStatus());
  EXPECT_NO_THROW(client.getMergedPolicy());
  EXPECT_NO_THROW(client.getOlderEvents(10, 1000000));
  EXPECT_FALSE(InitAppListClient(client).fetch().entries.empty());
  EXPECT_NO_THROW(WatchAppListClient(client).fetch());
  try {
    VolumesClient(client).fetch();
  } catch (const TableClientError& e) {
    EXPECT_EQ(e.errorCase(), TableClientError::Case::tableUnavailable) << e.what();
  }
}

}  // namespace
}  // namespace vantorell::menu
