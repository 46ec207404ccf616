// The real orvaned in the personal edition and the announcements feed: the
// start-up pull into the cache, check_updates_now (answered from a recent
// pull or queued for the main loop) with the pull count in the status reply,
// and set_update_settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using testsupport::RealDaemon;

constexpr char kFeedPath[] = "/api/personal/announcements";
constexpr char kCheck[] = R"({"cmd":"check_updates_now"})";
constexpr char kFeed[] = R"({"schema_version":1})";

// Each test scripts the server's answers first and then calls StartDaemon, because the daemon
// pulls the feed on its own at start-up. The other helpers use daemon_, which is null until then.
class OrvanedFeedTest : public testsupport::FakeHttpsServerSuite {
 protected:
  void StartDaemon() {
    daemon_ = std::make_unique<RealDaemon>();
    // The configuration names the fake server's own CA, so that the daemon can verify the HTTPS
    // connection to it.
    daemon_->WriteConfig(daemon_->ConfigText(std::string("announcements_check_enabled=1\n") +
                                             "announcements_url=" + server_->base_url() + kFeedPath +
                                             "\ntls_ca_file=" + server_->ca_file() + "\n"));
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  }

  std::string CachePath() const { return *daemon_ / "Library/Caches/Orvane/announcements_cache.json"; }

  // update_feed_pull_seq of the status reply (-1 when missing).
  long long PullSeq() const {
    // Matches digits only, so a reply without a numeric count falls through to -1, which is below
    // every real count.
    static const std::regex kSeq(R"("update_feed_pull_seq":(\d+))");
    std::smatch match;
    const std::string status = daemon_->Request(R"({"cmd":"status"})");
    return std::regex_search(status, match, kSeq) ? std::stoll(match[1]) : -1;
  }
  // Asks for the status every 5 ms until the count passes seq. Failed pulls are counted too, so
  // true means that a pull has ended, not that it succeeded. Take seq before the action that
  // should cause the pull.
  bool WaitForPullSeqAbove(long long seq, std::chrono::seconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (PullSeq() > seq) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<RealDaemon> daemon_;
};

TEST_F(OrvanedFeedTest, TheStartUpPullCachesTheFeedAndAnswersACheckSoonAfter) {
  server_->Script(kFeedPath, {FakeAnswer(200, kFeed)});
  StartDaemon();
  ASSERT_TRUE(WaitForPullSeqAbove(0)) << daemon_->log();
  EXPECT_EQ(testsupport::ReadFileText(CachePath()), kFeed);
  struct stat st {};
  ASSERT_EQ(::stat(CachePath().c_str(), &st), 0);
  // The mask 07777 also keeps the setuid, setgid and sticky bits, so the mode must be 0644 with
  // none of them set.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const auto requests = server_->Requests(kFeedPath);
  // Stops the test here if the count is wrong, since the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("user-agent"), "Orvane/1.3.0 (macos)");

  EXPECT_EQ(daemon_->Request(kCheck), R"({"ok":true,"recent":true,"seq":1})");
  // Still the one start-up request: the check was answered without contacting the server.
  EXPECT_EQ(server_->Requests(kFeedPath).size(), 1u);
}

TEST_F(OrvanedFeedTest, AfterAFailedPullACheckIsQueuedForTheMainLoop) {
  // Answers are used in order: the start-up pull gets the 500, the queued check gets the feed.
  server_->Script(kFeedPath, {FakeAnswer(500, "{}"), FakeAnswer(200, kFeed)});
  StartDaemon();
  ASSERT_TRUE(WaitForPullSeqAbove(0)) << daemon_->log();
  EXPECT_NE(daemon_->Stderr().find("warn: announcement fetch failed: HTTP 500"), std::string::npos)
      << daemon_->log();
  // A failed pull must not leave a cache file behind.
  EXPECT_NE(::access(CachePath().c_str(), F_OK), 0);

  // The reply carries the count before the queued pull, which is 1 from the failed one, so the
  // next step waits for a count above 1.
  EXPECT_EQ(daemon_->Request(kCheck), R"({"ok":true,"queued":true,"seq":1})");
  ASSERT_TRUE(WaitForPullSeqAbove(1)) << daemon_->log();
  EXPECT_EQ(testsupport::ReadFileText(CachePath()), kFeed);
  EXPECT_EQ(daemon_->Request(kCheck), R"({"ok":true,"recent":true,"seq":2})");
}

TEST_F(OrvanedFeedTest, UpdateSettingsGateTheCheckAndTurningChecksOnPullsAtOnce) {
  server_->Script(kFeedPath, {FakeAnswer(200, kFeed)});
  StartDaemon();
  ASSERT_TRUE(WaitForPullSeqAbove(0)) << daemon_->log();

  // Refused twice: first for a string in place of a boolean, then for a missing field. Neither
  // request may change the settings.
  EXPECT_EQ(daemon_->Request(R"({"cmd":"set_update_settings","update_check_enabled":"true","usage_ping_enabled":false})"),
            R"({"ok":false,"code":"E_BAD_REQUEST","error":"update_check_enabled and usage_ping_enabled both required, boolean"})");
  EXPECT_EQ(daemon_->Request(R"({"cmd":"set_update_settings","update_check_enabled":false})"),
            R"({"ok":false,"code":"E_BAD_REQUEST","error":"update_check_enabled and usage_ping_enabled both required, boolean"})");
  // usage_ping_enabled=0 in the configuration: that choice is managed.
  EXPECT_EQ(daemon_->Request(R"({"cmd":"set_update_settings","update_check_enabled":false,"usage_ping_enabled":true})"),
            R"({"ok":true,"update_check_enabled":false,"usage_ping_enabled":false,"update_check_managed":false,"usage_ping_managed":true})");
  EXPECT_EQ(daemon_->Request(kCheck), R"({"ok":false,"code":"E_UPDATE_CHECK_OFF","error":"update_check_disabled"})");

  // Read after checks were turned off, so that only the pull caused by turning them on again can
  // pass it.
  const long long before = PullSeq();
  EXPECT_EQ(daemon_->Request(R"({"cmd":"set_update_settings","update_check_enabled":true,"usage_ping_enabled":false})"),
            R"({"ok":true,"update_check_enabled":true,"usage_ping_enabled":false,"update_check_managed":false,"usage_ping_managed":true})");
  EXPECT_TRUE(WaitForPullSeqAbove(before)) << daemon_->log();
  // One request from start-up and one from turning checks on; the refused check in between sent
  // none.
  EXPECT_EQ(server_->Requests(kFeedPath).size(), 2u);
}

}  // namespace
