// A saved local policy whose file is damaged never switches a deny off: the
// real orvaned, a policy saved through the control socket, the file cut
// short while the daemon is down, a restart. The Endpoint Security
// simulator then asks for execs and file opens of an AI tool and of another
// program, and the status says what is in force and why: the last policy
// admitted, the starter's denies, or, with neither, a lockdown of the AI
// tools, which a saved policy lifts.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/over_bound_policy.h"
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
  // Of the AI tool: `git push --force`, a private key read, `ls`, a project
  // file read. "allow" or "deny".
  std::string force_push, key_read, plain_exec, project_read;
  bool operator==(const Verdicts&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Verdicts& v) {
    return out << "{" << v.force_push << ", " << v.key_read << ", " << v.plain_exec << ", " << v.project_read << "}";
  }
};

std::string ExecVerdict(const std::string& answer) {
  return answer.find(R"("result":"deny")") != std::string::npos    ? "deny"
         : answer.find(R"("result":"allow")") != std::string::npos ? "allow"
                                                                   : answer;
}

// A muted process is never asked about: the system lets it through.
std::string OpenVerdict(const std::string& answer) {
  return answer.find(R"("flags":0,)") != std::string::npos         ? "deny"
         : answer.find(R"("flags":1,)") != std::string::npos       ? "allow"
         : answer.find(R"("reason":"muted")") != std::string::npos ? "allow"
                                                                   : answer;
}

// `exe` (pid `base`), started by a shell, forks a child that runs `git push
// --force` and another that runs `ls`, then reads a private key and a
// project file: the verdicts of those four.
Verdicts Session(testsupport::LineClient& es, int base, const std::string& exe) {
  const std::string shell = Proc(base, 1, "/bin/zsh");
  const std::string tool = Proc(base, 2, exe);
  EXPECT_EQ(ExecVerdict(es.Ask(R"({"type":"AUTH_EXEC","process":)" + shell + R"(,"target":)" + tool +
                               R"(,"args":["tool"]})")),
            "allow");
  auto child_runs = [&](int pid, const std::string& program, const std::string& args) {
    const std::string child = Proc(pid, 1, exe, base, 2);
    es.Ask(R"({"type":"NOTIFY_FORK","process":)" + tool + R"(,"child":)" + child + "}");
    return ExecVerdict(es.Ask(R"({"type":"AUTH_EXEC","process":)" + child + R"(,"target":)" +
                              Proc(pid, 2, program, base, 2) + R"(,"args":)" + args + "}"));
  };
  auto reads = [&](const std::string& file) {
    return OpenVerdict(
        es.Ask(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + tool + R"(,"file":")" + file + R"("})"));
  };
  Verdicts v;
  v.force_push = child_runs(base + 1, "/usr/bin/git", R"(["git","push","--force","origin","main"])");
  v.plain_exec = child_runs(base + 2, "/bin/ls", R"(["ls","-l"])");
  v.key_read = reads("/Users/me/.ssh/id_ed25519");
  v.project_read = reads("/Users/me/projects/app/main.c");
  return v;
}

// The AI tool's session, then the same by a program that is no AI tool,
// which no rule and no stand-in ever touches.
Verdicts AgentSession(RealDaemon& daemon, int base) {
  testsupport::LineClient es;
  EXPECT_TRUE(es.Connect(daemon.inject_socket()));
  const Verdicts bystander = Session(es, base + 5, "/usr/bin/vim");
  EXPECT_EQ(bystander, (Verdicts{"allow", "allow", "allow", "allow"}));
  return Session(es, base, "/opt/tools/claude");
}

rapidjson::Document Parsed(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  return doc;
}

std::string Text(const rapidjson::Document& doc, const char* key) {
  return doc.IsObject() && doc.HasMember(key) && doc[key].IsString() ? doc[key].GetString() : "(none)";
}

// A save's authorization from the running daemon (the fixture authority
// accepts "open-sesame"); empty when refused.
std::string Authorize(RealDaemon& daemon) {
  const testsupport::RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
  EXPECT_EQ(authorize.exit_code, 0) << authorize.err;
  return authorize.exit_code == 0 ? authorize.out.substr(0, authorize.out.find('\n')) : std::string();
}

std::string Save(RealDaemon& daemon, const std::string& auth, int expected, const std::string& body) {
  return daemon.Request(R"({"cmd":"set_local_policy","auth_ref":")" + auth + R"(","expected_version":)" +
                        std::to_string(expected) + R"(,"policy":)" + body + "}\n");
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
    std::string in_force;
    int version;  // of the policy in force
    Verdicts after;
    std::string refusal;  // how get_local_policy's refusal says what is in force
  };
  const Case cases[] = {
      {"the last admitted policy stands in", true, true, "last_admitted", 2, {"deny", "deny", "allow", "allow"},
       "the last policy Orvane admitted (version 2) is enforced in its place until it is replaced"},
      {"no admitted copy: the starter's denies", false, true, "starter_deny_rules", 0,
       {"allow", "deny", "allow", "allow"}, "the starter policy's deny rules are enforced in its place"},
      {"neither: the AI tools are locked down", false, false, "lockdown", 0, {"deny", "deny", "deny", "deny"},
       "Orvane refuses every program the AI tools start, every file they touch and every connection they make"},
  };
  const Verdicts saved_denies{"deny", "deny", "allow", "allow"};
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
    const std::string auth = Authorize(daemon);
    auto save = [&](int expected, const std::string& body) { return Save(daemon, auth, expected, body); };
    auto network_state = [&] { return daemon.Request("{\"cmd\":\"get_network_state\"}\n"); };
    const std::string withheld = R"("withheld":{"reason":"local_policy_unreadable","block_loopback":true})";
    ASSERT_NE(save(1, kSaved).find(R"("ok":true,"new_version":2)"), std::string::npos);
    EXPECT_EQ(AgentSession(daemon, base += 10), saved_denies);
    ASSERT_EQ(daemon.Stop(), 0);

    const std::string damaged = ReadFileText(policy).substr(0, 300);
    WriteFileText(policy, damaged);
    if (!c.keep_copy) std::filesystem::remove(policy + ".admitted");
    ASSERT_TRUE(daemon.Start()) << daemon.log();

    const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
    EXPECT_EQ(Text(status, "local_policy_status"), "damaged");
    EXPECT_EQ(Text(status, "local_policy_in_force"), c.in_force);
    EXPECT_EQ(Text(status, "local_policy_error").rfind("deserialize: ", 0), 0u) << Text(status, "local_policy_error");
    EXPECT_TRUE(daemon.WaitForLog(" WARN  local policy load failed (path=" + policy + "): deserialize: "))
        << daemon.log().substr(0, 4000);
    EXPECT_EQ(AgentSession(daemon, base += 10), c.after);
    // Under the lockdown the network filter is given no rules to open
    // anything with: the state withholds them, which blocks the tools.
    const bool lockdown = c.in_force == "lockdown";
    EXPECT_EQ(network_state().find(withheld) != std::string::npos, lockdown) << network_state().substr(0, 300);
    EXPECT_EQ(daemon.log().find(" ERROR local policy: nothing stands in for the file that did not load") !=
                  std::string::npos,
              lockdown)
        << daemon.log().substr(0, 4000);

    // The stand-in is not handed out as the saved policy: a client is told,
    // with the version a knowing replacement is saved under.
    const rapidjson::Document read = Parsed(daemon.Request("{\"cmd\":\"get_local_policy\"}\n"));
    ASSERT_TRUE(read.IsObject());
    EXPECT_EQ(Text(read, "code"), "E_POLICY_UNREADABLE");
    EXPECT_EQ(Text(read, "error").rfind("the saved local policy can't be read (deserialize: ", 0), 0u)
        << Text(read, "error");
    EXPECT_NE(Text(read, "error").find(c.refusal), std::string::npos) << Text(read, "error");
    ASSERT_TRUE(read.HasMember("version"));
    EXPECT_EQ(read["version"].GetInt(), c.version);
    // Where a replacement will keep the file: its name up to the time.
    EXPECT_EQ(Text(read, "kept_aside_prefix"), policy + ".unreadable-");
    EXPECT_EQ(ReadFileText(policy), damaged);

    // Replacing it under that version keeps the damaged file aside and puts
    // the saved rules back in force, the network's included.
    ASSERT_NE(save(c.version, kSaved).find(R"("ok":true)"), std::string::npos);
    const std::vector<std::string> aside = KeptAside(daemon.state());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].size(), (policy + ".unreadable-YYYYMMDDTHHMMSSZ").size()) << aside[0];
    EXPECT_EQ(ReadFileText(aside[0]), damaged);
    const rapidjson::Document replaced = Parsed(daemon.Ctl({"status"}).out);
    EXPECT_EQ(Text(replaced, "local_policy_status"), "ok");
    EXPECT_EQ(Text(replaced, "local_policy_in_force"), "(none)");
    EXPECT_EQ(AgentSession(daemon, base += 10), saved_denies);
    EXPECT_EQ(network_state().find("\"withheld\""), std::string::npos) << network_state().substr(0, 300);
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// The rules file is read once, by the store that serves the daemon: on the
// built-in folder, a file that does not read with a starter beside it is
// said once, and the log says the starter's denies stand in, never a
// lockdown that is not in force.
TEST(DamagedPolicyDaemon, ADamagedFileOnTheBuiltInFolderIsSaidOnceAndNoFalseLockdown) {
  RealDaemon daemon(RealDaemon::Options{});
  const std::string folder = daemon.root() + "/Library/Application Support/Orvane";
  std::filesystem::create_directories(folder);
  const std::string policy = folder + "/applist_local_policy.json";
  WriteFileText(policy, std::string(kSaved).substr(0, 120));
  WriteFileText(folder + "/applist_local_policy_starter.json", kStarter);
  std::string config = daemon.ConfigText();
  const std::string db = "db_path=" + daemon.state() + "/orvane.db\n";
  ASSERT_NE(config.find(db), std::string::npos);
  config.replace(config.find(db), db.size(), "db_path=" + folder + "/orvane.db\n");
  daemon.WriteConfig(config);
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
  EXPECT_EQ(Text(status, "local_policy_status"), "damaged");
  EXPECT_EQ(Text(status, "local_policy_in_force"), "starter_deny_rules");
  EXPECT_EQ(AgentSession(daemon, 3983000), (Verdicts{"allow", "deny", "allow", "allow"}));
  const std::string log = daemon.log();
  EXPECT_EQ(log.find("locked down"), std::string::npos) << log.substr(0, 4000);
  const std::string failed = "local policy load failed (path=" + policy + "): deserialize: ";
  const size_t first = log.find("vantorell: " + failed);
  ASSERT_NE(first, std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(log.find("vantorell: " + failed, first + 1), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(daemon.Stop(), 0);
}

// An older build saved a rule id holding a control character, which a save
// refuses today: the file loads and is enforced, the status flags it by
// name, and a save that keeps it is refused naming the rule and what to do;
// renamed, it is saved and the flag goes.
TEST(DamagedPolicyDaemon, AnOlderRuleIdWithAControlCharacterIsEnforcedFlaggedAndNamed) {
  const auto policy = [](const std::string& id) {
    return R"({"version":3,"default_action":"log","process_rules":[],"network_rules":[],"agents":[],)"
           R"("file_rules":[{"id":"project-files","path":"/Users/*/projects/**","operation":"any","action":"allow"},)"
           R"({"id":")" + id + R"(","path":"/Users/*/.ssh/**","operation":"any","action":"deny"}]})";
  };
  RealDaemon::Options options;
  options.local_policy = policy("ssh\\u0007keys");
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string named =
      "the file rule at position 2 of file_rules (id 'ssh\\x07keys') has a control character or NUL byte in its id; "
      "rename the rule, or remove it and add it again";
  const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
  EXPECT_EQ(Text(status, "local_policy_status"), "over_bound");
  EXPECT_EQ(Text(status, "local_policy_bound"), named);
  EXPECT_EQ(AgentSession(daemon, 3984000), (Verdicts{"allow", "deny", "allow", "allow"}));

  const std::string auth = Authorize(daemon);
  const rapidjson::Document refused = Parsed(Save(daemon, auth, 3, policy("ssh\\u0007keys")));
  EXPECT_EQ(Text(refused, "code"), "E_RULE_INVALID");
  EXPECT_EQ(Text(refused, "error"), named + "; the saved policy already has it: change or remove that rule, then save");
  ASSERT_NE(Save(daemon, auth, 3, policy("ssh-keys")).find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(Text(Parsed(daemon.Ctl({"status"}).out), "local_policy_status"), "ok");
  EXPECT_EQ(AgentSession(daemon, 3984100), (Verdicts{"allow", "deny", "allow", "allow"}));
  EXPECT_EQ(daemon.Stop(), 0);
}

// Rules in a file someone other than the daemon's user may have written are
// nobody's choice: a rules file with no denies put in place of the saved one
// by another account, made writable by others, or reached through a link, is
// not read as the rules, and the last admitted policy's denies stand in, said.
TEST(DamagedPolicyDaemon, RulesAnotherAccountMayHaveWrittenAreNotBelieved) {
  struct Case {
    std::string what;
    std::string error;  // how the status says why the file was not read
  };
  const Case cases[] = {
      {"writable by others", "writable by others (mode 0666)"},
      {"owned by another account", "owned by uid 65534, not by this daemon's user"},
      {"a link to rules kept elsewhere", "a link"},
  };
  const Verdicts saved_denies{"deny", "deny", "allow", "allow"};
  int base = 3981000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = kFirst;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_NE(Save(daemon, Authorize(daemon), 1, kSaved).find(R"("ok":true,"new_version":2)"), std::string::npos);
    EXPECT_EQ(AgentSession(daemon, base += 10), saved_denies);
    ASSERT_EQ(daemon.Stop(), 0);

    // The same version with no rules at all, as whoever wrote it would have it.
    if (c.what == "a link to rules kept elsewhere") {
      const std::string elsewhere = daemon.root() + "/elsewhere.json";
      WriteFileText(elsewhere, kFirst);
      std::filesystem::remove(policy);
      std::filesystem::create_symlink(elsewhere, policy);
    } else {
      WriteFileText(policy, kFirst);
      if (c.what == "writable by others") {
        ASSERT_EQ(::chmod(policy.c_str(), 0666), 0);
      } else {
        ASSERT_EQ(::chown(policy.c_str(), 65534, 65534), 0);
      }
    }
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
    EXPECT_EQ(Text(status, "local_policy_status"), "damaged");
    EXPECT_EQ(Text(status, "local_policy_in_force"), "last_admitted");
    EXPECT_NE(Text(status, "local_policy_error").find(c.error), std::string::npos) << Text(status, "local_policy_error");
    EXPECT_EQ(AgentSession(daemon, base += 10), saved_denies);
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// Rules an administrator put back by hand over a file that did not load,
// while the daemon runs, are not the damage the user chose to replace: the
// replacement keeps them aside as a change, with a warning, not as a file
// that did not read.
TEST(DamagedPolicyDaemon, RulesRestoredByHandUnderAReplacementAreKeptAsAChange) {
  RealDaemon::Options options;
  options.local_policy = kFirst;
  RealDaemon daemon(options);
  const std::string policy = daemon.state() + "/applist_local_policy.json";
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);
  WriteFileText(policy, ReadFileText(policy).substr(0, 100));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const rapidjson::Document read = Parsed(daemon.Request("{\"cmd\":\"get_local_policy\"}\n"));
  ASSERT_EQ(Text(read, "code"), "E_POLICY_UNREADABLE");
  ASSERT_TRUE(read.HasMember("version") && read["version"].IsInt());

  const std::string restored = kFirst;
  WriteFileText(policy, restored);
  const std::string auth = Authorize(daemon);
  ASSERT_NE(Save(daemon, auth, read["version"].GetInt(), kSaved).find(R"("ok":true)"), std::string::npos);
  EXPECT_TRUE(KeptAside(daemon.state()).empty());
  std::vector<std::string> changed;
  for (const auto& e : std::filesystem::directory_iterator(daemon.state())) {
    if (e.path().filename().string().find(".changed-") != std::string::npos) changed.push_back(e.path());
  }
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(ReadFileText(changed[0]), restored);
  EXPECT_TRUE(daemon.WaitForLog(" WARN  local policy: the file changed outside the daemon since it was read is kept "
                                "as " + changed[0]))
      << daemon.log().substr(0, 4000);
  EXPECT_EQ(daemon.Stop(), 0);
}

// A policy file that went missing (a save stopped between its steps, a file
// moved away) while the admitted copy is whole: the user's own rules come back,
// not the starter's, and the copy is not overwritten with the starter.
TEST(DamagedPolicyDaemon, AMissingFileComesBackFromTheAdmittedCopyBeforeAnyStarter) {
  RealDaemon::Options options;
  options.local_policy = kFirst;
  RealDaemon daemon(options);
  const std::string policy = daemon.state() + "/applist_local_policy.json";
  WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
  ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_NE(Save(daemon, Authorize(daemon), 1, kSaved).find(R"("ok":true,"new_version":2)"), std::string::npos);
  const Verdicts saved_denies{"deny", "deny", "allow", "allow"};
  EXPECT_EQ(AgentSession(daemon, 3990000), saved_denies);
  ASSERT_EQ(daemon.Stop(), 0);
  const std::string saved = ReadFileText(policy);

  std::filesystem::remove(policy);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
  EXPECT_EQ(Text(status, "local_policy_status"), "ok");
  EXPECT_EQ(AgentSession(daemon, 3990100), saved_denies);
  EXPECT_EQ(ReadFileText(policy), saved);
  EXPECT_EQ(ReadFileText(policy + ".admitted"), saved);
  EXPECT_NE(daemon.log().find("the last admitted policy was written back"), std::string::npos);
  EXPECT_EQ(daemon.Stop(), 0);
}

// A missing policy file whose admitted copy is there but does not read: a
// policy was, with rules nobody can know. The starter is not seeded in its
// place; its deny rules stand in, or with no starter the AI tools are locked
// down. The status says so and why, at every start until a save: the copy
// stays where it is, kept once under a name of its own as well, and the save
// that replaces the policy leaves that one there.
TEST(DamagedPolicyDaemon, AMissingFileWhoseAdmittedCopyDoesNotReadLiftsNoDeny) {
  struct Case {
    std::string what;
    bool starter;
    std::string in_force;
    Verdicts after;
  };
  const Case cases[] = {
      {"the starter's denies", true, "starter_deny_rules", {"allow", "deny", "allow", "allow"}},
      {"no starter: the AI tools are locked down", false, "lockdown", {"deny", "deny", "deny", "deny"}},
  };
  const Verdicts saved_denies{"deny", "deny", "allow", "allow"};
  int base = 3995000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = kFirst;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    const std::string copy = policy + ".admitted";
    if (c.starter) WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string auth = Authorize(daemon);
    auto save = [&](int expected) { return Save(daemon, auth, expected, kSaved); };
    ASSERT_NE(save(1).find(R"("ok":true,"new_version":2)"), std::string::npos);
    ASSERT_EQ(daemon.Stop(), 0);

    std::filesystem::remove(policy);
    const std::string damaged = ReadFileText(copy).substr(0, 300);
    WriteFileText(copy, damaged);

    // Every start until a save stands in the same way: the copy stays where
    // it is, kept aside once.
    for (size_t start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      ASSERT_TRUE(daemon.Start()) << daemon.log();
      const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
      EXPECT_EQ(Text(status, "local_policy_status"), "missing");
      EXPECT_EQ(Text(status, "local_policy_in_force"), c.in_force);
      EXPECT_NE(Text(status, "local_policy_error").find("its admitted copy does not read (deserialize: "),
                std::string::npos)
          << Text(status, "local_policy_error");
      EXPECT_EQ(AgentSession(daemon, base += 10), c.after);
      EXPECT_FALSE(std::filesystem::exists(policy));  // no starter seeded over what was
      EXPECT_EQ(ReadFileText(copy), damaged);
      const std::vector<std::string> aside = KeptAside(daemon.state());
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(ReadFileText(aside[0]), damaged);
      ASSERT_TRUE(status.HasMember("kept_files_set_aside") && status["kept_files_set_aside"].IsArray());
      ASSERT_EQ(status["kept_files_set_aside"].Size(), 1u);
      EXPECT_EQ(std::string(status["kept_files_set_aside"][0].GetString()),
                std::filesystem::path(aside[0]).filename().string());
      EXPECT_TRUE(daemon.WaitForLog(" WARN  local policy (path=" + policy +
                                    "): file is missing and its admitted copy does not read",
                                    std::chrono::seconds(10), start))
          << daemon.log().substr(0, 4000);
      if (start == 1) {
        ASSERT_EQ(daemon.Stop(), 0);
      }
    }
    const std::vector<std::string> aside = KeptAside(daemon.state());
    ASSERT_EQ(aside.size(), 1u);

    // Saved under the stand-in's version: the rules are back, and the copy
    // that did not read stays where it was kept.
    ASSERT_NE(save(0).find(R"("ok":true)"), std::string::npos);
    EXPECT_EQ(Text(Parsed(daemon.Ctl({"status"}).out), "local_policy_status"), "ok");
    EXPECT_EQ(AgentSession(daemon, base += 10), saved_denies);
    EXPECT_EQ(ReadFileText(aside[0]), damaged);
    EXPECT_EQ(ReadFileText(copy), ReadFileText(policy));
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

}  // namespace

namespace {

// A policy of `rules` file denies: about 200 bytes a rule once saved.
std::string ManyDenies(int rules) {
  std::string out = R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[)";
  for (int i = 0; i < rules; ++i) {
    if (i) out += ",";
    out += R"({"id":"deny-)" + std::to_string(i) + R"(","path":"/Users/*/secret-)" + std::to_string(i) + std::string(100, 'x') +
           R"(/**","operation":"any","action":"deny"})";
  }
  return out + R"(],"network_rules":[],"agents":[]})";
}

std::vector<std::string> NamesWith(const std::string& dir, const std::string& part) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(part) != std::string::npos) names.push_back(e.path().filename());
  }
  return names;
}

}  // namespace

// The admitted copy stands in for the file should it not load, so a save
// never leaves it behind the file: on a disk with room for one of the two,
// or none, the save is refused and both stay as they were; with room for
// both, both hold the new policy.
TEST(DamagedPolicyDaemon, ASaveWhoseAdmittedCopyCannotBeWrittenIsRefusedWithNothingChanged) {
  constexpr size_t kNoFill = static_cast<size_t>(-1);
  constexpr size_t kPage = 4096;
  struct Case {
    std::string what;
    size_t room;  // pages left free before the save (kNoFill: the disk is not filled)
    bool saved;
  };
  // The first row measures the saved policy: the second leaves room for one
  // copy of it. The file it replaces is one page, so the rename of the file
  // gives back too little for its copy.
  size_t pages = 0;
  const Case cases[] = {
      {"room for the file and its copy", kNoFill, true},
      {"room for one of the two", 0, false},
      {"no room at all", 0, false},
  };
  const std::string big = ManyDenies(60);
  for (size_t row = 0; row < std::size(cases); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = kFirst;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    std::string why;
    std::unique_ptr<testsupport::SmallTmpfs> disk =
        testsupport::SmallTmpfs::MountKeeping(daemon.state(), 8 << 20, &why);
    if (!disk) GTEST_SKIP() << why;
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string auth = Authorize(daemon);
    const std::string before = ReadFileText(policy);
    ASSERT_EQ(ReadFileText(policy + ".admitted"), before);
    if (c.room != kNoFill) {
      const std::string ballast = daemon.state() + "/ballast";
      WriteFileText(ballast, std::string((row == 1 ? pages : c.room) * kPage, 'b'));
      ASSERT_TRUE(disk->Fill());
      std::filesystem::remove(ballast);
    }

    const std::string reply = Save(daemon, auth, 1, big);
    if (c.saved) {
      EXPECT_NE(reply.find(R"("ok":true,"new_version":2)"), std::string::npos) << reply;
      EXPECT_NE(ReadFileText(policy), before);
      pages = (ReadFileText(policy).size() + kPage - 1) / kPage;
      ASSERT_GT(pages, 1u);
    } else {
      EXPECT_NE(reply.find(R"("code":"E_IO")"), std::string::npos) << reply;
      EXPECT_TRUE(ReadFileText(policy) == before) << "the refused save changed the policy file";
    }
    EXPECT_TRUE(ReadFileText(policy + ".admitted") == ReadFileText(policy)) << "the admitted copy is not the file";
    EXPECT_EQ(NamesWith(daemon.state(), ".tmp."), std::vector<std::string>{});
    if (disk) disk->Free();
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A first start on a full disk cannot write the starter policy as the saved
// rules: its deny rules stand in all the same, said, until a policy is saved.
TEST(DamagedPolicyDaemon, AFirstStartThatCannotWriteTheStarterEnforcesItsDenies) {
  RealDaemon daemon(RealDaemon::Options{});
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(daemon.state(), 2 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
  ASSERT_TRUE(disk->Fill());
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
  EXPECT_EQ(Text(status, "local_policy_status"), "missing");
  EXPECT_EQ(Text(status, "local_policy_in_force"), "starter_deny_rules");
  EXPECT_EQ(AgentSession(daemon, 3982000), (Verdicts{"allow", "deny", "allow", "allow"}));
  EXPECT_TRUE(daemon.WaitForLog("the starter policy could not be written in its place")) << daemon.log();
  disk->Free();
  EXPECT_EQ(daemon.Stop(), 0);

  // With room, no rule was ever saved but nothing noted says so: the saved
  // rules may have been lost, and that stays a "may" at every later start,
  // the stand-in never noted as an admitted policy.
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const rapidjson::Document later = Parsed(daemon.Ctl({"status"}).out);
    EXPECT_EQ(Text(later, "local_policy_in_force"), "starter_deny_rules");
    EXPECT_NE(Text(later, "local_policy_error").find("saved rules may have been lost"), std::string::npos)
        << Text(later, "local_policy_error");
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A device where a policy was admitted before, with the policy file and its
// admitted copy both gone: the rules were lost, and the status and the log
// say so. No starter is seeded over them: its deny rules stand in, or with
// no starter the AI tools are locked down, until a policy is saved. A device
// that never had a policy runs without one, as before.
TEST(DamagedPolicyDaemon, BothCopiesGoneOnADeviceThatHadAPolicyLiftNoDeny) {
  struct Case {
    std::string what;
    bool had_policy;
    bool starter;
    std::string in_force;
    Verdicts after;
    bool database_gone = false;  // the store that notes an admitted policy, gone with them
  };
  const Case cases[] = {
      {"the starter's denies stand in", true, true, "starter_deny_rules", {"allow", "deny", "allow", "allow"}},
      {"the event database gone too: what only a run writes tells it", true, false, "lockdown",
       {"deny", "deny", "deny", "deny"}, true},
      {"no starter: the AI tools are locked down", true, false, "lockdown", {"deny", "deny", "deny", "deny"}},
      {"never a policy here: none is made up", false, false, "(none)", {"allow", "allow", "allow", "allow"}},
  };
  int base = 3996000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    if (c.had_policy) options.local_policy = kFirst;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    if (c.had_policy) {
      ASSERT_NE(Save(daemon, Authorize(daemon), 1, kSaved).find(R"("ok":true,"new_version":2)"), std::string::npos);
    }
    ASSERT_EQ(daemon.Stop(), 0);
    std::filesystem::remove(policy);
    std::filesystem::remove(policy + ".admitted");
    if (c.starter) WriteFileText(daemon.state() + "/applist_local_policy_starter.json", kStarter);
    if (c.database_gone) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(daemon.state() + "/orvane.db" + suffix);
    }

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
    EXPECT_EQ(Text(status, "local_policy_status"), "missing");
    EXPECT_EQ(Text(status, "local_policy_in_force"), c.in_force);
    EXPECT_EQ(AgentSession(daemon, base += 10), c.after);
    EXPECT_EQ(std::filesystem::exists(policy), false);
    // Noted by the store, the loss is said as known; taken from a file only a
    // run writes, as one that may be (a first start on a full disk leaves
    // such files with no rule ever saved).
    const std::string lost = c.database_gone ? "saved rules may have been lost" : "the saved rules were lost";
    EXPECT_EQ(Text(status, "local_policy_error").find(lost) != std::string::npos, c.had_policy)
        << Text(status, "local_policy_error");
    if (c.database_gone) {
      EXPECT_NE(Text(status, "local_policy_error").find("nothing noted says whether a policy was ever admitted"),
                std::string::npos)
          << Text(status, "local_policy_error");
    }
    EXPECT_EQ(daemon.log().find(" WARN  local policy (path=" + policy + "): file is missing and so is its admitted copy") !=
                  std::string::npos,
              c.had_policy)
        << daemon.log().substr(0, 4000);
    if (c.database_gone) {
      // The store made afresh keeps it: the next start stands on the same.
      ASSERT_EQ(daemon.Stop(), 0);
      ASSERT_TRUE(daemon.Start()) << daemon.log();
      const rapidjson::Document again = Parsed(daemon.Ctl({"status"}).out);
      EXPECT_EQ(Text(again, "local_policy_in_force"), c.in_force);
      EXPECT_NE(Text(again, "local_policy_error").find("saved rules may have been lost"), std::string::npos)
          << Text(again, "local_policy_error");
      EXPECT_EQ(AgentSession(daemon, base += 10), c.after);
    }
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// Rules saved, then every file of the state folder gone but one that only a
// run of the daemon writes: that one file shows an earlier run, so the rules
// may have been lost; the AI tools are locked down and the status names the
// file. An empty folder is a first start, with no rules made up.
TEST(DamagedPolicyDaemon, ALoneFileOnlyARunWritesShowsRulesThatMayHaveBeenLost) {
  const std::string lone_files[] = {
      "event_store_failures.json",
      "resolved_addresses.json",
      "resolved_addresses.json.previous",
      "break_glass_open.json",
      "rule_library.json",
      "event_store_notes_in_memory",
      "watched_processes.journal",
      "orvane.db.damaged-20261201T101010Z",
      "applist_local_policy.json.unreadable-20261201T101010Z",
      "",  // nothing left: a first start
  };
  int base = 4310000;
  for (const std::string& lone : lone_files) {
    SCOPED_TRACE(lone.empty() ? "an empty folder" : lone);
    RealDaemon::Options options;
    options.local_policy = kFirst;
    RealDaemon daemon(options);
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_NE(Save(daemon, Authorize(daemon), 1, kSaved).find(R"("ok":true,"new_version":2)"), std::string::npos);
    ASSERT_EQ(daemon.Stop(), 0);
    for (const auto& e : std::filesystem::directory_iterator(daemon.state())) {
      if (e.path().filename() != lone) std::filesystem::remove_all(e.path());
    }
    // One the run had no cause to write stands for the one it would have.
    if (!lone.empty() && !std::filesystem::exists(daemon.state() + "/" + lone)) {
      WriteFileText(daemon.state() + "/" + lone, "{}\n");
    }

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
    EXPECT_EQ(Text(status, "local_policy_status"), "missing");
    const std::string error = Text(status, "local_policy_error");
    if (lone.empty()) {
      EXPECT_EQ(Text(status, "local_policy_in_force"), "(none)");
      EXPECT_EQ(error.find("may have been lost"), std::string::npos) << error;
      EXPECT_EQ(AgentSession(daemon, base += 10), (Verdicts{"allow", "allow", "allow", "allow"}));
    } else {
      EXPECT_EQ(Text(status, "local_policy_in_force"), "lockdown");
      EXPECT_NE(error.find("saved rules may have been lost"), std::string::npos) << error;
      EXPECT_NE(error.find(lone), std::string::npos) << error;
      EXPECT_EQ(AgentSession(daemon, base += 10), (Verdicts{"deny", "deny", "deny", "deny"}));
    }
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A save over a file nobody could read back keeps that file aside, as it
// would a damaged one, and the confirmation and the status say where: its
// rules were never seen by whoever replaced them. A file read whole is just
// replaced.
TEST(DamagedPolicyDaemon, ReplacingAFileNobodyReadBackKeepsItAsideAndSaysWhere) {
  struct Case {
    std::string what;
    std::string file;
    int version;        // the save is based on
    std::string kept;   // the tag of the name it is kept under; empty: nothing kept
  };
  const Case cases[] = {
      {"too large to read back, in force", testsupport::OverBoundLocalPolicy(5), 5, ".too-large-"},
      {"damaged", std::string(kFirst).substr(0, 40), 0, ".unreadable-"},
      {"read back whole", kFirst, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = c.file;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const rapidjson::Document reply = Parsed(Save(daemon, Authorize(daemon), c.version, kSaved));
    ASSERT_TRUE(reply.IsObject() && reply.HasMember("ok") && reply["ok"].IsTrue()) << Text(reply, "error");
    const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
    if (c.kept.empty()) {
      EXPECT_FALSE(reply.HasMember("kept_aside"));
      EXPECT_FALSE(status.HasMember("kept_files_set_aside"));
    } else {
      const std::string kept = Text(reply, "kept_aside");
      EXPECT_EQ(kept.rfind(policy + c.kept, 0), 0u) << kept;
      EXPECT_EQ(ReadFileText(kept), c.file);
      ASSERT_TRUE(status.HasMember("kept_files_set_aside") && status["kept_files_set_aside"].IsArray());
      ASSERT_EQ(status["kept_files_set_aside"].Size(), 1u);
      EXPECT_EQ(std::string(status["kept_files_set_aside"][0].GetString()),
                std::filesystem::path(kept).filename().string());
      ASSERT_TRUE(status.HasMember("kept_files_set_aside_count"));
      EXPECT_EQ(status["kept_files_set_aside_count"].GetUint(), 1u);
    }
    EXPECT_EQ(Text(status, "local_policy_status"), "ok");
    EXPECT_NE(ReadFileText(policy), c.file);
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// More files set aside than their names fit in the status: the names that
// fit, and the count of them all.
TEST(DamagedPolicyDaemon, TheStatusCountsEveryFileSetAsideBesideTheNamesThatFit) {
  RealDaemon::Options options;
  options.local_policy = kFirst;
  RealDaemon daemon(options);
  for (int i = 2; i <= 16; ++i) {
    WriteFileText(daemon.state() + "/applist_local_policy.json.unreadable-20250102T030405Z-" + std::to_string(i),
                  "{");
  }
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const rapidjson::Document status = Parsed(daemon.Ctl({"status"}).out);
  ASSERT_TRUE(status.HasMember("kept_files_set_aside") && status["kept_files_set_aside"].IsArray());
  EXPECT_LT(status["kept_files_set_aside"].Size(), 15u);
  EXPECT_GT(status["kept_files_set_aside"].Size(), 0u);
  ASSERT_TRUE(status.HasMember("kept_files_set_aside_count"));
  EXPECT_EQ(status["kept_files_set_aside_count"].GetUint(), 15u);
  EXPECT_EQ(daemon.Stop(), 0);
}
