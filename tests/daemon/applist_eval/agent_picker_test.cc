/*
 * Exercises the way from a process that was seen or is running to an app-list entry for it.
 * Programs seen lately wait in a RecentlySeenBuffer, running ones are compared with the watch
 * list, and both are listed as JSON in which each row carries a selection handle. The caller sends
 * a handle back, ParseSelectionHandle reads it, and ResolveRunningSelection or
 * ResolveRecentSelection checks it against a fresh reading or a buffer entry before building the
 * entry. Times are passed in as plain numbers, so expiry is tested without waiting.
 */
#include "daemon/applist/agent_picker.h"

#include <gtest/gtest.h>

#include "daemon/applist/init_app_list.h"
#include "tests/support/hostile_json.h"

namespace vantorell::applist {
namespace {

RecentlySeenEntry Seen(std::string name, std::string path = "/usr/bin/x") {
  RecentlySeenEntry e;
  e.name = std::move(name);
  e.exe_path = std::move(path);
  return e;
}

std::vector<std::string> Names(const std::vector<RecentlySeenEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

TEST(RecentlySeenBuffer, EvictionDedupAndExpiry) {
  RecentlySeenBuffer two(2, 1000);
  two.Observe(Seen("A", "/a"), 1);
  two.Observe(Seen("B", "/b"), 2);
  two.Observe(Seen("C", "/c"), 3);
  // Capacity is 2, so the third entry pushes out A, the one seen longest ago. Snapshots run from
  // newest to oldest.
  EXPECT_EQ((std::vector<std::string>{"C", "B"}), Names(two.Snapshot(3)));

  RecentlySeenBuffer buf(2, 1000);
  buf.Observe(Seen("A", "/a"), 1);
  buf.Observe(Seen("B", "/b"), 2);
  buf.Observe(Seen("a", "/a"), 5);  // same key: lower-cased name
  auto snap = buf.Snapshot(5);
  // The repeat replaces A instead of adding a third entry, so B survives, and the newest spelling
  // and time move to the front.
  ASSERT_EQ(2u, snap.size());
  EXPECT_EQ("a", snap[0].name);
  EXPECT_EQ(5u, snap[0].last_seen_ns);

  RecentlySeenBuffer hour(64, RecentlySeenBuffer::kDefaultWindowNs);
  hour.Observe(Seen("old"), 0);
  // An entry exactly as old as the window is still listed; one nanosecond more drops it.
  EXPECT_EQ(1u, hour.Snapshot(RecentlySeenBuffer::kDefaultWindowNs).size());
  EXPECT_EQ(0u, hour.Snapshot(RecentlySeenBuffer::kDefaultWindowNs + 1).size());
  RecentlySeenBuffer zero(0, 1000);  // capacity 0 becomes 1
  zero.Observe(Seen("A", "/a"), 1);
  zero.Observe(Seen("B", "/b"), 2);
  EXPECT_EQ((std::vector<std::string>{"B"}), Names(zero.Snapshot(2)));
}

TEST(AgentPicker, AiLikely) {
  // An app bundle in the path or a known team id is enough alone, and the bundle suffix matches
  // whatever its case. The word claude in the first argument is not enough under another team.
  EXPECT_TRUE(IsAiLikely("", "", "/Applications/Cursor.app/Contents/MacOS/Cursor"));
  EXPECT_TRUE(IsAiLikely("", "", "/Applications/Claude.APP/x"));
  EXPECT_TRUE(IsAiLikely("", "Q6L2SF6YDW", "/usr/bin/anything"));
  EXPECT_FALSE(IsAiLikely("claude", "OTHER", "/usr/local/bin/node"));
  EXPECT_FALSE(IsAiLikely("", "", "/tmp/.app/x"));
}

TEST(AgentPicker, ClassifyAgainstWatch) {
  InitAppList tools(GetBundledInitAppList());
  WatchAppMap map;
  WatchAppEntry s;
  s.pid = 40;
  s.process_path = "/usr/bin/node";
  s.ancestor_root = "claude-code";
  // Stored under the key for a pid whose cookie was not read. The lookup below has cookie 9 and
  // still finds it, but accepts it only when the path matches too, since the pid may by now belong
  // to another program.
  map[WatchSentinelKey(40)] = s;
  WatchAppListSnapshot snap(map);
  TrackedLookup none;
  auto c = ClassifyAgainstWatch(none, tools, snap, 40, 9, "/usr/bin/node");
  EXPECT_TRUE(c.already_tracked);
  EXPECT_EQ("descendant", c.tracked_kind);
  EXPECT_EQ("claude-code", c.tracked_root);
  EXPECT_FALSE(ClassifyAgainstWatch(none, tools, snap, 40, 9, "/usr/bin/other").already_tracked);
  auto vendor = LookupTracked(tools, "CURSOR");
  EXPECT_TRUE(vendor.found);
  EXPECT_EQ("vendor", vendor.kind);
}

TEST(AgentPicker, SelectionHandleRoundTripAndMalformed) {
  rapidjson::StringBuffer buf;
  PickerJsonWriter w(buf);
  SelectionHandle h;
  h.pid = 12;
  h.task_cookie = 34;
  h.exe_path = "/usr/bin/x";
  WriteSelectionHandle(w, h);
  EXPECT_STREQ(R"({"kind":"running","pid":12,"task_cookie":34,"exe_path":"/usr/bin/x"})", buf.GetString());

  SelectionHandle parsed;
  ASSERT_TRUE(ParseSelectionHandle(R"({"kind":"running","pid":5,"exe_path":"/p"})", parsed));
  EXPECT_EQ(0u, parsed.task_cookie);
  ASSERT_TRUE(ParseSelectionHandle(R"({"kind":"recent","name":"n","exe_path":"/p"})", parsed));
  EXPECT_EQ(SelectionHandle::Kind::kRecent, parsed.kind);
  // Refused in turn: a negative pid, a fractional pid, a kind in the wrong case, a recent handle
  // with no path, and text that is not JSON.
  for (const char* bad : {R"({"kind":"running","pid":-1,"exe_path":"/p"})",
                          R"({"kind":"running","pid":1.5,"exe_path":"/p"})", R"({"kind":"Running","pid":1,"exe_path":"/p"})",
                          R"({"kind":"recent","name":"n"})", "nope"}) {
    EXPECT_FALSE(ParseSelectionHandle(bad, parsed)) << bad;
  }
  for (const auto& c : testsupport::HostileJsonCases()) EXPECT_FALSE(ParseSelectionHandle(c.text, parsed)) << c.name;
}

TEST(AgentPicker, ResolveSelections) {
  SelectionHandle h;
  h.pid = 12;
  h.task_cookie = 34;
  h.exe_path = "/opt/Tool.exe";
  LiveReadResult live{true, 34, 501, false, "/opt/Tool.exe", "TEAM", "com.tool"};
  RootGuardConfig guard{"OWNTEAM", 501, true};

  auto ok = ResolveRunningSelection(h, live, guard, "My Tool");
  ASSERT_TRUE(ok.ok);
  // The name comes from the file name: Tool.exe is lower-cased and loses .exe. The display name
  // given stays as typed.
  EXPECT_EQ("tool", ok.entry.name);
  EXPECT_EQ("My Tool", ok.entry.display_name.value_or(""));
  EXPECT_EQ("TEAM", ok.entry.macos->team_id);
  EXPECT_EQ(RuleSource::kLocal, ok.entry.source);

  LiveReadResult other = live;
  // Same pid and path but cookie 35 instead of 34: the pid now belongs to another process, so the
  // pick is stale.
  other.task_cookie = 35;
  EXPECT_EQ("E_AGENT_SELECTION_STALE", ResolveRunningSelection(h, other, guard, "").code);
  other = live;
  other.exe_path = "/bin/else";
  EXPECT_EQ("E_AGENT_SELECTION_STALE", ResolveRunningSelection(h, other, guard, "").code);
  other = live;
  other.task_cookie = 0;  // unreadable cookie: judged by path alone
  EXPECT_TRUE(ResolveRunningSelection(h, other, guard, "").ok);
  other = live;
  // Still the picked process, so not stale, but uid 0 is not the console user 501 that the guard
  // requires.
  other.uid = 0;
  EXPECT_EQ("E_AGENT_NOT_TRACKABLE", ResolveRunningSelection(h, other, guard, "").code);

  EXPECT_EQ("E_AGENT_SELECTION_STALE", ResolveRecentSelection(h, nullptr, "").code);
  RecentlySeenEntry e = Seen("Node", "/usr/bin/node");
  auto recent = ResolveRecentSelection(h, &e, "");
  ASSERT_TRUE(recent.ok);
  EXPECT_EQ("node", recent.entry.name);
  EXPECT_FALSE(recent.entry.display_name.has_value());
}

TEST(AgentPicker, ReplyJson) {
  PickableEntry row;
  row.name = "node";
  row.exe_path = "/usr/bin/node";
  row.pid = 40;
  row.selection.pid = 40;
  row.selection.exe_path = "/usr/bin/node";
  PickableEntry recent;
  recent.name = "x";
  recent.exe_path = "/x";
  recent.tracked_root = "codex";
  recent.last_seen_ns = 5;
  recent.selection.kind = SelectionHandle::Kind::kRecent;
  recent.selection.name = "x";
  recent.selection.exe_path = "/x";
  // Unset pid, tracked_root and last_seen_ns are left out, while tracked_kind is written even when
  // empty.
  EXPECT_EQ(
      R"({"ok":true,"running":[{"name":"node","exe_path":"/usr/bin/node","ai_likely":false,"already_tracked":false,)"
      R"("tracked_kind":"","pid":40,"selection":{"kind":"running","pid":40,"task_cookie":0,"exe_path":"/usr/bin/node"}}],)"
      R"("recent":[{"name":"x","exe_path":"/x","ai_likely":false,"already_tracked":false,"tracked_kind":"",)"
      R"("tracked_root":"codex","last_seen_ns":5,"selection":{"kind":"recent","name":"x","exe_path":"/x"}}],"truncated":false})",
      BuildPickableProcessesJson({row}, {recent}));
}

// A handle is passed back to be matched exactly, so one longer than any text
// a listing carries is left out (and said so) rather than cut; its shown
// texts alone would be cut.
TEST(AgentPicker, AnEntryWhoseHandleIsTooLongIsLeftOutNotCut) {
  PickableEntry fits;
  fits.name = "node";
  fits.exe_path = "/usr/bin/node";
  fits.selection.exe_path = fits.exe_path;
  PickableEntry too_long = fits;
  too_long.exe_path = "/" + std::string(5000, 'a');
  too_long.selection.exe_path = too_long.exe_path;
  // The long entry comes first, which shows that listing goes on after one is left out.
  const std::string reply = BuildPickableProcessesJson({too_long, fits}, {});
  EXPECT_EQ(reply.find("aaaa"), std::string::npos);
  EXPECT_NE(reply.find(R"("running":[{"name":"node")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("truncated":true})"), std::string::npos) << reply;
}

}  // namespace
}  // namespace vantorell::applist
