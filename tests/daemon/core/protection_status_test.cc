// The protection planes the sync request reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "daemon/applist/published_network_states.h"
#include "daemon/core/netfilter_state_watch.h"
#include "daemon/core/protection_planes.h"

using vantorell::EnforcementState;
using vantorell::ProtectionPlane;
using vantorell::protection::MacEsPlane;
using vantorell::protection::MacNetworkPlane;
using orvane::protocol::FilterAppliedState;
using vantorell::NetfilterHeartbeat;
using vantorell::NetfilterStanding;
using vantorell::NetfilterView;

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

// The filter's heartbeat counts within 90 seconds either way.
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
    NetfilterHeartbeat beat;
    beat.present = c.age.has_value();
    beat.age_seconds = c.age.value_or(0);
    beat.applies = FilterAppliedState::kApplied;
    beat.digest = "0123456789abcdef";
    vantorell::FilterStateCheck published;
    published.published = published.current = true;
    const ProtectionPlane plane = MacNetworkPlane(c.rules, vantorell::ViewOf(beat, published));
    EXPECT_STREQ(Name(plane.state), c.name);
    EXPECT_EQ(plane.reason, std::string(c.name) == "off" ? "filter_not_running" : "");
  }
}

// A running filter protects only while it enforces the state published (its
// rules or the blocking stand-in), or keeps it beside a stored state it
// cannot read; one without a state it decoded, one keeping another state
// beside one it cannot read, one on another state, and one that does not
// say (also one that names a state but gives no digest of it: an older
// filter, whose version may be an earlier run's) are reported off with what
// they lack; a filter that ended is not running however fresh its
// heartbeat.
TEST(ProtectionStatus, NetworkPlaneIsOnOnlyWhileTheFilterEnforcesThePublishedState) {
  struct Case {
    FilterAppliedState applies;
    std::optional<uint64_t> undecodable;
    bool current;
    bool gone;
    const char* word;
    const char* name;
    const char* reason;
    std::string digest = "0123456789abcdef";
  };
  const Case cases[] = {
      {FilterAppliedState::kApplied, std::nullopt, true, false, "applied", "on", ""},
      {FilterAppliedState::kWithheld, std::nullopt, true, false, "withheld", "on", ""},
      {FilterAppliedState::kApplied, std::nullopt, false, false, "stale", "off", "filter_state_stale"},
      {FilterAppliedState::kWithheld, std::nullopt, false, false, "stale", "off", "filter_state_stale"},
      {FilterAppliedState::kApplied, std::nullopt, true, false, "unreported", "off", "filter_state_unknown", ""},
      {FilterAppliedState::kWithheld, std::nullopt, true, false, "unreported", "off", "filter_state_unknown", ""},
      {FilterAppliedState::kApplied, 100, true, false, "undecodable", "on", ""},
      {FilterAppliedState::kWithheld, 100, true, false, "undecodable", "on", ""},
      {FilterAppliedState::kApplied, 100, false, false, "undecodable", "off", "filter_state_undecodable"},
      {FilterAppliedState::kApplied, 100, true, false, "undecodable", "off", "filter_state_undecodable", ""},
      {FilterAppliedState::kNone, std::nullopt, true, false, "none", "off", "filter_state_missing"},
      {FilterAppliedState::kUndecodable, 9, true, false, "undecodable", "off", "filter_state_undecodable"},
      {FilterAppliedState::kUnreported, std::nullopt, true, false, "unreported", "off", "filter_state_unknown"},
      {FilterAppliedState::kApplied, std::nullopt, true, true, "not_running", "off", "filter_not_running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.reason + (c.digest.empty() ? " without digest" : "") +
                 (c.current ? " current" : ""));
    NetfilterHeartbeat beat;
    beat.present = true;
    beat.age_seconds = 30;
    beat.applies = c.applies;
    beat.undecodable_bytes = c.undecodable;
    beat.process_gone = c.gone;
    beat.digest = c.digest;
    vantorell::FilterStateCheck published;
    published.published = true;
    published.current = c.current;
    const NetfilterView view = vantorell::ViewOf(beat, published);
    EXPECT_STREQ(vantorell::NetfilterStandingWord(view.standing), c.word);
    const ProtectionPlane plane = MacNetworkPlane(true, view);
    EXPECT_STREQ(Name(plane.state), c.name);
    EXPECT_EQ(plane.reason, c.reason);
    EXPECT_STREQ(Name(MacNetworkPlane(false, view).state), "not_used");
  }
}

// Whether the filter enforces what was published, through time: a state
// still on its way is given the delivery window; past it, only the state
// then in force or a newer one will do. Contents are told by digest, so a
// state built again under a new version (a new subscriber, a restart of the
// daemon) is the same state; a filter that gives no digest matches nothing,
// whatever its version. Right after a start every state came within the
// window: only what this run published counts then.
TEST(PublishedNetworkStates, AFilterPastTheDeliveryWindowMustHoldTheStateThenInForce) {
  using vantorell::applist::PublishedNetworkStates;
  using namespace std::chrono_literals;
  const PublishedNetworkStates::Clock::time_point t0{};
  const auto window = PublishedNetworkStates::kDeliveryWindow;
  PublishedNetworkStates published;
  const vantorell::FilterStateCheck none = published.Check("a", t0);
  EXPECT_FALSE(none.published);  // nothing yet: nothing to match
  EXPECT_FALSE(none.current);
  published.Note(1, "a", t0);
  published.Note(2, "a", t0 + 1s);  // the same rules again, for a new subscriber
  published.Note(3, "b", t0 + 20s);
  struct Case {
    const char* what;
    std::string digest;
    std::chrono::seconds at;
    bool current;
  };
  const Case cases[] = {
      {"the state in force", "b", 21s, true},
      {"the state in force, long after", "b", 60s, true},
      {"the one before, within the window of the new one", "a", 20s + window - 1s, true},
      {"the one before, at the end of the window", "a", 20s + window, false},
      {"the one before, long after", "a", 60s, false},
      {"a state never published, within the window", "z", 21s, false},
      {"no digest, within the window", "", 21s, false},
      {"no digest", "", 60s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vantorell::FilterStateCheck check = published.Check(c.digest, t0 + c.at);
    EXPECT_TRUE(check.published);
    EXPECT_EQ(check.version, 3u);
    EXPECT_EQ(check.current, c.current);
  }
  // Just started: the first state this run published, or one since, and
  // nothing else (an earlier run's state with other rules included).
  PublishedNetworkStates fresh;
  fresh.Note(1, "a", t0);
  fresh.Note(2, "b", t0 + 1s);
  EXPECT_TRUE(fresh.Check("a", t0 + 2s).current);
  EXPECT_TRUE(fresh.Check("b", t0 + 2s).current);
  EXPECT_FALSE(fresh.Check("z", t0).current);
  EXPECT_FALSE(fresh.Check("z", t0 + window - 1s).current);
  EXPECT_FALSE(fresh.Check("a", t0 + 1s + window).current);
}

// The state goes to the filter again at each fresh heartbeat that says the
// filter lacks the state in force (none it can read, or an older one past
// the window), once per heartbeat written (a repeat of the same trouble
// marked so, for the log); never for a filter that enforces it, nor for one
// not running. Each change of standing is told once; a filter never seen
// running is never told.
TEST(NetfilterStateWatch, AsksForTheStateOncePerHeartbeatWithoutTheRulesInForce) {
  NetfilterView next;
  std::vector<bool> again;
  std::vector<std::pair<NetfilterStanding, NetfilterStanding>> turns;
  vantorell::NetfilterStateWatch watch(
      [&] { return next; }, [&](const NetfilterView&, bool repeat) { again.push_back(repeat); },
      [&](const NetfilterView& now, NetfilterStanding before) { turns.emplace_back(before, now.standing); });
  auto beat = [&](int64_t written_ns, NetfilterStanding standing) {
    next.heartbeat.modified_ns = written_ns;
    next.standing = standing;
    return watch.PollOnce();
  };
  EXPECT_FALSE(watch.PollOnce());  // no heartbeat
  EXPECT_TRUE(beat(1, NetfilterStanding::kUndecodable));
  EXPECT_FALSE(beat(1, NetfilterStanding::kUndecodable));  // the same write
  EXPECT_TRUE(beat(2, NetfilterStanding::kUndecodable));   // the next one: asked again
  EXPECT_TRUE(beat(3, NetfilterStanding::kNone));
  EXPECT_FALSE(beat(4, NetfilterStanding::kApplied));
  EXPECT_FALSE(beat(5, NetfilterStanding::kWithheld));
  EXPECT_TRUE(beat(6, NetfilterStanding::kStale));
  EXPECT_FALSE(beat(7, NetfilterStanding::kNotRunning));
  EXPECT_FALSE(beat(8, NetfilterStanding::kUnreported));
  EXPECT_EQ(again, (std::vector<bool>{false, true, false, false}));
  using S = NetfilterStanding;
  EXPECT_EQ(turns, (std::vector<std::pair<S, S>>{{S::kNotRunning, S::kUndecodable},
                                                 {S::kUndecodable, S::kNone},
                                                 {S::kNone, S::kApplied},
                                                 {S::kApplied, S::kWithheld},
                                                 {S::kWithheld, S::kStale},
                                                 {S::kStale, S::kNotRunning},
                                                 {S::kNotRunning, S::kUnreported}}));
}
