// The protection planes the sync request reports.
#include <gtest/gtest.h>

#include <vector>

#include "daemon/core/netfilter_state_watch.h"
#include "daemon/core/protection_planes.h"

using vantorell::EnforcementState;
using vantorell::ProtectionPlane;
using vantorell::protection::MacEsPlane;
using vantorell::protection::MacNetworkPlane;
using orvane::protocol::FilterAppliedState;

namespace {

const char* Name(int state) {
  switch (state) {
    case 0:
      return "on";
    case 3:
      return "not_used";
    default:
      return "off";
  }
}

}  // namespace

TEST(ProtectionStatus, EndpointSecurityPlanesFollowTheBackend) {
  struct Case {
    bool present;
    EnforcementState state;
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {false, {}, "off", "enforcement_unavailable"},
      {true, {EnforcementState::kEnforcing, 0, ""}, "on", ""},
      {true, {EnforcementState::kSetupBlocked, EnforcementState::kKindNeedsFullDiskAccess, "x"}, "off",
       "needs_full_disk_access"},
      {true, {EnforcementState::kHardFailed, EnforcementState::kKindOther, "x"}, "off", "enforcement_unavailable"},
      {true, {EnforcementState::kSetupBlocked, EnforcementState::kKindOther, ""}, "off", "enforcement_unavailable"},
  };
  for (const Case& c : cases) {
    const ProtectionPlane plane = MacEsPlane(c.present, c.state);
    EXPECT_STREQ(Name(plane.state), c.name);
    EXPECT_EQ(plane.reason, c.reason);
  }
}

TEST(ProtectionStatus, NetworkPlaneTrustsAHeartbeatWithinNinetySecondsEitherWay) {
  struct Case {
    bool rules;
    std::optional<int64_t> age;
    const char* name;
  };
  const Case cases[] = {
      {false, std::nullopt, "not_used"}, {false, 1000, "not_used"}, {true, std::nullopt, "off"},
      {true, 0, "on"},                   {true, 90, "on"},          {true, 91, "off"},
      {true, -90, "on"},                 {true, -91, "off"},        {true, INT64_MIN, "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age ? std::to_string(*c.age) : "none");
    const ProtectionPlane plane = MacNetworkPlane(c.rules, c.age, FilterAppliedState::kApplied);
    EXPECT_STREQ(Name(plane.state), c.name);
    EXPECT_EQ(plane.reason, std::string(c.name) == "off" ? "filter_not_running" : "");
  }
}

// A running filter protects only while it applies a state it decoded; one
// without (or one that does not say) blocks AI tools by its own walk but
// enforces no rule, and is reported off with what it lacks.
TEST(ProtectionStatus, NetworkPlaneIsOnOnlyWhileTheFilterAppliesADecodedState) {
  struct Case {
    FilterAppliedState applies;
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {FilterAppliedState::kApplied, "on", ""},
      {FilterAppliedState::kWithheld, "on", ""},
      {FilterAppliedState::kNone, "off", "filter_state_missing"},
      {FilterAppliedState::kUndecodable, "off", "filter_state_undecodable"},
      {FilterAppliedState::kUnreported, "off", "filter_state_unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.reason);
    const ProtectionPlane plane = MacNetworkPlane(true, 30, c.applies);
    EXPECT_STREQ(Name(plane.state), c.name);
    EXPECT_EQ(plane.reason, c.reason);
    EXPECT_STREQ(Name(MacNetworkPlane(false, 30, c.applies).state), "not_used");
    EXPECT_EQ(MacNetworkPlane(true, 91, c.applies).reason, "filter_not_running");
  }
}

// The state goes to the filter again at each fresh heartbeat that says the
// filter holds none it can read, once per heartbeat written (a repeat of the
// same trouble marked so, for the log); never for a filter that applies
// one, nor for a heartbeat too old to speak for it.
TEST(NetfilterStateWatch, AsksForTheStateOncePerHeartbeatWithoutReadableRules) {
  using vantorell::NetfilterHeartbeat;
  NetfilterHeartbeat next;
  std::vector<bool> again;
  vantorell::NetfilterStateWatch watch([&] { return next; },
                                       [&](const NetfilterHeartbeat&, bool repeat) { again.push_back(repeat); });
  auto beat = [&](int64_t written_ns, FilterAppliedState applies, std::optional<uint64_t> undecodable = std::nullopt,
                  int64_t age = 5) {
    next = NetfilterHeartbeat{true, age, written_ns, applies, 0, undecodable};
    return watch.PollOnce();
  };
  EXPECT_FALSE(watch.PollOnce());  // no heartbeat
  EXPECT_TRUE(beat(1, FilterAppliedState::kUndecodable, 9));
  EXPECT_FALSE(beat(1, FilterAppliedState::kUndecodable, 9));  // the same write
  EXPECT_TRUE(beat(2, FilterAppliedState::kUndecodable, 9));   // the next one: asked again
  EXPECT_TRUE(beat(3, FilterAppliedState::kNone));
  EXPECT_FALSE(beat(4, FilterAppliedState::kApplied));
  EXPECT_FALSE(beat(5, FilterAppliedState::kWithheld));
  EXPECT_TRUE(beat(6, FilterAppliedState::kApplied, 12));  // rules in force, a newer state undecodable
  EXPECT_FALSE(beat(7, FilterAppliedState::kNone, std::nullopt, 91));  // a filter no longer running
  EXPECT_FALSE(beat(8, FilterAppliedState::kUnreported));
  EXPECT_EQ(again, (std::vector<bool>{false, true, false, false}));
}
