// The policy editor driver's "edit" verb as a user runs it: against a fake
// daemon holding version 4 (what a save sends, and each refusal's line), and
// against the real orvaned beside the fixture authority.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Utilities/JsonDecoding.h"
#include "VantorellMenu/Models/HeldPolicy.h"
#include "tests/support/files.h"
#include "tests/support/over_bound_policy.h"
#include "support/PolicyScene.h"
#include "tests/support/child_process.h"
#include "tests/support/real_daemon.h"

namespace vantorell::menu {
namespace {

using testing::PolicyScene;

// Runs the built driver as a child process and hands back its exit code, stdout and stderr. The
// socket and authorization flags come first and `ops` follow in the order given, so a "--save"
// among them acts at that point in the sequence. `env` carries the variables a case needs and is
// empty for the fake daemon.
testsupport::RunResult Edit(const std::string& socket, const std::string& auth, std::vector<std::string> ops,
                            std::vector<std::string> env = {}) {
  std::vector<std::string> args = {"edit", "--socket", socket, "--auth", auth};
  args.insert(args.end(), ops.begin(), ops.end());
  return testsupport::RunProgram(POLICY_EDITOR_DRIVER_PATH, args, env);
}

// Matches a whole line, not a substring. A newline is put before the output so that its first line
// can match too, and the line must itself end in a newline. This way "version=5 dirty=false"
// cannot be satisfied by a longer line that merely contains it.
bool HasLine(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// The version moves from 4 to 5 over one save. The add prints version=4 with dirty=true, because
// the edit lives only in the draft; the save then prints version=5 with dirty=false.
TEST(PolicyEditorDriverEdit, SavingADenyRuleSendsOneWriteAndReloads) {
  PolicyScene scene(4);
  testsupport::RunResult r = Edit(scene.socketPath(), "grant", {"add-deny-file", "/Users/x/secret/**", "--save"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(HasLine(r.out, "saved=false version=4 dirty=true")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "saved=true version=5 dirty=false")) << r.out;

  // The scene records request bodies by operation name, so the count proves that one save caused
  // exactly one write.
  std::vector<std::string> sets = scene.requestsFor("set_local_policy");
  ASSERT_EQ(sets.size(), 1u);
  rapidjson::Document doc = ParseJsonDocument(sets[0]);
  // The write names the version the draft was based on, not the one it will create, so that the
  // daemon can refuse it if someone else saved in between.
  EXPECT_EQ(doc["expected_version"].GetInt64(), 4);
  EXPECT_TRUE(doc["user_authenticated"].GetBool());
  EXPECT_EQ(std::string(doc["auth_ref"].GetString()).size(), 44u);
  // A key missing from the body is different from a key with a default value. The draft must not
  // introduce a default action, nor a source on the rule, that the user did not set.
  EXPECT_FALSE(doc["policy"].HasMember("default_action"));
  ASSERT_EQ(doc["policy"]["file_rules"].Size(), 1u);
  EXPECT_STREQ(doc["policy"]["file_rules"][0]["action"].GetString(), "deny");
  EXPECT_FALSE(doc["policy"]["file_rules"][0].HasMember("source"));
  // The first read, the read of what is stored just before sending, then the
  // re-fetch after the save.
  EXPECT_EQ(scene.requestsFor("get_local_policy").size(), 3u);
}

// In each case the state line still says version=4 and dirty=true, which shows that the draft
// outlives the failed save, and the exit code is 1.
TEST(PolicyEditorDriverEdit, RefusalsKeepTheDraftAndACancelledRightSendsNothing) {
  struct Case {
    const char* auth;
    std::optional<std::string> reply;
    const char* line;
    size_t writes;
  };
  // The first two cases reach the daemon, so one write is counted and the reply's code decides the
  // error text. The cancelled right stops the save before a request goes out: it needs no scripted
  // reply, counts zero writes, and its line has no "error=" part, since the user chose to stop.
  const Case cases[] = {
      {"grant", R"({"ok":false,"code":"E_VERSION_CONFLICT","error":"expected 4, current 5"})",
       "saved=false version=4 dirty=true error=conflict: The policy changed since it was opened, so nothing was "
       "saved and your changes are kept. View the live changes, then discard yours, or choose Keep editing and save "
       "again to put yours in their place.",
       1},
      {"grant", R"({"ok":false,"code":"E_AUTH_FAILED"})",
       "saved=false version=4 dirty=true error=auth: Authorization required", 1},
      {"cancel", std::nullopt, "saved=false version=4 dirty=true", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new scene for each case starts the request count from zero and puts the stored version
    // back at 4.
    PolicyScene scene(4);
    scene.setSaveReply(c.reply);
    testsupport::RunResult r = Edit(scene.socketPath(), c.auth, {"add-deny-file", "/a/**", "--save"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(HasLine(r.out, c.line)) << r.out;
    EXPECT_EQ(scene.requestsFor("set_local_policy").size(), c.writes);
  }
}

TEST(PolicyEditorDriverEdit, SmartOptimiseKeyAppendsASilentLoopbackAllowToTheSelfNoisePack) {
  PolicyScene scene(4);
  testsupport::RunResult r = Edit(scene.socketPath(), "grant", {"smart-network", "10.0.0.5:443/TCP", "show"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The rule's id is generated on each run, so the expected JSON is checked in two pieces, one
  // ending where the id begins and one starting right after it.
  EXPECT_NE(r.out.find(R"("network_rules":[{"id":")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"(","action":"allow","enabled":true,"destinations":[{"ip":"10.0.0.5","port":443,)"
                       R"("proto":"tcp"}],"no_event":true,"match_loopback":true,"vendor_group":"agent-self-noise",)"
                       R"("vendor_group_label":"Suppress AI agent self-traffic"}])"),
            std::string::npos)
      << r.out;
}

// No daemon to read the saved rules from: the editor holds none, shows
// none and edits none, and says so.
TEST(PolicyEditorDriverEdit, WithoutADaemonNoRulesAreReadShownOrEdited) {
  // The refused add does not end the run: "show" and "--save" are still carried out, and the exit
  // code 1 comes from the save. dirty=false proves that the add did not reach a draft.
  testsupport::RunResult r =
      Edit("/nonexistent/orvane.sock", "grant", {"add-deny-file", "/Users/x/secret/**", "show", "--save"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string why = HeldPolicy::kNotReadMessage;
  EXPECT_TRUE(HasLine(r.out, "saved=false held=not-read dirty=false error=business: " + why)) << r.out;
  EXPECT_TRUE(HasLine(r.out, "policy=none (" + why + ")")) << r.out;
  EXPECT_EQ(r.out.find("saved=true"), std::string::npos) << r.out;
}

// The daemon's first answer can't be read (it is still starting) while it
// holds three rules at version 0: an edit and a save made before the rules
// are read send nothing, so nothing replaces them.
TEST(PolicyEditorDriverEdit, AnEditBeforeTheFirstReadNeverReplacesTheStoredRules) {
  // Version 0 is the case that matters. If the unread answer were taken for an empty policy at
  // version 0, a save would carry an expected version equal to the stored one, and the version
  // check could not stop it from replacing these three rules.
  PolicyScene scene(0, R"({"version":0,"process_rules":[{"id":"p","app":"/usr/bin/curl","action":"deny"}],)"
                       R"("file_rules":[{"id":"f","path":"/k/**","action":"deny"}],)"
                       R"("network_rules":[{"id":"n","action":"deny","destinations":[{"cidr":"10.0.0.0/8"}]}]})");
  // This text is not JSON, so the read gets an answer but yields no policy.
  scene.setReadReply("starting");
  testsupport::RunResult r = Edit(scene.socketPath(), "grant", {"add-deny-file", "/Users/x/secret/**", "--save"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(HasLine(r.out, std::string("saved=false held=not-read dirty=false error=business: ") +
                                 HeldPolicy::kNotReadMessage))
      << r.out;
  // The printed refusal alone would not prove that the rules survived; the absence of any write
  // request does.
  EXPECT_TRUE(scene.requestsFor("set_local_policy").empty());
}

// Rule ids must stay unique within the policy, so the second copy gets the suffix "-1". Each
// search includes the closing quote and the next key, so the plain id cannot be found inside the
// numbered one.
TEST(PolicyEditorDriverEdit, TemplateTwiceNumbersTheSecondCopy) {
  PolicyScene scene(4);
  testsupport::RunResult r = Edit(scene.socketPath(), "grant", {"template", "read-only-mode", "template",
                                                                "read-only-mode", "show"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("id":"tpl-deny-all-writes","path")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("id":"tpl-deny-all-writes-1","path")"), std::string::npos) << r.out;
}

TEST(PolicyEditorDriverEdit, RealDaemonStoresTheSavedRuleAtTheNextVersion) {
  testsupport::RealDaemon daemon;
  // The authority is started before the daemon and knows the current user's uid with a password.
  // The driver is given the same password through its environment below.
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":driver-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  CtlClient client(daemon.ctl_socket());
  // The starting version is read, not assumed, so the test only relies on a save adding one to it.
  const int64_t before = client.getLocalPolicy().version;

  testsupport::RunResult r =
      Edit(daemon.ctl_socket(), "authority", {"add-deny-file", "/Users/x/secret/**", "--save"},
           {"VANTORELL_ROOT=" + daemon.root(), "VANTORELL_DRIVER_PASSWORD=driver-pw"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "saved=true version=" + std::to_string(before + 1) + " dirty=false")) << r.out;

  // Reading back through a separate client checks what the daemon stored, independently of what
  // the driver printed.
  GetLocalPolicyResponse after = client.getLocalPolicy();
  EXPECT_EQ(after.version, before + 1);
  // The list is searched instead of indexed, because other file rules may be stored beside the new
  // one.
  bool found = false;
  for (const FileRule& f : after.policy.fileRules) {
    found = found || (f.path == "/Users/x/secret/**" && f.action == RuleAction::deny);
  }
  EXPECT_TRUE(found);
}

// Saved rules the daemon will not send (stored past today's bound by an
// older version) are not an empty policy to add to: the edit is refused and
// the file stays as it was.
TEST(PolicyEditorDriverEdit, RulesTheDaemonWillNotSendAreNeverSavedOver) {
  // The daemon starts with this oversized policy already stored, and the same text is kept for the
  // comparison at the end.
  testsupport::RealDaemon::Options options;
  options.local_policy = testsupport::OverBoundLocalPolicy(5);
  testsupport::RealDaemon daemon(options);
  ASSERT_TRUE(daemon.StartFixtureAuthority({std::to_string(::getuid()) + ":driver-pw"}));
  ASSERT_TRUE(daemon.Start()) << daemon.log();

  testsupport::RunResult r =
      Edit(daemon.ctl_socket(), "authority", {"add-deny-file", "/Users/x/secret/**", "--save"},
           {"VANTORELL_ROOT=" + daemon.root(), "VANTORELL_DRIVER_PASSWORD=driver-pw"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("error=business: Orvane can't read your saved rules"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("saved=true"), std::string::npos) << r.out;
  // The stored file is compared in full, so even a rewrite that kept the rules but changed their
  // formatting would fail.
  EXPECT_EQ(testsupport::ReadFileText(daemon.state() + "/applist_local_policy.json"), options.local_policy);
}

}  // namespace
}  // namespace vantorell::menu
