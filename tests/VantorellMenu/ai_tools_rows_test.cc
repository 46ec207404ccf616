// The AI-tools rows (built-in and user tools, switches, session counts, order)
// and what the add-an-AI-tool dialog derives from the daemon's candidates.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/AIToolsRow.h"
#include "VantorellMenu/Models/AddAgentPick.h"

namespace vantorell::menu {
namespace {

// Checks how policy agents and watched processes turn into the rows of the AI-tools list, and how
// the add dialog picks its badges, closing line, list height and name. Small builders make the
// inputs: agents for AIToolsRow::build, watch entries for sessionCounts and candidates for
// AddAgentPick. The tests then compare titles, ids, switches and labels with literal values.
// Session counts reach build as a map keyed by lower-case tool name, and the tests cover the
// counting and its use separately.
LocalAgent Agent(std::string name, bool enabled = true, std::optional<std::string> display = {}, bool signed_ = false) {
  LocalAgent a;
  a.name = std::move(name);
  a.enabled = enabled;
  a.displayName = std::move(display);
  // Built from a.name because the name parameter has already been moved from.
  if (signed_) a.macos = LocalAgent::MacosIdentity{"TEAM1", "com.example." + a.name};
  return a;
}

std::vector<std::string> Titles(const std::vector<AIToolsRow>& rows) {
  std::vector<std::string> out;
  for (const AIToolsRow& r : rows) out.push_back(r.title);
  return out;
}

TEST(AIToolsRow, FallbackListGivesFiveEnabledVendorRowsSortedByTitle) {
  const auto& fallback = BundledAgent::fallbackList();
  ASSERT_EQ(fallback.size(), 5u);
  EXPECT_EQ(fallback[0].name, "claude");
  EXPECT_EQ(fallback[4].name, "codex");
  for (const BundledAgent& a : fallback) {
    EXPECT_TRUE(a.enabled && a.platformRelevant && !a.block && a.source == BundledAgent::Source::vendor);
  }
  // With no policy agents and no sessions, the rows show the bundled defaults, ordered by title
  // and not in the order of the fallback list, where codex is last.
  AIToolsRow::Grouped g = AIToolsRow::build(fallback, {}, {});
  EXPECT_EQ(Titles(g.vendor),
            (std::vector<std::string>{"Claude", "Claude Code CLI", "Claude MCP", "Codex CLI", "Cursor"}));
  EXPECT_TRUE(g.user.empty());
  for (const AIToolsRow& r : g.vendor) EXPECT_TRUE(r.enabled && r.sessions == 0 && !r.sessionsLabel());
  EXPECT_EQ(g.vendor[0].id(), "v:claude");
}

// An agent whose name matches a bundled tool, ignoring case, changes that tool's switch and adds
// no user row; other names can become user rows.
TEST(AIToolsRow, PolicyAgentsSwitchVendorRowsOrBecomeUserRows) {
  const auto& fallback = BundledAgent::fallbackList();
  struct Case {
    const char* what;
    std::vector<LocalAgent> agents;
    bool cursorEnabled;
    std::vector<std::string> userTitles;
  };
  // A signed agent keeps its row even when disabled, while an unsigned one has a row only when
  // enabled. For names that differ only in case, the later entry wins.
  const std::vector<Case> cases = {
      {"vendor override by case-insensitive name", {Agent("CURSOR", false)}, false, {}},
      {"the later of two overrides wins", {Agent("cursor"), Agent("Cursor", false)}, false, {}},
      {"signed user agent, display name", {Agent("mytool", true, "My Tool", true)}, true, {"My Tool"}},
      {"signed user agent without display name", {Agent("mytool", false, {}, true)}, true, {"mytool"}},
      {"disabled agent without identity yields no row", {Agent("ghost", false)}, true, {}},
      {"the same agent enabled yields a row", {Agent("ghost")}, true, {"ghost"}},
      {"tool and TOOL: one row, the later", {Agent("tool", true, "First"), Agent("TOOL", true, "Second")}, true,
       {"Second"}},
      {"equal titles order by key", {Agent("c-tool", true, "Same"), Agent("b-tool", true, "Same")}, true,
       {"Same", "Same"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AIToolsRow::Grouped g = AIToolsRow::build(fallback, c.agents, {});
    ASSERT_EQ(g.vendor.size(), 5u);
    // Titles sort Cursor last of the five, so index 4 is the row whose switch the cases change.
    EXPECT_EQ(g.vendor[4].name, "cursor");
    EXPECT_EQ(g.vendor[4].enabled, c.cursorEnabled);
    EXPECT_EQ(Titles(g.user), c.userTitles);
  }
  // Both titles are "Same", so the title check above cannot tell the order; the name shows that
  // b-tool comes before c-tool.
  AIToolsRow::Grouped same = AIToolsRow::build(fallback, cases.back().agents, {});
  EXPECT_EQ(same.user[0].name, "b-tool");
  // The agent is named MyTool but the count is keyed "mytool": the row finds its two sessions, and
  // forms its id, through the lower-case name.
  AIToolsRow::Grouped signedRow = AIToolsRow::build({}, {Agent("MyTool", true, {}, true)}, {{"mytool", 2}});
  ASSERT_EQ(signedRow.user.size(), 1u);
  EXPECT_EQ(signedRow.user[0].id(), "u:mytool");
  EXPECT_EQ(signedRow.user[0].teamID, "TEAM1");
  EXPECT_EQ(signedRow.user[0].sessionsLabel(), "2 sessions");
}

// The task cookie is always 1, so in these tests roots differ by pid alone. Without rootPid the
// entry has no root instance.
WatchAppEntry Watched(std::string tool, int64_t pid, std::optional<int64_t> rootPid) {
  WatchAppEntry e;
  e.ancestorRoot = std::move(tool);
  e.pid = pid;
  e.taskCookie = 1;
  if (rootPid) e.rootInstance = WatchRootInstance{*rootPid, 1};
  return e;
}

TEST(AIToolsRow, SessionsCountDistinctRootsPerLowerCasedTool) {
  // One session of three processes, a second session, and two processes of
  // another tool without a root, which count as one session together.
  AIToolsRow::SessionCounts counts = AIToolsRow::sessionCounts(
      {Watched("Cursor", 10, 10), Watched("cursor", 11, 10), Watched("cursor", 12, 10), Watched("cursor", 20, 20),
       Watched("codex", 30, std::nullopt), Watched("codex", 31, std::nullopt), Watched("claude", 40, 39)});
  EXPECT_EQ(counts, (AIToolsRow::SessionCounts{{"cursor", 2}, {"codex", 1}}));
  AIToolsRow row;
  // Zero sessions give no label at all, which value_or turns into the empty string for the
  // comparison; one session takes the singular.
  for (auto [n, label] : {std::pair<int64_t, const char*>{0, ""}, {1, "1 session"}, {5, "5 sessions"}}) {
    row.sessions = n;
    EXPECT_EQ(row.sessionsLabel().value_or(""), label);
  }
}

PickableProcess Candidate(bool tracked, std::string kind = "", std::optional<std::string> root = {}) {
  PickableProcess p;
  p.name = "tool";
  p.alreadyTracked = tracked;
  p.trackedKind = std::move(kind);
  p.trackedRoot = std::move(root);
  return p;
}

// The badge names a parent tool only for a descendant with a non-empty root; a root process gets
// the general text even when a root name is present.
TEST(AddAgentPick, BadgesClosingLinesHeightsAndNames) {
  EXPECT_EQ(AddAgentPick::trackedBadgeText(Candidate(true, "descendant", "cursor")), "Part of cursor");
  EXPECT_EQ(AddAgentPick::trackedBadgeText(Candidate(true, "descendant", "")), "Already monitored");
  EXPECT_EQ(AddAgentPick::trackedBadgeText(Candidate(true, "descendant")), "Already monitored");
  EXPECT_EQ(AddAgentPick::trackedBadgeText(Candidate(true, "root", "cursor")), "Already monitored");

  const std::vector<PickableProcess> none, tracked{Candidate(true)}, mixed{Candidate(true), Candidate(false)};
  // Two empty lists do not count as all tracked, and one untracked candidate in the second list is
  // enough to make the answer false.
  EXPECT_FALSE(AddAgentPick::allCandidatesTracked(none, none));
  EXPECT_TRUE(AddAgentPick::allCandidatesTracked(tracked, tracked));
  EXPECT_FALSE(AddAgentPick::allCandidatesTracked(tracked, mixed));
  // A closing line appears only with both flags false: one text when there are no candidates,
  // another when all are tracked. Either flag set, or an untracked candidate in the list, gives
  // none.
  EXPECT_EQ(AddAgentPick::closingMessage(none, none, false, false), AddAgentPick::kNothingPickable);
  EXPECT_EQ(AddAgentPick::closingMessage(none, none, false, true), std::nullopt);
  EXPECT_EQ(AddAgentPick::closingMessage(none, tracked, false, false), AddAgentPick::kAllTracked);
  EXPECT_EQ(AddAgentPick::closingMessage(tracked, none, true, false), std::nullopt);
  EXPECT_EQ(AddAgentPick::closingMessage(mixed, none, false, false), std::nullopt);

  // An unknown height stays unknown, 120 passes unchanged and 900 is cut to the maximum of 320.
  EXPECT_EQ(AddAgentPick::listHeight(std::nullopt), std::nullopt);
  EXPECT_EQ(AddAgentPick::listHeight(120), 120);
  EXPECT_EQ(AddAgentPick::listHeight(900), 320);

  // Surrounding spaces and newlines are trimmed, and a name with nothing left is not sent.
  EXPECT_EQ(AddAgentPick::displayNameToSend("  My Tool \n"), "My Tool");
  EXPECT_EQ(AddAgentPick::displayNameToSend("   "), std::nullopt);
  EXPECT_EQ(AddAgentPick::displayNameToSend(""), std::nullopt);
}

}  // namespace
}  // namespace vantorell::menu
