// The real orvaned against the fake management server: enrolment, the sync
// request it sends, long polling, the token the server refuses three times and the refusal of a
// plain-HTTP server_url.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace {

using std::chrono::seconds;
using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using testsupport::RealDaemon;

constexpr const char kEnroll[] = "/api/agent/enroll";
constexpr const char kSync[] = "/api/agent/sync-policy";
constexpr const char kInstallToken[] = "install-T-5f1c";

class OrvanedServerLinkTest : public testsupport::FakeHttpsServerSuite {
 protected:
  // Start runs the build whose waits between syncs are short (a hundredth of
  // the shipped ones).
  RealDaemon::Options TeamOptions(const std::string& server_url = "") const {
    RealDaemon::Options options;
    options.binary = testsupport::OrvanedQuickSyncPath();
    options.extra_config = "edition=team\nserver_url=" + (server_url.empty() ? server_->base_url() : server_url) +
                           "\ntls_ca_file=" + server_->ca_file() + "\n";
    options.extra_env = {std::string("VANTORELL_INSTALL_TOKEN=") + kInstallToken,
                         "ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};
    return options;
  }
  // The token file sits in the daemon's state folder.
  static void PointTokenPath(RealDaemon& daemon) {
    daemon.WriteConfig(daemon.ConfigText("token_path=" + daemon.state() + "/agent_token\n"));
  }
};

TEST_F(OrvanedServerLinkTest, EnrolsAtStartThenSyncsWithTheAgentToken) {
  server_->Script(kEnroll, {FakeAnswer(200, R"({"agent_token":"A"})")});
  server_->Script(kSync, {FakeAnswer(200, R"({"long_poll":{"max_wait":50}})")});
  RealDaemon daemon(TeamOptions());
  PointTokenPath(daemon);
  const std::string token_path = daemon.state() + "/agent_token";
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  // The main loop enrols, once enforcement runs.
  ASSERT_TRUE(server_->WaitForRequests(kEnroll, 1, seconds(20))) << daemon.log();
  ASSERT_TRUE(daemon.WaitForLog("enroll: agent token written to " + token_path)) << daemon.log();
  auto enrolls = server_->Requests(kEnroll);
  ASSERT_EQ(enrolls.size(), 1u);
  EXPECT_FALSE(enrolls[0].HasHeader("authorization"));
  EXPECT_EQ(enrolls[0].body.rfind(std::string(R"({"install_token":")") + kInstallToken + R"(","device_uid":")", 0),
            0u)
      << enrolls[0].body;
  for (const char* key : {R"(","hostname":")", R"(","os":")", R"(","os_version":")", R"(","arch":")"}) {
    EXPECT_NE(enrolls[0].body.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(testsupport::ReadFileText(token_path), "A");
  struct stat st{};
  ASSERT_EQ(::stat(token_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(daemon.WaitForLog("enroll: agent token written to " + token_path)) << daemon.log();

  // The first sync answers at once; the reply's long-poll offer makes the
  // next one wait (heartbeat 60 s: a 50 s wait), held open by the server.
  ASSERT_TRUE(server_->WaitForRequests(kSync, 2, seconds(20))) << daemon.log();
  auto syncs = server_->Requests(kSync);
  EXPECT_EQ(syncs[0].Header("authorization"), "Bearer A");
  EXPECT_NE(syncs[0].body.find(R"(,"agent_version":"1.3.0","policy_capabilities":["network_acl_slot_v1"])"),
            std::string::npos)
      << syncs[0].body;
  EXPECT_NE(syncs[0].body.find(R"("protection":{"planes":{"exec":)"), std::string::npos) << syncs[0].body;
  EXPECT_EQ(syncs[0].body.find("wait_seconds"), std::string::npos);
  EXPECT_NE(syncs[1].body.find(R"("wait_seconds":50)"), std::string::npos) << syncs[1].body;

  auto status = daemon.Ctl({"status"});
  EXPECT_NE(status.out.find(R"("enrolled":true)"), std::string::npos) << status.out << status.err;

  // The held long poll does not keep the daemon from stopping promptly.
  FakeAnswer held(200, "{}");
  held.hold = true;
  server_->Script(kSync, {held});
  ASSERT_TRUE(server_->WaitForRequests(kSync, 3, seconds(20))) << daemon.log();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(daemon.Stop(seconds(15)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));

  const std::string everything = daemon.LogText() + daemon.Stderr();
  EXPECT_EQ(everything.find(kInstallToken), std::string::npos);
  EXPECT_EQ(everything.find("Bearer"), std::string::npos);
}

// An enrolment answered other than 200 stores no token; the daemon runs on
// without a link and enrols again from its main loop.
TEST_F(OrvanedServerLinkTest, AnEnrolmentAnswerOtherThan200StoresNoTokenAndIsTriedAgain) {
  server_->Script(kEnroll, {FakeAnswer(201, R"({"agent_token":"A"})")});
  RealDaemon daemon(TeamOptions());
  PointTokenPath(daemon);
  auto process = daemon.Launch({}, testsupport::OrvanedQuickSyncPath(), TeamOptions().extra_env);
  ASSERT_TRUE(server_->WaitForRequests(kEnroll, 2, seconds(20))) << daemon.LogText() << process->Stderr();
  EXPECT_TRUE(process->Running());
  EXPECT_EQ(process->Stop(), 0);
  const std::string err = process->Stderr();
  EXPECT_NE(err.find("enroll_client: server returned HTTP 201\n"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(daemon.state() + "/agent_token"));
  EXPECT_EQ((daemon.LogText() + err).find(kInstallToken), std::string::npos);
  EXPECT_TRUE(server_->Requests(kSync).empty());
}

// The start's sync counts as the first of the three refused cycles; the
// third deletes the token and the daemon stays, without a link (no install
// token here) and without sending anything more on the refused token.
TEST_F(OrvanedServerLinkTest, ThreeUnauthorisedAnswersDeleteTheTokenAndTheDaemonStays) {
  server_->Script(kSync, {FakeAnswer(401, "{}")});
  RealDaemon::Options options = TeamOptions();
  options.extra_env.clear();  // no install token
  RealDaemon daemon(options);
  PointTokenPath(daemon);
  const std::string token_path = daemon.state() + "/agent_token";
  testsupport::WriteFileText(token_path, "A");
  // The test build's one-second heartbeat, its waits cut a hundredfold,
  // keeps the retries after a failure short.
  auto process = daemon.Launch({}, ORVANED_SCRIPTED_PATH,
                               {"ORVANED_TEST_HEARTBEAT_SECONDS=1", "ORVANED_TEST_SYNC_DELAY_DIVISOR=100"});
  ASSERT_TRUE(daemon.WaitForLog("Error: 3 consecutive auth failures, deleting token and enrolling again",
                                seconds(60)))
      << daemon.LogText() << process->Stderr();
  // Said before the token goes; this line comes after.
  EXPECT_TRUE(daemon.WaitForLog(" WARN  server link: the server refused the agent token three times in a row, so "
                                "it was deleted, and there is no install token to enrol again with"))
      << daemon.LogText();
  EXPECT_FALSE(std::filesystem::exists(token_path));
  // A later pass of the loop finds no link and sends nothing.
  ASSERT_TRUE(daemon.WaitForLog("Sync failed (rc=-1), no organisation policy in force")) << daemon.LogText();
  EXPECT_TRUE(process->Running());
  EXPECT_EQ(server_->Requests(kSync).size(), 3u);
  EXPECT_TRUE(server_->Requests(kEnroll).empty());
  EXPECT_EQ(process->Stop(), 0);
}

// An agent token refused at start leaves no sync client: the first sync
// says it failed, the syncs after it (here three `reload`s, each of which
// syncs at once) add nothing.
TEST_F(OrvanedServerLinkTest, WithoutASyncClientTheFailedSyncIsSaidOnce) {
  RealDaemon::Options options = TeamOptions();
  options.extra_env = {"ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};  // no install token to enrol again with
  RealDaemon daemon(options);
  PointTokenPath(daemon);
  testsupport::WriteFileText(daemon.state() + "/agent_token", std::string("A\x01", 2));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(daemon.WaitForLog("Sync failed (rc=-1), no organisation policy in force")) << daemon.log();
  for (int round = 0; round < 3; ++round) {
    const std::string reply = daemon.Request(R"({"cmd":"reload"})");
    EXPECT_NE(reply.find(R"x({"ok":false,"error":"sync failed (rc=-1)"})x"), std::string::npos) << reply;
  }
  const std::string log = daemon.LogText();
  EXPECT_NE(log.find("refused: it holds control characters"), std::string::npos) << log;
  const size_t first = log.find("Sync failed");
  EXPECT_EQ(log.find("Sync failed", first + 1), std::string::npos) << log;
  EXPECT_TRUE(server_->Requests(kSync).empty());
}

// A token that could never be used is never written, and a stored one is
// replaced: an enrolment answered with a token of spaces stores nothing and
// is tried again; a stored token that is blank or holds a control character,
// or a token file that is a symbolic link, a folder or another user's file,
// with an install token to spend, is kept aside and the daemon enrols again,
// then syncs on the new token.
TEST_F(OrvanedServerLinkTest, AnUnusableAgentTokenIsNeverWrittenAndAStoredOneIsReplaced) {
  enum class Shape { kFile, kLink, kFolder, kOtherOwner };
  struct Row {
    const char* what;
    std::string stored;  // the token file before the start (none when empty)
    std::string answer;  // the enrolment's answer
    const char* said;    // what the daemon says of the token
    Shape shape = Shape::kFile;
  };
  const Row rows[] = {
      {"the server answers a token of spaces", "", R"({"agent_token":"   "})",
       "enroll_client: agent_token in response is blank; refused"},
      {"the server answers a token ending in a space", "", R"({"agent_token":"A "})",
       "enroll_client: agent_token in response ends in a space; refused"},
      {"a stored token of spaces", "   \n", R"({"agent_token":"A"})", "holds no usable token (it is blank)"},
      {"a stored token with a control character", std::string("A\x01", 2), R"({"agent_token":"A"})",
       "holds no usable token (it holds control characters)"},
      {"a token file that is a symbolic link", "B", R"({"agent_token":"A"})",
       "holds no usable token (it is a symbolic link)", Shape::kLink},
      {"a token file that is a folder", "B", R"({"agent_token":"A"})",
       "holds no usable token (it is a folder, not a regular file)", Shape::kFolder},
      {"a token file another user owns", "B", R"({"agent_token":"A"})",
       "holds no usable token (it is owned by uid 65534", Shape::kOtherOwner},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(server_->Reset());
    server_->Script(kEnroll, {FakeAnswer(200, row.answer)});
    server_->Script(kSync, {FakeAnswer(200, R"({"long_poll":{"max_wait":50}})")});
    RealDaemon daemon(TeamOptions());
    PointTokenPath(daemon);
    const std::string token_path = daemon.state() + "/agent_token";
    const std::string elsewhere = daemon.state() + "/elsewhere";
    switch (row.shape) {
      case Shape::kFile:
        if (!row.stored.empty()) testsupport::WriteFileText(token_path, row.stored);
        break;
      case Shape::kLink:
        testsupport::WriteFileText(elsewhere, row.stored);
        std::filesystem::create_symlink(elsewhere, token_path);
        break;
      case Shape::kFolder:
        std::filesystem::create_directory(token_path);
        break;
      case Shape::kOtherOwner:
        testsupport::WriteFileText(token_path, row.stored);
        if (::geteuid() != 0 || ::chown(token_path.c_str(), 65534, 65534) != 0) {
          std::filesystem::remove(token_path);
          continue;  // only root can give a file away
        }
        break;
    }
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    if (row.stored.empty()) {
      // Nothing written; the next pass of the loop enrols again.
      ASSERT_TRUE(server_->WaitForRequests(kEnroll, 2, seconds(20))) << daemon.log();
      EXPECT_NE(daemon.Stderr().find(row.said), std::string::npos) << daemon.Stderr();
      EXPECT_FALSE(std::filesystem::exists(token_path));
      EXPECT_TRUE(server_->Requests(kSync).empty());
      continue;
    }
    ASSERT_TRUE(server_->WaitForRequests(kSync, 1, seconds(20))) << daemon.log();
    EXPECT_EQ(server_->Requests(kSync)[0].Header("authorization"), "Bearer A");
    EXPECT_EQ(server_->Requests(kEnroll).size(), 1u);
    EXPECT_EQ(testsupport::ReadFileText(token_path), "A");
    EXPECT_TRUE(daemon.WaitForLog(" WARN  the agent token file " + token_path + " " + row.said)) << daemon.log();
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(daemon.state())) {
      if (e.path().filename().string().rfind("agent_token.unusable-", 0) == 0) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    if (row.shape == Shape::kFolder) {
      EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(aside[0])));
    } else if (row.shape == Shape::kLink) {
      EXPECT_EQ(std::filesystem::read_symlink(aside[0]), elsewhere);
      EXPECT_EQ(testsupport::ReadFileText(elsewhere), row.stored);  // never written through
    } else {
      EXPECT_EQ(testsupport::ReadFileText(aside[0]), row.stored);
    }
    const std::string status = daemon.Ctl({"status"}).out;
    EXPECT_NE(status.find(R"("server_link_status":"ok")"), std::string::npos) << status;
    EXPECT_NE(status.find(std::filesystem::path(aside[0]).filename().string()), std::string::npos) << status;
  }
}

// A stored token that could never be used, with no install token to enrol
// again with: the device is not enrolled, so an uninstall has nobody to tell,
// and the token is kept as it is.
TEST_F(OrvanedServerLinkTest, AnUnusableStoredTokenIsNotEnrolment) {
  server_->Script(kSync, {FakeAnswer(503, "{}")});
  RealDaemon::Options options = TeamOptions();
  options.extra_env = {"ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};
  RealDaemon daemon(options);
  PointTokenPath(daemon);
  const std::string token_path = daemon.state() + "/agent_token";
  testsupport::WriteFileText(token_path, "   ");
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_TRUE(daemon.WaitForLog(" WARN  server link: ")) << daemon.log();
  const std::string status = daemon.Ctl({"status"}).out;
  EXPECT_NE(status.find(R"("enrolled":false)"), std::string::npos) << status;
  const std::string uninstalling = daemon.Request(R"({"cmd":"uninstalling"})");
  EXPECT_EQ(uninstalling.rfind(R"({"ok":true,"sent":false,"reason":"not_enrolled"})", 0), 0u) << uninstalling;
  EXPECT_TRUE(server_->Requests(kSync).empty());
  EXPECT_EQ(testsupport::ReadFileText(token_path), "   ");
}

TEST_F(OrvanedServerLinkTest, APlainHttpServerUrlIsRefusedBeforeAnythingIsSent) {
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port());
  RealDaemon daemon(TeamOptions(plain));
  PointTokenPath(daemon);
  auto process = daemon.Launch({}, "", TeamOptions().extra_env);
  auto status = process->WaitExit(seconds(20));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(process->Stderr().find("Error: server_url must be an https:// URL"), std::string::npos)
      << process->Stderr();
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
