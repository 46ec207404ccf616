// The crash-report sweep against the fake HTTPS server through the real
// libcurl session, plus the pure helpers as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "VantorellMenu/CrashReporting/CrashReportUploader.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "support/LogLines.h"

namespace vantorell::menu {
namespace {

using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;

const char* kReportName = "orvaned-2025-01-01-120000.ips";

using LogCapture = testing::LogLines;

class CrashSweep : public testsupport::FakeHttpsServerSuite {
 protected:
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(systemDir());
    std::filesystem::create_directories(userDir());
  }
  std::string systemDir() const { return root_ / "Library/Logs/DiagnosticReports"; }
  std::string userDir() const { return root_ / "home/Library/Logs/DiagnosticReports"; }
  std::string ledger() const { return root_ / "home/Library/Caches/com.brantova.orvane.menu/uploaded-crashes"; }

  CrashReportUploader::Config config(std::optional<bool> allowed = true) {
    CrashReportUploader::Config c;
    c.diagnosticReportsDirs = {systemDir(), userDir()};
    c.ledgerPath = ledger();
    c.session = MakeCurlUploadSession(server_->ca_file());
    c.statusFetcher = [allowed] { return allowed; };
    c.baseURL = server_->base_url();
    c.appVersion = "1.4.0";
    c.macOSVersion = "14.4.1";
    return c;
  }
  std::vector<testsupport::RecordedRequest> posts() const { return server_->Requests("/api/crash/v1"); }

  testsupport::TempDir root_;
};

TEST_F(CrashSweep, UploadsARedactedReportOnceWithItsSixHeaders) {
  ASSERT_TRUE(server_->Script("/api/crash/v1", {FakeAnswer(200, "{}")}));
  const std::string raw = "crashed in /Users/user1/Library/x";
  testsupport::WriteFileText(userDir() + "/" + kReportName, raw);
  CrashReportUploader uploader(config());

  uploader.runOnce();
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "crashed in /Users/<redacted>/Library/x");
  EXPECT_EQ(r.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.Header("x-crash-sha256"), CrashReportUploader::sha256Hex(raw));
  EXPECT_EQ(r.Header("x-orvane-version"), "1.4.0");
  EXPECT_EQ(r.Header("x-quellmarch-version"), "1.4.0");
  EXPECT_EQ(r.Header("x-macos-version"), "14.4.1");
  EXPECT_EQ(r.Header("x-report-filename"), kReportName);
  EXPECT_EQ(testsupport::ReadFileText(ledger()), CrashReportUploader::sha256Hex(raw) + "\n");

  // The same bytes under another name, or again next sweep: nothing more.
  testsupport::WriteFileText(systemDir() + "/Orvane-copy.ips", raw);
  uploader.runOnce();
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(CrashSweep, AFailedUploadIsLoggedWithoutItsBodyAndTriedAgain) {
  ASSERT_TRUE(server_->Script("/api/crash/v1", {FakeAnswer(500, "secret reply"), FakeAnswer(201, "")}));
  testsupport::WriteFileText(userDir() + "/" + kReportName, "token=/Users/bob/key");
  LogCapture log;
  CrashReportUploader uploader(config());

  uploader.runOnce();
  EXPECT_TRUE(log.has(std::string("CrashReportUploader: upload failed for ") + kReportName + ": HTTP 500"));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("token"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(ledger()));

  uploader.runOnce();  // 201 counts as sent
  EXPECT_EQ(posts().size(), 2u);
  uploader.runOnce();
  EXPECT_EQ(posts().size(), 2u);
}

// A FIFO at the ledger would hold the crash worker for ever (and Quit, which
// waits for it): the sweep reads and appends nothing there, says so, and the
// report still goes.
TEST_F(CrashSweep, AFifoAtTheLedgerIsSkippedNotWaitedOn) {
  ASSERT_TRUE(server_->Script("/api/crash/v1", {FakeAnswer(200, "{}")}));
  testsupport::WriteFileText(userDir() + "/" + kReportName, "crashed");
  std::filesystem::create_directories(std::filesystem::path(ledger()).parent_path());
  ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0);
  LogCapture log;
  {
    CrashReportUploader uploader(config());
    std::promise<void> done;
    uploader.runOnceInBackground([&done] { done.set_value(); });
    done.get_future().wait();
  }
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_TRUE(log.has("CrashReportUploader: ledger " + ledger() + " is a FIFO, not a regular file; skipping it"));
  EXPECT_TRUE(log.has("could not open ledger " + ledger() + " for appending (is a FIFO, not a regular file)"));
  EXPECT_TRUE(std::filesystem::is_fifo(ledger()));
}

// The upload has an overall limit besides the idle one: a server that keeps
// the exchange going (here: answers only after a long pause) cannot hold the
// only upload worker past it.
TEST_F(CrashSweep, AnUploadEndsAtItsOverallLimit) {
  FakeAnswer slow(200, "{}");
  slow.delay_ms = 8000;
  ASSERT_TRUE(server_->Script("/api/crash/v1", {slow}));
  auto session = MakeCurlUploadSession(server_->ca_file());
  CrashUploadRequest request;
  request.url = server_->base_url() + "/api/crash/v1";
  request.idleTimeoutSeconds = 30;
  request.totalTimeoutSeconds = 1;
  std::string error;
  try {
    session->uploadCrash(request, "report");
  } catch (const CrashUploadError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Timeout was reached");
}

TEST_F(CrashSweep, NeverSendsALinkADeviceOrAnOversizedReport) {
  ASSERT_TRUE(server_->Script("/api/crash/v1", {FakeAnswer(200, "{}")}));
  const std::string key = root_ / "private.key";
  testsupport::WriteFileText(key, "-----BEGIN PRIVATE KEY-----");
  ASSERT_EQ(::symlink(key.c_str(), (userDir() + "/Orvane-1.ips").c_str()), 0);
  ASSERT_EQ(::mkfifo((userDir() + "/Orvane-2.ips").c_str(), 0600), 0);
  testsupport::WriteFileText(systemDir() + "/VantorellMenu-big.ips", std::string(5'242'881, 'a'));
  testsupport::WriteFileText(systemDir() + "/VantorellMenu-cap.ips", std::string(5'242'880, 'b'));
  LogCapture log;
  CrashReportUploader uploader(config());

  uploader.runOnce();
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("x-report-filename"), "VantorellMenu-cap.ips");
  EXPECT_EQ(sent[0].body.size(), 5'242'880u);
  EXPECT_TRUE(log.has("CrashReportUploader: skipping oversized .ips VantorellMenu-big.ips (5242881 bytes > 5242880 cap)"));
  EXPECT_TRUE(log.has("CrashReportUploader: skipping Orvane-1.ips: not a regular file"));
}

TEST_F(CrashSweep, ControlCharactersInANameAreEncodedInHeaderAndLog) {
  ASSERT_TRUE(server_->Script("/api/crash/v1", {FakeAnswer(200, "{}")}));
  testsupport::WriteFileText(userDir() + "/orvaned-a\r\nX-Evil: 1\t%.ips", "x");
  CrashReportUploader uploader(config());
  uploader.runOnce();
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("x-report-filename"), "orvaned-a%0D%0AX-Evil: 1%09%25.ips");
  EXPECT_FALSE(sent[0].HasHeader("x-evil"));
}

TEST_F(CrashSweep, DoesNothingUnlessTheDaemonAllowsIt) {
  testsupport::WriteFileText(userDir() + "/" + kReportName, "x");
  for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    CrashReportUploader uploader(config(answer));
    uploader.runOnce();
  }
  EXPECT_TRUE(posts().empty());
  EXPECT_FALSE(CrashReportUploader::isEnabled(TelemetryMode::off));
  EXPECT_TRUE(CrashReportUploader::isEnabled(TelemetryMode::crashes));
}

TEST_F(CrashSweep, ScanKeepsOurReportsOrderedByName) {
  for (const char* name : {"orvaned-b.ips", "vantorell-guardian-a.ips", "VantorellMenu-a.ips", "orvanectl-a.ips",
                           "Orvane-a.crash", "Orvane-a.IPS", "other.ips"})
    testsupport::WriteFileText(userDir() + "/" + name, "x");
  testsupport::WriteFileText(systemDir() + "/Orvane-z.ips", "x");
  testsupport::WriteFileText(systemDir() + "/orvaned-b.ips", "y");
  CrashReportUploader uploader(config());
  std::vector<std::string> names;
  for (const auto& p : uploader.scanReports()) names.push_back(p.substr(root_.path().size()));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "/Library/Logs/DiagnosticReports/Orvane-z.ips",
                       "/home/Library/Logs/DiagnosticReports/VantorellMenu-a.ips",
                       "/Library/Logs/DiagnosticReports/orvaned-b.ips",
                       "/home/Library/Logs/DiagnosticReports/orvaned-b.ips",
                       "/home/Library/Logs/DiagnosticReports/vantorell-guardian-a.ips",
                   }));
}

TEST(CrashReportText, RedactsUserNamesInPlainAndEscapedPaths) {
  const std::pair<const char*, const char*> rows[] = {
      {"/Users/user1/Library/x", "/Users/<redacted>/Library/x"},
      {"/Users/Shared/x", "/Users/Shared/x"},
      {"/Users/Shared", "/Users/Shared"},
      {"/Users/SharedStuff/x", "/Users/<redacted>/x"},
      {R"("\/Users\/user1\/x")", R"("\/Users\/<redacted>\/x")"},
      {R"("/Users/Shared")", R"("/Users/<redacted>")"},
      {"/Users/ab\xC3\xA9" "cd/x", "/Users/<redacted>\xC3\xA9" "cd/x"},
      {"a /Users/x.y_z-1 b /Users/q", "a /Users/<redacted> b /Users/<redacted>"},
      {"$1 \\1 /Users/", "$1 \\1 /Users/"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(CrashReportUploader::redactUserPaths(in), out) << in;
}

TEST(CrashReportText, LedgerReadsLinesAsWritten) {
  testsupport::TempDir dir;
  CrashReportUploader::Config c;
  c.ledgerPath = dir / "ledger";
  CrashReportUploader uploader(c);
  testsupport::WriteFileText(c.ledgerPath, "aa\n\nbb\r\ncc");
  EXPECT_EQ(uploader.readLedgerFromDisk(), (std::set<std::string>{"aa", "bb\r", "cc"}));
  EXPECT_EQ(CrashReportUploader::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vantorell::menu
