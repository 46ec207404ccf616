// The policy view model's draft edits: the one entry every edit passes
// through, rule edits, vendor packs and candidates, submission into user
// groups and smart-optimise rules. A FakeDaemon serves the live policy.
#include <gtest/gtest.h>

#include "VantorellMenu/ViewModels/PolicyViewModel.h"
#include "support/DaemonScene.h"
#include "support/FakeAuthorizationServices.h"
#include "support/PolicyScene.h"

namespace vantorell::menu {
namespace {

using testing::PolicyScene;
using testing::WaitFor;

// The path is made from the id, so F("a") has the path "/a" and rules with different ids differ in
// their paths too.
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

// Turns a list into its ids, so that order, duplicates and missing rules can be checked in one
// comparison.
std::vector<std::string> Ids(const std::vector<FileRule>& rules) {
  std::vector<std::string> out;
  for (const FileRule& r : rules) out.push_back(r.id);
  return out;
}

// A view model whose live policy is `live`, at `version`.
class Loaded {
 public:
  // Serves the policy as JSON from a fake daemon and waits for the first refresh, so a test starts
  // with the live policy in place. EXPECT is used because gtest's ASSERT returns a value-less
  // result, which a constructor can't do.
  explicit Loaded(const LocalPolicy& live, int64_t version = 7)
      : scene_(version, live.toJson()),
        vm_(PolicyViewModel::Options{scene_.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}}) {
    bool done = false;
    vm_.refresh([&] { done = true; });
    EXPECT_TRUE(WaitFor([&] { return done; }));
  }
  PolicyViewModel& vm() { return vm_; }
  // Reads the list as the user would see it: the live rules at first, the draft's once an edit was
  // accepted. Tests call it again after each edit.
  const std::vector<FileRule>& files() { return vm_.displayed()->fileRules; }
  // "none" stands for no error, so a test can compare one string in both cases.
  std::string error() const { return vm_.lastError() ? vm_.lastError()->message : "none"; }

 private:
  // Declared before the view model, which needs its socket path when it is constructed. It is also
  // destroyed after it, so the daemon is there for as long as the view model is.
  PolicyScene scene_;
  PolicyViewModel vm_;
};

LocalPolicy WithFiles(std::vector<FileRule> rules) {
  LocalPolicy p;
  p.fileRules = std::move(rules);
  return p;
}

// --- Draft change count ------------------------------------------------------

int Count(const LocalPolicy& live, const LocalPolicy& draft) {
  // A rule is incomplete here when its path is empty.
  return PolicyDraft{draft, 0}.pendingChangeCount(
      live, [](const ProcessRule&) { return false; }, [](const FileRule& r) { return r.path.empty(); },
      [](const NetworkRule&) { return false; });
}

TEST(PolicyDraft, CountsAddedRemovedAndChangedRulesByIdIgnoringOrderAndIncompleteRules) {
  LocalPolicy live;
  live.fileRules = {F("a"), F("b"), F("f1")};
  // Applies one change to a fresh copy of the live policy, so the cases don't build on each other.
  auto edited = [&](auto change) {
    LocalPolicy d = live;
    change(d);
    return d;
  };
  EXPECT_EQ(Count(live, live), 0);
  // The same rules in another order count as no change.
  EXPECT_EQ(Count(live, edited([](LocalPolicy& d) { std::swap(d.fileRules[0], d.fileRules[2]); })), 0);
  EXPECT_EQ(Count(live, edited([](LocalPolicy& d) { d.fileRules[0].enabled = false; })), 1);
  // Rules are matched by id, so a new id counts twice: "a" was removed and "z" was added.
  EXPECT_EQ(Count(live, edited([](LocalPolicy& d) { d.fileRules[0].id = "z"; })), 2);
  // A rule that is new and still incomplete isn't counted yet.
  EXPECT_EQ(Count(live, edited([](LocalPolicy& d) { d.fileRules.push_back(F("new")); d.fileRules.back().path = ""; })), 0);
  EXPECT_EQ(Count(live, edited([](LocalPolicy& d) { d.fileRules[2].path = ""; })), 1);  // f1 now incomplete: removed
  // A second "b" with a group is put in front of the unchanged one. The repeated id makes one
  // change, not two.
  EXPECT_EQ(Count(live, edited([](LocalPolicy& d) { d.fileRules.insert(d.fileRules.begin(), F("b", "g", "G")); })), 1);
  // A tool switched off is a change as much as a rule is.
  EXPECT_EQ(Count(live, edited([](LocalPolicy& d) { d.agents.push_back(LocalAgent{"tool", {}, false, {}}); })), 1);

  LocalPolicy netLive;
  NetworkRule n;
  n.id = "n";
  n.destinations = {Destination::make(DestKind::host, "a.example", 443, 443, NetProto::tcp),
                    Destination::make(DestKind::ip, "10.0.0.1", 0, 0, NetProto::any)};
  netLive.networkRules = {n};
  LocalPolicy netDraft = netLive;
  for (Destination& d : netDraft.networkRules[0].destinations) {
    // Makes each destination again from its own values, so nothing but its identity can differ
    // from the live one.
    d = Destination::make(d.kind, d.value, d.portLo, d.portHi, d.proto);
  }
  EXPECT_EQ(Count(netLive, netDraft), 0);  // fresh destination identities only
  // Inside a rule the order of destinations does count, unlike the order of the rules in their
  // list.
  std::swap(netDraft.networkRules[0].destinations[0], netDraft.networkRules[0].destinations[1]);
  EXPECT_EQ(Count(netLive, netDraft), 1);
}

// --- Rule edits --------------------------------------------------------------

TEST(PolicyEdits, FirstEditStartsTheDraftAtTheLiveVersionAndLaterEditsKeepIt) {
  Loaded l(WithFiles({F("a"), F("b")}));
  PolicyViewModel& vm = l.vm();
  ASSERT_TRUE(vm.addDenyFile(F("c")));
  EXPECT_EQ(Ids(l.files()), (std::vector<std::string>{"a", "b", "c"}));
  // 7 is the version that Loaded serves by default, and the draft keeps it as its baseline.
  EXPECT_EQ(vm.draft()->baselineVersion, 7);
  EXPECT_EQ(vm.liveCachedAtBaseline(), *vm.localPolicy());
  ASSERT_TRUE(vm.addManyDeniesFile({F("d"), F("e")}));
  // An id already in use is accepted here. The list is now a, b, c, d, e, a, with the second "a"
  // at index 5.
  ASSERT_TRUE(vm.addDenyFile(F("a")));
  ASSERT_TRUE(vm.setEnabledFile("a", false));
  EXPECT_FALSE(l.files()[0].enabled);
  EXPECT_TRUE(l.files()[5].enabled);  // only the first rule of that id
  // Deleting removes both rules with this id, whereas switching off changed only the first.
  ASSERT_TRUE(vm.deleteFile("a"));
  EXPECT_EQ(Ids(l.files()), (std::vector<std::string>{"b", "c", "d", "e"}));
  ASSERT_TRUE(vm.mutateFileRule("c", [](FileRule& r) { r.path = "/cc"; }));
  EXPECT_EQ(l.files()[1].path, "/cc");
  EXPECT_EQ(vm.draft()->baselineVersion, 7);

  vm.discardDraft();
  // No network rule has this id. The edit is accepted even so and leaves a draft equal to the live
  // policy, with a change count of 0.
  ASSERT_TRUE(vm.mutateNetworkRule("nothing", [](NetworkRule& r) { r.enabled = false; }));
  EXPECT_TRUE(vm.isDirty());  // an accepted edit always leaves a draft
  EXPECT_EQ(vm.pendingChangeCount(), 0);
  vm.discardDraft();
  // Moving the first rule to its own place is the same case: nothing changes, but there is a
  // draft.
  ASSERT_TRUE(vm.moveFileRule({0}, 0));
  EXPECT_TRUE(vm.isDirty());
}

TEST(PolicyEdits, AgentEditsMatchNamesInAnyCase) {
  LocalPolicy live;
  // Two entries that differ only in case, to show which edits touch the first match and which
  // touch both.
  live.agents = {LocalAgent{"MyTool", std::string("Mine"), true, std::nullopt}, LocalAgent{"mytool", {}, true, {}}};
  Loaded l(live);
  PolicyViewModel& vm = l.vm();
  // Removing an unknown agent is refused without starting a draft, unlike a change to an unknown
  // rule.
  EXPECT_FALSE(vm.removeAgent("other"));
  EXPECT_FALSE(vm.isDirty());
  // The name is trimmed of spaces and line breaks at both ends before it is stored.
  ASSERT_TRUE(vm.renameAgent("MYTOOL", std::string("  New name\n")));
  EXPECT_EQ(vm.displayed()->agents[0].displayName, "New name");
  // A name of nothing but spaces clears the display name instead of storing an empty one.
  ASSERT_TRUE(vm.renameAgent("mytool", std::string("   ")));
  EXPECT_FALSE(vm.displayed()->agents[0].displayName);
  // Only the first match is switched; the second entry stays enabled.
  ASSERT_TRUE(vm.setUserAgentEnabled("MyTool", false));
  EXPECT_FALSE(vm.displayed()->agents[0].enabled);
  EXPECT_TRUE(vm.displayed()->agents[1].enabled);
  // Removing takes out both spellings, so no agents are left.
  ASSERT_TRUE(vm.removeAgent("MYTOOL"));
  EXPECT_TRUE(vm.displayed()->agents.empty());
  // Switching tracking off is stored as a disabled agent entry, and doing it twice still leaves
  // one entry.
  ASSERT_TRUE(vm.setVendorTracking("builtin", false));
  ASSERT_TRUE(vm.setVendorTracking("builtin", false));
  ASSERT_EQ(vm.displayed()->agents.size(), 1u);
  EXPECT_FALSE(vm.displayed()->agents[0].enabled);
  // Switching it on again removes that entry instead of enabling it; the name matches in another
  // case here too.
  ASSERT_TRUE(vm.setVendorTracking("BUILTIN", true));
  EXPECT_TRUE(vm.displayed()->agents.empty());
}

// --- Vendor packs and candidate edits -----------------------------------------

TEST(PolicyEdits, CustomizeCopiesThePackAboveItIntoANewUserGroup) {
  std::vector<FileRule> rules = {F("r0"), F("r1"), F("r2"), F("r3"), F("p1", "pack", "Dev tools"),
                                 F("p2", "pack", "Dev tools"), F("p3", "pack", "Dev tools"), F("r7")};
  // One pack rule is disabled and another one allows, so the loop below can tell whether the
  // copies take over these fields or get defaults.
  rules[5].enabled = false;
  rules[6].action = RuleAction::allow;
  Loaded l(WithFiles(rules));
  PolicyViewModel& vm = l.vm();
  // The run is named by the id of a rule in it, here its first.
  ASSERT_TRUE(vm.cloneExpandVendorFile(VendorRunRef{"p1"}));
  // Eight rules plus three copies. The copies take indexes 4 to 6 and the pack moves down to 7 to
  // 9, hence the i + 3 below.
  ASSERT_EQ(l.files().size(), 11u);
  const std::string key = *l.files()[4].vendorGroup;
  EXPECT_TRUE(IsUserGroupKey(key));
  // "user:" is 5 characters, followed by 16 more, as in the fixed keys of the tests further down.
  EXPECT_EQ(key.size(), 21u);
  for (size_t i = 4; i < 7; ++i) {
    const FileRule& copy = l.files()[i];
    const FileRule& pack = l.files()[i + 3];
    EXPECT_NE(copy.id, pack.id);
    EXPECT_EQ(copy.vendorGroup, key);
    EXPECT_EQ(copy.vendorGroupLabel, "Dev tools (custom)");
    EXPECT_EQ(copy.path, pack.path);
    EXPECT_EQ(copy.enabled, pack.enabled);
    EXPECT_EQ(copy.action, pack.action);
    // The pack itself is left as it was; only the copies get the new group key.
    EXPECT_EQ(pack.vendorGroup, "pack");
  }
  ASSERT_TRUE(vm.cloneExpandVendorFile(VendorRunRef{"p1"}));
  // The second copy also goes directly above the pack, so it follows the first copy at index 7 and
  // the pack now starts at index 10.
  EXPECT_EQ(l.files()[7].vendorGroupLabel, "Dev tools (custom 2)");
  EXPECT_EQ(l.files()[10].id, "p1");

  EXPECT_FALSE(vm.cloneExpandVendorFile(VendorRunRef{"r0"}));  // no pack
  EXPECT_EQ(l.error(), PolicyViewModel::kGroupRefusalMessage);
}

TEST(PolicyEdits, PackSwitchAndAllowPlacementFollowRuns) {
  // The key "pack" is used by two separate runs, p1 to p3 and q1 alone. Pack edits apply to a run,
  // not to every rule with the key.
  std::vector<FileRule> rules = {F("a"), F("b"), F("c"), F("p1", "pack", "P"), F("p2", "pack", "P"),
                                 F("p3", "pack", "P"), F("d"), F("e"), F("q1", "pack", "P")};
  Loaded l(WithFiles(rules));
  PolicyViewModel& vm = l.vm();
  ASSERT_TRUE(vm.setEnabledVendorFile(VendorRunRef{"p1"}, false));
  EXPECT_FALSE(l.files()[5].enabled);
  EXPECT_TRUE(l.files()[8].enabled);  // another run of the same key
  // "b" is in no pack, so the call fails, but here without setting an error.
  EXPECT_FALSE(vm.setEnabledVendorFile(VendorRunRef{"b"}, false));
  EXPECT_EQ(l.error(), "none");

  // The rule to precede is in the middle of a run. The allow goes above the whole run, at index 3,
  // and doesn't split it.
  ASSERT_TRUE(vm.addAllowFile(F("n1", {}, {}, RuleAction::allow), std::string("p2"), false));
  EXPECT_EQ(l.files()[3].id, "n1");
  // "e" moved to index 8 with the insertion before, so the new rule takes index 8.
  ASSERT_TRUE(vm.addAllowFile(F("n2", {}, {}, RuleAction::allow), std::string("e"), false));
  EXPECT_EQ(l.files()[8].id, "n2");
  // Before a rule no longer there: appended, it would decide after the deny
  // it was meant to precede, so nothing is added and the header says why.
  const size_t before = l.files().size();
  EXPECT_FALSE(vm.addAllowFile(F("n3", {}, {}, RuleAction::allow), std::string("gone"), false));
  EXPECT_EQ(l.files().size(), before);
  EXPECT_NE(l.error().find("The allow was not added"), std::string::npos) << l.error();
  // With the last argument true the allow goes to the top and needs no rule to precede.
  ASSERT_TRUE(vm.addAllowFile(F("n4", {}, {}, RuleAction::allow), std::nullopt, true));
  EXPECT_EQ(l.files()[0].id, "n4");
  // A new allow is meant for the top only when there is no rule it has to come before.
  EXPECT_TRUE(PolicyViewModel::prefillAllowAtTop(std::nullopt));
  EXPECT_FALSE(PolicyViewModel::prefillAllowAtTop(std::string("x")));
}

TEST(PolicyEdits, TemplateRulesGetNumberedIdsPerListWhenTheyCollide) {
  LocalPolicy live = WithFiles({F("a")});
  // Two collisions in one template: "x" occurs twice in it, and "a" is already in the live list.
  Template tpl{"t", "T", "", {F("x"), F("x"), F("a")}, {}};
  ProcessRule pr;
  pr.id = "a";  // the same id in another list is no collision
  pr.agent = "*";
  pr.app = "git";
  tpl.processRules = {pr};
  Loaded l(live);
  ASSERT_TRUE(l.vm().injectTemplate(tpl));
  // The first "x" is free and keeps its id, the second becomes "x-1", and "a" becomes "a-1"
  // because of the live rule. Template rules are appended in their own order.
  EXPECT_EQ(Ids(l.files()), (std::vector<std::string>{"a", "x", "x-1", "a-1"}));
  EXPECT_EQ(l.vm().displayed()->processRules[0].id, "a");
  // Adding the same template twice is allowed; the second copy gets a numbered id like any other
  // collision.
  ASSERT_TRUE(l.vm().injectTemplate(PolicyTemplates::readOnlyMode()));
  ASSERT_TRUE(l.vm().injectTemplate(PolicyTemplates::readOnlyMode()));
  EXPECT_EQ(l.files()[4].id, "tpl-deny-all-writes");
  EXPECT_EQ(l.files()[5].id, "tpl-deny-all-writes-1");
}

TEST(PolicyEdits, StagingAResetPreviewNeedsNoDraftAndTheSavedVersion) {
  LocalPolicy live = WithFiles({F("a")});
  ProcessRule pr;
  pr.id = "p";
  pr.agent = "*";
  pr.app = "git";
  live.processRules = {pr};
  Loaded l(live);
  PolicyViewModel& vm = l.vm();
  // The preview holds rules of one kind, here file rules, and only that list is replaced when it
  // is staged.
  RuleLibraryRules preview = std::vector<FileRule>{F("x"), F("y")};
  // The preview was made for version 6 but 7 is live, so it is refused and no draft is started.
  EXPECT_EQ(vm.stageResetPreview(preview, 6), PolicyViewModel::StageOutcome::versionChanged);
  EXPECT_FALSE(vm.isDirty());
  EXPECT_EQ(vm.stageResetPreview(preview, 7), PolicyViewModel::StageOutcome::staged);
  EXPECT_EQ(Ids(l.files()), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(vm.displayed()->processRules, live.processRules);
  // The version is wrong here as well, yet the answer is the pending draft, so that is checked
  // before the version.
  EXPECT_EQ(vm.stageResetPreview(preview, 6), PolicyViewModel::StageOutcome::draftPending);
}

// --- Submission into user groups -----------------------------------------------

TEST(PolicyEdits, SubmitPlacesRulesByTheirGroupChoice) {
  const std::string g = "user:00000000000000aa";
  Loaded l(WithFiles({F("a"), F("g1", g, "Build"), F("g2", g, "Build"), F("p1", "pack", "P"), F("z")}));
  PolicyViewModel& vm = l.vm();

  // A rule added to an existing group goes after its last member, "g2", and not to the end of the
  // list. The call returns the group's key.
  EXPECT_EQ(vm.submitFileRule(F("n1"), false, GroupChoice::existing(g)), g);
  EXPECT_EQ(Ids(l.files()), (std::vector<std::string>{"a", "g1", "g2", "n1", "p1", "z"}));
  EXPECT_FALSE(vm.submitFileRule(F("a"), false, GroupChoice::existing(g)));  // id in use
  EXPECT_EQ(l.error(), PolicyViewModel::kGroupRefusalMessage);

  vm.clearError();
  // Group names are compared without regard to case, so "BUILD" collides with "Build".
  EXPECT_FALSE(vm.submitFileRule(F("n2"), false, GroupChoice::newGroup("BUILD")));  // taken on this tab
  // A new group gets a generated key, and its first rule is appended to the list.
  std::optional<std::string> key = vm.submitFileRule(F("n2"), false, GroupChoice::newGroup("Deploy"));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 21u);
  EXPECT_EQ(l.files().back().id, "n2");
  EXPECT_EQ(l.files().back().vendorGroup, key);
  // The same name on another tab is fine.
  ProcessRule pr;
  pr.id = "pp";
  pr.agent = "*";
  pr.app = "git";
  pr.action = RuleAction::deny;
  EXPECT_TRUE(vm.submitProcessRule(pr, false, GroupChoice::newGroup("Build")));

  // A copy of the pack's rule as it stands in the draft, which is then submitted as an edit of
  // that rule.
  FileRule packEdit = l.files()[4];
  ASSERT_EQ(packEdit.id, "p1");
  packEdit.path = "/edited";
  EXPECT_FALSE(vm.submitFileRule(packEdit, true, GroupChoice::none()));
  EXPECT_FALSE(vm.submitFileRule(packEdit, true, GroupChoice::unchanged()));  // plain edit, no key
  // An empty result doesn't by itself mean a refusal, since an edit outside a user group has no
  // key to return. The stored path shows that the edit was made.
  EXPECT_EQ(l.files()[4].path, "/edited");
  EXPECT_EQ(l.files()[4].vendorGroup, "pack");

  EXPECT_EQ(vm.submitFileRule(F("g1"), true, GroupChoice::existing(g)), g);
  EXPECT_EQ(l.files()[1].id, "g1");  // already in that group: stays in place

  EXPECT_FALSE(vm.submitFileRule(F("n3", {}, {}, RuleAction::allow), false, GroupChoice::none()));
  EXPECT_EQ(l.files().back().id, "n3");  // a plain add appends
}

TEST(PolicyEdits, GroupOperationsChangeOnlyTheMembersOrRefuse) {
  const std::string g = "user:00000000000000aa";
  const std::string h = "user:00000000000000bb";
  Loaded l(WithFiles({F("a"), F("g1", g, "Build"), F("g2", g, "Build"), F("h1", h, "Test"), F("z")}));
  PolicyViewModel& vm = l.vm();
  // A group can be renamed to its own name in another case; only the names of other groups are
  // taken.
  EXPECT_TRUE(vm.renameUserGroup(RuleKind::file, g, "build"));
  EXPECT_EQ(l.files()[1].vendorGroupLabel, "build");
  // "Test" belongs to the other group, so the name is refused in any case.
  EXPECT_FALSE(vm.renameUserGroup(RuleKind::file, g, "TEST"));
  EXPECT_EQ(l.error(), PolicyViewModel::kGroupRefusalMessage);
  EXPECT_FALSE(vm.setUserGroupEnabled(RuleKind::network, g, false));  // no members in that list
  EXPECT_TRUE(vm.setUserGroupEnabled(RuleKind::file, g, false));
  EXPECT_FALSE(l.files()[2].enabled);
  // Ungrouping keeps the rule and clears its key, while deleting the group below removes its
  // members.
  EXPECT_TRUE(vm.ungroupUserGroup(RuleKind::file, h));
  EXPECT_FALSE(l.files()[3].vendorGroup);
  EXPECT_TRUE(vm.deleteUserGroup(RuleKind::file, g));
  EXPECT_EQ(Ids(l.files()), (std::vector<std::string>{"a", "h1", "z"}));
}

TEST(PolicyEdits, SlotMarkersRefuseEveryKindOfEditWithTheSameMessage) {
  // The policy is given as raw JSON, because the marker entry isn't a rule that Loaded could build
  // from a LocalPolicy.
  PolicyScene scene(9, R"({"version":9,"process_rules":[],"file_rules":[{"_personal_slot":true}]})");
  PolicyViewModel vm(PolicyViewModel::Options{scene.socketPath(), std::make_shared<FakeAuthorizationServices>(), {}});
  bool done = false;
  vm.refresh([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  const std::string g = "user:00000000000000aa";
  // Some of these have nothing to act on, such as the pack "nothing" and the group without
  // members. They must give the marker message too, so the marker is checked before the target.
  std::vector<std::function<bool()>> edits = {
      [&] { return vm.addDenyFile(F("a")); },
      [&] { return vm.setVendorTracking("x", false); },
      [&] { return vm.addAllowFile(F("a"), std::nullopt, true); },
      [&] { return vm.cloneExpandVendorFile(VendorRunRef{"nothing"}); },
      [&] { return vm.submitFileRule(F("a"), false, GroupChoice::existing(g)).has_value(); },
      [&] { return vm.deleteUserGroup(RuleKind::file, g); },
      [&] { return vm.addSmartOptimizeRule("/x/**"); },
      [&] { return vm.stageResetPreview(std::vector<FileRule>{}, 9) == PolicyViewModel::StageOutcome::staged; },
  };
  for (auto& edit : edits) {
    // Clears the message of the edit before, so that each edit has to set its own.
    vm.clearError();
    EXPECT_FALSE(edit());
    ASSERT_TRUE(vm.lastError());
    EXPECT_EQ(vm.lastError()->message, PolicyViewModel::kSlotMarkerMessage);
    EXPECT_FALSE(vm.isDirty());
  }
}

// --- Smart optimise ------------------------------------------------------------

TEST(PolicyEdits, NoiseKeysParseOnlyIPv4EndpointsAndPlainNames) {
  using Key = PolicyViewModel::NetworkNoiseKey;
  // The protocol is read in any case.
  EXPECT_EQ(PolicyViewModel::parseNetworkNoiseKey("10.0.0.5:443/TCP"), (Key{"10.0.0.5", 443, NetProto::tcp}));
  EXPECT_EQ(PolicyViewModel::parseNetworkNoiseKey("10.0.0.5:53/udp"), (Key{"10.0.0.5", 53, NetProto::udp}));
  // Ports 1 and 65535 are the ends of the accepted range; 0 and 65536 are refused below.
  EXPECT_EQ(PolicyViewModel::parseNetworkNoiseKey("1.2.3.4:1/tcp"), (Key{"1.2.3.4", 1, NetProto::tcp}));
  EXPECT_EQ(PolicyViewModel::parseNetworkNoiseKey("1.2.3.4:65535/tcp"), (Key{"1.2.3.4", 65535, NetProto::tcp}));
  // In order: a protocol that is neither TCP nor UDP, none, no port, a host name, an IPv6 address,
  // both ports just out of range, a second protocol and an empty port.
  for (const char* bad : {"10.0.0.5:443/any", "10.0.0.5:443", "10.0.0.5/tcp", "example.com:443/tcp",
                          "2001:db8::1:443/tcp", "1.2.3.4:0/tcp", "1.2.3.4:65536/tcp", "1.2.3.4:80/tcp/udp",
                          "1.2.3.4:/tcp"}) {
    EXPECT_FALSE(PolicyViewModel::parseNetworkNoiseKey(bad)) << bad;
  }
  // A suggestion names the program's whole path as the events gave it, never
  // a bare name that would match a program of that name anywhere.
  EXPECT_EQ(PolicyViewModel::parseProcessNoiseKey("/opt/tools/Node.EXE"), "/opt/tools/Node.EXE");
  // Refused are names that don't start at the root, a trailing slash, a space, the root alone and
  // wildcards.
  for (const char* bad : {"node", "dl/nc", "/usr/bin/git/", "/Applications/My Tool", "/", "/tmp/dl/*", "/tmp/dl/n?"}) {
    EXPECT_FALSE(PolicyViewModel::parseProcessNoiseKey(bad)) << bad;
  }
}

TEST(PolicyEdits, SmartOptimiseRulesAreSilentAllowsAppendedToTheSelfNoisePack) {
  Loaded l(WithFiles({F("a")}));
  PolicyViewModel& vm = l.vm();
  ASSERT_TRUE(vm.addSmartOptimizeRule("/Users/x/.cache/tool/**"));
  ASSERT_TRUE(vm.addSmartOptimizeRule("/Users/x/.npm/**"));
  // A folder named with a wildcard would quiet every folder beside it.
  EXPECT_FALSE(vm.addSmartOptimizeRule("/Users/x/*/**"));
  // Nor is a folder read with U+FFFD for bytes that are not text: another folder.
  EXPECT_FALSE(vm.addSmartOptimizeRule("/Users/x/t\uFFFDol/**"));
  // The two refused folders added nothing, so the last rule is still the one for .npm.
  const FileRule& f = l.files().back();
  EXPECT_EQ(f.path, "/Users/x/.npm/**");
  EXPECT_EQ(f.operation, FileOperation::any);
  EXPECT_EQ(f.action, RuleAction::allow);
  EXPECT_TRUE(f.noEvent);
  EXPECT_EQ(f.vendorGroupLabel, "Suppress AI agent self-maintenance");
  // Three file rules make two rows, since both new rules share one pack.
  EXPECT_EQ(AggregatedFileRows(*vm.displayed()).size(), 2u);  // one pack row after "a"

  ASSERT_TRUE(vm.addSmartOptimizeNetworkRule("10.0.0.5:443/TCP"));
  EXPECT_FALSE(vm.addSmartOptimizeNetworkRule("10.0.0.5:443/any"));
  const NetworkRule& n = vm.displayed()->networkRules.back();
  ASSERT_EQ(n.destinations.size(), 1u);
  EXPECT_EQ(n.destinations[0].kind, DestKind::ip);
  EXPECT_EQ(n.destinations[0].value, "10.0.0.5");
  // A single observed port becomes a range that starts and ends at it.
  EXPECT_EQ(n.destinations[0].portLo, 443);
  EXPECT_EQ(n.destinations[0].portHi, 443);
  EXPECT_EQ(n.destinations[0].proto, NetProto::tcp);
  EXPECT_TRUE(n.matchLoopback);
  EXPECT_EQ(n.vendorGroup, "agent-self-noise");
  EXPECT_EQ(n.vendorGroupLabel, "Suppress AI agent self-traffic");

  // A bare name is refused by the edit as it is by the parser.
  EXPECT_FALSE(vm.addSmartOptimizeProcessRule("node"));
  ASSERT_TRUE(vm.addSmartOptimizeProcessRule("/usr/local/bin/Node.exe"));
  const ProcessRule& p = vm.displayed()->processRules.back();
  EXPECT_EQ(p.agent, "*");
  // The path is stored as it was given, with its case kept, and the rule holds for every agent.
  EXPECT_EQ(p.app, "/usr/local/bin/Node.exe");
  EXPECT_EQ(p.vendorGroupLabel, "Suppress AI agent self-launch");
  EXPECT_FALSE(p.argvPattern);
}

}  // namespace
}  // namespace vantorell::menu
