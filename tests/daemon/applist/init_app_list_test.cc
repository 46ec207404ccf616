// Known AI tools: matching an executable and merging the policy's agents.
#include <gtest/gtest.h>

#include "daemon/applist/init_app_list.h"

namespace vantorell::applist {
namespace {

AppListEntry Entry(std::string name, bool enabled = true, std::optional<MacosBlock> macos = MacosBlock{},
                   bool block = false) {
  AppListEntry e;
  e.name = std::move(name);
  e.enabled = enabled;
  e.macos = std::move(macos);
  e.block = block;
  return e;
}

std::vector<std::string> Names(const std::vector<AppListEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

TEST(InitAppList, Match) {
  InitAppList list(GetBundledInitAppList());
  list.entries.push_back(Entry("twin", true, MacosBlock{"TT", "twin.id"}));
  list.entries.push_back(Entry("twin-blocked", true, MacosBlock{"TT", "twin.id"}, true));
  list.entries.push_back(Entry("nomac", true, std::nullopt));
  list.entries.push_back(Entry("off", false));
  struct Case {
    std::string path, team, signing;
    int32_t kind;
    std::string name;
    bool block;
  };
  const Case cases[] = {
      {"/opt/whatever/bin/node", "Q6L2SF6YDW", "com.anthropic.claude-code", InitAppListMatch::kSignature,
       "claude-code", false},
      {"C:/Program Files/Cursor.EXE", "", "", InitAppListMatch::kName, "cursor", false},
      {"/usr/local/bin/codex", "2DC432GLL2", "", InitAppListMatch::kName, "codex", false},  // no signature pass
      {"/x/y", "q6l2sf6ydw", "com.anthropic.claude-code", InitAppListMatch::kNone, "", false},  // case counts
      {"/x/y", "TT", "twin.id", InitAppListMatch::kSignature, "twin-blocked", true},  // a blocking entry wins
      {"/bin/nomac", "", "", InitAppListMatch::kNone, "", false},
      {"/bin/off", "", "", InitAppListMatch::kNone, "", false},
      {"/bin/", "", "", InitAppListMatch::kNone, "", false},
  };
  for (const Case& c : cases) {
    InitAppListMatch m = list.Match(c.path, c.team, c.signing);
    EXPECT_EQ(m.kind, c.kind) << c.path;
    EXPECT_EQ(m.name, c.name) << c.path;
    EXPECT_EQ(m.block, c.block) << c.path;
  }
  EXPECT_EQ(InitAppList::StripDotExe("a.Exe"), "a");
  EXPECT_EQ(InitAppList::StripDotExe(".exe"), "");
  EXPECT_EQ(InitAppList::StripDotExe("exe"), "exe");
  EXPECT_EQ(InitAppList::ToLower("AbC\xC3\x89"), "abc\xC3\x89");
}

TEST(InitAppList, MergeOverridesAndAdditions) {
  const auto base = GetBundledInitAppList();
  ASSERT_EQ(Names(base), (std::vector<std::string>{"claude", "claude-code", "codex", "cursor", "antigravity",
                                                   "copilot", "copilot-runtime"}));

  // A disabled row of the exact name removes the tool; "Claude" (other case) does nothing and is not emitted.
  auto merged = MergeBundledWithDelta(base, {Entry("claude", false, std::nullopt), Entry("Claude", false, std::nullopt)});
  EXPECT_EQ(Names(merged), (std::vector<std::string>{"claude-code", "codex", "cursor", "antigravity", "copilot",
                                                     "copilot-runtime"}));

  // New tools follow the base; rows of one name collapse, identity from the first complete block, block if any.
  merged = MergeBundledWithDelta(
      base, {Entry("aider", true, MacosBlock{"", ""}), Entry("zed", true, MacosBlock{"Z", "z"}),
             Entry("aider", true, MacosBlock{"AT", "aider.id"}, true), Entry("aider", true, MacosBlock{"X", "x"})});
  ASSERT_EQ(merged.size(), 9u);
  EXPECT_EQ(merged[7].name, "aider");
  EXPECT_EQ(merged[7].macos, (MacosBlock{"AT", "aider.id"}));
  EXPECT_TRUE(merged[7].block);
  EXPECT_EQ(merged[8].name, "zed");

  // An enabled override of a base name takes the base's identity when its own is incomplete.
  AppListEntry over = Entry("cursor", true, MacosBlock{"", ""}, true);
  over.display_name = "Mine";
  merged = MergeBundledWithDelta(base, {over});
  ASSERT_EQ(merged.size(), 7u);
  EXPECT_EQ(merged[3].name, "cursor");
  EXPECT_EQ(*merged[3].display_name, "Mine");
  EXPECT_TRUE(merged[3].block);
  EXPECT_EQ(merged[3].macos, (MacosBlock{"VDXQ22DGB9", "com.todesktop.230313mzl4w4u92"}));
}

TEST(InitAppList, ValidatedLocalAgentsDropsOnlyTheColliding) {
  PolicyDocument doc;
  doc.agents = {Entry("claude", true), Entry("aider", true), Entry("Claude", false, std::nullopt),
                Entry("cursor", false)};  // disabled but with a macOS block: still a collision
  EXPECT_EQ(Names(ValidatedLocalAgents(doc, true)), (std::vector<std::string>{"aider", "Claude"}));
  // The effective list: every built-in tool (the "Claude" row names none exactly), then aider.
  auto list = MergeBundledWithDelta(GetBundledInitAppList(), ValidatedLocalAgents(doc, true));
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ(list.back().name, "aider");
}

TEST(InitAppList, BundledReplyListsTheBuiltInTools) {
  const std::string json = SerializeBundledInitAppListJson(1234567890123456789ull);
  EXPECT_EQ(json.rfind(R"({"schema_version":1,"daemon_epoch_ns":1234567890123456789,"entries":[{"name":"claude","display_name":"Claude","source":"vendor","block":false,"enabled":true,"platform_relevant":true},)", 0), 0u) << json;
  EXPECT_NE(json.find(R"J({"name":"copilot-runtime","display_name":"GitHub Copilot (VS Code)","source":"vendor","block":false,"enabled":true,"platform_relevant":true}]})J"), std::string::npos);
}

}  // namespace
}  // namespace vantorell::applist
