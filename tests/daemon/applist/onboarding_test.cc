// The onboarding reply's presence tests (never through a symbolic link) and
// the configured posture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/onboarding_info.h"
#include "temp_dir.h"

namespace vantorell::applist {
namespace {

using testing::TempDir;

// Checks the parts of the onboarding reply and the posture derived from a policy. CatalogRelPath
// reduces a rule path to a folder below the home, ExistsUnderHomeNoFollow looks for such a folder
// without passing through links, and BuildOnboardingInfoJson reports the findings beside the
// starter policy. ResolveOnboardingHome finds the home for a caller, and DeriveConfiguredPosture
// tells enforcing from observing.
TEST(Onboarding, CatalogRelPath) {
  EXPECT_EQ(CatalogRelPath("/Users/*/.ssh/**"), ".ssh");
  EXPECT_EQ(CatalogRelPath("/Users/*/.config/gh/**"), ".config/gh");
  EXPECT_EQ(CatalogRelPath("/Users/*/.ssh/*"), "");
  EXPECT_EQ(CatalogRelPath("/Users/*/"), "");
  EXPECT_EQ(CatalogRelPath("/Users/bob/.ssh/**"), "");
  EXPECT_EQ(CatalogRelPath("/Users/*/a?b"), "");
}

TEST(Onboarding, ReplyReportsPresenceWithoutFollowingLinks) {
  TempDir dir;
  const std::string home = dir / "home";
  mkdir(home.c_str(), 0755);
  mkdir((home + "/.ssh").c_str(), 0700);
  mkdir((dir / "real").c_str(), 0755);
  // Makes ".config/gh" reachable if the link were followed, so the false for deny-gh proves that
  // it is not.
  mkdir((dir / "real/gh").c_str(), 0755);
  symlink((dir / "real").c_str(), (home + "/.config").c_str());  // a link on the way
  symlink((dir / "real").c_str(), (home + "/code").c_str());     // a link as the folder itself
  mkdir((home + "/Documents").c_str(), 0755);
  mkdir((home + "/Documents/GitHub").c_str(), 0755);
  testing::WriteFileText(home + "/src", "a file, not a folder");

  LocalPolicy starter;
  std::string error;
  // The first three rules carry the vendor group and get an entry in catalog_present; "other" and
  // the slot marker do not. "old-ssh" is false although .ssh exists, because its path ends in a
  // single star and has no catalog folder.
  ASSERT_TRUE(LocalPolicyStore::Deserialize(
      R"({"version":1,"file_rules":[{"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny","vendor_group":"sensitive-home-dirs"},{"id":"deny-gh","path":"/Users/*/.config/gh/**","operation":"any","action":"deny","vendor_group":"sensitive-home-dirs"},{"id":"old-ssh","path":"/Users/*/.ssh/*","operation":"any","action":"deny","vendor_group":"sensitive-home-dirs"},{"id":"other","path":"/Users/*/.ssh/**","operation":"any","action":"deny"},{"_personal_slot":true}]})",
      starter, error));
  const std::string reply = BuildOnboardingInfoJson(home, &starter, "ok");
  const std::string starter_json = LocalPolicyStore::Serialize(starter);
  // Compares the entire reply, so key order is fixed too. The home is inserted unescaped, which
  // relies on a temporary path without characters that JSON must escape.
  EXPECT_EQ(reply, R"({"ok":true,"home":")" + home + R"(","starter_status":"ok","starter":)" + starter_json +
                       R"(,"catalog_present":{"deny-ssh":true,"deny-gh":false,"old-ssh":false},"suggestions_present":{"code":false,"projects":false,"dev":false,"src":false,"repos":false,"git":false,"workspace":false,"Developer":false,"Documents/GitHub":true}})");

  // find returns an offset, and equality with the length of the leading part shows that this
  // fragment follows the home directly.
  EXPECT_EQ(BuildOnboardingInfoJson(home, nullptr, "missing").find(R"("starter_status":"missing","starter":null,"catalog_present":{},)"),
            std::string(R"({"ok":true,"home":")" + home + "\",").size());

  // A home that is itself a link gives false everywhere.
  const std::string linked_home = dir / "linked_home";
  symlink(home.c_str(), linked_home.c_str());
  // The same .ssh is found through the real home on the next line, so the link is the only
  // difference.
  EXPECT_FALSE(ExistsUnderHomeNoFollow(linked_home, ".ssh", PresenceKind::kAny));
  EXPECT_TRUE(ExistsUnderHomeNoFollow(home, ".ssh", PresenceKind::kDirectory));
  EXPECT_TRUE(ExistsUnderHomeNoFollow(home, "code", PresenceKind::kAny));  // kind 0 accepts the link itself
  // Refused for its "..", even though the path would lead to the existing .ssh.
  EXPECT_FALSE(ExistsUnderHomeNoFollow(home, "Documents/../.ssh", PresenceKind::kAny));
  EXPECT_FALSE(ExistsUnderHomeNoFollow(home, "/.ssh", PresenceKind::kAny));
  // Doubled and trailing slashes are tolerated, unlike the leading slash above.
  EXPECT_TRUE(ExistsUnderHomeNoFollow(home, "Documents//GitHub/", PresenceKind::kDirectory));
}

TEST(Onboarding, ResolveHome) {
  // For a root caller the console uid decides, and without one there is no home to report.
  EXPECT_FALSE(ResolveOnboardingHome(0, std::nullopt).has_value());
  auto root_home = ResolveOnboardingHome(0, 0u);  // root's own entry exists on every system
  ASSERT_TRUE(root_home.has_value());
  EXPECT_FALSE(root_home->empty());
  // A non-zero caller is looked up itself; the console uid is not consulted.
  EXPECT_EQ(ResolveOnboardingHome(4000000000u, 0u), std::nullopt);
}

TEST(Onboarding, ConfiguredPosture) {
  struct Case {
    std::string doc;
    ConfiguredPosture posture;
  };
  // One enabled rule is enough to enforce, even one that allows. Disabled rules and slot markers
  // do not count, and default_action is compared with case, so "Deny" stays observing.
  const Case cases[] = {
      {R"({"version":1})", ConfiguredPosture::kObserving},
      {R"({"version":1,"process_rules":[{"id":"a","app":"/a","action":"allow"}]})", ConfiguredPosture::kEnforcing},
      {R"({"version":1,"process_rules":[{"id":"a","app":"/a","action":"deny","enabled":false},{"_personal_slot":true}],"network_rules":[{"id":"n","action":"deny","enabled":false,"destinations":[]}]})",
       ConfiguredPosture::kObserving},
      {R"({"version":1,"default_action":"deny"})", ConfiguredPosture::kEnforcing},
      {R"({"version":1,"default_action":"Deny"})", ConfiguredPosture::kObserving},
  };
  for (const Case& c : cases) {
    LocalPolicy doc;
    ASSERT_TRUE(LocalPolicyStore::Deserialize(c.doc, doc)) << c.doc;
    EXPECT_EQ(DeriveConfiguredPosture(doc), c.posture) << c.doc;
  }
  // An agent that blocks is enough by itself: this document has no rules added.
  PolicyDocument blocking;
  AppListEntry blocker;
  blocker.name = "x";
  blocker.block = true;
  blocking.agents.push_back(blocker);
  EXPECT_EQ(DeriveConfiguredPosture(blocking), ConfiguredPosture::kEnforcing);
  EXPECT_STREQ(ConfiguredPostureName(ConfiguredPosture::kEnforcing), "enforcing");
  EXPECT_STREQ(ConfiguredPostureName(ConfiguredPosture::kObserving), "observing");
}

}  // namespace
}  // namespace vantorell::applist
