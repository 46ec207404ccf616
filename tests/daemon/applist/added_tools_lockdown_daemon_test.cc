// An AI tool the user added lives in the saved policy's `agents`: should the
// policy and its admitted copy both fail to read, the lockdown that stands in
// still watches it, known from the daemon's note in the event store. The real
// orvaned, a policy adding `sttool` saved, both copies made unreadable, a
// restart: a new start of the tool is watched and refused, the network state
// names it, and the status and get_local_policy say how it is known. With the
// note gone too, nothing claims the tool is refused.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/real_daemon.h"
#include "tests/support/unix_socket.h"

namespace {

using testsupport::RealDaemon;
using testsupport::WriteFileText;

const char kFirst[] = R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[],)"
                      R"("network_rules":[],"agents":[]})";
const char kSaved[] =
    R"({"version":0,"default_action":"log","process_rules":[],"file_rules":[{"id":"ssh-keys",)"
    R"("path":"/Users/*/.ssh/**","operation":"any","action":"deny"}],"network_rules":[],)"
    R"("agents":[{"name":"sttool","display_name":"sttool","enabled":true,"block":false}]})";

std::string Proc(int pid, int version, const std::string& exe, int parent = 0, int parent_version = 0) {
  std::string out = R"({"pid":)" + std::to_string(pid) + R"(,"pidversion":)" + std::to_string(version) + R"(,"ppid":)" +
                    std::to_string(parent ? parent : 1) + R"(,"euid":0,"exe":")" + exe + "\"";
  if (parent) {
    out += R"(,"parent_pid":)" + std::to_string(parent) + R"(,"parent_pidversion":)" + std::to_string(parent_version);
  }
  return out + "}";
}

struct Verdicts {
  std::string key_read, plain_exec;  // "allow" or "deny"
  bool operator==(const Verdicts&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Verdicts& v) {
    return out << "{" << v.key_read << ", " << v.plain_exec << "}";
  }
};

// `sttool`, newly started by a shell, reads a private key and runs `ls`.
Verdicts ToolSession(RealDaemon& daemon, int base) {
  testsupport::LineClient es;
  EXPECT_TRUE(es.Connect(daemon.inject_socket()));
  const std::string shell = Proc(base, 1, "/bin/zsh");
  const std::string tool = Proc(base, 2, "/opt/tools/sttool");
  es.Ask(R"({"type":"AUTH_EXEC","process":)" + shell + R"(,"target":)" + tool + R"(,"args":["sttool"]})");
  Verdicts v;
  // A muted process is never asked about: the system lets it through.
  const std::string open =
      es.Ask(R"({"type":"AUTH_OPEN","fflag":1,"process":)" + tool + R"(,"file":"/Users/me/.ssh/id_ed25519"})");
  v.key_read = open.find(R"("flags":0,)") != std::string::npos ? "deny"
               : open.find(R"("flags":1,)") != std::string::npos || open.find("muted") != std::string::npos
                   ? "allow"
                   : open;
  const std::string child = Proc(base + 1, 1, "/opt/tools/sttool", base, 2);
  es.Ask(R"({"type":"NOTIFY_FORK","process":)" + tool + R"(,"child":)" + child + "}");
  const std::string exec = es.Ask(R"({"type":"AUTH_EXEC","process":)" + child + R"(,"target":)" +
                                  Proc(base + 1, 2, "/bin/ls", base, 2) + R"(,"args":["ls"]})");
  v.plain_exec = exec.find(R"("result":"deny")") != std::string::npos    ? "deny"
                 : exec.find(R"("result":"allow")") != std::string::npos ? "allow"
                                                                         : exec;
  return v;
}

std::string Text(const std::string& reply, const char* key) {
  rapidjson::Document doc;
  doc.Parse(reply.c_str());
  return doc.IsObject() && doc.HasMember(key) && doc[key].IsString() ? doc[key].GetString() : "(none)";
}

bool NetworkToolsName(RealDaemon& daemon, const std::string& name) {
  rapidjson::Document doc;
  doc.Parse(daemon.Request("{\"cmd\":\"get_network_state\"}\n").c_str());
  if (!doc.IsObject() || !doc.HasMember("tools") || !doc["tools"].IsArray()) return false;
  for (const auto& tool : doc["tools"].GetArray()) {
    if (tool.IsString() && tool.GetString() == name) return true;
  }
  return false;
}

TEST(AddedToolsLockdownDaemon, TheLockdownWatchesTheToolsTheUserAddedAsNotedOrSaysTheyMayNotBeKnown) {
  struct Case {
    std::string what;
    bool note_lost;  // the event store is gone as well
    Verdicts after;
    std::string status;   // local_policy_added_tools holds this
    std::string refusal;  // get_local_policy's error holds this
  };
  const Case cases[] = {
      {"the note names the tool", false, {"deny", "deny"},
       "the AI tools the user added are known from the daemon's note of them and watched: sttool",
       "Orvane refuses every program the AI tools start, every file they touch and every connection they make; "
       "the AI tools the user added are known from the daemon's note of them and watched: sttool until"},
      // Nothing can know the tool then: it is not refused, and nothing says it is.
      {"the note is gone too", true, {"allow", "allow"},
       "AI tools the user added may not be known: the daemon's note of them is not there",
       "Orvane refuses every program the built-in AI tools start, every file they touch and every connection they "
       "make; AI tools the user added may not be known"},
  };
  int base = 3995000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealDaemon::Options options;
    options.local_policy = kFirst;
    RealDaemon daemon(options);
    const std::string policy = daemon.state() + "/applist_local_policy.json";
    ASSERT_TRUE(daemon.StartFixtureAuthority({"0:open-sesame"}));
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const testsupport::RunResult authorize = daemon.Ctl({"authorize", "--password-stdin"}, "open-sesame\n");
    ASSERT_EQ(authorize.exit_code, 0) << authorize.err;
    const std::string auth = authorize.out.substr(0, authorize.out.find('\n'));
    ASSERT_NE(daemon
                  .Request(R"({"cmd":"set_local_policy","auth_ref":")" + auth +
                           R"(","expected_version":1,"policy":)" + kSaved + "}\n")
                  .find(R"("ok":true)"),
              std::string::npos);
    // A changed tool list restarts the daemon, as its supervisor would.
    ASSERT_EQ(daemon.process()->WaitExit().value_or(-1), 42);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_EQ(ToolSession(daemon, base += 10), (Verdicts{"deny", "allow"}));
    EXPECT_TRUE(NetworkToolsName(daemon, "sttool"));
    ASSERT_EQ(daemon.Stop(), 0);

    // Neither copy reads: the file is writable by others, the copy another
    // account's; no starter is there to stand in.
    ASSERT_EQ(::chmod(policy.c_str(), 0666), 0);
    ASSERT_EQ(::chown((policy + ".admitted").c_str(), 65534, 65534), 0);
    if (c.note_lost) {
      for (const auto& e : std::filesystem::directory_iterator(daemon.state())) {
        if (e.path().filename().string().rfind("orvane.db", 0) == 0) std::filesystem::remove(e.path());
      }
    }
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    const std::string status = daemon.Ctl({"status"}).out;
    EXPECT_EQ(Text(status, "local_policy_in_force"), "lockdown");
    EXPECT_NE(Text(status, "local_policy_added_tools").find(c.status), std::string::npos) << status;
    EXPECT_EQ(ToolSession(daemon, base += 10), c.after);
    EXPECT_EQ(NetworkToolsName(daemon, "sttool"), !c.note_lost);
    const std::string read = Text(daemon.Request("{\"cmd\":\"get_local_policy\"}\n"), "error");
    EXPECT_NE(read.find(c.refusal), std::string::npos) << read;
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

}  // namespace
