// The network tab's headless pieces: the add / edit rule form and its
// destinations editor, what a rule row shows and how its inline editor
// commits, and the test bar's result line.
#include <gtest/gtest.h>

#include <regex>

#include "VantorellMenu/ViewModels/NetworkRuleForm.h"
#include "VantorellMenu/ViewModels/NetworkRuleRowModel.h"
#include "VantorellMenu/ViewModels/NetworkTestResult.h"

namespace vantorell::menu {
namespace {

// The defaults, ports 0 to 0 with any protocol, describe a destination open on every port, so a
// test that passes only a kind and a value leaves ports and protocol unrestricted.
Destination D(DestKind kind, std::string value, int lo = 0, int hi = 0, NetProto proto = NetProto::any) {
  return Destination::make(kind, std::move(value), lo, hi, proto);
}

// With no action given, the rule carries allow with noEvent true, the same pair the form writes
// for its allow choice.
NetworkRule Rule(std::string id, std::vector<Destination> dests, RuleAction action = RuleAction::allow,
                 bool noEvent = true) {
  NetworkRule r;
  r.id = std::move(id);
  r.action = action;
  r.noEvent = noEvent;
  r.destinations = std::move(dests);
  return r;
}

TEST(NetworkRuleForm, AddModeStartsWithOneHostnameOn443AndCannotSubmitUntilFilled) {
  // A null pointer selects add mode; a pointer to a stored rule, as in the later tests, selects
  // edit mode.
  NetworkRuleForm f = NetworkRuleForm::make(nullptr);
  EXPECT_FALSE(f.isEditMode);
  // regex_match must consume the whole string, so an id with anything before the u or after the
  // last four hex digits fails too.
  EXPECT_TRUE(std::regex_match(f.ruleId, std::regex("u[0-9]{13}[0-9A-Fa-f]{4}"))) << f.ruleId;
  EXPECT_TRUE(f.enabled);
  EXPECT_EQ(f.actionChoice, RuleActionChoice::allow);
  // ASSERT stops the test here, because the lines below index the first destination and would read
  // past the end of an empty list.
  ASSERT_EQ(f.destinations.size(), 1u);
  EXPECT_EQ(f.destinations[0].kind, DestKind::host);
  EXPECT_EQ(NetworkRuleForm::portFieldText(f.destinations[0]), "443");
  EXPECT_EQ(f.title(), "Add network rule");
  EXPECT_EQ(f.submitTitle(), "Add rule");
  EXPECT_FALSE(f.ruleIsValid());
  // Errors are keyed by the destination's id, not by its position. at() throws when the entry is
  // absent, which also fails the test.
  EXPECT_EQ(f.perDestinationErrors().at(f.destinations[0].id), "Destination value required");

  f.destinations[0].value = "api.example.com";
  EXPECT_TRUE(f.ruleIsValid());
  f.ruleId = "";
  EXPECT_FALSE(f.ruleIsValid());  // no message shown, only the button
  f.ruleId = "  ";
  EXPECT_TRUE(f.ruleIsValid());  // blanks count as an id
}

TEST(NetworkRuleForm, ActionMappingKeepsTheStoredPairWhileTheChoiceIsTheBaselines) {
  // An edited deny rule with no event survives as long as Deny stays chosen.
  NetworkRule stored = Rule("n1", {D(DestKind::ip, "1.2.3.4")}, RuleAction::deny, true);
  NetworkRuleForm f = NetworkRuleForm::make(&stored);
  EXPECT_EQ(f.actionChoice, RuleActionChoice::deny);
  // The lambda rebuilds the rule on each call, so it reflects whatever actionChoice holds at that
  // moment.
  auto pair = [&] { return std::make_pair(f.buildRule().action, f.buildRule().noEvent); };
  EXPECT_EQ(pair(), std::make_pair(RuleAction::deny, true));
  f.actionChoice = RuleActionChoice::log;
  EXPECT_EQ(pair(), std::make_pair(RuleAction::allow, false));
  // Going back to deny brings back the stored true, not deny's own false. The form therefore has
  // to hold on to the baseline after the user has moved away from it.
  f.actionChoice = RuleActionChoice::deny;
  EXPECT_EQ(pair(), std::make_pair(RuleAction::deny, true));

  // Adding has no baseline: each choice writes its own pair.
  const std::pair<RuleActionChoice, std::pair<RuleAction, bool>> cases[] = {
      {RuleActionChoice::allow, {RuleAction::allow, true}},
      {RuleActionChoice::log, {RuleAction::allow, false}},
      {RuleActionChoice::deny, {RuleAction::deny, false}},
  };
  for (const auto& [choice, want] : cases) {
    EXPECT_EQ(NetworkRuleForm::buildNetworkAction(choice, std::nullopt, std::nullopt), want);
  }
}

TEST(NetworkRuleForm, EditModeKeepsWhatTheDialogCannotShowAndGivesNewRowIdentities) {
  // One destination has a port range and a protocol, the other only defaults, so the round trip
  // through the form covers both shapes.
  NetworkRule stored = Rule("n1", {D(DestKind::cidr, "10.0.0.0/8", 80, 443, NetProto::tcp), D(DestKind::host, "a.b")});
  stored.matchLoopback = true;
  stored.vendorGroup = "user:g1";
  stored.vendorGroupLabel = "Work";
  // Add mode starts enabled, so a stored false shows that the form copies the flag and does not
  // fall back to its own default.
  stored.enabled = false;
  NetworkRuleForm f = NetworkRuleForm::make(&stored);
  EXPECT_EQ(f.title(), "Edit network rule");
  EXPECT_EQ(f.submitTitle(), "Save changes");
  // Form rows get ids of their own, which is why the rebuilt rule is checked below through
  // comparableForDiff.
  EXPECT_NE(f.destinations[0].id, stored.destinations[0].id);
  EXPECT_EQ(f.buildRule().comparableForDiff(), stored.comparableForDiff());
}

TEST(NetworkRuleForm, PortFieldParsesAndValidatesPerRow) {
  NetworkRuleForm f = NetworkRuleForm::make(nullptr);
  // The reference stays usable because this test adds and removes no destination; setPortText
  // changes the element in place and d shows the result.
  Destination& d = f.destinations[0];
  // The value has to be filled first, since an empty one would report its own error in place of
  // each port message.
  d.value = "h";
  struct Case {
    const char* text;
    int lo, hi;
    const char* shown;
    std::optional<std::string> message;
  };
  // Text that cannot be parsed becomes -1/-1 and is shown as "-1", so what was typed is lost:
  // "8000 - 9000" fails on its inner blanks, though " ANY " is accepted with outer ones. Zero
  // means any port only as the pair 0/0, hence the refusal of 0-65535. Out-of-range and inverted
  // numbers are stored as typed and are refused by validation, not by parsing.
  const Case cases[] = {
      {"", 0, 0, "", std::nullopt},
      {" ANY ", 0, 0, "", std::nullopt},
      {"0", 0, 0, "", std::nullopt},
      {"443", 443, 443, "443", std::nullopt},
      {"8000-9000", 8000, 9000, "8000-9000", std::nullopt},
      {"0-65535", 0, 65535, "0-65535", "Mixed-zero port range — use 0/0 for any port or a real range"},
      {"8000 - 9000", -1, -1, "-1", "Port must be in [0, 65535]"},
      {"9000-8000", 9000, 8000, "9000-8000", "Port range is inverted (lo > hi)"},
      {"70000", 70000, 70000, "70000", "Port must be in [0, 65535]"},
      {"-5", -5, -5, "-5", "Port must be in [0, 65535]"},
  };
  for (const Case& c : cases) {
    f.setPortText(d.id, c.text);
    EXPECT_EQ(std::make_pair(d.portLo, d.portHi), std::make_pair(c.lo, c.hi)) << c.text;
    EXPECT_EQ(NetworkRuleForm::portFieldText(d), c.shown) << c.text;
    auto errors = f.perDestinationErrors();
    auto it = errors.find(d.id);
    // A missing map entry is turned into nullopt, so that valid and invalid cases go through the
    // same comparison.
    EXPECT_EQ(it == errors.end() ? std::nullopt : std::optional<std::string>(it->second), c.message) << c.text;
  }
  // An empty value hides the port message until the value is valid.
  d.value = "";
  // The ports still hold -5 from the last case, which alone would give the range message; one
  // destination reports one error, and the value's comes first.
  EXPECT_EQ(f.perDestinationErrors().at(d.id), "Destination value required");
}

TEST(NetworkRuleForm, DestinationsAddAndRemoveButNeverTheLastOne) {
  NetworkRuleForm f = NetworkRuleForm::make(nullptr);
  EXPECT_FALSE(f.canRemoveDestination());
  EXPECT_EQ(f.removeDestinationHelp(), "At least one destination required.");
  // The form itself ignores this call, so the minimum of one holds even if a caller does not ask
  // canRemoveDestination first.
  f.removeDestination(f.destinations[0].id);
  EXPECT_EQ(f.destinations.size(), 1u);

  f.appendDestination();
  ASSERT_EQ(f.destinations.size(), 2u);
  const Destination added = f.destinations[1];
  // An appended row starts at 0/0, any port, unlike the 443 that the first row of a new form gets.
  EXPECT_EQ(std::make_tuple(added.kind, added.value, added.portLo, added.portHi, added.proto),
            std::make_tuple(DestKind::host, std::string(), 0, 0, NetProto::any));
  EXPECT_EQ(f.perDestinationErrors().at(added.id), "Destination value required");
  EXPECT_TRUE(f.canRemoveDestination());
  EXPECT_EQ(f.removeDestinationHelp(), "Remove destination");
  f.destinations[1].value = "kept.example";
  // Removal goes by id. The second row moves into slot 0, and its value shows that the right one
  // was kept.
  f.removeDestination(f.destinations[0].id);
  ASSERT_EQ(f.destinations.size(), 1u);
  EXPECT_EQ(f.destinations[0].value, "kept.example");
}

TEST(NetworkRuleRow, TextsAndWhichControlsExist) {
  EXPECT_EQ(network_row::destSummary({}), "—");
  // Equal port ends collapse to one number, and the protocol is added only when it is not any.
  EXPECT_EQ(network_row::destSummary({D(DestKind::ip, "1.2.3.4", 443, 443, NetProto::tcp)}), "→ 1.2.3.4:443/tcp");
  // Only the first destination is written out; the rest become a count, here 3 - 1 = 2. Ports 0/0
  // read as "any".
  EXPECT_EQ(network_row::destSummary({D(DestKind::cidr, "10.0.0.0/8"), D(DestKind::host, "a", 80, 443),
                                      D(DestKind::host, "b", 0, 0, NetProto::udp)}),
            "→ 10.0.0.0/8:any  · +2 more");
  EXPECT_EQ(network_row::formatDest(D(DestKind::host, "a", 80, 443, NetProto::udp)), "a:80-443/udp");

  struct Case {
    std::vector<Destination> dests;
    bool v6, eligible;
  };
  // Inline editing needs exactly one destination and no IPv6. The last row has no IPv6 and is
  // refused for its count alone, while one IPv6 entry in second place is enough to flag the whole
  // rule.
  const Case cases[] = {
      {{}, false, false},
      {{D(DestKind::cidr, "10.0.0.0/8")}, false, true},
      {{D(DestKind::host, "host:443")}, false, true},  // one colon, no slash: not IPv6
      {{D(DestKind::ip, "fe80::1")}, true, false},
      {{D(DestKind::ip, "::1")}, true, false},
      {{D(DestKind::cidr, "fd00::/8")}, true, false},
      {{D(DestKind::ip, "1.2.3.4"), D(DestKind::ip, "::1")}, true, false},
      {{D(DestKind::ip, "1.2.3.4"), D(DestKind::ip, "5.6.7.8")}, false, false},
  };
  for (const Case& c : cases) {
    NetworkRule r = Rule("n", c.dests);
    EXPECT_EQ(network_row::hasV6(r), c.v6) << network_row::destSummary(c.dests);
    EXPECT_EQ(network_row::isInlineEligible(r, true), c.eligible) << network_row::destSummary(c.dests);
    // A false second argument rules out inline editing for every case, including those that are
    // otherwise eligible.
    EXPECT_FALSE(network_row::isInlineEligible(r, false));
  }

  EXPECT_TRUE(network_row::v6BadgeHelp(true).ends_with(", or delete via the row trash icon."));
  // What works: the file the daemon reads is written only through a save.
  EXPECT_TRUE(network_row::v6BadgeHelp(false).ends_with("bring it back with Import\u2026 and Save & Apply."));
  EXPECT_EQ(network_row::v6BadgeHelp(false).find("local-policy.json"), std::string::npos);
  ModeCapabilities caps;
  // An unknown edition behaves like team and shows the tag; only personal hides it.
  for (auto [edition, shown] : {std::pair{Edition::team, true}, {Edition::unknown, true}, {Edition::personal, false}}) {
    caps.edition = edition;
    EXPECT_EQ(network_row::showsSourceTag(caps, true), shown);
    EXPECT_FALSE(network_row::showsSourceTag(caps, false));
  }
  EXPECT_EQ(network_row::rowError(Rule("n", {D(DestKind::host, "")})), "Destination value required");
  EXPECT_EQ(network_row::rowError(Rule("n", {D(DestKind::host, "a")})), std::nullopt);
}

TEST(NetworkRuleRow, ValueCommitTrimsBlanksAndRefusesIPv6OrNoChange) {
  // The optional separates two outcomes: nullopt means there is nothing to send, while an empty
  // string is a real commit that clears the value. Trimming covers the no-break space and the em
  // space as well as ASCII blanks, and it happens before the comparison, so " a.com " counts as
  // unchanged.
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"a.com", "  b.com\t", "b.com"},
      {"a.com", "\u00A0b.com\u2003", "b.com"},
      {"a.com", " a.com ", std::nullopt},
      {"a.com", " fe80::1 ", std::nullopt},
      {"a.com", "", ""},
  };
  for (const auto& [current, draft, want] : cases) {
    EXPECT_EQ(network_row::sanitizedValueCommit(current, draft), want) << draft;
  }
}

TEST(NetworkRuleRow, ActionMenuAndDestinationEditsOnlyTouchOneNonIPv6Destination) {
  NetworkRule r = Rule("n", {D(DestKind::ip, "1.2.3.4")}, RuleAction::deny, false);
  // setAction returns a mutation that is then applied to the rule. It sets both fields from the
  // choice alone, with no baseline as in the edit form. The rule starts as deny, so the first step
  // is a visible change.
  network_row::setAction(RuleActionChoice::allow)(r);
  EXPECT_EQ(std::make_pair(r.action, r.noEvent), std::make_pair(RuleAction::allow, true));
  network_row::setAction(RuleActionChoice::log)(r);
  EXPECT_EQ(std::make_pair(r.action, r.noEvent), std::make_pair(RuleAction::allow, false));
  network_row::setAction(RuleActionChoice::deny)(r);
  EXPECT_EQ(std::make_pair(r.action, r.noEvent), std::make_pair(RuleAction::deny, false));

  auto setKind = [](Destination& d) { d.kind = DestKind::cidr; };
  network_row::destEdit(r, setKind);
  EXPECT_EQ(r.destinations[0].kind, DestKind::cidr);
  NetworkRule two = Rule("n", {D(DestKind::ip, "1.2.3.4"), D(DestKind::ip, "5.6.7.8")});
  NetworkRule v6 = Rule("n", {D(DestKind::ip, "::1")});
  // Whole copies are compared afterwards, so a change to any compared field would show, not just
  // one to the kind that setKind writes.
  const NetworkRule twoBefore = two, v6Before = v6;
  network_row::destEdit(two, setKind);
  network_row::destEdit(v6, setKind);
  EXPECT_EQ(two, twoBefore);
  EXPECT_EQ(v6, v6Before);
}

// The row's inline editor over a rule the test updates as the list would.
class InlineEditing : public ::testing::Test {
 protected:
  // The two callbacks play the list's part. The first applies the mutation and hands the changed
  // rule back through ruleChanged, which is how the drafts get refreshed; the second records the
  // requested row and reports whether this one is still being edited. Both run synchronously,
  // inside the editor call that triggers them. An empty id compares unequal to "user:n1" and so
  // ends edit mode.
  InlineEditing()
      : rule_(Rule("n1", {D(DestKind::host, "a.com", 443, 443)})),
        editor_(rule_, {[this](const std::string& id, network_row::Mutation m) {
                          // Mutations name the rule by its bare id, whereas the editing row is
                          // identified with the "user:" prefix.
                          EXPECT_EQ(id, "n1");
                          ++edits_;
                          m(rule_);
                          editor_.ruleChanged(rule_);
                        },
                        [this](std::optional<std::string> id) {
                          editingRowID_ = id;
                          editor_.editingRowChanged(id == "user:n1");
                        }}) {}

  void enter() {
    editingRowID_ = "user:n1";
    editor_.editingRowChanged(true);
  }

  using Field = NetworkRuleInlineEditor::Field;
  // Members are initialised in declaration order: rule_ must come before editor_, which is built
  // from it. The counter and row id follow editor_, so the callbacks may not run during its
  // construction.
  NetworkRule rule_;
  NetworkRuleInlineEditor editor_;
  int edits_ = 0;
  std::optional<std::string> editingRowID_;
};

TEST_F(InlineEditing, EnteringOpensTheValueFieldWithFocusAndReturnCommitsTrimmed) {
  enter();
  EXPECT_TRUE(editor_.editingValue());
  EXPECT_EQ(editor_.focused(), Field::value);
  EXPECT_EQ(editor_.draftValue(), "a.com");
  // The port draft is filled on entry as well, although only the value field opens.
  EXPECT_EQ(editor_.draftPorts(), "443");
  editor_.setDraft(Field::value, "  b.com ");
  editor_.returnPressed(Field::value);
  EXPECT_EQ(rule_.destinations[0].value, "b.com");
  EXPECT_FALSE(editor_.editingValue());
  EXPECT_EQ(editor_.focused(), std::nullopt);
  EXPECT_EQ(editingRowID_, "user:n1");  // the row stays in edit mode
  editor_.focusChanged(std::nullopt);   // the field going away commits nothing more
  EXPECT_EQ(edits_, 1);
}

TEST_F(InlineEditing, UnchangedOrIPv6ValuesSendNothingAndResetTheDraft) {
  enter();
  for (const char* draft : {" a.com ", "::1"}) {
    editor_.setDraft(Field::value, draft);
    editor_.returnPressed(Field::value);
    EXPECT_EQ(editor_.draftValue(), "a.com") << draft;
    // Return closed the field, so it is reopened for the next draft; the last pass leaves it open
    // for the clearing step below.
    editor_.clickLabel(Field::value);
  }
  EXPECT_EQ(edits_, 0);
  // Clearing the field commits the empty value; the rule turns invalid.
  editor_.setDraft(Field::value, "");
  // This judges the draft before anything is sent; the rule itself still holds "a.com" here.
  EXPECT_TRUE(editor_.draftInvalid(Field::value));
  editor_.returnPressed(Field::value);
  EXPECT_EQ(network_row::rowError(rule_), "Destination value required");
}

TEST_F(InlineEditing, PortsAlwaysCommitTheirParseEvenUnchanged) {
  enter();
  const std::tuple<const char*, int, int> cases[] = {
      {"", 0, 0}, {"aNy", 0, 0}, {"443", 443, 443}, {"80-443", 80, 443}, {"abc", -1, -1}};
  int sent = 0;
  for (const auto& [text, lo, hi] : cases) {
    // On the first pass this also closes the value field that enter() opened. Its draft is
    // unchanged and sends nothing, otherwise the edit count below would be one too high.
    editor_.clickLabel(Field::ports);
    EXPECT_EQ(editor_.focused(), Field::ports);
    editor_.setDraft(Field::ports, text);
    editor_.returnPressed(Field::ports);
    EXPECT_EQ(std::make_pair(rule_.destinations[0].portLo, rule_.destinations[0].portHi), std::make_pair(lo, hi));
    // The "aNy" case parses to the same 0/0 that the empty text just stored, and still counts as
    // an edit.
    EXPECT_EQ(edits_, ++sent);
  }
  // The draft is refilled from the stored -1/-1, so the typed "abc" is gone.
  EXPECT_EQ(editor_.draftPorts(), "-1");
  editor_.clickLabel(Field::ports);
  editor_.returnPressed(Field::ports);  // unchanged, still sent
  EXPECT_EQ(edits_, sent + 1);
}

TEST_F(InlineEditing, ClickingTheOtherLabelCommitsAndClosesTheOpenField) {
  enter();
  editor_.setDraft(Field::value, "c.com");
  // One click does three things: it commits the value draft, closes that field and opens the ports
  // with focus.
  editor_.clickLabel(Field::ports);
  EXPECT_EQ(rule_.destinations[0].value, "c.com");
  EXPECT_FALSE(editor_.editingValue());
  EXPECT_TRUE(editor_.editingPorts());
  EXPECT_EQ(editor_.focused(), Field::ports);
}

TEST_F(InlineEditing, EscapeCommitsThenLeavesEditMode) {
  enter();
  editor_.setDraft(Field::value, "d.com");
  // Escape does not discard the draft. The commit goes out first, then the row id is cleared, and
  // the single edit counted below shows that leaving edit mode does not commit again.
  editor_.escapePressed(Field::value);
  EXPECT_EQ(rule_.destinations[0].value, "d.com");
  EXPECT_EQ(editingRowID_, std::nullopt);
  EXPECT_FALSE(editor_.editingValue());
  EXPECT_EQ(editor_.focused(), std::nullopt);
  EXPECT_EQ(edits_, 1);
}

TEST_F(InlineEditing, AnOutsideChangeKeepsTheFocusedDraftAndRefreshesTheOther) {
  enter();
  editor_.setDraft(Field::value, "typing");
  // The change is made on a copy and passed straight to ruleChanged, as if it came from elsewhere,
  // without going through the edit callback.
  NetworkRule outside = rule_;
  outside.destinations[0].value = "x.com";
  outside.destinations[0].portLo = outside.destinations[0].portHi = 8080;
  editor_.ruleChanged(outside);
  // Refreshing the focused field would wipe what the user is typing; the ports field has no focus,
  // so its draft moves from 443 to 8080.
  EXPECT_EQ(editor_.draftValue(), "typing");
  EXPECT_EQ(editor_.draftPorts(), "8080");
}

TEST(NetworkTestResult, WhatTheBarShows) {
  EXPECT_EQ(NetworkTestResult::make("", std::nullopt).kind, NetworkTestResult::Kind::nothing);
  // Blanks count as input here: only a truly empty string shows nothing, while two spaces without
  // a hit report no match.
  EXPECT_EQ(NetworkTestResult::make("  ", std::nullopt).kind, NetworkTestResult::Kind::noMatch);

  // The hit's index is zero-based and the label counts from one, so 0 gives "#1" and 2 below gives
  // "#3". The last flag picks between approximate, which comes with a help text, and simulated,
  // which has none.
  NetworkTestResult approx = NetworkTestResult::make("a.com:443", PolicyTestSimulator::NetHit{0, "n1", RuleAction::allow, true});
  EXPECT_EQ(approx.ruleNumber, "#1");
  EXPECT_EQ(approx.actionText, "allow");
  EXPECT_EQ(approx.fidelity, "(approximate)");
  EXPECT_TRUE(approx.fidelityHelp.starts_with("Approximate — daemon resolves hostnames"));
  NetworkTestResult sim = NetworkTestResult::make("10.1.2.3", PolicyTestSimulator::NetHit{2, "n3", RuleAction::deny, false});
  EXPECT_EQ(std::make_tuple(sim.ruleNumber, sim.actionText, sim.fidelity, sim.fidelityHelp),
            std::make_tuple(std::string("#3"), std::string("deny"), std::string("(simulated)"), std::string()));
}

}  // namespace
}  // namespace vantorell::menu
