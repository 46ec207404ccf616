// The form state of the file, process and group name dialogs: which input
// enables the primary button, and the rule or name a confirm hands back.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/RuleDialogForms.h"
#include "VantorellMenu/Models/UserRuleGroups.h"
#include "VantorellMenu/Utilities/UnicodeText.h"

namespace vantorell::menu {
namespace {

// Exercises the three dialog forms as plain values: a test makes a form from nothing, from a
// suggested rule or from a stored one, sets its fields as the controls would, and reads what build
// or confirmedName hands back. The flag passed to make separates the two paths of the rule forms.
// An add takes its id from the source given to build and comes out enabled and without a group,
// while an edit hands back the stored id, enabled flag and group. The id source is a constant, so
// comparing with "fresh" tells a new id from a kept one.
const RuleIdSource kFreshId = [] { return std::string("fresh"); };

TEST(RuleDialogBlanks, TrimsSpacesTabsAndSpaceSeparatorsButKeepsLineBreaks) {
  EXPECT_EQ(TrimmedBlanks(" \t\u00A0\u3000/a b\u2009 "), "/a b");
  EXPECT_EQ(TrimmedBlanks("\n/a\n"), "\n/a\n");
  EXPECT_EQ(TrimmedBlanks(" \t "), "");
}

TEST(FileRuleFormTest, PathEnablesAddOnlyFromThreeCharactersStartingAtSlash) {
  struct Case {
    const char* path;
    bool enabled;
  };
  // The check reads the text as typed, not trimmed: " /ab" fails on its leading space, and "/  "
  // passes because its blanks count towards the three. Length is in characters, not bytes: "/é"
  // takes at least three bytes in UTF-8 but is two characters, so it fails.
  for (Case c : {Case{"/ab", true}, Case{"/a", false}, Case{"abc", false}, Case{" /ab", false},
                 Case{"/ab  ", true}, Case{"/  ", true}, Case{"", false}, Case{"/é", false}, Case{"/éé", true}}) {
    FileRuleForm f = FileRuleForm::make(std::nullopt, false, 2, RuleActionChoice::deny);
    f.path = c.path;
    EXPECT_EQ(f.pathAcceptable(), c.enabled) << "'" << c.path << "'";
  }
}

TEST(FileRuleFormTest, PlainAddBuildsAFreshEnabledRuleFromTheResolvedPair) {
  FileRuleForm f = FileRuleForm::make(std::nullopt, false, 1, RuleActionChoice::log);
  EXPECT_EQ(f.title(), "Add file rule");
  EXPECT_EQ(f.primaryTitle(), "Add rule");
  EXPECT_EQ(f.hint(), "Examples: /Users/<you>/personal/**, /Users/<you>/.aws/credentials");
  EXPECT_EQ(f.operation, FileOperation::any);
  f.path = "\t/Users/a/x  ";
  struct Case {
    RuleActionChoice choice;
    RuleAction action;
    bool noEvent;
  };
  // Allow and log both store RuleAction::allow, and only noEvent tells them apart. One form is
  // reused for all three choices, so build has to work the pair out from the current choice each
  // time.
  for (Case c : {Case{RuleActionChoice::allow, RuleAction::allow, true}, Case{RuleActionChoice::log, RuleAction::allow, false},
                 Case{RuleActionChoice::deny, RuleAction::deny, false}}) {
    f.choice = c.choice;
    FileRule r = f.build(kFreshId);
    EXPECT_EQ(r.id, "fresh");
    EXPECT_EQ(r.path, "/Users/a/x");
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(r.noEvent, c.noEvent);
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.vendorGroup || r.vendorGroupLabel);
  }
  // rfind with position 0 can match only at the start, so a result of 0 means the hint opens with
  // this text. The third argument is 2 here; with 1, above, the hint is the examples alone.
  EXPECT_EQ(FileRuleForm::make(std::nullopt, false, 2, RuleActionChoice::deny).hint().rfind("* = one folder, ** = any depth. ", 0),
            0u);
}

TEST(FileRuleFormTest, EditKeepsIdentityAndTheStoredPairWhileItsChoiceStays) {
  FileRule stored;
  stored.id = "f9";
  stored.path = "/Users/a/.ssh/**";
  stored.operation = FileOperation::read;
  stored.action = RuleAction::deny;
  stored.noEvent = true;  // the one pair the control cannot show
  stored.enabled = false;
  stored.vendorGroup = "acme";
  stored.vendorGroupLabel = "Acme";
  // The last argument is only the choice for a form that starts without a rule: the stored deny
  // wins over the allow passed here.
  FileRuleForm f = FileRuleForm::make(stored, true, 2, RuleActionChoice::allow);
  EXPECT_EQ(f.title(), "Edit file rule");
  EXPECT_EQ(f.primaryTitle(), "Save changes");
  EXPECT_EQ(f.choice, RuleActionChoice::deny);
  EXPECT_EQ(f.build(kFreshId), stored);  // untouched edit gives the stored rule back

  f.choice = RuleActionChoice::log;
  FileRule logged = f.build(kFreshId);
  EXPECT_EQ(logged.action, RuleAction::allow);
  EXPECT_FALSE(logged.noEvent);
  // Deriving deny afresh would give noEvent false, as in the add test, so the form must still hold
  // the stored pair after the detour through log.
  f.choice = RuleActionChoice::deny;  // and back: the stored pair returns
  FileRule back = f.build(kFreshId);
  EXPECT_TRUE(back.noEvent);
  EXPECT_EQ(back.id, "f9");
  EXPECT_FALSE(back.enabled);
  EXPECT_EQ(back.vendorGroup, "acme");
}

TEST(FileRuleFormTest, PrefilledAddOnlyFillsTheFields) {
  FileRule suggested;
  suggested.id = "s1";
  suggested.path = "/tmp/x/**";
  suggested.operation = FileOperation::modify;
  suggested.action = RuleAction::allow;
  suggested.noEvent = false;
  suggested.enabled = false;
  suggested.vendorGroup = "acme";
  suggested.vendorGroupLabel = "Acme";
  FileRuleForm f = FileRuleForm::make(suggested, false, 2, RuleActionChoice::deny);
  // An allow that still records an event reads as log, whatever default was passed to make.
  EXPECT_EQ(f.choice, RuleActionChoice::log);
  FileRule r = f.build(kFreshId);
  EXPECT_EQ(r.id, "fresh");
  EXPECT_EQ(r.path, "/tmp/x/**");
  EXPECT_EQ(r.operation, FileOperation::modify);
  EXPECT_TRUE(r.enabled);
  EXPECT_FALSE(r.vendorGroup || r.vendorGroupLabel);
}

TEST(ProcessRuleFormTest, AddTrimsTextsDropsAnEmptyArgvAndTakesTheAgent) {
  ProcessRuleForm f = ProcessRuleForm::make(std::nullopt, false, RuleActionChoice::deny);
  EXPECT_EQ(f.title(), "Add process rule");
  EXPECT_FALSE(f.appAcceptable());
  f.app = " ";
  EXPECT_TRUE(f.appAcceptable());  // a lone blank enables; the row then flags it
  EXPECT_EQ(f.build(kFreshId).app, "");
  f.app = "\u00A0curl\t";
  // A pattern of blanks only must become an absent argvPattern, not an empty string.
  f.argvPattern = "  ";
  ProcessRule r = f.build(kFreshId);
  EXPECT_EQ(r.id, "fresh");
  EXPECT_EQ(r.agent, "*");
  EXPECT_EQ(r.app, "curl");
  EXPECT_FALSE(r.argvPattern);
  EXPECT_EQ(r.action, RuleAction::deny);
  EXPECT_FALSE(r.noEvent);
  EXPECT_TRUE(r.enabled);
  f.argvPattern = " push origin ";
  EXPECT_EQ(f.build(kFreshId).argvPattern, "push origin");

  ProcessRule suggested;
  suggested.id = "s1";
  suggested.agent = " claude ";
  suggested.app = "git";
  suggested.vendorGroup = "acme";
  suggested.vendorGroupLabel = "Acme";
  ProcessRule fromPrefill = ProcessRuleForm::make(suggested, false, RuleActionChoice::deny).build(kFreshId);
  EXPECT_EQ(fromPrefill.id, "fresh");
  EXPECT_EQ(fromPrefill.agent, "claude");
  EXPECT_FALSE(fromPrefill.vendorGroup);
}

TEST(ProcessRuleFormTest, EditKeepsIdAgentFlagsAndGroupAndCanClearTheArgv) {
  ProcessRule stored;
  stored.id = "p3";
  stored.agent = "codex";
  stored.app = "rm";
  stored.action = RuleAction::deny;
  stored.noEvent = true;
  stored.enabled = false;
  stored.vendorGroup = "user:00112233aabbccdd";
  stored.vendorGroupLabel = "Work";
  stored.argvPattern = "-rf /";
  ProcessRuleForm f = ProcessRuleForm::make(stored, true, RuleActionChoice::allow);
  EXPECT_EQ(f.title(), "Edit process rule");
  EXPECT_EQ(f.primaryTitle(), "Save changes");
  EXPECT_EQ(f.build(kFreshId), stored);
  f.agentId = "other";  // no control edits it, and an edit never uses it
  // Clearing the text removes the stored pattern, while noEvent stays true because the choice was
  // not touched.
  f.argvPattern = "";
  ProcessRule r = f.build(kFreshId);
  EXPECT_EQ(r.agent, "codex");
  EXPECT_FALSE(r.argvPattern);
  EXPECT_TRUE(r.noEvent);
  EXPECT_EQ(r.vendorGroupLabel, "Work");
}

TEST(GroupNameFormTest, ValidationBlocksConfirmAndOnlyANonBlankNameShowsItsMessage) {
  std::vector<UserGroupRef> groups = {{"user:00112233aabbccdd", "Work"}};
  // The validator captures groups by reference, so the vector has to outlive the form.
  GroupNameForm form{"", [&](const std::string& n) { return UserRuleGroups::nameError(n, groups); }};
  EXPECT_FALSE(form.canConfirm());
  EXPECT_FALSE(form.shownError());
  form.name = "   ";
  EXPECT_FALSE(form.canConfirm());
  EXPECT_FALSE(form.shownError());
  // Names are compared without regard to case, and the message quotes the existing group's
  // spelling, not the typed one.
  form.name = "work";
  EXPECT_FALSE(form.canConfirm());
  EXPECT_EQ(form.shownError(), "A group named \u201CWork\u201D already exists on this tab.");
  // The trailing newline goes too, unlike with TrimmedBlanks, and the double space inside the name
  // is kept.
  form.name = "  my  team \n";
  EXPECT_TRUE(form.canConfirm());
  EXPECT_EQ(form.confirmedName(), "my  team");
}

}  // namespace
}  // namespace vantorell::menu
