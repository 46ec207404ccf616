// Self-update end to end: orvaned in the team edition, the fake management
// server announcing packages built and signed at test time, the updater
// downloading and verifying them, the real installer helper installing under
// the daemon's VANTORELL_ROOT, and the result going back to the server on the
// next sync. The daemon is orvaned's test build (its start-up, main loop and
// updater unchanged; enforcement plays no part here) with the main loop's
// wait between syncs capped at 10 ms: each stage is reported on a later
// round, and the shipped cadence waits up to 2 s between rounds.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/installer/app_bundle.h"
#include "platform/package_signature/package_archive.h"
#include "shared/fs/make_directories.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/package_builder/package_builder.h"
#include "tests/support/real_daemon.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAnswer;
using testsupport::FakeHttpsServer;
using testsupport::RealDaemon;
using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr char kSyncPath[] = "/api/agent/sync-policy";
constexpr char kTeam[] = "Q8MD4T7HXN";

std::string Sha(const std::string& bytes) {
  vantorell::pkg::Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.FinishHex();
}

class SelfUpdateTest : public testsupport::FakeHttpsServerSuite {
 protected:
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    if (HasFatalFailure()) return;
    for (const char* path : {"/api/agent/report-events", "/api/agent/report-rollups", "/api/agent/ai-tools"}) {
      server_->Script(path, {FakeAnswer(200, "{}")});
    }
    server_->Script(kSyncPath, {FakeAnswer(200, Reply(""))});
    key_ = testsupport::GenerateSigningKey("release-1", "Brantova Release", kTeam);

    RealDaemon::Options options;
    options.binary = binary_;
    options.extra_env = {"ORVANED_TEST_LOOP_DELAY_MS=10"};
    options.simulator = false;  // the scripted backend serves no injection socket
    daemon_ = std::make_unique<RealDaemon>(options);
    const std::string& root = daemon_->root();
    ASSERT_TRUE(vantorell::fs::MakeDirectories(root + "/Library/Application Support/Orvane", 0755));
    testsupport::PinKey(root + "/Library/Application Support/Orvane/PackageKeys", key_);
    ASSERT_TRUE(vantorell::fs::MakeDirectories(root + "/Applications", 0755));
    // Somebody is signed in at the console.
    ASSERT_TRUE(vantorell::fs::MakeDirectories(root + "/dev", 0755));
    testsupport::WriteFileText(root + "/dev/console", "");
    ASSERT_EQ(::chown((root + "/dev/console").c_str(), 65534, 65534), 0);
    const std::string token = daemon_->state() + "/agent_token";
    testsupport::WriteFileText(token, "A");
    ::chmod(token.c_str(), 0600);
    daemon_->WriteConfig(daemon_->ConfigText("edition=team\nserver_url=" + server_->base_url() +
                                             "\ntoken_path=" + token + "\ntls_ca_file=" + server_->ca_file() +
                                             "\nstate_dir=" + daemon_->state() + "\n"));
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  }

  // A quiet sync reply (long polling keeps the loop turning), with `extra`
  // members.
  static std::string Reply(const std::string& extra) {
    return R"({"long_poll":{"max_wait":10})" + (extra.empty() ? "" : "," + extra) + "}";
  }
  std::string AgentUpdate(const std::string& version, const std::string& sha, size_t size) const {
    return R"("agent_update":{"target_version":")" + version + R"(","download_url":")" + server_->base_url() +
           "/pkg/" + version + R"(.pkg","sha256":")" + sha + R"(","size_bytes":)" + std::to_string(size) +
           R"(,"jitter_seconds":0})";
  }
  // Serves `bytes` and announces them in every sync reply from now on.
  void Announce(const std::string& version, const std::string& bytes, const std::string& sha = "",
                const std::string& extra = "") {
    server_->Script("/pkg/" + version + ".pkg", {FakeAnswer(200, bytes)});
    std::string members = AgentUpdate(version, sha.empty() ? Sha(bytes) : sha, bytes.size());
    if (!extra.empty()) members += "," + extra;
    server_->Script(kSyncPath, {FakeAnswer(200, Reply(members))});
  }

  std::string Package(const std::string& version, const testsupport::SigningKey& key,
                      const std::vector<testsupport::PackageItem>& extra = {}) {
    testsupport::PackageContents spec;
    spec.version = version;
    spec.payload = testsupport::BundlePayload(version);
    spec.payload.insert(spec.payload.end(), extra.begin(), extra.end());
    return testsupport::BuildPackage(spec, key);
  }

  // The update events stored so far, oldest first: (type, target_path).
  Rows UpdateEvents() {
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((daemon_->state() + "/orvane.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT event_type, target_path, parent_path, action FROM event WHERE event_type "
                             "LIKE 'agent_update%' ORDER BY id",
                             -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          auto text = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
          };
          EXPECT_EQ(text(2), "vantorell-guardian");
          EXPECT_EQ(text(3), "logged");
          rows.emplace_back(text(0), text(1));
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }
  // Waits until an event of `type` is stored: all update events then.
  Rows WaitForEvent(const std::string& type, std::chrono::milliseconds limit = 30s) {
    Rows rows;
    testsupport::PollUntil(
        [&] {
          rows = UpdateEvents();
          for (const auto& row : rows) {
            if (row.first == type) return true;
          }
          return false;
        },
        limit);
    return rows;
  }

  std::string ResultPath() const { return daemon_->root() + "/Library/Application Support/Orvane/last_update_result.json"; }
  std::optional<std::string> BundleVersion() const {
    return vantorell::mac::ReadBundleVersion(daemon_->root() + "/Applications/Orvane.app/" +
                                             std::string(vantorell::mac::kEsInfoPlistInBundle));
  }

  std::string binary_ = ORVANED_SCRIPTED_PATH;
  std::unique_ptr<RealDaemon> daemon_;
  testsupport::SigningKey key_;
};

// The daemon in a folder of its own with the update helper and its tools
// beside it, as installed, so that one of them can be spoiled.
class SelfUpdateOwnFolderTest : public SelfUpdateTest {
 protected:
  void SetUp() override {
    folder_ = folder_dir_.path() + "/bin";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    const std::string built = binary_.substr(0, binary_.rfind('/'));
    for (const char* name : {"orvaned_scripted", "vantorell-update-helper", "orvane-pkgutil", "orvane-pkgverify",
                             "orvane-installer", "orvane-bundle-version"}) {
      const std::string copy = folder_ + "/" + name;
      testsupport::WriteFileText(copy, testsupport::ReadFileText(built + "/" + name));
      ASSERT_EQ(::chmod(copy.c_str(), 0755), 0) << copy;
    }
    binary_ = folder_ + "/orvaned_scripted";
    SelfUpdateTest::SetUp();
  }

  testsupport::TempDir folder_dir_{"/tmp/oselfupd."};
  std::string folder_;
};

TEST_F(SelfUpdateTest, AnAnnouncedPackageIsInstalledAndItsResultReported) {
  std::string bytes = Package("1.4.0", key_);
  Announce("1.4.0", bytes, "", R"("last_update_result_stored":true)");

  Rows rows = WaitForEvent("agent_update_installing");
  EXPECT_EQ(rows, (Rows{{"agent_update_announced", "1.4.0"},
                        {"agent_update_downloading", "1.4.0"},
                        {"agent_update_verifying", "1.4.0"},
                        {"agent_update_installing", "1.4.0"}}))
      << daemon_->log();
  ASSERT_TRUE(testsupport::PollUntil([&] { return BundleVersion() == std::string("1.4.0"); }, 60s))
      << daemon_->log() << testsupport::ReadFileText(daemon_->root() + "/var/log/vantorell-update.log");

  // The result goes out with a later sync and is deleted once stored.
  const std::string shipped = R"("last_update_result":{"status":"installed","reason":"","at":)";
  std::string body;
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        for (const auto& request : server_->Requests(kSyncPath)) {
          if (request.body.find(shipped) != std::string::npos) body = request.body;
        }
        return !body.empty();
      },
      30s))
      << daemon_->log();
  EXPECT_NE(body.find(R"(,"version":"1.4.0"})"), std::string::npos) << body;
  EXPECT_TRUE(testsupport::PollUntil([&] { return ::access(ResultPath().c_str(), F_OK) != 0; }, 30s));
  EXPECT_TRUE(daemon_->WaitForLog("agent_update: helper pid=", 10s));
  EXPECT_TRUE(daemon_->WaitForLog("exited with status 0", 30s)) << daemon_->log();
  EXPECT_EQ(UpdateEvents().size(), 4u) << "the same announcement again changes nothing";
}

TEST_F(SelfUpdateTest, RefusedPackagesAndVersionsChangeNothing) {
  auto stranger = testsupport::GenerateSigningKey("stranger", "Someone", kTeam);
  std::string good = Package("1.4.0", key_);
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x20;
  using vantorell::pkg::EntryKind;
  struct Case {
    std::string version;
    std::string bytes;
    std::string sha;  // announced; empty: the bytes' own
    std::string failure_start;
  };
  std::vector<Case> cases = {
      {"1.4.0", tampered, Sha(good), "1.4.0 sha256 mismatch: got " + Sha(tampered) + " expected " + Sha(good)},
      {"1.4.1", Package("1.4.1", stranger), "", "1.4.1 pkg signature: "},
      {"1.4.2", Package("1.4.2", key_, {{EntryKind::kFile, "../evil", 0644, "x"}}), "", "1.4.2 pkg signature: "},
      {"1.4.3", Package("1.4.3", key_, {{EntryKind::kFile, "/evil", 0644, "x"}}), "", "1.4.3 pkg signature: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Announce(c.version, c.bytes, c.sha);
    Rows rows = WaitForEvent("agent_update_failed");
    ASSERT_FALSE(rows.empty());
    const std::string& failure = rows.back().second;
    EXPECT_EQ(rows.back().first, "agent_update_failed");
    EXPECT_EQ(failure.rfind(c.failure_start, 0), 0u) << failure;
    EXPECT_NE(failure.find("; final for " + c.version), std::string::npos) << failure;
    // Clear the seen rows so the next case waits for its own failure.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((daemon_->state() + "/orvane.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM event WHERE event_type LIKE 'agent_update%'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // The helper never ran: no bundle, no result, nothing outside the bundle.
  EXPECT_FALSE(BundleVersion().has_value());
  EXPECT_NE(::access(ResultPath().c_str(), F_OK), 0);
  for (const char* stray : {"/evil", "/Applications/evil", "/state/evil"}) {
    EXPECT_NE(::access((daemon_->root() + stray).c_str(), F_OK), 0) << stray;
  }

  // A version token that would climb out of the pending folder.
  server_->Script(kSyncPath, {FakeAnswer(200, Reply(AgentUpdate("../x", Sha("x"), 10)))});
  Rows rows = WaitForEvent("agent_update_rejected");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{"agent_update_rejected", "../x unsafe target_version"}));
  EXPECT_TRUE(server_->Requests("/pkg/../x.pkg").empty());
  EXPECT_NE(::access((daemon_->state() + "/x.pkg").c_str(), F_OK), 0);
}

TEST_F(SelfUpdateTest, AServerThatAsksToWaitIsNotAskedAgainSoon) {
  std::string bytes = Package("1.4.0", key_);
  Announce("1.4.0", bytes);
  server_->Script("/pkg/1.4.0.pkg", {FakeAnswer(503, "busy", {{"Retry-After", "7200"}})});
  Rows rows = WaitForEvent("agent_update_failed");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().second, "1.4.0 download: http 503; retry 1 in 2h00m");
  // The same announcement keeps coming; no second download.
  const size_t syncs = server_->Requests(kSyncPath).size();
  ASSERT_TRUE(server_->WaitForRequests(kSyncPath, syncs + 3, 30s));
  EXPECT_EQ(server_->Requests("/pkg/1.4.0.pkg").size(), 1u);
  EXPECT_EQ(UpdateEvents().size(), 3u);
}

// A helper that may not run is known before anything is downloaded: the
// version is final with one event, the syncs that announce it again fetch
// and record nothing, and another version is checked anew.
TEST_F(SelfUpdateOwnFolderTest, AHelperThatMayNotRunIsFinalForItsVersionBeforeAnyDownload) {
  const std::string tool = folder_ + "/orvane-installer";
  ASSERT_EQ(::chmod(tool.c_str(), 0666), 0);
  const std::string refusal = " launcher: update tool " + tool + " may be changed by others than root: ";
  for (const std::string& version : std::vector<std::string>{"1.4.0", "1.4.1"}) {
    SCOPED_TRACE(version);
    const size_t before = UpdateEvents().size();
    Announce(version, Package(version, key_));
    ASSERT_TRUE(testsupport::PollUntil([&] { return UpdateEvents().size() > before; }, 30s)) << daemon_->log();
    const size_t syncs = server_->Requests(kSyncPath).size();
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, syncs + 3, 30s));
    const Rows rows = UpdateEvents();
    ASSERT_EQ(rows.size(), before + 1) << "one event for the refusal, none per sync";
    EXPECT_EQ(rows.back().first, "agent_update_failed");
    EXPECT_EQ(rows.back().second.rfind(version + refusal, 0), 0u) << rows.back().second;
    EXPECT_TRUE(rows.back().second.ends_with("; final for " + version)) << rows.back().second;
    EXPECT_TRUE(server_->Requests("/pkg/" + version + ".pkg").empty()) << "downloaded";
  }

  // Mended, the next version is downloaded (and here refused for its
  // checksum, so no helper runs).
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  Announce("1.4.2", Package("1.4.2", key_), Sha("other"));
  const Rows rows = WaitForEvent("agent_update_verifying");
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::make_pair(std::string("agent_update_verifying"), std::string("1.4.2"))),
            rows.end());
  EXPECT_EQ(server_->Requests("/pkg/1.4.2.pkg").size(), 1u);
  EXPECT_TRUE(server_->Requests("/pkg/1.4.0.pkg").empty());
}

}  // namespace
