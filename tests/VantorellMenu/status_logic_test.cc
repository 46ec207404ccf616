// The pure decisions behind the status side: protection state, the shield's
// colour, unread denials, the popover's deny-first list and version skew.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/ProtectionState.h"
#include "VantorellMenu/Models/ShieldColor.h"
#include "VantorellMenu/Models/UnreadDenyState.h"
#include "VantorellMenu/Models/VersionCompat.h"

namespace vantorell::menu {
namespace {

DaemonStatus Status(std::optional<bool> enforcementActive, const char* setupState = nullptr) {
  DaemonStatus s;
  s.workingMode = 1;  // enforcing
  s.enforcementActive = enforcementActive;
  s.networkProtection = "not_used";
  if (setupState != nullptr) s.setupState = setupState;
  return s;
}

TEST(ProtectionStateTest, DerivesByFirstMatchingRule) {
  using K = ProtectionState::Kind;
  struct Case {
    std::optional<DaemonStatus> status;
    DaemonHealth health;
    K want;
    const char* setupState;
  };
  const Case cases[] = {
      {std::nullopt, DaemonHealth::healthy, K::undetermined, nullptr},
      {Status(true), DaemonHealth::offline, K::undetermined, nullptr},
      {Status(std::nullopt), DaemonHealth::healthy, K::protectedNow, nullptr},
      {Status(std::nullopt), DaemonHealth::degraded, K::undetermined, nullptr},
      {Status(true), DaemonHealth::degraded, K::protectedNow, nullptr},
      {Status(false, "needs_full_disk_access"), DaemonHealth::healthy, K::notProtected, "needs_full_disk_access"},
      {Status(false), DaemonHealth::degraded, K::notProtected, nullptr},
  };
  for (const Case& c : cases) {
    ProtectionState got = ProtectionState::derive(c.status, c.health);
    EXPECT_EQ(got.kind, c.want);
    EXPECT_EQ(got.setupState, c.setupState ? std::optional<std::string>(c.setupState) : std::nullopt);
  }
}

TEST(ShieldColorTest, UnreadDenialWinsThenProtection) {
  EXPECT_EQ(ShieldColorFor(false, std::nullopt, DaemonHealth::offline), ShieldColor::yellow);
  EXPECT_EQ(ShieldColorFor(false, Status(true), DaemonHealth::healthy), ShieldColor::white);
  EXPECT_EQ(ShieldColorFor(false, Status(false), DaemonHealth::healthy), ShieldColor::yellow);
  EXPECT_EQ(ShieldColorFor(true, Status(true), DaemonHealth::healthy), ShieldColor::red);
  EXPECT_EQ(ShieldColorFor(true, std::nullopt, DaemonHealth::offline), ShieldColor::red);
}

// Only the enforcing working mode is white: learning records what the rules
// deny without blocking it, and a mode not known is not taken for enforcing.
TEST(ShieldColorTest, AWorkingModeThatDoesNotEnforceIsYellow) {
  struct Case {
    int64_t mode;
    ShieldColor want;
  } cases[] = {{1, ShieldColor::white}, {0, ShieldColor::yellow}, {2, ShieldColor::yellow}, {-1, ShieldColor::yellow}};
  for (const Case& c : cases) {
    DaemonStatus s = Status(true);
    s.workingMode = c.mode;
    EXPECT_EQ(ShieldColorFor(false, s, DaemonHealth::healthy), c.want) << c.mode;
    EXPECT_EQ(ShieldColorFor(true, s, DaemonHealth::healthy), ShieldColor::red) << c.mode;
  }
}

// White only while the filter enforces the network rules in force (or none
// is in effect), and not for long on a status the daemon answers without.
TEST(ShieldColorTest, NetworkProtectionLackingOrAStatusUnreadTooLongIsYellow) {
  struct Case {
    std::optional<std::string> network;
    DaemonHealth health;
    bool unreadPastBound;
    ShieldColor want;
  } cases[] = {
      {"on", DaemonHealth::healthy, false, ShieldColor::white},
      {"not_used", DaemonHealth::healthy, false, ShieldColor::white},
      {"off", DaemonHealth::healthy, false, ShieldColor::yellow},
      {"not_available", DaemonHealth::healthy, false, ShieldColor::yellow},
      {"later", DaemonHealth::healthy, false, ShieldColor::yellow},
      {std::nullopt, DaemonHealth::healthy, false, ShieldColor::yellow},
      {"on", DaemonHealth::degraded, false, ShieldColor::white},
      {"on", DaemonHealth::degraded, true, ShieldColor::yellow},
      {"on", DaemonHealth::healthy, true, ShieldColor::white},  // the bound counts only while unread
  };
  for (const Case& c : cases) {
    DaemonStatus s = Status(true);
    s.networkProtection = c.network;
    EXPECT_EQ(ShieldColorFor(false, s, c.health, c.unreadPastBound), c.want)
        << c.network.value_or("(none)") << " " << static_cast<int>(c.health) << " " << c.unreadPastBound;
    EXPECT_EQ(ShieldColorFor(true, s, c.health, c.unreadPastBound), ShieldColor::red);
  }
}

TEST(UnreadDenyStateTest, FreshInstallTakesExistingDenialsAsSeen) {
  UnreadDenyState s(std::nullopt);
  s.applyPoll(std::nullopt);  // a failed poll changes nothing
  EXPECT_FALSE(s.initialized);
  s.applyPoll(40);
  EXPECT_TRUE(s.initialized);
  EXPECT_EQ(s.lastSeenDenyId, 40);
  EXPECT_FALSE(s.unreadDeny);
  s.applyPoll(41);
  EXPECT_TRUE(s.unreadDeny);
}

TEST(UnreadDenyStateTest, BaselineFollowsTheStore) {
  UnreadDenyState s(120);
  s.applyPoll(125);
  EXPECT_TRUE(s.unreadDeny);
  s.markRead(std::nullopt);  // the newest the polls saw still counts
  EXPECT_EQ(s.lastSeenDenyId, 125);
  EXPECT_FALSE(s.unreadDeny);

  UnreadDenyState emptied(120);
  emptied.applyPoll(0);
  EXPECT_EQ(emptied.lastSeenDenyId, 0);
  EXPECT_FALSE(emptied.unreadDeny);
  emptied.applyPoll(1);
  EXPECT_TRUE(emptied.unreadDeny);

  UnreadDenyState replaced(120);
  replaced.applyPoll(90);
  EXPECT_EQ(replaced.lastSeenDenyId, 0);
  EXPECT_TRUE(replaced.unreadDeny);

  UnreadDenyState never(200);
  never.markRead(150);  // never decreases
  EXPECT_EQ(never.lastSeenDenyId, 200);
}

std::vector<AgentEvent> Events(std::initializer_list<std::pair<int64_t, const char*>> rows) {
  std::vector<AgentEvent> out;
  for (auto [id, action] : rows) {
    AgentEvent e;
    e.id = id;
    e.action = action;
    out.push_back(e);
  }
  return out;
}

std::vector<int64_t> Ids(const std::vector<AgentEvent>& events) {
  std::vector<int64_t> ids;
  for (const AgentEvent& e : events) ids.push_back(e.id);
  return ids;
}

TEST(DenyPriorityMergeTest, DenialsFirstThenOtherActivity) {
  auto merged = DenyPriorityMerge(Events({{5, "denied"}, {9, "denied"}}),
                                  Events({{12, "allowed"}, {9, "denied"}, {7, "logged"}}), 4);
  EXPECT_EQ(Ids(merged), (std::vector<int64_t>{9, 5, 12, 7}));

  std::vector<AgentEvent> many;
  for (int64_t id = 1; id <= 20; ++id) many.push_back(Events({{id, "denied"}})[0]);
  auto capped = DenyPriorityMerge(many, Events({{30, "allowed"}, {31, "deny"}}), 15);
  ASSERT_EQ(capped.size(), 15u);
  EXPECT_EQ(capped.front().id, 20);
  EXPECT_EQ(capped.back().id, 6);

  // A "deny" from the activity list never slips in.
  EXPECT_EQ(Ids(DenyPriorityMerge({}, Events({{31, "deny"}, {30, "allowed"}}), 15)), (std::vector<int64_t>{30}));
  EXPECT_TRUE(DenyPriorityMerge({}, {}, 15).empty());
}

TEST(VersionCompatTest, ClassifiesPairs) {
  using K = CompatStatus::Kind;
  struct Case {
    std::optional<std::string_view> menu, daemon;
    CompatStatus want;
  };
  const Case cases[] = {
      {"1.5.0", "1.3.0", {K::compatible}},
      {"1.6.2", "1.3.0", {K::daemonTooOld, 1}},
      {"1.9.0", "1.3.7", {K::daemonTooOld, 4}},
      {"1.2.9", "1.3.0", {K::menuTooOld, 1}},
      {"1.3.0", "1.3.5", {K::compatible}},
      {"2.0.0", "1.3.0", {K::majorMismatch, 0, 1, 2}},
      {"1.4.0-beta.2", "1.3.0+build.7", {K::compatible}},
      {"1.4", "1.3.0", {K::unknown}},
      {"1.4.0", std::nullopt, {K::unknown}},
      {std::nullopt, "1.3.0", {K::unknown}},
      {"1.4.0", "garbage", {K::unknown}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionCompat::evaluate(c.menu, c.daemon), c.want)
        << (c.menu ? *c.menu : "-") << " / " << (c.daemon ? *c.daemon : "-");
  }
}

TEST(VersionCompatTest, ParsesStrictly) {
  for (std::string_view bad : {"v1.2.3", "1.2", "1.2.3.4", "1..3", " 1.2.3", "1.2.x", "", "1.2.99999999999999999999"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
  EXPECT_EQ(SemVer::parse("01.02.03"), (SemVer{1, 2, 3}));
  EXPECT_EQ(SemVer::parse("1.2.3-"), (SemVer{1, 2, 3}));
  EXPECT_LT(*SemVer::parse("1.2.3"), *SemVer::parse("1.10.0"));
}

}  // namespace
}  // namespace vantorell::menu
