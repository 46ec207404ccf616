// The watched-process list kept across restarts: what a start keeps of it,
// what a damaged or cut file proves, the journal's lines, and the file's
// bounds.
#include "daemon/applist/kept_watch_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "daemon/applist/init_app_list.h"
#include "daemon/applist/lost_watch_list.h"
#include "tests/support/files.h"

namespace vantorell::applist {
namespace {

WatchAppEntry Entry(uint32_t pid, uint32_t cookie, const std::string& path, const std::string& root = "codex") {
  WatchAppEntry e;
  e.pid = pid;
  e.task_cookie = cookie;
  e.process_path = path;
  e.ancestor_root = root;
  e.canonical_name = "node";
  e.ancestor_chain = {root, "node"};
  e.argv = "node server.js";
  e.argv_chain = {root};
  e.ppid = 1;
  e.root_pid = 650;
  e.root_task_cookie = 65;
  e.added_wall_ns = 1234;
  return e;
}

ProcEntry Live(uint32_t pid, uint32_t cookie, const std::string& path) {
  ProcEntry p;
  p.pid = pid;
  p.ppid = 1;
  p.task_cookie = cookie;
  p.exe_path = path;
  return p;
}

KeptWatchList Written(const std::vector<WatchAppEntry>& entries, const std::string& boot) {
  WatchAppMap map;
  for (const auto& e : entries) map[WatchKey(e.pid, e.task_cookie)] = e;
  KeptWatchListParse parsed = ParseKeptWatchList(SerializeKeptWatchList(WatchAppListSnapshot(map), boot).text);
  EXPECT_TRUE(parsed.whole()) << parsed.error;
  EXPECT_EQ(0u, parsed.skipped);
  return parsed.list;
}

// A lost list holds what ran before and may be an AI tool's: not what is
// watched anyway, the daemon's own line, pid 1, another user's process (with
// a console user) or a system service's tree. A platform binary of the user's
// beneath pid 1 is held: a tool's orphan is often a shell, git or ssh. What it
// holds, a later start keeps whatever the tool list says, until it exits.
TEST(KeptWatchList, ALostListHoldsWhatMayBeAnAiToolsAndNoService) {
  const auto proc = [](uint32_t pid, uint32_t ppid, uint32_t uid, bool platform = false) {
    ProcEntry p = Live(pid, pid + 1000, "/opt/bin/p" + std::to_string(pid));
    p.ppid = ppid;
    p.uid = uid;
    p.is_platform_binary = platform;
    return p;
  };
  const std::vector<ProcEntry> table = {
      proc(1, 0, 0),         // init
      proc(10, 1, 0),        // a root service: clean, with its tree
      proc(11, 10, 501),     //   a user's session beneath it
      proc(20, 1, 501),      // an orphan of the user's: held
      proc(21, 20, 501),     //   and its child
      proc(30, 1, 88, true), // a platform service of a system user
      proc(31, 30, 501),     //   beneath it
      proc(80, 1, 501, true),  // a platform orphan of the user's (a shell): held
      proc(81, 80, 501),       //   and its child
      proc(40, 1, 502),      // another user's: held only without a console user
      proc(50, 1, 501),      // watched anyway
      proc(60, 1, 501),      // the daemon's parent
      proc(61, 60, 0),       // the daemon
      proc(70, 71, 501),     // a cycle of parents read mid-change: held, and the climb ends
      proc(71, 70, 501),
  };
  WatchAppMap watched;
  watched[WatchKey(50, 1050)] = Entry(50, 1050, "/opt/bin/p50");
  const auto pids = [&](const RootGuardConfig& guard) {
    std::vector<uint32_t> out;
    for (const WatchAppEntry& e : HeldFromALostList(table, watched, guard, 61, 7)) {
      EXPECT_EQ(e.task_cookie, e.pid + 1000);
      EXPECT_EQ(e.ancestor_root, kLostListRoot);
      out.push_back(e.pid);
    }
    return out;
  };
  EXPECT_EQ(pids(RootGuardConfig{"", 501, true}), (std::vector<uint32_t>{20, 21, 80, 81, 70, 71}));
  EXPECT_EQ(pids(RootGuardConfig{}), (std::vector<uint32_t>{20, 21, 30, 31, 80, 81, 40, 70, 71}));

  // Written down, a held process is kept at the next start of the boot
  // though no tool of that name is listed.
  InitAppList tools(GetBundledInitAppList());
  const std::vector<WatchAppEntry> held = HeldFromALostList(table, watched, RootGuardConfig{"", 501, true}, 61, 7);
  const KeptWatchList kept = Written(held, "boot-1");
  const LiveKeptEntries live = KeepLiveEntries(kept, "boot-1", table, tools, ToolList::kKnown);
  EXPECT_EQ(live.entries.size(), held.size());
  EXPECT_EQ(live.unlisted, 0u);
  WatchAppMap map;
  for (const WatchAppEntry& e : live.entries) map[WatchKey(e.pid, e.task_cookie)] = e;
  EXPECT_TRUE(HoldsProcessesFromALostList(WatchAppListSnapshot(map)));
  EXPECT_FALSE(HoldsProcessesFromALostList(WatchAppListSnapshot(watched)));
}

// Only what is still the same live process is kept: the pid and cookie in
// the same boot, or with the same executable when the boot differs; a
// sentinel needs both. A tool no longer listed takes its processes along.
TEST(KeptWatchList, AStartKeepsOnlyTheSameLiveProcess) {
  InitAppList tools(GetBundledInitAppList());
  const std::string node = "/usr/local/bin/node";
  struct Row {
    const char* what;
    WatchAppEntry written;
    ProcEntry live;
    const char* boot_now;
    bool kept;
  };
  const Row rows[] = {
      {"same pid and cookie", Entry(700, 70, node), Live(700, 70, node), "b1", true},
      {"same process after an exec", Entry(700, 70, node), Live(700, 70, "/usr/bin/python3"), "b1", true},
      {"the pid reused", Entry(700, 70, node), Live(700, 71, node), "b1", false},
      {"another pid", Entry(700, 70, node), Live(701, 70, node), "b1", false},
      {"another boot, same executable", Entry(700, 70, node), Live(700, 70, node), "b2", true},
      {"another boot, another executable", Entry(700, 70, node), Live(700, 70, "/bin/sh"), "b2", false},
      {"a boot that cannot be told", Entry(700, 70, node), Live(700, 70, "/bin/sh"), "", false},
      {"a sentinel, same boot and executable", Entry(700, 0, node), Live(700, 77, node), "b1", true},
      {"a sentinel, another executable", Entry(700, 0, node), Live(700, 77, "/bin/sh"), "b1", false},
      {"a sentinel of another boot", Entry(700, 0, node), Live(700, 77, node), "b2", false},
      {"a tool no longer listed", Entry(700, 70, node, "gone-tool"), Live(700, 70, node), "b1", false},
      {"its tool renamed by letter case", Entry(700, 70, node, "CoDeX"), Live(700, 70, node), "b1", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LiveKeptEntries live =
        KeepLiveEntries(Written({row.written}, "b1"), row.boot_now, {row.live}, tools, ToolList::kKnown);
    ASSERT_EQ(row.kept ? 1u : 0u, live.entries.size());
    if (!row.kept) continue;
    const WatchAppEntry& e = live.entries[0];
    EXPECT_EQ(row.live.exe_path, e.process_path);
    EXPECT_EQ(row.written.task_cookie, e.task_cookie);
    EXPECT_EQ(row.written.ancestor_chain, e.ancestor_chain);
    EXPECT_EQ(row.written.argv, e.argv);
    EXPECT_EQ(650u, e.root_pid);
    EXPECT_EQ(1234u, e.added_wall_ns);
  }
  // With the user's tool list not known (a stand-in for their policy), the
  // unlisted tool's process is kept, and counted as such, in both forms.
  const KeptWatchList gone_tool = Written({Entry(700, 70, node, "gone-tool"), Entry(701, 70, node)}, "b1");
  const std::vector<ProcEntry> live_now = {Live(700, 70, node), Live(701, 70, node)};
  for (const ToolList list : {ToolList::kKnown, ToolList::kNotKnown}) {
    const bool known = list == ToolList::kKnown;
    SCOPED_TRACE(known ? "known" : "not known");
    for (const LiveKeptEntries& live : {KeepLiveEntries(gone_tool, "b1", live_now, tools, list),
                                        KeepLiveEntries(std::vector<KeptWatchList>{gone_tool}, "b1", live_now, tools,
                                                        list)}) {
      EXPECT_EQ(known ? 1u : 2u, live.entries.size());
      EXPECT_EQ(known ? 1u : 0u, live.unlisted);
      EXPECT_EQ(known ? 0u : 1u, live.tool_not_known);
    }
  }
}

// A file that is not one of this daemon's lists proves nothing; an entry
// that is not one proves nothing, and the others still count (the list is
// then read in part).
TEST(KeptWatchList, ADamagedFileProvesNothing) {
  const std::string digest(64, 'a');
  const std::string good = R"({"pid":7,"cookie":1,"ppid":1,"root":0,"is_root":true,"root_pid":7,"root_cookie":1,)"
                           R"("added":5,"exe_sha256":")" + digest + "\"}";
  auto file = [&](const std::string& entries) {
    return R"({"schema_version":1,"boot_id":"b","roots":["codex"],"entries":[)" + entries + "]}";
  };
  const std::pair<const char*, std::string> refused[] = {
      {"cut in its head", file(good).substr(0, 60)},
      {"empty", ""},
      {"random bytes", "\x17\x9c{\"\x01garbage]"},
      {"a later daemon's", R"({"schema_version":2,"boot_id":"b","roots":[],"entries":[]})"},
      {"a later daemon's, cut", R"({"schema_version":2,"boot_id":"b","roots":[],"entries":[{"pid":7,)"},
      {"entries not a list", R"({"schema_version":1,"boot_id":"b","roots":[],"entries":{}})"},
      {"a tool that is no text", R"({"schema_version":1,"boot_id":"b","roots":[7],"entries":[]})"},
  };
  for (const auto& [what, text] : refused) {
    SCOPED_TRACE(what);
    KeptWatchListParse parsed = ParseKeptWatchList(text);
    EXPECT_EQ(fs::KeptTextVerdict::kNot, parsed.verdict);
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_TRUE(parsed.list.entries.empty());
  }
  const std::string bad_entries[] = {
      R"({"pid":"7"})",
      std::string(good).replace(good.find(R"("root":0)"), 8, R"("root":1)"),
      std::string(good).replace(good.find(digest), 64, std::string(64, 'Z')),
      std::string(good).replace(good.find(R"("pid":7)"), 7, R"("pid":0)"),
      std::string(good).replace(good.size() - 1, 1, R"(,"name":"x","chain":[1],"argv":"","argv_chain":[]})"),
  };
  std::string mixed = good;
  for (const auto& bad : bad_entries) mixed += "," + bad;
  KeptWatchListParse parsed = ParseKeptWatchList(file(mixed));
  EXPECT_EQ(fs::KeptTextVerdict::kPart, parsed.verdict) << parsed.error;
  EXPECT_EQ(1u, parsed.list.entries.size());
  EXPECT_EQ(std::size(bad_entries), parsed.skipped);

  // More entries than the system runs processes: the first are read.
  std::string too_many = good;
  for (size_t i = 1; i <= kMaxKeptWatchEntries; ++i) too_many += "," + good;
  parsed = ParseKeptWatchList(file(too_many));
  EXPECT_EQ(fs::KeptTextVerdict::kPart, parsed.verdict);
  EXPECT_EQ(kMaxKeptWatchEntries, parsed.list.entries.size());
}

// A list cut short gives back every entry that is whole before the cut,
// whatever its texts hold (braces and quotes in a name do not end it).
TEST(KeptWatchList, ACutListGivesBackItsWholeEntries) {
  WatchAppMap map;
  for (uint32_t pid : {701u, 702u, 703u}) {
    WatchAppEntry e = Entry(pid, 70, "/usr/local/bin/node");
    e.argv = "node -e \"}]{\\\"";
    map[WatchKey(pid, 70)] = e;
  }
  const std::string text = SerializeKeptWatchList(WatchAppListSnapshot(map), "b1").text;
  const size_t third = text.find(R"({"pid":703,)");
  ASSERT_NE(std::string::npos, third);
  const size_t entries_open = text.find(R"("entries":[)") + 11;
  const struct {
    const char* what;
    size_t keep;  // bytes left
    size_t entries;
  } cuts[] = {
      {"before the closing brackets", text.size() - 2, 3},
      {"five bytes short", text.size() - 5, 2},
      {"in the middle of the last entry", third + 30, 2},
      {"right after an entry", third - 1, 2},
      {"right after the head", entries_open, 0},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.what);
    const KeptWatchListParse parsed = ParseKeptWatchList(text.substr(0, cut.keep));
    EXPECT_EQ(fs::KeptTextVerdict::kPart, parsed.verdict);
    EXPECT_NE(std::string::npos, parsed.error.find("cut short")) << parsed.error;
    ASSERT_EQ(cut.entries, parsed.list.entries.size());
    EXPECT_EQ("b1", parsed.list.boot_id);
    for (size_t i = 0; i < cut.entries; ++i) {
      EXPECT_EQ(701u + i, parsed.list.entries[i].entry.pid);
      EXPECT_EQ(map[WatchKey(701 + i, 70)].argv, parsed.list.entries[i].entry.argv);
    }
  }
}

// A stop asked for partway through a large list, whole or cut: the parse
// ends there and says nothing of the text (neither whole nor in part), and
// so does the matching against the live table.
TEST(KeptWatchList, AStopPartwayDecidesNothing) {
  WatchAppMap map;
  std::vector<ProcEntry> table;
  for (uint32_t pid = 1000; pid < 1000 + 3 * kStopCheckSpacing; ++pid) {
    map[WatchKey(pid, 7)] = Entry(pid, 7, "/usr/local/bin/node");
    table.push_back(Live(pid, 7, "/usr/local/bin/node"));
  }
  const std::string text = SerializeKeptWatchList(WatchAppListSnapshot(map), "b1").text;
  size_t asked = 0;
  const std::function<bool()> stop_at_second = [&] { return ++asked >= 2; };
  for (const std::string& listed : {text, text.substr(0, text.size() - 40)}) {
    asked = 0;
    const KeptWatchListParse parsed = ParseKeptWatchList(listed, stop_at_second);
    EXPECT_TRUE(parsed.stopped);
    EXPECT_EQ(fs::KeptTextVerdict::kNot, parsed.verdict);
    EXPECT_EQ(2u, asked);
  }
  std::vector<WatchAppEntry> entries;
  for (const auto& [key, e] : map) entries.push_back(e);
  const KeptWatchList big = Written(entries, "b1");
  InitAppList tools(GetBundledInitAppList());
  asked = 0;
  const LiveKeptEntries live = KeepLiveEntries({big}, "b1", table, tools, ToolList::kKnown, nullptr, stop_at_second);
  EXPECT_TRUE(live.stopped);
  EXPECT_EQ(2 * kStopCheckSpacing - 1, live.entries.size());  // up to the second look
  EXPECT_EQ(map.size(), KeepLiveEntries({big}, "b1", table, tools, ToolList::kKnown).entries.size());
}

// Each journal line is a list of one; a line cut by a kill or damaged is
// left out and says the journal read in part. Lists joined at a start keep
// each process once.
TEST(KeptWatchList, TheJournalsLinesReadOneByOne) {
  const std::string node = "/usr/local/bin/node";
  const std::string a = KeptWatchJournalLine(Entry(701, 70, node), "b1");
  const std::string b = KeptWatchJournalLine(Entry(702, 70, node), "b1");
  ASSERT_EQ('\n', a.back());
  EXPECT_TRUE(KeptWatchJournalLine(Entry(703, 70, node, std::string(kKeptTextBytes + 1, 'x')), "b1").empty());

  KeptWatchJournalParse parsed = ParseKeptWatchJournal(a + b);
  EXPECT_EQ(fs::KeptTextVerdict::kWhole, parsed.verdict);
  ASSERT_EQ(2u, parsed.lists.size());
  EXPECT_EQ(702u, parsed.lists[1].entries.at(0).entry.pid);
  EXPECT_EQ(fs::KeptTextVerdict::kWhole, ParseKeptWatchJournal("").verdict);

  parsed = ParseKeptWatchJournal(a + "garbage\n" + b.substr(0, b.size() / 2));
  EXPECT_EQ(fs::KeptTextVerdict::kPart, parsed.verdict);
  EXPECT_EQ("2 of 3 lines do not read whole", parsed.error);
  ASSERT_EQ(2u, parsed.lists.size());  // the cut line is read for what of it is whole
  EXPECT_EQ(701u, parsed.lists[0].entries.at(0).entry.pid);
  EXPECT_TRUE(parsed.lists[1].entries.empty());
  EXPECT_EQ(fs::KeptTextVerdict::kNot, ParseKeptWatchJournal(std::string(64, '\0')).verdict);

  // The file's entry and the journal's of one process: kept once.
  InitAppList tools(GetBundledInitAppList());
  const KeptWatchList file = Written({Entry(701, 70, node), Entry(705, 70, node)}, "b1");
  size_t held = 0;
  const LiveKeptEntries live =
      KeepLiveEntries({file, ParseKeptWatchJournal(a + b).lists[0], ParseKeptWatchJournal(b).lists[0]}, "b1",
                      {Live(701, 70, node), Live(702, 70, node)}, tools, ToolList::kKnown, &held);
  EXPECT_EQ(2u, live.entries.size());
  EXPECT_EQ(1u, live.gone);
  EXPECT_EQ(3u, held);
}

// Every entry is written up to the count bound, one past it is left out
// (and said); past the byte bound only names and arguments are shed.
TEST(KeptWatchList, TheFileStaysWithinItsBounds) {
  WatchAppMap map;
  for (uint32_t pid = 1; pid <= kMaxKeptWatchEntries; ++pid) {
    WatchAppEntry e;
    e.pid = pid;
    e.task_cookie = 4294967295u;
    e.ancestor_root = "codex";
    map[WatchKey(pid, e.task_cookie)] = e;
  }
  KeptWatchListText at = SerializeKeptWatchList(WatchAppListSnapshot(map), "b");
  EXPECT_EQ(kMaxKeptWatchEntries, at.written);
  EXPECT_EQ(0u, at.left_out);
  KeptWatchListParse parsed = ParseKeptWatchList(at.text);
  ASSERT_TRUE(parsed.whole()) << parsed.error;
  EXPECT_EQ(kMaxKeptWatchEntries, parsed.list.entries.size());
  WatchAppEntry past = map.begin()->second;
  past.pid = kMaxKeptWatchEntries + 1;
  map[WatchKey(past.pid, past.task_cookie)] = past;
  EXPECT_EQ(1u, SerializeKeptWatchList(WatchAppListSnapshot(map), "b").left_out);

  // The widest minimal entry fits its share.
  WatchAppEntry widest = past;
  widest.pid = widest.ppid = widest.root_pid = widest.root_task_cookie = 4294967295u;
  widest.added_wall_ns = UINT64_MAX;
  WatchAppMap one{{WatchKey(widest.pid, widest.task_cookie), widest}};
  const std::string alone = SerializeKeptWatchList(WatchAppListSnapshot(one), "").text;
  const size_t entry_start = alone.find("[{") + 1;
  const std::string entry = alone.substr(entry_start, alone.rfind("]}") - entry_start);
  const size_t detail = entry.find(",\"name\"");
  const std::string minimal = detail == std::string::npos ? entry : entry.substr(0, detail) + "}";
  // Room for a tool index of three digits too.
  EXPECT_LE(minimal.size() + 2, kKeptEntryMinimalBytes) << minimal;

  // Entries whose names and arguments are at their widest: more than the
  // file holds in full.
  WatchAppMap wide;
  const std::string text(kKeptTextBytes, 'x');
  for (uint32_t pid = 1; pid <= 8000; ++pid) {
    WatchAppEntry e;
    e.pid = pid;
    e.task_cookie = 1;
    e.ancestor_root = "codex";
    e.canonical_name = e.argv = text;
    e.ancestor_chain = e.argv_chain = std::vector<std::string>(kKeptChainItems, text);
    wide[WatchKey(pid, 1)] = e;
  }
  KeptWatchListText shed = SerializeKeptWatchList(WatchAppListSnapshot(wide), "b");
  EXPECT_LE(shed.text.size(), kMaxKeptWatchListBytes);
  EXPECT_EQ(8000u, shed.written);
  EXPECT_GT(shed.without_detail, 0u);
  EXPECT_LT(shed.without_detail, 8000u);
  parsed = ParseKeptWatchList(shed.text);
  ASSERT_TRUE(parsed.whole()) << parsed.error;
  EXPECT_EQ(8000u, parsed.list.entries.size());
}

// The file is read up to its bound and no further, and written 0600.
TEST(KeptWatchList, TheFileIsReadUpToItsBound) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/watched_processes.json";
  const std::string text = SerializeKeptWatchList(
      WatchAppListSnapshot(WatchAppMap{{WatchKey(701, 70), Entry(701, 70, "/usr/local/bin/node")}}), "b1").text;
  const auto parse = [](const std::string& t, std::string& why) {
    KeptWatchListParse parsed = ParseKeptWatchList(t);
    why = parsed.error;
    return parsed.verdict;
  };
  for (const size_t padding : {kMaxKeptWatchListBytes - text.size(), kMaxKeptWatchListBytes - text.size() + 1}) {
    SCOPED_TRACE(padding);
    fs::KeptFile file(path, KeptWatchListFileOptions());
    ASSERT_TRUE(file.Write(text + std::string(padding, ' ')));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const fs::KeptFileRead read = fs::KeptFile(path, KeptWatchListFileOptions()).Read(parse);
    const bool at_bound = text.size() + padding == kMaxKeptWatchListBytes;
    EXPECT_EQ(at_bound, read.source == fs::KeptFileRead::Source::kFile) << read.Describe(path);
    EXPECT_EQ(at_bound, read.error.empty()) << read.error;
  }
}

}  // namespace
}  // namespace vantorell::applist
