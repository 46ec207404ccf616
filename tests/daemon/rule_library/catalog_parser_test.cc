/*
 * Builds catalogue texts from small string helpers and runs them through ParseCatalog with the
 * hooks from test_hooks.h. Refused texts must give one exact reason and leave the output catalogue
 * untouched. Accepted texts show the nesting limit, the skipping of groups meant for a newer
 * client and the vendor members added to each rule. The last test covers the id and key functions
 * that the rule library's other parts build on.
 */
#include "daemon/rule_library/catalog_parser.h"

#include <gtest/gtest.h>

#include "test_hooks.h"

namespace {

using namespace vantorell::rule_library;

// Group("a") gives key a, label "L a", list file_rules, version 1.0.0 and no rules. The arguments
// are pasted in without escaping, so they must already fit inside JSON, and rules must be
// comma-separated objects.
std::string Group(const std::string& key, const std::string& list = "file_rules", const std::string& rules = "",
                  const std::string& version = "1.0.0") {
  return R"({"key":")" + key + R"(","label":"L )" + key + R"(","list":")" + list + R"(","min_client_version":")" +
         version + R"(","rules":[)" + rules + "]}";
}
// extra goes in just before the closing brace and so has to bring its own leading comma, as in
// ,"vendor_group":"x".
std::string Rule(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","path":"/p/)" + id + R"(","action":"deny")" + extra + "}";
}
std::string Doc(const std::string& groups) { return R"({"schema":1,"groups":[)" + groups + "]}"; }

// Expects a refusal and returns its reason. The marker in published_at proves that a refused text
// does not overwrite a catalogue the caller already holds.
std::string Refusal(const std::string& text) {
  Catalog catalog;
  catalog.published_at = "untouched";
  std::string error;
  EXPECT_FALSE(ParseCatalog(text, rltest::Hooks(), catalog, error)) << text;
  EXPECT_EQ(catalog.published_at, "untouched");
  return error;
}

TEST(CatalogParser, RefusesBadCataloguesWhole) {
  // The NUL row passes its length of 14 because a plain literal would end at the NUL. The nesting
  // row has 34 levels: the root, the groups array and 32 more arrays. The group that asks for
  // 9.0.0 still counts for the duplicate key check, although this client could not use it.
  // Duplicate members are found at inner levels too, as with y inside x. A version needs exactly
  // three numeric parts of limited length.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "empty catalog"},
      {std::string("{\"schema\":1,\0}", 14), "JSON contains a NUL byte"},
      {R"({"schema":1,"groups":[{"key":"a","key":"b"}]})", "duplicate key 'key'"},
      {R"({"schema":1,"groups":[],"x":{"y":1,"y":2}})", "duplicate key 'y'"},
      {R"({"schema":1,"groups":[)" + std::string(32, '[') + std::string(32, ']') + "]}", "catalog nesting too deep"},
      {R"({"schema":1,"groups":[)", "JSON parse error: Invalid value."},
      {"[]", "catalog root is not an object"},
      {R"({"schema":1.0,"groups":[]})", "unsupported catalog schema"},
      {R"({"schema":"1","groups":[]})", "unsupported catalog schema"},
      {R"({"groups":[]})", "unsupported catalog schema"},
      {R"({"schema":1})", "groups is not an array"},
      {R"({"schema":1,"groups":[],"published_at":3})", "published_at is not a string"},
      {Doc("3"), "group is not an object"},
      {Doc(R"({"key":"a"})"), "group rules is not an array"},
      {Doc(Group("a") + R"(,{"rules":[3]})"), "rule is not an object"},
      {Doc(Group("a", "File_rules")), "group has an invalid list"},
      {Doc(Group("A")), "group has an invalid key"},
      {Doc(Group("a", "file_rules", "", "9.0.0") + "," + Group("a")), "duplicate group key 'a'"},
      {Doc(R"({"key":"a","label":"","list":"file_rules","min_client_version":"1.0.0","rules":[]})"),
       "group 'a' has no label"},
      {Doc(R"({"key":"a","label":"x","list":"file_rules","rules":[]})"), "group 'a' has no min_client_version"},
      {Doc(Group("a", "file_rules", "", "1.3")), "group 'a' has a malformed min_client_version"},
      {Doc(Group("a", "file_rules", "", "1.3.0.1")), "group 'a' has a malformed min_client_version"},
      {Doc(Group("a", "file_rules", "", "1..0")), "group 'a' has a malformed min_client_version"},
      {Doc(Group("a", "file_rules", "", "1.1.1234567890")), "group 'a' has a malformed min_client_version"},
      {Doc(R"({"key":"a","label":"x","list":"file_rules","min_client_version":"1.0.0","description":1,"rules":[]})"),
       "group 'a' has a non-string description/updated_at"},
      {Doc(Group("a", "file_rules", R"({"id":"r","action":"allow"})")), "group 'a' contains a rule that is not deny"},
      {Doc(Group("a", "file_rules", Rule("r", R"(,"vendor_group":"x")"))), "group 'a' rule sets vendor_group"},
      {Doc(Group("a", "file_rules", R"({"id":"","action":"deny"})")), "group 'a' contains a rule without an id"},
      {Doc(Group("a", "file_rules", Rule("r")) + "," + Group("b", "file_rules", Rule("r"))), "duplicate rule id 'r'"},
      {Doc(Group("a", "file_rules", R"({"id":"r","action":"deny","path":"refuse"})")),
       "group 'a' rule 'r' rejected: E_RULE_INVALID: bad path"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.text), c.error) << c.text;
}

// The limit is inclusive, and the scan has to skip strings, including one with an escaped quote in
// the middle; otherwise the brackets in s would push the depth past 32.
TEST(CatalogParser, AcceptsDepthThirtyTwoAndBracketsInStrings) {
  Catalog catalog;
  std::string error;
  // The root object and 31 arrays: 32 levels.
  std::string text = R"({"schema":1,"groups":[],"x":)" + std::string(31, '[') + std::string(31, ']') +
                     R"(,"s":"[[[[{{{{\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})";
  ASSERT_TRUE(ParseCatalog(text, rltest::Hooks(), catalog, error)) << error;
  // The unknown members x and s are ignored.
  EXPECT_TRUE(catalog.groups.empty());
  EXPECT_EQ(catalog.published_at, "");
  // A hostile depth is refused without a recursion into it.
  EXPECT_EQ(Refusal(R"({"schema":1,"groups":[],"x":)" + std::string(1000000, '[')), "catalog nesting too deep");
}

TEST(CatalogParser, KeepsUsableGroupsInOrderWithVendorMembers) {
  Catalog catalog;
  std::string error;
  // The group named new asks for 1.3.1 and is left out without refusing the rest, so four groups
  // become three. Rule id r is in both a and b, which is allowed because one is a file list and
  // the other a network list. Version 01.2.3 shows that leading zeros are accepted.
  std::string text = R"({"schema":1,"published_at":"p","groups":[)" + Group("a", "file_rules", Rule("r")) + "," +
                     Group("new", "file_rules", Rule("n"), "1.3.1") + "," + Group("b", "network_rules", Rule("r")) +
                     "," + Group("c", "file_rules", "", "01.2.3") + "]}";
  ASSERT_TRUE(ParseCatalog(text, rltest::Hooks(), catalog, error)) << error;
  EXPECT_EQ(catalog.published_at, "p");
  ASSERT_EQ(catalog.groups.size(), 3u);
  EXPECT_EQ(catalog.groups[0].key, "a");
  EXPECT_EQ(catalog.groups[1].key, "b");
  EXPECT_EQ(catalog.groups[1].list, ListKind::kNetwork);
  EXPECT_EQ(catalog.groups[2].key, "c");
  // The group's key and label are appended to the rule's own members, which keep their order.
  EXPECT_EQ(catalog.groups[0].rules.at(0).json,
            R"({"id":"r","path":"/p/r","action":"deny","vendor_group":"a","vendor_group_label":"L a"})");
}

TEST(RuleLibraryModel, KeysAndIds) {
  EXPECT_TRUE(IsValidRequestId("0123456789abcdef"));
  // One fault each: upper case, 15 characters, 17 characters, and a letter outside hex.
  for (const char* bad : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg"}) {
    EXPECT_FALSE(IsValidRequestId(bad)) << bad;
  }
  EXPECT_TRUE(IsValidGroupKey("a-1"));
  // Empty, upper case, underscore, and 65 characters, which is too long.
  for (const std::string& bad : {std::string(), std::string("A"), std::string("a_b"), std::string(65, 'a')}) {
    EXPECT_FALSE(IsValidGroupKey(bad)) << bad;
  }
  // The on/off flag is left out of the content key, so switching a rule off does not make it count
  // as edited.
  EXPECT_EQ(ContentKey(R"({"enabled":true,"id":"x","source":"local","path":"/p"})"),
            ContentKey(R"({"enabled":false,"id":"x","source":"local","path":"/p"})"));
  // Text that is not a JSON object serves as its own key.
  EXPECT_EQ(ContentKey("[1]"), "[1]");
  // The list name is part of the key, which keeps equal ids in different lists apart.
  EXPECT_EQ(ProcessedKey(ListKind::kFile, "abc"), "file_rules/abc");
}

}  // namespace
