// The policy editor's console driver end to end: import, check, match,
// shadow and diff as a person at a terminal would run them.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/PolicyJSON.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

using testsupport::RunProgram;
using testsupport::RunResult;

// Runs the driver with the given words and no extra environment. The tests below read its exit
// codes as 0 for success, 1 for input that was read and refused, and 2 for input or arguments it
// could not use.
RunResult Driver(const std::vector<std::string>& args) {
  return RunProgram(POLICY_EDITOR_DRIVER_PATH, args);
}

// Each test gets its own fixture object and so its own directory, which means that file names can
// be reused between tests.
class PolicyEditorDriver : public testing::Test {
 protected:
  // Returns the full path, ready to pass as an argument. Writing the same name again, as the loops
  // do, replaces the text for the next case.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_.path() + "/" + name;
    testsupport::WriteFileText(path, text);
    return path;
  }
  testsupport::TempDir dir_{"/tmp/ped."};
};

// Both accepted texts must give the same output: the default action is dropped, and the keys come
// out in alphabetical order whatever order they were read in.
TEST_F(PolicyEditorDriver, ImportPrintsTheExportOrTheRefusal) {
  const std::string minimal = R"({"version":3,"process_rules":[],"file_rules":[]})";
  for (const std::string& text :
       {minimal, std::string(R"({"version":3,"default_action":"deny","process_rules":[],"file_rules":[]})")}) {
    const RunResult r = Driver({"import", write("p.json", text)});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{\"file_rules\":[],\"process_rules\":[],\"version\":3}\n");
  }

  // Builds file rules that differ only in their id, so a duplicate id is the only thing that can
  // be refused.
  auto rule = [](const char* id) {
    return std::string(R"({"id":")") + id + R"(","path":"/a","operation":"any","action":"deny","no_event":false})";
  };
  // Each entry pairs a file's text with its refusal. The first is one byte over the limit and made
  // of spaces, so it is no policy either; the size message shows that the length is tested before
  // the content. The ids a, b, b, a name "b", because its repeat is met before the second "a".
  const std::pair<std::string, std::string> refused[] = {
      {std::string(vantorell::menu::PolicyJSON::kMaxImportBytes + 1, ' '),
       "File too large (" + std::to_string(vantorell::menu::PolicyJSON::kMaxImportBytes + 1) + " bytes \xE2\x80\x94 at most " +
           std::to_string(vantorell::menu::PolicyJSON::kMaxImportBytes) + " bytes can be imported)."},
      {R"({"version":1,"process_rules":[],"file_rules":[)" + rule("a") + "," + rule("b") + "," + rule("b") + "," +
           rule("a") + "]}",
       "The file uses the id \"b\" for more than one of its file rules."},
      {R"({"version":1,"process_rules":[{"_personal_slot":true}],"file_rules":[]})",
       "This policy uses advanced slot markers that aren't supported in this version of Orvane."},
      {"version: 1", "File is not a valid Orvane policy."},
  };
  for (const auto& [text, message] : refused) {
    const RunResult r = Driver({"import", write("bad.json", text)});
    EXPECT_EQ(r.exit_code, 1) << message;
    EXPECT_EQ(r.out, message + "\n");
  }
  // A file that cannot be opened gives 2, keeping it apart from a policy that was read and
  // refused.
  EXPECT_EQ(Driver({"import", dir_.path() + "/missing.json"}).exit_code, 2);
}

TEST_F(PolicyEditorDriver, CheckPrintsTheFirstProblem) {
  // Values sit just past a limit or break one rule each. Prefix 33 is one over 32, and 0-80 mixes
  // the "any" port with a real one, with the same message whether given as a range or inside a
  // destination. A path may be bare or a JSON string. In the network rule the first host is fine,
  // so the error proves that later destinations are checked too.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"cidr", "10.0.0.0/33"}, "CIDR prefix must be 0-32 (IPv4 only in v1)"},
      {{"ports", "[0,80]"}, "Mixed-zero port range \xE2\x80\x94 use 0/0 for any port or a real range"},
      {{"destination", R"({"ip":"1.2.3.4","port":"0-80"})"},
       "Mixed-zero port range \xE2\x80\x94 use 0/0 for any port or a real range"},
      {{"path", "/a/../b"}, "Path may not contain '..' component"},
      {{"path", "\"/a/?\""}, "Only '*' is supported as a glob character (no '?')"},
      {{"network", R"({"id":"n","destinations":[{"host":"ok"},{"host":"a b"}]})"}, "Hostname may not contain whitespace"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult r = Driver({"check", args[0], args[1]});
    EXPECT_EQ(r.exit_code, 1) << args[1];
    EXPECT_EQ(r.out, message + "\n");
  }
  const RunResult ok = Driver({"check", "file", R"({"id":"f","path":"/a/*","operation":"read","action":"deny","no_event":false})"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "valid\n");
  // Broken JSON and an unknown kind of check are usage errors, not invalid rules, so both give 2.
  EXPECT_EQ(Driver({"check", "file", "{"}).exit_code, 2);
  EXPECT_EQ(Driver({"check", "rule", "{}"}).exit_code, 2);
}

TEST_F(PolicyEditorDriver, MatchUsesTheDaemonsGrammar) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"/a/**/b", "/a/x/y/b", "ci_apfs", "allow"}, "match"},
      {{"**/b", "b", "ci_apfs", "allow"}, "miss"},
      {{"/x/stra\xC3\x9F" "e", "/X/STRASSE", "ci_apfs", "allow"}, "match"},
      {{"/Data/A", "/data/a", "unknown", "allow"}, "miss"},
      {{"/Data/A", "/data/a", "unknown", "deny"}, "match"},
      {{"/tmp/*", "/TMP/a/b", "legacy", "allow"}, "match"},
  };
  for (const auto& [args, expected] : cases) {
    const RunResult r = Driver({"match", args[0], args[1], args[2], args[3]});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, expected + "\n") << args[0] << " " << args[1] << " " << args[2] << " " << args[3];
  }
  // A volume kind outside the known set is a usage error, not a miss.
  EXPECT_EQ(Driver({"match", "/a", "/a", "ntfs", "allow"}).exit_code, 2);
}

TEST_F(PolicyEditorDriver, ShadowForThePersonalEditionOnly) {
  const std::string policy = write(
      "p.json",
      R"({"version":1,"process_rules":[],"file_rules":[)"
      R"({"id":"home","path":"/Users/x/**","operation":"any","action":"allow","no_event":false},)"
      R"({"id":"secret","path":"/Users/x/secret/*","operation":"read","action":"deny","no_event":false}]})");
  const RunResult personal = Driver({"shadow", policy});
  EXPECT_EQ(personal.exit_code, 0);
  EXPECT_EQ(personal.out,
            "file secret: Never applies. The allow rule \xE2\x80\x9C/Users/x/**\xE2\x80\x9D above it covers every file "
            "this rule covers, and the first matching rule decides. To make this rule block, drag it above that rule, "
            "or narrow or turn off that allow.\n");
  // The same policy gives no output for the team edition, and the exit code is still 0: a finding
  // is advice, not a failure.
  const RunResult team = Driver({"shadow", policy, "--edition", "team"});
  EXPECT_EQ(team.exit_code, 0);
  EXPECT_EQ(team.out, "");
  // A daemon whose volume check failed leaves file rules unanalysed.
  const std::string failed = write("v.json", R"({"schema_version":1,"generation":3,"mounts":[{"mount_point":"/","kind":"ci_apfs"}],"subtype_check":"failed"})");
  EXPECT_EQ(Driver({"shadow", policy, "--volumes", failed}).out, "");
}

TEST_F(PolicyEditorDriver, DiffCountsTheChanges) {
  // Rules are paired by id. "a" is removed, "c" is added and "b" changes its action. "b" also goes
  // from second to first place, but only because "a" left, so nothing counts as reordered, and the
  // policy's own version number is not counted either.
  const std::string before = write("a.json", R"({"version":1,"process_rules":[],"file_rules":[)"
                                             R"({"id":"a","path":"/a","operation":"any","action":"deny","no_event":false},)"
                                             R"({"id":"b","path":"/b","operation":"any","action":"deny","no_event":false}]})");
  const std::string after = write("b.json", R"({"version":2,"process_rules":[],"file_rules":[)"
                                            R"({"id":"b","path":"/b","operation":"any","action":"allow","no_event":false},)"
                                            R"({"id":"c","path":"/c","operation":"any","action":"deny","no_event":false}]})");
  const RunResult r = Driver({"diff", before, after});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "added=1 removed=1 changed=1 reordered=0\n");
}

}  // namespace
