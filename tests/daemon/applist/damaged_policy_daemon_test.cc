// A saved local policy whose file is damaged never switches a deny off: the
// real orvaned, a policy saved through the control socket, the file cut
// short while the daemon is down, a restart. The Endpoint Security
// simulator then asks for an exec and a file open that the saved rules deny,
// and the status says what is in force and why.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

using testsupport::ReadFileText;
using testsupport::RealDaemon;
using testsupport::WriteFileText;

const char kFirst[] = R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
                      R"("network_rules":[],"agents":[]})";
// What the user saves: the force-push and key-file denies, an allow beside them.
const char kSaved[] =
    R"({"version":0,"default_action":"log","process_rules":[{"id":"no-force-push","app":"git",)"
    R"("argv_pattern":"push ** --force **","action":"deny"}],"file_rules":[{"id":"ssh-keys",)"
    R"("path":"/Users/*/.ssh/**","operation":"any","action":"deny"},{"id":"project-files",)"
    R"("path":"/Users/*/projects/**","operation":"any","action":"allow"}],"network_rules":[],"agents":[]})";
// The starter: the key-file deny only.
const char kStarter[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[{"id":"ssh-keys",)"
    R"("path":"/Users/*/.ssh/**","operation":"any","action":"deny"},{"id":"project-files",)"
    R"("path":"/Users/*/projects/**","operation":"any","action":"allow"}],"network_rules":[],"agents":[]})";

std::string Proc(int pid, int version, const std::string& exe, int parent = 0, int parent_version = 0) {
  std::string out = R"({"pid":)" + std::to_string(pid) + R"(,"pidversion":)" + std::to_string(version) + R"(,"ppid":)" +
                    std::to_string(parent ? parent : 1) + R"(,"euid":0,"exe":")" + exe + "\"";
  if (parent) {
    out += R"(,"parent_pid":)" + std::to_string(parent) + R"(,"parent_pidversion":)" + std::to_string(parent_version);
  }
  return out + "}";
}

struct Verdicts {
  std::string force_push;  // "allow" or "deny"
  std::string key_read;    // "allow" or "deny"
};

// A shell execs an AI tool, which forks a child that runs `git push
// --force`, and reads a private key: the verdicts of the last two.
Verdicts AgentSession(RealDaemon& daemon, int base) {
  testsupport::LineClient es;
  EXPECT_TRUE(es.Connect(daemon.inject_socket()));
  const std::string shell = Proc(base, 1, "/bin/zsh");
  const std::string agent = Proc(base, 2, "/opt/tools/claude");
  EXPECT_NE(es.Ask(R"({"type":"AUTH_EXEC","process":)" + shell + R"(,"target":)" + agent + R"(,"args":["claude"]})")
                .find(R"("result":"allow")"),
            std::string::npos);
  const std::string child = Proc(base + 1, 1, "/opt/tools/claude", base, 2);
  es.Ask(R"({"type":"NOTIFY_FORK","process":)" + agent + R"(,"child":)" + child + "}");
  const std::string push =
      es.Ask(R"({"type":"AUTH_EXEC","process":)" + child + R"(,"target":)" +
             Proc(base + 1, 2, "/usr/bin/git", base, 2) + R"(,"args":["git","push","--force","origin","main"]})");
  const std::string read =
      es.Ask(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + agent + R"(,"file":"/Users/me/.ssh/id_ed25519"})");
  Verdicts v;
  v.force_push = push.find(R"("result":"deny")") != std::string::npos    ? "deny"
                 : push.find(R"("result":"allow")") != std::string::npos ? "allow"
                                                                         : push;
  v.key_read = read.find(R"("flags":0,)") != std::string::npos   ? "deny"
               : read.find(R"("flags":1,)") != std::string::npos ? "allow"
                                                                 : read;
  return v;
}

rapidjson::Document Parsed(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  return doc;
}

std::string Text(const rapidjson::Document& doc, const char* key) {
  return doc.IsObject() && doc.HasMember(key) && doc[key].IsString() ? doc[key].GetString() : "(none)";
}

std::vector<std::string> KeptAside(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) names.push_back(e.path());
  }
  return names;
}

TEST(DamagedPolicyDaemon, TheSavedDeniesHoldAfterTheFileIsDamagedAndTheStatusSaysWhy) {
  struct Case {
    std::string what;
    bool keep_copy;
    bool starter;
    std::string status;
    std::string in_force;
    int version;  // of the policy in force
    Verdicts after;
  };
  const Case cases[] = {
      {"the last admitted policy stands in", true, true, "damaged", "last_admitted", 2, {"deny", "deny"}},
      {"no admitted copy: the starter's denies", false, true, "damaged", "starter_deny_rules", 0, {"allow", "deny"}},
      {"neither: said to be nothing", false, false, "invalid", "(none)", 0, {"allow", "allow"}},
  };
  int base = 3980000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = kFirst;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    const std::string starter = daemon.state() + "/applist_local_policy_starter.json";
    if (c.starter) WriteFileText(starter, kStarter);
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const testsupport::RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
    ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
    const std::string auth = authorize.out.substr(0, authorize.out.find('\n'));
    auto save = [&](int expected, const std::string& body) {
      return daemon.Request(R"({"cmd":"set_local_policy","auth_ref":")" + auth + R"(","expected_version":)" +
                            std::to_string(expected) + R"(,"policy":)" + body + "}\n");
    };
    ASSERT_NE(save(1, kSaved).find(R"("ok":true,"new_version":2)"), std::string::npos);
    const Verdicts before = AgentSession(daemon, base += 10);
    EXPECT_EQ(before.force_push, "deny");
    EXPECT_EQ(before.key_read, "deny");
    ASSERT_EQ(daemon.Stop(), 0);

    const std::string damaged = ReadFileText(policy).substr(0, 300);
    WriteFileText(policy, damaged);
    if (!c.keep_copy) std::filesystem::remove(policy + ".admitted");
    ASSERT_TRUE(daemon.Start()) << daemon.log();

    const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
    EXPECT_EQ(Text(status, "local_policy_status"), c.status);
    EXPECT_EQ(Text(status, "local_policy_in_force"), c.in_force);
    EXPECT_EQ(Text(status, "local_policy_error").rfind("deserialize: ", 0), 0u) << Text(status, "local_policy_error");
    const Verdicts after = AgentSession(daemon, base += 10);
    EXPECT_EQ(after.force_push, c.after.force_push);
    EXPECT_EQ(after.key_read, c.after.key_read);

    // The stand-in is not handed out as the saved policy: a client is told,
    // with the version a knowing replacement is saved under.
    const rapidjson::Document read = Parsed(daemon.Request("{\"cmd\":\"get_local_policy\"}\n"));
    ASSERT_TRUE(read.IsObject());
    if (c.status == "damaged") {
      EXPECT_EQ(Text(read, "code"), "E_POLICY_UNREADABLE");
      EXPECT_EQ(Text(read, "error").rfind("the saved local policy can't be read (deserialize: ", 0), 0u)
          << Text(read, "error");
    } else {
      EXPECT_TRUE(read["ok"].GetBool());
    }
    ASSERT_TRUE(read.HasMember("version"));
    EXPECT_EQ(read["version"].GetInt(), c.version);
    EXPECT_EQ(ReadFileText(policy), damaged);

    // Replacing it keeps the damaged file aside.
    ASSERT_NE(save(c.version, kSaved).find(R"("ok":true)"), std::string::npos);
    const std::vector<std::string> aside = KeptAside(daemon.state());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFileText(aside[0]), damaged);
    EXPECT_EQ(Text(Parsed(daemon.Ctl({"status"}).out), "local_policy_status"), "ok");
    const Verdicts replaced = AgentSession(daemon, base += 10);
    EXPECT_EQ(replaced.force_push, "deny");
    EXPECT_EQ(replaced.key_read, "deny");
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

}  // namespace
