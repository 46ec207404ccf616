// The real orvaned over a kept watched-process list damaged while it was
// stopped, and over a kill that comes right after a fork: a process an AI
// tool started before the restart stays denied what the policy denies, the
// damaged bytes are kept aside under their own name, and `status` says how
// the list was read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "platform/process/process_facts.h"
#include "tests/daemon/es/watched_processes_support.h"
#include "tests/support/files.h"
#include "tests/support/full_disk.h"
#include "tests/support/real_daemon.h"
#include "tests/support/shell_tool.h"

namespace {

using namespace watchtest;
using testsupport::ReadFileText;
using testsupport::RealDaemon;
using testsupport::WriteFileText;

// The names `status` lists under `key` (the kept files set aside, the kept
// list's states); empty when it lists none.
std::vector<std::string> StatusNames(const RealDaemon& daemon, const char* key) {
  std::vector<std::string> names;
  rapidjson::Document d;
  d.Parse(daemon.Request(R"({"cmd":"status"})").c_str());
  if (!d.IsObject() || !d.HasMember(key)) return names;
  for (const auto& name : d[key].GetArray()) names.emplace_back(name.GetString());
  return names;
}

// An AI tool starts a child and ends: the child, adopted by the system, is
// an orphan the daemon watches only because it was written down.
pid_t LeaveAnOrphan(RealDaemon& daemon, testsupport::ShellTool& tool, const std::string& name = "orphan") {
  const std::string go = daemon.root() + "/" + name + ".go", pid_file = daemon.root() + "/" + name + ".pid";
  if (::mkfifo(go.c_str(), 0600) != 0) return -1;
  const pid_t tool_pid = tool.Run("read x < " + go + "; /bin/sleep 600 & echo $! > " + pid_file);
  if (tool_pid <= 0 || !WaitWatched(daemon, {tool_pid}) || !Release(go)) return -1;
  const pid_t orphan = PidFrom(pid_file);
  if (orphan <= 0 || !WaitWatched(daemon, {orphan}) || !WaitWatched(daemon, {tool_pid}, false)) return -1;
  return orphan;
}

// The list and its previous copy, each damaged every way while the daemon
// is stopped. Where the list does not read its previous copy stands in;
// where it reads in part (cut, or the orphan's own entry ill-formed) its
// whole entries are joined with the copy's: the orphan is denied either
// way. Where neither reads, the list is taken as lost: what ran before the
// restart (the orphan too) is watched until it exits, and status says so.
TEST(KeptWatchList, AnOrphanOutlivesEveryDamageOfItsKeptList) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtkeptdamage"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtkeptdamage");
  ASSERT_TRUE(tool.ok());
  const pid_t orphan = LeaveAnOrphan(daemon, tool);
  ASSERT_GT(orphan, 0) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);

  const std::string list = daemon.state() + "/watched_processes.json";
  const std::string previous = list + ".previous";
  const std::string clean = ReadFileText(list), clean_previous = ReadFileText(previous);
  const std::string orphan_entry = "{\"pid\":" + std::to_string(orphan) + ",";
  ASSERT_NE(clean.find(orphan_entry), std::string::npos) << clean;
  ASSERT_NE(clean_previous.find(orphan_entry), std::string::npos) << clean_previous;
  const std::string outside = daemon.root() + "/outside";

  struct Row {
    const char* what;
    // Damages the files; returns the damaged bytes to find kept aside
    // (empty: a folder or a link, moved aside as it is).
    std::function<std::string()> damage;
    const char* status;  // watched_processes_store
    bool denied;         // the orphan is still denied
  };
  auto write = [](const std::string& path, const std::string& text) {
    WriteFileText(path, text);
    return text;
  };
  std::string ill_formed = clean;
  ill_formed.replace(ill_formed.find(orphan_entry), orphan_entry.size(),
                     "{\"pid\":\"" + std::to_string(orphan) + "\",");
  const Row rows[] = {
      {"missing", [&] { std::filesystem::remove(list); return std::string(); }, "previous_copy", true},
      {"cut in the orphan's entry",
       [&] { return write(list, clean.substr(0, clean.find(orphan_entry) + orphan_entry.size() + 8)); },
       "partly_read", true},
      {"the orphan's entry ill-formed", [&] { return write(list, ill_formed); }, "partly_read", true},
      {"random bytes", [&] { return write(list, "\x8f\x01{\"garbage" + std::string(64, '\x9c')); }, "previous_copy",
       true},
      {"empty", [&] { return write(list, ""); }, "previous_copy", true},
      {"a later daemon's",
       [&] {
         std::string later = clean;
         later.replace(later.find("\"schema_version\":1"), 18, "\"schema_version\":2");
         return write(list, later);
       },
       "previous_copy", true},
      {"writable by others", [&] { ::chmod(list.c_str(), 0666); return clean; }, "previous_copy", true},
      {"another owner",
       [&] {
         EXPECT_EQ(::chown(list.c_str(), 65534, 65534), 0);
         return clean;
       },
       "previous_copy", true},
      {"a link",
       [&] {
         WriteFileText(outside, "outside\n");
         std::filesystem::remove(list);
         std::filesystem::create_symlink(outside, list);
         return std::string();
       },
       "previous_copy", true},
      {"a folder",
       [&] {
         std::filesystem::remove(list);
         std::filesystem::create_directory(list);
         return std::string();
       },
       "previous_copy", true},
      {"too large", [&] { return write(list, clean + std::string(32u << 20, ' ')); }, "previous_copy", true},
      {"neither it nor its previous copy reads",
       [&] {
         write(previous, "garbage");
         return write(list, "\x01\x02");
       },
       "lost", true},
  };
  const std::string warning = "WARN  watched processes: watched_processes.json";
  size_t warnings = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& entry : std::filesystem::directory_iterator(daemon.state())) {
      if (entry.path().filename().string().rfind("watched_processes.", 0) == 0) {
        std::filesystem::remove_all(entry.path());
      }
    }
    WriteFileText(list, clean);
    WriteFileText(previous, clean_previous);
    ::chmod(list.c_str(), 0600);
    ::chmod(previous.c_str(), 0600);
    const std::string damaged = row.damage();

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    if (row.denied) {
      EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
      const Verdicts v = Ask(daemon, orphan);
      EXPECT_EQ(v.open, kOpenDenied);
      EXPECT_EQ(v.exec, kExecDenied);
    }
    EXPECT_EQ(StatusKey(daemon, "watched_processes_store"), row.status);
    std::vector<std::string> aside;
    for (const std::string& name : StatusNames(daemon, "kept_files_set_aside")) {
      if (name.rfind("watched_processes.json.unreadable-", 0) == 0) aside.push_back(name);
    }
    if (std::string(row.what) == "missing") {
      EXPECT_TRUE(aside.empty());
    } else {
      ASSERT_FALSE(aside.empty());
      const std::string kept = daemon.state() + "/" + aside[0];
      if (!damaged.empty()) {
        EXPECT_EQ(ReadFileText(kept), damaged);
      }
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept)));
    }
    EXPECT_TRUE(daemon.WaitForLog(warning, 10s, ++warnings)) << daemon.log();
    EXPECT_EQ(daemon.Stop(), 0);
    if (std::filesystem::exists(outside)) {
      EXPECT_EQ(ReadFileText(outside), "outside\n");  // nothing written through the link
    }
  }
}

// The list cut short just after its first entry and its previous copy
// zeroed: what the cut took is in neither copy. The entry read is kept and
// what ran before is held as for a lost list, so every orphan stays denied,
// and status says the list was read in part with no whole copy to join.
TEST(KeptWatchList, ACutListWithoutAWholePreviousCopyLetsNoOrphanGo) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtcutnoprev"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtcutnoprev");
  ASSERT_TRUE(tool.ok());
  std::vector<pid_t> orphans;
  for (int i = 0; i < 4; ++i) {
    orphans.push_back(LeaveAnOrphan(daemon, tool, "orphan" + std::to_string(i)));
    ASSERT_GT(orphans.back(), 0) << daemon.log();
  }
  const std::string list = daemon.state() + "/watched_processes.json";
  const auto entry_of = [](pid_t pid) { return "{\"pid\":" + std::to_string(pid) + ","; };
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        const std::string text = ReadFileText(list);
        for (pid_t pid : orphans) {
          if (text.find(entry_of(pid)) == std::string::npos) return false;
        }
        return true;
      },
      10s));
  ASSERT_EQ(daemon.Stop(), 0);

  // Cut where the entry after the first orphan's begins.
  const std::string clean = ReadFileText(list);
  size_t first = std::string::npos;
  for (pid_t pid : orphans) first = std::min(first, clean.find(entry_of(pid)));
  const size_t next = clean.find("{\"pid\":", first + 1);
  ASSERT_NE(next, std::string::npos) << clean;
  const std::string cut = clean.substr(0, next);
  size_t in_cut = 0;
  for (pid_t pid : orphans) in_cut += cut.find(entry_of(pid)) != std::string::npos;
  ASSERT_EQ(in_cut, 1u) << cut;
  WriteFileText(list, cut);
  WriteFileText(list + ".previous", std::string(ReadFileText(list + ".previous").size(), '\0'));

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  for (pid_t pid : orphans) {
    EXPECT_TRUE(WaitWatched(daemon, {pid})) << pid << "\n" << daemon.log();
    const Verdicts v = Ask(daemon, pid);
    EXPECT_EQ(v.open, kOpenDenied) << pid;
    EXPECT_EQ(v.exec, kExecDenied) << pid;
  }
  const std::vector<std::string> states = StatusNames(daemon, "watched_processes_store_states");
  EXPECT_EQ(states, (std::vector<std::string>{"lost", "partly_read", "previous_copy_unreadable"})) << daemon.log();
  EXPECT_TRUE(daemon.WaitForLog("the list is taken as lost for what the cut took", 10s)) << daemon.log();
  EXPECT_EQ(daemon.Stop(), 0);
  for (pid_t pid : orphans) ::kill(pid, SIGKILL);
}

// A tool already running when the daemon starts, with a child: the start
// finds both itself. The disk filled while the start is held, the list's
// first write fails and the journal's kept room holds them; killed then,
// with the tool ending while the daemon is down, the child is an orphan
// known only from the journal, and still denied at the next start.
TEST(KeptWatchList, WhatTheStartFoundItselfIsOnDiskBeforeTheListsFirstWrite) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtstartfound"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);
  std::string why;
  std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::MountKeeping(daemon.state(), 8 << 20, &why);
  if (!disk) GTEST_SKIP() << why;
  // The journal's room is taken on the small disk.
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);

  testsupport::ShellTool tool(daemon.root(), "vtstartfound");
  ASSERT_TRUE(tool.ok());
  const std::string go = daemon.root() + "/go", pid_file = daemon.root() + "/child.pid";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const pid_t tool_pid = tool.Run("/bin/sleep 600 & echo $! > " + pid_file + "; read x < " + go);
  ASSERT_GT(tool_pid, 0);
  ASSERT_TRUE(testsupport::PollUntil([&] { return PidFrom(pid_file) > 0; }, 10s));
  const pid_t child = PidFrom(pid_file);
  const std::string hold = daemon.root() + "/hold";
  WriteFileText(hold, "");
  auto held = daemon.Launch({}, testsupport::OrvanedQuickSyncPath(), {"ORVANED_TEST_START_HOLD_FILE=" + hold});
  ASSERT_TRUE(daemon.WaitForLog("test hold: the start is held", 20s)) << daemon.log();
  ASSERT_TRUE(disk->Fill());
  // The list's two files pinned by a second name: rotating them frees no
  // room for the next write.
  const std::string list = daemon.state() + "/watched_processes.json";
  for (const std::string& path : {list, list + ".previous"}) {
    std::filesystem::create_hard_link(path, daemon.state() + "/pinned-" + std::filesystem::path(path).filename().string());
  }
  std::filesystem::remove(hold);
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid, child})) << daemon.log();
  EXPECT_EQ(StatusKey(daemon, "watched_processes_store"), "write_failed") << daemon.log();
  held->Signal(SIGKILL);
  ASSERT_EQ(held->WaitExit(10s), 128 + SIGKILL);
  ASSERT_TRUE(Release(go));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        const auto facts = vantorell::mac::ReadProcessFacts(tool_pid);
        return !facts || facts->exe_path.empty();
      },
      10s));
  disk->Free();
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitWatched(daemon, {child})) << daemon.log();
  const Verdicts v = Ask(daemon, child);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);
  EXPECT_EQ(daemon.Stop(), 0);
}

// The local policy and its admitted copy both damaged or both deleted (the
// rules were lost: the AI tools locked down, or the starter's deny rules in
// their place): either way the policy in force is not the user's, and their
// own tools are known only from the daemon's note of them. The orphan of such
// a tool is not taken for one of a tool no longer listed: it stays watched,
// written down in the list and its previous copy, and still denied what the
// policy denies once the user puts the policy back.
TEST(KeptWatchList, AnOrphanOfTheUsersToolOutlivesAStandInForTheirPolicy) {
  struct Row {
    const char* what;
    bool deleted;             // else damaged
    bool starter;             // a starter policy beside it, whose denies stand in
    const char* status;                    // local_policy_status while the user's policy is gone
    std::optional<std::string> in_force;   // local_policy_in_force meanwhile
    bool denied_meanwhile;                 // what is in force denies the orphan's read
  };
  const Row rows[] = {
      {"both damaged", false, false, "damaged", "lockdown", true},
      {"both deleted", true, false, "missing", "lockdown", true},
      {"both deleted, the starter's denies", true, true, "missing", "starter_deny_rules", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RealDaemon::Options options;
    options.local_policy = Policy(Agent("vtkeptstandin"));
    RealDaemon daemon(options);
    if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
    testsupport::ShellTool tool(daemon.root(), "vtkeptstandin");
    ASSERT_TRUE(tool.ok());
    const pid_t orphan = LeaveAnOrphan(daemon, tool);
    ASSERT_GT(orphan, 0) << daemon.log();
    ASSERT_EQ(daemon.Stop(), 0);

    const std::string policy = daemon.state() + "/applist_local_policy.json";
    const std::string saved = ReadFileText(policy);
    for (const std::string& path : {policy, policy + ".admitted"}) {
      if (row.deleted) {
        std::filesystem::remove(path);
      } else {
        WriteFileText(path, "\x8f{\"version\":");
      }
    }
    if (row.starter) WriteFileText(daemon.state() + "/applist_local_policy_starter.json", Policy(""));
    const std::string list = daemon.state() + "/watched_processes.json";
    const std::string orphan_entry = "{\"pid\":" + std::to_string(orphan) + ",";

    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_EQ(StatusKey(daemon, "local_policy_status"), row.status);
    EXPECT_EQ(StatusKey(daemon, "local_policy_in_force"), row.in_force);
    EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
    Verdicts v = Ask(daemon, orphan);
    if (row.denied_meanwhile) {
      EXPECT_EQ(v.open, kOpenDenied);
      EXPECT_EQ(v.exec, kExecDenied);
    }
    EXPECT_TRUE(daemon.WaitForLog("watched processes: 1 of 1 kept from before (0 no longer running, 0 of tools no "
                                  "longer listed)"))
        << daemon.log();
    ASSERT_EQ(daemon.Stop(), 0);
    for (const std::string& path : {list, list + ".previous"}) {
      EXPECT_NE(ReadFileText(path).find(orphan_entry), std::string::npos) << path << ": " << ReadFileText(path);
    }

    for (const std::string& path : {policy, policy + ".admitted"}) WriteFileText(path, saved);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_EQ(StatusKey(daemon, "local_policy_status"), "ok");
    EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
    v = Ask(daemon, orphan);
    EXPECT_EQ(v.open, kOpenDenied);
    EXPECT_EQ(v.exec, kExecDenied);
    EXPECT_EQ(daemon.Stop(), 0);
    ::kill(orphan, SIGKILL);
  }
}

// An earlier run kept the event store in memory, so its note that rules
// were admitted here never reached a database. With both copies of the rules
// and the watched list gone, the start takes the rules as lost, not the
// device as new: the starter's deny rules stand in, never written as the
// user's.
TEST(KeptWatchList, RulesLostAfterARunWithTheStoreInMemoryAreLostNotNew) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtmemrules"));
  RealDaemon daemon(options);
  const std::string db = daemon.state() + "/orvane.db";
  std::filesystem::create_directories(db);  // no database can be written: events in memory
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_EQ(StatusKey(daemon, "event_store_status"), "in_memory");
  ASSERT_EQ(daemon.Stop(), 0);
  std::filesystem::remove(db);
  const std::string policy = daemon.state() + "/applist_local_policy.json";
  const std::string list = daemon.state() + "/watched_processes.json";
  for (const std::string& path :
       {policy, policy + ".admitted", list, list + ".previous", daemon.state() + "/watched_processes.journal"}) {
    std::filesystem::remove(path);
  }
  WriteFileText(daemon.state() + "/applist_local_policy_starter.json", Policy(""));
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_EQ(StatusKey(daemon, "local_policy_status"), "missing");
  EXPECT_EQ(StatusKey(daemon, "local_policy_in_force"), "starter_deny_rules");
  EXPECT_FALSE(std::filesystem::exists(policy));
  EXPECT_EQ(daemon.Stop(), 0);
}

// A tool's child forks the moment before the daemon is killed, the list
// unwritable meanwhile (its name taken by a folder) so that nothing but
// the journal holds the fork; the child exits while the daemon is down,
// leaving its own child outside the tool's tree. After the start that
// process is watched and denied what the policy denies.
TEST(KeptWatchList, AForkJustBeforeAKillIsKeptWhenItsParentExitsMeanwhile) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtforkkill"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtforkkill");
  ASSERT_TRUE(tool.ok());
  const std::string go = daemon.root() + "/go", hold = daemon.root() + "/hold", end = daemon.root() + "/end";
  for (const std::string& fifo : {go, hold, end}) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/grandchild.pid";
  const pid_t tool_pid = tool.Run("read x < " + go + "; ( /bin/sleep 600 & echo $! > " + pid_file + "; read y < " +
                                  hold + " ); read z < " + end);
  ASSERT_GT(tool_pid, 0);
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid})) << daemon.log();
  const std::string list = daemon.state() + "/watched_processes.json";
  std::filesystem::remove(list);
  std::filesystem::create_directory(list);

  ASSERT_TRUE(Release(go));
  const pid_t grandchild = PidFrom(pid_file);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(WaitWatched(daemon, {grandchild})) << daemon.log();
  const std::string journal = daemon.state() + "/watched_processes.journal";
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return ReadFileText(journal).find("{\"pid\":" + std::to_string(grandchild) + ",") != std::string::npos; },
      10s));
  daemon.process()->Signal(SIGKILL);
  ASSERT_EQ(daemon.process()->WaitExit(10s), 128 + SIGKILL);

  // The middle process ends while the daemon is down.
  const auto before = vantorell::mac::ReadProcessFacts(grandchild);
  ASSERT_TRUE(before);
  const auto middle = before->ppid;
  ASSERT_TRUE(Release(hold));
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        const auto now = vantorell::mac::ReadProcessFacts(grandchild);
        return now && now->ppid != middle;
      },
      10s));

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitWatched(daemon, {grandchild})) << daemon.log();
  const Verdicts v = Ask(daemon, grandchild);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);
  EXPECT_TRUE(Release(end));
}

// Two faults at once. Both generations of the list gone on a device that ran
// before: said (log and `status`), and said again at later starts of the
// boot while a process from before runs unwatched, until none does. A
// process only the last write holds, then that write damaged: the journal
// still holds it. An unreadable list and a full disk: both said; processes
// watched while the disk is full are on disk still, in the journal's room.
// The list lost with its journal (or an older daemon's journal, removed at a
// fold) on a device whose event store shows it ran: what ran before the
// restart stays watched until it exits, said; a first start holds nothing.
TEST(KeptWatchList, TwoFaultsAtOnceLoseNoWatchUnsaid) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vttwofaults"));
  RealDaemon daemon(options);
  testsupport::SpawnSpec before;
  before.args = {"/bin/sleep", "600"};
  const pid_t first_start_sleeper = testsupport::SpawnChild(before);
  ASSERT_GT(first_start_sleeper, 0);
  if (!StartFollowingProcesses(daemon)) {
    testsupport::KillChild(first_start_sleeper);
    GTEST_SKIP() << "no process connector here: " << daemon.log();
  }
  testsupport::ShellTool tool(daemon.root(), "vttwofaults");
  ASSERT_TRUE(tool.ok());
  const std::string list = daemon.state() + "/watched_processes.json";
  const std::string previous = list + ".previous", journal = daemon.state() + "/watched_processes.journal";
  const auto holds = [](const std::string& path, pid_t pid) {
    return ReadFileText(path).find("\"pid\":" + std::to_string(pid) + ",") != std::string::npos;
  };
  const auto denied = [&](pid_t pid) {
    const Verdicts v = Ask(daemon, pid);
    return WaitWatched(daemon, {pid}) && v.open == kOpenDenied && v.exec == kExecDenied;
  };
  int orphans = 0;
  const auto orphan = [&] { return LeaveAnOrphan(daemon, tool, "orphan" + std::to_string(++orphans)); };

  struct Row {
    const char* what;
    std::function<void()> run;
  };
  // A process that ran before the first start: a first start holds nothing.
  EXPECT_FALSE(StatusKey(daemon, "watched_processes_store").has_value()) << daemon.log();
  EXPECT_TRUE(WatchedPids(daemon).empty()) << daemon.log();
  testsupport::KillChild(first_start_sleeper);
  size_t lost_lines = 0;
  const auto lost_list = [&](bool journal_too) {
    const pid_t lost = orphan();
    ASSERT_GT(lost, 0) << daemon.log();
    ASSERT_EQ(daemon.Stop(), 0);
    for (const std::string& path : {list, previous}) std::filesystem::remove(path);
    // The journal, folded, holds no line; it shows that a list was. Gone
    // too, the event store shows it.
    if (journal_too) {
      std::filesystem::remove(journal);
    } else {
      WriteFileText(journal, "");
    }
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_TRUE(daemon.WaitForLog("this device ran before", 10s, ++lost_lines)) << daemon.log();
    EXPECT_EQ(StatusKey(daemon, "watched_processes_store"), "lost");
    EXPECT_TRUE(denied(lost)) << daemon.log();
    // What the lost list's start holds was not kept from before.
    EXPECT_EQ(daemon.LogText().find("watched processes: 1 of 0 kept"), std::string::npos) << daemon.log();
    // Held at the next start too, and said, until it exits.
    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    EXPECT_EQ(StatusKey(daemon, "watched_processes_store"), "lost");
    EXPECT_TRUE(denied(lost)) << daemon.log();
    ::kill(lost, SIGKILL);
    EXPECT_TRUE(testsupport::PollUntil(
        [&] { return !StatusKey(daemon, "watched_processes_store").has_value(); }, 10s, 100ms))
        << daemon.log();
  };
  const Row rows[] = {
      {"both generations gone on a device that ran before", [&] { lost_list(false); }},
      {"both generations and the journal gone", [&] { lost_list(true); }},
      {"a process only the last write holds, then that write damaged",
       [&] {
         const pid_t late = orphan();
         ASSERT_GT(late, 0) << daemon.log();
         ASSERT_TRUE(testsupport::PollUntil([&] { return holds(list, late); }, 10s));
         // The journal drops its line only once the previous copy holds it.
         EXPECT_TRUE(holds(previous, late) || holds(journal, late));
         daemon.process()->Signal(SIGKILL);
         ASSERT_EQ(daemon.process()->WaitExit(10s), 128 + SIGKILL);
         WriteFileText(list, "\x01garbage");
         ASSERT_TRUE(daemon.Start()) << daemon.log();
         EXPECT_TRUE(denied(late)) << daemon.log();
         EXPECT_EQ(daemon.Stop(), 0);
       }},
      {"an unreadable list and a full disk",
       [&] {
         std::string why;
         const std::string saved = daemon.root() + "/state-before";
         std::filesystem::copy(daemon.state(), saved, std::filesystem::copy_options::recursive);
         std::unique_ptr<testsupport::SmallTmpfs> disk = testsupport::SmallTmpfs::Mount(daemon.state(), 8 << 20, &why);
         if (!disk) GTEST_SKIP() << why;
         std::filesystem::copy(saved, daemon.state(), std::filesystem::copy_options::recursive);
         WriteFileText(list, "\x01garbage");
         WriteFileText(previous, "\x02garbage");
         // A process from before that nothing watches.
         testsupport::SpawnSpec sleeper;
         sleeper.args = {"/bin/sleep", "600"};
         const pid_t other = testsupport::SpawnChild(sleeper);
         ASSERT_GT(other, 0);
         ASSERT_TRUE(daemon.Start()) << daemon.log();
         ASSERT_TRUE(disk->Fill());
         std::vector<pid_t> made;
         for (int i = 0; i < 15; ++i) {
           made.push_back(orphan());
           ASSERT_GT(made.back(), 0) << daemon.log();
         }
         EXPECT_TRUE(testsupport::PollUntil(
             [&] { return StatusNames(daemon, "watched_processes_store_states") == std::vector<std::string>{"lost", "write_failed"}; }, 10s))
             << daemon.log();
         EXPECT_EQ(StatusKey(daemon, "watched_processes_store"), "lost");
         EXPECT_TRUE(denied(other)) << daemon.log();  // from before the lost list: held
         daemon.process()->Signal(SIGKILL);
         ASSERT_EQ(daemon.process()->WaitExit(10s), 128 + SIGKILL);
         ASSERT_TRUE(daemon.Start()) << daemon.log();
         for (pid_t pid : made) EXPECT_TRUE(denied(pid)) << pid << "\n" << daemon.log();
         EXPECT_EQ(daemon.Stop(), 0);
         testsupport::KillChild(other);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.run();
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

}  // namespace
