/*
 * Drives the announcement feed client against a scripted HTTPS server and judges it by the cache
 * file, the error text and the requests the server recorded. The rule for sending the install id
 * and the user agent text are checked first, with no server. The fixture tests script an answer
 * for a path, fetch through a small helper that adds the server's address and the cache path, then
 * read back what was stored. An answer has to be scripted before the fetch it serves, and recorded
 * requests pile up within a test, so later checks count on from earlier fetches.
 */
#include "daemon/feed/announcement_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using vantorell::feed::FeedRequestOptions;

// Lower case matters: the same id in upper case is a refused row below.
constexpr const char kId[] = "0b8f3c1e-2a4d-4c6e-9f10-1234567890ab";
// Used both to script the server and to build the fetched URL, so the two stay in step.
constexpr const char kPath[] = "/api/personal/announcements";

TEST(FeedInstallIdRule, OnlyAValidIdToTheFeedHostOverHttps) {
  struct Case {
    std::string url;
    std::string id;
    bool sent;
  };
  // Only the first row is accepted. The others depart from it in the id, scheme, host, port or
  // path; a host that merely begins with the feed host is refused, and so is the right host with
  // no path after it.
  const Case cases[] = {
      {"https://feed.brantova.com/api/personal/announcements", kId, true},
      {"https://feed.brantova.com/api/personal/announcements", "", false},
      {"https://feed.brantova.com/api/personal/announcements", "0B8F3C1E-2A4D-4C6E-9F10-1234567890AB", false},
      {"https://feed.brantova.com/api/personal/announcements", std::string(kId) + "\n", false},
      {"http://feed.brantova.com/api/personal/announcements", kId, false},
      {"https://feed.brantova.com.evil.example/x", kId, false},
      {"https://feed.brantova.com:8443/x", kId, false},
      {"https://mirror.example/api/personal/announcements", kId, false},
      {"https://feed.brantova.com", kId, false},
  };
  for (const Case& c : cases) {
    // The feed host is left at its default, so the rows are judged against the built-in one.
    FeedRequestOptions options;
    options.install_id = c.id;
    EXPECT_EQ(vantorell::feed::ShouldAttachInstallId(c.url, options), c.sent) << c.url << " id=" << c.id;
  }
  EXPECT_EQ(vantorell::feed::BuildFeedUserAgent("1.3.0"), "Orvane/1.3.0 (macos)");
}

// The cache path lies several folders deep in a fresh temporary directory, and the fixture does
// not create those folders: a test's first fetch has to.
class FeedFetchTest : public testsupport::FakeHttpsServerSuite {
 protected:
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the rest would run on a half-made fixture.
    if (HasFatalFailure()) return;
    cache_ = dir_ / "Library/Caches/Orvane/announcements_cache.json";
  }
  // Names the test server's own CA file for the TLS check and leaves the rest at defaults, so a
  // test sets only what it is about.
  FeedRequestOptions Options() const {
    FeedRequestOptions options;
    options.ca_file = server_->ca_file();
    return options;
  }
  bool Fetch(const FeedRequestOptions& options, std::string& error, const std::string& path = kPath) {
    return vantorell::feed::FetchAndCache(server_->base_url() + path, cache_, error, options);
  }

  testsupport::TempDir dir_;
  std::string cache_;
};

TEST_F(FeedFetchTest, CachesTheBodyAsReceivedReadableByTheApplication) {
  // The byte order mark, odd spacing and final newline would not survive parsing and writing out
  // again, so the exact comparison below shows that the received bytes are stored.
  const std::string body = "\xEF\xBB\xBF{ \"schema_version\" : 1 }\n";
  server_->Script(kPath, {FakeAnswer(200, body)});
  FeedRequestOptions options = Options();
  options.user_agent = "Orvane/1.3.0 (macos)";
  std::string error;
  // A tight umask must not make the cache unreadable for the application.
  const mode_t old_umask = ::umask(077);
  // The result is kept and asserted only after the umask is restored: a failing ASSERT returns at
  // once and would leave 077 set for the whole process.
  const bool ok = Fetch(options, error);
  ::umask(old_umask);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(testsupport::ReadFileText(cache_), body);
  struct stat st {};
  ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
  // Creating the file with 0644 under umask 077 would give 0600, so the mode has to be set
  // regardless of the umask. The folder's 0755 would likewise shrink to 0700.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((dir_ / "Library/Caches/Orvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  auto requests = server_->Requests(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("user-agent"), "Orvane/1.3.0 (macos)");
  EXPECT_FALSE(requests[0].HasHeader("x-orvane-install-id"));
  EXPECT_FALSE(::access((cache_ + ".tmp").c_str(), F_OK) == 0);

  // No user agent given: the fallback.
  ASSERT_TRUE(Fetch(Options(), error)) << error;
  EXPECT_EQ(server_->Requests(kPath).back().Header("user-agent"), "Orvane/1.0 macOS");
}

TEST_F(FeedFetchTest, AFailedFetchKeepsThePreviousCache) {
  const std::string good = R"({"schema_version":1,"latest_version":"1.3.0"})";
  server_->Script(kPath, {FakeAnswer(200, good)});
  std::string error;
  ASSERT_TRUE(Fetch(Options(), error)) << error;

  FakeAnswer oversized(200, "");
  // The expected message puts the limit at 1048576 bytes, so this asks for 1048577, the smallest
  // size that must be refused.
  oversized.filler_bytes = vantorell::feed::kMaxFeedBytes + 1;
  struct Case {
    FakeAnswer answer;
    std::string error;
  };
  // The 500 row carries a valid feed, so the status alone must refuse it. A 304 counts as a
  // failure too, even with a cache in place.
  const Case cases[] = {
      {FakeAnswer(500, good), "HTTP 500"},
      {FakeAnswer(304, ""), "HTTP 304"},
      {FakeAnswer(200, R"({"schema_version":0})"), "schema_version < 1"},
      {FakeAnswer(200, R"({"schema_version":1,"banner":{}})"), "banner severity must be info|warning|critical"},
      {oversized, "feed larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    server_->Script(kPath, {c.answer});
    EXPECT_FALSE(Fetch(Options(), error));
    // The same string is passed for every row, so an exact match also shows that the old message
    // is replaced, not added to.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(testsupport::ReadFileText(cache_), good) << c.error;
  }
}

TEST_F(FeedFetchTest, RefusesAPlainHttpUrlBeforeSendingAnything) {
  std::string error;
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + kPath;
  EXPECT_FALSE(vantorell::feed::FetchAndCache(url, cache_, error, Options()));
  EXPECT_EQ(error, "feed URL must be https: " + url);
  EXPECT_TRUE(server_->Requests().empty());
}

// Neither a link nor a FIFO (which held the daemon before its main loop)
// at the cache's old fixed temporary name gets in the way: the cache is
// written through a fresh temporary file of its own, and what was planted
// stays as it was.
TEST_F(FeedFetchTest, ALinkAtTheTemporaryNameIsNotFollowed) {
  // This first fetch also creates the cache folder, which the link below needs. The schema version
  // rises with each fetch, so a read shows which one wrote the cache.
  server_->Script(kPath, {FakeAnswer(200, R"({"schema_version":1})")});
  std::string error;
  ASSERT_TRUE(Fetch(Options(), error)) << error;
  const std::string victim = dir_ / "victim";
  testsupport::WriteFileText(victim, "keep");
  ASSERT_EQ(::symlink(victim.c_str(), (cache_ + ".tmp").c_str()), 0);
  server_->Script(kPath, {FakeAnswer(200, R"({"schema_version":2})")});
  EXPECT_TRUE(Fetch(Options(), error)) << error;
  EXPECT_EQ(testsupport::ReadFileText(victim), "keep");
  EXPECT_EQ(testsupport::ReadFileText(cache_), R"({"schema_version":2})");

  ASSERT_EQ(::unlink((cache_ + ".tmp").c_str()), 0);
  // Opening a FIFO for writing normally blocks until a reader comes, so a client that opened this
  // one would hang the test.
  ASSERT_EQ(::mkfifo((cache_ + ".tmp").c_str(), 0600), 0);
  server_->Script(kPath, {FakeAnswer(200, R"({"schema_version":3})")});
  EXPECT_TRUE(Fetch(Options(), error)) << error;
  EXPECT_EQ(testsupport::ReadFileText(cache_), R"({"schema_version":3})");
  struct stat st {};
  EXPECT_TRUE(::lstat((cache_ + ".tmp").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));

  // A FIFO at the cache itself is replaced, never opened.
  ASSERT_EQ(::unlink(cache_.c_str()), 0);
  ASSERT_EQ(::mkfifo(cache_.c_str(), 0600), 0);
  server_->Script(kPath, {FakeAnswer(200, R"({"schema_version":4})")});
  EXPECT_TRUE(Fetch(Options(), error)) << error;
  EXPECT_EQ(testsupport::ReadFileText(cache_), R"({"schema_version":4})");
}

// A cache folder found in place is used only when it is root's and nobody
// else may put things in it (then it is given mode 0755); another account's
// folder, or a shared one, keeps its owner and mode, and the fetch is
// refused with the reason, leaving what is there untouched.
TEST_F(FeedFetchTest, OnlyARootFolderThatIsNotSharedBecomesTheCacheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "owners change only as root";
  const std::string folder = dir_ / "Library/Caches/Orvane";
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    const char* error;  // empty: the folder is made the cache's
  };
  // The first row has the right owner but is writable by all, the second a fine mode but the wrong
  // owner. The third is accepted and widened from 0700 to 0755.
  const Case cases[] = {
      {"root's, sticky and open to all", 01777, 0, "a shared folder (mode 01777)"},
      {"another account's", 0755, 1000, "owned by uid 1000"},
      {"root's, private", 0700, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for each row, since the previous one leaves its owner and mode behind.
    ASSERT_EQ(testsupport::RunProgram("/bin/rm", {"-rf", folder}).exit_code, 0);
    ASSERT_EQ(testsupport::RunProgram("/bin/mkdir", {"-p", folder}).exit_code, 0);
    testsupport::WriteFileText(cache_, R"({"schema_version":1,"banner":"theirs"})");
    ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    server_->Script(kPath, {FakeAnswer(200, R"({"schema_version":1})")});
    std::string error;
    struct stat st {};
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(Fetch(Options(), error)) << error;
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
      EXPECT_EQ(testsupport::ReadFileText(cache_), R"({"schema_version":1})");
      continue;
    }
    EXPECT_FALSE(Fetch(Options(), error));
    // The row's text is only the middle part, as in "refusing <folder>: owned by uid 1000, not
    // made private".
    EXPECT_EQ(error, "refusing " + folder + ": " + c.error + ", not made private");
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(testsupport::ReadFileText(cache_), R"({"schema_version":1,"banner":"theirs"})");
  }
}

// The install id travels only to the feed host, and such a request is never
// handed on by a redirect; a request without it follows redirects.
TEST_F(FeedFetchTest, TheInstallIdIsSentOnlyToTheFeedHostAndNeverRedirected) {
  const std::string moved = "/moved";
  server_->Script(kPath, {FakeAnswer(302, "", {{"Location", server_->base_url() + moved}})});
  server_->Script(moved, {FakeAnswer(200, R"({"schema_version":1})")});

  FeedRequestOptions to_feed_host = Options();
  to_feed_host.install_id = kId;
  // Makes the test server count as the feed host; the port is part of the match.
  to_feed_host.feed_host = "127.0.0.1:" + std::to_string(server_->port());
  std::string error;
  EXPECT_FALSE(Fetch(to_feed_host, error));
  // The redirect is reported as a plain failed status instead of being followed.
  EXPECT_EQ(error, "HTTP 302");
  ASSERT_EQ(server_->Requests(kPath).size(), 1u);
  EXPECT_EQ(server_->Requests(kPath)[0].Header("x-orvane-install-id"), kId);
  EXPECT_TRUE(server_->Requests(moved).empty());

  FeedRequestOptions elsewhere = Options();
  elsewhere.install_id = kId;  // the default feed host is not this server
  ASSERT_TRUE(Fetch(elsewhere, error)) << error;
  // The first request came from the refused fetch above, so index 1 is this one.
  ASSERT_EQ(server_->Requests(kPath).size(), 2u);
  EXPECT_FALSE(server_->Requests(kPath)[1].HasHeader("x-orvane-install-id"));
  ASSERT_EQ(server_->Requests(moved).size(), 1u);
  EXPECT_FALSE(server_->Requests(moved)[0].HasHeader("x-orvane-install-id"));
}

}  // namespace
