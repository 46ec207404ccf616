// The self-updater against the fake HTTPS server, with packages built and
// signed at test time and a fake monotonic clock: the path from announcement
// to a verified package, every way an attempt fails, and the back-off.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/update/curl_downloader.h"
#include "daemon/update/updater.h"
#include "platform/package_signature/package_archive.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/package_builder/package_builder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using vantorell::update::AnnouncementOutcome;
using vantorell::update::UpdateState;

// The updater expects this team id and the keys made here carry it by default. A key pinned under
// another team therefore tests the team rule, not the pinning.
constexpr char kTeam[] = "Q8MD4T7HXN";

// Uses the package code's own hash class, so the text has the form the updater compares and prints
// in its mismatch message.
std::string Sha(const std::string& bytes) {
  vantorell::pkg::Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.FinishHex();
}

// ---- pure rules ------------------------------------------------------------

TEST(UpdateRules, VersionTokensThatCouldBecomePathsAreRefused) {
  // Each token breaks one rule: empty, a leading dash or dot, two dots in a row, a slash, a
  // trailing space or newline. The version becomes a file name in the pending folder, so a slash
  // or ".." could lead out of it.
  for (const char* bad : {"", "-1", ".1", "1..2", "1/2", "../x", "1.4.0 ", "1.4\n"}) {
    EXPECT_FALSE(vantorell::update::IsSafeVersionToken(bad)) << bad;
  }
  // The length limit lies exactly between these two: 65 characters are refused, 64 pass.
  EXPECT_FALSE(vantorell::update::IsSafeVersionToken(std::string(65, '1')));
  EXPECT_TRUE(vantorell::update::IsSafeVersionToken(std::string(64, '1')));
  EXPECT_TRUE(vantorell::update::IsSafeVersionToken("1.4.0-beta_2"));
}

TEST(UpdateRules, RetryDelaysDoubleWithJitterAndHonourTheServer) {
  using vantorell::update::RetryDelaySeconds;
  // The first delay is 3600 s plus up to 1800 s of jitter. The values around 1800 catch a range
  // that is off by one, and the largest uint32 catches a sum that wraps or turns negative.
  for (uint32_t random : {0u, 1u, 1799u, 1800u, 0xffffffffu}) {
    // Zero failures must give the same base delay as one, not half of it.
    for (int n : {0, 1}) {
      EXPECT_GE(RetryDelaySeconds(n, random, 0), 3600);
      EXPECT_LE(RetryDelaySeconds(n, random, 0), 5400);
    }
    // By doubling, the sixth delay would be 3600 * 32 = 115200 s, already above the cap of 86400.
    // The result is exact for each random value, so jitter must not push it past the cap. With 40
    // failures the doubling itself must not overflow.
    EXPECT_EQ(RetryDelaySeconds(6, random, 0), 86400);
    EXPECT_EQ(RetryDelaySeconds(40, random, 0), 86400);
    // 7200 is above the longest first delay, 5400, so only the server's minimum can explain the
    // result.
    EXPECT_GE(RetryDelaySeconds(1, random, 7200), 7200);
    EXPECT_EQ(RetryDelaySeconds(1, random, 10'000'000), 86400) << "a server minimum is capped at a day";
  }
  // 4020 s is 67 minutes, which shows that minutes are padded to two digits; a negative wait is
  // shown as zero.
  EXPECT_EQ(vantorell::update::FormatRetryWait(5400), "1h30m");
  EXPECT_EQ(vantorell::update::FormatRetryWait(4020), "1h07m");
  EXPECT_EQ(vantorell::update::FormatRetryWait(-5), "0h00m");

  struct Case {
    int64_t status;
    bool retryable;
  };
  // The 5xx range is retryable up to 599, with 600 just outside it. Of the 4xx codes only the
  // listed ones are; 302 and 0, which is no HTTP status, count as final.
  for (Case c : std::vector<Case>{{500, true}, {503, true}, {599, true}, {401, true}, {403, true}, {404, true},
                                  {408, true}, {410, true}, {429, true}, {400, false}, {402, false}, {451, false},
                                  {302, false}, {0, false}, {600, false}}) {
    EXPECT_EQ(vantorell::update::IsRetryableHttpStatus(c.status), c.retryable) << c.status;
  }
}

// ---- the updater -----------------------------------------------------------

class UpdaterTest : public testsupport::FakeHttpsServerSuite {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so it is checked here
  // before server_ is used. The key is pinned before the first updater is built.
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    if (HasFatalFailure()) return;
    key_ = testsupport::GenerateSigningKey("release-1", "Brantova Release", kTeam);
    testsupport::PinKey(keys_, key_);
    MakeUpdater();
  }

  // Gives a test a fresh updater with no memory of earlier versions or failures, on the same
  // folders, pinned keys and clock.
  void MakeUpdater() {
    // The old updater goes first, so that two of them never work on one pending folder.
    updater_.reset();
    vantorell::update::UpdaterConfig config;
    config.pending_dir = pending_;
    config.expected_team_id = kTeam;
    // A fixed seed keeps the drawn delays the same from run to run.
    config.jitter_seed = 7;
    // The clock reads now_ through the fixture, so for the updater time moves only when a test
    // changes now_.
    config.now = [this] { return now_; };
    // The downloader gets the fake server's own CA file; without it the TLS connection to that
    // server would not verify.
    updater_ = std::make_unique<vantorell::update::Updater>(
        std::move(config), std::make_unique<vantorell::update::CurlDownloader>(server_->ca_file()),
        std::make_unique<vantorell::pkg::PackageVerifier>(keys_));
  }

  // Builds and signs the package in memory and returns its bytes. The extra entries are appended
  // to a normal bundle payload before signing, so a bad path in them is covered by a valid
  // signature.
  std::string Package(const std::string& version, const testsupport::SigningKey& key,
                      const std::vector<testsupport::PackageItem>& extra = {}) {
    testsupport::PackageContents spec;
    spec.version = version;
    spec.payload = testsupport::BundlePayload(version);
    spec.payload.insert(spec.payload.end(), extra.begin(), extra.end());
    return testsupport::BuildPackage(spec, key);
  }

  // Serves `bytes` at /pkg/<version>.pkg and announces it with the bytes'
  // hash and size (or the ones given).
  AnnouncementOutcome Announce(const std::string& version, const std::string& bytes, std::string sha = "",
                               uint64_t size = 0, int jitter = 0) {
    server_->Script("/pkg/" + version + ".pkg", {FakeAnswer(200, bytes)});
    // An empty hash or a size of 0 means "take the bytes' own", so a test that wants to announce
    // size 0 must call OnAnnouncement itself.
    return updater_->OnAnnouncement(version, Url(version), sha.empty() ? Sha(bytes) : sha,
                                    size ? size : bytes.size(), jitter);
  }
  std::string Url(const std::string& version) const { return server_->base_url() + "/pkg/" + version + ".pkg"; }

  // Ticks until the attempt has ended (Installing or Failed).
  UpdateState Settle() {
    // The 30 s are real time, for the worker's download; now_ stands still meanwhile. An attempt
    // still waiting for its delay would thus never start here, and the state returned after the
    // timeout makes the caller's check fail.
    testsupport::PollUntil(
        [&] {
          updater_->Tick();
          UpdateState s = updater_->GetState();
          return s == UpdateState::kInstalling || s == UpdateState::kFailed;
        },
        30s);
    updater_->Tick();  // joins the worker
    return updater_->GetState();
  }

  // Counts the requests that reached the server, so it shows a fetch whatever state the updater
  // reports.
  size_t Downloads(const std::string& version) { return server_->Requests("/pkg/" + version + ".pkg").size(); }

  // Comes before pending_ and keys_, which are built from its path; members are initialised in the
  // order they are declared.
  testsupport::TempDir dir_;
  std::string pending_ = dir_.path() + "/pending";
  std::string keys_ = dir_.path() + "/keys";
  testsupport::SigningKey key_;
  // Seconds on the updater's clock, the unit of the roll-out delay and of Retry-After.
  int64_t now_ = 1000;
  // Declared last and so destroyed first, while the clock value and the folders it uses still
  // exist.
  std::unique_ptr<vantorell::update::Updater> updater_;
};

TEST_F(UpdaterTest, AGoodPackageLandsPrivatelyAndIsReadyToInstall) {
  struct stat st {};
  // No announcement has been made yet, so the folder must come from building the updater.
  ASSERT_EQ(::stat(pending_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the pending folder is made root-only";

  std::string bytes = Package("1.4.0", key_);
  EXPECT_EQ(Announce("1.4.0", bytes), AnnouncementOutcome::kAccepted);
  // Accepting only records the announcement; the attempt begins with the ticks in Settle.
  EXPECT_EQ(updater_->GetState(), UpdateState::kAnnounced);
  EXPECT_EQ(Announce("1.4.0", bytes), AnnouncementOutcome::kIgnored) << "the same version while in hand";
  EXPECT_EQ(Settle(), UpdateState::kInstalling) << updater_->LastError();
  EXPECT_EQ(updater_->AttemptCount(), 1u);
  // Exactly bits 2, 3 and 4 are set, 4 + 8 + 16 = 28, so a stage left out or an extra one shows.
  EXPECT_EQ(updater_->StagesThisAttempt(), (1u << 2) | (1u << 3) | (1u << 4));
  EXPECT_EQ(updater_->PendingPkgPath(), pending_ + "/1.4.0.pkg");
  EXPECT_EQ(updater_->Sha256Expected(), Sha(bytes));
  EXPECT_EQ(testsupport::ReadFileText(pending_ + "/1.4.0.pkg"), bytes);
  ASSERT_EQ(::stat((pending_ + "/1.4.0.pkg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the final name may remain; the temporary one is gone once the package is in place.
  EXPECT_NE(::access((pending_ + "/1.4.0.pkg.tmp").c_str(), F_OK), 0);
}

TEST_F(UpdaterTest, TheRolloutDelayIsWaitedOnTheMonotonicClock) {
  std::string bytes = Package("1.4.0", key_);
  ASSERT_EQ(Announce("1.4.0", bytes, "", 0, 600), AnnouncementOutcome::kAccepted);
  // The clock advances one second per round, and only while the updater still waits, so now_ stops
  // at the moment the delay ends. Any delay from 0 to 600 passes. If it still waited after all 601
  // rounds, now_ would be 1601 and the difference 601.
  for (int i = 0; i <= 600 && updater_->GetState() == UpdateState::kAnnounced; ++i) {
    updater_->Tick();
    if (updater_->GetState() == UpdateState::kAnnounced) ++now_;
  }
  EXPECT_LE(now_ - 1000, 600);
  EXPECT_EQ(Settle(), UpdateState::kInstalling);
}

TEST_F(UpdaterTest, UnsafeVersionsAndEmptySizesAreRefusedBeforeAnyPath) {
  // The URL and hash are well formed in both calls, so the version and the size alone are the
  // reason for refusal.
  EXPECT_EQ(updater_->OnAnnouncement("../x", Url("x"), Sha("x"), 10, 0), AnnouncementOutcome::kUnsafeVersion);
  EXPECT_EQ(updater_->OnAnnouncement("1.4.0", Url("1.4.0"), Sha("x"), 0, 0), AnnouncementOutcome::kNoSize);
  EXPECT_EQ(updater_->GetState(), UpdateState::kIdle);
  EXPECT_EQ(updater_->PendingPkgPath(), "");
  // A tick after the refusals must find nothing to fetch.
  updater_->Tick();
  EXPECT_TRUE(server_->Requests().empty());
}

// Each way a verified package can be refused is final for that version: the
// package is removed, the version is never fetched again, another version is.
TEST_F(UpdaterTest, BadPackagesAreFinalAndRemoved) {
  // The stranger has the right team but is never pinned; the other key is pinned but has the wrong
  // team. Each package thus fails on one condition alone.
  auto stranger = testsupport::GenerateSigningKey("stranger", "Someone", kTeam);
  auto other_team = testsupport::GenerateSigningKey("other", "Other Maker", "ZZZZZZZZZZ");
  testsupport::PinKey(keys_, other_team);
  std::string good = Package("1.4.0", key_);
  std::string tampered = good;
  // Flips one bit and leaves the length as it was, so the size limit cannot catch it and the hash
  // has to.
  tampered[tampered.size() / 2] ^= 0x20;
  struct Case {
    std::string version;
    std::string bytes;
    std::string sha;  // announced; empty: the bytes' own
    std::string error_start;
  };
  // The first case announces the hash of the good bytes while serving the tampered ones. The
  // others announce their own hash, so they pass that check and are stopped by the signature step.
  // The last two are signed with the accepted key and fail for their entry paths.
  std::vector<Case> cases = {
      {"1.4.0", tampered, Sha(good), "sha256 mismatch: got " + Sha(tampered) + " expected " + Sha(good)},
      {"1.4.1", Package("1.4.1", stranger), "", "pkg signature: "},
      {"1.4.2", Package("1.4.2", other_team), "", "pkg signature: "},
      {"1.4.3", Package("1.4.3", key_, {{vantorell::pkg::EntryKind::kFile, "../evil", 0644, "x"}}), "",
       "pkg signature: "},
      {"1.4.4", Package("1.4.4", key_, {{vantorell::pkg::EntryKind::kFile, "/etc/evil", 0644, "x"}}), "",
       "pkg signature: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_EQ(Announce(c.version, c.bytes, c.sha), AnnouncementOutcome::kAccepted);
    ASSERT_EQ(Settle(), UpdateState::kFailed);
    const std::string error = updater_->LastError();
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_NE(error.find("; final for " + c.version), std::string::npos) << error;
    EXPECT_NE(::access((pending_ + "/" + c.version + ".pkg").c_str(), F_OK), 0) << "removed";
    // 200000 s is more than twice the longest back-off of 86400 s, so a wait still running cannot
    // be why the version is ignored.
    now_ += 200000;
    EXPECT_EQ(Announce(c.version, c.bytes, c.sha), AnnouncementOutcome::kIgnored) << "final, however late";
    updater_->Tick();
    // The server was ready to answer again, so a count of 1 means that no second request was made.
    EXPECT_EQ(Downloads(c.version), 1u);
  }
}

TEST_F(UpdaterTest, ServerBusyBacksOffAtLeastItsRetryAfter) {
  std::string bytes = Package("1.4.0", key_);
  // 7200 s exceeds the longest first delay, 5400 s, so the wait is exactly the server's value
  // whatever the jitter, and the message can be compared whole.
  server_->Script("/pkg/1.4.0.pkg", {FakeAnswer(503, "busy", {{"Retry-After", "7200"}})});
  // Called directly, because Announce would replace the 503 answer with a 200.
  ASSERT_EQ(updater_->OnAnnouncement("1.4.0", Url("1.4.0"), Sha(bytes), bytes.size(), 0),
            AnnouncementOutcome::kAccepted);
  ASSERT_EQ(Settle(), UpdateState::kFailed);
  EXPECT_EQ(updater_->LastError(), "download: http 503; retry 1 in 2h00m");
  // The clock did not move in Settle, so this is also the time at which the updater counted the
  // failure.
  const int64_t failed_at = now_;

  server_->Script("/pkg/1.4.0.pkg", {FakeAnswer(200, bytes)});
  // One second short is still too early; exactly 7200 s is enough.
  now_ = failed_at + 7199;
  EXPECT_EQ(updater_->OnAnnouncement("1.4.0", Url("1.4.0"), Sha(bytes), bytes.size(), 0),
            AnnouncementOutcome::kIgnored);
  updater_->Tick();
  EXPECT_EQ(Downloads("1.4.0"), 1u) << "no second try before the server's Retry-After";
  now_ = failed_at + 7200;
  // Passes a roll-out delay of 600 s without moving the clock afterwards. Were the delay applied
  // to a retry, Settle would run into its timeout.
  EXPECT_EQ(updater_->OnAnnouncement("1.4.0", Url("1.4.0"), Sha(bytes), bytes.size(), 600),
            AnnouncementOutcome::kRetry);
  EXPECT_EQ(Settle(), UpdateState::kInstalling) << "a retry has no roll-out delay: " << updater_->LastError();
  EXPECT_EQ(updater_->AttemptCount(), 2u);
}

TEST_F(UpdaterTest, OtherClientErrorsOversizeAndPlainHttpAreFinal) {
  server_->Script("/pkg/1.4.0.pkg", {FakeAnswer(400, "no")});
  // The hash is not a package's, but the attempt ends at the HTTP status, before any hash is
  // compared.
  ASSERT_EQ(updater_->OnAnnouncement("1.4.0", Url("1.4.0"), Sha("x"), 100, 0), AnnouncementOutcome::kAccepted);
  ASSERT_EQ(Settle(), UpdateState::kFailed);
  EXPECT_EQ(updater_->LastError(), "download: http 400; final for 1.4.0");

  // The announced size caps the body.
  FakeAnswer big(200, "");
  // The body is 5000 bytes against an announced 1000, so the download must be cut off and its
  // partial file removed.
  big.filler_bytes = 5000;
  server_->Script("/pkg/1.4.1.pkg", {big});
  ASSERT_EQ(updater_->OnAnnouncement("1.4.1", Url("1.4.1"), Sha("x"), 1000, 0), AnnouncementOutcome::kAccepted);
  ASSERT_EQ(Settle(), UpdateState::kFailed);
  EXPECT_EQ(updater_->LastError(), "download: pkg exceeded max size 1000; final for 1.4.1");
  EXPECT_NE(::access((pending_ + "/1.4.1.pkg.tmp").c_str(), F_OK), 0);
  EXPECT_NE(::access((pending_ + "/1.4.1.pkg").c_str(), F_OK), 0);

  // The announcement itself is accepted; the scheme is checked when the attempt runs, and that
  // refusal is final.
  ASSERT_EQ(updater_->OnAnnouncement("1.4.2", "http://127.0.0.1:9/p.pkg", Sha("x"), 10, 0),
            AnnouncementOutcome::kAccepted);
  ASSERT_EQ(Settle(), UpdateState::kFailed);
  EXPECT_EQ(updater_->LastError(), "download: refused: the download URL is not https; final for 1.4.2");
}

TEST_F(UpdaterTest, RedirectsMustStayOnHttps) {
  // The first request is https and passes the check on the announced URL, so the redirect has to
  // be stopped during the transfer.
  server_->Script("/pkg/1.4.0.pkg", {FakeAnswer(302, "", {{"Location", "http://127.0.0.1:9/p.pkg"}})});
  ASSERT_EQ(updater_->OnAnnouncement("1.4.0", Url("1.4.0"), Sha("x"), 100, 0), AnnouncementOutcome::kAccepted);
  ASSERT_EQ(Settle(), UpdateState::kFailed);
  // The rest of the message is curl's own wording, so only the start is compared.
  EXPECT_EQ(updater_->LastError().rfind("download: curl: ", 0), 0u) << updater_->LastError();
  EXPECT_NE(::access((pending_ + "/1.4.0.pkg").c_str(), F_OK), 0);
}

TEST_F(UpdaterTest, ALinkPlantedAtTheDownloadPathIsNeverFollowed) {
  const std::string victim = dir_.path() + "/victim";
  testsupport::WriteFileText(victim, "keep");
  // Planted after the updater has made the folder and before the download opens its temporary
  // file. Writing through the link would overwrite the victim.
  ASSERT_EQ(::symlink(victim.c_str(), (pending_ + "/1.4.0.pkg.tmp").c_str()), 0);
  std::string bytes = Package("1.4.0", key_);
  ASSERT_EQ(Announce("1.4.0", bytes), AnnouncementOutcome::kAccepted);
  EXPECT_EQ(Settle(), UpdateState::kInstalling) << updater_->LastError();
  EXPECT_EQ(testsupport::ReadFileText(victim), "keep");
  EXPECT_EQ(testsupport::ReadFileText(pending_ + "/1.4.0.pkg"), bytes);
}

// The pending folder is where a verified package waits for the installer:
// a link there would send the download wherever it points, and a folder of
// another account, or below one others may write, lets them swap the
// package. Each is refused before anything is fetched; the attempt fails and
// is tried again later.
TEST_F(UpdaterTest, APendingFolderThatIsALinkOrNotRootsIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "owners change only as root";
  // A real folder, so that a link to it would work if it were followed; the loop checks that no
  // package lands there.
  const std::string elsewhere = dir_.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string plant;  // "open above", "link" or "foreign"
    std::string want;
  };
  // The foreign folder has to stay last, as the check after the loop looks at what that case left
  // behind. The texts are compared as prefixes, because the message goes on after them.
  const Case cases[] = {
      {"a folder above it others may write", "open above",
       "pending folder " + pending_ + " lies where others than root may change it: the folder " + dir_.path() +
           " above " + pending_ + " is writable by others (owner 0, mode 0777); not downloading"},
      {"link", "link", "pending folder " + pending_ + " is a symbolic link; not downloading"},
      {"another account's folder", "foreign", "pending folder " + pending_ + " is owned by uid 12345, not by uid 0; not downloading"},
  };
  std::string bytes = Package("1.4.0", key_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the case before. The 0777 left on the parent by the first case would otherwise make
    // the later ones fail for the wrong reason.
    testsupport::RemoveTree(pending_);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0700), 0);
    if (c.plant == "link") {
      ASSERT_EQ(::symlink(elsewhere.c_str(), pending_.c_str()), 0);
    } else if (c.plant == "open above") {
      ASSERT_EQ(::mkdir(pending_.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    } else {
      ASSERT_EQ(::mkdir(pending_.c_str(), 0777), 0);
      ASSERT_EQ(::chown(pending_.c_str(), 12345, 12345), 0);
    }
    // Built after the planting, so it meets the bad folder from the start. A new updater also
    // holds no failure of 1.4.0 that would make it ignore the announcement.
    MakeUpdater();
    ASSERT_EQ(Announce("1.4.0", bytes), AnnouncementOutcome::kAccepted);
    EXPECT_EQ(Settle(), UpdateState::kFailed);
    EXPECT_EQ(updater_->LastError().rfind(c.want, 0), 0u) << updater_->LastError();
    EXPECT_EQ(Downloads("1.4.0"), 0u);
    EXPECT_NE(::access((elsewhere + "/1.4.0.pkg").c_str(), F_OK), 0);
    // Clears the server between cases, so that each one counts its own requests.
    server_->Reset();
  }
  struct stat st {};
  // Uses lstat to look at the entry itself, not at what a link would point to.
  ASSERT_EQ(::lstat(pending_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u) << "a refused folder is left as it was";
}

// A download whose server has gone quiet (the answer is held) ends as soon
// as a new version or a stop asks, not when the data or the low-speed limit
// comes. Should it not, the held answer is released after 10 s and the
// check that nothing had to be released fails.
TEST_F(UpdaterTest, ANewVersionOrAStopEndsAStalledDownload) {
  for (const bool new_version : {true, false}) {
    SCOPED_TRACE(new_version ? "a new version" : "a stop");
    MakeUpdater();
    FakeAnswer held(200, "");
    held.hold = true;
    server_->Script("/pkg/1.4.0.pkg", {held});
    ASSERT_EQ(updater_->OnAnnouncement("1.4.0", Url("1.4.0"), Sha("x"), 100, 0), AnnouncementOutcome::kAccepted);
    // The tick starts the download, and the wait makes sure that the request is really in flight.
    // Otherwise the interruption could come before there was anything to interrupt.
    updater_->Tick();
    ASSERT_TRUE(server_->WaitForRequests("/pkg/1.4.0.pkg", 1, 10s));
    // Built before the helper thread starts, so that signing does not use up its 10 s.
    const std::string bytes = new_version ? Package("1.4.1", key_) : std::string();
    if (new_version) server_->Script("/pkg/1.4.1.pkg", {FakeAnswer(200, bytes)});
    std::atomic<bool> ended{false};
    std::atomic<bool> released{false};
    // The calls below may block this test's thread until the worker ends, so the release has to
    // come from another thread. It keeps a failing test from hanging; the two flags are atomic
    // because both threads use them.
    std::thread release([&] {
      if (testsupport::PollUntil([&] { return ended.load(); }, 10s)) return;
      released.store(true);
      server_->Script("/pkg/1.4.0.pkg", {FakeAnswer(200, std::string(50, 'x'))});
    });
    if (new_version) {
      EXPECT_EQ(updater_->OnAnnouncement("1.4.1", Url("1.4.1"), Sha(bytes), bytes.size(), 0),
                AnnouncementOutcome::kAccepted);
    } else {
      updater_->Stop();
    }
    ended.store(true);
    // Joined before released is read, so the thread has made its final decision by then.
    release.join();
    EXPECT_FALSE(released.load()) << "the stalled download was waited out";
    if (new_version) {
      EXPECT_EQ(updater_->TargetVersion(), "1.4.1");
      EXPECT_EQ(Settle(), UpdateState::kInstalling) << updater_->LastError();
    }
    // The interrupted download leaves neither a partial nor a final file.
    EXPECT_NE(::access((pending_ + "/1.4.0.pkg").c_str(), F_OK), 0);
    EXPECT_NE(::access((pending_ + "/1.4.0.pkg.tmp").c_str(), F_OK), 0);
    // The next round scripts the same path again and must not meet the held answer or its request.
    ASSERT_TRUE(server_->Reset());
  }
}

}  // namespace
