// The pure parts of the policy editor's grouping: the rows of the rule lists
// with their runs and moves, and the user rule groups' names, keys and
// placement rules.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/AggregatedRow.h"
#include "VantorellMenu/Models/UserRuleGroups.h"

namespace vantorell::menu {
namespace {

// Builds a file rule whose path follows from its id: F("a") has the path "/a". With no group or
// label it is an ungrouped deny rule.
FileRule F(const std::string& id, std::optional<std::string> group = {}, std::optional<std::string> label = {},
           RuleAction action = RuleAction::deny) {
  FileRule r;
  r.id = id;
  r.path = "/" + id;
  r.action = action;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

// Reduces a list to its ids in order, so that a move can be checked without comparing whole rules.
std::vector<std::string> Ids(const std::vector<FileRule>& rules) {
  std::vector<std::string> out;
  for (const FileRule& r : rules) out.push_back(r.id);
  return out;
}

// --- Rows, runs and moves ------------------------------------------------------

TEST(AggregatedRows, RunsOfOneKeyBecomeOneRowAndARuleWithoutLabelSplitsThem) {
  // Gives five rows: (a, b), c, (d), e and (g). "a" and "b" share a key but not a label, and the
  // first member's label names the row. "d" has the same key but stands apart because of "c". "e"
  // has the key without a label, so it counts as a single rule.
  std::vector<FileRule> rules = {F("a", "k1", "A"), F("b", "k1", "B"), F("c"), F("d", "k1", "A"),
                                 F("e", "k1", std::nullopt), F("g", "user:00112233aabbccdd", "Mine")};
  auto rows = AggregateRules(rules);
  ASSERT_EQ(rows.size(), 5u);
  // A group row is named after its first member and a single rule after itself. The "user:" prefix
  // here marks a single rule and is unrelated to the "user:" keys of user groups.
  EXPECT_EQ(rows[0].rowID(), "vendor:a");
  EXPECT_EQ(rows[0].group()->label, "A");
  EXPECT_EQ(rows[0].group()->children.size(), 2u);
  EXPECT_EQ(rows[1].rowID(), "user:c");
  EXPECT_EQ(rows[2].rowID(), "vendor:d");
  EXPECT_EQ(rows[3].rowID(), "user:e");
  EXPECT_FALSE(rows[2].group()->isUserGroup());
  EXPECT_TRUE(rows[4].group()->isUserGroup());

  // Ranges are half open: {0, 2} holds "a" and "b". A run is found only through its first member,
  // so "b" gives nothing, and neither does "c", which is in no group.
  EXPECT_EQ(VendorRun(VendorRunRef{"a"}, rules), (RuleRange{0, 2}));
  EXPECT_EQ(VendorRun(VendorRunRef{"d"}, rules), (RuleRange{3, 4}));
  EXPECT_FALSE(VendorRun(VendorRunRef{"b"}, rules));
  EXPECT_FALSE(VendorRun(VendorRunRef{"c"}, rules));
  EXPECT_TRUE(AggregateRules(std::vector<FileRule>{}).empty());
}

TEST(AggregatedRows, MovesKeepEveryRunWhole) {
  // Rows: [P = (a, b), c, G = (d)].
  std::vector<FileRule> rules = {F("a", "p", "P"), F("b", "p", "P"), F("c"), F("d", "user:0000000000000001", "G")};
  struct Case {
    std::set<size_t> from;
    long to;
    std::vector<std::string> expected;
  };
  // `from` holds row numbers, not rule numbers, and `to` is a gap counted before anything is taken
  // out. Moving row 0 to gap 2 puts both rules of P between "c" and "d". Gaps 1 and 2 lie on
  // either side of row 1, so moving it there changes nothing, and a row or gap out of range leaves
  // the list as it was.
  const Case cases[] = {
      {{0}, 2, {"c", "a", "b", "d"}},       {{2}, 0, {"d", "a", "b", "c"}},
      {{1}, 1, {"a", "b", "c", "d"}},       {{1}, 2, {"a", "b", "c", "d"}},
      {{0, 2}, 3, {"c", "a", "b", "d"}},    {{3}, 0, {"a", "b", "c", "d"}},  // offset out of range
      {{0}, 4, {"a", "b", "c", "d"}},  // destination above the row count
  };
  for (const Case& c : cases) EXPECT_EQ(Ids(MoveAggregatedRows(c.from, c.to, rules)), c.expected);
  // The rule type is spelled out because empty braces give the compiler nothing to deduce it from.
  EXPECT_TRUE(MoveAggregatedRows<FileRule>({}, 0, {}).empty());

  // Two runs of one key that a move brings together show as one row.
  std::vector<FileRule> split = {F("a", "k", "K"), F("c"), F("d", "k", "K")};
  // Row 1 is "c" and gap 3 is the end, so "a" and "d" become neighbours and form one run named
  // after "a".
  auto joined = MoveAggregatedRows({1}, 3, split);
  EXPECT_EQ(Ids(joined), (std::vector<std::string>{"a", "d", "c"}));
  EXPECT_EQ(AggregateRules(joined)[0].rowID(), "vendor:a");
}

// --- User rule groups ----------------------------------------------------------

TEST(UserRuleGroups, NameRulesCountCharactersAndIgnoreCaseAndBlanks) {
  std::vector<UserGroupRef> tab = {{"user:1", "Build"}, {"user:2", "Stra\u00DFe"}};
  struct Case {
    std::string name;
    std::optional<std::string> except;
    std::optional<std::string> error;
  };
  const std::string e64(64, 'x');
  // 64 user-perceived characters that are 128 code points: accepted.
  std::string accents;
  // Each pass adds an "e" and a combining accent, which a reader sees as one character.
  for (int i = 0; i < 64; ++i) accents += "e\u0301";
  // Blanks at both ends, the newline included, are cut before the length is measured, so 64
  // characters with padding still fit and 65 do not. A clash ignores case and is reported in the
  // stored spelling. `except` leaves out the group being renamed, which lets "Build" become
  // "BUILD".
  const Case cases[] = {
      {"  \n ", {}, "Group name is required."},
      {e64, {}, std::nullopt},
      {"  " + e64 + " ", {}, std::nullopt},
      {accents, {}, std::nullopt},
      {e64 + "y", {}, "Group name is too long (max 64 characters)."},
      {" build ", {}, "A group named \u201CBuild\u201D already exists on this tab."},
      {"BUILD", std::string("user:1"), std::nullopt},
      {"stra\u00DFe", {}, "A group named \u201CStra\u00DFe\u201D already exists on this tab."},
      {"Deploy", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UserRuleGroups::nameError(c.name, tab, c.except), c.error) << c.name;
}

TEST(UserRuleGroups, CustomNamesAreNumberedAndCutToFitAndMintedKeysAreFresh) {
  // The suffix counts towards the limit of 64: " (custom)" takes 9 characters, so 70 letters are
  // cut to 55. A clash that differs only in case still moves on to "(custom 2)", and a blank name
  // leaves the suffix alone, without a leading space.
  EXPECT_EQ(UserRuleGroups::customName("Dev tools", {}), "Dev tools (custom)");
  EXPECT_EQ(UserRuleGroups::customName("Dev tools", {{"user:1", "DEV TOOLS (custom)"}}), "Dev tools (custom 2)");
  EXPECT_EQ(UserRuleGroups::customName(std::string(70, 'a'), {}), std::string(55, 'a') + " (custom)");
  EXPECT_EQ(UserRuleGroups::customName("   ", {}), "(custom)");

  std::string hex = UserRuleGroups::randomHex16();
  EXPECT_EQ(hex.size(), 16u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);

  LocalPolicy p;
  p.fileRules = {F("a", "user:taken", std::nullopt)};  // unlabelled, still in use
  int draws = 0;
  // A source that keeps returning a taken value is tried 8 times, after which no key is given, so
  // the loop cannot run forever. A key counts as taken even when the rule that carries it has no
  // label.
  EXPECT_FALSE(UserRuleGroups::mintKey(p, [&] { ++draws; return std::string("taken"); }));
  EXPECT_EQ(draws, 8);
  EXPECT_EQ(UserRuleGroups::mintKey(p, [] { return std::string("fresh"); }), "user:fresh");

  // One member takes the singular "rule", three take the plural.
  UserGroupSummary s{"user:1", "Build", 1, 1, std::nullopt};
  EXPECT_EQ(UserRuleGroups::deleteConfirmTitle(s), "Delete group \u201CBuild\u201D and its 1 rule?");
  s.memberCount = 3;
  EXPECT_EQ(UserRuleGroups::deleteConfirmTitle(s), "Delete group \u201CBuild\u201D and its 3 rules?");
}

TEST(UserRuleGroups, PlacementKeepsMembersTogether) {
  const std::string g = "user:00000000000000aa";
  const std::string h = "user:00000000000000bb";
  std::vector<FileRule> rules = {F("x"), F("y"), F("g1", g, "G"), F("g2", g, "G"), F("g3", g, "G"),
                                 F("p1", "pack", "Pack"), F("z")};

  // The new rule goes right after the last member of its group, at index 5, and pushes "p1" down.
  // It takes the group's label too, since a member without one would split the run.
  auto added = UserRuleGroups::adding(F("n"), g, rules);
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)[5].id, "n");
  EXPECT_EQ((*added)[5].vendorGroupLabel, "G");
  EXPECT_FALSE(UserRuleGroups::adding(F("x"), g, rules));               // id in use
  EXPECT_FALSE(UserRuleGroups::adding(F("n", "k", "K"), g, rules));     // already grouped
  EXPECT_FALSE(UserRuleGroups::adding(F("n"), "pack", rules));          // a vendor key
  EXPECT_FALSE(UserRuleGroups::adding(F("n"), h, rules));               // no members

  // A new group starts at the end of the list, and its name is trimmed before it is stored.
  auto created = UserRuleGroups::creatingGroup(" New ", h, F("n"), rules);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->back().id, "n");
  EXPECT_EQ(created->back().vendorGroupLabel, "New");
  EXPECT_FALSE(UserRuleGroups::creatingGroup("g", h, F("n"), rules));  // name taken on the tab

  // The edited copy carries no group of its own; the choice passed beside it decides where the
  // rule belongs.
  FileRule edited = F("g2");
  edited.path = "/changed";
  // Leaving the group moves "g2" behind its last member. If it stayed in place as an ungrouped
  // rule, it would cut "g1" off from "g3".
  auto out = UserRuleGroups::editing(edited, GroupChoice::none(), std::nullopt, rules);
  ASSERT_TRUE(out);
  EXPECT_EQ(Ids(*out), (std::vector<std::string>{"x", "y", "g1", "g3", "g2", "p1", "z"}));
  EXPECT_FALSE((*out)[4].vendorGroup);
  EXPECT_EQ((*out)[4].path, "/changed");

  // Joining a group moves the rule to its end, whereas an edit that keeps the group, as below,
  // leaves it at its index.
  auto moved = UserRuleGroups::editing(F("x"), GroupChoice::existing(g), std::nullopt, rules);
  ASSERT_TRUE(moved);
  EXPECT_EQ(Ids(*moved), (std::vector<std::string>{"y", "g1", "g2", "g3", "x", "p1", "z"}));
  auto stays = UserRuleGroups::editing(edited, GroupChoice::existing(g), std::nullopt, rules);
  ASSERT_TRUE(stays);
  EXPECT_EQ((*stays)[3].path, "/changed");

  // Here "g1" forms a group of its own under the key `h`. It is placed after the remaining members
  // of the old group, so both runs stay whole.
  auto regrouped = UserRuleGroups::editing(F("g1"), GroupChoice::newGroup("Solo"), h, rules);
  ASSERT_TRUE(regrouped);
  EXPECT_EQ(Ids(*regrouped), (std::vector<std::string>{"x", "y", "g2", "g3", "g1", "p1", "z"}));
  EXPECT_EQ((*regrouped)[4].vendorGroup, h);

  // Even the choice that changes no group is refused for a member of a vendor pack.
  for (const GroupChoice& c : {GroupChoice::none(), GroupChoice::existing(g), GroupChoice::unchanged()}) {
    EXPECT_FALSE(UserRuleGroups::editing(F("p1"), c, std::nullopt, rules));  // pack members stay put
  }
  EXPECT_FALSE(UserRuleGroups::editing(F("gone"), GroupChoice::unchanged(), std::nullopt, rules));

  // Removing a group deletes its member rules, while ungrouping keeps every rule in place and
  // clears only the group.
  auto deleted = UserRuleGroups::applying(UserGroupEdit::remove(g), rules);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(Ids(*deleted), (std::vector<std::string>{"x", "y", "p1", "z"}));
  auto ungrouped = UserRuleGroups::applying(UserGroupEdit::ungroup(g), rules);
  ASSERT_TRUE(ungrouped);
  EXPECT_EQ(Ids(*ungrouped), Ids(rules));
  EXPECT_FALSE((*ungrouped)[3].vendorGroup);
  // A group does not clash with its own name, so changing only the case is allowed. An edit to `h`
  // is refused because that group has no members.
  EXPECT_TRUE(UserRuleGroups::applying(UserGroupEdit::rename(g, "g"), rules));  // its own name, other case
  EXPECT_FALSE(UserRuleGroups::applying(UserGroupEdit::setEnabled(h, false), rules));
}

TEST(UserRuleGroups, ListsAndSummariesAggregateTheMembersChoices) {
  const std::string g = "user:00000000000000aa";
  // "a" and "c" belong to one group although "b" lies between them, so the summary counts members
  // over the whole list, not by run. The group of "d" has an empty label and is left out.
  std::vector<FileRule> rules = {F("a", g, "G"), F("b"), F("c", g, "G"), F("d", "user:nolabel", "")};
  EXPECT_EQ(UserRuleGroups::list(rules), (std::vector<UserGroupRef>{{g, "G"}}));
  auto s = UserRuleGroups::summaries(rules);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[g].memberCount, 2);
  EXPECT_EQ(s[g].action, RuleActionChoice::deny);
  // With one deny and one allow the group has no common action, so the summary leaves it empty
  // instead of picking one. Only "a" is still enabled.
  rules[2].action = RuleAction::allow;
  rules[2].enabled = false;
  s = UserRuleGroups::summaries(rules);
  EXPECT_EQ(s[g].enabledCount, 1);
  EXPECT_FALSE(s[g].action);
  EXPECT_EQ(RuleGroupFieldModel::currentKey(&rules[0]), g);
  // No rule means no current group. The type is named because a null pointer does not tell the
  // template which rule it stands for.
  EXPECT_FALSE(RuleGroupFieldModel::currentKey<FileRule>(nullptr));
}

}  // namespace
}  // namespace vantorell::menu
