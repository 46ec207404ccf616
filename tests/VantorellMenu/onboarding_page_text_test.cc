// What the wizard's pages show from plain values: paths relative to the home
// folder, the AI tools covered and added, and the running tools' names.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/OnboardingPageText.h"

namespace vantorell::menu {
namespace {

// The home folder is replaced only when the path ends there or continues with a slash, and the
// comparison is case-sensitive. A missing or empty home leaves the path as it is.
TEST(OnboardingDisplayPath, HomeBecomesTildeOnlyOnWholeComponents) {
  const std::optional<std::string> ann = std::string("/Users/ann");
  struct Case {
    std::string path;
    std::optional<std::string> home;
    std::string want;
  } cases[] = {
      {"/Users/ann", ann, "~"},
      {"/Users/ann/code", ann, "~/code"},
      {"/Users/annex", ann, "/Users/annex"},  // a sibling that only starts with the name
      {"/Users/ANN/code", ann, "/Users/ANN/code"},
      {"/opt/x", ann, "/opt/x"},
      {"/Users/ann/code", std::nullopt, "/Users/ann/code"},
      {"/Users/ann/code", std::string(), "/Users/ann/code"},
  };
  for (const Case& c : cases) EXPECT_EQ(OnboardingDisplayPath(c.path, c.home), c.want) << c.path;
}

// By default a tool is enabled and relevant to this platform; a tool failing either condition is
// left out of the covered list.
BundledAgent Tool(std::string name, std::string display, bool enabled = true, bool relevant = true) {
  BundledAgent a;
  a.name = std::move(name);
  a.displayName = std::move(display);
  a.enabled = enabled;
  a.platformRelevant = relevant;
  return a;
}

LocalAgent Agent(std::string name, bool enabled, std::optional<std::string> display = std::nullopt) {
  LocalAgent a;
  a.name = std::move(name);
  a.enabled = enabled;
  a.displayName = std::move(display);
  return a;
}

TEST(OnboardingToolLists, CoveredAndAdded) {
  // Two tools share the display name "Claude", which must be listed once. "Win" is not relevant to
  // this platform and "Off" is disabled, so neither appears.
  const std::vector<BundledAgent> bundled = {Tool("claude", "Claude"), Tool("cursor", "Cursor"),
                                             Tool("claude-code", "Claude"), Tool("win-only", "Win", true, false),
                                             Tool("off", "Off", false)};
  using Names = std::vector<std::string>;
  // Before the saved policy has loaded.
  EXPECT_EQ(OnboardingToolLists::covered(bundled, std::nullopt), (Names{"Claude", "Cursor"}));
  EXPECT_EQ(OnboardingToolLists::added(bundled, std::nullopt), Names{});

  // A saved agent that matches a bundled tool never counts as added, but disabling it removes the
  // tool from the covered names, as the first row shows. In the last row the added list keeps
  // disabled agents and duplicates, so "aider" appears twice, and an empty display name falls back
  // to the agent's name.
  struct Case {
    std::vector<LocalAgent> agents;
    Names covered;
    Names added;
  } cases[] = {
      {{Agent("Cursor", false)}, {"Claude"}, {}},
      {{Agent("Cursor", true)}, {"Claude", "Cursor"}, {}},
      {{Agent("Claude", true), Agent("aider", false, std::string()), Agent("mine", true, std::string("My Tool")),
        Agent("aider", true)},
       {"Claude", "Cursor"},
       {"aider", "My Tool", "aider"}},
  };
  for (const Case& c : cases) {
    LocalPolicy policy;
    policy.agents = c.agents;
    EXPECT_EQ(OnboardingToolLists::covered(bundled, policy), c.covered);
    EXPECT_EQ(OnboardingToolLists::added(bundled, policy), c.added);
  }
}

// Only root entries count. "codex" appears just as a non-root, so it is left out although it comes
// first, and the second "claude" root adds nothing.
TEST(RunningToolNames, RootsOnceInOrderOfFirstAppearance) {
  auto entry = [](std::string root, bool isRoot) {
    WatchAppEntry e;
    e.ancestorRoot = std::move(root);
    e.isRoot = isRoot;
    return e;
  };
  EXPECT_EQ(RunningToolNames({entry("codex", false), entry("claude", true), entry("cursor", true),
                              entry("claude", true), entry("claude", false)}),
            (std::vector<std::string>{"claude", "cursor"}));
  EXPECT_TRUE(RunningToolNames({}).empty());
}

}  // namespace
}  // namespace vantorell::menu
