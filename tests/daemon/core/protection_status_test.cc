// The protection planes the sync request reports.
#include <gtest/gtest.h>

#include "daemon/core/protection_planes.h"

using vantorell::EnforcementState;
using vantorell::ProtectionPlane;
using vantorell::protection::MacEsPlane;
using vantorell::protection::MacNetworkPlane;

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
    const ProtectionPlane plane = MacNetworkPlane(c.rules, c.age);
    EXPECT_STREQ(Name(plane.state), c.name);
    EXPECT_EQ(plane.reason, std::string(c.name) == "off" ? "filter_not_running" : "");
  }
}
