// The pure helpers shared by the three rule lists: pack and group switch
// state with its texts, reveal rows, header summaries, group-row dimming,
// expansion and scroll targets, and the dialogs' group field model.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/GroupSwitchState.h"
#include "VantorellMenu/Models/LocalPolicyEmptyState.h"
#include "VantorellMenu/Models/RuleGroupExpansion.h"
#include "VantorellMenu/Models/RuleGroupFieldModel.h"

namespace vantorell::menu {
namespace {

// Makes a rule whose path is its id behind a slash, an enabled deny unless told otherwise. Key and
// label are separate arguments, so a test can build a rule that has a group key but no label,
// which the summary fallback needs.
FileRule F(const std::string& id, std::optional<std::string> group = {}, std::optional<std::string> label = {},
           bool enabled = true, RuleAction action = RuleAction::deny, bool noEvent = false) {
  FileRule r;
  r.id = id;
  r.path = "/" + id;
  r.action = action;
  r.noEvent = noEvent;
  r.enabled = enabled;
  r.vendorGroup = std::move(group);
  r.vendorGroupLabel = std::move(label);
  return r;
}

TEST(GroupSwitchStateTest, TextsForOffPartlyAndFullyOn) {
  struct Case {
    int on, of;
    bool isOn, partly;
    std::optional<std::string> note;
    std::string pack, group, hover;
  };
  // The first row is the edge: 0 of 0 has equal counts, yet reads as off and not as fully on. At 2
  // of 5 the switch is on and partly on at once, and only then is there a note, which the hover
  // line appends to the pack text.
  const Case cases[] = {
      {0, 0, false, false, std::nullopt, "Pack disabled (soft-off)", "Group disabled (soft-off)",
       "Pack disabled (soft-off)"},
      {0, 5, false, false, std::nullopt, "Pack disabled (soft-off)", "Group disabled (soft-off)",
       "Pack disabled (soft-off)"},
      {2, 5, true, true, "2 of 5 on", "Pack partly enabled", "Group partly enabled",
       "Pack partly enabled \u00B7 2 of 5 on"},
      {5, 5, true, false, std::nullopt, "Pack enabled", "Group enabled", "Pack enabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + " of " + std::to_string(c.of));
    GroupSwitchState s{c.on, c.of};
    EXPECT_EQ(s.isOn(), c.isOn);
    EXPECT_EQ(s.isPartlyOn(), c.partly);
    // Dimming follows the switch alone, so a group with 2 of 5 on is not dimmed.
    EXPECT_EQ(s.dims(), !c.isOn);
    EXPECT_EQ(s.partlyOnNote(), c.note);
    EXPECT_EQ(s.packHelp(), c.pack);
    EXPECT_EQ(s.groupHelp(), c.group);
    EXPECT_EQ(s.packHoverLine(), c.hover);
  }
  // The first number counts the true flags and the second all of them, so three false among five
  // give 2 of 5. No flags at all give 0 of 0, the off state above.
  EXPECT_EQ(GroupSwitchState::fromFlags({true, false, true, false, false}), (GroupSwitchState{2, 5}));
  EXPECT_EQ(GroupSwitchState::fromFlags({}), (GroupSwitchState{0, 0}));
}

TEST(GroupSwitchStateTest, BindingReadsTheStateItWasMadeFromAndOnlyForwardsWrites) {
  std::vector<bool> written;
  // Made from 2 of 5, so its value is true. The callback keeps a reference to written, which has
  // to live as long as the binding is used.
  auto b = GroupSwitchState{2, 5}.binding([&](bool on) { written.push_back(on); });
  EXPECT_TRUE(b.value);
  b.write(false);
  // Writing false only calls back; the value stays as it was made. Whoever shows the switch has to
  // build a new binding from the changed rules to see the new state.
  EXPECT_TRUE(b.value);
  GroupSwitchState{0, 5}.binding([&](bool on) { written.push_back(on); }).write(true);
  EXPECT_EQ(written, (std::vector<bool>{false, true}));

  // Being switched off outranks the action: a disabled deny reads OFF, not DENY.
  EXPECT_EQ(GroupSwitchState::memberHoverLabel(false, RuleActionChoice::deny), "OFF");
  // The action alone does not settle the label. Allow converted with false reads LOG, while the
  // plain allow choice on the next line reads ALLOW.
  EXPECT_EQ(GroupSwitchState::memberHoverLabel(true, RuleActionChoices::from(RuleAction::allow, false)), "LOG");
  EXPECT_EQ(GroupSwitchState::memberHoverLabel(true, RuleActionChoice::allow), "ALLOW");
  EXPECT_EQ(GroupSwitchState::memberHoverLabel(true, RuleActionChoice::deny), "DENY");
}

TEST(RuleListRowsTest, TwoRunsOfOnePackGetDistinctRowIdsAndRevealRows) {
  // Two runs of pack "p" split by a lone rule: keying rows by the pack key
  // would give both the same id; the head rule's id tells them apart.
  std::vector<FileRule> rules = {F("a", "p", "P"), F("b", "p", "P"), F("c"), F("d", "p", "P")};
  auto rows = AggregateRules(rules);
  // Derived from the aggregated rows rather than from the rules, so the reveal rows follow the
  // same split: two packs with a lone rule between them.
  auto reveal = RevealRowsOf(rows);
  ASSERT_EQ(reveal.size(), 3u);
  // A row's id comes from its first member and its key from the pack. The first and third rows
  // share the key "p" but have the ids vendor:a and vendor:d; the lone rule has no key, so it has
  // no group to open.
  EXPECT_EQ(reveal[0], (RuleListRevealRow{"vendor:a", "p", {"a", "b"}}));
  EXPECT_EQ(reveal[1], (RuleListRevealRow{"user:c", std::nullopt, {"c"}}));
  EXPECT_EQ(reveal[2], (RuleListRevealRow{"vendor:d", "p", {"d"}}));
  // Counts only this run: a and b give 2 of 2, and d in the other run of the same pack is not
  // included.
  EXPECT_EQ(SwitchStateOf(*rows[0].group()), (GroupSwitchState{2, 2}));
}

TEST(RuleListRowsTest, HeaderSummaryFallsBackToTheRunThenToTheKey) {
  const std::string key = "user:0123456789abcdef";
  // The given summary disagrees with the run on its label and its counts, 9 against 2 members, so
  // the label shows which of the two sources was used.
  std::map<std::string, UserGroupSummary> given{{key, UserGroupSummary{key, "Given", 9, 9, std::nullopt}}};
  // The second rule is switched off, which is where the 1 in the computed summary below comes
  // from: two members, one on. Both deny, so there is a common action.
  std::vector<FileRule> run = {F("a", key, "Work"), F("b", key, "Work", false)};
  EXPECT_EQ(UserRuleGroups::summaryFor(key, given, run).label, "Given");
  UserGroupSummary own = UserRuleGroups::summaryFor(key, {}, run);
  EXPECT_EQ(own, (UserGroupSummary{key, "Work", 2, 1, RuleActionChoice::deny}));
  // A run without labels is not a group of its own; the key stands in for the label.
  std::vector<FileRule> unlabelled = {F("x", key, std::nullopt, true, RuleAction::allow, true), F("y")};
  UserGroupSummary fallback = UserRuleGroups::summaryFor(key, {}, unlabelled);
  EXPECT_EQ(fallback.label, key);
  // The second rule carries no key at all and is still counted: the summary takes the run as it is
  // handed over and does not filter it by key.
  EXPECT_EQ(fallback.memberCount, 2);
  EXPECT_FALSE(fallback.action);  // allow and deny: mixed
  // An empty run has no first rule to take a label from, and must fall through to the key rather
  // than fail.
  EXPECT_EQ(UserRuleGroups::summaryFor(key, {}, std::vector<FileRule>{}).label, key);
}

TEST(GroupRowHitStateTest, DimsRowsBeforeTheHitAndMembersBeforeTheHitMember) {
  const std::vector<std::string> abcd = {"a", "b", "c", "d"};
  // The arguments are this row's position, the position of the row that was hit, the member ids
  // and the rule that was hit. Without a hit row nothing dims, even though a rule id is given.
  GroupRowHitState none = GroupRowHitState::make(0, std::nullopt, abcd, "c");
  EXPECT_EQ(none, (GroupRowHitState{false, {false, false, false, false}, std::nullopt}));
  EXPECT_TRUE(GroupRowHitState::make(0, std::nullopt, {}, std::nullopt).memberDimmed.empty());
  // Row 2 comes before the hit in row 5, so the row and its four members are all dimmed. Its
  // member "c" has the id of the hit and is still not marked, since the hit lies in another row.
  EXPECT_EQ(GroupRowHitState::make(2, 5, abcd, "c"), (GroupRowHitState{true, {true, true, true, true}, std::nullopt}));
  // A row after the hit is left plain, the same as when there is no hit.
  EXPECT_EQ(GroupRowHitState::make(5, 2, abcd, "c"), none);
  // In the hit row itself the row stays bright and only the members ahead of the hit dim: a and b
  // do, c at index 2 is the hit, and d after it does not.
  EXPECT_EQ(GroupRowHitState::make(5, 5, abcd, "c"), (GroupRowHitState{false, {true, true, false, false}, 2}));
  EXPECT_EQ(GroupRowHitState::make(5, 5, abcd, std::nullopt), none);
  // An id that no member has is treated like a missing one: no member dims and no index is given,
  // where dimming up to an unfound member would have dimmed them all.
  EXPECT_EQ(GroupRowHitState::make(5, 5, abcd, "zz"), none);
  // With "a" at positions 0 and 2 the first one counts, as the first match decides.
  EXPECT_EQ(GroupRowHitState::make(1, 1, {"a", "b", "a"}, "a").hitMemberIndex, 0u);
  GroupRowHitState shortList{false, {true}, std::nullopt};
  // Asking past the end of the list answers no instead of reading out of bounds: the list has one
  // entry and the question is about index 3.
  EXPECT_FALSE(shortList.isMemberDimmed(3));
}

TEST(RuleGroupExpansionTest, ToggleAndRevealOpenOnlyWhatHoldsTheRule) {
  std::set<std::string> empty;
  // Toggling returns a new set and leaves its argument alone; empty is used again further down as
  // an expected value and has to be empty still.
  EXPECT_EQ(RuleGroupExpansion::toggled(empty, "k"), (std::set<std::string>{"k"}));
  EXPECT_EQ(RuleGroupExpansion::toggled(RuleGroupExpansion::toggled({"j"}, "k"), "k"), (std::set<std::string>{"j"}));
  std::vector<FileRule> rules = {F("a"), F("b", "user:0000000000000001", "W"), F("b", "p", "P")};
  // Rule "a" belongs to no group, so there is nothing to open. What was open stays open, since
  // revealing only ever adds here.
  EXPECT_EQ(RuleGroupExpansion::revealing("a", rules, {"j"}), (std::set<std::string>{"j"}));
  EXPECT_EQ(RuleGroupExpansion::revealing("zz", rules, {}), empty);
  // Two rules have the id "b", in different groups. Only the group of the first is opened, so "p"
  // stays closed, and "j" is kept.
  EXPECT_EQ(RuleGroupExpansion::revealing("b", rules, {"j"}), (std::set<std::string>{"j", "user:0000000000000001"}));
}

TEST(RuleListRevealTest, ScrollTargets) {
  // The id "x" is in two rows, alone in the second and inside group H in the fourth, which lets a
  // case below check that the first row wins.
  const std::vector<RuleListRevealRow> rows = {
      {"vendor:g1", "G", {"g1"}},
      {"user:x", std::nullopt, {"x"}},
      {"vendor:m1", "M", {"m1", "m2", "m3", "m4", "m5"}},
      {"vendor:h1", "H", {"h1", "x"}},
  };
  using S = RuleListRevealState;
  using T = RuleListScrollTarget;
  // The target comes from the change between two states, each made of the open groups and the
  // highlighted rule, so a case needs both.
  struct Case {
    const char* name;
    S from, to;
    std::optional<T> expected;
  };
  // An open group scrolls to the member itself, but a group with one member, or a closed one,
  // scrolls to the row's own id. An unknown, unchanged or cleared highlight scrolls nowhere. With
  // no highlight, collapsing the first group brings its row back, while collapsing a later one
  // leaves the list where it is.
  const Case cases[] = {
      {"third of five in an open group", {{"M"}, {}}, {{"M"}, "m3"}, T{"vendor:m1", 0.5, 0.5}},
      {"only member of an open group", {{}, {}}, {{"G"}, "g1"}, T{"vendor:g1", 0.5, 0.0}},
      {"member of a collapsed group", {{}, {}}, {{}, "m5"}, T{"vendor:m1", 0.5, 0.5}},
      {"first of two rows holding the id", {{}, {}}, {{}, "x"}, T{"user:x", 0.5, 0.5}},
      {"unknown id", {{}, {}}, {{"G"}, "nope"}, std::nullopt},
      {"same highlight again", {{}, "x"}, {{}, "x"}, std::nullopt},
      {"highlight gone", {{}, "x"}, {{}, std::nullopt}, std::nullopt},
      {"first group collapsed", {{"G"}, std::nullopt}, {{}, std::nullopt}, T{"vendor:g1", 0.5, 0.0}},
      {"other group collapsed", {{"M"}, std::nullopt}, {{}, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RuleListReveal::target(rows, c.from, c.to), c.expected);
  }
}

TEST(RuleGroupFieldModelTest, StartingPointsChoicesAndNameErrors) {
  const std::vector<UserGroupRef> groups = {{"user:000000000000000a", "Work"}};
  using Sel = GroupFieldSelection;
  EXPECT_EQ(RuleGroupFieldModel::initialSelection(GroupChoice::existing("user:000000000000000a"), groups),
            Sel::existing("user:000000000000000a"));
  // A group that is no longer in the list cannot be offered, so the field starts at none instead
  // of pointing at a missing entry.
  EXPECT_EQ(RuleGroupFieldModel::initialSelection(GroupChoice::existing("user:gone"), groups), Sel::none());
  EXPECT_EQ(RuleGroupFieldModel::initialSelection(GroupChoice::unchanged(), groups), Sel::none());
  EXPECT_EQ(RuleGroupFieldModel::initialSelection(GroupChoice::none(), groups), Sel::none());
  // The selection says only that a new group is wanted; the typed name travels separately through
  // initialName, so both are needed to restore the field.
  EXPECT_EQ(RuleGroupFieldModel::initialSelection(GroupChoice::newGroup("N"), groups), Sel::newGroup());
  EXPECT_EQ(RuleGroupFieldModel::initialName(GroupChoice::newGroup("N")), "N");
  EXPECT_EQ(RuleGroupFieldModel::initialName(GroupChoice::existing("k")), "");

  const std::optional<std::string> k = "user:000000000000000a";
  // The last argument is the group the rule is in now. Picking that same group is no change, and
  // so is picking none for a rule without a group. Picking none for a rule that has one is a real
  // change and must come out as none, or the rule would never leave its group.
  EXPECT_EQ(RuleGroupFieldModel::choice(Sel::existing(*k), "", k), GroupChoice::unchanged());
  EXPECT_EQ(RuleGroupFieldModel::choice(Sel::existing("user:g"), "", k), GroupChoice::existing("user:g"));
  EXPECT_EQ(RuleGroupFieldModel::choice(Sel::existing("user:g"), "", std::nullopt), GroupChoice::existing("user:g"));
  EXPECT_EQ(RuleGroupFieldModel::choice(Sel::none(), "", k), GroupChoice::none());
  EXPECT_EQ(RuleGroupFieldModel::choice(Sel::none(), "", std::nullopt), GroupChoice::unchanged());
  // Blanks, tabs and line breaks are cut from both ends before the name becomes a choice.
  EXPECT_EQ(RuleGroupFieldModel::choice(Sel::newGroup(), " \tHome\n ", k), GroupChoice::newGroup("Home"));

  // The names clash although their case differs, and the message quotes the existing group's
  // spelling, "Work", not the one typed.
  std::optional<std::string> clash = RuleGroupFieldModel::nameError(Sel::newGroup(), "work", groups);
  ASSERT_TRUE(clash);
  EXPECT_EQ(*clash, "A group named \u201CWork\u201D already exists on this tab.");
  // The same clashing name is no error while another entry is selected, since it would not be
  // used.
  EXPECT_FALSE(RuleGroupFieldModel::nameError(Sel::none(), "work", groups));
  EXPECT_TRUE(RuleGroupFieldModel::showsNameError(clash, "work"));
  // A field holding only a blank shows no message, whatever nameError has to say about it.
  EXPECT_FALSE(RuleGroupFieldModel::showsNameError(RuleGroupFieldModel::nameError(Sel::newGroup(), " ", groups), " "));
}

TEST(LocalPolicyEmptyStateTest, CardOnlyForAnEmptyListTheUserMayNotFill) {
  ModeCapabilities team;
  team.edition = Edition::team;
  ModeCapabilities editing;
  editing.edition = Edition::personal;
  editing.canEditDenyRules = true;
  // The first argument says whether there are rules. Existing rules are shown as a table even to a
  // user who may not edit; the card appears only when the list is empty and editing is not
  // allowed, and an empty list that may be edited stays a list.
  EXPECT_EQ(LocalPolicyEmptyState::bodyFor(false, team), RuleListBody::emptyStateCard);
  EXPECT_EQ(LocalPolicyEmptyState::bodyFor(true, team), RuleListBody::table);
  EXPECT_EQ(LocalPolicyEmptyState::bodyFor(false, editing), RuleListBody::emptyList);
  EXPECT_EQ(LocalPolicyEmptyState::title(Edition::team), "Managed by your administrator");
  EXPECT_EQ(LocalPolicyEmptyState::title(Edition::personal), "Local policy unavailable");
  // Before the edition is known the texts speak of waiting, so that neither the administrator nor
  // an unreachable daemon is named too early.
  EXPECT_EQ(LocalPolicyEmptyState::title(Edition::unknown), "Loading local policy\u2026");
  EXPECT_EQ(LocalPolicyEmptyState::text(Edition::unknown), "Waiting for the daemon to report device status\u2026");
  EXPECT_EQ(LocalPolicyEmptyState::text(Edition::personal),
            "The daemon is unreachable. Local rule authoring will be available again once the daemon is running.");
}

}  // namespace
}  // namespace vantorell::menu
