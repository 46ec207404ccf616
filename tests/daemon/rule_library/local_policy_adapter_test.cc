/*
 * Checks the conversion between the stored local policy and the rule library's lists. A policy
 * text is deserialised, turned into lists by ToLists and put back by BuildCandidate, which must
 * reproduce the same serialised policy. The second test covers the list limit, version parsing and
 * the hooks that MakeHooks hands to the catalogue parser.
 */
#include "daemon/rule_library/mac/local_policy_adapter.h"

#include <gtest/gtest.h>

#include "daemon/applist/local_policy_store.h"

namespace {

using namespace vantorell;
using namespace vantorell::rule_library_mac;

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
applist::LocalPolicy Read(const std::string& text) {
  applist::LocalPolicy policy;
  std::string error;
  EXPECT_TRUE(applist::LocalPolicyStore::Deserialize(text, policy, error)) << error;
  return policy;
}

// The middle file entry has no id and no rule members. It must survive the round trip in its place
// between a and b.
const char kPolicy[] =
    R"({"version":7,"default_action":"deny","process_rules":[],"file_rules":[)"
    R"({"id":"a","path":"/Users/*/a/**","operation":"any","action":"deny","no_event":false,"enabled":true},)"
    R"({"_personal_slot":true},)"
    R"({"id":"b","path":"/Users/*/b/**","operation":"any","action":"deny","no_event":false,"enabled":true}],)"
    R"("network_rules":[],"agents":[]})";

TEST(LocalPolicyAdapter, ListsRoundTripThroughThePolicy) {
  applist::LocalPolicy policy = Read(kPolicy);
  rule_library::Lists lists = ToLists(policy);
  ASSERT_EQ(lists.file_rules.size(), 3u);
  EXPECT_EQ(lists.file_rules[1].id, "");
  EXPECT_EQ(lists.file_rules[1].json, R"({"_personal_slot":true})");
  applist::LocalPolicy candidate;
  std::string error;
  ASSERT_TRUE(BuildCandidate(policy, lists, candidate, error)) << error;
  EXPECT_EQ(applist::LocalPolicyStore::Serialize(candidate), applist::LocalPolicyStore::Serialize(policy));

  // The flag decides, whatever the text says; the rest of the policy stays.
  lists.file_rules[0].enabled = false;
  // candidate still holds the previous result, so this also shows that a build replaces the old
  // rules; appended ones would leave the first rule enabled.
  ASSERT_TRUE(BuildCandidate(policy, lists, candidate, error)) << error;
  EXPECT_FALSE(std::get<applist::FileRule>(candidate.file_rules[0]).enabled);
  EXPECT_EQ(candidate.version, 7);
  EXPECT_EQ(candidate.default_action, "deny");

  // The text is valid JSON but an array. The list was empty before, so the error names index 0.
  lists.process_rules.push_back({"x", "[1]", "[1]", true});
  EXPECT_FALSE(BuildCandidate(policy, lists, candidate, error));
  EXPECT_EQ(error, "process_rules[0] is not a JSON object");
}

TEST(LocalPolicyAdapter, CapacityVersionsAndRuleParsing) {
  rule_library::Lists lists;
  // 150 process rules do not appear in the error; only the file list is named.
  lists.process_rules.resize(150);
  lists.file_rules.resize(101);
  std::string error;
  EXPECT_FALSE(CheckCapacity(lists, error));
  EXPECT_EQ(error, "file_rules: 101 rules exceed the limit of 100");
  lists.process_rules.resize(100);
  // Exactly 100 file rules still fit.
  lists.file_rules.resize(100);
  EXPECT_TRUE(CheckCapacity(lists, error));

  int32_t v[3];
  ASSERT_TRUE(ParseVersion3("01.02.03", v));
  // Leading zeros are plain decimal: 1 * 100 + 2 * 10 + 3 = 123.
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 123);
  // 9999999999 has the right shape but does not fit in an int32_t.
  for (const char* bad : {"1.3", "1.3.0.1", "1..0", "1.3.x", "-1.3.0", "9999999999.0.0", ""}) {
    EXPECT_FALSE(ParseVersion3(bad, v)) << bad;
  }
  rule_library::PlatformHooks hooks = MakeHooks("1.3.0");
  // Parts are compared as numbers from the left, so 0.99.99 is older than 1.3.0; an equal version
  // is accepted.
  for (const char* ok : {"1.3.0", "1.2.9", "0.99.99"}) EXPECT_TRUE(hooks.min_version_ok(ok)) << ok;
  for (const char* newer : {"1.3.1", "1.4.0", "2.0.0"}) EXPECT_FALSE(hooks.min_version_ok(newer)) << newer;
  // A client version that cannot be parsed accepts no group, not even one for 0.0.1.
  EXPECT_FALSE(MakeHooks("1.3").min_version_ok("0.0.1"));

  rule_library::Rule rule;
  ASSERT_TRUE(hooks.parse_rule(rule_library::ListKind::kFile,
                               R"({"id":"r","path":"/Users/*/r/**","operation":"any","action":"deny","vendor_group":"g"})", rule, error))
      << error;
  EXPECT_EQ(rule.id, "r");
  EXPECT_NE(rule.json.find(R"("source":)"), std::string::npos) << rule.json;
  // The key is taken from the final text, after the source member was added, so it matches a key
  // computed later from the stored rule.
  EXPECT_EQ(rule.content_key, rule_library::ContentKey(rule.json));
  EXPECT_FALSE(hooks.parse_rule(rule_library::ListKind::kFile, "[]", rule, error));
  EXPECT_EQ(error, "file_rules: rule is not a JSON object");
  EXPECT_FALSE(hooks.parse_rule(rule_library::ListKind::kFile, R"({"id":"r","path":"","operation":"any","action":"deny"})", rule, error));
  // Searching backwards from position 0 is a prefix test: the error must begin with a code.
  EXPECT_EQ(error.rfind("E_", 0), 0u) << error;
}

}  // namespace
