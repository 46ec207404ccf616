// Enrolment: the token file's rules and the one exchange of the install
// token, against the fake HTTPS server.
#include "daemon/server_link/enroll_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/stderr_capture.h"

namespace vantorell {
namespace {

using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;

constexpr const char kEnroll[] = "/api/agent/enroll";

// In memory where the machine has it: the token writes sync the file and
// its folder, which on a busy disk costs far more than the test itself.
std::string MakeTempDir() { return testsupport::MakeTempDir(testsupport::ScratchPath("orvane_enroll")); }

std::string ReadAll(const std::string& path) { return testsupport::ReadFileText(path); }

// A missing file, an empty path, a folder and a file of zero bytes all mean that the device still
// has to enrol.
TEST(EnrollTokenFile, ReadAndNeedsEnrollment) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/agent_token";
  EXPECT_TRUE(EnrollClient::NeedsEnrollment(path));
  EXPECT_TRUE(EnrollClient::NeedsEnrollment(""));
  EXPECT_TRUE(EnrollClient::NeedsEnrollment(dir));  // a folder is no token
  testsupport::WriteFileText(path, "");
  EXPECT_TRUE(EnrollClient::NeedsEnrollment(path));
  // The line end after the token is not part of it and is cut off.
  testsupport::WriteFileText(path, "tok\r\n");
  EXPECT_EQ(EnrollClient::ReadToken(path), "tok");
  EXPECT_FALSE(EnrollClient::NeedsEnrollment(path));
  // Blank text gives an empty token, but the file is not empty, so unlike the zero-byte file above
  // it counts as enrolled.
  testsupport::WriteFileText(path, "  \n\t");
  EXPECT_EQ(EnrollClient::ReadToken(path), "");
  EXPECT_FALSE(EnrollClient::NeedsEnrollment(path));  // enrolled without a token
  std::filesystem::remove_all(dir);
}

// Root sends what it reads from the token file to the server: a link to
// another file, a FIFO, a file someone else owns or could have written, a
// token cut short or one that would add headers are all refused, with the
// reason, and the token is never part of it.
TEST(EnrollTokenFile, ReadsOnlyAWholeTokenFromItsOwnRegularFile) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/agent_token";
  // The longest token accepted. Its case writes a newline after it, 8193 bytes in all, to show
  // that the cap does not count the line end.
  const std::string at_cap(EnrollClient::kMaxTokenBytes, 't');
  // needs_enrollment tells two kinds of refusal apart. A link or a FIFO counts as no token file,
  // so enrolment is still due. A regular file with the wrong owner or unusable content gives no
  // token either, yet the device still counts as enrolled.
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can't capture anything: they get the paths as
    // arguments and build the long tokens themselves.
    void (*plant)(const std::string& dir, const std::string& path);
    std::string want_token;
    std::string want_why;
    bool needs_enrollment;
  };
  const Case cases[] = {
      {"a link to another file",
       [](const std::string& dir, const std::string& path) {
         // The target holds readable text, so following the link would give a token that is not
         // empty.
         testsupport::WriteFileText(dir + "/secret", "not a token");
         ASSERT_EQ(::symlink((dir + "/secret").c_str(), path.c_str()), 0);
       },
       "", "is a symbolic link", true},
      {"a FIFO", [](const std::string&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "",
       "is a FIFO, not a regular file", true},
      {"another account's file",
       [](const std::string&, const std::string& path) {
         testsupport::WriteFileText(path, "tok");
         // Giving a file to another uid takes root's rights, so this case needs a privileged run.
         ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
       },
       "", "is owned by uid 12345, not by uid " + std::to_string(::geteuid()), false},
      {"a token at the cap",
       [](const std::string&, const std::string& path) {
         testsupport::WriteFileText(path, std::string(EnrollClient::kMaxTokenBytes, 't') + "\n");
       },
       at_cap, "", false},
      {"a token over the cap",
       [](const std::string&, const std::string& path) {
         // One byte too many refuses the token whole; it is not cut to 8192 bytes.
         testsupport::WriteFileText(path, std::string(EnrollClient::kMaxTokenBytes + 1, 't'));
       },
       "", "holds more than 8192 bytes", false},
      {"a token with a line end inside",
       [](const std::string&, const std::string& path) { testsupport::WriteFileText(path, "tok\r\nX-Injected: 1\n"); },
       "", "holds control characters", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the name for the next case. remove_all deletes a link itself, not its target, and a
    // missing path is no error.
    std::filesystem::remove_all(path);
    c.plant(dir, path);
    // The old text shows that ReadToken also sets why on success, to an empty string.
    std::string why = "stale";
    // Opening a FIFO that has no writer normally blocks, so for that case it also matters that the
    // call returns at all.
    EXPECT_EQ(EnrollClient::ReadToken(path, &why), c.want_token);
    EXPECT_EQ(why, c.want_why);
    EXPECT_EQ(EnrollClient::NeedsEnrollment(path), c.needs_enrollment);
  }
  std::filesystem::remove_all(dir);
}

TEST(EnrollTokenFile, PreflightRefusesPathsThatCannotHoldAToken) {
  const std::string dir = MakeTempDir();
  testsupport::WriteFileText(dir + "/target", "old");
  // The target is an ordinary file that is accepted under its own name below, so ELOOP can only
  // come from the link.
  ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  ::mkdir((dir + "/sub").c_str(), 0700);
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"", EINVAL},
      {dir + "/", EINVAL},
      {dir + "/link", ELOOP},
      {dir + "/sub", EISDIR},
      {dir + "/missing/agent_token", ENOENT},
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the case before can't pass for this one's.
    errno = 0;
    EXPECT_EQ(EnrollClient::PreflightTokenPath(c.path), -1) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_EQ(EnrollClient::PreflightTokenPath(dir + "/agent_token"), 0);
  // An existing regular file is fine, since the write replaces it.
  EXPECT_EQ(EnrollClient::PreflightTokenPath(dir + "/target"), 0);
  // The check leaves nothing behind at the temporary name, which is the one WriteFileAtomic uses
  // as well.
  EXPECT_FALSE(std::filesystem::exists(dir + "/agent_token.tmp"));
  std::filesystem::remove_all(dir);
}

TEST(EnrollTokenFile, AtomicWriteReplacesWithMode0600AndRefusesAPlantedLink) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/agent_token";
  // The old file gets the wider mode 0644, so 0600 afterwards shows that the mode comes from the
  // call and not from the file replaced.
  testsupport::WriteFileText(path, "old");
  ::chmod(path.c_str(), 0644);
  ASSERT_EQ(EnrollClient::WriteFileAtomic(path, "new", 0600), 0);
  EXPECT_EQ(ReadAll(path), "new");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the temporary name is never written through.
  testsupport::WriteFileText(dir + "/victim", "keep");
  ASSERT_EQ(::symlink((dir + "/victim").c_str(), (path + ".tmp").c_str()), 0);
  EXPECT_EQ(EnrollClient::WriteFileAtomic(path, "evil", 0600), -1);
  // The failed write changes neither the link's target nor the token, which is still the one from
  // the first write.
  EXPECT_EQ(ReadAll(dir + "/victim"), "keep");
  EXPECT_EQ(ReadAll(path), "new");
  std::filesystem::remove_all(dir);
}

// Runs Enroll against the fake server with a new folder for each test. token_path_ names a file
// that does not exist yet, so a test can tell from its absence that nothing was stored.
class EnrollExchangeTest : public testsupport::FakeHttpsServerSuite {
 protected:
  static void SetUpTestSuite() {
    // libcurl wants its global setup done before other threads use it, so this comes ahead of the
    // base class's setup.
    curl_global_init(CURL_GLOBAL_ALL);
    FakeHttpsServerSuite::SetUpTestSuite();
  }
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here.
    if (HasFatalFailure()) return;
    dir_ = MakeTempDir();
    token_path_ = dir_ + "/agent_token";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the client's result and puts what it wrote to stderr in stderr_text. An empty url
  // stands for the fake server's own.
  int Enroll(const std::string& token_path, std::string* stderr_text, const std::string& url = "") {
    EnrollClient client("install-T", EnrollConfig{url.empty() ? server_->base_url() : url, token_path,
                                                  server_->ca_file()});
    // Starts after the client is built, so the text holds only what Enroll itself writes.
    testsupport::StderrCapture capture;
    int rc = client.Enroll("uid-1", "host", "macos", "14.5.0", "arm64");
    *stderr_text = capture.Text();
    return rc;
  }

  std::string dir_;
  std::string token_path_;
};

TEST_F(EnrollExchangeTest, SpendsTheInstallTokenAndStoresTheAgentToken) {
  server_->Script(kEnroll, {FakeAnswer(200, R"({"agent_token":"A"})")});
  std::string err;
  ASSERT_EQ(Enroll(token_path_, &err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadAll(token_path_), "A");
  struct stat st{};
  ASSERT_EQ(::stat(token_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto requests = server_->Requests(kEnroll);
  ASSERT_EQ(requests.size(), 1u);
  // The install token travels in the body, not in a header.
  EXPECT_FALSE(requests[0].HasHeader("authorization"));
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"install_token":"install-T","device_uid":"uid-1","hostname":"host","os":"macos",)"
            R"("os_version":"14.5.0","arch":"arm64"})");
}

// Kept at namespace scope because the case table stores its c_str(), which must stay valid while
// the cases run.
const std::string kOverCapReply = R"({"agent_token":")" + std::string(EnrollClient::kMaxTokenBytes + 1, 'a') + "\"}";

TEST_F(EnrollExchangeTest, EveryFailureIsOneLineAndKeepsTheOldFile) {
  struct Case {
    int status;
    const char* body;
    const char* line;
  };
  const Case cases[] = {
      {201, R"({"agent_token":"A"})", "enroll_client: server returned HTTP 201\n"},
      {200, "nope", "enroll_client: invalid response JSON\n"},
      {200, "[]", "enroll_client: invalid response JSON\n"},
      {200, R"({"agent_token":5})", "enroll_client: response missing agent_token field\n"},
      {200, R"({"agent_token":""})", "enroll_client: empty agent_token in response\n"},
      // It would go into a header of every request: a line end would add
      // headers of the server's choosing.
      {200, R"({"agent_token":"A\r\nX-Injected: 1"})",
       "enroll_client: agent_token in response holds control characters; refused\n"},
      {200, R"({"agent_token":"A\u0000B"})", "enroll_client: agent_token in response holds control characters; refused\n"},
      {200, kOverCapReply.c_str(), "enroll_client: agent_token in response is longer than 8192 bytes; refused\n"},
  };
  for (const Case& c : cases) {
    server_->Script(kEnroll, {FakeAnswer(c.status, c.body)});
    std::string err;
    EXPECT_EQ(Enroll(token_path_, &err), -1) << c.body;
    // Comparing the whole text also proves that nothing but this one line was written.
    EXPECT_EQ(err, c.line);
    EXPECT_FALSE(std::filesystem::exists(token_path_));
    // The install token must not end up in the log.
    EXPECT_EQ(err.find("install-T"), std::string::npos);
  }
}

TEST_F(EnrollExchangeTest, NothingIsSentWhenTheTokenCannotBeKeptOrTheUrlIsPlain) {
  testsupport::WriteFileText(dir_ + "/elsewhere", "");
  // The target exists and is an ordinary file, so it is the link that makes the path unusable.
  ASSERT_EQ(::symlink((dir_ + "/elsewhere").c_str(), token_path_.c_str()), 0);
  std::string err;
  EXPECT_EQ(Enroll(token_path_, &err), -1);
  EXPECT_NE(err.find("is not writable"), std::string::npos) << err;
  EXPECT_EQ(Enroll(dir_ + "/no/such/agent_token", &err), -1);
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port());
  // Uses another name because token_path_ is now a link and would fail for that reason, hiding the
  // URL check.
  EXPECT_EQ(Enroll(dir_ + "/agent_token2", &err, plain), -1);
  EXPECT_EQ(err, "enroll_client: server_url is not an https:// URL; install token not sent\n");
  // All three refusals come before a connection is used, so the install token is still unspent and
  // enrolment can be tried again.
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace vantorell
