// The agents-list edits behind the AI-tools views.
#include <gtest/gtest.h>

#include "VantorellMenu/Models/LocalAgentEdits.h"

namespace vantorell::menu {
namespace {

// Checks the edits to an agents list, which return the edited list and leave the const fixture as
// it was for the next expectation. Agent builds an entry with a macOS identity, and Names flattens
// a list so that one comparison covers order, membership and the enabled flag. The edits that look
// up a user tool return an empty result when no name matches.
LocalAgent Agent(std::string name, std::optional<std::string> display = {}) {
  LocalAgent a;
  a.name = std::move(name);
  a.displayName = std::move(display);
  a.macos = LocalAgent::MacosIdentity{"T", "com.x"};
  return a;
}

std::vector<std::string> Names(const AgentList& list) {
  std::vector<std::string> out;
  for (const LocalAgent& a : list) out.push_back(a.name + (a.enabled ? "" : "(off)"));
  return out;
}

TEST(LocalAgentEdits, SwitchingBuiltInToolsOffAndOn) {
  const AgentList agents{Agent("Tool"), LocalAgentEdits::switchedOffStub("cursor"), Agent("other")};
  // The "cursor" stub matches "CURSOR", so it is replaced rather than doubled; the new stub goes
  // last, in the spelling just given.
  const AgentList off = LocalAgentEdits::withVendorTracking(agents, "CURSOR", false);
  EXPECT_EQ(Names(off), (std::vector<std::string>{"Tool", "other", "CURSOR(off)"}));
  EXPECT_FALSE(off.back().macos || off.back().displayName);
  EXPECT_EQ(Names(LocalAgentEdits::withVendorTracking(agents, "cursor", true)),
            (std::vector<std::string>{"Tool", "other"}));
  EXPECT_EQ(LocalAgentEdits::withVendorTracking(agents, "absent", true), agents);
}

TEST(LocalAgentEdits, UserToolsByNameInAnyLetterCase) {
  const AgentList agents{Agent("Tool", "Old"), Agent("tool"), Agent("x")};
  EXPECT_EQ(Names(*LocalAgentEdits::without(agents, "TOOL")), (std::vector<std::string>{"x"}));
  EXPECT_FALSE(LocalAgentEdits::without(agents, "y"));

  // Two entries match "TOOL", yet only the first is switched off, whereas without drops both.
  const auto disabled = LocalAgentEdits::withUserAgentEnabled(agents, "TOOL", false);
  EXPECT_EQ(Names(*disabled), (std::vector<std::string>{"Tool(off)", "tool", "x"}));
  EXPECT_FALSE(LocalAgentEdits::withUserAgentEnabled(agents, "y", false));

  EXPECT_EQ((*LocalAgentEdits::renamed(agents, "tool", std::string(" \n New Name\t")))[0].displayName, "New Name");
  EXPECT_FALSE((*LocalAgentEdits::renamed(agents, "tool", std::string("   ")))[0].displayName);
  EXPECT_FALSE((*LocalAgentEdits::renamed(agents, "tool", std::nullopt))[0].displayName);
  EXPECT_FALSE(LocalAgentEdits::renamed(agents, "y", std::string("n")));
}

}  // namespace
}  // namespace vantorell::menu
