// The popover's pure decisions: uptime and pill, notices, managed AI-tool
// identities, agent buckets and the monitored list's expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantorellMenu/Models/AgentBuckets.h"
#include "VantorellMenu/Models/ManagedProcs.h"
#include "VantorellMenu/Models/PopoverContentModel.h"

namespace vantorell::menu {
namespace {

namespace M = PopoverContentModel;
// Start and added times are held in nanoseconds while the texts work in seconds, so the tests
// multiply by this to write times in whole seconds.
constexpr uint64_t kS = 1'000'000'000ULL;

// An empty label falls back to the name, so a test gives a label only when the displayed text must
// differ from the id. Both flags default to true because ManagedProcs drops a tool that has either
// one off.
BundledAgent Tool(const std::string& name, bool enabled = true, bool relevant = true, const std::string& label = "") {
  BundledAgent a;
  a.name = name;
  a.displayName = label.empty() ? name : label;
  a.enabled = enabled;
  a.platformRelevant = relevant;
  return a;
}

// isRoot is not worked out from the pid: an entry whose pid equals its root's pid is still an
// ordinary row unless the caller passes true. A nullopt root makes a rootless entry, and an added
// time of 0 means no known age.
WatchAppEntry Proc(const std::string& agent, int64_t pid, std::optional<WatchRootInstance> root,
                   const std::string& path = "/usr/bin/node", bool isRoot = false, uint64_t added = 0) {
  WatchAppEntry e;
  e.ancestorRoot = agent;
  e.pid = pid;
  e.rootInstance = root;
  e.processPath = path;
  e.isRoot = isRoot;
  e.addedWallNs = added;
  return e;
}

// The action can be overridden, so this also builds events that must not be counted, such as
// "allowed" or "logged". The parent path matters only where an event is attributed by agent name.
AgentEvent Denial(int64_t pid, int64_t ppid, const std::string& parentPath = "", const std::string& action = "denied") {
  AgentEvent e;
  e.pid = pid;
  e.ppid = ppid;
  e.parentPath = parentPath;
  e.action = action;
  return e;
}

TEST(PopoverText, UptimeAndWindowAndBreakGlassTimes) {
  // Two units are shown and the rest is cut off, not rounded: 200000 s is 2 days with 27200 s
  // left, which is 7 whole hours, so "2d 7h". Zero and below give the dash, because uptimeSeconds
  // returns 0 when the start is not known.
  const std::vector<std::pair<int64_t, std::string>> uptime = {
      {-5, "\u2014"},    {0, "\u2014"},        {1, "0h 0m"},       {59, "0h 0m"},    {60, "0h 1m"},
      {3599, "0h 59m"}, {3600, "1h 0m"},      {3725, "1h 2m"},    {86399, "23h 59m"}, {86400, "1d 0h"},
      {90061, "1d 1h"}, {200000, "2d 7h"}};
  for (const auto& [s, text] : uptime) EXPECT_EQ(M::formatUptime(s), text) << s;

  // One unit only, truncated, except that 1 to 59 seconds are raised to "1m". Hours never turn
  // into days: 604800 / 3600 gives "168h". With no positive window the bare word "minutes" stands
  // in, so that the sentence built around it still reads.
  const std::vector<std::pair<int64_t, std::string>> window = {
      {-1, "minutes"}, {0, "minutes"}, {1, "1m"},   {59, "1m"},    {60, "1m"},    {119, "1m"},
      {120, "2m"},     {3599, "59m"},  {3600, "1h"}, {7199, "1h"}, {86400, "24h"}, {604800, "168h"}};
  for (const auto& [s, text] : window) EXPECT_EQ(M::humanizeWindow(s), text) << s;
  EXPECT_EQ(M::floodBannerBody(7200),
            "Data is kept only ~2h before it's overwritten. Open a rules tab \u2192 Smart optimize to review and "
            "quiet routine accesses.");
  // The first 30 characters end just after the fallback word, which is enough to see it placed
  // behind the tilde.
  EXPECT_EQ(M::floodBannerBody(-1).substr(0, 30), "Data is kept only ~minutes bef");

  // Minutes do not roll over into hours, so 4500 s is "75:00". A pause that has already run out
  // stays at "00:00" and never shows a negative time.
  const std::vector<std::pair<int64_t, std::string>> remaining = {
      {-3, "00:00"}, {0, "00:00"}, {59, "00:59"}, {299, "04:59"}, {300, "05:00"}, {4500, "75:00"}};
  for (const auto& [s, text] : remaining) EXPECT_EQ(M::formatBreakGlassRemaining(s), text) << s;
}

TEST(PopoverText, UptimeFromTheDaemonsStartTime) {
  DaemonStatus status;
  EXPECT_EQ(M::uptimeSeconds(std::nullopt, 1000), 0);
  EXPECT_EQ(M::uptimeSeconds(status, 1000), 0);  // no start time
  status.daemonEpochNs = 1000 * kS;
  // The current time is a fractional count of seconds: 4725.9 - 1000 = 3725.9, cut to 3725. The
  // start time is converted from nanoseconds before the subtraction.
  EXPECT_EQ(M::uptimeSeconds(status, 4725.9), 3725);
  EXPECT_EQ(M::uptimeSeconds(status, 1000), 0);  // started just now
  EXPECT_EQ(M::uptimeSeconds(status, 999), 0);   // a start in the future
  EXPECT_EQ(M::uptimeSeconds(status, -50), 0);
}

// The pill is chosen by precedence, so several conditions may hold at once and the order of the
// checks is what is tested. Moving a check in computePillStatus can change the answer for inputs
// that match more than one row.
TEST(PopoverPill, FirstMatchingRowDecides) {
  using K = StatusPillStatus::Kind;
  using H = DaemonHealth;
  const ProtectionState undetermined{ProtectionState::Kind::undetermined, {}};
  const ProtectionState protectedNow{ProtectionState::Kind::protectedNow, {}};
  const ProtectionState notProtected{ProtectionState::Kind::notProtected, {}};
  struct Case {
    bool breakGlass;
    H health;
    Edition edition;
    ProtectionState protection;
    StatusPillStatus want;
  };
  // The first two rows differ in everything but the pause, which shows that it outranks health,
  // edition and protection. The next two differ only in edition: offline reads as connecting while
  // no edition is known, and as offline once one is.
  const std::vector<Case> cases = {
      {true, H::offline, Edition::unknown, undetermined, {K::breakglass, "04:59"}},
      {true, H::healthy, Edition::personal, protectedNow, {K::breakglass, "04:59"}},
      {false, H::offline, Edition::unknown, undetermined, {K::connecting}},
      {false, H::offline, Edition::team, undetermined, {K::offline}},
      {false, H::degraded, Edition::personal, undetermined, {K::offline}},
      // A status refused before any was read: checking, whatever edition was last known.
      {false, H::degraded, Edition::unknown, {ProtectionState::Kind::notKnownYet, {}}, {K::checking}},
      {false, H::degraded, Edition::team, {ProtectionState::Kind::notKnownYet, {}}, {K::checking}},
      {false, H::healthy, Edition::unknown, protectedNow, {K::enforce}},
      {false, H::degraded, Edition::team, protectedNow, {K::degraded}},
      {false, H::healthy, Edition::personal, notProtected, {K::setupNeeded}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The last two arguments are the same for each row: 299 seconds left, which gives the "04:59"
    // of the pause rows, and working mode 1, without which the enforce row would not hold. The
    // index names the failing row.
    EXPECT_EQ(M::computePillStatus(c.breakGlass, c.health, c.edition, c.protection, 299, 1), c.want) << i;
  }
  // Through the protection rules: enforcement absent while degraded is not "Degraded".
  DaemonStatus status;
  EXPECT_EQ(M::computePillStatus(false, H::degraded, Edition::personal, ProtectionState::derive(status, H::degraded), 0, 1),
            StatusPillStatus{K::offline});
  // The same default status as above, with only the health changed, gives enforce: derive reads
  // missing enforcement details differently for a healthy daemon.
  EXPECT_EQ(M::computePillStatus(false, H::healthy, Edition::personal, ProtectionState::derive(status, H::healthy), 0, 1),
            StatusPillStatus{K::enforce});
  // Protected, but only working mode 1 enforces: learning, and a mode not known, say so.
  EXPECT_EQ(M::computePillStatus(false, H::healthy, Edition::personal, protectedNow, 0, 0), StatusPillStatus{K::learning});
  EXPECT_EQ(M::computePillStatus(false, H::healthy, Edition::personal, protectedNow, 0, 7),
            StatusPillStatus{K::modeNotKnown});
  // Degraded is decided before the working mode: mode 0 would give learning on a healthy daemon.
  EXPECT_EQ(M::computePillStatus(false, H::degraded, Edition::personal, protectedNow, 0, 0), StatusPillStatus{K::degraded});
  // No status read and the last read refused: not known yet, never "not protected".
  EXPECT_TRUE(ProtectionState::derive(std::nullopt, H::degraded).notKnownYet());
  // Without a status, health alone separates the two kinds: a refused read is not known yet and
  // shows as checking, while an unreachable daemon is undetermined and shows as connecting or
  // offline.
  EXPECT_EQ(ProtectionState::derive(std::nullopt, H::offline).kind, ProtectionState::Kind::undetermined);
}

TEST(PopoverNotices, VersionSkewOnlyForRealMismatches) {
  // Runs the banner and its message together against menu 2.4.0, and folds an absent notice into
  // "none" so that each case is one comparison.
  auto skew = [](std::optional<std::string> daemon) {
    DaemonStatus status;
    status.daemonVersion = std::move(daemon);
    std::optional<VersionSkewNotice> n = M::versionSkewBanner(status, std::string("2.4.0"));
    return n ? M::versionSkewMessage(*n) : std::string("none");
  };
  // A daemon may trail the menu by two minor versions without a notice. The message counts only
  // what lies beyond that: 2.1.0 is three behind and reads as 1, 2.0.9 is four behind and reads as
  // 2.
  EXPECT_EQ(skew("2.2.0"), "none");
  EXPECT_EQ(skew(std::nullopt), "none");
  EXPECT_EQ(skew("garbage"), "none");
  EXPECT_EQ(skew("2.1.0"),
            "Daemon is 1 minor version too old (2.1.0 vs menu 2.4.0). Restart Orvane to pick up the new daemon.");
  EXPECT_EQ(skew("2.0.9"),
            "Daemon is 2 minor versions too old (2.0.9 vs menu 2.4.0). Restart Orvane to pick up the new daemon.");
  // There is no such allowance the other way: a daemon one minor version ahead already gives a
  // notice.
  EXPECT_EQ(skew("2.5.0"),
            "Menu is 1 minor version behind daemon (2.4.0 vs daemon 2.5.0). Restart Orvane to pick up the new menu.");
  EXPECT_EQ(skew("3.0.0"), "Orvane is incompatible (menu 2.4.0 \u2194 daemon 3.0.0). Reinstall to fix.");
  EXPECT_FALSE(M::versionSkewBanner(std::nullopt, std::string("2.4.0")));
  DaemonStatus old;
  old.daemonVersion = "1.0.0";
  EXPECT_FALSE(M::versionSkewBanner(old, std::nullopt));  // no menu version: unknown

  // versionSkewBanner returns nothing when the daemon version is missing, so the notice is built
  // by hand to reach the "?" in the message.
  VersionSkewNotice noDaemon{{CompatStatus::Kind::daemonTooOld, 2}, "1.8.0", std::nullopt};
  EXPECT_EQ(M::versionSkewMessage(noDaemon),
            "Daemon is 2 minor versions too old (? vs menu 1.8.0). Restart Orvane to pick up the new daemon.");
  // The numbers in the status do not replace the missing version text, so the daemon still shows
  // as "?".
  VersionSkewNotice major{{CompatStatus::Kind::majorMismatch, 0, 3, 1}, "1.4.0", std::nullopt};
  EXPECT_EQ(M::versionSkewMessage(major), "Orvane is incompatible (menu 1.4.0 \u2194 daemon ?). Reinstall to fix.");

  EXPECT_EQ(M::macOSUpgradeTitle("4.0.1"), "Update 4.0.1 is available");
  EXPECT_EQ(M::macOSUpgradeTitle(""), "Update  is available");
  EXPECT_EQ(M::macOSUpgradeDetail("15.0"), "Requires macOS 15.0. Update macOS first to receive this release.");
}

TEST(PopoverSections, CountsCapsAndRenderings) {
  const WatchRootInstance root{100, 7};
  EXPECT_EQ(M::monitoredGroupCount({}), 0);
  // Entries sharing an instance count once, and a rootless entry of the same agent forms its own
  // group: three under root 100 plus one without a root makes 2.
  EXPECT_EQ(M::monitoredGroupCount({Proc("claude-code", 100, root), Proc("claude-code", 101, root),
                                    Proc("claude-code", 102, root), Proc("claude-code", 300, std::nullopt)}),
            2);
  EXPECT_EQ(M::monitoredGroupCount({Proc("cursor", 1, WatchRootInstance{1, 1}), Proc("cursor", 2, WatchRootInstance{2, 1})}),
            2);

  // Twenty exceeds both caps, 4 collapsed and 15 expanded, so each cap is really reached. A
  // shorter list is returned whole.
  std::vector<AgentEvent> twenty(20);
  EXPECT_EQ(M::recentEventsShown(twenty, false).size(), 4u);
  EXPECT_EQ(M::recentEventsShown(twenty, true).size(), 15u);
  EXPECT_EQ(M::recentEventsShown(std::vector<AgentEvent>(2), false).size(), 2u);

  // Unavailable wins when both flags are set, so a list that cannot be had is not presented as
  // merely stale.
  EXPECT_EQ(M::monitoredRenderState(true, true), M::MonitoredRendering::unavailable);
  EXPECT_EQ(M::monitoredRenderState(false, true), M::MonitoredRendering::listStale);
  EXPECT_EQ(M::monitoredRenderState(false, false), M::MonitoredRendering::list);
  EXPECT_TRUE(M::shouldShowFallbackBanner(DaemonHealth::healthy, false));
  EXPECT_FALSE(M::shouldShowFallbackBanner(DaemonHealth::healthy, true));
  EXPECT_FALSE(M::shouldShowFallbackBanner(DaemonHealth::degraded, false));
}

TEST(ManagedProcs, ListAndLookup) {
  // windsurf is disabled and codex is not relevant to the platform, so each of the two filters has
  // one tool to remove.
  const std::vector<BundledAgent> registry = {Tool("cursor", true, true, "Cursor"), Tool("windsurf", false, true),
                                              Tool("codex", true, false), Tool("copilot", true, true, "GitHub Copilot")};
  const std::vector<ManagedProc> all = ManagedProcs::all(registry);
  ASSERT_EQ(all.size(), 5u);  // cursor, copilot (the registry's label), aider, continue, *
  EXPECT_EQ(all[1], (ManagedProc{"copilot", "GitHub Copilot"}));
  EXPECT_EQ(all.back(), (ManagedProc{"*", "* (all)"}));

  // Lookup ignores case and strips a single ".exe", so "aider.exe.exe" leaves "aider.exe", which
  // is no id. It takes names only, not paths, and a disabled or irrelevant tool is not found even
  // by its exact name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Aider", "aider"},       {"AIDER.EXE", "aider"},   {"aider.exe", "aider"},  {"Copilot", "copilot"},
      {"continue", "continue"}, {"Cursor", "cursor"},     {"cursor.exe", "cursor"}, {"windsurf", std::nullopt},
      {"codex", std::nullopt},  {"/usr/local/bin/aider", std::nullopt}, {"aider.exe.exe", std::nullopt},
      {".exe", std::nullopt},   {"*", "*"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(ManagedProcs::canonicalId(name, registry), want) << name;
  // cursor is known only through the registry, unlike aider, which the calls below find with an
  // empty one.
  EXPECT_EQ(ManagedProcs::canonicalId("cursor", {}), std::nullopt);

  // Here the parent path is first reduced to its last component, which canonicalId alone does not
  // do, so "/opt/tools/Aider" resolves to "aider".
  AgentEvent fromAider = Denial(5, 4, "/opt/tools/Aider");
  EXPECT_EQ(M::agentNameFromEvent(fromAider, {}), "aider");
  EXPECT_EQ(M::agentNameFromEvent(Denial(5, 4, "aider"), {}), "aider");
  EXPECT_EQ(M::agentNameFromEvent(Denial(5, 4, "/bin/zsh"), {}), std::nullopt);
}

TEST(AgentBuckets, GroupingOrderRowsAndLiveness) {
  // Buckets come from monitored entries only; a denial never creates one.
  EXPECT_TRUE(AgentBuckets::build({}, {Denial(1, 0)}, {}, {}).empty());

  // The pid and cookie orders disagree on purpose: b has the lower pid but the higher cookie, so
  // sorting by cookie first would swap the two buckets.
  const WatchRootInstance a{200, 1}, b{100, 9};
  // The children are listed with descending pids, so the expected ascending rows cannot come from
  // input order.
  std::vector<WatchAppEntry> entries = {
      Proc("claude-code", 200, a, "/usr/local/bin/claude", true),
      Proc("claude-code", 205, a), Proc("claude-code", 204, a), Proc("claude-code", 203, a),
      Proc("claude-code", 202, a), Proc("claude-code", 201, a),
      Proc("claude-code", 110, b),  // its root process is gone
      Proc("claude-code", 50, std::nullopt), Proc("claude-code", 60, std::nullopt, "/usr/bin/claude", true),
  };
  // The clock is passed in, which keeps row ages independent of the real time.
  const auto now = [] { return uint64_t{10'000} * kS; };
  std::vector<AgentBucket> buckets = AgentBuckets::build(entries, {}, {}, {}, now);
  ASSERT_EQ(buckets.size(), 3u);
  // Rootless first, then by root pid.
  EXPECT_FALSE(buckets[0].rootInstance);
  EXPECT_EQ(buckets[1].rootInstance, b);
  EXPECT_EQ(buckets[2].rootInstance, a);
  // Rootless rows: instance roots first, then by pid.
  ASSERT_EQ(buckets[0].procs.size(), 2u);
  EXPECT_EQ(buckets[0].procs[0].pid, 60);
  EXPECT_EQ(buckets[0].procs[1].pid, 50);
  EXPECT_TRUE(buckets[0].isLiveSession);
  // A rooted group shows its three lowest non-root pids, never the root.
  ASSERT_EQ(buckets[2].procs.size(), 3u);
  // Of the children 201 to 205, the rows stop at 203. Pid 200 is left out as the root and appears
  // only through rootProcessPath.
  EXPECT_EQ(buckets[2].procs[0].pid, 201);
  EXPECT_EQ(buckets[2].procs[2].pid, 203);
  EXPECT_EQ(buckets[2].procs[0].command, "node");
  EXPECT_EQ(buckets[2].rootProcessPath, "/usr/local/bin/claude");
  EXPECT_TRUE(buckets[2].isLiveSession);
  // The instance whose root left: no path, not live.
  EXPECT_EQ(buckets[1].rootProcessPath, std::nullopt);
  EXPECT_FALSE(buckets[1].isLiveSession);

  EXPECT_EQ(buckets[2].glyphLetter, "C");
  EXPECT_EQ(buckets[2].glyphColor, tokens::kAccentPurple);

  // Same root pid, different cookies: two buckets, the lower cookie first.
  std::vector<AgentBucket> cookies = AgentBuckets::build(
      {Proc("codex", 7, WatchRootInstance{7, 5}), Proc("codex", 7, WatchRootInstance{7, 2})}, {}, {}, {}, now);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].rootInstance->taskCookie, 2u);
}

TEST(AgentBuckets, DenialsAttributedByProcessParentOrAgentName) {
  // Both instances have root pid 100 and differ only in cookie, as two sessions would after the
  // pid was reused.
  const WatchRootInstance root{100, 1}, other{100, 2};
  std::vector<WatchAppEntry> entries = {
      Proc("claude-code", 100, root), Proc("claude-code", 101, root),
      Proc("claude-code", 101, other),  // the first key in order owns pid 101
      Proc("aider", 500, std::nullopt)};
  std::vector<AgentEvent> events = {
      Denial(101, 1),                            // by pid
      Denial(999, 100),                          // by parent pid
      Denial(101, 1, "", "allowed"),             // not a denial
      Denial(42, 41, "/usr/local/bin/aider"),    // rootless, by agent name
      Denial(43, 41, "/usr/local/bin/zsh"),      // no agent name
      Denial(44, 41, "/usr/local/bin/aider", "logged"),
  };
  auto nameOf = [](const AgentEvent& e) { return M::agentNameFromEvent(e, {}); };
  // The name lookup is handed in as a function and serves the rootless bucket, where aider gets
  // its one denial from the parent path of pid 42.
  std::vector<AgentBucket> buckets = AgentBuckets::build(entries, events, nameOf, {});
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[0].agent, "aider");
  EXPECT_EQ(buckets[0].blockedCount, 1);
  EXPECT_EQ(buckets[1].rootInstance, root);
  // One denial matches by pid 101 and one by parent pid 100; the allowed event for pid 101 is not
  // counted.
  EXPECT_EQ(buckets[1].blockedCount, 2);
  // This instance also lists pid 101, but a denial is counted in one bucket only, so the total is
  // not inflated.
  EXPECT_EQ(buckets[2].blockedCount, 0);
}

TEST(AgentBuckets, AgesAndColours) {
  const uint64_t now = 100'000 * kS;
  // Ages are truncated to one unit, with both sides of each boundary tested: 59 s is "now", 60 s
  // is "1m". An added time in the future also reads "now", which avoids unsigned wraparound in the
  // result, and 0 gives no text.
  const std::vector<std::pair<uint64_t, std::string>> ages = {
      {0, ""},           {now + kS, "now"},       {now, "now"},           {now - 59 * kS, "now"},
      {now - 60 * kS, "1m"}, {now - 3599 * kS, "59m"}, {now - 3600 * kS, "1h"}, {now - 86399 * kS, "23h"},
      {now - 86400 * kS, "1d"}};
  for (const auto& [added, text] : ages) EXPECT_EQ(AgentBuckets::ageString(added, now), text) << added;

  const std::vector<BundledAgent> registry = {Tool("codex")};
  EXPECT_EQ(AgentBuckets::color("claude-code", {}), tokens::kAccentPurple);
  EXPECT_EQ(AgentBuckets::color("Codex.exe", registry), tokens::kAccentGreen);  // canonicalised
  EXPECT_EQ(AgentBuckets::color("COPILOT", {}), tokens::kAccentGreen);
  EXPECT_EQ(AgentBuckets::colorBucket("cursor", {}), AgentColorBucket::blueGroup);
  EXPECT_EQ(AgentBuckets::colorBucket("Claude", {}), AgentColorBucket::otherGroup);  // exact compare
  // An agent that is not recognised still gets a colour, so a caller needs no fallback of its own.
  EXPECT_EQ(AgentBuckets::color("something-else", {}), tokens::kAccentBlue);
}

TEST(MonitoredExpansion, DefaultsAndChoices) {
  // Rows are default-made because only their number matters here. The live flag is set directly,
  // without going through AgentBuckets::build.
  auto bucket = [](const std::string& agent, std::optional<WatchRootInstance> root, bool live, size_t rows) {
    AgentBucket b;
    b.agent = agent;
    b.rootInstance = root;
    b.isLiveSession = live;
    b.procs.resize(rows);
    return b;
  };
  const std::vector<AgentBucket> buckets = {
      bucket("claude-code", WatchRootInstance{5, 1}, false, 2),  // root gone
      bucket("claude-code", WatchRootInstance{6, 1}, true, 1),
      bucket("claude-code", WatchRootInstance{7, 1}, true, 3),
      bucket("cursor", std::nullopt, true, 2),
      bucket("aider", std::nullopt, true, 0),
  };
  // Only buckets[1] qualifies. The first is not live, the third follows one already chosen for the
  // same agent, cursor is not among the names passed, and aider has no rows. codex has no bucket
  // and adds nothing.
  const std::set<WatchGroupKey> defaults = M::defaultExpanded(buckets, {"claude-code", "aider", "codex"});
  EXPECT_EQ(defaults, (std::set<WatchGroupKey>{buckets[1].id()}));
  EXPECT_TRUE(M::isExpanded(buckets[1], defaults, {}));
  EXPECT_FALSE(M::isExpanded(buckets[2], defaults, {}));
  EXPECT_FALSE(M::isExpanded(buckets[3], defaults, {}));
  // A stored choice overrides the default in both directions, closing a group that opens by
  // default and opening one that does not. It is keyed by the bucket's id, so it applies to one
  // instance and not to the whole agent.
  EXPECT_FALSE(M::isExpanded(buckets[1], defaults, {{buckets[1].id(), false}}));
  EXPECT_TRUE(M::isExpanded(buckets[3], defaults, {{buckets[3].id(), true}}));
  EXPECT_FALSE(M::isExpanded(buckets[4], defaults, {{buckets[4].id(), true}}));  // no rows, never open
}

}  // namespace
}  // namespace vantorell::menu
