// Application state and the capabilities derived from it.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/AppStateProvider.h"
#include "VantorellMenu/Models/Capabilities.h"

namespace vantorell::menu {
namespace {

// Feeds hand-built daemon statuses and organisation policies through AppStateProvider::update,
// checks the AppState that current() returns, then derives ModeCapabilities from such states. The
// provider carries the last known edition from one update to the next, so cases that must not
// affect each other each construct their own. A state can be edited after it is copied out, which
// lets the capability test combine flags without a matching daemon status. StatusWith turns an
// absent standalone into false, and leaves ctlVerbs unset when the verb list is empty.
DaemonStatus StatusWith(std::optional<bool> standalone, std::vector<std::string> verbs = {},
                        std::optional<int64_t> pathGrammar = std::nullopt) {
  DaemonStatus s;
  s.workingMode = 0;
  s.heartbeatInterval = 30;
  s.policyVersion = 0;
  s.standalone = standalone.value_or(false);
  if (!verbs.empty()) s.ctlVerbs = verbs;
  s.pathGrammar = pathGrammar;
  return s;
}

// The upload setting stays optional here, so a policy can have agent settings and still say
// nothing about audit upload.
OrgPolicy WithSettings(bool breakGlassEnabled, std::optional<bool> auditUpload) {
  OrgPolicy p;
  OrgPolicy::AgentSettings a;
  a.breakGlassEnabled = breakGlassEnabled;
  a.localPolicyAuditUpload = auditUpload;
  p.agentSettings = a;
  return p;
}

TEST(AppStateProvider, OfflineWithNothingKnown) {
  AppStateProvider provider;
  EXPECT_EQ(provider.current(), AppState{});
  int published = 0;
  provider.observe([&](const AppState&) { ++published; });
  provider.update(std::nullopt, std::nullopt, DaemonHealth::offline);
  provider.update(std::nullopt, std::nullopt, DaemonHealth::offline);
  // Two updates with the same input give two notifications, so observers hear of every update
  // here, not only of changes. Registering the observer publishes nothing, or the count would be
  // 3.
  EXPECT_EQ(published, 2);
  const AppState& s = provider.current();
  EXPECT_EQ(s.daemon.status, DaemonHealthState::stopped);
  EXPECT_TRUE(s.daemon.ctlVerbs.empty());
  EXPECT_EQ(s.daemon.pathGrammar, 1);
  EXPECT_EQ(s.settings.workingMode, 1);
  EXPECT_TRUE(s.settings.breakGlassEnabled);
  EXPECT_EQ(s.settings.heartbeatInterval, 60);
  EXPECT_FALSE(s.settings.localPolicyAuditUpload);
  EXPECT_EQ(s.policy.edition, Edition::unknown);
  // With no status the version is a dash, which keeps "not known" apart from the "v0" of a daemon
  // that reports version 0.
  EXPECT_EQ(s.policy.orgPolicyVersion, "\u2014");
}

TEST(AppStateProvider, EditionIsRememberedAcrossOutages) {
  AppStateProvider provider;
  provider.update(StatusWith(true), std::nullopt, DaemonHealth::healthy);
  EXPECT_EQ(provider.current().policy.edition, Edition::personal);
  EXPECT_EQ(provider.current().policy.orgPolicyVersion, "v0");
  EXPECT_EQ(provider.current().settings.heartbeatInterval, 30);

  // Only the edition survives the outage. The version returns to the dash and the heartbeat goes
  // from the reported 30 back to the default 60.
  provider.update(std::nullopt, std::nullopt, DaemonHealth::offline);
  EXPECT_EQ(provider.current().policy.edition, Edition::personal);
  EXPECT_EQ(provider.current().policy.orgPolicyVersion, "\u2014");
  EXPECT_EQ(provider.current().settings.workingMode, 1);
  EXPECT_EQ(provider.current().settings.heartbeatInterval, 60);

  // A later status replaces the remembered edition, so the next outage shows team and not the
  // personal edition seen first.
  provider.update(StatusWith(false), std::nullopt, DaemonHealth::healthy);
  provider.update(std::nullopt, std::nullopt, DaemonHealth::offline);
  EXPECT_EQ(provider.current().policy.edition, Edition::team);
}

TEST(AppStateProvider, SettingsFromTheOrganisationAndBreakGlassStaysInactive) {
  struct Case {
    const char* name;
    std::optional<OrgPolicy> org;
    // Without a policy, without agent settings or without an upload value, break glass is allowed
    // and upload is off. The last row reverses both, so fixed defaults could not pass it.
    bool breakGlassEnabled, audit;
  } cases[] = {
      {"no organisation policy", std::nullopt, true, false},
      {"no agent settings", OrgPolicy{}, true, false},
      {"audit upload absent", WithSettings(true, std::nullopt), true, false},
      {"break glass forbidden, audit on", WithSettings(false, true), false, true},
  };
  for (const Case& c : cases) {
    AppStateProvider provider;
    DaemonStatus status = StatusWith(false);
    // The flag in the status is not enough to make break glass active: every row still expects
    // breakGlass.enabled to be false.
    status.breakGlass = true;
    status.policyVersion = -12;
    provider.update(status, c.org, DaemonHealth::degraded);
    EXPECT_EQ(provider.current().settings.breakGlassEnabled, c.breakGlassEnabled) << c.name;
    EXPECT_EQ(provider.current().settings.localPolicyAuditUpload, c.audit) << c.name;
    EXPECT_EQ(provider.current().daemon.status, DaemonHealthState::degraded) << c.name;
    EXPECT_FALSE(provider.current().breakGlass.enabled) << c.name;
    EXPECT_EQ(provider.current().policy.orgPolicyVersion, "v-12") << c.name;
  }
}

TEST(ModeCapabilities, DerivedRights) {
  const std::vector<std::string> verbs = {"status", "rule_library_get", "get_merged_policy"};
  auto stateFor = [&](Edition edition, DaemonHealth health, std::vector<std::string> v, int64_t grammar = 2) {
    AppStateProvider provider;
    std::optional<bool> standalone;
    if (edition != Edition::unknown) standalone = edition == Edition::personal;
    provider.update(StatusWith(standalone, v, grammar), std::nullopt, health);
    AppState s = provider.current();
    // StatusWith has already turned the missing standalone into false, so the unknown edition has
    // to be written into the copied state afterwards.
    if (edition == Edition::unknown) s.policy.edition = Edition::unknown;
    return s;
  };

  ModeCapabilities personal = ModeCapabilities::derive(stateFor(Edition::personal, DaemonHealth::healthy, verbs));
  EXPECT_TRUE(personal.canEditDenyRules && personal.canSoftDisableRules && personal.canUseRuleLibrary &&
              personal.supportsMergedPolicy && personal.writesAvailable && personal.canStartBreakGlass);
  EXPECT_EQ(personal.pathGrammar, 2);
  // Degraded health takes no right away: the whole derived value equals the healthy one.
  EXPECT_EQ(ModeCapabilities::derive(stateFor(Edition::personal, DaemonHealth::degraded, verbs)), personal);

  ModeCapabilities team = ModeCapabilities::derive(stateFor(Edition::team, DaemonHealth::healthy, verbs));
  // The verbs are the same as in the personal case, so it is the edition that withholds these
  // three rights. A listed rule_library_get is needed but does not suffice.
  EXPECT_FALSE(team.canEditDenyRules || team.canSoftDisableRules || team.canUseRuleLibrary);
  EXPECT_TRUE(team.supportsMergedPolicy);

  // Verbs are compared exactly: a capital letter or a trailing space does not enable the rule
  // library.
  ModeCapabilities nearMiss = ModeCapabilities::derive(
      stateFor(Edition::personal, DaemonHealth::healthy, {"Rule_library_get", "rule_library_get "}));
  EXPECT_FALSE(nearMiss.canUseRuleLibrary);

  // The status passed in still carries grammar 2 and all the verbs, yet offline health must bring
  // the grammar back to 1 and drop what the verbs enabled.
  AppState stopped = stateFor(Edition::personal, DaemonHealth::offline, verbs);
  stopped.breakGlass.enabled = true;
  ModeCapabilities off = ModeCapabilities::derive(stopped);
  ModeCapabilities allOff;
  allOff.canEditDenyRules = false;
  allOff.canSoftDisableRules = false;
  allOff.edition = Edition::personal;
  // An active break glass is still reported while the daemon is stopped, although it can be
  // neither started nor ended then.
  allOff.isBreakGlassActive = true;
  allOff.canStartBreakGlass = false;
  allOff.canEndBreakGlass = false;
  allOff.writesAvailable = false;
  allOff.breakGlassRequiresFreshAuth = true;
  allOff.defaultActionChangeRequiresFreshAuth = true;
  allOff.massDeleteRequiresFreshAuth = true;
  allOff.supportsMergedPolicy = false;
  allOff.pathGrammar = 1;
  allOff.canUseRuleLibrary = false;
  EXPECT_EQ(off, allOff);
  EXPECT_FALSE(off.canEditDenyRules || off.canEndBreakGlass || off.writesAvailable || off.canUseRuleLibrary);
  EXPECT_TRUE(off.isBreakGlassActive && off.breakGlassRequiresFreshAuth && off.massDeleteRequiresFreshAuth &&
              off.defaultActionChangeRequiresFreshAuth);
  EXPECT_EQ(off.pathGrammar, 1);

  AppState forbidden = stateFor(Edition::team, DaemonHealth::healthy, verbs);
  forbidden.settings.breakGlassEnabled = false;
  EXPECT_FALSE(ModeCapabilities::derive(forbidden).canStartBreakGlass);
  // The policy forbids starting only. One that is already running can still be ended, so
  // enforcement can be brought back.
  forbidden.breakGlass.enabled = true;
  EXPECT_TRUE(ModeCapabilities::derive(forbidden).canEndBreakGlass);
}

}  // namespace
}  // namespace vantorell::menu
