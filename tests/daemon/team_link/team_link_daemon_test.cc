// The real orvaned, enrolled in the team edition, against the fake management
// server over HTTPS with a throwaway CA: what a synced policy changes, what
// the upload pass sends and marks, what the protection report says, and the
// AI-tools report after the first sync.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "shared/protocol/network_state_digest.h"
#include "shared/protocol/policy_limits.h"
#include "tests/support/child_process.h"
#include "tests/support/enforce_query.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/kept_org_policy.h"
#include "tests/support/files.h"
#include "tests/support/json_fields.h"
#include "tests/support/over_bound_policy.h"
#include "tests/support/real_daemon.h"
#include "tests/support/team_daemon.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using testsupport::RealDaemon;

constexpr char kSyncPath[] = "/api/agent/sync-policy";
constexpr char kEventsPath[] = "/api/agent/report-events";
constexpr char kRollupsPath[] = "/api/agent/report-rollups";
constexpr char kAiToolsPath[] = "/api/agent/ai-tools";

// Keeps the daemon syncing at once again (the test build, as started here,
// waits a hundredth of the shipped 0-2 s after a long-poll offer): no policy
// in the reply.
const char kQuietReply[] = R"({"long_poll":{"max_wait":10}})";

// A known AI tool's process (by executable name). Its pid is this test's
// own: the daemon's periodic sweep (after every sync) forgets watched pids
// that are not alive, and a made-up pid would lose the tool between its exec
// and a later open.
std::string AgentProc() {
  return R"({"pid":)" + std::to_string(::getpid()) +
         R"(,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,"parent_pidversion":1})";
}

// `n` deny rules, each for one documentation address: a host name would
// have the daemon look it up (at start, one after another) in the machine's
// resolver, and the cap counts rules whatever they name.
std::string NetworkRules(int n, const std::string& prefix) {
  std::string rules;
  for (int i = 0; i < n; ++i) {
    if (i) rules += ",";
    rules += R"({"id":")" + prefix + std::to_string(i) + R"(","action":"deny","destinations":[{"ip":"192.0.2.)" +
             std::to_string(i) + R"("}]})";
  }
  return rules;
}

std::string OrgNetworkAcl(int n) { return R"({"default_action":"log","rules":[)" + NetworkRules(n, "org-") + "]}"; }

std::string LocalPolicy(int network_rules) {
  return R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
         R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
         R"("network_rules":[)" +
         NetworkRules(network_rules, "local-") + R"(],"agents":[]})";
}

std::string PolicyReply(int version, const std::string& agent_settings, const std::string& network_acl = "") {
  std::string reply = R"({"long_poll":{"max_wait":10},"policy":{"version":)" + std::to_string(version) +
                      R"(,"agent_settings":)" + agent_settings;
  if (!network_acl.empty()) reply += R"(,"network_acl":)" + network_acl;
  return reply + "}}";
}

// A sync reply with policy `version` whose other members are `members`.
FakeAnswer PolicyAnswer(int version, const std::string& members) {
  return FakeAnswer(200, R"({"long_poll":{"max_wait":10},"policy":{"version":)" + std::to_string(version) + "," +
                             members + "}}");
}

using testsupport::TextOf;

rapidjson::Document Parse(const std::string& text) { return testsupport::ParseJsonText(text); }

class TeamLinkTest : public testsupport::FakeHttpsServerSuite {
 protected:
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    if (HasFatalFailure()) return;
    server_->Script(kEventsPath, {FakeAnswer(200, "{}")});
    server_->Script(kRollupsPath, {FakeAnswer(200, "{}")});
    server_->Script(kAiToolsPath, {FakeAnswer(200, "{}")});
  }

  // An enrolled team daemon (token file "A") on a fresh root; the build whose
  // waits between syncs are short, so the tests wait on the answers.
  void StartDaemon(const std::string& local_policy = LocalPolicy(0), bool heartbeat_container = false,
                   bool enforce_socket = false) {
    RealDaemon::Options options;
    options.local_policy = local_policy;
    options.enforce_socket = enforce_socket;
    options.binary = testsupport::OrvanedQuickSyncPath();
    // Its waits between syncs cut a hundredfold: these tests run many rounds.
    options.extra_env = {"ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};
    options.extra_env.insert(options.extra_env.end(), extra_env_.begin(), extra_env_.end());
    daemon_ = std::make_unique<RealDaemon>(options);
    if (heartbeat_container) std::filesystem::create_directories(ContainerPath() + "/status");
    testsupport::EnrollInTeam(*daemon_, *server_);
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  }

  std::string ContainerPath() const {
    return daemon_->root() + "/var/root/Library/Group Containers/group.Q8MD4T7HXN.orvane.netfilter";
  }

  std::string Log() const { return daemon_->log(); }
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds limit = 15s) {
    return daemon_->WaitForLog(needle, limit);
  }
  // The last sync request the server saw, parsed.
  rapidjson::Document LastSync() {
    auto requests = server_->Requests(kSyncPath);
    return Parse(requests.empty() ? std::string() : requests.back().body);
  }
  // Waits for `count` more sync requests than now.
  bool WaitForMoreSyncs(size_t count = 2) {
    return server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + count, 20s);
  }

  // One value read from the daemon's database (a second connection; WAL).
  int64_t QueryInt(const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t value = -1;
    if (sqlite3_open_v2((daemon_->state() + "/orvane.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        value = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
  }
  // Runs statements on the daemon's database from outside.
  int Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2((daemon_->state() + "/orvane.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc;
  }
  bool WaitForQuery(const std::string& sql, int64_t expected) {
    return testsupport::PollUntil([&] { return QueryInt(sql) == expected; }, 15s, 10ms);
  }

  // Opens `path` from the AI tool's process; the simulator's answer line.
  std::string OpenFromAgent(const std::string& path, const std::string& args = "") {
    if (!exec_sent_) {
      const std::string exec = std::string(R"({"type":"AUTH_EXEC","process":)") + AgentProc() + R"(,"target":)" +
                               AgentProc() + R"(,"args":["claude")" + args + "]}";
      daemon_->Inject(exec);
      exec_sent_ = true;
    }
    return daemon_->Inject(std::string(R"({"type":"AUTH_OPEN","fflag":3,"process":)") + AgentProc() +
                           R"(,"file":")" + path + R"("})");
  }

  // The enforce-query socket's verdict (0 no objection, 1 deny, 2 logged)
  // on an exec (kind 1) or a read (kind 2); -1 without a reply.
  int EnforceVerdict(uint8_t kind, const std::string& first, const std::string& second) {
    return testsupport::EnforceQueryVerdict(daemon_->enforce_socket(), kind, first, second);
  }

  // The status reply, parsed.
  rapidjson::Document Status() { return Parse(daemon_->Request(R"({"cmd":"status"})")); }

  std::unique_ptr<RealDaemon> daemon_;
  std::vector<std::string> extra_env_;  // more environment for StartDaemon
  bool exec_sent_ = false;
};

// Settings sent without a working_mode are read as enforcing, with a
// warning; a policy without settings keeps the ones in force.
TEST_F(TeamLinkTest, SettingsWithoutAModeEnforce) {
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(1, R"({"working_mode":0})")), FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 1")) << Log();
  const std::string file_acl = R"("file_acl":{"default_action":"allow","rules":[]})";
  const struct {
    std::string members;
    int mode;
  } cases[] = {
      {R"("agent_settings":{"heartbeat_interval":60})", 1},
      {R"("agent_settings":{"working_mode":0})", 0},
      {file_acl, 0},  // no settings: the ones in force stay
      {R"("agent_settings":{})", 1},
      {file_acl, 1},
  };
  int version = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    server_->Script(kSyncPath, {PolicyAnswer(version, c.members), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(WaitForLog("Policy updated to version " + std::to_string(version))) << Log();
    EXPECT_EQ(Status()["working_mode"].GetInt(), c.mode);
    const std::string answer = OpenFromAgent("/secret/key");
    EXPECT_EQ(answer.find(R"("flags":0)") != std::string::npos, c.mode == 1) << answer;
    ++version;
  }
  EXPECT_TRUE(WaitForLog("Warning: the organisation's agent_settings carry no working_mode; enforcing")) << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// Settings without a mode enforce on every road that rebuilds them as the
// baseline of this device's override: the device's first sync (no override,
// cleared), an override applied on them, and the override withdrawn.
TEST_F(TeamLinkTest, SettingsWithoutAModeEnforceUnderAnOverride) {
  server_->Script(kSyncPath,
                  {FakeAnswer(200, PolicyReply(1, R"({"heartbeat_interval":60})")), FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  const struct {
    const char* road;
    std::string answer;  // empty: the first sync's
    std::string logged;
    size_t times;
  } roads[] = {
      {"the first sync clears the override", "", "Override cleared; baseline agent_settings restored", 1},
      {"an override without a mode",
       R"({"long_poll":{"max_wait":10},"override":{"version":2,"policy_json":{"heartbeat_interval":30}}})",
       "Override applied (version 2)", 1},
      {"the override withdrawn", R"({"long_poll":{"max_wait":10},"override":{"version":0}})",
       "Override cleared; baseline agent_settings restored", 2},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    if (!r.answer.empty()) server_->Script(kSyncPath, {FakeAnswer(200, r.answer), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog(r.logged, 15s, r.times)) << Log();
    EXPECT_EQ(Status()["working_mode"].GetInt(), 1);
    EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
  }
  EXPECT_EQ(daemon_->Stop(), 0);
}

// Settings sent with a wrong type or an unknown value are no settings: the
// ones in force stay (the deny stands, never learning mode in their place),
// one rejection row per version and reason goes to the server, and the
// version is not acknowledged, so the server sends it again. Cached
// settings that do not load leave the daemon enforcing from its start.
TEST_F(TeamLinkTest, AgentSettingsSentWrongKeepTheSettingsInForce) {
  const std::string in_force = R"({"working_mode":1,"break_glass_enabled":false})";
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(1, in_force)), FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 1")) << Log();

  const struct {
    const char* settings;
    const char* reason;
  } cases[] = {
      {R"({"working_mode":"1"})", "agent_settings: working_mode is a string; expected the integer 0 or 1"},
      {R"({"working_mode":3})", "agent_settings: working_mode is the number 3; expected the integer 0 or 1"},
      {R"({"working_mode":1,"break_glass_enabled":"no"})",
       "agent_settings: break_glass_enabled is a string; expected true or false"},
  };
  int version = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // Sent twice, as a server does with a version it was not told it holds.
    const FakeAnswer wrong(200, PolicyReply(version, c.settings));
    server_->Script(kSyncPath, {wrong, wrong, FakeAnswer(200, kQuietReply)});
    const std::string refused = "Policy version " + std::to_string(version) + " refused: " + c.reason;
    ASSERT_TRUE(daemon_->WaitForLog(refused, 15s, 2)) << Log();
    ASSERT_TRUE(WaitForMoreSyncs(1));
    EXPECT_EQ(LastSync()["policy_version"].GetInt(), 1);
    EXPECT_EQ(Status()["working_mode"].GetInt(), 1);
    const std::string org_policy = daemon_->Request(R"({"cmd":"get_org_policy"})");
    EXPECT_NE(org_policy.find(R"("agent_settings":)" + in_force), std::string::npos) << org_policy;
    EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
    EXPECT_EQ(QueryInt(std::string("SELECT COUNT(*) FROM event WHERE event_type='policy_part_rejected' AND "
                                   "source='org_policy_rejected' AND target_path='agent_settings' AND "
                                   "secondary_path='") + c.reason + "'"),
              1);
    ++version;
  }
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM event WHERE event_type='policy_part_rejected' AND uploaded=1", 3))
      << Log();
  ASSERT_EQ(daemon_->Stop(), 0);

  // Kept settings an older daemon took, which this one does not load, and
  // no admitted copy to stand in for them.
  testsupport::WriteKeptOrgPolicy(daemon_->state(), 1, {"", "", R"({"working_mode":"0"})", ""});
  std::filesystem::remove(daemon_->state() + "/org_policy.json.previous");
  std::filesystem::remove(daemon_->state() + "/org_policy.json.admitted");
  server_->ClearRequests();
  FakeAnswer held(200, kQuietReply);
  held.hold = true;
  server_->Script(kSyncPath, {held});
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(WaitForLog("agent_settings does not load: working_mode is a string; expected the integer 0 or 1"))
      << Log();
  ASSERT_TRUE(server_->WaitForRequests(kSyncPath, 1, 20s)) << Log();
  EXPECT_EQ(Parse(server_->Requests(kSyncPath).front().body)["policy_version"].GetInt(), 0);
  rapidjson::Document status = Status();
  EXPECT_EQ(status["working_mode"].GetInt(), 1);
  EXPECT_EQ(TextOf(status, "org_policy_status"), "partly_in_force");
  exec_sent_ = false;
  EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// The third cycle in a row that the server answers 401 deletes the agent
// token; the daemon stays up, goes on denying what the policy in force
// denies, says why it has no link, and enrols again in the same run.
TEST_F(TeamLinkTest, ThreeRefusedCyclesDeleteTheTokenAndTheDaemonEnrolsAgainWhileEnforcing) {
  FakeAnswer held(200, R"({"agent_token":"B"})");
  held.hold = true;  // until scripted again below
  server_->Script("/api/agent/enroll", {held});
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(1, R"({"working_mode":1})")), FakeAnswer(401, "{}"),
                              FakeAnswer(401, "{}"), FakeAnswer(401, "{}"), FakeAnswer(200, kQuietReply)});
  extra_env_ = {"VANTORELL_INSTALL_TOKEN=install-T"};
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  const std::string token = daemon_->state() + "/agent_token";
  ASSERT_TRUE(WaitForLog("Error: 3 consecutive auth failures, deleting token and enrolling again")) << Log();
  ASSERT_TRUE(server_->WaitForRequests("/api/agent/enroll", 1, 20s)) << Log();
  EXPECT_FALSE(std::filesystem::exists(token));
  EXPECT_TRUE(daemon_->process()->Running());
  rapidjson::Document status = Status();
  EXPECT_EQ(TextOf(status, "server_link_status"), "enrolling");
  EXPECT_EQ(TextOf(status, "server_link_reason").rfind("the server refused the agent token three times in a row", 0),
            0u)
      << TextOf(status, "server_link_reason");
  EXPECT_EQ(status["working_mode"].GetInt(), 1);
  EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);

  // The enrolment answers: the new token is stored and the syncs carry it,
  // asking for the policy in force.
  server_->Script("/api/agent/enroll", {FakeAnswer(200, R"({"agent_token":"B"})")});
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        auto syncs = server_->Requests(kSyncPath);
        return !syncs.empty() && syncs.back().Header("authorization") == "Bearer B";
      },
      20s, 10ms))
      << Log();
  EXPECT_EQ(testsupport::ReadFileText(token), "B");
  EXPECT_EQ(LastSync()["policy_version"].GetInt(), 1);
  EXPECT_EQ(TextOf(Status(), "server_link_status"), "ok");
  EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A token file replaced while the daemon ran holds a token the server never
// refused: three refusals of the one read before keep the file, and the
// link goes on with what it holds. Refused three times in turn, that token
// is deleted; with no install token the status says the device needs
// enrolling, not that the daemon tries again.
TEST_F(TeamLinkTest, ThreeRefusalsKeepATokenFileThatNowHoldsAnotherToken) {
  FakeAnswer held(200, kQuietReply);
  held.hold = true;
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(1, R"({"working_mode":1})")), held});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(server_->WaitForRequests(kSyncPath, 2, 20s)) << Log();
  const std::string token = daemon_->state() + "/agent_token";
  testsupport::WriteFileText(token + ".new", "B\n");
  ASSERT_EQ(::chmod((token + ".new").c_str(), 0600), 0);
  ASSERT_EQ(::rename((token + ".new").c_str(), token.c_str()), 0);

  server_->Script(kSyncPath, {FakeAnswer(401, "{}"), FakeAnswer(401, "{}"), FakeAnswer(401, "{}"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(WaitForLog("no longer holds the refused token; it is kept")) << Log();
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        auto syncs = server_->Requests(kSyncPath);
        return !syncs.empty() && syncs.back().Header("authorization") == "Bearer B";
      },
      20s, 10ms))
      << Log();
  EXPECT_EQ(testsupport::ReadFileText(token), "B\n");
  EXPECT_EQ(TextOf(Status(), "server_link_status"), "ok");
  for (const auto& sync : server_->Requests(kSyncPath)) {
    const std::string bearer = sync.Header("authorization");
    EXPECT_TRUE(bearer == "Bearer A" || bearer == "Bearer B") << bearer;
  }

  server_->Script(kSyncPath, {FakeAnswer(401, "{}")});
  ASSERT_TRUE(WaitForLog("Error: 3 consecutive auth failures, deleting token")) << Log();
  EXPECT_FALSE(std::filesystem::exists(token));
  rapidjson::Document status = Status();
  EXPECT_EQ(TextOf(status, "server_link_status"), "no_agent_token");
  const std::string reason = TextOf(status, "server_link_reason");
  EXPECT_NE(reason.find("the device needs enrolling again"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("tries again"), std::string::npos) << reason;
  EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, OrganisationNetworkPolicyIsCheckedAgainstTheCapAndRejectionsAreRecorded) {
  // 41 local rules: 60 organisation rules would make 101. A quiet reply
  // between two policies keeps the loop from waiting a whole heartbeat.
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(3, "{}", OrgNetworkAcl(60))), FakeAnswer(200, kQuietReply),
                              FakeAnswer(200, PolicyReply(4, "{}", OrgNetworkAcl(2))), FakeAnswer(200, kQuietReply),
                              FakeAnswer(200, PolicyReply(5, "{}", OrgNetworkAcl(101))), FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(41)));
  ASSERT_TRUE(WaitForLog("Policy version 5 refused: its network_acl is refused")) << Log();
  const std::string log = daemon_->LogText();
  const size_t over_cap =
      log.find("org network_acl rejected: code=over_cap detail=merged network rules has 101 rules; cap 100");
  EXPECT_NE(over_cap, std::string::npos) << log;
  // Refused parts leave their policies unacknowledged: asked for again.
  EXPECT_EQ(log.find("Policy updated to version 3"), std::string::npos);
  EXPECT_NE(log.find("Policy updated to version 4"), std::string::npos);
  EXPECT_EQ(log.find("Policy updated to version 5"), std::string::npos);
  EXPECT_NE(log.find("org network_acl rejected: code=parse detail=org network_acl has 101 rules; cap 100"),
            std::string::npos)
      << log;
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM event WHERE event_type='network_policy_rejected' AND "
                     "source='org_network_policy_rejected' AND action='over_cap' AND uploaded IN (0,1)"),
            1);
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM event WHERE event_type='network_policy_rejected' AND action='parse'"), 1);

  // The two-rule policy of version 4 is still in force after the refusal:
  // the filter's compiled state carries it, and network rules count as in
  // effect (no filter heartbeat here: off).
  const std::string state = daemon_->Request(R"({"cmd":"get_network_state"})");
  EXPECT_NE(state.find("org-1"), std::string::npos) << state;
  EXPECT_EQ(state.find("org-2"), std::string::npos);
  ASSERT_TRUE(WaitForMoreSyncs(1));
  rapidjson::Document sync = LastSync();
  ASSERT_TRUE(sync.IsObject());
  EXPECT_EQ(sync["policy_version"].GetInt(), 4);
  EXPECT_STREQ(sync["protection"]["planes"]["network"]["state"].GetString(), "off");
  EXPECT_STREQ(sync["protection"]["planes"]["network"]["reason"].GetString(), "filter_not_running");

  // A policy without network_acl withdraws the organisation's network rules.
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(6, "{}")), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(WaitForLog("Policy updated to version 6")) << Log();
  EXPECT_EQ(daemon_->Request(R"({"cmd":"get_network_state"})").find("org-1"), std::string::npos);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// An organisation network part refused for what it holds refuses the whole
// policy before any part of it is installed: the policy in force stays
// whole (its network rules, its learning mode: the new one's enforcing mode
// is not applied without being kept), the policy is not acknowledged (the
// next request still names version 1, so the server sends it again), and
// the log and the status say so. The corrected part sent again is taken.
TEST_F(TeamLinkTest, ANetworkPartRefusedForItsContentIsNotAcknowledged) {
  const auto network_acl = [](const std::string& rule) {
    return R"({"default_action":"log","rules":[)" + rule + "]}";
  };
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(1, R"({"working_mode":0})", OrgNetworkAcl(2))),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 1")) << Log();
  const struct {
    const char* what;
    std::string network_acl;
  } cases[] = {
      {"a loopback switch sent as a text",
       network_acl(R"({"id":"x","action":"deny","match_loopback":"true","destinations":[{"ip":"10.9.0.1"}]})")},
      {"an address with a space after it",
       network_acl(R"({"id":"x","action":"deny","destinations":[{"ip":"10.9.0.1 "}]})")},
      {"a network past its prefix", network_acl(R"({"id":"x","action":"deny","destinations":[{"cidr":"10.9.0.0/33"}]})")},
      {"a destination of no kind", network_acl(R"({"id":"x","action":"deny","destinations":[{"ip":"banana"}]})")},
      {"more rules than the cap", OrgNetworkAcl(101)},
  };
  size_t refusals = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(2, R"({"working_mode":1})", c.network_acl)),
                                FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Warning: org policy version 2: its network_acl is refused (parse: ", 15s,
                                    ++refusals))
        << Log();
    ASSERT_TRUE(WaitForMoreSyncs(1));
    EXPECT_EQ(LastSync()["policy_version"].GetInt(), 1);
    rapidjson::Document status = Status();
    EXPECT_EQ(TextOf(status, "org_network_policy_status"), "refused_invalid");
    EXPECT_NE(TextOf(status, "org_network_policy_bound").find("; the one taken before stays in force"),
              std::string::npos);
    EXPECT_EQ(status["policy_version"].GetInt(), 1);
    EXPECT_EQ(status["working_mode"].GetInt(), 0);
    EXPECT_EQ(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
    const std::string state = daemon_->Request(R"({"cmd":"get_network_state"})");
    EXPECT_NE(state.find("org-1"), std::string::npos) << state;
  }
  EXPECT_EQ(Log().find("Policy updated to version 2"), std::string::npos) << Log();
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(2, R"({"working_mode":1})", network_acl(
                                                                 R"({"id":"x","action":"deny","destinations":[{"ip":"10.9.0.1"}]})"))),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(WaitForLog("Policy updated to version 2")) << Log();
  rapidjson::Document status = Status();
  EXPECT_EQ(TextOf(status, "org_network_policy_status"), "ok");
  EXPECT_EQ(status["working_mode"].GetInt(), 1);
  EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
  EXPECT_NE(daemon_->Request(R"({"cmd":"get_network_state"})").find(R"("x")"), std::string::npos);
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, ProtectionReportAndStatusSayWhatIsReallyOn) {
  // One enabled local network rule and no organisation network policy:
  // network rules are in effect all the same.
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(1, R"({"working_mode":1})")), FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(1), true));
  ASSERT_TRUE(WaitForLog("Policy updated to version 1")) << Log();
  ASSERT_TRUE(WaitForMoreSyncs(1));
  EXPECT_STREQ(LastSync()["protection"]["planes"]["network"]["state"].GetString(), "off");
  // A fresh heartbeat of a filter whose stored state does not decode: it
  // enforces no rule, and the organisation is told so.
  const std::string heartbeat = ContainerPath() + "/status/heartbeat.json";
  testsupport::WriteFileText(heartbeat, R"({"pid":1,"state":"undecodable","undecodable_bytes":5})");
  ASSERT_TRUE(WaitForMoreSyncs(2));
  EXPECT_STREQ(LastSync()["protection"]["planes"]["network"]["state"].GetString(), "off");
  EXPECT_STREQ(LastSync()["protection"]["planes"]["network"]["reason"].GetString(), "filter_state_undecodable");
  // One that applies the state in force (told by its digest, whatever its
  // version): the network plane is on.
  const std::string state = daemon_->Request(R"({"cmd":"get_network_state"})" "\n");
  const std::string in_force = orvane::protocol::NetworkStateDigest(state);
  testsupport::WriteFileText(heartbeat, R"({"pid":1,"state":"applied","version":3,"digest":")" + in_force + R"("})");
  ASSERT_TRUE(WaitForMoreSyncs(2));
  rapidjson::Document sync = LastSync();
  ASSERT_TRUE(sync.IsObject() && sync.HasMember("protection"));
  const auto& protection = sync["protection"];
  EXPECT_STREQ(protection["planes"]["exec"]["state"].GetString(), "on");
  EXPECT_STREQ(protection["planes"]["file"]["state"].GetString(), "on");
  EXPECT_FALSE(protection["planes"]["exec"].HasMember("reason"));
  EXPECT_STREQ(protection["planes"]["network"]["state"].GetString(), "on");
  EXPECT_STREQ(protection["mode"].GetString(), "enforce");
  EXPECT_FALSE(protection["break_glass"].GetBool());

  rapidjson::Document status = Parse(daemon_->Request(R"({"cmd":"status"})"));
  ASSERT_TRUE(status.IsObject());
  EXPECT_STREQ(status["network_filter"].GetString(), "applied");
  EXPECT_STREQ(status["network_protection"].GetString(), "on");
  EXPECT_TRUE(status["enrolled"].GetBool());
  EXPECT_STREQ(status["daemon_version"].GetString(), "1.3.0");
  EXPECT_EQ(status["policy_version"].GetInt(), 1);
  EXPECT_TRUE(status["enforcement_active"].GetBool());
  EXPECT_FALSE(status.HasMember("network_filter_version"));

  // One on another state past the delivery window: stale, both versions
  // said, and the organisation is told the plane is off.
  testsupport::WriteFileText(heartbeat, R"({"pid":1,"state":"applied","version":2,"digest":"00000000000000ff"})");
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        status = Parse(daemon_->Request(R"({"cmd":"status"})"));
        return status.IsObject() && status.HasMember("network_filter") &&
               std::string(status["network_filter"].GetString()) == "stale";
      },
      std::chrono::seconds(20)));
  EXPECT_STREQ(status["network_protection"].GetString(), "off");
  EXPECT_EQ(status["network_filter_version"].GetUint64(), 2u);
  EXPECT_GE(status["network_state_version"].GetUint64(), 2u);
  ASSERT_TRUE(WaitForMoreSyncs(2));
  EXPECT_STREQ(LastSync()["protection"]["planes"]["network"]["reason"].GetString(), "filter_state_stale");
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, DeniedEventIsUploadedRedactedAndMarkedSent) {
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(2, R"({"working_mode":1,"local_policy_audit_upload":true})")),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 2")) << Log();
  EXPECT_NE(OpenFromAgent("/secret/key", R"(,"--api-key=sk-live-abcdef0123456789")").find(R"("flags":0)"),
            std::string::npos);
  // A path that is not UTF-8 (Linux paths may hold any bytes).
  EXPECT_NE(OpenFromAgent("/secret/bad\xff\xfe").find(R"("flags":0)"), std::string::npos);
  ASSERT_TRUE(server_->WaitForRequests(kEventsPath, 1, 20s)) << Log();
  ASSERT_TRUE(WaitForQuery("SELECT uploaded FROM event WHERE target_path='/secret/key'", 1)) << Log();
  ASSERT_TRUE(WaitForQuery("SELECT uploaded FROM event WHERE target_path LIKE '/secret/bad%'", 1)) << Log();
  // Every body the server got is valid UTF-8 JSON.
  for (const auto& r : server_->Requests(kEventsPath)) {
    rapidjson::Document strict;
    strict.Parse<rapidjson::kParseValidateEncodingFlag>(r.body.c_str(), r.body.size());
    EXPECT_FALSE(strict.HasParseError()) << r.body;
  }

  const auto requests = server_->Requests(kEventsPath);
  std::string body;
  for (const auto& r : requests) {
    if (r.body.find("/secret/key") != std::string::npos) body = r.body;
  }
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(requests.front().Header("authorization"), "Bearer A");
  rapidjson::Document d = Parse(body);
  ASSERT_TRUE(d.IsObject()) << body;
  EXPECT_EQ(body.rfind(R"({"device_uid":")", 0), 0u) << body;
  ASSERT_TRUE(d["events"].IsArray());
  const auto& event = d["events"][d["events"].Size() - 1];
  EXPECT_EQ(body.find(R"("events":[{"event_type":)"), body.find(R"("events":)")) << body;
  EXPECT_STREQ(event["action"].GetString(), "denied");
  // The argument chain goes with the event, its secret replaced.
  ASSERT_TRUE(event.HasMember("argv_chain")) << body;
  EXPECT_NE(std::string(event["argv_chain"].GetString()).find("[REDACTED]"), std::string::npos) << body;
  EXPECT_EQ(body.find("sk-live-abcdef0123456789"), std::string::npos) << body;
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, OneEventBatchRefusedAsTooLargeLeavesTheQueueForGood) {
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(2, R"({"working_mode":1,"local_policy_audit_upload":true,"event_batch_size":1})")),
                              FakeAnswer(200, kQuietReply)});
  server_->Script(kEventsPath, {FakeAnswer(413, "{}")});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 2")) << Log();
  EXPECT_NE(OpenFromAgent("/secret/one").find(R"("flags":0)"), std::string::npos);
  ASSERT_TRUE(WaitForQuery("SELECT uploaded FROM event WHERE target_path='/secret/one'", 4)) << Log();
  const int64_t id = QueryInt("SELECT id FROM event WHERE target_path='/secret/one'");
  EXPECT_TRUE(WaitForLog("Event " + std::to_string(id) + " rejected terminally (http 413), marking uploaded=4"))
      << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A refused batch of several events is narrowed at once, on a 413 by halves
// and on a 400 naming an index to that event alone, until the bad event
// leaves the queue; every other event is then sent.
TEST_F(TeamLinkTest, RefusedBatchIsNarrowedUntilOnlyTheBadEventLeavesTheQueue) {
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(2, R"({"event_batch_size":4})")),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 2")) << Log();

  struct Case {
    const char* prefix;
    std::vector<FakeAnswer> answers;
    std::vector<std::vector<int>> bodies;  // the events of each request, by number
    int bad;                               // the event taken out of the queue
  };
  const Case cases[] = {
      {"/big/", {FakeAnswer(413, "{}"), FakeAnswer(413, "{}"), FakeAnswer(413, "{}"), FakeAnswer(200, "{}")},
       {{0, 1, 2, 3}, {0, 1}, {0}, {1, 2, 3}}, 0},
      {"/bad/",
       {FakeAnswer(400, R"({"error":"malformed","index":2})"), FakeAnswer(400, R"({"error":{"index":0}})"),
        FakeAnswer(200, "{}")},
       {{0, 1, 2, 3}, {2}, {0, 1, 3}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    server_->ClearRequests();
    server_->Script(kEventsPath, c.answers);
    std::string insert = "BEGIN;";
    for (int i = 0; i < 4; ++i) {
      insert += "INSERT INTO event (event_type, timestamp, action, working_mode, uploaded, source, target_path, "
                "event_uid) VALUES ('file_denied', '2026-01-01T00:00:0" + std::to_string(i) +
                "Z', 'denied', 1, 0, 'local_deny', '" + c.prefix + std::to_string(i) + "', '" + c.prefix +
                std::to_string(i) + "');";
    }
    ASSERT_EQ(Exec(insert + "COMMIT;"), SQLITE_OK);
    const std::string pending = std::string("SELECT COUNT(*) FROM event WHERE target_path LIKE '") + c.prefix +
                                "%' AND uploaded=0";
    ASSERT_TRUE(WaitForQuery(pending, 0)) << Log();
    EXPECT_EQ(QueryInt(std::string("SELECT uploaded FROM event WHERE target_path='") + c.prefix +
                       std::to_string(c.bad) + "'"),
              4);
    EXPECT_EQ(QueryInt(std::string("SELECT COUNT(*) FROM event WHERE target_path LIKE '") + c.prefix +
                       "%' AND uploaded=1"),
              3);

    std::vector<std::vector<int>> bodies;
    for (const auto& r : server_->Requests(kEventsPath)) {
      rapidjson::Document d = Parse(r.body);
      ASSERT_TRUE(d.IsObject() && d["events"].IsArray()) << r.body;
      std::vector<int> numbers;
      for (const auto& e : d["events"].GetArray()) {
        const std::string path = e["target_path"].GetString();
        ASSERT_EQ(path.rfind(c.prefix, 0), 0u) << r.body;
        numbers.push_back(std::stoi(path.substr(std::string(c.prefix).size())));
      }
      bodies.push_back(numbers);
    }
    EXPECT_EQ(bodies, c.bodies);
  }
  EXPECT_EQ(daemon_->Stop(), 0);
}

// 429, 500 and 503 with a Retry-After hold the reports back for that long
// (the syncs go on); without one the next pass tries again.
TEST_F(TeamLinkTest, ReportsWaitOutTheServersRetryAfter) {
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(server_->WaitForRequests(kSyncPath, 1, 20s)) << Log();
  const int statuses[] = {429, 500, 503};
  for (int status : statuses) {
    SCOPED_TRACE(status);
    ASSERT_NO_FATAL_FAILURE(daemon_->Stop());
    server_->ClearRequests();
    server_->Script(kEventsPath, {FakeAnswer(status, "{}", {{"Retry-After", "3600"}}), FakeAnswer(200, "{}")});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_EQ(Exec("INSERT INTO event (event_type, timestamp, action, working_mode, uploaded, source, target_path, "
                   "event_uid) VALUES ('file_denied', '2026-01-01T00:00:00Z', 'denied', 1, 0, 'local_deny', "
                   "'/later/" + std::to_string(status) + "', 'later-" + std::to_string(status) + "');"),
              SQLITE_OK);
    // A loaded machine under the sanitizers once took longer than 20 s here:
    // the bound is generous, and what the daemon did meanwhile is printed.
    ASSERT_TRUE(server_->WaitForRequests(kEventsPath, 1, 60s))
        << "syncs the server saw since the start: " << server_->Requests(kSyncPath).size()
        << "; pending rows: " << QueryInt("SELECT COUNT(*) FROM event WHERE uploaded=0") << "\nstatus: "
        << daemon_->Request(R"({"cmd":"status"})") << "\n"
        << Log();
    ASSERT_TRUE(WaitForMoreSyncs(3)) << Log();
    EXPECT_EQ(server_->Requests(kEventsPath).size(), 1u);
    EXPECT_EQ(QueryInt("SELECT uploaded FROM event WHERE target_path='/later/" + std::to_string(status) + "'"), 0);
    EXPECT_TRUE(WaitForLog("Reports held back 3600 s: the server answered " + std::to_string(status))) << Log();
  }
  // A refusal without Retry-After is tried again on the next pass.
  ASSERT_NO_FATAL_FAILURE(daemon_->Stop());
  server_->ClearRequests();
  server_->Script(kEventsPath, {FakeAnswer(503, "{}"), FakeAnswer(200, "{}")});
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM event WHERE target_path LIKE '/later/%' AND uploaded=1", 3))
      << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A stop while the server keeps a request waiting ends the request: the
// daemon exits long before the request's own time-out (30 s).
TEST_F(TeamLinkTest, StoppingDoesNotWaitForAStalledServer) {
  for (const char* stalled : {kSyncPath, kEventsPath}) {
    SCOPED_TRACE(stalled);
    ASSERT_TRUE(server_->Reset());
    server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
    FakeAnswer stall(200, "{}");
    stall.hold = true;  // the request's whole time-out and more
    server_->Script(stalled, {stall});
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    if (std::string(stalled) == kEventsPath) {
      ASSERT_EQ(Exec("INSERT INTO event (event_type, timestamp, action, working_mode, uploaded, source, "
                     "target_path, event_uid) VALUES ('file_denied', '2026-01-01T00:00:00Z', 'denied', 1, 0, "
                     "'local_deny', '/stall', 'stall');"),
                SQLITE_OK);
    }
    ASSERT_TRUE(server_->WaitForRequests(stalled, 1, 20s)) << Log();
    EXPECT_EQ(daemon_->Stop(5s), 0) << Log();
  }
}

TEST_F(TeamLinkTest, RoutineEventsGoAsRollupsWhenAgentSettingsEnableThem) {
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(2, R"({"local_policy_audit_upload":true,)"
                                                             R"("event_rollup_enabled":true,"event_rollup_min_count":10})")),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 2")) << Log();
  // Twelve routine rows of one closed minute, as an earlier run left them
  // (a minute still open is not rolled up until it has closed).
  char minute[32];
  const time_t two_minutes_ago = ::time(nullptr) - 120;
  struct tm tm{};
  gmtime_r(&two_minutes_ago, &tm);
  std::strftime(minute, sizeof(minute), "%Y-%m-%dT%H:%M:30Z", &tm);
  std::string insert = "BEGIN;";
  for (int i = 0; i < 12; ++i) {
    insert += "INSERT INTO event (event_type, timestamp, action, working_mode, uploaded, source, target_path, "
              "event_uid) VALUES ('file_log', '" + std::string(minute) + "', 'logged', 0, 0, 'local_deny', "
              "'/secret/notes" + std::to_string(i) + "', 'uid-" + std::to_string(i) + "');";
  }
  ASSERT_EQ(Exec(insert + "COMMIT;"), SQLITE_OK);
  ASSERT_TRUE(server_->WaitForRequests(kRollupsPath, 1, 20s)) << Log();
  rapidjson::Document body = Parse(server_->Requests(kRollupsPath).front().body);
  ASSERT_TRUE(body.IsObject() && body["rollups"].IsArray() && body["rollups"].Size() == 1u);
  EXPECT_EQ(body["rollups"][0]["count"].GetInt64(), 12);
  ASSERT_TRUE(WaitForQuery("SELECT COUNT(*) FROM rollup WHERE uploaded=1", 1)) << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, PolicyWithABadPartIsNeitherCachedNorAcknowledged) {
  // None of its parts is put in force, the ones that parse included.
  server_->Script(kSyncPath, {FakeAnswer(200, R"({"long_poll":{"max_wait":10},"policy":{"version":6,)"
                                              R"("agent_settings":{"heartbeat_interval":10},)"
                                              R"("process_acl":{"rules":[]},"file_acl":{"rules":[{"id":1}]}}})"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy version 6 refused: file_acl does not load")) << Log();
  EXPECT_EQ(daemon_->Request(R"({"cmd":"get_org_policy"})").find("heartbeat_interval"), std::string::npos);
  ASSERT_TRUE(WaitForMoreSyncs(1));
  EXPECT_EQ(LastSync()["policy_version"].GetInt(), 0);
  const std::string dump = daemon_->Request(R"({"cmd":"policy_dump"})");
  EXPECT_NE(dump.find(R"("policy_version":0)"), std::string::npos) << dump;
  // The link answers, but the status does not call it in step.
  const std::string status = daemon_->Request(R"({"cmd":"status"})");
  EXPECT_NE(status.find(R"("server_link_status":"failing")"), std::string::npos) << status;
  EXPECT_NE(status.find("the server's last policy was refused: it is version 6, which was refused (file_acl does not "
                        "load)"),
            std::string::npos)
      << status;
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A policy with a part that does not read leaves the lists of the version
// kept in force, its good parts unapplied: get_org_policy shows them under
// that version.
TEST_F(TeamLinkTest, GetOrgPolicyShowsTheListsInForceAfterAPartlyRefusedPolicy) {
  const std::string old_process = R"({"rules":[{"id":1,"parent":{"path":"/opt/a"},"allowed_children":[{"path":"/bin/ls"}]}]})";
  const std::string new_process = R"({"rules":[{"id":2,"parent":{"path":"/opt/a"},"allowed_children":[{"path":"/bin/cat"}]}]})";
  const std::string file_acl = R"({"rules":[{"id":3,"process":{"path":"/opt/a"},"allowed_paths":[{"path":"/w/*","access":"r"}]}]})";
  server_->Script(kSyncPath,
                  {PolicyAnswer(5, R"("process_acl":)" + old_process + R"(,"file_acl":)" + file_acl +
                                       R"(,"agent_settings":{"heartbeat_interval":10})"),
                   PolicyAnswer(6, R"("process_acl":)" + new_process +
                                       R"(,"file_acl":{"rules":[{"id":1}]},"agent_settings":{"heartbeat_interval":11})"),
                   FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy version 6 refused: file_acl does not load")) << Log();
  std::string shown = daemon_->Request(R"({"cmd":"get_org_policy"})");
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  EXPECT_EQ(shown, R"({"agent_settings":{"heartbeat_interval":10},"file_acl":)" + file_acl + R"(,"process_acl":)" +
                       old_process + R"(,"policy_version":5})");
  EXPECT_EQ(Status()["policy_version"].GetInt(), 5);
  EXPECT_EQ(daemon_->Stop(), 0);
}

using testsupport::LargeProcessAcl;

// A file list of the same shape: `rules` rules of `paths` allowed paths.
std::string LargeFileAcl(int rules, int paths) {
  std::string text = R"({"rules":[)";
  for (int r = 0; r < rules; ++r) {
    std::string allowed;
    for (int c = 0; c < paths; ++c)
      allowed += std::string(c ? "," : "") + R"({"path":"/)" + std::string(499, 'w') + R"(","access":"r"})";
    text += std::string(r ? "," : "") + R"({"id":)" + std::to_string(300 + r) + R"(,"process":{"path":"/opt/f)" +
            std::to_string(r) + R"("},"allowed_paths":[)" + allowed + "]}";
  }
  return text + "]}";
}

// The organisation's lists are bounded as they will stand in force, since
// get_org_policy and policy_dump hand them back whole: a policy past the
// bound, alone or with the lists a former reply left in force, is refused
// whole; the lists in force stay, the status says why, and both replies stay
// readable by the control tool and the application's client.
TEST_F(TeamLinkTest, OrganisationListsAreBoundedAsTheyStandInForce) {
  const std::string settings = R"("agent_settings":{"heartbeat_interval":10})";
  const std::string small = R"({"rules":[{"id":1,"parent":{"path":"/opt/a"},"allowed_children":[{"path":"/bin/ls"}]}]})";
  std::string past_one_reply;
  for (int i = 0; i < 250; ++i) {
    past_one_reply += std::string(i ? "," : "") + R"({"id":)" + std::to_string(100 + i) +
                      R"(,"parent":{"path":"/opt/a"},"allowed_children":[{"path":"/)" + std::string(4000, 'c') +
                      R"("}]})";
  }
  const std::string process_half = LargeProcessAcl(40, 40);  // each within the bound, together past it
  const std::string file_half = LargeFileAcl(40, 40);
  ASSERT_LT(process_half.size(), orvane::protocol::kMaxOrgComponentsBytes);
  ASSERT_LT(file_half.size(), orvane::protocol::kMaxOrgComponentsBytes);
  ASSERT_GT(process_half.size() + file_half.size(), orvane::protocol::kMaxOrgComponentsBytes);
  // The version in force and the refusal, as status says them.
  const std::string kVersionSaid = R"(,"policy_version":5,"org_policy_status":"refused_too_large"})";
  struct Case {
    const char* what;
    std::string first;   // members of policy 5, taken
    std::string second;  // members of policy 6, refused
    std::string in_force;
  } cases[] = {
      {"one reply past the bound", R"("process_acl":)" + small + "," + settings,
       R"("process_acl":{"rules":[)" + past_one_reply + "]}," + settings,
       R"({"agent_settings":{"heartbeat_interval":10},"process_acl":)" + small + kVersionSaid},
      {"two replies, each within it, adding up past it", R"("process_acl":)" + process_half + "," + settings,
       R"("file_acl":)" + file_half + "," + settings,
       R"({"agent_settings":{"heartbeat_interval":10},"process_acl":)" + process_half + kVersionSaid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->Script(kSyncPath, {PolicyAnswer(5, c.first), PolicyAnswer(6, c.second), FakeAnswer(200, kQuietReply)});
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ASSERT_TRUE(WaitForLog("org policy refused as too_large: in force, its process_acl, file_acl and agent_settings"))
        << Log().substr(0, 3000);
    const testsupport::RunResult status = daemon_->Ctl({"status"});
    rapidjson::Document doc = Parse(status.out);
    ASSERT_TRUE(doc.IsObject()) << status.out;
    EXPECT_EQ(TextOf(doc, "org_policy_status"), "refused_too_large");
    const std::string bound = TextOf(doc, "org_policy_bound");
    EXPECT_EQ(bound.rfind("the last organisation policy was refused: in force", 0), 0u) << bound;
    const testsupport::RunResult shown = daemon_->Ctl({"get-org-policy"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err.substr(0, 300);
    EXPECT_TRUE(shown.out == c.in_force + "\n") << shown.out.substr(0, 300);
    vantorell::menu::CtlClient client(daemon_->ctl_socket());
    std::string read;
    EXPECT_NO_THROW(read = client.send(vantorell::menu::CtlRequest{"get_org_policy", std::nullopt}));
    EXPECT_TRUE(read == c.in_force) << read.substr(0, 300);
    const std::string dump = daemon_->Request(R"({"cmd":"policy_dump"})");
    EXPECT_NE(dump.find(R"("policy_version":5)"), std::string::npos) << dump.substr(0, 300);
    EXPECT_EQ(daemon_->Stop(), 0);
  }
}

// Lists an older version cached past the bound load and are enforced, with
// the status saying so; get_org_policy, policy_dump and diag answer a clear
// error, with its code and the cached version, that both readers take.
TEST_F(TeamLinkTest, CachedListsPastTheBoundAreEnforcedAndFlagged) {
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(0), false, /*enforce_socket=*/true));
  ASSERT_EQ(daemon_->Stop(), 0);
  const std::string enforced =
      R"({"id":21,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/bin/cat"}]})";
  const std::string process_acl = LargeProcessAcl(66, 40, enforced);
  ASSERT_GT(process_acl.size(), orvane::protocol::kMaxReplyBytes);
  const std::string settings = R"({"working_mode":1,"heartbeat_interval":10})";
  testsupport::WriteKeptOrgPolicy(daemon_->state(), 7, {process_acl, "", settings, ""});
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(WaitForLog("cached org policy loaded past its bound")) << Log().substr(0, 3000);

  rapidjson::Document status = Parse(daemon_->Ctl({"status"}).out);
  ASSERT_TRUE(status.IsObject());
  EXPECT_EQ(TextOf(status, "org_policy_status"), "too_large");
  EXPECT_EQ(TextOf(status, "org_policy_bound")
                .rfind("the organisation's process_acl, file_acl and agent_settings in force take " +
                           std::to_string(process_acl.size() + settings.size()) + " bytes; the limit is " +
                           std::to_string(orvane::protocol::kMaxOrgComponentsBytes),
                       0),
            0u)
      << TextOf(status, "org_policy_bound");

  // In force: its one enforceable rule decides the tool's execs.
  ASSERT_NE(OpenFromAgent("/tmp/warm-up"), "");
  EXPECT_EQ(EnforceVerdict(1, "/opt/tools/claude", "/bin/cat"), 0);
  EXPECT_EQ(EnforceVerdict(1, "/opt/tools/claude", "/usr/bin/git"), 1);

  vantorell::menu::CtlClient client(daemon_->ctl_socket());
  for (const char* verb : {"get_org_policy", "policy_dump"}) {
    SCOPED_TRACE(verb);
    std::string word = verb;
    std::replace(word.begin(), word.end(), '_', '-');
    const testsupport::RunResult ctl = daemon_->Ctl({word});
    EXPECT_NE(ctl.exit_code, 0);
    rapidjson::Document reply = Parse(ctl.err);
    ASSERT_TRUE(reply.IsObject()) << ctl.err.substr(0, 300);
    EXPECT_EQ(ctl.err.rfind(R"({"ok":false,"code":"E_POLICY_TOO_LARGE","error":")", 0), 0u) << ctl.err.substr(0, 300);
    EXPECT_EQ(reply["version"].GetInt(), 7);
    // The cached lists are the ones in force, and the answer says so.
    EXPECT_NE(ctl.err.find("); it stays in force until the server sends a smaller one"), std::string::npos)
        << ctl.err.substr(0, 300);
    std::string read;
    EXPECT_NO_THROW(read = client.send(vantorell::menu::CtlRequest{verb, std::nullopt}));
    EXPECT_EQ(read, ctl.err.substr(0, ctl.err.size() - 1));
  }
  const testsupport::RunResult diag = daemon_->Ctl({"diag"});
  EXPECT_EQ(diag.exit_code, 0) << diag.err.substr(0, 300);
  EXPECT_LT(diag.out.size(), orvane::protocol::kMaxReplyBytes);
  rapidjson::Document bundle = Parse(diag.out);
  ASSERT_TRUE(bundle.IsObject() && bundle["policy"].IsObject()) << diag.out.substr(0, 300);
  EXPECT_EQ(TextOf(bundle["policy"], "code"), "E_POLICY_TOO_LARGE");
  EXPECT_EQ(bundle["policy"]["version"].GetInt(), 7);
  EXPECT_EQ(TextOf(bundle["status"], "org_policy_status"), "too_large");
  EXPECT_FALSE(bundle["truncated"].GetBool());
  EXPECT_EQ(daemon_->Stop(), 0);
}

// The Endpoint Security handler and the enforce-query socket read one copy
// of each organisation list: after a policy whose process list reads and
// whose file list is refused, both answer from the old lists (the policy is
// refused whole).
TEST_F(TeamLinkTest, HandlerAndEnforceSocketAgreeAfterAPartlyRefusedPolicy) {
  const std::string old_process =
      R"({"rules":[{"id":21,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/usr/bin/git"}]}]})";
  const std::string new_process =
      R"({"rules":[{"id":22,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/bin/cat"}]}]})";
  const std::string file_acl = R"({"default_action":"deny","rules":[{"id":23,"process":{"path":"/opt/tools/*"},)"
                               R"("allowed_paths":[{"path":"/work/*","access":"r,w"}]}]})";
  server_->Script(kSyncPath, {PolicyAnswer(5, R"("process_acl":)" + old_process + R"(,"file_acl":)" + file_acl +
                                                    R"(,"agent_settings":{"working_mode":1})"),
                              PolicyAnswer(6, R"("process_acl":)" + new_process +
                                                    R"(,"file_acl":{"rules":[{"id":1}]},"agent_settings":{"working_mode":1})"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(0), false, /*enforce_socket=*/true));
  ASSERT_TRUE(WaitForLog("Policy version 6 refused: file_acl does not load")) << Log();
  const std::string agent_exe = "/opt/tools/claude";
  ASSERT_NE(OpenFromAgent("/tmp/warm-up"), "");  // the tool is running and watched

  struct Case {
    const char* what;
    bool exec;
    const char* path;
    bool denied;
  } cases[] = {
      {"the refused process list's child", true, "/bin/cat", true},
      {"the kept process list's child", true, "/usr/bin/git", false},
      {"a read the kept file list allows", false, "/work/notes", false},
      {"a read the kept file list's default denies", false, "/etc/hosts", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EnforceVerdict(c.exec ? 1 : 2, agent_exe, c.path), c.denied ? 1 : 0);
    std::string answer;
    if (c.exec) {
      answer = daemon_->Inject(std::string(R"({"type":"AUTH_EXEC","process":)") + AgentProc() +
                               R"(,"target":{"pid":)" + std::to_string(::getpid()) +
                               R"(,"pidversion":78,"ppid":1,"euid":0,"exe":")" + c.path +
                               R"(","parent_pid":1,"parent_pidversion":1},"args":["x"]})");
      EXPECT_NE(answer.find(c.denied ? R"("result":"deny")" : R"("result":"allow")"), std::string::npos) << answer;
    } else {
      answer = OpenFromAgent(c.path);
      EXPECT_NE(answer.find(c.denied ? R"("flags":0)" : R"("flags":3)"), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(daemon_->Stop(), 0);
}

// The enforce-query socket and the Endpoint Security path read the
// organisation's file list the one way, whatever its default action: a deny
// entry, then an allow entry, then the default action for a path the rule
// does not list ("log" and "allow" raise no objection, "deny" denies).
TEST_F(TeamLinkTest, EnforceSocketAndHandlerGiveOneAnswerForEveryDefaultAction) {
  const struct {
    const char* default_action;
    const char* path;
    bool denied;
  } cases[] = {
      {"allow", "/etc/hosts", false}, {"allow", "/org/secret/plan", true}, {"allow", "/work/notes", false},
      {"log", "/etc/hosts", false},   {"log", "/org/secret/plan", true},   {"log", "/work/notes", false},
      {"deny", "/etc/hosts", true},   {"deny", "/org/secret/plan", true},  {"deny", "/work/notes", false},
  };
  int version = 0;
  std::string applied;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.default_action) + " " + c.path);
    if (applied != c.default_action) {
      applied = c.default_action;
      ++version;
      server_->Script(kSyncPath,
                      {PolicyAnswer(version, R"("file_acl":{"default_action":")" + applied +
                                                 R"(","rules":[{"id":40,"process":{"path":"/opt/tools/*"},)"
                                                 R"("allowed_paths":[{"path":"/work/*","access":"r"}],)"
                                                 R"("denied_paths":[{"path":"/org/secret/*","access":"r"}]}]},)"
                                                 R"("agent_settings":{"working_mode":1})"),
                       FakeAnswer(200, kQuietReply)});
      if (!daemon_) {
        ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(0), false, /*enforce_socket=*/true));
      }
      ASSERT_TRUE(WaitForLog("Policy updated to version " + std::to_string(version))) << Log();
    }
    EXPECT_EQ(EnforceVerdict(2, "/opt/tools/claude", c.path), c.denied ? 1 : 0);
    const std::string answer = daemon_->Inject(std::string(R"({"type":"AUTH_OPEN","fflag":1,"process":)") +
                                               AgentProc() + R"(,"file":")" + c.path + R"("})");
    EXPECT_NE(answer.find(c.denied ? R"("flags":0)" : R"("flags":1)"), std::string::npos) << answer;
  }
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A policy that does not read whole is neither applied nor acknowledged (the
// next request still names version 1, and rule 21 still denies), and a link
// whose syncs fail says so in status until one succeeds again.
TEST_F(TeamLinkTest, MisshapenPoliciesAreRefusedAndAFailingLinkIsSaid) {
  const auto file_acl = [](const std::string& id) {
    return R"("file_acl":{"default_action":"allow","rules":[{"id":)" + id +
           R"(,"process":{"path":"/opt/tools/*"},"denied_paths":[{"path":"/org/secret/*","access":"r"}]}]})";
  };
  server_->Script(kSyncPath, {PolicyAnswer(1, file_acl("21")), FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(0), false, /*enforce_socket=*/true));
  ASSERT_TRUE(WaitForLog("Policy updated to version 1")) << Log();
  const auto policy = [](const std::string& members) {
    return R"({"long_poll":{"max_wait":10},"policy":{"version":2,)" + members + "}}";
  };
  // A file list whose rule 21 has a process or denied path of its own.
  const auto file_acl_paths = [](const std::string& process, const std::string& denied) {
    return R"("file_acl":{"default_action":"allow","rules":[{"id":21,"process":{"path":")" + process +
           R"("},"denied_paths":[{"path":")" + denied + R"(","access":"r"}]}]})";
  };
  const auto process_acl = [](const std::string& rule) {
    return R"("process_acl":{"rules":[{)" + rule + R"("allowed_children":[{"path":"/bin/cat"}]}]},)";
  };
  const struct {
    const char* what;
    std::string reply;
    const char* said;
  } cases[] = {
      {"a rule id sent as a string", policy(file_acl(R"("22")")), "Error: file_acl: rule at 0 id is not a whole number"},
      {"a file rule without an id",
       policy(R"("file_acl":{"default_action":"allow","rules":[{"process":{"path":"/opt/tools/*"},)"
              R"("denied_paths":[{"path":"/org/secret/*","access":"r"}]}]})"),
       "Error: file_acl: rule at 0 id is missing"},
      {"a denied path with a space before it", policy(file_acl_paths("/opt/tools/*", " /org/secret/*")),
       "Error: file_acl: rule 21 denied_paths 0 invalid pattern"},
      {"a process path with a space after it", policy(file_acl_paths("/opt/tools/* ", "/org/secret/*")),
       "Error: file_acl: rule 21 invalid process path"},
      {"a process rule without an id", policy(process_acl(R"("parent":{"path":"/opt/tools/*"},)") + file_acl("21")),
       "Error: process_acl: rule at 0 id is missing, rejecting"},
      {"a process rule's parent path with a space after it",
       policy(process_acl(R"("id":5,"parent":{"path":"/opt/tools/* "},)") + file_acl("21")),
       "Error: process_acl: rule 5 invalid parent path pattern, rejecting"},
      // A child's match field of another type, read as not sent, would
      // allow /bin/cat whatever its digest.
      {"a child's digest sent as a number",
       policy(R"("process_acl":{"rules":[{"id":5,"parent":{"path":"/opt/tools/*"},"allowed_children":[)"
              R"({"path":"/bin/cat","sha256":7}]}]},)" +
              file_acl("21")),
       "Error: process_acl: rule 5 child 0 sha256 is not a text, rejecting"},
      {"a parent's signer sent as a number",
       policy(process_acl(R"("id":5,"parent":{"path":"/opt/tools/*","signer":5},)") + file_acl("21")),
       "Error: process_acl: rule 5 parent signer is not a text, rejecting"},
      {"a policy without a version", R"({"long_poll":{"max_wait":10},"policy":{)" + file_acl("23") + "}}",
       "Warning: Policy refused: it has no version"},
      {"a policy with a string version", R"({"long_poll":{"max_wait":10},"policy":{"version":"3",)" + file_acl("24") + "}}",
       "Warning: Policy refused: it has a version that is not a whole number above 0"},
      {"a policy sent as an array", R"({"long_poll":{"max_wait":10},"policy":[{"version":2}]})",
       "Warning: Policy refused: it is an array, not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->Script(kSyncPath, {FakeAnswer(200, c.reply), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(WaitForLog(c.said)) << Log();
    ASSERT_TRUE(WaitForMoreSyncs(1));
    EXPECT_EQ(LastSync()["policy_version"].GetInt(), 1);
    const std::string path = "/org/secret/plan";
    const char header[6] = {2, 1, 17, 0, static_cast<char>(path.size()), 0};
    const std::string reply = testsupport::ExchangeOverUnixSocket(daemon_->enforce_socket(),
                                                                  std::string(header, 6) + "/opt/tools/claude" + path);
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[2], 21);
  }
  EXPECT_EQ(Log().find("Policy updated to version 0"), std::string::npos) << Log();
  // The link says the last policy did not read while syncs succeed.
  EXPECT_EQ(TextOf(Status(), "server_link_status"), "failing");
  EXPECT_EQ(TextOf(Status(), "server_link_reason").rfind("the server's last policy was refused: it is an array, not an "
                                                         "object",
                                                         0),
            0u)
      << daemon_->Request(R"({"cmd":"status"})");

  server_->Script(kSyncPath, {FakeAnswer(503, "{}")});
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return TextOf(Status(), "server_link_reason").rfind("every sync since 20", 0) == 0u; }, 15s, 10ms))
      << daemon_->Request(R"({"cmd":"status"})");
  EXPECT_EQ(TextOf(Status(), "server_link_status"), "failing");
  server_->Script(kSyncPath, {PolicyAnswer(2, file_acl("21")), FakeAnswer(200, kQuietReply)});
  EXPECT_TRUE(testsupport::PollUntil([&] { return TextOf(Status(), "server_link_status") == "ok"; }, 15s, 10ms))
      << daemon_->Request(R"({"cmd":"status"})");
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A caller whose executable path the system cut is judged by every rule its
// path could fall under: a deny of any of them denies (as unresolvable); a
// cut path no rule's pattern could continue is not governed.
TEST_F(TeamLinkTest, ACallerWhosePathIsCutIsJudgedByTheRulesItMayFallUnder) {
  server_->Script(kSyncPath,
                  {PolicyAnswer(1, R"("file_acl":{"default_action":"deny","rules":[{"id":21,)"
                                   R"("process":{"path":"/opt/tools/*"},"allowed_paths":[{"path":"/org/*","access":"r"}],)"
                                   R"("denied_paths":[{"path":"/org/secret/*","access":"r"}]},{"id":22,)"
                                   R"("process":{"path":"/opt/toolbox/run"},"allowed_paths":[{"path":"/org/open/*","access":"r"}]}]},)"
                                   R"("agent_settings":{"working_mode":1})"),
                   FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 1")) << Log();
  ASSERT_NE(OpenFromAgent("/tmp/warm-up"), "");  // pidversion 77 is the watched tool
  const struct {
    const char* what;
    int pidversion;
    const char* exe;
    bool cut;
    const char* path;
    bool denied;
  } cases[] = {
      {"a watched tool, its path cut", 77, "/opt/to", true, "/org/secret/plan", true},
      {"an unwatched caller whose cut path may be a governed one", 78, "/opt/tool", true, "/org/secret/plan", true},
      {"the same, whole: the rule's deny", 78, "/opt/tools/x", false, "/org/secret/plan", true},
      {"a cut path two rules may govern, one not admitting the file", 78, "/opt/tool", true, "/org/other", true},
      {"the same, whole: its one rule admits it", 78, "/opt/tools/x", false, "/org/other", false},
      {"a cut path whose rules all admit the file", 78, "/opt/tool", true, "/org/open/a", false},
      {"a cut path no rule could continue", 78, "/usr/bin/ca", true, "/org/secret/plan", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string process = R"({"pid":)" + std::to_string(::getpid()) + R"(,"pidversion":)" +
                                std::to_string(c.pidversion) + R"(,"ppid":1,"euid":0,"exe":")" + c.exe +
                                R"(","exe_truncated":)" + (c.cut ? "true" : "false") +
                                R"(,"parent_pid":1,"parent_pidversion":1})";
    const std::string answer = daemon_->Inject(std::string(R"({"type":"AUTH_OPEN","fflag":1,"process":)") + process +
                                               R"(,"file":")" + c.path + R"("})");
    EXPECT_EQ(answer.find(R"("flags":0)") != std::string::npos, c.denied) << answer;
  }
  // A platform program with a cut path is no tool, but it may be one the
  // list governs: it is not muted, and its read is judged as above.
  const std::string shell = R"({"pid":)" + std::to_string(::getpid()) +
                            R"(,"pidversion":80,"ppid":1,"euid":0,"exe":"/bin/sh","parent_pid":1,"parent_pidversion":1})";
  const std::string cut = R"({"pid":)" + std::to_string(::getpid()) +
                          R"(,"pidversion":81,"ppid":1,"euid":0,"exe":"/opt/tool","exe_truncated":true,"platform":true,)"
                          R"("parent_pid":1,"parent_pidversion":1})";
  daemon_->Inject(std::string(R"({"type":"AUTH_EXEC","process":)") + shell + R"(,"target":)" + cut +
                  R"(,"args":["x"]})");
  const std::string answer = daemon_->Inject(std::string(R"({"type":"AUTH_OPEN","fflag":1,"process":)") + cut +
                                             R"(,"file":"/org/secret/plan"})");
  EXPECT_NE(answer.find(R"("flags":0)"), std::string::npos) << answer;
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM event WHERE matched_rule_id='unresolvable_path' AND "
                           "source='org_deny' AND target_path='/org/secret/plan'",
                           3))
      << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// An organisation file rule whose every allow names an access this agent
// does not know still governs its processes, with nothing allowed: the
// list's default deny stands for them, and the log and status say so.
TEST_F(TeamLinkTest, AFileRuleAllowingOnlyUnknownAccessesKeepsItsDefaultDeny) {
  const auto file_acl = [](const std::string& access) {
    return R"("file_acl":{"default_action":"deny","rules":[{"id":12,"process":{"path":"/opt/tools/*"},)"
           R"("allowed_paths":[{"path":"/org/v1/*","access":")" +
           access + R"("}]}]},"agent_settings":{"working_mode":1})";
  };
  server_->Script(kSyncPath,
                  {PolicyAnswer(1, file_acl("r,w")), PolicyAnswer(2, file_acl("r,execute")), FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(0), false, /*enforce_socket=*/true));
  ASSERT_TRUE(WaitForLog("Policy updated to version 2")) << Log();
  EXPECT_TRUE(WaitForLog("Warning: file_acl: rule 12 allows only accesses this agent does not know: it governs "
                         "/opt/tools/* with nothing allowed"))
      << Log();
  ASSERT_NE(OpenFromAgent("/tmp/warm-up"), "");  // the tool is running and watched
  for (const char* path : {"/etc/shadow", "/org/v1/plan"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(OpenFromAgent(path).find(R"("flags":0)"), std::string::npos);
    EXPECT_EQ(testsupport::EnforceQueryVerdict(daemon_->enforce_socket(), 2, "/opt/tools/claude", path, 1), 1);
  }
  rapidjson::Document status = Status();
  ASSERT_TRUE(status.IsObject() && status.HasMember("policy_load_closed_rules"));
  EXPECT_EQ(status["policy_load_closed_rules"].GetUint64(), 1u);
  ASSERT_TRUE(WaitForMoreSyncs(1));
  EXPECT_EQ(LastSync()["policy_version"].GetInt(), 2);
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, OrganisationFileAclDecidesFileOpensBesideTheLocalPolicy) {
  // The AI tool may read and write below /work but never below /org/secret.
  const std::string file_acl =
      R"({"default_action":"allow","rules":[{"id":12,"process":{"path":"/opt/tools/*"},)"
      R"("allowed_paths":[{"path":"/work/*","access":"r,w"}],)"
      R"("denied_paths":[{"path":"/org/secret/*","access":"r,w"}]}]})";
  server_->Script(kSyncPath, {FakeAnswer(200, R"({"long_poll":{"max_wait":10},"policy":{"version":7,"file_acl":)" +
                                                  file_acl + R"(,"agent_settings":{"working_mode":1}}})"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 7")) << Log();
  const std::string dump = daemon_->Request(R"({"cmd":"policy_dump"})");
  EXPECT_NE(dump.find(R"("policy_version":7)"), std::string::npos) << dump;
  ASSERT_TRUE(WaitForMoreSyncs(1));
  EXPECT_EQ(LastSync()["policy_version"].GetInt(), 7);

  EXPECT_NE(OpenFromAgent("/org/secret/plan").find(R"("flags":0)"), std::string::npos);
  EXPECT_NE(OpenFromAgent("/work/notes").find(R"("flags":3)"), std::string::npos);
  // The organisation's allow below /work does not lift the local deny of /secret.
  EXPECT_NE(OpenFromAgent("/secret/key").find(R"("flags":0)"), std::string::npos);
  ASSERT_TRUE(WaitForQuery("SELECT COUNT(*) FROM event WHERE target_path='/org/secret/plan' AND "
                           "event_type='file_denied' AND action='denied' AND source='org_deny' AND rule_id=12",
                           1))
      << Log();
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM event WHERE target_path='/secret/key' AND source='local_deny'", 1));
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A process the organisation's file list governs (no AI tool) is denied an
// operation whose path the system cut, whatever the list's default action:
// the cut path could be the front of one the list denies.
TEST_F(TeamLinkTest, AGovernedProcessIsDeniedAPathTheSystemCut) {
  server_->Script(kSyncPath,
                  {PolicyAnswer(1, R"("file_acl":{"default_action":"allow","rules":[{"id":33,)"
                                   R"("process":{"path":"/opt/orgtool/*"},)"
                                   R"("denied_paths":[{"path":"/org/secret/*","access":"r,w"}]}]},)"
                                   R"("agent_settings":{"working_mode":1})"),
                   FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog("Policy updated to version 1")) << Log();
  const std::string runner = R"({"pid":)" + std::to_string(::getpid()) +
                             R"(,"pidversion":91,"ppid":1,"euid":0,"exe":"/opt/orgtool/runner"})";
  const struct {
    const char* file;
    const char* flags;
  } cases[] = {
      {R"("/org/notes")", R"("flags":1)"},
      {R"({"path":"/org/se","truncated":true})", R"("flags":0)"},
      {R"("/org/secret/plan")", R"("flags":0)"},
  };
  for (const auto& c : cases) {
    const std::string open = daemon_->Inject(std::string(R"({"type":"AUTH_OPEN","fflag":1,"process":)") + runner +
                                             R"(,"file":)" + c.file + "}");
    EXPECT_NE(open.find(c.flags), std::string::npos) << c.file << ": " << open;
  }
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM event WHERE target_path='/org/se' AND source='org_deny' AND "
                           "rule_id=33",
                           1))
      << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A deny entry that names an access this agent does not know still denies
// what it names that the agent knows (every access when it knows none of
// them): the tool's read of the secret stays denied after policy 2, on the
// Endpoint Security path and the enforce-query socket alike, and status and
// the log say the deny was read in part.
TEST_F(TeamLinkTest, OrganisationDenyWithAnUnknownAccessIsReadInPart) {
  const auto file_acl = [](const std::string& secrets_access) {
    return R"({"default_action":"allow","rules":[{"id":31,"process":{"path":"/opt/tools/*"},)"
           R"("denied_paths":[{"path":"/Users/qa/secrets/*","access":")" +
           secrets_access + R"("},{"path":"/Users/qa/keys/*","access":"execute"}]}]})";
  };
  server_->Script(kSyncPath, {PolicyAnswer(1, R"("file_acl":)" + file_acl("r,w") + R"(,"agent_settings":{"working_mode":1})"),
                              PolicyAnswer(2, R"("file_acl":)" + file_acl("r,execute") +
                                                  R"(,"agent_settings":{"working_mode":1})"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(0), false, /*enforce_socket=*/true));
  ASSERT_TRUE(WaitForLog("Policy updated to version 2")) << Log();
  EXPECT_TRUE(WaitForLog("Warning: file_acl: rule 31 denied_paths 0 access 'r,execute' read in part: denying r of "
                         "/Users/qa/secrets/*"))
      << Log();
  EXPECT_TRUE(WaitForLog("Warning: file_acl: rule 31 denied_paths 1 access 'execute' read in part: denying "
                         "r,w,delete,rename,truncate of /Users/qa/keys/*"))
      << Log();
  EXPECT_EQ(Log().find("dropped (all path entries had unknown access tokens)"), std::string::npos) << Log();
  ASSERT_NE(OpenFromAgent("/tmp/warm-up"), "");  // the tool is running and watched

  const struct {
    const char* path;
    int fflag;  // 1 read, 2 write
    bool denied;
  } cases[] = {
      {"/Users/qa/secrets/id_rsa", 1, true},
      {"/Users/qa/secrets/id_rsa", 2, false},  // the deny names only a read this agent knows
      {"/Users/qa/keys/k", 1, true},
      {"/Users/qa/keys/k", 2, true},
      {"/Users/qa/notes", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " fflag " + std::to_string(c.fflag));
    const std::string answer = daemon_->Inject(std::string(R"({"type":"AUTH_OPEN","fflag":)") +
                                               std::to_string(c.fflag) + R"(,"process":)" + AgentProc() +
                                               R"(,"file":")" + c.path + R"("})");
    EXPECT_NE(answer.find(c.denied ? R"("flags":0)" : R"("flags":)" + std::to_string(c.fflag)), std::string::npos)
        << answer;
    EXPECT_EQ(testsupport::EnforceQueryVerdict(daemon_->enforce_socket(), 2, "/opt/tools/claude", c.path,
                                               static_cast<uint8_t>(c.fflag)),
              c.denied ? 1 : 0);
  }
  rapidjson::Document status = Status();
  ASSERT_TRUE(status.IsObject());
  ASSERT_TRUE(status.HasMember("policy_load_partial_denies"));
  EXPECT_EQ(status["policy_load_partial_denies"].GetUint64(), 2u);
  ASSERT_TRUE(WaitForMoreSyncs(1));
  EXPECT_EQ(LastSync()["policy_version"].GetInt(), 2);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// The organisation's lists reach what starts after them: a process the file
// list governs is never muted at its exec (though the local policy leaves it
// untracked), so its opens are still asked about; an exec the process list
// denies through the enforce-query socket is recorded with the rule's whole
// id, though the reply's field holds only its low 16 bits.
TEST_F(TeamLinkTest, OrganisationListsReachProcessesStartedAfterThem) {
  const std::string process_acl =
      R"({"rules":[{"id":70000,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/bin/cat"}]}]})";
  const std::string file_acl = R"({"default_action":"allow","rules":[{"id":12,"process":{"path":"/opt/orgtool/*"},)"
                               R"("denied_paths":[{"path":"/org/secret/*","access":"r,w"}]}]})";
  server_->Script(kSyncPath, {PolicyAnswer(7, R"("process_acl":)" + process_acl + R"(,"file_acl":)" + file_acl +
                                                    R"(,"agent_settings":{"working_mode":1})"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(LocalPolicy(0), false, /*enforce_socket=*/true));
  ASSERT_TRUE(WaitForLog("Policy updated to version 7")) << Log();

  // Started after the list is in force, by a shell no one watches.
  const std::string runner = R"({"pid":)" + std::to_string(::getpid()) +
                             R"(,"pidversion":90,"ppid":1,"euid":0,"exe":"/opt/orgtool/runner","parent_pid":1,)"
                             R"("parent_pidversion":1})";
  const std::string shell = R"({"pid":1,"pidversion":1,"ppid":0,"euid":0,"exe":"/bin/sh"})";
  const std::string exec = daemon_->Inject(R"({"type":"AUTH_EXEC","process":)" + shell + R"(,"target":)" + runner +
                                           R"(,"args":["runner"]})");
  EXPECT_NE(exec.find(R"("result":"allow")"), std::string::npos) << exec;
  for (const char* path : {"/org/secret/plan", "/org/secret/other"}) {
    const std::string open = daemon_->Inject(std::string(R"({"type":"AUTH_OPEN","fflag":3,"process":)") + runner +
                                             R"(,"file":")" + path + R"("})");
    EXPECT_NE(open.find(R"("flags":0)"), std::string::npos) << path << ": " << open;
  }

  const std::string git = "/usr/bin/git";
  const char header[6] = {1, 1, static_cast<char>(17), 0, static_cast<char>(git.size()), 0};
  const std::string reply =
      testsupport::ExchangeOverUnixSocket(daemon_->enforce_socket(), std::string(header, 6) + "/opt/tools/claude" + git);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(static_cast<unsigned char>(reply[2]) | (static_cast<unsigned char>(reply[3]) << 8), 70000 & 0xFFFF);
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM event WHERE target_path='/usr/bin/git' AND rule_id=70000", 1))
      << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, RawPullReplaysRolledUpRowsAndReportsItsResultUntilStored) {
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(server_->WaitForRequests(kSyncPath, 1, 20s)) << Log();
  // Two rows that an earlier roll-up covered, inside the window; one outside.
  std::string insert = "BEGIN;";
  const char* stamps[] = {"2026-01-01T00:10:00Z", "2026-01-01T00:20:00Z", "2026-01-02T00:00:00Z"};
  for (int i = 0; i < 3; ++i) {
    insert += "INSERT INTO event (event_type, timestamp, action, working_mode, uploaded, rollup_uid, target_path, "
              "event_uid) VALUES ('file_log', '" + std::string(stamps[i]) + "', 'logged', 0, 3, 'roll-1', "
              "'/raw/" + std::to_string(i) + "', 'raw-" + std::to_string(i) + "');";
  }
  ASSERT_EQ(Exec(insert + "COMMIT;"), SQLITE_OK);

  // The server keeps asking for the pull until it has its result.
  const std::string pull =
      R"({"long_poll":{"max_wait":10},"raw_pull":{"request_uid":"rp-1","from":"2026-01-01T00:00:00Z",)"
      R"("to":"2026-01-01T01:00:00Z"}})";
  server_->Script(kSyncPath, {FakeAnswer(200, pull)});
  ASSERT_TRUE(WaitForLog("raw_pull accepted: rp-1 window=[2026-01-01T00:00:00Z..2026-01-01T01:00:00Z] marked=2"))
      << Log();
  ASSERT_TRUE(WaitForLog("raw_pull complete: rp-1 rows=2")) << Log();
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM event WHERE rollup_uid='roll-1' AND uploaded=1"), 2);
  EXPECT_EQ(QueryInt("SELECT uploaded FROM event WHERE target_path='/raw/2'"), 3);

  // The finished pull goes with every request until the server says it stored it.
  auto reported = [&] {
    for (const auto& r : server_->Requests(kSyncPath)) {
      if (r.body.find(R"("raw_pull_result":{"request_uid":"rp-1","status":"done","rows":2})") != std::string::npos)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(testsupport::PollUntil(reported, 20s, 10ms)) << Log();
  EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM raw_pull WHERE request_uid='rp-1'"), 1);
  server_->Script(kSyncPath, {FakeAnswer(200, R"({"long_poll":{"max_wait":10},"raw_pull_result_stored":true})")});
  ASSERT_TRUE(WaitForQuery("SELECT COUNT(*) FROM raw_pull", 0)) << Log();
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, AiToolsReportFollowsTheFirstSync) {
  server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(server_->WaitForRequests(kAiToolsPath, 1, 30s)) << Log();
  ASSERT_TRUE(WaitForLog("ai-tools: report 1 accepted (")) << Log();
  const auto reports = server_->Requests(kAiToolsPath);
  ASSERT_EQ(reports.size(), 1u);
  const std::string& body = reports[0].body;
  EXPECT_EQ(body.rfind(R"({"instance_id":")", 0), 0u) << body;
  EXPECT_NE(body.find(R"(","scan_seq":1,"rules_version":1)"), std::string::npos) << body;
  EXPECT_EQ(reports[0].Header("authorization"), "Bearer A");
  EXPECT_TRUE(Parse(body).IsObject());
  EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(TeamLinkTest, AiToolsReportStopsAfterA404AndSaysWhenScanningIsOff) {
  server_->Script(kSyncPath, {FakeAnswer(200, PolicyReply(1, R"({"ai_tool_scan":false})")),
                              FakeAnswer(200, kQuietReply)});
  server_->Script(kAiToolsPath, {FakeAnswer(404, "{}")});
  ASSERT_NO_FATAL_FAILURE(StartDaemon());
  ASSERT_TRUE(WaitForLog(
      "ai-tools: the server does not accept AI tool reports (404); not uploading again until restart"))
      << Log();
  const auto reports = server_->Requests(kAiToolsPath);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].body.find("\"disabled\":true"), std::string::npos) << reports[0].body;
  EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
