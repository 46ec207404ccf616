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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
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

// Each version's file list also lets the AI tools reach a folder of its own,
// /org/v<N> (and /home/qa, for what no rule names), and denies the others by
// its default action, so a verdict tells
// which version's list is in force.
std::string FileAcl(int version) {
  return R"({"default_action":"deny","rules":[{"id":12,"process":{"path":"/opt/tools/*"},)"
         R"("allowed_paths":[{"path":"/home/qa/*","access":"r,w"},{"path":"/org/v)" + std::to_string(version) +
         R"(/*","access":"r,w"}],)"
         R"("denied_paths":[{"path":"/org/secret/*","access":"r,w"}]}]})";
}

FakeAnswer Policy(int version, const std::string& settings = kSettings, const std::string& extra = std::string()) {
  return FakeAnswer(200, std::string(R"({"long_poll":{"max_wait":10},"policy":{"version":)") +
                             std::to_string(version) + R"(,"process_acl":)" + kProcessAcl + R"(,"file_acl":)" +
                             FileAcl(version) + R"(,"agent_settings":)" + settings + R"(,"network_acl":)" +
                             kNetworkAcl + "}" + extra + "}");
}

// A policy answer with its agent_settings member left out.
FakeAnswer WithoutSettings(FakeAnswer answer, const std::string& settings = kSettings) {
  const std::string member = R"("agent_settings":)" + settings + ",";
  answer.body.erase(answer.body.find(member), member.size());
  return answer;
}

// `answer` with its first `from` replaced by `to`.
FakeAnswer Replaced(FakeAnswer answer, const std::string& from, const std::string& to) {
  answer.body.replace(answer.body.find(from), from.size(), to);
  return answer;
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

// Every copy of the kept policy (the file, its admitted copy, the
// generation before) with its settings kept as none, as an older version
// kept a policy sent without them.
void KeepSettingsAsNone(const std::string& kept) {
  for (const std::string& path : {kept, kept + ".previous", kept + ".admitted"}) {
    if (!std::filesystem::exists(path)) continue;
    rapidjson::Document doc = Parse(testsupport::ReadFileText(path));
    doc["parts"]["agent_settings"].SetString("");
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    testsupport::WriteFileText(path, out.GetString());
  }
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

  void MakeDaemon(const char* local_policy = kLocalPolicy) {
    RealDaemon::Options options;
    options.local_policy = local_policy;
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

  // The state folder, as it is, moved onto a small disk that can be filled;
  // null with `why` when no such disk can be mounted.
  std::unique_ptr<testsupport::SmallTmpfs> StateOnASmallDisk(std::string* why) {
    const std::string saved = daemon_->root() + "/state-before";
    std::filesystem::copy(daemon_->state(), saved, std::filesystem::copy_options::recursive);
    std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(daemon_->state(), 8 << 20, why);
    if (disk) std::filesystem::copy(saved, daemon_->state(), std::filesystem::copy_options::recursive);
    return disk;
  }

  // KeepTwoPolicies, with the state folder then on a small disk filled up;
  // null with `why` when no such disk can be mounted.
  std::unique_ptr<testsupport::SmallTmpfs> KeepTwoPoliciesOnAFullDisk(std::string* why) {
    KeepTwoPolicies();
    if (HasFatalFailure()) return nullptr;
    std::unique_ptr<testsupport::SmallTmpfs> disk = StateOnASmallDisk(why);
    if (disk && !disk->Fill()) ADD_FAILURE() << "the small disk did not fill";
    return disk;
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

  // The first column of each row `sql` selects from the event database.
  std::vector<std::string> Column(const char* sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, sql,
          [](void* rows, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(rows)->push_back(values[0] ? values[0] : "");
            return 0;
          },
          &out, nullptr);
    }
    sqlite3_close(db);
    return out;
  }

  // Events the test stored as older than the user's retention, still there.
  int OldEvents() {
    const std::vector<std::string> count = Column("SELECT COUNT(*) FROM event WHERE target_path = 'old'");
    return count.size() == 1 ? std::atoi(count[0].c_str()) : -1;
  }

  // The targets of the stored ends of break glass given by the user or the
  // settings, one a line.
  std::string EndsRecorded() {
    std::string out;
    for (const std::string& target : Column("SELECT target_path FROM event WHERE event_type = 'break_glass_disabled'")) {
      out += target + "\n";
    }
    return out;
  }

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

  // The local policy's deny of /secret/** holds for an AI tool (this test's
  // own pid, started as one): it is enforced, not only recorded.
  bool LocalDenyHolds() { return ToolOpenDenied("/secret/key"); }

  // An AI tool (this test's own pid, started as one) is refused `path`.
  bool ToolOpenDenied(const std::string& path) {
    const std::string process = R"({"pid":)" + std::to_string(::getpid()) +
                                R"(,"pidversion":77,"ppid":1,"euid":0,"exe":"/opt/tools/claude","parent_pid":1,)"
                                R"("parent_pidversion":1})";
    daemon_->Inject(R"({"type":"AUTH_EXEC","process":)" + process + R"(,"target":)" + process +
                    R"(,"args":["claude"]})");
    return daemon_->Inject(R"({"type":"AUTH_OPEN","fflag":3,"process":)" + process + R"(,"file":")" + path + R"("})")
               .find(R"("flags":0)") != std::string::npos;
  }

  // The organisation's file list in force is version `version`'s: it denies
  // /org/secret and lets the AI tools reach /org/v<version>.
  bool FileListOf(int version) {
    return Verdict(2, "/org/secret/plan") == 1 && Verdict(2, "/org/v" + std::to_string(version) + "/plan") == 0;
  }

  rapidjson::Document Status() { return Parse(daemon_->Request(R"({"cmd":"status"})")); }
  // get_org_policy names the version in force and whether it is kept with
  // status's keys and words.
  void ExpectOrgPolicySaysAsStatus() {
    const rapidjson::Document lists = Parse(daemon_->Request(R"({"cmd":"get_org_policy"})"));
    const rapidjson::Document status = Status();
    ASSERT_TRUE(lists.IsObject() && lists.HasMember("policy_version") && lists["policy_version"].IsInt());
    EXPECT_EQ(lists["policy_version"].GetInt(), status["policy_version"].GetInt());
    EXPECT_EQ(TextOf(lists, "org_policy_status"), TextOf(status, "org_policy_status"));
  }

  std::unique_ptr<RealDaemon> daemon_;
};

// Each row breaks what was kept while the daemon was down, then starts it
// with the server answering 503 (twice where the file read in part stays to
// be read again: every start until the server answers enforces the same).
TEST_F(KeptOrgPolicyTest, WhatWasKeptStillDeniesOrStatusSaysWhatIsNotInForce) {
  struct Row {
    const char* what;
    // Given the kept file's path and the event database's.
    std::function<void(const std::string& kept, const std::string& db)> breakage;
    int version_asked;
    bool org_denies;        // the organisation's exec and file denies hold
    bool file_list_denies;  // the file list's deny holds
    bool newest_file_list;  // the file list in force is version 7's
    const char* status;     // org_policy_status; "" absent
    std::vector<std::string> parts_not_in_force;
    bool set_aside;  // the kept file is set aside under a name of its own
    int starts = 1;  // starts while the server answers 503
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
       7, true, true, true, "", {}, false},
      {"the process list's text does not load", replace_part("process_acl", R"({"rules":[{"id":1}]})"), 0, true,
       true, true, "last_admitted", {}, true, 2},
      {"the network part does not parse", replace_part("network_acl", "{"), 0, true, true, true, "last_admitted", {},
       true, 2},
      {"the file list's part lost", replace_part("file_acl", ""), 0, true, true, true, "last_admitted", {}, true,
       2},
      {"the file cut short", [](const std::string& kept, const std::string&) { testsupport::WriteFileText(kept, R"({"version":7,"par)"); },
       0, true, true, true, "last_admitted", {}, true},
      {"the file missing", [](const std::string& kept, const std::string&) { std::filesystem::remove(kept); }, 0, true, true,
       true, "last_admitted", {}, false},
      {"the file and its admitted copy missing: the generation before stands in",
       [](const std::string& kept, const std::string&) {
         std::filesystem::remove(kept);
         std::filesystem::remove(kept + ".admitted");
       },
       0, true, true, false, "last_admitted", {}, false},
      {"the file list lost from every copy",
       [](const std::string& kept, const std::string&) {
         for (const std::string& path : {kept, kept + ".admitted", kept + ".previous"}) {
           testsupport::WriteFileText(path, WithPart(testsupport::ReadFileText(path), "file_acl", ""));
         }
       },
       0, true, false, false, "lockdown", {"file_acl"}, true, 2},
      {"no copy reads",
       [](const std::string& kept, const std::string&) {
         testsupport::WriteFileText(kept, "{");
         testsupport::WriteFileText(kept + ".admitted", "");
         testsupport::WriteFileText(kept + ".previous", "x");
       },
       0, false, false, false, "lockdown", {}, true},
      {"every copy gone, the database says one was kept",
       [](const std::string& kept, const std::string&) {
         for (const std::string& path : {kept, kept + ".admitted", kept + ".previous"}) std::filesystem::remove(path);
       },
       0, false, false, false, "lockdown", {}, false},
      // The store made afresh cannot say a policy was kept; what the earlier
      // runs left does, and the store made afresh keeps saying it at the
      // second start.
      {"the event database and every copy gone on an enrolled device",
       [](const std::string& kept, const std::string& db) {
         for (const std::string& path : {kept, kept + ".admitted", kept + ".previous", db, db + "-wal", db + "-shm"}) {
           std::filesystem::remove(path);
         }
       },
       0, false, false, false, "lockdown", {}, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(KeepTwoPolicies());
    row.breakage(Kept(), Db());
    std::string aside;
    for (int start = 1; start <= row.starts; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      if (start > 1) {
        ASSERT_EQ(daemon_->Stop(), 0);
      }
      EXPECT_EQ(RestartWhileTheServerFails(), row.version_asked);

      // Locked down, the enforce-query socket refuses all as the
      // enforcement path does.
      const bool lockdown = std::string(row.status) == "lockdown";
      EXPECT_EQ(Verdict(1, "/usr/bin/git"), row.org_denies || lockdown ? 1 : 0);
      EXPECT_EQ(Verdict(2, "/org/secret/plan"), row.file_list_denies || lockdown ? 1 : 0);
      EXPECT_EQ(FileListOf(7), row.newest_file_list);
      // The local policy is enforced whatever is lost: never learning mode.
      EXPECT_TRUE(LocalDenyHolds());
      // With no copy left the AI tools are locked down: refused even what
      // no rule names.
      EXPECT_EQ(ToolOpenDenied("/home/qa/notes.txt"), lockdown);

      rapidjson::Document status = Status();
      ASSERT_TRUE(status.IsObject());
      EXPECT_EQ(TextOf(status, "org_policy_status"), row.status);
      EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"), row.parts_not_in_force);
      EXPECT_EQ(TextOf(status, "org_network_policy_status"), row.org_denies ? "ok" : "");
      // A file read in part is kept aside once, however often it is read.
      if (start == 1) aside = SetAside();
      EXPECT_EQ(SetAside(), aside);
      EXPECT_EQ(!aside.empty(), row.set_aside);
      EXPECT_EQ(TextOf(status, "event_store_status"), row.what == rows[0].what ? "replaced_damaged" : "ok");
      // The failed sync says a cached policy is used only when one is.
      EXPECT_TRUE(daemon_->WaitForLog(row.org_denies ? "Sync failed (rc=" : "no organisation policy in force", 10s,
                                      start));
      if (!row.org_denies) {
        EXPECT_EQ(daemon_->LogText().find("using cached policy"), std::string::npos);
      }
    }

    // The server answers: all in force again, kept, and acknowledged.
    server_->Script(kSyncPath, {Policy(7), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 7", 20s, 2)) << daemon_->LogText();
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    EXPECT_EQ(Parse(server_->Requests(kSyncPath).back().body)["policy_version"].GetInt(), 7);
    rapidjson::Document status = Status();
    EXPECT_FALSE(status.HasMember("org_policy_status")) << TextOf(status, "org_policy_status");
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
    EXPECT_TRUE(FileListOf(7));
    EXPECT_FALSE(ToolOpenDenied("/home/qa/notes.txt"));
    EXPECT_TRUE(LocalDenyHolds());
    // What was set aside is never written over.
    if (!aside.empty()) {
      EXPECT_EQ(SetAside(), aside);
    }
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// A network part an older build kept with a member that does not read (in
// every copy) drops none of its denies, the well-formed one beside it
// included: the network state is withheld, blocking the AI tools'
// connections, and the status says so, until the server sends rules that
// read.
TEST_F(KeptOrgPolicyTest, AKeptNetworkPartThatDoesNotReadWithholdsTheNetworkState) {
  const char* members[] = {R"("match_loopback":"true")", R"("enabled":"true")"};
  for (const char* member : members) {
    SCOPED_TRACE(member);
    ASSERT_NO_FATAL_FAILURE(KeepTwoPolicies());
    const std::string network_acl = std::string(R"({"default_action":"log","rules":[{"id":"org-x","action":"deny",)") +
                                     member + R"(,"destinations":[{"ip":"192.0.2.9"}]},)" +
                                     R"({"id":"org-0","action":"deny","destinations":[{"ip":"192.0.2.1"}]}]})";
    for (const std::string& path : {Kept(), Kept() + ".admitted", Kept() + ".previous"}) {
      testsupport::WriteFileText(path, WithPart(testsupport::ReadFileText(path), "network_acl", network_acl));
    }
    EXPECT_EQ(RestartWhileTheServerFails(), 0);
    const std::string state = daemon_->Request(R"({"cmd":"get_network_state"})");
    EXPECT_NE(state.find(R"("withheld")"), std::string::npos) << state;
    EXPECT_NE(state.find("org_policy_unreadable"), std::string::npos) << state;
    rapidjson::Document status = Status();
    EXPECT_EQ(TextOf(status, "org_network_policy_status"), "refused_invalid");
    EXPECT_NE(TextOf(status, "org_network_policy_bound").find("every connection of the AI tools is blocked"),
              std::string::npos);
    EXPECT_TRUE(daemon_->WaitForLog("Warning: the organisation's network rules kept on this device do not read", 5s));

    server_->Script(kSyncPath, {Policy(8), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 8", 20s)) << daemon_->LogText();
    const std::string taken = daemon_->Request(R"({"cmd":"get_network_state"})");
    EXPECT_EQ(taken.find(R"("withheld")"), std::string::npos) << taken;
    EXPECT_NE(taken.find("org-0"), std::string::npos) << taken;
    EXPECT_EQ(daemon_->Stop(), 0);
  }
}

// A process or file list that no copy of the kept policy reads back (an
// older build's rule this one refuses, or no list at all) could have denied
// anything: the AI tools are locked down, said in status, until the server
// sends a policy that reads.
TEST_F(KeptOrgPolicyTest, AKeptListThatDoesNotReadLocksTheAIToolsDown) {
  const char kFileRule[] = R"("process":{"path":"/opt/tools/*"},"denied_paths":[{"path":"/org/secret/*","access":"r,w"}])";
  struct Row {
    const char* part;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"file_acl", std::string(R"({"default_action":"allow","rules":[{"id":"12",)") + kFileRule + "}]}"},
      {"file_acl", std::string(R"({"default_action":"allow","rules":[{"id":12,)") + kFileRule +
                       R"(},{"id":13,"process":{"path":" /opt/x"},"denied_paths":[{"path":"/y","access":"r"}]}]})"},
      {"file_acl", R"({"rules":5})"},
      {"process_acl", R"({"rules":[{"id":"21","parent":{"path":"/opt/tools/*"},"allowed_children":[{"path":"/bin/cat"}]}]})"},
      {"process_acl", "garbage"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.part) + " " + row.text);
    ASSERT_NO_FATAL_FAILURE(KeepTwoPolicies());
    for (const std::string& path : {Kept(), Kept() + ".admitted", Kept() + ".previous"}) {
      testsupport::WriteFileText(path, WithPart(testsupport::ReadFileText(path), row.part, row.text));
    }
    EXPECT_EQ(RestartWhileTheServerFails(), 0);
    rapidjson::Document status = Status();
    EXPECT_EQ(TextOf(status, "org_policy_status"), "lockdown");
    EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"), std::vector<std::string>{row.part});
    EXPECT_EQ(Verdict(1, "/usr/bin/git"), 1);
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
    EXPECT_TRUE(ToolOpenDenied("/org/secret/plan"));
    EXPECT_TRUE(ToolOpenDenied("/home/qa/notes.txt"));
    EXPECT_TRUE(LocalDenyHolds());
    EXPECT_TRUE(daemon_->WaitForLog("a list of it does not read, and the AI tools stay locked down", 10s))
        << daemon_->LogText();

    // A policy that reads lifts it.
    server_->Script(kSyncPath, {Policy(8), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 8", 20s)) << daemon_->LogText();
    EXPECT_FALSE(Status().HasMember("org_policy_status"));
    EXPECT_TRUE(FileListOf(8));
    EXPECT_FALSE(ToolOpenDenied("/home/qa/notes.txt"));
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// The event database and both copies gone, and the agent token with them
// or left unusable: what else the earlier runs left in the state folder
// shows this is no first start, so the organisation's policy is lost: the
// AI tools are locked down at every start (never learning mode), and nothing
// says a cached organisation policy is in force. Where the database is left
// and says no policy was kept, the device may never have had one: its local
// policy is enforced, and no lockdown.
TEST_F(KeptOrgPolicyTest, ALostPolicyIsNoFirstStartWhateverBecameOfTheToken) {
  struct Row {
    const char* what;
    std::function<void(const std::string& token)> breakage;
    // The event database stays with these notes removed; null: it is gone.
    const char* notes_removed;
    bool lockdown;
  };
  const std::vector<Row> rows = {
      {"the agent token emptied to zeros",
       [](const std::string& token) { testsupport::WriteFileText(token, std::string(40, '\0')); }, nullptr, true},
      {"the agent token deleted", [](const std::string& token) { std::filesystem::remove(token); }, nullptr, true},
      {"the database left, noting no policy", [](const std::string&) {}, "'org_policy_kept_in_file'", false},
      // A store a start made and was killed in before noting anything, or an
      // older version's: it cannot say none was kept.
      {"the database left, never answered by a start", [](const std::string&) {},
       "'org_policy_kept_in_file', 'org_policy_kept_answered'", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(KeepTwoPolicies());
    for (const std::string& path : {Kept(), Kept() + ".admitted", Kept() + ".previous"}) std::filesystem::remove(path);
    if (row.notes_removed) {
      ASSERT_EQ(Exec(std::string("DELETE FROM config WHERE key IN (") + row.notes_removed + ")"), 0);
    } else {
      for (const std::string& path : {Db(), Db() + "-wal", Db() + "-shm"}) std::filesystem::remove(path);
    }
    row.breakage(daemon_->state() + "/agent_token");
    server_->Reset();
    server_->Script(kSyncPath, {FakeAnswer(503, "{}")});
    const bool lockdown = row.lockdown;
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      ASSERT_TRUE(daemon_->Start()) << daemon_->log();
      EXPECT_TRUE(daemon_->WaitForLog("it is taken as lost", 10s, start)) << daemon_->LogText();
      EXPECT_TRUE(LocalDenyHolds());
      rapidjson::Document status = Status();
      ASSERT_TRUE(status.IsObject());
      EXPECT_EQ(status["working_mode"].GetInt(), 1);
      EXPECT_EQ(TextOf(status, "org_policy_status"), lockdown ? "lockdown" : "not_in_force");
      EXPECT_EQ(ToolOpenDenied("/home/qa/notes.txt"), lockdown);
      EXPECT_EQ(TextOf(status, "server_link_reason").find("cached organisation policy"), std::string::npos)
          << TextOf(status, "server_link_reason");
      EXPECT_EQ(daemon_->LogText().find("learning mode"), std::string::npos);
      // Refused for the true reason: nothing of the policy is left to read.
      const std::string glass = daemon_->Request(R"({"cmd":"break_glass"})");
      EXPECT_NE(glass.find("E_BREAK_GLASS_NOT_KNOWN"), std::string::npos) << glass;
      EXPECT_NE(glass.find("no copy of it is left on this device"), std::string::npos) << glass;
      EXPECT_TRUE(daemon_->WaitForLog("(the organisation's policy kept on this device is lost: no copy", 10s, start));
      ASSERT_EQ(daemon_->Stop(), 0);
    }
    if (!row.notes_removed) {
      daemon_.reset();
      continue;
    }
    // With the token left, a policy without settings lifts the lockdown; the
    // settings the lost policy held stay not known, at once and after a
    // restart.
    server_->Script(kSyncPath, {WithoutSettings(Policy(8)), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 8", 20s)) << daemon_->LogText();
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "after a restart" : "at once");
      if (restarted) {
        ASSERT_EQ(daemon_->Stop(), 0);
        RestartWhileTheServerFails();
      }
      EXPECT_FALSE(ToolOpenDenied("/home/qa/notes.txt"));
      EXPECT_EQ(Status()["working_mode"].GetInt(), 1);
      const std::string glass = daemon_->Request(R"({"cmd":"break_glass"})");
      EXPECT_NE(glass.find("E_BREAK_GLASS_NOT_KNOWN"), std::string::npos) << glass;
    }
    ASSERT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// A start with the server down notes in the event store that no policy was
// kept; the first policy lands later, and its note in the store does not
// last: the store was kept in memory then (a folder where the database
// belongs) and came back while the daemon ran, or a stop came between the
// file's write and the note. Once every copy of the file is lost, the device
// is still one that kept a policy: locked down, never let through as if it
// had none.
TEST_F(KeptOrgPolicyTest, APolicyKeptWhileItsNoteCouldNotLastIsStillLostWithItsFile) {
  struct Row {
    const char* what;
    std::function<void()> take_policy;
    bool noted;  // the store's note made by the time the policy is lost
  };
  // A run whose event store is in memory (a folder where the database
  // belongs) takes the policy; the database comes back during the run, or
  // only after it.
  auto kept_in_memory = [this](bool back_during_run) {
    RealDaemon& d = *daemon_;
    const std::string aside = d.root() + "/db-aside";
    std::filesystem::create_directory(aside);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (std::filesystem::exists(Db() + suffix)) std::filesystem::rename(Db() + suffix, aside + "/db" + suffix);
    }
    std::filesystem::create_directory(Db());
    server_->Reset();
    server_->Script(kSyncPath, {Policy(1), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(d.Start()) << d.log();
    ASSERT_TRUE(d.WaitForLog("Policy updated to version 1", 20s)) << d.LogText();
    EXPECT_EQ(TextOf(Status(), "event_store_status"), "in_memory");
    auto put_back = [&] {
      std::filesystem::remove(Db());
      for (const char* suffix : {"", "-wal", "-shm"}) {
        if (std::filesystem::exists(aside + "/db" + suffix)) std::filesystem::rename(aside + "/db" + suffix, Db() + suffix);
      }
    };
    if (back_during_run) {
      put_back();
      ASSERT_TRUE(d.WaitForLog("opens again", 20s)) << d.LogText();
      ASSERT_EQ(d.Stop(), 0);
    } else {
      ASSERT_EQ(d.Stop(), 0);
      put_back();
      EXPECT_TRUE(std::filesystem::exists(d.state() + "/event_store_notes_in_memory"));
    }
  };
  const std::vector<Row> rows = {
      {"kept while the event store was in memory", [&] { kept_in_memory(true); }, true},
      {"kept while the event store was in memory for the whole run", [&] { kept_in_memory(false); }, false},
      {"its note lost by a stop just after the file's write",
       [this] {
         server_->Reset();
         server_->Script(kSyncPath, {Policy(1), FakeAnswer(200, kQuietReply)});
         ASSERT_TRUE(daemon_->Start()) << daemon_->log();
         ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 1", 20s)) << daemon_->LogText();
         ASSERT_EQ(daemon_->Stop(), 0);
         ASSERT_EQ(Exec("DELETE FROM config WHERE key = 'org_policy_kept_in_file'"), 0);
         // The next start reads the file whole and notes it again.
         EXPECT_EQ(RestartWhileTheServerFails(), 1);
         EXPECT_TRUE(FileListOf(1));
         ASSERT_EQ(daemon_->Stop(), 0);
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeDaemon();
    EXPECT_EQ(RestartWhileTheServerFails(), 0);
    ASSERT_EQ(daemon_->Stop(), 0);
    ASSERT_EQ(Column("SELECT value FROM config WHERE key = 'org_policy_kept_answered'"), std::vector<std::string>{"1"});
    ASSERT_NO_FATAL_FAILURE(row.take_policy());
    EXPECT_EQ(Column("SELECT value FROM config WHERE key = 'org_policy_kept_in_file'").size(), row.noted ? 1u : 0u);

    for (const std::string& path : {Kept(), Kept() + ".admitted", Kept() + ".previous"}) std::filesystem::remove(path);
    EXPECT_EQ(RestartWhileTheServerFails(), 0);
    EXPECT_EQ(TextOf(Status(), "org_policy_status"), "lockdown");
    EXPECT_TRUE(ToolOpenDenied("/org/secret/plan"));
    EXPECT_TRUE(ToolOpenDenied("/home/qa/notes.txt"));
    // This run's notes reach the database: the mark of the run in memory goes.
    EXPECT_TRUE(testsupport::PollUntil(
        [&] { return !std::filesystem::exists(daemon_->state() + "/event_store_notes_in_memory"); }, 20s));
    ASSERT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// A first start killed once its event store is made, before the watched
// list's first write, left no list: the next start takes none as lost. Once
// a list was on disk, the store notes it, and the list gone whole with its
// journal is a loss.
TEST_F(KeptOrgPolicyTest, AFirstStartKilledBeforeTheWatchedListsFirstWriteLeftNoListToLose) {
  // No local policy: none is admitted, so no admitted copy shows a run.
  MakeDaemon("");
  server_->Script(kSyncPath, {FakeAnswer(503, "{}")});
  const std::string hold = daemon_->root() + "/hold";
  testsupport::WriteFileText(hold, "");
  auto held = daemon_->Launch({}, testsupport::OrvanedQuickSyncPath(), {"ORVANED_TEST_START_HOLD_FILE=" + hold});
  ASSERT_TRUE(daemon_->WaitForLog("test hold: the start is held", 20s)) << daemon_->LogText();
  const std::string list = daemon_->state() + "/watched_processes.json";
  ASSERT_TRUE(std::filesystem::exists(Db()));
  ASSERT_FALSE(std::filesystem::exists(list));
  held->Signal(SIGKILL);
  ASSERT_EQ(held->WaitExit(10s), 128 + SIGKILL);
  std::filesystem::remove(hold);

  RestartWhileTheServerFails();
  EXPECT_FALSE(Status().HasMember("watched_processes_store")) << daemon_->LogText();
  EXPECT_EQ(daemon_->LogText().find("watched processes: this device ran before"), std::string::npos)
      << daemon_->LogText();
  ASSERT_EQ(daemon_->Stop(), 0);

  for (const std::string& path : {list, list + ".previous", daemon_->state() + "/watched_processes.journal"}) {
    std::filesystem::remove(path);
  }
  RestartWhileTheServerFails();
  EXPECT_TRUE(daemon_->WaitForLog("this device ran before (the event store notes the list written here)", 10s))
      << daemon_->LogText();
  EXPECT_EQ(daemon_->Stop(), 0);

  // A run that kept its event store in memory wrote the list: its note
  // never reached a database. The list lost whole afterwards is a loss all
  // the same.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(Db() + suffix);
  std::filesystem::create_directory(Db());
  RestartWhileTheServerFails();
  EXPECT_EQ(TextOf(Status(), "event_store_status"), "in_memory");
  ASSERT_TRUE(testsupport::PollUntil([&] { return std::filesystem::exists(list); }, 10s));
  ASSERT_EQ(daemon_->Stop(), 0);
  std::filesystem::remove(Db());
  for (const std::string& path : {list, list + ".previous", daemon_->state() + "/watched_processes.journal"}) {
    std::filesystem::remove(path);
  }
  RestartWhileTheServerFails();
  EXPECT_TRUE(daemon_->WaitForLog("this device ran before (an earlier run kept the event store in memory", 10s))
      << daemon_->LogText();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A first start killed during the watched list's first write leaves the
// journal it opened (saying no list was there before) and no list, nor the
// store's note of one: with no process watched, nothing is lost. Once the
// list held a process, the list gone whole is a loss all the same.
TEST_F(KeptOrgPolicyTest, AFirstStartKilledDuringTheWatchedListsFirstWriteOfNothingLostNoList) {
  MakeDaemon("");
  const std::string list = daemon_->state() + "/watched_processes.json";
  const auto as_a_kill_in_the_first_write_leaves = [&] {
    for (const std::string& path : {list, list + ".previous"}) std::filesystem::remove(path);
    ASSERT_EQ(Exec("DELETE FROM config WHERE key = 'watched_list_written'"), 0);
    ASSERT_TRUE(std::filesystem::exists(daemon_->state() + "/watched_processes.journal"));
  };
  RestartWhileTheServerFails();
  ASSERT_EQ(daemon_->Stop(), 0);
  ASSERT_NO_FATAL_FAILURE(as_a_kill_in_the_first_write_leaves());

  RestartWhileTheServerFails();
  EXPECT_FALSE(Status().HasMember("watched_processes_store")) << daemon_->LogText();
  EXPECT_EQ(daemon_->LogText().find("watched processes: this device ran before"), std::string::npos)
      << daemon_->LogText();
  // Cut short again, and this time an AI tool (this test's own pid) is
  // watched before the stop: its list gone is a loss.
  ASSERT_EQ(daemon_->Stop(), 0);
  ASSERT_NO_FATAL_FAILURE(as_a_kill_in_the_first_write_leaves());
  RestartWhileTheServerFails();
  EXPECT_FALSE(Status().HasMember("watched_processes_store")) << daemon_->LogText();
  ToolOpenDenied("/secret/key");
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return testsupport::ReadFileText(list).find(R"("roots":["claude"])") != std::string::npos; }, 10s))
      << testsupport::ReadFileText(list);
  ASSERT_EQ(daemon_->Stop(), 0);
  ASSERT_NO_FATAL_FAILURE(as_a_kill_in_the_first_write_leaves());
  RestartWhileTheServerFails();
  EXPECT_TRUE(daemon_->WaitForLog("watched processes: this device ran before", 10s)) << daemon_->LogText();
  EXPECT_EQ(TextOf(Status(), "watched_processes_store"), "lost") << daemon_->LogText();
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A daemon started on a full disk: the event database is sound but cannot
// be opened for writing (events in memory); the kept policy is read all the
// same, its denies hold and the next sync acknowledges its version.
TEST_F(KeptOrgPolicyTest, AFullDiskAtStartKeepsTheOrganisationsDenies) {
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = KeepTwoPoliciesOnAFullDisk(&why);
  if (HasFatalFailure()) return;
  if (!disk) GTEST_SKIP() << why;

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

// On a full disk the policy the server sends is enforced but cannot be
// written: the status says so, the main loop writes it once there is room,
// and the next start enforces it rather than the older copy.
TEST_F(KeptOrgPolicyTest, APolicyThatCannotBeWrittenIsSaidAndWrittenOnceThereIsRoom) {
  ASSERT_NO_FATAL_FAILURE(KeepTwoPolicies());
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = StateOnASmallDisk(&why);
  if (!disk) GTEST_SKIP() << why;
  // The kept file read in part is not taken as the previous copy, so a
  // write frees no room by replacing that copy.
  testsupport::WriteFileText(Kept(), WithPart(testsupport::ReadFileText(Kept()), "process_acl", R"({"rules":[{"id":1}]})"));
  ASSERT_TRUE(disk->Fill());

  EXPECT_EQ(RestartWhileTheServerFails(), 0);
  // What the start gave back (the event database's files) is taken too.
  ASSERT_TRUE(disk->Fill());
  server_->Script(kSyncPath, {Policy(8), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 8", 20s)) << daemon_->LogText();
  EXPECT_EQ(TextOf(Status(), "org_policy_status"), "write_failed");
  EXPECT_TRUE(FileListOf(8));

  disk->Free();
  ASSERT_TRUE(daemon_->WaitForLog("Organisation policy version 8 is written again", 20s)) << daemon_->LogText();
  EXPECT_FALSE(Status().HasMember("org_policy_status"));
  EXPECT_EQ(daemon_->Stop(), 0);

  EXPECT_EQ(RestartWhileTheServerFails(), 8);
  EXPECT_TRUE(FileListOf(8));
  EXPECT_FALSE(Status().HasMember("org_policy_status"));
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A policy or an override sent while the disk is full is enforced but not
// acknowledged: each sync tells the server the version kept, so it sends the
// new one again, until the write lands; then the new version is acknowledged
// and the next start enforces it.
TEST_F(KeptOrgPolicyTest, AVersionThatCannotBeKeptIsNotAcknowledgedUntilItIs) {
  struct Row {
    const char* what;
    FakeAnswer answer;
    const char* applied_log;
    const char* field;  // the sync request's member that acknowledges it
    int kept;           // the version kept before it
    int sent;
  };
  const std::vector<Row> rows = {
      {"a policy", Policy(8), "Policy updated to version 8", "policy_version", 7, 8},
      {"an override",
       FakeAnswer(200, R"({"long_poll":{"max_wait":10},"override":{"version":4,"policy_json":{"working_mode":1}}})"),
       "Override applied (version 4)", "override_version", 0, 4},
  };
  const auto acks = [this](const char* field) {
    std::vector<int> out;
    for (const testsupport::RecordedRequest& request : server_->Requests(kSyncPath)) {
      rapidjson::Document body = Parse(request.body);
      if (body.IsObject() && body.HasMember(field) && body[field].IsInt()) out.push_back(body[field].GetInt());
    }
    return out;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string why;
    std::unique_ptr<testsupport::SmallTmpfs> disk = KeepTwoPoliciesOnAFullDisk(&why);
    if (HasFatalFailure()) return;
    if (!disk) GTEST_SKIP() << why;
    EXPECT_EQ(RestartWhileTheServerFails(), 7);
    ASSERT_TRUE(disk->Fill());

    // The server keeps sending the new version while the device says it
    // holds the older one.
    server_->Script(kSyncPath, {row.answer});
    ASSERT_TRUE(daemon_->WaitForLog(row.applied_log, 20s)) << daemon_->LogText();
    const size_t seen = server_->Requests(kSyncPath).size();
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, seen + 2, 20s));
    rapidjson::Document status = Status();
    EXPECT_EQ(TextOf(status, "org_policy_status"), "write_failed");
    if (row.sent == 8) {
      // In force, and said as the version in force.
      EXPECT_TRUE(FileListOf(8));
      EXPECT_EQ(status["policy_version"].GetInt(), 8);
    }
    // The lists' own reply says the version and that it is not kept as
    // status does.
    ExpectOrgPolicySaysAsStatus();
    for (int ack : acks(row.field)) EXPECT_EQ(ack, row.kept);

    disk->Free();
    ASSERT_TRUE(daemon_->WaitForLog("is written again", 20s)) << daemon_->LogText();
    const auto acknowledged = [&] {
      const std::vector<int> all = acks(row.field);
      return !all.empty() && all.back() == row.sent;
    };
    for (int i = 0; i < 200 && !acknowledged(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(acknowledged()) << daemon_->LogText();
    EXPECT_FALSE(Status().HasMember("org_policy_status"));
    ExpectOrgPolicySaysAsStatus();
    EXPECT_EQ(daemon_->Stop(), 0);

    // The next start holds what was acknowledged.
    RestartWhileTheServerFails();
    EXPECT_EQ(acks(row.field).front(), row.sent);
    EXPECT_EQ(daemon_->Stop(), 0);
    disk.reset();
    daemon_.reset();
  }
}

// The organisation's baseline is learning mode and this device's override
// enforces. The override is kept with the policy, so whatever happened to
// the event database the device still enforces; an override that can no
// longer be read is asked for again (version 0) and enforced meanwhile, and
// the status says the settings are not known.
TEST_F(KeptOrgPolicyTest, TheDevicesOverrideIsKeptWithThePolicy) {
  const char kOverride[] = R"(,"override":{"version":3,"policy_json":{"working_mode":1}})";
  const auto damage_db = [](const std::string& db) {
    std::string bytes = testsupport::ReadFileText(db);
    std::fill(bytes.begin(), bytes.begin() + 100, '\0');
    testsupport::WriteFileText(db, bytes);
  };
  const auto set_override = [](const std::string& kept, const char* value) {
    for (const std::string& path : {kept, kept + ".admitted", kept + ".previous"}) {
      rapidjson::Document doc = Parse(testsupport::ReadFileText(path));
      doc.RemoveMember("override");
      if (value) {
        rapidjson::Document member = Parse(value);
        doc.AddMember("override", rapidjson::Value(member, doc.GetAllocator()), doc.GetAllocator());
      }
      rapidjson::StringBuffer out;
      rapidjson::Writer<rapidjson::StringBuffer> writer(out);
      doc.Accept(writer);
      testsupport::WriteFileText(path, out.GetString());
    }
  };
  struct Row {
    const char* what;
    std::function<void(const std::string& kept, const std::string& db)> breakage;
    int override_asked;
    const char* status;  // org_policy_status; "" absent
  };
  const std::vector<Row> rows = {
      {"the event database damaged and set aside", [&](const std::string&, const std::string& db) { damage_db(db); },
       3, ""},
      {"the event database a folder: events in memory",
       [](const std::string&, const std::string& db) {
         for (const std::string& path : {db, db + "-wal", db + "-shm"}) std::filesystem::remove(path);
         std::filesystem::create_directory(db);
       },
       3, ""},
      {"every copy written by an older version: the database's override is read once",
       [&](const std::string& kept, const std::string&) { set_override(kept, nullptr); }, 3, ""},
      {"the override unreadable in every copy and the event database set aside",
       [&](const std::string& kept, const std::string& db) {
         set_override(kept, "5");
         damage_db(db);
       },
       0, "partly_in_force"},
      {"the override unreadable in every copy and the event database gone",
       [&](const std::string& kept, const std::string& db) {
         set_override(kept, "5");
         for (const std::string& path : {db, db + "-wal", db + "-shm"}) std::filesystem::remove(path);
       },
       0, "partly_in_force"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeDaemon();
    server_->Script(kSyncPath, {Policy(6, R"({"working_mode":0})", kOverride), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Override applied (version 3)", 20s)) << daemon_->LogText();
    ASSERT_EQ(daemon_->Stop(), 0);
    std::filesystem::copy_file(Kept(), Kept() + ".previous", std::filesystem::copy_options::overwrite_existing);
    row.breakage(Kept(), Db());

    // An override not known has the whole policy asked for too: a server
    // with no override for this device says so only by sending it.
    EXPECT_EQ(RestartWhileTheServerFails(), row.override_asked ? 6 : 0);
    EXPECT_EQ(Parse(server_->Requests(kSyncPath).front().body)["override_version"].GetInt(), row.override_asked);
    rapidjson::Document status = Status();
    EXPECT_EQ(status["working_mode"].GetInt(), 1);
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
    EXPECT_TRUE(LocalDenyHolds());
    EXPECT_EQ(TextOf(status, "org_policy_status"), row.status);
    EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"),
              row.override_asked ? std::vector<std::string>{} : std::vector<std::string>{"agent_settings"});

    if (!row.override_asked) {
      // Answers that say nothing of the override (a bare one, a long
      // poll's) leave it not known: still enforcing, still asked for. An
      // override of version 0 says this device has none.
      server_->Script(kSyncPath, {FakeAnswer(200, "{}"), FakeAnswer(200, kQuietReply)});
      ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 3, 20s));
      EXPECT_EQ(Parse(server_->Requests(kSyncPath).back().body)["override_version"].GetInt(), 0);
      status = Status();
      EXPECT_EQ(status["working_mode"].GetInt(), 1);
      EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
      EXPECT_TRUE(LocalDenyHolds());
      EXPECT_EQ(TextOf(status, "org_policy_status"), "partly_in_force");
      EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"), std::vector<std::string>{"agent_settings"});

      server_->Script(kSyncPath, {FakeAnswer(200, R"({"long_poll":{"max_wait":10},"override":{"version":0}})"),
                                  FakeAnswer(200, kQuietReply)});
      ASSERT_TRUE(daemon_->WaitForLog("Override cleared", 20s)) << daemon_->LogText();
      status = Status();
      EXPECT_EQ(status["working_mode"].GetInt(), 0);
      EXPECT_FALSE(status.HasMember("org_policy_status")) << TextOf(status, "org_policy_status");
    }

    // The server sends the override again: known, and asked for by its
    // version from then on.
    server_->Script(kSyncPath, {FakeAnswer(200, std::string(R"({"long_poll":{"max_wait":10})") + kOverride + "}"),
                                FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Override applied (version 3)", 20s, 2)) << daemon_->LogText();
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    EXPECT_EQ(Parse(server_->Requests(kSyncPath).back().body)["override_version"].GetInt(), 3);
    status = Status();
    EXPECT_FALSE(status.HasMember("org_policy_status")) << TextOf(status, "org_policy_status");
    EXPECT_EQ(status["working_mode"].GetInt(), 1);
    EXPECT_NE(testsupport::ReadFileText(Kept()).find(R"("override":{"version":3,)"), std::string::npos);
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// The admitted copy standing in for a kept file that does not read is a
// generation older: the mode its settings or this device's override set may
// be one the organisation has since replaced (learning where it now
// enforces). The denies stand, and the whole policy is asked for, until the
// server sends it again.
TEST_F(KeptOrgPolicyTest, TheAdmittedCopysOlderOverrideLiftsNoDeny) {
  MakeDaemon();
  const std::string learning = R"(,"override":{"version":2,"policy_json":{"working_mode":0}})";
  const std::string enforcing = R"(,"override":{"version":3,"policy_json":{"working_mode":1}})";
  server_->Script(kSyncPath, {Policy(6, R"({"working_mode":0})", learning), FakeAnswer(200, kQuietReply),
                              FakeAnswer(200, R"({"long_poll":{"max_wait":10})" + enforcing + "}"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(daemon_->WaitForLog("Override applied (version 3)", 20s)) << daemon_->LogText();
  ASSERT_EQ(daemon_->Stop(), 0);
  ASSERT_NE(testsupport::ReadFileText(Kept() + ".previous").find(R"("override":{"version":2,)"), std::string::npos);
  const std::string kept = testsupport::ReadFileText(Kept());
  testsupport::WriteFileText(Kept(), kept.substr(0, kept.size() / 2));

  EXPECT_EQ(RestartWhileTheServerFails(), 0);
  EXPECT_EQ(Parse(server_->Requests(kSyncPath).front().body)["override_version"].GetInt(), 0);
  rapidjson::Document status = Status();
  EXPECT_EQ(status["working_mode"].GetInt(), 1);
  EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
  EXPECT_TRUE(LocalDenyHolds());
  EXPECT_EQ(TextOf(status, "org_policy_status"), "last_admitted");

  // The server sends the policy again, with the override in force for this
  // device: both known, the denies enforced by the organisation's choice.
  server_->Script(kSyncPath, {Policy(6, R"({"working_mode":0})", enforcing), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->WaitForLog("Override applied (version 3)", 20s, 2)) << daemon_->LogText();
  ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
  const rapidjson::Document asked = Parse(server_->Requests(kSyncPath).back().body);
  EXPECT_EQ(asked["policy_version"].GetInt(), 6);
  EXPECT_EQ(asked["override_version"].GetInt(), 3);
  status = Status();
  EXPECT_FALSE(status.HasMember("org_policy_status")) << TextOf(status, "org_policy_status");
  EXPECT_EQ(status["working_mode"].GetInt(), 1);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// An older version kept the organisation's policy as rows of the event
// database: the first start reads them once and writes the kept file, which
// is the source from then on. A row an older version did not write (a part
// never sent, or lost) is not known: the whole policy is asked for.
TEST_F(KeptOrgPolicyTest, AnOlderInstallsCachedRowsMoveIntoTheKeptFile) {
  struct Row {
    const char* what;
    const char* process_row;  // null: no row
    int version_asked;
    int git_verdict;
    const char* status;  // org_policy_status; "" absent
    std::vector<std::string> parts_not_in_force;
  };
  // A row that does not load could have denied anything: the AI tools are
  // locked down. No row is most often a list never sent: not known, no
  // lockdown.
  const std::vector<Row> rows = {
      {"every row", kProcessAcl, 5, 1, "", {}},
      {"the process list's row missing", nullptr, 0, 0, "partly_in_force", {"process_acl"}},
      {"the process list's row does not load", R"({"rules":[{"id":1}]})", 0, 1, "lockdown", {"process_acl"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const bool whole = row.version_asked != 0;
    MakeDaemon();
    server_->Script(kSyncPath, {FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_EQ(daemon_->Stop(), 0);
    std::string rows_sql = std::string("('file_acl','") + kFileAcl + "',5,'t'),('agent_settings','" + kSettings +
                           "',5,'t'),('network_acl','" + kNetworkAcl + "',5,'t')";
    if (row.process_row) rows_sql += std::string(",('process_acl','") + row.process_row + "',5,'t')";
    ASSERT_EQ(Exec("INSERT INTO cached_policy(policy_type, policy_json, version, updated_at) VALUES " + rows_sql),
              SQLITE_OK);
    // An older version never noted a kept file.
    ASSERT_EQ(Exec("DELETE FROM config WHERE key = 'org_policy_kept_in_file'"), SQLITE_OK);

    EXPECT_EQ(RestartWhileTheServerFails(), row.version_asked);
    EXPECT_EQ(Verdict(1, "/usr/bin/git"), row.git_verdict);
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
    rapidjson::Document status = Status();
    EXPECT_EQ(TextOf(status, "org_policy_status"), row.status);
    EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"), row.parts_not_in_force);
    EXPECT_EQ(std::filesystem::exists(Kept()), whole);
    EXPECT_EQ(daemon_->Stop(), 0);

    if (whole) {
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

// From the first version accepted on, the policy in force is kept twice,
// byte for byte: with one version accepted, a file that does not read (or
// is gone) leaves every organisation deny in force from its admitted copy,
// the parts of it that read included; an admitted copy that does not read
// beside a sound file is set aside and said, and written again with the
// next policy.
TEST_F(KeptOrgPolicyTest, TheFirstAcceptedVersionIsKeptTwice) {
  struct Row {
    const char* what;
    std::function<void(const std::string& kept)> breakage;
    const char* status;  // org_policy_status; "" absent
  };
  const std::vector<Row> rows = {
      {"the file cut short", [](const std::string& kept) { testsupport::WriteFileText(kept, R"({"version":6,"par)"); },
       "last_admitted"},
      {"the file missing", [](const std::string& kept) { std::filesystem::remove(kept); }, "last_admitted"},
      {"the file's file list lost",
       [](const std::string& kept) {
         testsupport::WriteFileText(kept, WithPart(testsupport::ReadFileText(kept), "file_acl", ""));
       },
       "last_admitted"},
      {"the admitted copy cut short beside a sound file",
       [](const std::string& kept) { testsupport::WriteFileText(kept + ".admitted", R"({"version":6,"par)"); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeDaemon();
    server_->Script(kSyncPath, {Policy(6), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 6", 20s)) << daemon_->LogText();
    ASSERT_EQ(daemon_->Stop(), 0);
    EXPECT_EQ(testsupport::ReadFileText(Kept() + ".admitted"), testsupport::ReadFileText(Kept()));
    EXPECT_FALSE(std::filesystem::exists(Kept() + ".previous"));
    row.breakage(Kept());

    RestartWhileTheServerFails();
    EXPECT_EQ(Verdict(1, "/usr/bin/git"), 1);
    EXPECT_TRUE(FileListOf(6));
    EXPECT_TRUE(LocalDenyHolds());
    rapidjson::Document status = Status();
    EXPECT_EQ(TextOf(status, "org_policy_status"), row.status);
    if (std::string(row.status).empty()) {
      EXPECT_NE(daemon_->LogText().find("org_policy.json.admitted does not read"), std::string::npos)
          << daemon_->LogText();
    }

    server_->Script(kSyncPath, {Policy(6), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 6", 20s, 2)) << daemon_->LogText();
    EXPECT_EQ(daemon_->Stop(), 0);
    EXPECT_EQ(testsupport::ReadFileText(Kept() + ".admitted"), testsupport::ReadFileText(Kept()));
    daemon_.reset();
  }
}

// A new policy replaces the organisation's settings, never this device's
// override, which the server does not send again while it is unchanged: the
// override stands on each new baseline, at once and after a restart, and
// every request names it.
TEST_F(KeptOrgPolicyTest, TheDevicesOverrideStandsOnEachNewPolicy) {
  struct Row {
    const char* what;
    const char* baseline;
    const char* device_override;  // null: none
    bool break_glass;  // a root's break glass is taken
    bool second_without_settings = false;  // version 3 carries no agent_settings
  };
  const std::vector<Row> rows = {
      {"an enforcing override on a learning baseline", R"({"working_mode":0})", R"({"working_mode":1})", true},
      {"an override that forbids break glass", R"({"working_mode":1})", R"({"break_glass_enabled":false})", false},
      // The settings in force stay, and are kept: never the learning defaults.
      {"a policy without settings after settings that forbid break glass",
       R"({"working_mode":1,"break_glass_enabled":false})", nullptr, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeDaemon();
    const std::string with_override =
        row.device_override ? std::string(R"(,"override":{"version":2,"policy_json":)") + row.device_override + "}"
                            : std::string();
    const FakeAnswer second =
        row.second_without_settings ? WithoutSettings(Policy(3, row.baseline), row.baseline) : Policy(3, row.baseline);
    server_->Script(kSyncPath, {Policy(2, row.baseline, with_override), FakeAnswer(200, kQuietReply), second,
                                FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 3", 20s)) << daemon_->LogText();
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "after a restart" : "at once");
      if (restarted) {
        ASSERT_EQ(daemon_->Stop(), 0);
        EXPECT_EQ(RestartWhileTheServerFails(), 3);
      } else {
        ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
      }
      EXPECT_EQ(Parse(server_->Requests(kSyncPath).back().body)["override_version"].GetInt(),
                row.device_override ? 2 : 0);
      EXPECT_EQ(Status()["working_mode"].GetInt(), 1);
      EXPECT_EQ(Verdict(1, "/usr/bin/git"), 1);
      EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
      const std::string glass = daemon_->Request(R"({"cmd":"break_glass"})");
      EXPECT_EQ(glass.find(R"("ok":true)") != std::string::npos, row.break_glass) << glass;
      if (row.break_glass) daemon_->Request(R"({"cmd":"disable_break_glass"})");
    }
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// A pause taken while the organisation allowed it ends once the settings in
// force no longer do, by a new policy or a new override of this device: the
// denies answer deny again, the end is recorded with its reason and said.
// Settings that still allow it leave it running.
TEST_F(KeptOrgPolicyTest, ABreakGlassTheOrganisationNoLongerAllowsEnds) {
  struct Row {
    const char* what;
    std::string answer;  // the sync answer after the pause began
    const char* applied;  // the log line once it is in force
    bool ends;
  };
  const std::vector<Row> rows = {
      {"a new policy forbids it", Policy(3, R"({"working_mode":1,"break_glass_enabled":false})").body,
       "Policy updated to version 3", true},
      {"a new override forbids it",
       R"({"long_poll":{"max_wait":10},"override":{"version":3,"policy_json":{"break_glass_enabled":false}}})",
       "Override applied (version 3)", true},
      {"a new policy still allows it", Policy(3).body, "Policy updated to version 3", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeDaemon();
    server_->Script(kSyncPath, {Policy(2), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 2", 20s)) << daemon_->LogText();
    // The settings are known once the whole answer is applied, a moment
    // after the policy's line.
    std::string glass;
    ASSERT_TRUE(testsupport::PollUntil(
        [&] {
          glass = daemon_->Request(R"({"cmd":"break_glass"})");
          return glass.find(R"("ok":true)") != std::string::npos;
        },
        20s))
        << glass;
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), 2);

    server_->Script(kSyncPath, {FakeAnswer(200, row.answer), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog(row.applied, 20s)) << daemon_->LogText();
    // The pause ends a moment after the line, once the settings are pushed.
    if (row.ends) {
      EXPECT_TRUE(testsupport::PollUntil([&] { return !Status()["break_glass"].GetBool(); }, 10s));
    }
    EXPECT_EQ(Status()["break_glass"].GetBool(), !row.ends);
    EXPECT_EQ(Verdict(2, "/org/secret/plan"), row.ends ? 1 : 2);
    EXPECT_EQ(Verdict(1, "/usr/bin/git"), row.ends ? 1 : 2);
    std::string ended = EndsRecorded();
    if (row.ends) {
      // Stored by the event writer a moment after the end; then once more
      // round the sync, for a second record to show if there were one.
      EXPECT_TRUE(testsupport::PollUntil([&] { return !EndsRecorded().empty(); }, 10s));
      EXPECT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
      ended = EndsRecorded();
      EXPECT_NE(daemon_->LogText().find("break glass ended before its time"), std::string::npos);
      EXPECT_NE(ended.find(R"("ended_because":"the organisation's settings for this device no longer allow)"),
                std::string::npos)
          << ended;
      // Once: the push after the end finds nothing running.
      EXPECT_EQ(std::count(ended.begin(), ended.end(), '\n'), 1) << ended;
    } else {
      EXPECT_EQ(ended, "");
    }
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// An override that does not read whole is refused whole: never read as
// withdrawn (version 0), never acknowledged while not applied. The override
// in force stays, in force and kept, and is the one the requests name; a
// policy in the same answer is taken on its own.
TEST_F(KeptOrgPolicyTest, AnOverrideThatDoesNotReadIsRefusedWhole) {
  MakeDaemon();
  server_->Script(kSyncPath, {Policy(2, R"({"working_mode":0})", R"(,"override":{"version":2,"policy_json":{"working_mode":1}})"),
                              FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(daemon_->WaitForLog("Override applied (version 2)", 20s)) << daemon_->LogText();
  struct Row {
    const char* what;
    const char* member;
    bool with_policy;
  };
  const std::vector<Row> rows = {
      {"a version sent as a string", R"({"version":"3","policy_json":{"working_mode":0}})", false},
      {"no version", R"({"policy_json":{"working_mode":0}})", false},
      {"policy_json sent as a string", R"({"version":4,"policy_json":"{\"working_mode\":0}"})", false},
      {"working_mode sent as a string, with a new policy", R"({"version":4,"policy_json":{"working_mode":"0"}})",
       true},
      {"no object at all", R"("none")", false},
  };
  int refused = 0;
  int policy = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string member = std::string(R"(,"override":)") + row.member;
    const FakeAnswer answer = row.with_policy
                                  ? Policy(++policy, R"({"working_mode":0})", member)
                                  : FakeAnswer(200, std::string(R"({"long_poll":{"max_wait":10})") + member + "}");
    server_->Script(kSyncPath, {answer, FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("neither applied nor acknowledged", 20s, ++refused)) << daemon_->LogText();
    // The request after the one that took the answer.
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    const rapidjson::Document next = Parse(server_->Requests(kSyncPath).back().body);
    EXPECT_EQ(next["override_version"].GetInt(), 2);
    EXPECT_EQ(next["policy_version"].GetInt(), policy) << daemon_->LogText();
    EXPECT_EQ(Status()["working_mode"].GetInt(), 1);
    EXPECT_EQ(Verdict(1, "/usr/bin/git"), 1);
    EXPECT_NE(testsupport::ReadFileText(Kept()).find(R"("override":{"version":2,)"), std::string::npos);
  }
  EXPECT_EQ(daemon_->LogText().find("Override cleared"), std::string::npos);
  EXPECT_EQ(daemon_->Stop(), 0);
}

// While the organisation's settings for this device are not known (lost,
// or read from the admitted copy, which may be older), they may forbid
// break glass and keep events longer than the local retention: break glass
// is refused with a sentence, and the start removes no event by age. So too
// when the server sends a retention or row cap that does not read: taken for
// none, the user's week would remove what the organisation keeps.
TEST_F(KeptOrgPolicyTest, WhileTheOrganisationsSettingsAreNotKnownNothingIsLoosened) {
  const char kKeepsAYear[] = R"({"working_mode":1,"event_retention_days":365})";
  struct Row {
    const char* what;
    std::function<void(const std::string& kept)> breakage;
    bool break_glass;         // a root's break glass is taken
    const char* retention;    // event_retention_status; "" absent
    const char* settings = nullptr;  // the organisation's settings sent; the year when null
  };
  const auto in_both = [](const char* part, const char* value) {
    return [part, value](const std::string& kept) {
      for (const std::string& path : {kept, kept + ".previous", kept + ".admitted"}) {
        if (std::filesystem::exists(path)) {
          testsupport::WriteFileText(path, WithPart(testsupport::ReadFileText(path), part, value));
        }
      }
    };
  };
  const std::vector<Row> rows = {
      {"nothing broken", [](const std::string&) {}, true, ""},
      {"the kept file cut short: its admitted copy stands in",
       [](const std::string& kept) { testsupport::WriteFileText(kept, R"({"version":7,"par)"); }, false,
       "org_not_known"},
      {"the settings lost from every copy", in_both("agent_settings", ""), false, "org_not_known"},
      // As an older version kept a policy sent without settings: none kept
      // is not the learning defaults.
      {"the settings kept empty in every copy", KeepSettingsAsNone, false, "org_not_known"},
      {"a retention sent as a string", [](const std::string&) {}, true, "org_not_known",
       R"({"working_mode":1,"event_retention_days":"365"})"},
      {"a retention past a year", [](const std::string&) {}, true, "org_not_known",
       R"({"working_mode":1,"event_retention_days":400})"},
      {"a row cap past its bound", [](const std::string&) {}, true, "org_not_known",
       R"({"working_mode":1,"event_retention_days":365,"event_store_max_rows":600000})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeDaemon();
    const std::string sent = row.settings ? row.settings : kKeepsAYear;
    server_->Script(kSyncPath, {Policy(6, sent), FakeAnswer(200, kQuietReply), Policy(7, sent),
                                FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 7", 20s)) << daemon_->LogText();
    ASSERT_EQ(daemon_->Stop(), 0);
    // The user's retention is a week; twenty events are older than that.
    ASSERT_EQ(Exec("INSERT OR REPLACE INTO config(key, value) VALUES ('event_retention_days', '7')"), SQLITE_OK);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(Exec("INSERT INTO event (event_type, timestamp, action, working_mode, created_at, target_path) "
                     "VALUES ('file_logged', '2026-01-01T00:00:00Z', 'logged', 1, datetime('now','-20 days'), 'old')"),
                SQLITE_OK);
    }
    row.breakage(Kept());

    RestartWhileTheServerFails();
    EXPECT_EQ(OldEvents(), 20);
    rapidjson::Document status = Status();
    EXPECT_EQ(status["working_mode"].GetInt(), 1);
    EXPECT_EQ(TextOf(status, "event_retention_status"), row.retention);
    std::string glass = daemon_->Request(R"({"cmd":"break_glass"})");
    EXPECT_EQ(glass.find(R"("ok":true)") != std::string::npos, row.break_glass) << glass;
    if (row.break_glass) {
      daemon_->Request(R"({"cmd":"disable_break_glass"})");
    } else {
      EXPECT_NE(glass.find("E_BREAK_GLASS_NOT_KNOWN"), std::string::npos) << glass;
      EXPECT_NE(glass.find("organisation's settings"), std::string::npos) << glass;
      EXPECT_EQ(Verdict(1, "/usr/bin/git"), 1);
    }

    int updates = 2;
    if (row.settings) {
      // Sent by the server again, they are still not known.
      server_->Script(kSyncPath, {Policy(7, sent), FakeAnswer(200, kQuietReply)});
      ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 7", 20s, updates++)) << daemon_->LogText();
      EXPECT_EQ(TextOf(Status(), "event_retention_status"), "org_not_known");
      EXPECT_EQ(OldEvents(), 20);
    }
    // The server sends the settings: known, the year applies, nothing is
    // refused for want of them.
    server_->Script(kSyncPath, {Policy(7, kKeepsAYear), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 7", 20s, updates)) << daemon_->LogText();
    // Known once the whole answer is applied, a moment after the policy's
    // line.
    EXPECT_TRUE(testsupport::PollUntil(
        [&] {
          glass = daemon_->Request(R"({"cmd":"break_glass"})");
          return glass.find(R"("ok":true)") != std::string::npos;
        },
        10s))
        << glass;
    status = Status();
    EXPECT_EQ(TextOf(status, "event_retention_status"), "");
    daemon_->Request(R"({"cmd":"disable_break_glass"})");
    EXPECT_EQ(OldEvents(), 20);
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// Settings not known (the kept file cut short, so its admitted copy, a
// generation older, stands in; or kept as none) stay not known until the
// server sends them: a policy without settings, an override that does not
// name the mode, or one withdrawn, never puts back the older copy's learning
// mode or its break glass. The organisation's deny denies, break glass is
// refused, and the status says the settings are not in force, at once and
// after a restart alike.
TEST_F(KeptOrgPolicyTest, SettingsNotKnownStayNotKnownWhateverTheServerLeavesOut) {
  // Stopped after writing version 7 and before its admitted copy, which
  // still holds version 6; then the file cut short.
  const auto cut_short = [](const std::string& kept) {
    testsupport::WriteFileText(kept + ".admitted", testsupport::ReadFileText(kept + ".previous"));
    const std::string text = testsupport::ReadFileText(kept);
    testsupport::WriteFileText(kept, text.substr(0, text.size() / 2));
  };
  const std::string no_settings = WithoutSettings(Policy(8)).body;
  const std::string with_override = no_settings.substr(0, no_settings.size() - 1) +
                                    R"(,"override":{"version":3,"policy_json":{"heartbeat_interval":30}}})";
  struct Row {
    const char* what;
    std::function<void(const std::string& kept)> breakage;
    std::string answer;
    const char* applied;  // the log line once the answer is in force
    const char* status;   // org_policy_status, at once and after a restart
  };
  const std::vector<Row> rows = {
      {"the admitted copy's, then a policy without settings", cut_short, no_settings,
       "Policy updated to version 8", "partly_in_force"},
      {"the admitted copy's, then a policy without settings and an override without a mode", cut_short,
       with_override, "Override applied (version 3)", "partly_in_force"},
      {"the admitted copy's, then the override withdrawn alone", cut_short,
       R"({"long_poll":{"max_wait":10},"override":{"version":0}})", "Override cleared", "last_admitted"},
      {"kept as none, then a policy without settings", KeepSettingsAsNone, no_settings, "Policy updated to version 8",
       "partly_in_force"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeDaemon();
    // Version 6 is learning, with break glass allowed; 7 forbids both.
    server_->Script(kSyncPath, {Policy(6, R"({"working_mode":0,"break_glass_enabled":true})"),
                                FakeAnswer(200, kQuietReply),
                                Policy(7, R"({"working_mode":1,"break_glass_enabled":false})"),
                                FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->Start()) << daemon_->log();
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 7", 20s)) << daemon_->LogText();
    ASSERT_EQ(daemon_->Stop(), 0);
    row.breakage(Kept());
    EXPECT_EQ(RestartWhileTheServerFails(), 0);

    const std::string log = daemon_->LogText();
    size_t applied_before = 0;
    for (size_t at = log.find(row.applied); at != std::string::npos; at = log.find(row.applied, at + 1)) {
      ++applied_before;
    }
    server_->Script(kSyncPath, {FakeAnswer(200, row.answer), FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog(row.applied, 20s, applied_before + 1)) << daemon_->LogText();
    // The whole answer is applied once the next request is out.
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    for (const bool restarted : {false, true}) {
      SCOPED_TRACE(restarted ? "after a restart" : "at once");
      if (restarted) {
        ASSERT_EQ(daemon_->Stop(), 0);
        RestartWhileTheServerFails();
      }
      rapidjson::Document status = Status();
      EXPECT_EQ(status["working_mode"].GetInt(), 1);
      EXPECT_EQ(Verdict(2, "/org/secret/plan"), 1);
      EXPECT_TRUE(ToolOpenDenied("/org/secret/plan"));
      EXPECT_EQ(TextOf(status, "org_policy_status"), row.status);
      if (std::string(row.status) == "partly_in_force") {
        EXPECT_EQ(NamesOf(status, "org_policy_parts_not_in_force"), std::vector<std::string>{"agent_settings"});
      }
      const std::string glass = daemon_->Request(R"({"cmd":"break_glass"})");
      EXPECT_NE(glass.find("E_BREAK_GLASS_NOT_KNOWN"), std::string::npos) << glass;
    }
    EXPECT_EQ(daemon_->LogText().find("baseline agent_settings restored", log.size()), std::string::npos);

    // The server sends the settings: known, and they allow break glass.
    server_->Script(kSyncPath, {Policy(9, R"({"working_mode":1,"break_glass_enabled":true})"),
                                FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 9", 20s)) << daemon_->LogText();
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    EXPECT_FALSE(Status().HasMember("org_policy_status"));
    const std::string glass = daemon_->Request(R"({"cmd":"break_glass"})");
    EXPECT_NE(glass.find(R"("ok":true)"), std::string::npos) << glass;
    daemon_->Request(R"({"cmd":"disable_break_glass"})");
    EXPECT_EQ(daemon_->Stop(), 0);
    daemon_.reset();
  }
}

// An answer in which some object names a member twice reads one way here
// (the first) and another way in many readers (the last): none of it is
// taken. Each row's first reading would lift a deny; the last would keep it.
// Neither the policy nor the override is applied, kept or acknowledged, and
// the log and the status say the answer was refused; a whole answer after
// them is taken.
TEST_F(KeptOrgPolicyTest, AnAnswerThatNamesAMemberTwiceIsRefusedWhole) {
  MakeDaemon();
  server_->Script(kSyncPath, {Policy(1), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 1", 20s)) << daemon_->LogText();
  ASSERT_TRUE(FileListOf(1));
  // The network state as the filter is sent it (its version counts sends).
  const auto WithoutStateVersion = [](std::string state) {
    const size_t at = state.find(R"("version":)");
    if (at != std::string::npos) state.erase(at, state.find(',', at) + 1 - at);
    return state;
  };
  const std::string network_state = WithoutStateVersion(daemon_->Request(R"({"cmd":"get_network_state"})"));
  ASSERT_NE(network_state.find("org-0"), std::string::npos) << network_state;
  const std::string lifting_override = R"({"version":3,"policy_json":{"working_mode":0}})";
  struct Row {
    const char* what;
    FakeAnswer answer;
    const char* repeated;
  };
  const std::vector<Row> rows = {
      {"a file list's rules, none first", Replaced(Policy(2), R"("file_acl":{"default_action":"deny","rules":[)",
                                                      R"("file_acl":{"default_action":"allow","rules":[],"rules":[)"),
       "rules"},
      {"the working mode, learning first", Policy(2, R"({"working_mode":0,"working_mode":1})"), "working_mode"},
      {"the policy, one without the deny first",
       FakeAnswer(200, R"({"policy":{"version":3,"file_acl":{"default_action":"allow","rules":[]}},)" +
                           Policy(2).body.substr(1)),
       "policy"},
      {"a network rule's action, allow first", Replaced(Policy(2), R"("action":"deny")", R"("action":"allow","action":"deny")"),
       "action"},
      {"the override, learning first",
       FakeAnswer(200, R"({"long_poll":{"max_wait":10},"override":)" + lifting_override +
                           R"(,"override":{"version":0}})"),
       "override"},
      {"the override's working mode, with a policy",
       Policy(2, kSettings, R"(,"override":{"version":3,"policy_json":{"working_mode":0,"working_mode":1}})"),
       "working_mode"},
  };
  const char kRefusedWhole[] =
      "Warning: sync answer refused whole: an object in it names a member twice (duplicate key '";
  int refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    server_->Script(kSyncPath, {row.answer, FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog(kRefusedWhole, 20s, ++refused)) << daemon_->LogText();
    const std::string log = daemon_->LogText();
    EXPECT_EQ(log.compare(log.rfind(kRefusedWhole) + std::strlen(kRefusedWhole), std::strlen(row.repeated) + 2,
                          std::string(row.repeated) + "')"),
              0)
        << log.substr(log.rfind(kRefusedWhole));
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    const rapidjson::Document next = Parse(server_->Requests(kSyncPath).back().body);
    EXPECT_EQ(next["policy_version"].GetInt(), 1);
    EXPECT_EQ(next["override_version"].GetInt(), 0);
    EXPECT_TRUE(FileListOf(1));
    EXPECT_EQ(Status()["working_mode"].GetInt(), 1);
    EXPECT_EQ(WithoutStateVersion(daemon_->Request(R"({"cmd":"get_network_state"})")), network_state);
    const rapidjson::Document kept = Parse(testsupport::ReadFileText(Kept()));
    EXPECT_EQ(kept["version"].GetInt(), 1);
    EXPECT_EQ(TextOf(kept["parts"], "file_acl"), FileAcl(1));
  }
  const rapidjson::Document status = Status();
  EXPECT_EQ(TextOf(status, "server_link_status"), "failing");
  EXPECT_EQ(TextOf(status, "server_link_reason")
                .rfind("the server's last policy was refused: it repeats a member (duplicate key 'working_mode')", 0),
            0u)
      << TextOf(status, "server_link_reason");

  server_->Script(kSyncPath, {Policy(2), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 2", 20s)) << daemon_->LogText();
  EXPECT_TRUE(FileListOf(2));
  EXPECT_EQ(TextOf(Status(), "server_link_status"), "ok");
  EXPECT_EQ(daemon_->Stop(), 0);
}

// A policy with a part that does not load is refused before any of its
// parts is installed: the lists in force stay the kept version's, so a
// later policy that leaves a part out keeps (and, after a restart, puts
// back) the very list that was in force.
TEST_F(KeptOrgPolicyTest, APolicyWithAPartThatDoesNotLoadInstallsNothing) {
  MakeDaemon();
  server_->Script(kSyncPath, {Policy(1), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->Start()) << daemon_->log();
  ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 1", 20s)) << daemon_->LogText();
  ASSERT_TRUE(FileListOf(1));
  struct Row {
    const char* what;
    int version;
    FakeAnswer answer;
  };
  const std::vector<Row> rows = {
      {"settings whose mode is null", 2, Policy(2, R"({"working_mode":null})")},
      {"a process list that does not load", 3, Replaced(Policy(3), kProcessAcl, R"({"rules":[{"id":1}]})")},
      {"settings sent as an array", 4, Policy(4, "[]")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int version = row.version;
    server_->Script(kSyncPath, {row.answer, FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon_->WaitForLog("Policy version " + std::to_string(version) + " refused: ", 20s))
        << daemon_->LogText();
    ASSERT_TRUE(server_->WaitForRequests(kSyncPath, server_->Requests(kSyncPath).size() + 1, 20s));
    EXPECT_EQ(Parse(server_->Requests(kSyncPath).back().body)["policy_version"].GetInt(), 1) << daemon_->LogText();
    EXPECT_TRUE(FileListOf(1));
    EXPECT_EQ(Verdict(2, "/org/v" + std::to_string(version) + "/plan"), 1);
    EXPECT_EQ(Status()["policy_version"].GetInt(), 1);
    EXPECT_EQ(Parse(daemon_->Request(R"({"cmd":"get_org_policy"})"))["policy_version"].GetInt(), 1);
  }
  // Version 5 sends no file list: the one in force (version 1's) is kept.
  const std::string file_member = std::string(R"("file_acl":)") + FileAcl(5) + ",";
  server_->Script(kSyncPath, {Replaced(Policy(5), file_member, ""), FakeAnswer(200, kQuietReply)});
  ASSERT_TRUE(daemon_->WaitForLog("Policy updated to version 5", 20s)) << daemon_->LogText();
  EXPECT_TRUE(FileListOf(1));
  EXPECT_EQ(TextOf(Parse(testsupport::ReadFileText(Kept()))["parts"], "file_acl"), FileAcl(1));
  ASSERT_EQ(daemon_->Stop(), 0);
  EXPECT_EQ(RestartWhileTheServerFails(), 5);
  EXPECT_TRUE(FileListOf(1));
  EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
