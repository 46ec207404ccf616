// The first-run wizard's pure pieces: the policy builder and its checks, the
// project-folder guard on a real temporary home, the sensitive catalogue and
// the setup rows' grant kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VantorellMenu/Models/GrantKind.h"
#include "VantorellMenu/Models/ProjectFolderGuard.h"
#include "VantorellMenu/Models/SensitiveCatalogInfo.h"
#include "VantorellMenu/Models/WizardPolicyBuilder.h"
#include "tests/support/files.h"

namespace vantorell::menu {
namespace {

namespace B = WizardPolicyBuilder;
namespace G = ProjectFolderGuard;

// The defaults build an enabled deny rule outside any vendor group, so a test spells out only what
// matters to it. Fields not set here keep the defaults of FileRule.
FileRule File(std::string id, std::string path, RuleAction action = RuleAction::deny,
              std::optional<std::string> group = std::nullopt, bool enabled = true) {
  FileRule r;
  r.id = std::move(id);
  r.path = std::move(path);
  r.action = action;
  r.enabled = enabled;
  r.vendorGroup = std::move(group);
  return r;
}

// A rule carrying kSensitiveGroup is one the wizard can switch on and off by id; a rule made with
// File alone is left out of that switching.
FileRule Sensitive(std::string id, std::string path, bool enabled = true) {
  return File(std::move(id), std::move(path), RuleAction::deny, kSensitiveGroup, enabled);
}

LocalPolicy Starter() {
  LocalPolicy p;
  // Sensitive and other rules alternate on purpose, so a test can see the builder regroup them.
  // Tests also reach into this list by position: index 1 is other-1 and index 2 is deny-aws, so a
  // reordering here changes what they switch off.
  p.fileRules = {Sensitive("deny-ssh", "/Users/*/.ssh/**"), File("other-1", "/private/etc/x"),
                 Sensitive("deny-aws", "/Users/*/.aws/**"), File("other-2", "/private/etc/y")};
  ProcessRule pr;
  pr.id = "p1";
  pr.app = "/usr/bin/curl";
  p.processRules = {pr};
  return p;
}

// Hands out the given ids in turn.
B::IdSource Ids(std::vector<std::string> ids) {
  // The position sits behind a shared pointer, so copies of the returned function continue one
  // sequence instead of each starting over. Asking for more ids than were listed makes at() throw,
  // which fails the test.
  auto next = std::make_shared<size_t>(0);
  return [ids = std::move(ids), next] { return ids.at((*next)++); };
}

std::vector<std::string> RuleIds(const LocalPolicy& p) {
  std::vector<std::string> out;
  for (const FileRule& r : p.fileRules) out.push_back(r.id);
  return out;
}

// With a starter, the file and process rules come from it and the saved file rule "mine" is
// dropped, while the version and the agents are kept from the current policy.
TEST(WizardPolicyBuilder, WithStarterOrdersSensitiveDeniesOthersThenProjectFolders) {
  LocalPolicy current;
  current.version = 7;
  current.agents = {LocalAgent{}};
  current.agents[0].name = "mytool";
  current.fileRules = {File("mine", "/tmp/mine")};
  WizardChoices choices;
  choices.catalogEnabled = {{"deny-aws", false}, {"other-1", false}};  // not in the group: ignored
  choices.addedDenies = {{"/Users/me/secret", true}, {"/Users/me/key.pem", false}};
  choices.projectFolders = {"/Users/me/src/a", "/Users/me/src/b"};
  // "deny-ssh" is taken by the starter: the source is asked again.
  LocalPolicy out = B::build(Starter(), current, choices, Ids({"deny-ssh", "n1", "n2", "p1", "n3", "n4"}));

  // Six ids are handed out for four new rules. "deny-ssh" collides with a starter file rule and
  // "p1" with the starter's process rule, so both are skipped: n1 and n2 go to the added denies,
  // n3 and n4 to the project folders. Ids must therefore be unique across rule kinds, not just
  // among file rules.
  EXPECT_EQ(RuleIds(out), (std::vector<std::string>{"deny-ssh", "deny-aws", "n1", "n2", "other-1", "other-2", "n3",
                                                      "n4"}));
  EXPECT_EQ(out.version, 7);
  EXPECT_EQ(out.agents, current.agents);
  EXPECT_EQ(out.processRules, Starter().processRules);
  EXPECT_FALSE(out.fileRules[1].enabled);  // deny-aws switched off
  EXPECT_TRUE(out.fileRules[4].enabled);   // other-1 keeps its flag
  EXPECT_EQ(out.fileRules[2].path, "/Users/me/secret/**");
  EXPECT_EQ(out.fileRules[3].path, "/Users/me/key.pem");
  EXPECT_EQ(out.fileRules[3].action, RuleAction::deny);
  EXPECT_FALSE(out.fileRules[3].vendorGroup);
  // Two sensitive rules, two added denies and two other starter rules come first, so the project
  // folders start at index 6.
  const FileRule& a = out.fileRules[6];
  const FileRule& b = out.fileRules[7];
  EXPECT_EQ(a.path, "/Users/me/src/a/**");
  EXPECT_EQ(a.action, RuleAction::allow);
  EXPECT_TRUE(a.noEvent && a.enabled);
  ASSERT_TRUE(a.vendorGroup);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The next line then expects 16 more characters after the five of "user:".
  EXPECT_EQ(a.vendorGroup->rfind("user:", 0), 0u);
  EXPECT_EQ(a.vendorGroup->size(), 5u + 16u);
  // Folders chosen in one run share a single group value, so they belong together as one labelled
  // group.
  EXPECT_EQ(a.vendorGroup, b.vendorGroup);
  EXPECT_EQ(a.vendorGroupLabel, "Project folders");
  EXPECT_FALSE(out.hadSlotMarkers || out.networkRulesAbsentOnDecode || out.agentsAbsentOnDecode);
}

// With no starter the saved rules are the base and survive. Their ids count as taken too: "mine"
// is refused for the new deny, which gets n1 and is placed ahead of the saved rule.
TEST(WizardPolicyBuilder, WithoutStarterPutsDeniesBeforeTheSavedRules) {
  LocalPolicy current;
  current.version = 2;
  current.fileRules = {File("mine", "/tmp/mine")};
  WizardChoices choices;
  choices.addedDenies = {{"/Users/me/x", false}};
  LocalPolicy out = B::build(std::nullopt, current, choices, Ids({"mine", "n1"}));
  EXPECT_EQ(RuleIds(out), (std::vector<std::string>{"n1", "mine"}));
}

TEST(WizardPolicyBuilder, CapErrorsPerListAbove100) {
  LocalPolicy p;
  // Exactly 100 network rules are still within the cap, so this list adds no message; 104 file
  // rules and 101 agents add one each, file rules first.
  p.networkRules.resize(100);
  p.fileRules.resize(104);
  p.agents.resize(101);
  EXPECT_EQ(B::capErrors(p), (std::vector<std::string>{"Too many file rules: 104 (at most 100).",
                                                       "Too many AI tools: 101 (at most 100)."}));
  p.fileRules.resize(100);
  p.agents.resize(100);
  EXPECT_TRUE(B::capErrors(p).empty());
}

TEST(WizardPolicyBuilder, FirstInvalidRuleNamesTheRule) {
  LocalPolicy p;
  // Two of these three rules are invalid, but only the first is reported. The message names it by
  // its path, not by its id "bad".
  p.fileRules = {File("ok", "/a"), File("bad", "relative/path"), File("", "/b")};
  EXPECT_EQ(B::firstInvalidRule(p), "File rule relative/path: Path must be absolute (starts with /).");
  ProcessRule pr;
  pr.id = "proc";
  p.processRules = {pr};
  // The invalid file rules are still in the policy here, so this also shows that process rules are
  // checked before file rules. With no app to show, the rule is named by its id.
  EXPECT_EQ(B::firstInvalidRule(p), "Process rule proc: App path or glob required.");
  p.processRules.clear();
  p.fileRules = {File("ok", "/a")};
  NetworkRule nr;
  nr.id = "net";
  p.networkRules = {nr};
  EXPECT_EQ(B::firstInvalidRule(p), "Network rule net: At least one destination required.");
  p.networkRules.clear();
  EXPECT_EQ(B::firstInvalidRule(p), std::nullopt);
}

// The second path holds both a bracket and a star, and the star's message wins; the bracket's
// message appears only when there is no star. A missing refusal means the path may be picked.
TEST(WizardPolicyBuilder, PickRefusals) {
  struct Case {
    std::string path;
    bool isFolder;
    std::optional<std::string> refusal;
  } cases[] = {
      {"/", true, "The whole disk can't be chosen."},
      {"/Users/me/a[1]*", false, "Its path contains *, which a rule would read as a wildcard."},
      {"/Users/me/a[1]", false, "Orvane's rules can't name this path. Only '*' is supported as a glob character (no '[')."},
      {"/Users/me/notes", true, std::nullopt},
      {"/Users/me/notes.txt", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(B::pickRefusal(c.path, c.isFolder), c.refusal) << c.path;
  EXPECT_EQ(B::rulePath("/a", true), "/a/**");
  EXPECT_EQ(B::rulePath("/a", false), "/a");
  EXPECT_EQ(B::ruleListFullText(), "The rule list is full (100 file rules).");
}

TEST(WizardPolicyBuilder, DiffersFromStarterIgnoresSensitiveSwitchesAndOrder) {
  LocalPolicy saved = Starter();
  // A different version alone does not count as a difference either.
  saved.version = 3;
  saved.fileRules[2].enabled = false;                        // deny-aws off
  // Swapping the first and last rules leaves other-1 at index 1, which the switch further down
  // relies on.
  std::swap(saved.fileRules[0], saved.fileRules[3]);         // another order
  EXPECT_FALSE(B::differsFromStarter(saved, Starter()));
  saved.fileRules[1].enabled = false;                        // other-1 is not in the group
  EXPECT_TRUE(B::differsFromStarter(saved, Starter()));
  LocalPolicy extra = Starter();
  extra.fileRules.push_back(File("mine", "/tmp/mine"));
  EXPECT_TRUE(B::differsFromStarter(extra, Starter()));
  // Room is counted against the rules the result will start from. With a starter that is its 4
  // rules, 100 - 4 = 96, and the saved policy's 5 do not count; without one they do, 100 - 5 = 95.
  EXPECT_EQ(B::fileRuleRoom(Starter(), extra), 96);
  EXPECT_EQ(B::fileRuleRoom(std::nullopt, extra), 95);
}

TEST(ProjectFolderGuard, ComponentsAndSamePlace) {
  // Components are lower-cased, and repeated or trailing slashes leave no empty entries. Comparing
  // whole components is also what keeps Src and Src2 apart below.
  EXPECT_EQ(G::components("//Users/Me//Src/"), (std::vector<std::string>{"users", "me", "src"}));
  EXPECT_TRUE(G::samePlace("/Users/Me/Src", "/users/me//src/"));
  EXPECT_FALSE(G::samePlace("/Users/Me/Src", "/Users/Me/Src2"));
}

TEST(ProjectFolderGuard, CanonicalResolvesTheExistingPartAndKeepsTheMissingTail) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  // The temporary directory may itself be reached through a link, so the expected paths start from
  // its resolved form. Given a null buffer, realpath allocates the result, and the caller must
  // free it.
  char* realDir = ::realpath(dir.path().c_str(), nullptr);
  const std::string base = realDir;
  std::free(realDir);
  EXPECT_EQ(G::canonical(dir / "link/./new//deeper/"), base + "/real/new/deeper");
  // "real/.." steps back to the base, then the link leads to "real" again.
  EXPECT_EQ(G::canonical(dir / "real/../link"), base + "/real");
  EXPECT_EQ(G::canonical("/"), "/");
}

TEST(ProjectFolderGuard, CanonicalTakesPathsLongerThanAKilobyte) {
  // A real path longer than 1,024 bytes must come back whole.
  testsupport::TempDir dir;
  std::string path = dir.path();
  const std::string piece(200, 'd');
  // mkdir creates one level at a time. Eight names of 200 bytes plus their slashes add 1,608 bytes
  // to the path, while each name stays short enough for common file systems.
  for (int i = 0; i < 8; ++i) {
    path += "/" + piece;
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  }
  ASSERT_GT(path.size(), 1024u);
  char* real = ::realpath(path.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string expected = std::string(real) + "/not-yet";
  std::free(real);
  EXPECT_EQ(G::canonical(path + "/not-yet"), expected);
}

TEST(ProjectFolderGuard, ChecksHomeLibraryAndBlockedLocations) {
  testsupport::TempDir dir;
  char* real = ::realpath(dir.path().c_str(), nullptr);
  const std::string home = real;
  std::free(real);
  // Parents are listed before their children because mkdir does not create missing parents.
  for (const char* d : {"/src", "/src/app", "/.ssh", "/Library", "/Library/x"}) {
    ASSERT_EQ(::mkdir((home + d).c_str(), 0700), 0) << d;
  }
  // The second location is never created, so a blocked place need not exist to count. Overlap
  // works both ways: "/src" is refused because it contains that location, and
  // "/src/app/secrets/deep" because it lies inside it.
  const std::vector<std::string> blocked = {home + "/.ssh", home + "/src/app/secrets"};
  const std::string library = "Folders in Library hold app data, not projects.";
  const std::string inside = "Choose a folder inside your home folder.";
  struct Case {
    std::string path;
    std::string reason;  // empty: accepted
  } cases[] = {
      {home + "/src", "It overlaps a location Orvane blocks (" + home + "/src/app/secrets)."},
      {home + "/src/app/secrets/deep", "It overlaps a location Orvane blocks (" + home + "/src/app/secrets)."},
      {home + "/.ssh", "It overlaps a location Orvane blocks (" + home + "/.ssh)."},
      {home + "/Library/x", library},
      {home + "/library/new", library},
      {home, inside},
      {home + "/..", inside},
      {"/", inside},
      {home + "/projects/new", ""},
  };
  for (const Case& c : cases) {
    G::Verdict v = G::check(c.path, home, blocked);
    EXPECT_EQ(v.accepted, c.reason.empty()) << c.path;
    EXPECT_EQ(v.reason, c.reason) << c.path;
  }
  // An accepted verdict carries the cleaned path, without the doubled and trailing slashes, even
  // though the folder does not exist yet.
  EXPECT_EQ(G::check(home + "//projects/new/", home, blocked).path, home + "/projects/new");
}

TEST(SensitiveCatalogInfo, KnownAndUnknownIds) {
  auto ssh = SensitiveCatalogInfo::entry("deny-ssh");
  // Stops the test here if the entry is missing, since the next lines dereference it.
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->label, "SSH keys (~/.ssh)");
  EXPECT_EQ(ssh->impact, "Agents can't use your SSH keys, so git over SSH fails for them.");
  EXPECT_EQ(SensitiveCatalogInfo::entry("deny-npmrc")->label, "npm config (~/.npmrc)");
  EXPECT_FALSE(SensitiveCatalogInfo::entry("deny-unknown"));
}

// Two panes are equal only when their addresses match; being of the same kind is not enough.
TEST(GrantKind, EqualityComparesPaneAddresses) {
  EXPECT_EQ(GrantKind::none(), GrantKind::none());
  EXPECT_EQ(GrantKind::openPane("a"), GrantKind::openPane("a"));
  EXPECT_NE(GrantKind::openPane("a"), GrantKind::openPane("b"));
  EXPECT_NE(GrantKind::submitSEActivation(), GrantKind::activateNetfilter());
}

}  // namespace
}  // namespace vantorell::menu
