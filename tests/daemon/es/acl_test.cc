// The server-pushed process and file access-control lists.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "daemon/es/file_acl.h"
#include "daemon/es/process_acl.h"
#include "platform/syslog/system_log.h"
#include "tests/support/hostile_json.h"
#include "tests/support/fakes/capturing_system_log.h"

namespace {

// Captures the log_printf lines of one test.
class LogCapture {
 public:
  // The log is installed for the whole process, and log_ keeps a second reference so the lines can
  // be read back here.
  LogCapture() : log_(std::make_shared<vantorell::mac::CapturingSystemLog>()) {
    vantorell::mac::SetProcessSystemLog(log_);
  }
  // Installs null instead of the log that was there before, so captures must not be nested: the
  // end of an inner one would also detach the outer one.
  ~LogCapture() { vantorell::mac::SetProcessSystemLog(nullptr); }
  // Ends every message with a newline, so comparing the result with one text plus "\n" checks the
  // wording and also that exactly one line was logged.
  std::string All() const {
    std::string out;
    for (const auto& l : log_->Messages()) out += l + "\n";
    return out;
  }

 private:
  std::shared_ptr<vantorell::mac::CapturingSystemLog> log_;
};

// Takes rules already joined by commas. It sets no default_action, so a file list built this way
// would get the built-in one.
std::string Rules(const std::string& body) { return R"({"rules":[)" + body + "]}"; }

// The id is fixed at 3 and extra becomes the content of allowed_children, which is why the
// expected messages speak of "rule 3 child 0".
std::string ProcRule(const std::string& extra) {
  return R"({"id":3,"parent":{"path":"/Applications/Agent/*"},"allowed_children":[)" + extra + "]}";
}

// One list object serves all the cases: it first gets a good list, then every bad text must be
// refused without disturbing what is loaded.
TEST(ProcessAcl, RejectsMalformedListsAndKeepsTheOldOne) {
  CProcessACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(Rules(ProcRule(R"({"path":"/usr/bin/git"})"))));
  // Nine stars are refused as a parent pattern below, while the Limits test loads a pattern
  // holding eight.
  const std::string nine(9, '*');
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"{", "Error: process_acl: JSON parse error"},
      {"{}", "Error: process_acl: missing 'rules' array"},
      {R"({"rules":{}})", "Error: process_acl: missing 'rules' array"},
      {R"({"rules":[{"id":4}]})", "Error: process_acl: rule 4 missing parent object, rejecting"},
      {R"({"rules":[{"parent":{"path":"/p"},"allowed_children":[]}]})",
       "Error: process_acl: rule at 0 id is missing, rejecting"},
      {R"({"rules":[{"id":0,"parent":{}}]})", "Error: process_acl: rule 0 parent missing path, rejecting"},
      {R"({"rules":[{"id":0,"parent":{"path":"/p/* "},"allowed_children":[]}]})",
       "Error: process_acl: rule 0 invalid parent path pattern, rejecting"},
      {Rules(ProcRule(R"({"path":" /bin/cat"})")), "Error: process_acl: rule 3 child 0 invalid path, rejecting"},
      {R"({"rules":[{"id":0,"parent":{"path":""},"allowed_children":[]}]})",
       "Error: process_acl: rule 0 invalid parent path pattern, rejecting"},
      {R"({"rules":[{"id":0,"parent":{"path":")" + nine + R"("},"allowed_children":[]}]})",
       "Error: process_acl: rule 0 invalid parent path pattern, rejecting"},
      {R"({"rules":[{"id":0,"parent":{"path":"/p"}}]})", "Error: process_acl: rule 0 missing allowed_children, rejecting"},
      {Rules(ProcRule(R"({"path":""})")), "Error: process_acl: rule 3 child 0 invalid path, rejecting"},
      {Rules(ProcRule(R"({"path":5})")), "Error: process_acl: rule 3 child 0 path is not a text, rejecting"},
      {Rules(ProcRule(R"({"path":"/bin/git","signer":["T"]})")),
       "Error: process_acl: rule 3 child 0 signer is not a text, rejecting"},
      {Rules(ProcRule(R"({})")), "Error: process_acl: rule 3 child 0 has no match fields, rejecting"},
  };
  // A new capture for each case keeps the lines of earlier cases out of the exact comparison.
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_FALSE(acl.LoadFromJSON(c.text)) << c.text;
    EXPECT_EQ(log.All(), std::string(c.message) + "\n") << c.text;
  }
  // These texts must already fail in the parser, so they all give the parse message and none of
  // the rule messages.
  for (const auto& c : testsupport::HostileJsonCases()) {
    LogCapture log;
    EXPECT_FALSE(acl.LoadFromJSON(c.text)) << c.name;
    EXPECT_EQ(log.All(), "Error: process_acl: JSON parse error\n") << c.name;
  }
  // The refused loads came after the good one, so its single rule and its original text must both
  // still be there.
  EXPECT_EQ(acl.RuleCount(), 1u);
  EXPECT_NE(acl.RawJSON().find("/usr/bin/git"), std::string::npos);
}

TEST(ProcessAcl, Limits) {
  CProcessACL acl;
  // Puts a comma before every rule but the first. All the rules share id 3, so the accepted load
  // of 200 also shows that repeated ids are no error.
  auto many_rules = [](int n) {
    std::string body;
    for (int i = 0; i < n; ++i) body += std::string(i ? "," : "") + ProcRule(R"({"signer":"S"})");
    return Rules(body);
  };
  // Builds one rule with n children. A hash alone is enough to match on, and its length is not
  // checked at load: "ab" is accepted.
  auto many_children = [](int n) {
    std::string body;
    for (int i = 0; i < n; ++i) body += std::string(i ? "," : "") + R"({"sha256":"ab"})";
    return Rules(ProcRule(body));
  };
  {
    // The block ends the capture before the next load. 201 is the first refused count, and 200
    // just below it must load.
    LogCapture log;
    EXPECT_FALSE(acl.LoadFromJSON(many_rules(201)));
    EXPECT_EQ(log.All(), "Error: process_acl: 201 rules exceeds limit 200, rejecting\n");
  }
  EXPECT_TRUE(acl.LoadFromJSON(many_rules(200)));
  {
    LogCapture log;
    // The child limit holds within a single rule: 51 is refused and 50 loads.
    EXPECT_FALSE(acl.LoadFromJSON(many_children(51)));
    EXPECT_EQ(log.All(), "Error: process_acl: rule 3 has 51 children (limit 50), rejecting\n");
  }
  EXPECT_TRUE(acl.LoadFromJSON(many_children(50)));
  // Eight stars and five question marks are still accepted, and so is an empty allowed_children,
  // whereas leaving that array out is an error.
  EXPECT_TRUE(acl.LoadFromJSON(R"({"rules":[{"id":1,"parent":{"path":"/a/********?????"},"allowed_children":[]}]})"));
  // An empty rules array is a valid list that replaces the loaded one, unlike a missing array,
  // which is refused and changes nothing.
  EXPECT_TRUE(acl.LoadFromJSON(R"({"rules":[]})"));
  EXPECT_EQ(acl.RuleCount(), 0u);
}

// The arguments of Evaluate are the parent's path and signer, then the child's path, sha256 and
// signer; null stands for a value that is not known.
TEST(ProcessAcl, Evaluate) {
  CProcessACL acl;
  // A rule id of another type would record its decisions under rule 0: the
  // list is refused.
  EXPECT_FALSE(acl.LoadFromJSON(Rules(R"({"id":"9","parent":{"path":"/opt/agent/bin/*"},"allowed_children":[]})")));
  // A text in "enabled" does not stop the load, although a text in "id" did just above.
  ASSERT_TRUE(acl.LoadFromJSON(Rules(
      R"({"id":0,"enabled":"no","parent":{"path":"/opt/agent/bin/*"},"allowed_children":[]},)"
      R"({"id":9,"parent":{"path":"/opt/agent/bin/*"},"allowed_children":[{"path":"/usr/bin/?"}]},)"
      R"({"id":12,"parent":{"path":"/opt/signed","signer":"TeamA"},"allowed_children":[{"path":"/bin/*","signer":"Apple"},{"sha256":"ABC"}]})")));
  // Two applying rules, neither admits: the first non-zero id is reported.
  ProcessACLResult r = acl.Evaluate("/opt/agent/bin/x/y", nullptr, "/usr/bin/ls", nullptr, nullptr);
  EXPECT_TRUE(r.governed);
  EXPECT_FALSE(r.allowed);
  EXPECT_EQ(r.rule_id, 9);
  // The question mark in /usr/bin/? stands for a single character: "ls" was refused above, "a" is
  // admitted by rule 9.
  r = acl.Evaluate("/opt/agent/bin/x", nullptr, "/usr/bin/a", nullptr, nullptr);
  EXPECT_TRUE(r.allowed);
  EXPECT_EQ(r.rule_id, 9);
  // Parent signer required: a null or empty query signer never applies.
  EXPECT_FALSE(acl.Evaluate("/opt/signed", nullptr, "/bin/sh", nullptr, "apple").governed);
  EXPECT_FALSE(acl.Evaluate("/opt/signed", "", "/bin/sh", nullptr, "apple").governed);
  // Signers are compared without regard to case: "teama" fits TeamA for the parent and "APPLE"
  // fits Apple for the child.
  r = acl.Evaluate("/opt/signed", "teama", "/bin/sh", nullptr, "APPLE");
  EXPECT_TRUE(r.allowed);
  EXPECT_TRUE(r.signer_named);
  EXPECT_FALSE(acl.Evaluate("/opt/signed", "TEAMA", "/x", "abc", nullptr).allowed);  // sha256 is case-sensitive
  EXPECT_TRUE(acl.Evaluate("/opt/signed", "TEAMA", "/x", "ABC", nullptr).allowed);
  // Without a parent path no rule can apply, so the result is ungoverned, not a refusal.
  EXPECT_FALSE(acl.Evaluate(nullptr, nullptr, "/x", nullptr, nullptr).governed);
  EXPECT_TRUE(PathHasWildcard("/a?"));
  EXPECT_FALSE(PathHasWildcard(nullptr));
}

// The bits are r 1, w 2, delete 4, rename 8 and truncate 16, so "delete,,rename" gives 4 + 8 = 12.
// Empty items and spaces around words are skipped, but a single unknown word makes the whole
// result 0. "rw" is accepted only as the entire text: "rw,delete" gives 0.
TEST(FileAcl, ParseAccessMode) {
  const struct {
    const char* text;
    uint8_t bits;
  } cases[] = {{"r,w", 3},          {"w, r", 3}, {" r , w ", 3}, {"rw", 3}, {"rw,delete", 0},
               {"delete,,rename", 12}, {"R", 0},    {"", 0},        {",truncate", 16}, {"execute", 0}};
  for (const auto& c : cases) EXPECT_EQ(CFileACL::ParseAccessMode(c.text), c.bits) << c.text;
  EXPECT_EQ(CFileACL::ParseAccessMode(nullptr), 0);
}

// A deny entry's access that the whole-list reader refuses keeps what it
// names that this agent knows, and denies everything when it knows nothing.
TEST(FileAcl, DenyAccessReadInPart) {
  // 31 is all five bits together (1 + 2 + 4 + 8 + 16). Spaces separate words here too: "w delete
  // x" keeps 2 + 4 = 6 and drops the x. An empty or null text names nothing known and so gives 31,
  // where ParseAccessMode gives 0.
  const struct {
    const char* text;
    uint8_t bits;
  } cases[] = {{"r,execute", 1}, {"execute", 31}, {"rw,execute", 3}, {"R", 31},
               {"w delete x", 6}, {"", 31},        {",,", 31}};
  for (const auto& c : cases) EXPECT_EQ(CFileACL::ParseDenyAccessInPart(c.text), c.bits) << c.text;
  EXPECT_EQ(CFileACL::ParseDenyAccessInPart(nullptr), 31);
}

// The default action is "log" because a list without a usable one falls back to "deny"; a refused
// load that reset the action would therefore show.
const char kGoodFileAcl[] =
    R"({"default_action":"log","rules":[{"id":4,"process":{"path":"/opt/agent/*"},)"
    R"("allowed_paths":[{"path":"/work/*","access":"r,w"},{"path":"/etc/hosts","access":"r"}],)"
    R"("denied_paths":[{"path":"/work/secret/*","access":"r"}]}]})";

TEST(FileAcl, RejectsStructuralErrors) {
  CFileACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(kGoodFileAcl));
  // Taken after the good load, so that the refused loads can be shown not to advance it.
  const uint64_t generation = acl.GetGeneration();
  // An empty allowed_paths counts as absent, so a rule with nothing else is refused, while the
  // process list accepts an empty allowed_children.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[", "Error: file_acl: JSON parse error"},
      {R"({"default_action":"block","rules":[]})", "Error: file_acl: invalid default_action 'block'"},
      {R"({"rules":1})", "Error: file_acl: missing 'rules' array"},
      {R"({"rules":[{"id":2}]})", "Error: file_acl: rule 2 missing process object"},
      {R"({"rules":[{"process":{"path":"/p"},"denied_paths":[{"path":"/a","access":"r"}]}]})",
       "Error: file_acl: rule at 0 id is missing"},
      {R"({"rules":[{"id":0,"process":{"path":1}}]})", "Error: file_acl: rule 0 process missing path"},
      {R"({"rules":[{"id":0,"process":{"path":" /p"},"denied_paths":[{"path":"/a","access":"r"}]}]})",
       "Error: file_acl: rule 0 invalid process path"},
      {R"({"rules":[{"id":0,"process":{"path":"/p"},"denied_paths":[{"path":"/a/* ","access":"r"}]}]})",
       "Error: file_acl: rule 0 denied_paths 0 invalid pattern"},
      {R"({"rules":[{"id":0,"process":{"path":"/p"},"allowed_paths":{}}]})",
       "Error: file_acl: rule 0 allowed_paths is not an array"},
      {R"({"rules":[{"id":0,"process":{"path":"/p"},"allowed_paths":[]}]})",
       "Error: file_acl: rule 0 has neither allowed_paths nor denied_paths"},
      {R"({"rules":[{"id":0,"process":{"path":"/p"},"denied_paths":[{"access":"r"}]}]})",
       "Error: file_acl: rule 0 denied_paths 0 missing path"},
      {R"({"rules":[{"id":0,"process":{"path":"/p"},"allowed_paths":[{"path":"/a"}]}]})",
       "Error: file_acl: rule 0 allowed_paths 0 missing access"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_FALSE(acl.LoadFromJSON(c.text)) << c.text;
    EXPECT_EQ(log.All(), std::string(c.message) + "\n") << c.text;
  }
  for (const auto& c : testsupport::HostileJsonCases()) {
    LogCapture log;
    EXPECT_FALSE(acl.LoadFromJSON(c.text)) << c.name;
    EXPECT_EQ(log.All(), "Error: file_acl: JSON parse error\n") << c.name;
  }
  // Empty text is a failed load, not a way to empty the list; Clear does that.
  EXPECT_FALSE(acl.LoadFromJSON(""));
  EXPECT_EQ(acl.GetGeneration(), generation);
  EXPECT_EQ(acl.DefaultAction(), "log");
  EXPECT_EQ(acl.RawJSON(), kGoodFileAcl);
  // A non-string default action is ignored.
  EXPECT_TRUE(acl.LoadFromJSON(R"({"default_action":1,"rules":[]})"));
  // The "log" of the earlier list is not carried over: each accepted load starts again from
  // "deny".
  EXPECT_EQ(acl.DefaultAction(), "deny");
}

// An allow entry naming an access this agent does not know is dropped; a
// rule left with no allow still governs its processes with nothing allowed,
// so the list's default action stands for them.
TEST(FileAcl, UnknownAccessTokensDropAllowEntriesButKeepTheRuleGoverning) {
  CFileACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(kGoodFileAcl));
  {
    LogCapture log;
    ASSERT_TRUE(acl.LoadFromJSON(R"({"default_action":"deny","rules":[{"id":7,"process":{"path":"/p"},)"
                                 R"("allowed_paths":[{"path":"/a/*","access":"r,execute"}]}]})"));
    // Searched for instead of compared whole, so other lines may be logged beside this warning.
    EXPECT_NE(log.All().find("Warning: file_acl: rule 7 allows only accesses this agent does not know: it governs /p "
                             "with nothing allowed\n"),
              std::string::npos)
        << log.All();
  }
  EXPECT_EQ(acl.RuleCount(), 1u);
  // /a/x fits the dropped entry and /etc/shadow fits none. Reading /a/x is refused although the
  // entry also named r: an allow entry is dropped whole, not cut down to the words that are known.
  for (const char* file : {"/a/x", "/etc/shadow"}) {
    const FileACLResult r = acl.Evaluate("/p", file, 1);
    EXPECT_TRUE(r.governed && !r.allowed && r.rule_id == 7) << file;
  }
  EXPECT_EQ(acl.LastDroppedEntries(), 1u);
  EXPECT_EQ(acl.LastClosedRules(), 1u);

  // Only the entry for /b is dropped; the one for /a keeps the rule open, so it does not count as
  // closed.
  ASSERT_TRUE(acl.LoadFromJSON(
      R"({"rules":[{"id":0,"process":{"path":"/p"},"allowed_paths":[{"path":"/a","access":"r"},{"path":"/b","access":"x"}]}]})"));
  EXPECT_TRUE(acl.Evaluate("/p", "/a", 1).allowed);
  EXPECT_FALSE(acl.Evaluate("/p", "/b", 1).allowed);
  // The counts describe the latest load only: one entry again, not two in total, and the closed
  // rule of the previous list is gone.
  EXPECT_EQ(acl.LastDroppedEntries(), 1u);
  EXPECT_EQ(acl.LastClosedRules(), 0u);
}

// Requests use the same bits as the entries, so 3 asks for reading and writing together.
TEST(FileAcl, Evaluate) {
  CFileACL acl;
  ASSERT_TRUE(acl.LoadFromJSON(
      R"({"rules":[{"id":0,"process":{"path":"/opt/agent/*"},"denied_paths":[{"path":"/nothing","access":"r"}]},)"
      R"({"id":4,"process":{"path":"/opt/agent/*"},"allowed_paths":[{"path":"/work/*","access":"r"},{"path":"/etc","access":"r,w"}],)"
      R"("denied_paths":[{"path":"/work/secret/*","access":"r"}]}]})"));
  FileACLResult r = acl.Evaluate("/opt/agent/bin", "/work/a/b/c", 1);
  EXPECT_TRUE(r.allowed);
  EXPECT_EQ(r.rule_id, 4);
  EXPECT_FALSE(acl.Evaluate("/opt/agent/bin", "/work/a", 3).allowed);  // asks for more than the entry grants
  EXPECT_TRUE(acl.Evaluate("/opt/agent/bin", "/etc", 1).allowed);
  EXPECT_FALSE(acl.Evaluate("/opt/agent/bin", "/etc/x", 1).allowed);  // the folder alone is exact
  r = acl.Evaluate("/opt/agent/bin", "/tmp/x", 1);
  EXPECT_TRUE(r.governed);
  EXPECT_EQ(r.rule_id, 4);  // first applying rule had id 0
  // No rule names this process, so it is ungoverned; /tmp/x above was governed but matched no
  // entry.
  EXPECT_FALSE(acl.Evaluate("/usr/bin/other", "/work/a", 1).governed);
  EXPECT_FALSE(acl.Evaluate(nullptr, "/work/a", 1).governed);

  FileACLDenyAllowResult d = acl.EvaluateDenyThenAllow("/opt/agent/bin", "/work/secret/k", 1);
  EXPECT_TRUE(d.deny.matched);
  EXPECT_EQ(d.deny.rule_id, 4u);
  EXPECT_TRUE(d.allow.matched);
  // One denied path is enough to deny the pair. Here it is the second argument, so denied_path and
  // other_path come back in the reverse of the order given.
  FileACLPairResult p = acl.EvaluateDenyThenAllowPair("/opt/agent/bin", "/work/a", "/work/secret/k", 1);
  EXPECT_TRUE(p.denied);
  EXPECT_EQ(p.denied_path, "/work/secret/k");
  EXPECT_EQ(p.other_path, "/work/a");
  EXPECT_EQ(p.generation, acl.GetGeneration());
  // Starts at -1 so that the 0 checked below must have been written by the call. Evaluate passes
  // over id 0 for a later non-zero id, but MatchesProcess reports the first matching rule as it
  // is.
  int32_t id = -1;
  EXPECT_TRUE(acl.MatchesProcess("/opt/agent/z", &id));
  EXPECT_EQ(id, 0);
  acl.Clear();
  EXPECT_EQ(acl.RuleCount(), 0u);
  EXPECT_EQ(acl.DefaultAction(), "deny");
}

}  // namespace
