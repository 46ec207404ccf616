// The management-server client against the fake HTTPS server: what it sends,
// how each answer maps to a result, reply limits, abort and close.
#include "daemon/server_link/policy_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"

namespace vantorell {
namespace {

using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char kSync[] = "/api/agent/sync-policy";
constexpr const char kEvents[] = "/api/agent/report-events";
constexpr const char kAiTools[] = "/api/agent/ai-tools";
constexpr const char kUninstalling[] = "/api/agent/uninstalling";

// Gives each test its own client, set up with a bearer token and the fake server's CA file.
// Without that CA the client gets no answer, as the last test shows.
class PolicySyncTest : public testsupport::FakeHttpsServerSuite {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    FakeHttpsServerSuite::SetUpTestSuite();
  }
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(client_.Init(server_->base_url().c_str(), "secret-token", server_->ca_file()), 0);
  }

  PolicySync client_;
};

TEST_F(PolicySyncTest, SyncPostsTheBodyWithBearerTokenAndParsesTheReply) {
  server_->Script(kSync, {FakeAnswer(200, R"({"policy":{"version":7,"file_acl":{}}})")});
  SyncPolicyRequest request;
  request.device_uid = "dev-1";
  SyncPolicyResponse reply;
  EXPECT_EQ(client_.SyncPolicy(request, reply, nullptr), kSyncOk);
  EXPECT_TRUE(reply.has_policy);
  EXPECT_EQ(reply.policy_version, 7);

  auto requests = server_->Requests(kSync);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer secret-token");
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  // The body is sent exactly as ToJSON builds it.
  EXPECT_EQ(requests[0].body, request.ToJSON());
  EXPECT_EQ(requests[0].query, "");  // the token never travels in the URL
}

TEST_F(PolicySyncTest, EachAnswerMapsToItsResult) {
  // sync_result is a kSync code, while ai_tools_result is the bare HTTP status, because
  // PostAITools leaves judging the answer to its caller.
  struct Case {
    int status;
    const char* body;
    int sync_result;
    int ai_tools_result;
  };
  // A sync needs a 200 with a JSON object: an empty 204 and a 200 holding an array are both bad
  // answers.
  const Case cases[] = {
      {204, "", kSyncBadAnswer, 204},
      {401, "{}", kSyncUnauthorized, 401},
      {500, "{}", kSyncBadAnswer, 500},
      {200, "not json", kSyncBadAnswer, 200},
      {200, "[1]", kSyncBadAnswer, 200},
  };
  for (const Case& c : cases) {
    server_->Script(kSync, {FakeAnswer(c.status, c.body)});
    server_->Script(kAiTools, {FakeAnswer(c.status, c.body)});
    server_->Script(kUninstalling, {FakeAnswer(c.status, c.body)});
    SyncPolicyResponse reply;
    EXPECT_EQ(client_.SyncPolicy(SyncPolicyRequest(), reply, nullptr), c.sync_result) << c.status << c.body;
    EXPECT_FALSE(reply.has_policy);
    std::string text;
    EXPECT_EQ(client_.PostAITools("{}", nullptr, &text), c.ai_tools_result);
    // The body is handed back for error statuses too, not just for 200.
    EXPECT_EQ(text, c.body);
    int http = -1;
    int uninstall = client_.PostUninstalling("inst", &http);
    EXPECT_EQ(http, c.status);
    // Only the status counts here. A 200 with "not json" is kSyncOk, though SyncPolicy calls the
    // same answer bad.
    EXPECT_EQ(uninstall, c.status == 200 ? kSyncOk : c.status == 401 ? kSyncUnauthorized : kSyncBadAnswer);
  }
  EXPECT_EQ(server_->Requests(kUninstalling).back().body, R"({"instance_id":"inst"})");
}

TEST_F(PolicySyncTest, RepliesUpToFourMebibytesAndNotOneByteMore) {
  // One blank event is enough to make a request, and included must then be 1.
  std::vector<EventRecord> events(1);
  int included = -1, http = -1;
  std::string reply;
  server_->Script(kEvents, {FakeAnswer(200, "")});
  {
    FakeAnswer exact(200, "");
    exact.filler_bytes = kServerReplyMaxBytes;
    server_->Script(kEvents, {exact});
  }
  EXPECT_EQ(client_.ReportEvents("dev", events, false, &included, &http, &reply), kSyncOk);
  EXPECT_EQ(reply.size(), kServerReplyMaxBytes);
  EXPECT_EQ(included, 1);

  FakeAnswer over(200, "");
  over.filler_bytes = kServerReplyMaxBytes + 1;
  server_->Script(kEvents, {over});
  server_->Script(kSync, {over});
  // The server did answer, but a reply one byte over the limit is dropped whole and reported as if
  // there had been none. reply still held the 4 MiB of the call before, so finding it empty shows
  // that it was cleared.
  EXPECT_EQ(client_.ReportEvents("dev", events, false, &included, &http, &reply), kSyncNoRequest);
  EXPECT_TRUE(reply.empty());
  SyncPolicyResponse parsed;
  EXPECT_EQ(client_.SyncPolicy(SyncPolicyRequest(), parsed, nullptr), kSyncNoRequest);
  // The same size that passes the transfer is still no sync reply: 'x' bytes are not JSON.
  FakeAnswer exact(200, "");
  exact.filler_bytes = kServerReplyMaxBytes;
  server_->Script(kSync, {exact});
  EXPECT_EQ(client_.SyncPolicy(SyncPolicyRequest(), parsed, nullptr), kSyncBadAnswer);
}

TEST_F(PolicySyncTest, LongPollStopsPromptlyWhenAskedToAbort) {
  FakeAnswer held(200, "{}");
  // The server takes the request and keeps back the answer, so the call can't end early by being
  // answered.
  held.hold = true;
  server_->Script(kSync, {held});
  SyncPolicyRequest request;
  // Far longer than the 10 seconds allowed below, so a quick return comes from the abort and not
  // from the wait running out.
  request.wait_seconds = 50;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    // Waits until the request has reached the server, so that the abort meets a transfer under
    // way. The limit keeps this thread from hanging if no request comes.
    server_->WaitForRequests(kSync, 1, seconds(10));
    stop.store(true);
  });
  SyncPolicyResponse reply;
  const auto start = std::chrono::steady_clock::now();
  // The callback reads a flag that the other thread sets, which is why stop is atomic.
  int rc = client_.SyncPolicy(request, reply, [&] { return stop.load(); });
  const auto took = std::chrono::steady_clock::now() - start;
  // Joined before stop goes out of scope, as the thread holds it by reference.
  stopper.join();
  EXPECT_EQ(rc, kSyncAborted);
  EXPECT_LT(took, seconds(10));
  server_->Script(kSync, {FakeAnswer(200, "{}")});  // releases the held request
}

TEST_F(PolicySyncTest, AfterCloseNothingIsSent) {
  client_.Close();
  SyncPolicyResponse reply;
  SyncPolicyRequest request;
  EXPECT_EQ(client_.SyncPolicy(request, reply, nullptr), kSyncNoRequest);
  // A long poll must be refused after Close just like a plain sync.
  request.wait_seconds = 10;
  EXPECT_EQ(client_.SyncPolicy(request, reply, nullptr), kSyncNoRequest);
  int included = -1, http = -1;
  // The list holds a record, so it is the closed client, not a lack of events, that keeps the
  // request back.
  EXPECT_EQ(client_.ReportEvents("d", {EventRecord()}, false, &included, &http, nullptr), kSyncNoRequest);
  EXPECT_EQ(included, 0);
  EXPECT_EQ(client_.ReportRollups("d", {RollupRecord()}, nullptr, nullptr, nullptr), kSyncNoRequest);
  EXPECT_EQ(client_.PostUninstalling("i", &http), kSyncNoRequest);
  // 0 stands for no HTTP answer. PostAITools returns the same value below in place of a status.
  EXPECT_EQ(http, 0);
  EXPECT_EQ(client_.PostAITools("{}", nullptr, nullptr), 0);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(PolicySyncTest, ServerUrlIsUsedAsWrittenAndMustBeHttps) {
  PolicySync slashed;
  // The base ends in a slash and the API path begins with one. Both are kept, which gives the
  // double slash checked below.
  ASSERT_EQ(slashed.Init((server_->base_url() + "/base/").c_str(), "t", server_->ca_file()), 0);
  SyncPolicyResponse reply;
  // The result is of no interest here, only the path the request arrives at.
  slashed.SyncPolicy(SyncPolicyRequest(), reply, nullptr);
  ASSERT_TRUE(server_->WaitForRequests("", 1, seconds(5)));
  EXPECT_EQ(server_->Requests()[0].path, "/base//api/agent/sync-policy");

  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port());
  PolicySync insecure;
  // A plain http URL fails in Init already, and calls made on that client anyway send nothing.
  EXPECT_EQ(insecure.Init(plain.c_str(), "t", server_->ca_file()), -1);
  EXPECT_EQ(insecure.SyncPolicy(SyncPolicyRequest(), reply, nullptr), kSyncNoRequest);
  EXPECT_EQ(insecure.PostAITools("{}", nullptr, nullptr), 0);

  // Without the test CA the server's certificate is not trusted: no answer.
  PolicySync untrusting;
  // Init succeeds without a CA file, so the missing trust shows only when a request is tried.
  ASSERT_EQ(untrusting.Init(server_->base_url().c_str(), "t"), 0);
  EXPECT_EQ(untrusting.SyncPolicy(SyncPolicyRequest(), reply, nullptr), kSyncNoRequest);
  // Still the one request from slashed: neither of the other two clients got one through to the
  // server.
  EXPECT_EQ(server_->Requests().size(), 1u);
}

}  // namespace
}  // namespace vantorell
