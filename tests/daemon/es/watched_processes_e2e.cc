// The real orvaned following the machine's own processes around its start:
// a watched process whose tool has exited stays watched across every kind of
// restart (a kill right after the exit too), a tool forking while the daemon
// starts loses none of its children, a grandchild whose parent vanished
// before its fork was read is watched, a process is watched through its
// nearest watched ancestor, a kept list that cannot be written is reported,
// and a process muted before the organisation's file list arrives is asked
// about again once it does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "platform/process/process_facts.h"
#include "tests/support/fake_https_server_suite.h"
#include "tests/support/files.h"
#include "tests/support/real_daemon.h"
#include "tests/support/shell_tool.h"
#include "tests/support/team_daemon.h"
#include "tests/daemon/es/watched_processes_support.h"

namespace {

using namespace std::chrono_literals;

using testsupport::FakeAnswer;
using testsupport::ReadFileText;
using testsupport::RealDaemon;
using namespace watchtest;

// `tool` leaves a child behind and ends; another process adopts the child. Its
// pid once the daemon watches it and no longer watches the tool (0 on a
// failure, reported).
pid_t LeaveAWatchedOrphan(const RealDaemon& daemon, testsupport::ShellTool& tool) {
  const std::string release = daemon.root() + "/release";
  EXPECT_EQ(::mkfifo(release.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/orphan.pid";
  const pid_t tool_pid = tool.Run("/bin/sleep 600 & echo $! > " + pid_file + "; read x < " + release);
  pid_t orphan = 0;
  if (tool_pid <= 0 ||
      !testsupport::PollUntil([&] { return (orphan = std::atoi(ReadFileText(pid_file).c_str())) > 0; }, 10s)) {
    ADD_FAILURE() << "the tool did not start its child";
    return 0;
  }
  if (!WaitWatched(daemon, {tool_pid, orphan})) {
    ADD_FAILURE() << "the tool and its child are not watched\n" << daemon.log();
    return 0;
  }
  int writer = -1;
  if (!testsupport::PollUntil([&] { return (writer = ::open(release.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10s)) {
    ADD_FAILURE() << "the tool could not be let go";
    return 0;
  }
  ::close(writer);
  if (!WaitWatched(daemon, {tool_pid}, false)) {
    ADD_FAILURE() << "the tool's end was not followed\n" << daemon.log();
    return 0;
  }
  const auto facts = vantorell::mac::ReadProcessFacts(orphan);
  if (!facts || facts->ppid == tool_pid) {
    ADD_FAILURE() << "the child was not adopted";
    return 0;
  }
  return orphan;
}

// A dev server an AI tool left behind (its tool has exited; another
// process adopted it) is watched after the daemon stops and starts, is
// killed and started, and restarts itself for a new list of tools and for
// its tool renamed by letter case: its key read and its force push are
// denied after each.
TEST(WatchedProcesses, AnOrphanStaysWatchedAcrossEveryRestart) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtdevtool"));
  RealDaemon daemon(options);
  daemon.StartFakeAuthority();
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();

  testsupport::ShellTool tool(daemon.root(), "vtdevtool");
  ASSERT_TRUE(tool.ok());
  const pid_t orphan = LeaveAWatchedOrphan(daemon, tool);
  ASSERT_GT(orphan, 0);
  EXPECT_EQ(Ask(daemon, orphan).open, kOpenDenied);

  const std::string kept = daemon.state() + "/watched_processes.json";
  struct Row {
    const char* what;
    std::function<bool()> restart;
  };
  const Row rows[] = {
      {"stopped by SIGTERM", [&] { return daemon.Stop() == 0 && daemon.Start(); }},
      {"killed",
       [&] {
         // Written a moment after the change that made it watched.
         EXPECT_TRUE(testsupport::PollUntil(
             [&] { return ReadFileText(kept).find("\"pid\":" + std::to_string(orphan) + ",") != std::string::npos; },
             10s));
         daemon.process()->Signal(SIGKILL);
         return daemon.process()->WaitExit(10s) == 128 + SIGKILL && daemon.Start();
       }},
      {"restarted for a new list of tools",
       [&] {
         const std::string saved = daemon.Request(
             R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":1,)"
             R"("policy":)" + Policy(Agent("vtdevtool") + "," + Agent("vtothertool")) + "}");
         EXPECT_NE(saved.find(R"("ok":true)"), std::string::npos) << saved;
         return daemon.process()->WaitExit(20s) == 42 && daemon.Start();
       }},
      {"restarted for its tool renamed by letter case only",
       [&] {
         const std::string saved = daemon.Request(
             R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":2,)"
             R"("policy":)" + Policy(Agent("VtDevTool")) + "}");
         EXPECT_NE(saved.find(R"("ok":true)"), std::string::npos) << saved;
         return daemon.process()->WaitExit(20s) == 42 && daemon.Start();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.restart()) << daemon.log();
    EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
    const Verdicts v = Ask(daemon, orphan);
    EXPECT_EQ(v.open, kOpenDenied);
    EXPECT_EQ(v.exec, kExecDenied);
  }
}

// A tool forking every few milliseconds while the daemon starts: every child
// alive afterwards is watched, and one of them is denied what the policy
// denies.
TEST(WatchedProcesses, NothingForkedDuringTheStartEscapes) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtforker"));
  RealDaemon daemon(options);
  testsupport::ShellTool tool(daemon.root(), "vtforker");
  ASSERT_TRUE(tool.ok());
  const std::string stop = daemon.root() + "/stop";
  const std::string stopped = daemon.root() + "/stopped";
  const pid_t tool_pid = tool.Run("i=0; while [ ! -e " + stop +
                                  " ] && [ $i -lt 3000 ]; do /bin/sleep 600 & i=$((i+1)); /bin/sleep 0.005; done; "
                                  "echo > " + stopped + "; wait");
  ASSERT_GT(tool_pid, 0);
  // The tool's children the tool waits for (not the short pauses between
  // them, which would make the counts below come and go).
  auto children = [&] {
    std::vector<pid_t> kids;
    for (const auto& p : vantorell::mac::LinuxProcessTable().Snapshot()) {
      if (p.ppid != tool_pid || p.exe_path != "/usr/bin/sleep") continue;
      std::vector<std::string> args;
      bool truncated = false;
      if (vantorell::mac::ReadProcessArgs(p.pid, args, truncated) && args.size() == 2 && args[1] == "600") {
        kids.push_back(p.pid);
      }
    }
    return kids;
  };
  const bool following = StartFollowingProcesses(daemon);
  // It forks on for a while once the daemon is up, then stops.
  const size_t at_start = children().size();
  EXPECT_TRUE(testsupport::PollUntil([&] { return children().size() >= at_start + 50; }, 30s));
  testsupport::WriteFileText(stop, "");
  if (!following) GTEST_SKIP() << "no process connector here: " << daemon.log();
  ASSERT_TRUE(testsupport::PollUntil([&] { return std::filesystem::exists(stopped); }, 30s));

  const std::vector<pid_t> kids = children();
  ASSERT_GE(kids.size(), at_start + 50);
  std::vector<pid_t> all = kids;
  all.push_back(tool_pid);
  EXPECT_TRUE(WaitWatched(daemon, all)) << [&] {
    const std::set<uint32_t> now = WatchedPids(daemon);
    size_t missed = 0;
    for (pid_t pid : all) missed += now.count(static_cast<uint32_t>(pid)) == 0 ? 1 : 0;
    return std::to_string(missed) + " of " + std::to_string(all.size()) + " not watched\n" + daemon.LogText();
  }();
  EXPECT_EQ(Ask(daemon, kids.front()).open, kOpenDenied);
  EXPECT_EQ(Ask(daemon, kids.back()).exec, kExecDenied);
}

// A tool forks a child that forks a grandchild and exits: with the daemon
// held still meanwhile, both processes forking are gone before the forks
// are read. The forks are still told, so the grandchild is watched and
// denied what the policy denies.
TEST(WatchedProcesses, AGrandchildOfAVanishedChildIsWatched) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtforkchain"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtforkchain");
  ASSERT_TRUE(tool.ok());
  const std::string go = daemon.root() + "/go", hold = daemon.root() + "/hold";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/grandchild.pid", done = daemon.root() + "/done";
  const pid_t tool_pid = tool.Run("read x < " + go + "; ( /bin/sleep 600 & echo $! > " + pid_file + " ); echo > " +
                                  done + "; read y < " + hold);
  ASSERT_GT(tool_pid, 0);
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid})) << daemon.log();

  daemon.process()->Signal(SIGSTOP);
  ASSERT_TRUE(Release(go));
  // The child has forked, ended and been reaped before the daemon reads a thing.
  const bool forked = testsupport::PollUntil([&] { return std::filesystem::exists(done); }, 10s);
  daemon.process()->Signal(SIGCONT);
  ASSERT_TRUE(forked);
  const pid_t grandchild = PidFrom(pid_file);
  ASSERT_GT(grandchild, 0);
  const auto facts = vantorell::mac::ReadProcessFacts(grandchild);
  ASSERT_TRUE(facts);
  ASSERT_NE(facts->ppid, tool_pid);  // adopted: its parent is gone

  ASSERT_TRUE(WaitWatched(daemon, {grandchild})) << daemon.log();
  const Verdicts v = Ask(daemon, grandchild);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);
  EXPECT_TRUE(Release(hold));
}

// A process whose parent the daemon never heard of, but whose grandparent
// is a watched tool, is watched through the grandparent; one muted before
// the tool was known is asked about again once it is.
TEST(WatchedProcesses, ACallerInheritsFromItsNearestWatchedAncestor) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtancestor"));
  options.extra_config = "es_process_events=0\n";  // the daemon hears only what is injected
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtancestor");
  ASSERT_TRUE(tool.ok());
  const std::string pid_file = daemon.root() + "/grandchild.pid";
  const pid_t tool_pid = tool.Run("( /bin/sleep 600 & echo $! > " + pid_file + "; wait ) & wait");
  ASSERT_GT(tool_pid, 0);
  const pid_t grandchild = PidFrom(pid_file);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return std::filesystem::read_symlink("/proc/" + std::to_string(grandchild) + "/exe") == "/usr/bin/sleep"; },
      10s));
  // Nobody it descends from is watched yet: allowed, and muted.
  const std::string open = R"({"type":"AUTH_OPEN","fflag":1,"process":{"pid":)" + std::to_string(grandchild) +
                           R"(},"file":"/vt-keys/id"})";
  EXPECT_NE(daemon.Inject(open), kOpenDenied);
  EXPECT_EQ(daemon.Inject(open), R"({"answer":"no answer","reason":"muted"})");

  // The tool's own start reaches the daemon: it becomes a root.
  const std::string tool_block = R"({"pid":)" + std::to_string(tool_pid) + "}";
  EXPECT_EQ(daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + tool_block + R"(,"target":)" + tool_block + "}"),
            R"({"answer":"auth","result":"allow","cache":false,"from_cache":false})");
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid})) << daemon.log();
  const Verdicts v = Ask(daemon, grandchild);
  EXPECT_EQ(v.open, kOpenDenied) << daemon.log();
  EXPECT_EQ(v.exec, kExecDenied);
}

// The daemon killed the moment a tool's exit shows: the child the tool left
// behind was written down before, and is watched after the restart.
TEST(WatchedProcesses, AnOrphanSurvivesAKillRightAfterItsToolExits) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtquickexit"));
  RealDaemon daemon(options);
  daemon.StartFakeAuthority();
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtquickexit");
  ASSERT_TRUE(tool.ok());
  const std::string go = daemon.root() + "/go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/orphan.pid";
  const pid_t tool_pid = tool.Run("read x < " + go + "; /bin/sleep 600 & echo $! > " + pid_file);
  ASSERT_GT(tool_pid, 0);
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid})) << daemon.log();
  ASSERT_TRUE(Release(go));
  const pid_t orphan = PidFrom(pid_file);
  ASSERT_GT(orphan, 0);
  ASSERT_TRUE(testsupport::PollUntil(
      [&] {
        const std::set<uint32_t> now = WatchedPids(daemon);
        return now.count(static_cast<uint32_t>(orphan)) == 1 && now.count(static_cast<uint32_t>(tool_pid)) == 0;
      },
      20s, 1ms))
      << daemon.log();
  daemon.process()->Signal(SIGKILL);
  ASSERT_EQ(daemon.process()->WaitExit(10s), 128 + SIGKILL);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
  const Verdicts v = Ask(daemon, orphan);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);
}

// The test build's daemon held inside its start window: subscribed, its
// boot reseed not yet run, its control socket not yet up. It goes on once
// `hold` is removed.
std::unique_ptr<testsupport::DaemonProcess> StartHeld(RealDaemon& daemon, const std::string& hold, size_t nth) {
  testsupport::WriteFileText(hold, "");
  auto held = daemon.Launch({}, testsupport::OrvanedQuickSyncPath(), {"ORVANED_TEST_START_HOLD_FILE=" + hold});
  EXPECT_TRUE(daemon.WaitForLog("test hold: the start is held", 20s, nth)) << daemon.log();
  return held;
}

bool ControlSocketUp(const RealDaemon& daemon) {
  return daemon.Request(R"({"cmd":"status"})").rfind(R"({"working_mode")", 0) == 0;
}

// A process kept from the daemon's previous run is watched from the first
// message of the next start on: while the start is held, before the reseed
// has read a thing, its key read and its force push are denied, and they
// still are once the daemon is up.
TEST(WatchedProcesses, AKeptOrphanIsDeniedAllThroughTheStart) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtkeptstart"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtkeptstart");
  ASSERT_TRUE(tool.ok());
  const pid_t orphan = LeaveAWatchedOrphan(daemon, tool);
  ASSERT_GT(orphan, 0);
  ASSERT_EQ(daemon.Stop(), 0);

  const std::string hold = daemon.root() + "/hold";
  auto held = StartHeld(daemon, hold, 1);
  ASSERT_FALSE(ControlSocketUp(daemon));
  Verdicts v = Ask(daemon, orphan);
  EXPECT_EQ(v.open, kOpenDenied) << daemon.log();
  EXPECT_EQ(v.exec, kExecDenied);
  ASSERT_FALSE(ControlSocketUp(daemon)) << "the answers above were not given inside the start";

  std::filesystem::remove(hold);
  ASSERT_TRUE(testsupport::PollUntil([&] { return ControlSocketUp(daemon); }, 20s)) << daemon.log();
  EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
  v = Ask(daemon, orphan);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);
  EXPECT_EQ(held->Stop(), 0);
}

// A tool started while the start is held (after the first read of the
// table, before the reseed) is watched from its exec on: its key read and
// its force push are denied inside the start, and so are a child's it
// forks meanwhile, whether the tool lives on or exits at once and leaves
// the child behind; once the daemon is up, both are watched, the tool once.
TEST(WatchedProcesses, AToolStartedInsideTheStartIsDeniedAtOnce) {
  struct Row {
    const char* what;
    const char* after_fork;
    bool tool_exits;
  };
  const Row rows[] = {
      {"the tool lives on", "wait", false},
      {"the tool exits and leaves its child", "exit 0", true},
  };
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtstartwindow"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);
  testsupport::ShellTool tool(daemon.root(), "vtstartwindow");
  ASSERT_TRUE(tool.ok());

  const std::string hold = daemon.root() + "/hold";
  size_t holds = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto held = StartHeld(daemon, hold, ++holds);
    const std::string pid_file = daemon.root() + "/child" + std::to_string(holds) + ".pid";
    const pid_t tool_pid = tool.Run("/bin/sleep 600 & echo $! > " + pid_file + "; " + row.after_fork);
    ASSERT_GT(tool_pid, 0);
    const pid_t child = PidFrom(pid_file);
    ASSERT_GT(child, 0);
    std::vector<pid_t> asked = {tool_pid, child};
    if (row.tool_exits) {
      // The tool is gone and the child adopted before anything is asked.
      ASSERT_TRUE(testsupport::PollUntil(
          [&] {
            const auto facts = vantorell::mac::ReadProcessFacts(child);
            return facts && facts->ppid != tool_pid;
          },
          10s));
      asked = {child};
    }
    const std::string open_key = R"({"type":"AUTH_OPEN","fflag":1,"process":{"pid":)" +
                                 std::to_string(asked.front()) + R"(},"file":"/vt-keys/id"})";
    // The tool's exec and fork reach the daemon a moment after they ran.
    EXPECT_TRUE(testsupport::PollUntil([&] { return daemon.Inject(open_key) == kOpenDenied; }, 10s)) << daemon.log();
    for (const pid_t pid : asked) {
      SCOPED_TRACE(pid == tool_pid ? "the tool" : "its child");
      const Verdicts v = Ask(daemon, pid);
      EXPECT_EQ(v.open, kOpenDenied) << daemon.log();
      EXPECT_EQ(v.exec, kExecDenied);
    }
    ASSERT_FALSE(ControlSocketUp(daemon)) << "the answers above were not given inside the start";

    std::filesystem::remove(hold);
    ASSERT_TRUE(testsupport::PollUntil([&] { return ControlSocketUp(daemon); }, 20s)) << daemon.log();
    EXPECT_TRUE(WaitWatched(daemon, asked)) << daemon.log();
    if (!row.tool_exits) {
      rapidjson::Document d;
      d.Parse(daemon.Request(R"({"cmd":"get_watch_applist"})").c_str());
      ASSERT_TRUE(d.IsObject() && d.HasMember("entries"));
      size_t tool_entries = 0;
      for (const auto& e : d["entries"].GetArray()) tool_entries += e["pid"].GetUint() == static_cast<uint32_t>(tool_pid);
      EXPECT_EQ(tool_entries, 1u);
    }
    for (const pid_t pid : asked) {
      const Verdicts v = Ask(daemon, pid);
      EXPECT_EQ(v.open, kOpenDenied);
      EXPECT_EQ(v.exec, kExecDenied);
    }
    EXPECT_EQ(held->Stop(), 0);
    ::kill(child, SIGKILL);
  }
}

// A watched tool's execs arriving without pause through its start, held so
// that they pile up: once let go the daemon comes up while they still
// arrive, and a stop asked for inside the start ends it.
TEST(WatchedProcesses, AStreamOfExecsHoldsUpNeitherTheStartNorAStop) {
  struct Row {
    const char* what;
    std::function<bool(RealDaemon&, testsupport::DaemonProcess&, const std::string& hold)> go_on;
  };
  const Row rows[] = {
      {"let go",
       [](RealDaemon& daemon, testsupport::DaemonProcess&, const std::string& hold) {
         std::filesystem::remove(hold);
         return testsupport::PollUntil([&] { return ControlSocketUp(daemon); }, 20s);
       }},
      {"stopped",
       [](RealDaemon&, testsupport::DaemonProcess& held, const std::string&) {
         held.Signal(SIGTERM);
         return held.WaitExit(20s) == 0;
       }},
  };
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtexecstream"));
  options.extra_config = "es_process_events=0\n";  // the daemon hears only what is injected
  RealDaemon daemon(options);
  testsupport::ShellTool tool(daemon.root(), "vtexecstream");
  ASSERT_TRUE(tool.ok());
  const pid_t tool_pid = tool.Run("/bin/sleep 600 & wait");
  ASSERT_GT(tool_pid, 0);
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return std::filesystem::read_symlink("/proc/" + std::to_string(tool_pid) + "/exe") == tool.path(); }, 10s));
  const auto facts = vantorell::mac::ReadProcessFacts(tool_pid);
  ASSERT_TRUE(facts);
  // The tool's children, each an exec of the same short-lived program.
  auto exec = [&](int child) {
    const std::string block = R"({"pid":)" + std::to_string(child) + R"(,"pidversion":7,"ppid":)" +
                              std::to_string(tool_pid) + R"(,"euid":)" + std::to_string(facts->euid) +
                              R"(,"exe":"/usr/bin/true","parent_pid":)" + std::to_string(tool_pid) +
                              R"(,"parent_pidversion":)" + std::to_string(facts->task_cookie) + "}";
    return R"({"type":"NOTIFY_EXEC","process":)" + block + R"(,"target":)" + block + R"(,"args":["true"]})";
  };
  const std::string hold = daemon.root() + "/hold";
  size_t holds = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto held = StartHeld(daemon, hold, ++holds);
    ASSERT_FALSE(ControlSocketUp(daemon));
    std::atomic<bool> streaming{true};
    std::atomic<size_t> sent{0};
    std::vector<std::thread> streams;
    for (int i = 0; i < 4; ++i) {
      streams.emplace_back([&, first = 3000000 + i * 1000] {
        testsupport::LineClient client(daemon.inject_socket());
        for (int n = 0; streaming.load() && client.ok() && !client.Ask(exec(first + n % 1000)).empty(); ++n) {
          sent.fetch_add(1);
        }
      });
    }
    EXPECT_TRUE(testsupport::PollUntil([&] { return sent.load() >= 2000; }, 20s));
    EXPECT_TRUE(row.go_on(daemon, *held, hold)) << sent.load() << " execs sent\n" << daemon.log();
    streaming.store(false);
    for (std::thread& t : streams) t.join();
    held->Stop();
  }
}

// `kept` (a kept list holding `orphan`) with copies of the orphan's entry
// for processes that cannot exist (pids past any pid_max) up to the list's
// bounds; empty when the entry is not found.
std::string AKeptListAtItsBound(const std::string& kept, pid_t orphan) {
  const size_t at = kept.find("{\"pid\":" + std::to_string(orphan) + ",");
  if (at == std::string::npos) return {};
  size_t end = at, depth = 0;
  do {
    depth += kept[end] == '{';
    depth -= kept[end] == '}';
    ++end;
  } while (depth > 0 && end < kept.size());
  const std::string entry = kept.substr(at, end - at);
  const std::string tail = entry.substr(entry.find(','));
  std::string copies;
  for (size_t i = 0; i < 99998 && kept.size() + copies.size() + entry.size() + 16 < (30u << 20); ++i) {
    copies += "{\"pid\":" + std::to_string(5000000 + i) + tail + ",";
  }
  return kept.substr(0, at) + copies + kept.substr(at);
}

// A stop inside the start with a kept list at its bounds, asked for while
// the start is held and as it begins (wherever that lands: inside the
// list's read, say): the daemon ends, the list stays on disk as it was and
// nothing is set aside, so the next start reads it whole.
TEST(WatchedProcesses, AStopInsideTheStartWithABigKeptListLeavesTheListAsItWas) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtbigstop"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtbigstop");
  ASSERT_TRUE(tool.ok());
  const pid_t orphan = LeaveAWatchedOrphan(daemon, tool);
  ASSERT_GT(orphan, 0);
  ASSERT_EQ(daemon.Stop(), 0);
  const std::string kept = daemon.state() + "/watched_processes.json";
  const std::string big = AKeptListAtItsBound(ReadFileText(kept), orphan);
  ASSERT_FALSE(big.empty()) << ReadFileText(kept);
  testsupport::WriteFileText(kept, big);

  const std::string hold = daemon.root() + "/hold";
  struct Row {
    const char* what;
    std::function<std::unique_ptr<testsupport::DaemonProcess>(size_t nth)> start;
  };
  const Row rows[] = {
      {"held", [&](size_t nth) { return StartHeld(daemon, hold, nth); }},
      {"as it begins",
       [&](size_t) {
         // Told just before the kept list is read.
         size_t starts = 0;
         const std::string log = daemon.LogText();
         for (size_t at = 0; (at = log.find("root guard:", at)) != std::string::npos; ++at) ++starts;
         auto started = daemon.Launch({}, testsupport::OrvanedQuickSyncPath());
         EXPECT_TRUE(daemon.WaitForLog("root guard:", 20s, starts + 1)) << daemon.log();
         return started;
       }},
  };
  size_t holds = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto started = row.start(++holds);
    ASSERT_TRUE(started);
    started->Signal(SIGTERM);
    EXPECT_EQ(started->WaitExit(60s), 0) << daemon.log();
    EXPECT_TRUE(ReadFileText(kept) == big) << "the kept list was changed";
  }
  std::filesystem::remove(hold);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
  EXPECT_EQ(Ask(daemon, orphan).open, kOpenDenied);
  EXPECT_EQ(StatusKey(daemon, "watched_processes_store"), std::nullopt);
}

std::optional<std::string> StatusKey(const RealDaemon& daemon, const char* key) {
  rapidjson::Document d;
  d.Parse(daemon.Request(R"({"cmd":"status"})").c_str());
  if (!d.IsObject() || !d.HasMember(key) || !d[key].IsString()) return std::nullopt;
  return std::string(d[key].GetString());
}

// The kept list cannot be written (its name is taken by a folder): the
// status says so while the daemon holds the list and tries again, and the
// key goes once a write succeeds.

// The kept list cannot be written (its name is taken by a folder once the
// daemon runs; one there at the start is set aside): the status says so
// while the daemon holds the list and tries again, and the key goes once a
// write succeeds.
TEST(WatchedProcesses, AKeptListThatCannotBeWrittenIsReportedAndRetried) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtkeepfail"));
  options.extra_config = "es_process_events=0\n";  // the daemon hears only what is injected
  RealDaemon daemon(options);
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  const std::string kept = daemon.state() + "/watched_processes.json";
  ASSERT_TRUE(testsupport::PollUntil([&] { return std::filesystem::is_regular_file(kept); }, 20s));
  std::filesystem::remove(kept);
  std::filesystem::create_directories(kept);
  // A tool starts: the list changes and its write fails.
  testsupport::ShellTool tool(daemon.root(), "vtkeepfail");
  ASSERT_TRUE(tool.ok());
  const pid_t tool_pid = tool.Run("/bin/sleep 600 & wait");
  ASSERT_GT(tool_pid, 0);
  ASSERT_TRUE(testsupport::PollUntil(
      [&] { return std::filesystem::read_symlink("/proc/" + std::to_string(tool_pid) + "/exe") == tool.path(); },
      10s));
  const std::string block = R"({"pid":)" + std::to_string(tool_pid) + "}";
  daemon.Inject(R"({"type":"AUTH_EXEC","process":)" + block + R"(,"target":)" + block + "}");
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid})) << daemon.log();
  EXPECT_TRUE(testsupport::PollUntil([&] { return StatusKey(daemon, "watched_processes_store") == "write_failed"; },
                                     20s))
      << daemon.log();
  std::filesystem::remove(kept);
  EXPECT_TRUE(testsupport::PollUntil(
      [&] { return std::filesystem::is_regular_file(kept) && !StatusKey(daemon, "watched_processes_store"); }, 20s))
      << daemon.log();
}

constexpr char kSyncPath[] = "/api/agent/sync-policy";
const char kQuietReply[] = R"({"long_poll":{"max_wait":10}})";

class MutedProcesses : public testsupport::FakeHttpsServerSuite {
 protected:
  // The server as just started, taking every report.
  void ResetServer() {
    ASSERT_TRUE(server_->Reset());
    for (const char* path : {"/api/agent/report-events", "/api/agent/report-rollups", "/api/agent/ai-tools"}) {
      server_->Script(path, {FakeAnswer(200, "{}")});
    }
  }
};

// A long-running process that no tool started is muted as untracked; when a
// list that decides file operations changes it is asked about again: the
// organisation's file list then denies it what it denies, and a new local
// policy gets its next operation too.
TEST_F(MutedProcesses, AListChangeLiftsTheMutesItCouldAffect) {
  struct Row {
    const char* what;
    std::function<void(RealDaemon&, const std::string& process_path)> change;
    std::string after;  // the next open's answer
  };
  const Row rows[] = {
      {"the organisation's file list arrives",
       [&](RealDaemon& daemon, const std::string& process_path) {
         const std::string file_acl = R"({"default_action":"allow","rules":[{"id":31,"process":{"path":")" +
                                      process_path + R"("},"allowed_paths":[],)"
                                      R"("denied_paths":[{"path":"/vt-org/*","access":"r,w"}]}]})";
         server_->Script(kSyncPath, {FakeAnswer(200, R"({"long_poll":{"max_wait":10},"policy":{"version":4,)"
                                                     R"("file_acl":)" + file_acl +
                                                         R"(,"agent_settings":{"working_mode":1}}})"),
                                     FakeAnswer(200, kQuietReply)});
         ASSERT_TRUE(daemon.WaitForLog("Policy updated to version 4", 15s)) << daemon.log();
       },
       kOpenDenied},
      {"the local policy is saved",
       [&](RealDaemon& daemon, const std::string&) {
         const std::string saved = daemon.Request(
             R"({"cmd":"set_local_policy","auth_ref":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","expected_version":1,)"
             R"("policy":)" + Policy("") + "}");
         ASSERT_NE(saved.find(R"("ok":true)"), std::string::npos) << saved;
       },
       R"({"answer":"flags","flags":1,"cache":false,"from_cache":false})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(ResetServer());
    RealDaemon::Options options;
    options.local_policy = Policy("");
    options.binary = testsupport::OrvanedQuickSyncPath();
    options.extra_env = {"ORVANED_TEST_SYNC_DELAY_DIVISOR=100"};
    RealDaemon daemon(options);
    daemon.StartFakeAuthority();
    testsupport::EnrollInTeam(daemon, *server_);
    server_->Script(kSyncPath, {FakeAnswer(200, R"({"long_poll":{"max_wait":10},"policy":{"version":3,)"
                                                R"("agent_settings":{"working_mode":1}}})"),
                                FakeAnswer(200, kQuietReply)});
    ASSERT_TRUE(daemon.Start()) << daemon.log();
    ASSERT_TRUE(daemon.WaitForLog("Policy updated to version 3", 15s)) << daemon.log();

    testsupport::ShellTool longrun(daemon.root(), "vt-longrun");
    ASSERT_TRUE(longrun.ok());
    const pid_t pid = longrun.Run("/bin/sleep 600 & wait");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::PollUntil(
        [&] { return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe") == longrun.path(); },
        10s));
    const std::string open =
        R"({"type":"AUTH_OPEN","fflag":1,"process":{"pid":)" + std::to_string(pid) + R"(},"file":"/vt-org/plan"})";
    // Muted at its start (an exec nobody watches) or at its first open; the
    // shell's own child starting meanwhile may lift the mute once, so the
    // open is asked until it is muted.
    EXPECT_TRUE(testsupport::PollUntil(
        [&] { return daemon.Inject(open) == R"({"answer":"no answer","reason":"muted"})"; }, 10s))
        << daemon.log();

    row.change(daemon, longrun.path());
    EXPECT_EQ(daemon.Inject(open), row.after) << daemon.log();
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A tool's orphan that runs another program since the daemon stopped (an
// exec keeps its pid and its task cookie, not its executable) is the same
// process only by the boot the kept list was written in: the daemon must
// tell that boot from its own, or it drops the orphan at the next start.
TEST(WatchedProcesses, AnOrphanThatExecsWhileTheDaemonIsDownIsKeptByItsBoot) {
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtexecdown"));
  RealDaemon daemon(options);
  daemon.StartFakeAuthority();
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();
  testsupport::ShellTool tool(daemon.root(), "vtexecdown");
  ASSERT_TRUE(tool.ok());
  const std::string go = daemon.root() + "/go", exec = daemon.root() + "/exec";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(exec.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/orphan.pid";
  const pid_t tool_pid =
      tool.Run("(read y < " + exec + "; exec /bin/sleep 600) & echo $! > " + pid_file + "; read x < " + go);
  ASSERT_GT(tool_pid, 0);
  const pid_t orphan = PidFrom(pid_file);
  ASSERT_GT(orphan, 0);
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid, orphan})) << daemon.log();
  ASSERT_TRUE(Release(go));
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid}, false)) << daemon.log();
  ASSERT_EQ(daemon.Stop(), 0);
  const std::string kept = ReadFileText(daemon.state() + "/watched_processes.json");
  ASSERT_NE(kept.find("\"pid\":" + std::to_string(orphan) + ","), std::string::npos) << kept;

  // While no daemon runs, the orphan becomes another program.
  const auto sleeping = [&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(orphan) + "/exe", error).filename() == "sleep";
  };
  ASSERT_FALSE(sleeping());
  ASSERT_TRUE(Release(exec));
  ASSERT_TRUE(testsupport::PollUntil(sleeping, 10s));

  ASSERT_TRUE(daemon.Start()) << daemon.log();
  EXPECT_TRUE(WaitWatched(daemon, {orphan})) << daemon.log();
  const Verdicts v = Ask(daemon, orphan);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);
}

// A fork the stand-in loses (as a full queue loses it, by its test switch)
// shows as a gap in the next fork's sequence number; the daemon then reads
// the live table again, and a tool's child that was never told of and has
// done nothing yet is watched: it is on the network state's watch list (the
// filter knows a flow of it by that list alone when no tool's name is up
// its chain), its key read and force push are denied, and the resync is
// logged once and counted.
TEST(WatchedProcesses, AChildWhoseForkWasLostIsWatchedAfterTheGap) {
  testsupport::TempDir tools;
  testsupport::ShellTool tool(tools.path(), "vtlostfork");
  ASSERT_TRUE(tool.ok());
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtlostfork"));
  options.extra_env = {"VANTORELL_ES_LOSE_FORKS_OF=" + tool.path()};
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();

  const std::string go = daemon.root() + "/go", child_go = daemon.root() + "/child-go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(child_go.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/child.pid";
  // The child is a subshell: no exec, no file operation tells of it.
  const pid_t tool_pid = tool.Run("(read y < " + child_go + ") & echo $! > " + pid_file + "; read x < " + go);
  ASSERT_GT(tool_pid, 0);
  const pid_t child = PidFrom(pid_file);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid})) << daemon.log();

  // Any fork delivered after the lost one shows the gap: the test's own.
  const auto in_network_state = [&] {
    return daemon.Request(R"({"cmd":"get_network_state"})")
               .find("[" + std::to_string(child) + ",") != std::string::npos;
  };
  EXPECT_TRUE(testsupport::PollUntil(
      [&] {
        (void)testsupport::RunProgram("/bin/true", {});
        return in_network_state();
      },
      30s, 100ms))
      << daemon.log();
  EXPECT_EQ(WatchedPids(daemon).count(static_cast<uint32_t>(child)), 1u);
  EXPECT_TRUE(daemon.WaitForLog("fork, exec or exit messages lost; the process table was read again")) << daemon.log();
  const Verdicts v = Ask(daemon, child);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);

  rapidjson::Document stats;
  stats.Parse(daemon.Request(R"({"cmd":"perf_stats"})").c_str());
  ASSERT_TRUE(stats.IsObject() && stats.HasMember("lost_events_resync")) << daemon.Request(R"({"cmd":"perf_stats"})");
  EXPECT_GE(stats["lost_events_resync"]["resyncs"].GetUint64(), 1u);
  EXPECT_GE(stats["lost_events_resync"]["lost_messages"].GetUint64(), 1u);
  EXPECT_GE(stats["lost_events_resync"]["added"].GetUint64(), 1u);
  EXPECT_GE(stats["event_seq_gaps"]["NOTIFY_FORK"].GetUint64(), 1u);
  EXPECT_TRUE(Release(child_go));
  EXPECT_TRUE(Release(go));
}

// Whether the main thread of `pid` has ended (a zombie) within a while.
bool MainThreadEnds(pid_t pid) {
  return testsupport::PollUntil(
      [&] {
        const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
      },
      10s);
}

// `tool` runs a thread probe (its main thread ends at once, a worker runs
// on until `worker_go` is opened) and waits for `go`; both watched.
struct ThreadProbeChild {
  std::string go, worker_go;
  pid_t tool = -1, child = -1;
};
ThreadProbeChild StartThreadProbeChild(const RealDaemon& daemon, testsupport::ShellTool& tool) {
  ThreadProbeChild out{daemon.root() + "/go", daemon.root() + "/worker-go"};
  EXPECT_EQ(::mkfifo(out.go.c_str(), 0600), 0);
  EXPECT_EQ(::mkfifo(out.worker_go.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/child.pid";
  out.tool = tool.Run(std::string("'") + THREAD_PROBE_PATH + "' " + out.worker_go + " & echo $! > " + pid_file +
                      "; read x < " + out.go);
  if (out.tool > 0) out.child = PidFrom(pid_file);
  if (out.child <= 0 || !WaitWatched(daemon, {out.tool, out.child})) {
    ADD_FAILURE() << "the tool and its child are not watched\n" << daemon.log();
    out.child = -1;
  }
  return out;
}

// Linux reports the end of a process's main thread as it reports a
// process's end, while the process runs on in its other threads (main
// called pthread_exit): a tool's child doing so stays watched, on the
// network state's watch list too, until its last thread ends.
TEST(WatchedProcesses, AProcessWhoseMainThreadEndedStaysWatchedUntilItsLastThreadEnds) {
  testsupport::TempDir tools;
  testsupport::ShellTool tool(tools.path(), "vtthreads");
  ASSERT_TRUE(tool.ok());
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtthreads"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();

  const ThreadProbeChild probe = StartThreadProbeChild(daemon, tool);
  const pid_t child = probe.child;
  ASSERT_GT(child, 0);
  ASSERT_TRUE(MainThreadEnds(child));
  // An injected message is handled only after every process event raised
  // before it: the main thread's end has been read by now.
  (void)daemon.Inject(R"({"type":"AUTH_OPEN","fflag":1,"process":{"pid":1},"file":"/tmp/vt-nothing"})");
  const auto in_network_state = [&] {
    return daemon.Request(R"({"cmd":"get_network_state"})").find("[" + std::to_string(child) + ",") !=
           std::string::npos;
  };
  EXPECT_EQ(WatchedPids(daemon).count(static_cast<uint32_t>(child)), 1u) << daemon.log();
  EXPECT_TRUE(in_network_state());

  ASSERT_TRUE(Release(probe.worker_go));
  EXPECT_TRUE(WaitWatched(daemon, {child}, /*watched=*/false)) << daemon.log();
  EXPECT_TRUE(Release(probe.go));
}

// Once a process's main thread has ended (main called pthread_exit) while a
// worker runs on, its program is no longer shown for its pid, only for the
// thread that runs. Such a process is still the one it was: a tool that is
// one is a root when the daemon first starts, and a tool's child that is one
// stays watched across a stop and a kill of the daemon, its key read and its
// force push denied, on the network state's watch list too.
TEST(WatchedProcesses, AProcessWhoseMainThreadEndedIsKeptAndTakenAsARootAtAStart) {
  testsupport::TempDir tools;
  testsupport::ShellTool tool(tools.path(), "vtthreadkept");
  testsupport::ShellTool launcher(tools.path(), "vtlauncher");  // not a tool of the policy
  ASSERT_TRUE(tool.ok() && launcher.ok());
  const std::string root_tool = tools.path() + "/vtthreadroot";
  ASSERT_TRUE(std::filesystem::copy_file(THREAD_PROBE_PATH, root_tool));
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtthreadkept") + "," + Agent("vtthreadroot"));
  RealDaemon daemon(options);

  // The tool that is such a process runs before the daemon's first start.
  const std::string root_go = daemon.root() + "/root-go";
  ASSERT_EQ(::mkfifo(root_go.c_str(), 0600), 0);
  const pid_t root = launcher.Run("exec '" + root_tool + "' " + root_go);
  ASSERT_GT(root, 0);
  ASSERT_TRUE(MainThreadEnds(root));
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();

  // A tool's child that is such a process, left behind by its tool.
  const ThreadProbeChild probe = StartThreadProbeChild(daemon, tool);
  const pid_t child = probe.child;
  ASSERT_GT(child, 0);
  ASSERT_TRUE(Release(probe.go));
  ASSERT_TRUE(WaitWatched(daemon, {probe.tool}, /*watched=*/false)) << daemon.log();
  ASSERT_TRUE(MainThreadEnds(child));

  const std::string kept = daemon.state() + "/watched_processes.json";
  struct Row {
    const char* what;
    std::function<bool()> restart;
  };
  const Row rows[] = {
      {"at the first start", [] { return true; }},
      {"stopped by SIGTERM", [&] { return daemon.Stop() == 0 && daemon.Start(); }},
      {"killed",
       [&] {
         EXPECT_TRUE(testsupport::PollUntil(
             [&] {
               const std::string text = ReadFileText(kept);
               return text.find("\"pid\":" + std::to_string(child) + ",") != std::string::npos &&
                      text.find("\"pid\":" + std::to_string(root) + ",") != std::string::npos;
             },
             10s));
         daemon.process()->Signal(SIGKILL);
         return daemon.process()->WaitExit(10s) == 128 + SIGKILL && daemon.Start();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.restart()) << daemon.log();
    const pid_t both[] = {root, child};
    for (pid_t pid : both) {
      SCOPED_TRACE(pid == root ? "the tool" : "the tool's child");
      EXPECT_TRUE(WaitWatched(daemon, {pid})) << daemon.log();
      const Verdicts v = Ask(daemon, pid);
      EXPECT_EQ(v.open, kOpenDenied);
      EXPECT_EQ(v.exec, kExecDenied);
      EXPECT_NE(daemon.Request(R"({"cmd":"get_network_state"})").find("[" + std::to_string(pid) + ","),
                std::string::npos);
    }
  }
  EXPECT_TRUE(Release(probe.worker_go));
  EXPECT_TRUE(Release(root_go));
}

// A thread other than the main one runs a program in place of its process:
// Linux ends the main thread, hands its id to the thread that ran the
// program and reports the main thread's end as a process's. The process
// runs on: a tool's child doing so after its tool ended (nothing watched
// above it) stays watched and denied.
TEST(WatchedProcesses, AnOrphanWhoseOtherThreadRunsAProgramStaysWatched) {
  testsupport::TempDir tools;
  testsupport::ShellTool tool(tools.path(), "vtthreadexec");
  ASSERT_TRUE(tool.ok());
  RealDaemon::Options options;
  options.local_policy = Policy(Agent("vtthreadexec"));
  RealDaemon daemon(options);
  if (!StartFollowingProcesses(daemon)) GTEST_SKIP() << "no process connector here: " << daemon.log();

  const std::string go = daemon.root() + "/go", worker_go = daemon.root() + "/worker-go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(worker_go.c_str(), 0600), 0);
  const std::string pid_file = daemon.root() + "/child.pid";
  const pid_t tool_pid = tool.Run(std::string("'") + THREAD_PROBE_PATH + "' --exec " + worker_go +
                                  " /bin/sleep 60 & echo $! > " + pid_file + "; read x < " + go);
  ASSERT_GT(tool_pid, 0);
  const pid_t child = PidFrom(pid_file);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid, child})) << daemon.log();
  ASSERT_TRUE(Release(go));  // the tool ends; its child runs on alone
  ASSERT_TRUE(WaitWatched(daemon, {tool_pid}, /*watched=*/false)) << daemon.log();

  ASSERT_TRUE(Release(worker_go));
  const auto ran = [&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error).filename() == "sleep";
  };
  ASSERT_TRUE(testsupport::PollUntil(ran, 10s));
  // Handled only after every process event raised before it.
  (void)daemon.Inject(R"({"type":"AUTH_OPEN","fflag":1,"process":{"pid":1},"file":"/tmp/vt-nothing"})");
  EXPECT_EQ(WatchedPids(daemon).count(static_cast<uint32_t>(child)), 1u) << daemon.log();
  EXPECT_NE(daemon.Request(R"({"cmd":"get_network_state"})").find("[" + std::to_string(child) + ","),
            std::string::npos);
  const Verdicts v = Ask(daemon, child);
  EXPECT_EQ(v.open, kOpenDenied);
  EXPECT_EQ(v.exec, kExecDenied);
  ::kill(child, SIGKILL);
}

}  // namespace
