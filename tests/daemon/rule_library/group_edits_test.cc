#include "daemon/rule_library/group_edits.h"

#include <gtest/gtest.h>

#include "test_hooks.h"

namespace {

using namespace vantorell::rule_library;
using rltest::MakeRule;

CatalogGroup MakeGroup(const std::string& key, std::vector<Rule> rules) {
  CatalogGroup group;
  group.key = key;
  group.label = "Label " + key;
  group.list = ListKind::kFile;
  group.rules = std::move(rules);
  return group;
}

std::vector<std::string> Ids(const std::vector<Rule>& list) {
  std::vector<std::string> ids;
  for (const Rule& rule : list) ids.push_back(rule.id + (rule.enabled ? "" : "(off)"));
  return ids;
}

const CapacityCheck kFive = [](const Lists& lists, std::string& error) {
  if (lists.file_rules.size() <= 5) return true;
  error = "file_rules: too many";
  return false;
};

class GroupEdits : public ::testing::Test {
 protected:
  GroupEdits() {
    catalog.groups.push_back(MakeGroup("a", {MakeRule("a1", "/a1", true, "a"), MakeRule("a2", "/a2", false, "a")}));
    catalog.groups.push_back(MakeGroup("b", {MakeRule("b1", "/b1", true, "b")}));
    lists.file_rules = {MakeRule("mine", "/mine")};
  }
  Catalog catalog;
  Lists lists;
};

TEST_F(GroupEdits, AddPutsTheGroupFirstAndRefusesWhatCannotBeDone) {
  EditResult added = AddGroup(catalog, lists, {}, "a", kFive);
  ASSERT_EQ(added.code, EditCode::kOk);
  EXPECT_EQ(Ids(added.lists.file_rules), (std::vector<std::string>{"a1", "a2(off)", "mine"}));
  EXPECT_EQ(added.processed, (ProcessedSet{"file_rules/a1", "file_rules/a2"}));
  EXPECT_EQ(AddGroup(catalog, added.lists, {}, "a", kFive).code, EditCode::kAlreadyAdded);
  EXPECT_EQ(AddGroup(catalog, lists, {}, "zz", kFive).code, EditCode::kUnknownGroup);
  Lists full = lists;
  for (int i = 0; i < 4; ++i) full.file_rules.push_back(MakeRule("m" + std::to_string(i), "/m"));
  EditResult over = AddGroup(catalog, full, {"k"}, "a", kFive);
  EXPECT_EQ(over.code, EditCode::kOverCapacity);
  EXPECT_EQ(over.detail, "file_rules: too many");
  EXPECT_EQ(Ids(over.lists.file_rules), Ids(full.file_rules));
  EXPECT_EQ(over.processed, ProcessedSet{"k"});
}

TEST_F(GroupEdits, RemoveNeedsConfirmationForEditedMembersAndKeepsProcessedKeys) {
  Lists present = AddGroup(catalog, lists, {}, "a", nullptr).lists;
  present.file_rules[0] = MakeRule("a1", "/changed-by-user", true, "a");
  EXPECT_EQ(ComputeStatus(catalog, present)[0].edited.size(), 1u);
  EXPECT_EQ(RemoveGroup(catalog, present, {"p"}, "a", false).code, EditCode::kEditedNeedsConfirm);
  EditResult removed = RemoveGroup(catalog, present, {"p"}, "a", true);
  ASSERT_EQ(removed.code, EditCode::kOk);
  EXPECT_EQ(Ids(removed.lists.file_rules), (std::vector<std::string>{"mine"}));
  EXPECT_EQ(removed.processed, ProcessedSet{"p"});
  EXPECT_EQ(RemoveGroup(catalog, removed.lists, {}, "a", true).code, EditCode::kNotAdded);
}

// A rule of the user's own that shares an id with a library rule is never
// the group's: the group is not taken as added, removing it is refused and
// leaves the rule, and a fetch puts in the group's other rules only.
TEST_F(GroupEdits, AUsersRuleWithALibraryRulesIdIsNeverTheGroups) {
  Lists theirs;
  theirs.file_rules = {MakeRule("a1", "/Users/*/.ssh/**")};
  EXPECT_FALSE(ComputeStatus(catalog, theirs)[0].added);
  EXPECT_EQ(RemoveGroup(catalog, theirs, {}, "a", true).code, EditCode::kNotAdded);
  FetchResult fetched = ApplyFetch(catalog, theirs, {}, Mode::kAddOn, kFive);
  EXPECT_EQ(Ids(fetched.lists.file_rules), (std::vector<std::string>{"a2(off)", "b1", "a1"}));
  EXPECT_EQ(fetched.lists.file_rules[2].json, theirs.file_rules[0].json);
}

TEST_F(GroupEdits, ResetRewritesEditedAndRestoresMissingKeepingOnOff) {
  Lists present = AddGroup(catalog, lists, {}, "a", nullptr).lists;
  // Only switched off: nothing differs.
  Lists off = present;
  off.file_rules[0] = WithEnabled(off.file_rules[0], false);
  EXPECT_EQ(ResetGroup(catalog, off, "a", nullptr).code, EditCode::kNotDiffering);
  // a1 edited and off, a2 gone: a1 gets the catalogue's text and stays off;
  // a2 comes back before the group's first member, off as published.
  Lists edited = lists;
  edited.file_rules.insert(edited.file_rules.begin(), MakeRule("a1", "/user-path", false, "a"));
  EditResult reset = ResetGroup(catalog, edited, "a", nullptr);
  ASSERT_EQ(reset.code, EditCode::kOk);
  EXPECT_EQ(Ids(reset.lists.file_rules), (std::vector<std::string>{"a2(off)", "a1(off)", "mine"}));
  EXPECT_EQ(reset.lists.file_rules[1].content_key, catalog.groups[0].rules[0].content_key);
  EXPECT_NE(reset.lists.file_rules[1].json.find(R"("enabled":false)"), std::string::npos);
  EXPECT_TRUE(reset.processed.empty());
}

TEST_F(GroupEdits, FetchFollowsTheModeAndRemembersWhatItSaw) {
  // Never-seen groups arrive at the start in catalogue order.
  FetchResult on = ApplyFetch(catalog, lists, {}, Mode::kAddOn, kFive);
  EXPECT_TRUE(on.changed);
  EXPECT_EQ(Ids(on.lists.file_rules), (std::vector<std::string>{"a1", "a2(off)", "b1", "mine"}));
  EXPECT_EQ(on.added_labels, (std::vector<std::string>{"Label a", "Label b"}));

  FetchResult off = ApplyFetch(catalog, lists, {}, Mode::kAddOff, kFive);
  EXPECT_EQ(Ids(off.lists.file_rules), (std::vector<std::string>{"a1(off)", "a2(off)", "b1(off)", "mine"}));

  // Ignore records every key and changes nothing; the groups stay out later.
  FetchResult ignored = ApplyFetch(catalog, lists, {}, Mode::kIgnore, kFive);
  EXPECT_FALSE(ignored.changed);
  EXPECT_EQ(ignored.processed.size(), 3u);
  EXPECT_FALSE(ApplyFetch(catalog, lists, ignored.processed, Mode::kAddOn, kFive).changed);

  // A rule new to a present group whose members are all off arrives off,
  // before the group's first member.
  Lists present = lists;
  present.file_rules.push_back(MakeRule("a1", "/a1", false, "a"));
  FetchResult grown = ApplyFetch(catalog, present, {"file_rules/a1", "file_rules/b1"}, Mode::kAddOn, kFive);
  EXPECT_EQ(Ids(grown.lists.file_rules), (std::vector<std::string>{"mine", "a2(off)", "a1(off)"}));

  // A group that does not fit is named, not recorded, and the next merges.
  Lists crowded = lists;
  for (int i = 0; i < 3; ++i) crowded.file_rules.push_back(MakeRule("m" + std::to_string(i), "/m"));
  FetchResult capped = ApplyFetch(catalog, crowded, {}, Mode::kAddOn, kFive);
  EXPECT_EQ(capped.over_capacity_labels, (std::vector<std::string>{"Label a"}));
  EXPECT_EQ(capped.added_labels, (std::vector<std::string>{"Label b"}));
  EXPECT_EQ(capped.processed, ProcessedSet{"file_rules/b1"});
}

}  // namespace
