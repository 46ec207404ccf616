#include "daemon/applist/boot_reseed.h"

#include <gtest/gtest.h>

#include "daemon/applist/app_list_evaluator.h"
#include "daemon/applist/init_app_list.h"
#include "platform/codesign/signing_identity.h"
#include "platform/process/process_facts.h"

namespace vantorell::applist {
namespace {

ProcEntry Proc(uint32_t pid, uint32_t ppid, std::string path, std::string team = "", std::string signing = "") {
  ProcEntry p;
  p.pid = pid;
  p.ppid = ppid;
  p.uid = 501;
  p.exe_path = std::move(path);
  p.team_id = std::move(team);
  p.signing_id = std::move(signing);
  return p;
}

std::vector<ProcEntry> ClaudeTree() {
  return {Proc(1, 0, "/sbin/launchd"),
          Proc(100, 1, "/usr/bin/login"),
          Proc(300, 100, "/opt/anthropic/bin/claude-code-bin", "Q6L2SF6YDW", "com.anthropic.claude-code"),
          Proc(400, 300, "/usr/local/bin/node"),
          Proc(500, 400, "/usr/bin/git"),
          Proc(600, 1, "/usr/bin/top")};
}

TEST(BootReseed, TreeBecomesRootAndDescendants) {
  InitAppList tools(GetBundledInitAppList());
  BootSnapshot snap = ComputeBootSnapshot(ClaudeTree(), tools, {});
  EXPECT_EQ(1u, snap.roots);
  EXPECT_EQ(2u, snap.descendants);
  EXPECT_EQ(3u, snap.opaque);
  ASSERT_EQ(3u, snap.entries.size());
  for (const auto& [key, e] : snap.entries) EXPECT_EQ(0u, key & 0xffffffffu);
  const WatchAppEntry& root = snap.entries.at(WatchSentinelKey(300));
  EXPECT_TRUE(root.is_root);
  EXPECT_EQ("claude-code", root.canonical_name);
  EXPECT_EQ("claude-code", root.ancestor_root);
  EXPECT_EQ(300u, root.root_pid);
  EXPECT_EQ("node", snap.entries.at(WatchSentinelKey(400)).canonical_name);
  const WatchAppEntry& git = snap.entries.at(WatchSentinelKey(500));
  EXPECT_EQ((std::vector<std::string>{"claude-code", "node", "git"}), git.ancestor_chain);
  EXPECT_EQ("claude-code", git.ancestor_root);
  EXPECT_EQ(300u, git.root_pid);
}

// A tool's child that exited and is not yet reaped reads without an
// executable: it is never put on the list (its exit may have taken it off
// already, and its pid goes to another program), while whatever still runs
// beneath such an entry is walked.
TEST(BootReseed, AnExitedChildIsNotWatchedButWhatRunsBeneathItIs) {
  InitAppList tools(GetBundledInitAppList());
  auto table = ClaudeTree();
  table.push_back(Proc(800, 400, ""));
  table.push_back(Proc(801, 800, "/usr/bin/cat"));
  BootSnapshot snap = ComputeBootSnapshot(table, tools, {});
  EXPECT_EQ(0u, snap.entries.count(WatchSentinelKey(800)));
  ASSERT_EQ(1u, snap.entries.count(WatchSentinelKey(801)));
  EXPECT_EQ("claude-code", snap.entries.at(WatchSentinelKey(801)).ancestor_root);
}

TEST(BootReseed, NestedKnownToolIsDescendantOfOutermost) {
  InitAppList tools(GetBundledInitAppList());
  auto table = ClaudeTree();
  table.push_back(Proc(700, 400, "/Applications/Cursor.app/Contents/MacOS/Cursor", "VDXQ22DGB9",
                       "com.todesktop.230313mzl4w4u92"));
  BootSnapshot snap = ComputeBootSnapshot(table, tools, {});
  EXPECT_EQ(1u, snap.roots);
  const WatchAppEntry& cursor = snap.entries.at(WatchSentinelKey(700));
  EXPECT_FALSE(cursor.is_root);
  EXPECT_EQ("cursor", cursor.canonical_name);
  EXPECT_EQ("claude-code", cursor.ancestor_root);
}

TEST(BootReseed, RefusedRootsAndTheirChildren) {
  InitAppList tools(GetBundledInitAppList());
  // A refused tool (platform binary) with a plain child and a matching child.
  std::vector<ProcEntry> table = {
      Proc(10, 1, "/usr/bin/codex", "2DC432GLL2", "codex"),
      Proc(11, 10, "/usr/bin/sh"),
      Proc(12, 10, "/usr/local/bin/cursor"),
  };
  table[0].is_platform_binary = true;
  BootSnapshot snap = ComputeBootSnapshot(table, tools, {});
  EXPECT_EQ(1u, snap.refused);
  EXPECT_EQ(1u, snap.roots);  // the cursor child, matched by name
  EXPECT_EQ(1u, snap.name_only);
  EXPECT_TRUE(snap.entries.at(WatchSentinelKey(12)).is_root);
  EXPECT_EQ(0u, snap.entries.count(WatchSentinelKey(11)));

  // Own team id and a foreign uid under require_console_uid are refused too.
  RootGuardConfig guard{"Q6L2SF6YDW", 777, true};
  snap = ComputeBootSnapshot(ClaudeTree(), tools, guard);
  EXPECT_EQ(1u, snap.refused);
  EXPECT_EQ(0u, snap.roots);
  guard.own_team_id.clear();
  snap = ComputeBootSnapshot(ClaudeTree(), tools, guard);
  EXPECT_EQ(1u, snap.refused);  // uid 501 is not the console user 777
}

TEST(BootReseed, ParentCycleTerminates) {
  InitAppList tools(GetBundledInitAppList());
  // 20 -> 21 -> 22 -> 20: a table read while pids were being reused.
  std::vector<ProcEntry> table = {
      Proc(20, 22, "/usr/local/bin/claude", "Q6L2SF6YDW", "com.anthropic.claude-code"),
      Proc(21, 20, "/usr/bin/a"),
      Proc(22, 21, "/usr/bin/b"),
  };
  BootSnapshot snap = ComputeBootSnapshot(table, tools, {});
  // The only candidate climbs through the cycle back to itself: it is a root.
  EXPECT_EQ(1u, snap.roots);
  EXPECT_EQ(2u, snap.descendants);
}

// The table's cookies become the keys; a process watched before the start,
// whose tool has exited (parent 1), stays watched with what runs beneath it.
TEST(BootReseed, TableCookiesAndKeptProcessesHeadTheirTrees) {
  InitAppList tools(GetBundledInitAppList());
  auto with_cookie = [](ProcEntry p, uint32_t cookie) {
    p.task_cookie = cookie;
    return p;
  };
  const std::vector<ProcEntry> table = {
      with_cookie(Proc(1, 0, "/sbin/launchd"), 1),
      with_cookie(Proc(300, 1, "/opt/anthropic/bin/claude-code-bin", "Q6L2SF6YDW", "com.anthropic.claude-code"), 30),
      with_cookie(Proc(400, 300, "/usr/local/bin/node"), 40),
      with_cookie(Proc(700, 1, "/usr/local/bin/node"), 70),  // the orphan
      with_cookie(Proc(701, 700, "/bin/sh"), 71),
      Proc(702, 701, "/usr/bin/sleep"),  // no cookie read
  };
  WatchAppEntry orphan;
  orphan.pid = 700;
  orphan.task_cookie = 70;
  orphan.process_path = "/usr/local/bin/node";
  orphan.ancestor_root = "codex";
  orphan.canonical_name = "node";
  orphan.ancestor_chain = {"codex", "node"};
  orphan.root_pid = 650;
  orphan.root_task_cookie = 65;

  BootSnapshot snap = ComputeBootSnapshot(table, tools, {}, {orphan});
  EXPECT_EQ(1u, snap.kept);
  EXPECT_EQ(1u, snap.roots);
  EXPECT_EQ(3u, snap.descendants);
  EXPECT_EQ(1u, snap.opaque);  // pid 1
  EXPECT_EQ(6u - 1u, snap.entries.size());
  EXPECT_EQ(30u, snap.entries.at(WatchKey(300, 30)).root_task_cookie);
  EXPECT_EQ(30u, snap.entries.at(WatchKey(400, 40)).root_task_cookie);
  EXPECT_EQ(orphan.ancestor_chain, snap.entries.at(WatchKey(700, 70)).ancestor_chain);
  const WatchAppEntry& sh = snap.entries.at(WatchKey(701, 71));
  EXPECT_EQ("codex", sh.ancestor_root);
  EXPECT_EQ(650u, sh.root_pid);
  EXPECT_EQ((std::vector<std::string>{"codex", "node", "sh"}), sh.ancestor_chain);
  EXPECT_EQ((std::vector<std::string>{"codex", "node", "sh", "sleep"}),
            snap.entries.at(WatchSentinelKey(702)).ancestor_chain);
}

// What the list holds when the reseed reads the table again (put there
// before the subscription) is carried over only where the table still shows
// the same process, under the executable it runs now.
TEST(BootReseed, OnlyTheSameLiveProcessIsCarriedOver) {
  auto watched = [](uint32_t pid, uint32_t cookie, const char* path) {
    WatchAppEntry e;
    e.pid = pid;
    e.task_cookie = cookie;
    e.process_path = path;
    e.ancestor_root = "codex";
    return e;
  };
  auto live = [](uint32_t pid, uint32_t cookie, const char* path) {
    ProcEntry p = Proc(pid, 1, path);
    p.task_cookie = cookie;
    return p;
  };
  struct Row {
    const char* what;
    WatchAppEntry entry;
    std::vector<ProcEntry> table;
    std::string carried_path;  // empty: not carried
  };
  const Row rows[] = {
      {"same pid and cookie", watched(700, 70, "/bin/node"), {live(700, 70, "/bin/node")}, "/bin/node"},
      {"same cookie, image replaced since", watched(700, 70, "/bin/sh"), {live(700, 70, "/bin/node")}, "/bin/node"},
      {"pid taken by another process", watched(700, 70, "/bin/node"), {live(700, 71, "/bin/node")}, ""},
      {"gone", watched(700, 70, "/bin/node"), {live(701, 70, "/bin/node")}, ""},
      {"executable not readable", watched(700, 70, "/bin/node"), {live(700, 70, "")}, ""},
      {"cookie not read now, same executable", watched(700, 70, "/bin/node"), {live(700, 0, "/bin/node")},
       "/bin/node"},
      {"cookie not read now, other executable", watched(700, 70, "/bin/node"), {live(700, 0, "/bin/sh")}, ""},
      {"sentinel, same executable", watched(700, 0, "/bin/node"), {live(700, 70, "/bin/node")}, "/bin/node"},
      {"sentinel, other executable", watched(700, 0, "/bin/node"), {live(700, 70, "/bin/sh")}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const uint64_t key = WatchKey(row.entry.pid, row.entry.task_cookie);
    const WatchAppListSnapshot list(WatchAppMap{{key, row.entry}});
    const CarryOver carry = CarryOverTo(list, row.table);
    if (row.carried_path.empty()) {
      EXPECT_TRUE(carry.running.empty());
      EXPECT_EQ(std::vector<uint64_t>{key}, carry.gone);
      continue;
    }
    ASSERT_EQ(1u, carry.running.size());
    EXPECT_EQ(list.Find(key), carry.running[0]);
    EXPECT_TRUE(carry.gone.empty());
    if (row.carried_path == row.entry.process_path) {
      EXPECT_TRUE(carry.moved.empty());
      continue;
    }
    ASSERT_EQ(1u, carry.moved.size());
    EXPECT_EQ(row.carried_path, carry.moved[0].process_path);
    EXPECT_EQ(row.entry.task_cookie, carry.moved[0].task_cookie);
    EXPECT_EQ("codex", carry.moved[0].ancestor_root);
  }
}

// Starts the journal had no room for: the table is read again once armed
// and what lies beneath the watched processes then is added.
TEST(BootReseed, AnOverflowingJournalReadsTheTableAgain) {
  InitAppList tools(GetBundledInitAppList());
  WatchAppList list;
  AppListEvaluator evaluator(&tools, &list, nullptr);
  FakeEsMessage exit;
  exit.pid = 9;
  for (size_t i = 0; i <= AppListEvaluator::kMaxStartJournal; ++i) evaluator.HandleExit(exit);
  BootReseedConfig config;
  config.es_message_version = 4;
  int reads = 0;
  BootReseedResult r = RunBootReseed(evaluator, tools, list, config, [&] {
    auto table = ClaudeTree();
    if (reads++ > 0) table.push_back(Proc(501, 500, "/usr/bin/ssh"));  // born while the journal was full
    return table;
  });
  EXPECT_EQ(1u, r.unjournaled);
  EXPECT_EQ(2, reads);
  EXPECT_EQ(3u, r.descendants);
  const WatchAppEntry* ssh = list.GetSnapshot()->Find(WatchSentinelKey(501));
  ASSERT_NE(nullptr, ssh);
  EXPECT_EQ((std::vector<std::string>{"claude-code", "node", "git", "ssh"}), ssh->ancestor_chain);
}

// A tool whose exec arrives while the reseed reads the table (too early to
// hold it) is on the list from its exec: the reseed does not take it off,
// and the replay of its exec leaves it there once.
TEST(BootReseed, AToolStartedDuringTheTableReadStaysWatched) {
  InitAppList tools(GetBundledInitAppList());
  WatchAppList list;
  AppListEvaluator evaluator(&tools, &list, nullptr);
  FakeEsMessage exec;
  exec.pid = 700;
  exec.task_cookie = 70;
  exec.parent_pid = exec.ppid = 100;
  exec.exe_path = "/usr/bin/login";
  exec.target_path = "/opt/anthropic/bin/claude-code-bin";
  exec.team_id = "Q6L2SF6YDW";
  exec.signing_id = "com.anthropic.claude-code";
  BootReseedConfig config;
  config.es_message_version = 4;
  // Told between the list's change and the replay.
  bool watched_before_replay = false;
  config.mute_callback = [&](const AuditToken&) {
    watched_before_replay = list.GetSnapshot()->Contains(WatchKey(700, 70));
  };
  size_t during_read = 0;
  const BootReseedResult r = RunBootReseed(evaluator, tools, list, config, [&] {
    evaluator.EvaluateExec(exec);
    during_read = list.GetSnapshot()->size();
    auto table = ClaudeTree();
    table[5].has_audit_token = true;  // pid 600, muted
    return table;
  });
  EXPECT_EQ(BootReseedResult::kDone, r.status);
  EXPECT_EQ(1u, during_read);
  EXPECT_TRUE(watched_before_replay);
  auto snap = list.GetSnapshot();
  const WatchAppEntry* tool = snap->Find(WatchKey(700, 70));
  ASSERT_NE(nullptr, tool);
  EXPECT_TRUE(tool->is_root);
  EXPECT_EQ(4u, snap->size());  // the tree's three and the tool
}

// A pid the list held for a process whose exit went unseen, taken again by
// a watched process's fork while the table is read: written again under the
// same key, it is newer than the read and stays.
TEST(BootReseed, AnEntryWrittenAgainDuringTheTableReadStaysWatched) {
  InitAppList tools(GetBundledInitAppList());
  WatchAppList list;
  AppListEvaluator evaluator(&tools, &list, nullptr);
  WatchAppEntry child;
  child.pid = 800;
  child.process_path = "/bin/sh";
  child.ancestor_root = "claude-code";
  list.Add(child);  // the process that had the pid before
  BootReseedConfig config;
  config.es_message_version = 4;
  const BootReseedResult r = RunBootReseed(evaluator, tools, list, config, [&] {
    list.Add(child);
    return ClaudeTree();
  });
  EXPECT_EQ(BootReseedResult::kDone, r.status);
  EXPECT_NE(nullptr, list.GetSnapshot()->Find(WatchSentinelKey(800)));
  // The next read that holds no such pid takes it off.
  EXPECT_EQ(BootReseedResult::kDone, RunBootReseed(evaluator, tools, list, config, ClaudeTree).status);
  EXPECT_EQ(nullptr, list.GetSnapshot()->Find(WatchSentinelKey(800)));
}

// A stop asked for before or during either step ends it: the list as it
// was, the evaluator not armed (a replay cut short too).
TEST(BootReseed, AStopEndsTheStartWithTheListAsItWas) {
  InitAppList tools(GetBundledInitAppList());
  WatchAppList list;
  AppListEvaluator evaluator(&tools, &list, nullptr);
  BootReseedConfig config;
  config.es_message_version = 4;
  bool stop = false;
  config.stopping = [&] { return stop; };
  config.kept_entries = [&](const std::vector<ProcEntry>&) {
    stop = true;  // asked for while the kept list is read
    return std::vector<WatchAppEntry>{};
  };
  EXPECT_EQ(BootReseedResult::kStopped, PrepareBootReseed(tools, list, config, [] { return ClaudeTree(); }).status);
  EXPECT_EQ(0u, list.epoch());
  EXPECT_EQ(BootReseedResult::kStopped, RunBootReseed(evaluator, tools, list, config, [] { return ClaudeTree(); }).status);
  EXPECT_EQ(0u, list.epoch());
  EXPECT_FALSE(evaluator.armed());

  // Through the replay of a full journal.
  FakeEsMessage exit;
  exit.pid = 9;
  for (size_t i = 0; i < 4096; ++i) evaluator.HandleExit(exit);
  size_t asked = 0;
  EXPECT_EQ(0u, evaluator.MarkBootReseedComplete([&] { return ++asked == 2; }));
  EXPECT_EQ(2u, asked);
  EXPECT_FALSE(evaluator.armed());
}

TEST(BootReseed, RunStatusesAndArming) {
  InitAppList tools(GetBundledInitAppList());
  WatchAppList list;
  AppListEvaluator evaluator(&tools, &list, nullptr);
  BootReseedConfig config;
  config.es_message_version = 3;
  BootReseedResult r = RunBootReseed(evaluator, tools, list, config, [] { return ClaudeTree(); });
  EXPECT_EQ(BootReseedResult::kSkippedOldMessageVersion, r.status);
  EXPECT_FALSE(evaluator.armed());
  EXPECT_EQ(0u, list.epoch());

  config.es_message_version = 4;
  r = RunBootReseed(evaluator, tools, list, config, [] { return std::vector<ProcEntry>{}; });
  EXPECT_EQ(BootReseedResult::kNoLiveProcesses, r.status);
  EXPECT_FALSE(evaluator.armed());

  int muted = 0;
  config.mute_callback = [&](const AuditToken&) { ++muted; };
  auto table = ClaudeTree();
  table[5].has_audit_token = true;  // pid 600
  r = RunBootReseed(evaluator, tools, list, config, [&] { return table; });
  EXPECT_EQ(BootReseedResult::kDone, r.status);
  EXPECT_EQ(1u, r.roots);
  EXPECT_EQ(2u, r.descendants);
  EXPECT_EQ(1u, r.muted);
  EXPECT_EQ(2u, r.opaque);
  EXPECT_EQ(1, muted);
  EXPECT_TRUE(evaluator.armed());
  EXPECT_EQ(1u, list.epoch());  // one Replace for the whole set
  EXPECT_EQ(3u, list.GetSnapshot()->size());
}

TEST(BootReseed, EnumeratesLiveTableWithSigningIdentities) {
  vantorell::mac::ListedProcessTable procs;
  vantorell::mac::ProcessFacts f;
  f.pid = 300;
  f.ppid = 1;
  f.euid = 501;
  f.task_cookie = 11;
  f.exe_path = "/usr/local/bin/claude";
  procs.Add(f);
  f.pid = 2;
  f.exe_path = "/usr/bin/sh";
  procs.Add(f);
  vantorell::mac::SigningIdentityRegistry registry;
  registry.Set("/usr/local/bin/claude", {"Q6L2SF6YDW", "com.anthropic.claude-code", false});

  auto table = EnumerateLivePids(procs, &registry);
  ASSERT_EQ(2u, table.size());
  EXPECT_EQ(2u, table[0].pid);  // ascending pid order
  EXPECT_EQ("Q6L2SF6YDW", table[1].team_id);
  EXPECT_EQ(11u, table[1].task_cookie);  // the process table's own cookie
  EXPECT_FALSE(table[1].has_audit_token);

  ProcEntry one;
  ASSERT_TRUE(ReadSingleProc(300, procs, &registry, one));
  EXPECT_EQ(11u, one.task_cookie);
  EXPECT_EQ("com.anthropic.claude-code", one.signing_id);
  EXPECT_FALSE(ReadSingleProc(999, procs, &registry, one));
}

}  // namespace
}  // namespace vantorell::applist
