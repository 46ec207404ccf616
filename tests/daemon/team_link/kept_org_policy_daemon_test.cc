// The organisation's policy kept across restarts, through the real orvaned
// enrolled against the fake management server: whatever broke while the
// daemon was down (the event database, the kept file, its admitted copy, a
// full disk), the organisation's denies still deny at the next start while
// the server answers 503, or `status` says what is not in force; the first
// sync asks for the whole policy (version 0) whenever a part is not known
// from the file itself; the next policy the server sends puts all in force.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/enforce_query.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/json_fields.h"
#include "tests/support/real_daemon.h"
#include "tests/support/team_daemon.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeAnswer;
using testsupport::RealDaemon;

constexpr char kSyncPath[] = "/api/agent/sync-policy";
const char kQuietReply[] = R"({"long_poll":{"max_wait":10}})";

const char kLocalPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny","no_event":false,"enabled":true,"source":"local"}],)"
    R"("network_rules":[],"agents":[]})";

// The organisation denies the AI tools git and /org/secret, and one address.
const char kProcessAcl[] =
    R"({"rules":[{"id":21,"parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/bin/cat"}]}]})";
const char kFileAcl[] = R"({"default_action":"allow","rules":[{"id":12,"process":{"path":"/opt/tools/*"},)"
                        R"("denied_paths":[{"path":"/org/secret/*","access":"r,w"}]}]})";
const char kSettings[] = R"({"working_mode":1})";
const char kNetworkAcl[] =
    R"({"default_action":"log","rules":[{"id":"org-0","action":"deny","destinations":[{"ip":"192.0.2.1"}]}]})";

FakeAnswer Policy(int version) {
  return FakeAnswer(200, std::string(R"({"long_poll":{"max_wait":10},"policy":{"version":)") +
                             std::to_string(version) + R"(,"process_acl":)" + kProcessAcl + R"(,"file_acl":)" +
                             kFileAcl + R"(,"agent_settings":)" + kSettings + R"(,"network_acl":)" + kNetworkAcl +
                             "}}");
}

using testsupport::NamesOf;
using testsupport::TextOf;

rapidjson::Document Parse(const std::string& text) { return testsupport::ParseJsonText(text); }

// The kept copy's text with one part's member replaced (or, with `value`
// empty, left out).
std::string WithPart(const std::string& kept, const std::string& part, const std::string& value) {
  rapidjson::Document doc = Parse(kept);
  rapidjson::Value& parts = doc["parts"];
  parts.RemoveMember(part.c_str());
  if (!value.empty()) {
    parts.AddMember(rapidjson::Value(part.c_str(), doc.GetAllocator()),
                    rapidjson::Value(value.c_str(), doc.GetAllocator()), doc.GetAllocator());
  }
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  return out.GetString();
}

class KeptOrgPolicyTest : public testsupport::FakeHttpsServerSuite {
 protected:
  void SetUp() override {
    FakeHttpsServerSuite::SetUp();
    if (HasFatalFailure()) return;
    server_->Script("/api/agent/report-events", {FakeAnswer(200, "{}")});
    server_->Script("/api/agent/report-rollups", {FakeAnswer(200, "{}")});
    server_->Script("/api/agent/ai-tools", {FakeAnswer(200, "{}")});
  }

  void MakeDaemon() {
    RealDaemon::Options options;
    options.local_policy = kLocalPolicy;
    options.enforce_socket = true;
    options.binary = testsupport::OrvanedQuickSyncPath();
    options.extra_env = {"ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};
    daemon_ = std::make_unique<RealDaemon>(options);
    testsupport::EnrollInTeam(*daemon_, *server_);
  }

  // A daemon that took policy 6 and then 7: the kept file holds 7, its
  // admitted copy 6.
  void KeepTwoPolicies() {
    MakeDaemon();
    server_->Script(kSyncPath, {Policy(6), FakeAnswer(200, kQuietReply), Policy(7), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 7", 20s)) << daemon_->LogText();
    ASSERT_EQ(daemon_->Stop(), 0);
    ASSERT_TRUE(std::filesystem::exists(Kept() + ".previous"));
  }

  std::string Kept() const { return daemon_->state() + "/org_policy.json"; }
  // The names and texts of the kept files set aside as they did not read;
  // empty when none.
  std::string SetAside() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(daemon_->state())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("org_policy.json.", 0) == 0 && name.find("unreadable-") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& name : names) all += name + ":" + testsupport::ReadFileText(daemon_->state() + "/" + name);
    return all;
  }
  std::string Db() const { return daemon_->state() + "/orvane.db"; }

  int Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
  }

  // Starts again with the server answering 503; the first sync's
  // policy_version.
  int RestartWhileTheServerFails() {
    server_->Reset();
    server_->Script(kSyncPath, {FakeAnswer(503, "{}")});
    if (!daemon_->Start()) {
      ADD_FAILURE() << daemon_->log();
      return -1;
    }
    if (!server_->WaitForRequests(kSyncPath, 1, 20s)) {
      ADD_FAILURE() << daemon_->LogText();
      return -1;
    }
    rapidjson::Document first = Parse(server_->Requests(kSyncPath).front().body);
    return first.IsObject() && first.HasMember("policy_version") ? first["policy_version"].GetInt() : -1;
  }

  int Verdict(uint8_t kind, const std::string& second) {
    return testsupport::EnforceQueryVerdict(daemon_->enforce_socket(), kind, "/opt/tools/claude", second);
  }

  rapidjson::Document Status() { return Parse(daemon_->Request(R"({"cmd":"status"})")); }

  std::unique_ptr<RealDaemon> daemon_;
};

// Each row breaks what was kept while the daemon was down, then starts it
// with the server answering 503.
TEST_F(KeptOrgPolicyTest, WhatWasKeptStillDeniesOrStatusSaysWhatIsNotInForce) {
  struct Row {
    const char* what;
    // Given the kept file's path and the event database's.
    std::function<void(const std::string& kept, const std::string& db)> breakage;
    int version_asked;
    bool org_denies;        // the organisation's exec and file denies hold
    bool file_list_denies;  // the file list's deny holds
    const char* status;     // org_policy_status; "" absent
    std::vector<std::string> parts_not_in_force;
    bool set_aside;  // the kept file is set aside under a name of its own
  };
  const auto replace_part = [](const char* part, const char* value) {
    return [part, value](const std::string& kept, const std::string&) {
      testsupport::WriteFileText(kept, WithPart(testsupport::ReadFileText(kept), part, value));
    };
  };
  const std::vector<Row> rows = {
      {"the event database damaged and set aside",
       [](const std::string&, const std::string& db) {
         std::string bytes = testsupport::ReadFileText(db);
         std::fill(bytes.begin(), bytes.begin() + 100, '\0');
         testsupport::WriteFileText(db, bytes);
       },
       7, true, true, "", {}, false},
      {"the process list's text does not load", replace_part("process_acl", R"({"rules":[{"id":1}]})"), 0, true,
       true, "last_admitted", {}, true},
      {"the network part does not parse", replace_part("network_acl", "{"), 0, true, true, "last_admitted", {}, true},
      {"the file list's part lost", replace_part("file_acl", ""), 0, true, true, "last_admitted", {}, true},
      {"the file cut short", [](const std::string& kept, const std::string&) { testsupport::WriteFileText(kept, R"({"version":7,"par)"); },
       0, true, true, "last_admitted", {}, true},
      {"the file missing", [](const std::string& kept, const std::string&) { std::filesystem::remove(kept); }, 0, true, true,
       "last_admitted", {}, false},
      {"the file list lost from both copies",
       [](const std::string& kept, const std::string&) {
         for (const std::string& path : {kept, kept + ".previous"}) {
           testsupport::WriteFileText(path, WithPart(testsupport::ReadFileText(path), "file_acl", ""));
         }
       },
       0, true, false, "partly_in_force", {"file_acl"}, true},
      {"neither copy reads",
       [](const std::string& kept, const std::string&) {
         testsupport::WriteFileText(kept, "{");
         testsupport::WriteFileText(kept + ".previous", "x");
       },
       0, false, false, "not_in_force", {}, true},
      {"both copies gone, the database says one was kept",
       [](const std::string& kept, const std::string&) {
         std::filesystem::remove(kept);
         std::filesystem::remove(kept + ".previous");
       },
       0, false, false, "not_in_force", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(KeepTwoPolicies());
    row.breakage(Kept(), Db());
    EXPECT_EQ(RestartWhileTheServerFails(), row.version_asked);

    EXPECT_EQ(Verdict(1, "/usr/bin/git"), row.org_denies ? 1 : 0);
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), row.file_list_denies ? 1 : 0);
    // The local policy is enforced whatever is lost: never learning mode.
    const std::string exec = R"({"type":"AUTH_EXEC","process":{"pid":)" + std::to_string(::getpid()) +
                             R"(,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                             R"("parent_pidversion":1},"target":{"pid":)" + std::to_string(::getpid()) +
                             R"(,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                             R"("parent_pidversion":1},"args":["claude"]})";
    daemon_->Inject(exec);
    const std::string open = R"({"type":"AUTH_OPEN","fflag":3,"process":{"pid":)" + std::to_string(::getpid()) +
                             R"(,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                             R"("parent_pidversion":1},"file":"/secret/key"})";
    EXPECT_NE(daemon_->Inject(open).find(R"("flags":0)"), std::string::npos);

    rapidjson::Document status = Status();
    ASSERT_TRUE(status.IsObject());
    EXPECT_EQ(TextOf(status, "org_policy_status"), row.status);
    EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"), row.parts_not_in_force);
    EXPECT_EQ(TextOf(status, "org_network_policy_status"), row.org_denies ? "ok" : "");
    const std::string aside = SetAside();
    EXPECT_EQ(!aside.empty(), row.set_aside);
    EXPECT_EQ(TextOf(status, "event_store_status"), row.what == rows[0].what ? "replaced_damaged" : "ok");
    // The failed sync says a cached policy is used only when one is.
    EXPECT_TRUE(daemon_->WaitForLog(row.org_denies ? "Sync failed (rc=" : "no organisation policy in force", 10s));
    if (!row.org_denies) {
      EXPECT_EQ(daemon_->LogText().find("using cached policy"), std::string::npos);
    }

    // The server answers: all in force again, kept, and acknowledged.
    server_->Script(kSyncPath, {Policy(7), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 7", 20s, 2)) << daemon_->LogText();
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    EXPECT_EQ(Parse(server_->Requests(kSyncPath).back().body)["policy_version"].GetInt(), 7);
    status = Status();
    EXPECT_FALSE(status.HasMember("org_policy_status")) << TextOf(status, "org_policy_status");
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
    // What was set aside is never written over.
    if (!aside.empty()) {
      EXPECT_EQ(SetAside(), aside);
    }
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// A daemon started on a full disk: the event database is sound but cannot
// be opened for writing (events in memory); the kept policy is read all the
// same, its denies hold and the next sync acknowledges its version.
TEST_F(KeptOrgPolicyTest, AFullDiskAtStartKeepsTheOrganisationsDenies) {
  ASSERT_NO_FATAL_FAILURE(KeepTwoPolicies());
  const std::string saved = daemon_->root() + "/state-before";
  std::filesystem::copy(daemon_->state(), saved, std::filesystem::copy_options::recursive);
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(daemon_->state(), 8 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  std::filesystem::copy(saved, daemon_->state(), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(disk->Fill());

  EXPECT_EQ(RestartWhileTheServerFails(), 7);
  rapidjson::Document status = Status();
  ASSERT_TRUE(status.IsObject());
  EXPECT_EQ(TextOf(status, "event_store_status"), "in_memory");
  EXPECT_FALSE(status.HasMember("org_policy_status"));
  EXPECT_EQ(status["policy_version"].GetInt(), 7);
  EXPECT_EQ(Verdict(1, "/usr/bin/git"), 1);
  EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
  EXPECT_TRUE(daemon_->WaitForLog("Sync failed (rc=", 10s));
  EXPECT_NE(daemon_->LogText().find("using cached policy"), std::string::npos);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// An older version kept the organisation's policy as rows of the event
// database: the first start reads them once and writes the kept file, which
// is the source from then on. A row an older version did not write (a part
// never sent, or lost) is not known: the whole policy is asked for.
TEST_F(KeptOrgPolicyTest, AnOlderInstallsCachedRowsMoveIntoTheKeptFile) {
  for (const bool process_row : {true, false}) {
    SCOPED_TRACE(process_row ? "every row" : "the process list's row missing");
    MakeDaemon();
    server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_EQ(daemon_->Stop(), 0);
    std::string rows = std::string("('file_acl','") + kFileAcl + "',5,'t'),('agent_settings','" + kSettings +
                       "',5,'t'),('network_acl','" + kNetworkAcl + "',5,'t')";
    if (process_row) rows += std::string(",('process_acl','") + kProcessAcl + "',5,'t')";
    ASSERT_EQ(Exec("INSERT INTO cached_policy(policy_type, policy_json, version, updated_at) VALUES " + rows),
              SQLITE_OK);

    EXPECT_EQ(RestartWhileTheServerFails(), process_row ? 5 : 0);
    EXPECT_EQ(Verdict(1, "/usr/bin/git"), process_row ? 1 : 0);
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
    rapidjson::Document status = Status();
    EXPECT_EQ(TextOf(status, "org_policy_status"), process_row ? "" : "partly_in_force");
    EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"),
              process_row ? std::vector<std::string>{} : std::vector<std::string>{"process_acl"});
    EXPECT_EQ(std::filesystem::exists(Kept()), process_row);
    EXPECT_EQ(daemon_->Stop(), 0);

    if (process_row) {
      // The rows are not read again: the kept file is the source.
      ASSERT_EQ(Exec("DELETE FROM cached_policy"), SQLITE_OK);
      EXPECT_EQ(RestartWhileTheServerFails(), 5);
      EXPECT_EQ(Verdict(1, "/usr/bin/git"), 1);
      EXPECT_EQ(daemon_->Stop(), 0);
      EXPECT_EQ(daemon_->LogText().find("moved from the event database", 0), daemon_->LogText().rfind("moved from"));
    }
    daemon_.reset();
  }
}

}  // namespace
