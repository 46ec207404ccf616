// Evaluator behaviour beyond single decisions: tracking, chains, the
// acceptance walk-through and the coverage helper.
#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "daemon/applist/agent_picker.h"
#include "daemon/applist/eval_subject.h"
#include "daemon/core/base/city_hash.h"
#include "eval_fixture.h"

namespace vantorell::applist {
namespace {

using testing::EvalWorld;
using Kind = FakeEsMessage::Kind;

const char* const kEmptyPolicy = R"({"version":1,"process_rules":[],"file_rules":[],"network_rules":[]})";

FakeEsMessage ClaudeExec(uint32_t uid) {
  FakeEsMessage m;
  m.pid = 300;
  m.task_cookie = 11;
  m.parent_pid = m.ppid = 200;
  m.parent_task_cookie = 20;
  m.euid = m.target_euid = uid;
  m.exe_path = "/bin/zsh";
  m.target_path = "/usr/local/bin/claude";
  m.team_id = "Q6L2SF6YDW";
  m.signing_id = "com.anthropic.claude-code";
  m.argv = "claude";
  m.argv_list = {"claude"};
  m.working_mode = 1;
  return m;
}

// Before the evaluator is armed a known tool's exec makes it a root at
// once, told as it would be after: its child's force push and key read are
// denied before the replay, and so is its own key read once it has changed
// its image in place; the replay leaves one entry for each.
TEST(Evaluator, BeforeArmingAToolIsARootAtOnce) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(
      dir, R"({"version":1,"process_rules":[{"id":"no-force","app":"git","argv_pattern":"push --force",)"
           R"("action":"deny"}],"file_rules":[{"id":"keys","path":"/vt-keys/**","operation":"any",)"
           R"("action":"deny"}],"network_rules":[]})");
  InitAppList tools(GetBundledInitAppList());
  WatchAppList watch;
  AppListEvaluator ev(&tools, &watch, store.get());
  const FakeEsMessage tool = ClaudeExec(testing::kConsoleUid);
  AppListExecResult r = ev.EvaluateExec(tool);
  EXPECT_EQ(EsfDecision::kAllow, r.decision);
  EXPECT_EQ("promoted_root", ExecReasonText(r.reason));
  EXPECT_TRUE(r.emit_event);
  EXPECT_EQ("agent_started", r.event.event_type);
  ASSERT_NE(nullptr, watch.GetSnapshot()->Find(WatchKey(300, 11)));
  EXPECT_TRUE(ev.TakeLateWatch());

  FakeEsMessage push;
  push.pid = 301;
  push.task_cookie = 12;
  push.parent_pid = push.ppid = 300;
  push.parent_task_cookie = 11;
  push.exe_path = tool.target_path;
  push.target_path = "/usr/bin/git";
  push.argv = "git push --force";
  push.argv_list = {"git", "push", "--force"};
  push.working_mode = 1;
  EXPECT_EQ(EsfDecision::kDeny, ev.EvaluateExec(push).decision);
  FakeEsMessage open = push;
  open.exe_path = tool.target_path;
  open.target_path = "/vt-keys/id";
  open.open_flags = 1;
  EXPECT_EQ(EsfDecision::kDeny, ev.EvaluateOpen(open).decision);
  // The tool's launcher becoming the tool in place stays watched.
  FakeEsMessage in_place = tool;
  in_place.prior_pid = 300;
  in_place.prior_task_cookie = 11;
  in_place.task_cookie = 13;
  in_place.exe_path = tool.target_path;
  in_place.target_path = "/usr/local/bin/node";
  EXPECT_EQ(EsfDecision::kAllow, ev.EvaluateExec(in_place).decision);
  FakeEsMessage own_open = open;
  own_open.pid = 300;
  own_open.task_cookie = 13;
  own_open.parent_pid = own_open.ppid = 200;
  own_open.parent_task_cookie = 20;
  own_open.exe_path = "/usr/local/bin/node";
  EXPECT_EQ(EsfDecision::kDeny, ev.EvaluateOpen(own_open).decision);

  EXPECT_EQ(0u, ev.MarkBootReseedComplete());
  auto snap = watch.GetSnapshot();
  const WatchAppEntry* root = snap->Find(WatchKey(300, 11));
  ASSERT_NE(nullptr, root);
  EXPECT_TRUE(root->is_root);
  EXPECT_NE(nullptr, snap->Find(WatchKey(300, 13)));
  EXPECT_EQ(3u, snap->size());  // the tool under both images and its child's caller entry
}

TEST(Evaluator, PromotedRootAppearsInWatchListJson) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, kEmptyPolicy);
  InitAppList tools(GetBundledInitAppList());
  WatchAppList watch;
  AppListEvaluator ev(&tools, &watch, store.get());
  ev.SetRootGuard({"", testing::kConsoleUid, true});
  ev.MarkBootReseedComplete();

  AppListExecResult foreign = ev.EvaluateExec(ClaudeExec(0));
  EXPECT_EQ("refused_foreign_uid", ExecReasonText(foreign.reason));
  EXPECT_FALSE(foreign.emit_event);

  AppListExecResult r = ev.EvaluateExec(ClaudeExec(testing::kConsoleUid));
  EXPECT_EQ("promoted_root", ExecReasonText(r.reason));
  ASSERT_TRUE(r.emit_event);
  EXPECT_EQ("agent_started", r.event.event_type);
  EXPECT_EQ("logged", r.event.action);
  EXPECT_EQ("claude-code", r.event.ancestor_chain);
  EXPECT_EQ("claude", r.event.argv_chain);
  EXPECT_EQ("/bin/zsh", r.event.parent_path);

  rapidjson::Document doc;
  doc.Parse(SerializeWatchAppListJson(watch).c_str());
  ASSERT_TRUE(doc.IsObject());
  ASSERT_EQ(1u, doc["entries"].Size());
  const auto& e = doc["entries"][0];
  EXPECT_STREQ("claude-code", e["ancestor_root"].GetString());
  EXPECT_TRUE(e["is_root"].GetBool());
  EXPECT_EQ(300u, e["pid"].GetUint());
  EXPECT_EQ(11u, e["task_cookie"].GetUint());
  EXPECT_EQ(300u, e["root_pid"].GetUint());
}

// A start about to be refused as another user's reads the console user
// again: the new console user's tool is watched, and so is any while nobody
// is at the console (a switch under way); the same console user still
// refuses. That answer decides the start only: the console user in use is
// still the watch's to change, and its change (which brings the resync)
// still is one.
TEST(Evaluator, ARefusalReadsTheConsoleUserAgainForThatStartOnly) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, kEmptyPolicy);
  InitAppList tools(GetBundledInitAppList());
  WatchAppList watch;
  AppListEvaluator ev(&tools, &watch, store.get());
  ev.SetRootGuard({"", testing::kConsoleUid, true});
  std::optional<uint32_t> console = testing::kConsoleUid;
  ev.SetConsoleSource([&] { return console; });
  ev.MarkBootReseedComplete();
  const uint32_t other = testing::kConsoleUid + 1;
  const struct {
    std::optional<uint32_t> console_now;
    const char* reason;
  } cases[] = {{testing::kConsoleUid, "refused_foreign_uid"}, {std::nullopt, "promoted_root"}, {other, "promoted_root"}};
  int32_t pid = 300;
  for (const auto& c : cases) {
    console = c.console_now;
    FakeEsMessage start = ClaudeExec(other);
    start.pid = ++pid;
    EXPECT_EQ(c.reason, ExecReasonText(ev.EvaluateExec(start).reason)) << pid;
  }
  EXPECT_EQ(testing::kConsoleUid, ev.root_guard().console_uid);
  EXPECT_TRUE(ev.SetConsoleUid(other));
}

TEST(Evaluator, SshRuleAcceptance) {
  EvalWorld world(R"({"version":1,"file_rules":[
    {"id":"deny-ssh","path":"/Users/*/.ssh/**","operation":"any","action":"deny"}]})");
  FakeEsMessage open = EvalWorld::RootFileOp(Kind::kOpen, "/Users/bob/.ssh/id_rsa");
  open.open_flags = 0x1;
  EsfResult r = world.evaluator->EvaluateOpen(open);
  EXPECT_EQ(EsfDecision::kDeny, r.decision);
  EXPECT_EQ("file_denied", r.event.event_type);
  EXPECT_EQ("local_deny", r.event.source);
  EXPECT_EQ(1279271897, r.event.rule_id);
  EXPECT_EQ("/usr/local/bin/claude", r.event.parent_path);
  // The event names the passes the open was judged by: a create or
  // truncate flag makes a read-only open a write.
  EXPECT_EQ("r", r.event.access_mode);
  for (auto [flags, mode] : {std::pair{0x3u, "rw"}, std::pair{0x2u, "w"}, std::pair{0x201u, "rw"},
                             std::pair{0x400u, "w"}}) {
    FakeEsMessage other = open;
    other.open_flags = flags;
    EXPECT_EQ(mode, world.evaluator->EvaluateOpen(other).event.access_mode) << flags;
  }

  open.working_mode = 0;
  r = world.evaluator->EvaluateOpen(open);
  EXPECT_EQ(EsfDecision::kAllow, r.decision);
  EXPECT_EQ("file_log", r.event.event_type);
  EXPECT_EQ(1279271897, r.event.rule_id);
  EXPECT_EQ("deny-ssh", r.event.matched_rule_id);

  FakeEsMessage rename = EvalWorld::RootFileOp(Kind::kRename, "/Users/alice");
  rename.rename_destination = "/Users/alice.old";
  rename.src_is_dir = true;
  r = world.evaluator->EvaluateRename(rename);
  EXPECT_EQ(EsfDecision::kDeny, r.decision);
  EXPECT_EQ("rename", r.event.access_mode);
  EXPECT_EQ("/Users/alice", r.event.target_path);
  EXPECT_EQ("/Users/alice.old", r.event.secondary_path);

  // A denied destination is reported as the target, the source as secondary.
  rename.target_path = "/tmp/k";
  rename.src_is_dir = false;
  rename.rename_destination = "/Users/bob/.ssh/authorized_keys";
  r = world.evaluator->EvaluateRename(rename);
  EXPECT_EQ(EsfDecision::kDeny, r.decision);
  EXPECT_EQ("/Users/bob/.ssh/authorized_keys", r.event.target_path);
  EXPECT_EQ("/tmp/k", r.event.secondary_path);
}

TEST(Evaluator, ProcessRuleAppByFileName) {
  for (const char* app : {"/usr/bin/git", "git"}) {
    SCOPED_TRACE(app);
    EvalWorld world(std::string(R"({"version":1,"process_rules":[{"id":"no-force","app":")") + app +
                    R"(","argv_pattern":"push --force","action":"deny"}]})");
    AppListExecResult r = world.evaluator->EvaluateExec(EvalWorld::ChildExec("/usr/bin/git", {"git", "push", "--force"}));
    EXPECT_EQ(EsfDecision::kDeny, r.decision);
    EXPECT_EQ("process_denied", r.event.event_type);
    EXPECT_EQ("no-force", r.event.matched_rule_id);
    // A denied exec is not tracked.
    EXPECT_EQ(nullptr, world.watch.GetSnapshot()->Find(WatchKey(301, 21)));
  }
}

TEST(Evaluator, DescendantChainsAndEvents) {
  EvalWorld world(kEmptyPolicy);
  AppListExecResult r = world.evaluator->EvaluateExec(EvalWorld::ChildExec("/usr/local/bin/node", {"node", "x.js"}));
  ASSERT_TRUE(r.emit_event);
  EXPECT_EQ("process_log", r.event.event_type);
  EXPECT_EQ(std::string("claude --resume\x01node x.js"), r.event.argv_chain);
  EXPECT_EQ(std::string("claude-code\x01node"), r.event.ancestor_chain);
  const WatchAppEntry* node = world.watch.GetSnapshot()->Find(WatchKey(301, 21));
  ASSERT_NE(nullptr, node);
  EXPECT_EQ("node", node->canonical_name);
  EXPECT_EQ(testing::kRootPid, node->root_pid);
  EXPECT_EQ(testing::kRootPid, node->ppid);

  // A watched process executing a known tool makes a descendant named after the tool.
  FakeEsMessage codex = EvalWorld::ChildExec("/opt/codex/bin/codex-cli", {"codex"});
  codex.pid = 302;
  codex.team_id = "2DC432GLL2";
  codex.signing_id = "codex";
  r = world.evaluator->EvaluateExec(codex);
  EXPECT_EQ("descendant_inherited", ExecReasonText(r.reason));
  const WatchAppEntry* e = world.watch.GetSnapshot()->Find(WatchKey(302, 21));
  ASSERT_NE(nullptr, e);
  EXPECT_FALSE(e->is_root);
  EXPECT_EQ("codex", e->canonical_name);
  EXPECT_EQ("claude-code", e->ancestor_root);

  // Forked children inherit; a second notification changes nothing.
  FakeEsMessage fork;
  fork.pid = 303;
  fork.task_cookie = 33;
  fork.parent_pid = testing::kRootPid;
  fork.parent_task_cookie = testing::kRootCookie;
  fork.exe_path = "/usr/local/bin/claude";
  EXPECT_TRUE(world.evaluator->HandleFork(fork));
  EXPECT_FALSE(world.evaluator->HandleFork(fork));
  const WatchAppEntry* child = world.watch.GetSnapshot()->Find(WatchKey(303, 33));
  ASSERT_NE(nullptr, child);
  EXPECT_EQ("claude --resume", child->argv);
  EXPECT_FALSE(child->is_root);

  // Fork from a sentinel parent matched by path.
  fork.pid = 304;
  fork.parent_pid = 500;
  fork.parent_task_cookie = 5;
  fork.exe_path = "/usr/bin/other";
  EXPECT_FALSE(world.evaluator->HandleFork(fork));
  fork.exe_path = "/usr/bin/node";
  EXPECT_TRUE(world.evaluator->HandleFork(fork));

  FakeEsMessage exit;
  exit.pid = 303;
  exit.task_cookie = 33;
  world.evaluator->HandleExit(exit);
  EXPECT_EQ(nullptr, world.watch.GetSnapshot()->Find(WatchKey(303, 33)));
}

TEST(Evaluator, ExecInPlaceKeepsPriorAndSentinel) {
  EvalWorld world(kEmptyPolicy);
  WatchAppEntry stale;
  stale.pid = testing::kRootPid;
  stale.task_cookie = 4;
  world.watch.Add(stale);
  WatchAppEntry sentinel;
  sentinel.pid = testing::kRootPid;
  world.watch.Add(sentinel);
  // The watched root replaces its own image: same pid, new cookie, no parent token.
  FakeEsMessage m = EvalWorld::ChildExec("/usr/bin/python3", {"python3"});
  m.pid = testing::kRootPid;
  m.task_cookie = 12;
  m.parent_pid = 0;
  m.parent_task_cookie = 0;
  m.prior_pid = testing::kRootPid;
  m.prior_task_cookie = testing::kRootCookie;
  AppListExecResult r = world.evaluator->EvaluateExec(m);
  EXPECT_EQ("descendant_inherited", ExecReasonText(r.reason));
  auto snap = world.watch.GetSnapshot();
  EXPECT_NE(nullptr, snap->Find(WatchKey(testing::kRootPid, 12)));
  EXPECT_NE(nullptr, snap->Find(WatchKey(testing::kRootPid, testing::kRootCookie)));
  EXPECT_NE(nullptr, snap->Find(WatchKey(testing::kRootPid, 0)));
  EXPECT_EQ(nullptr, snap->Find(WatchKey(testing::kRootPid, 4)));
}

// A watched process that runs program after program in place keeps a
// chain of bounded length: the tool first, then the latest programs.
TEST(Evaluator, ChainsOfAProcessThatExecsOverAndOverStayBounded) {
  EvalWorld world(kEmptyPolicy);
  const WatchAppEntry* root = world.watch.GetSnapshot()->Find(WatchKey(testing::kRootPid, testing::kRootCookie));
  ASSERT_NE(nullptr, root);
  ASSERT_FALSE(root->ancestor_chain.empty());
  const std::string tool = root->ancestor_chain.front();
  uint32_t cookie = testing::kRootCookie;
  for (int i = 0; i < 3 * static_cast<int>(kMaxChainItems); ++i) {
    FakeEsMessage m = EvalWorld::ChildExec("/usr/bin/step" + std::to_string(i), {"step" + std::to_string(i)});
    m.pid = testing::kRootPid;
    m.parent_pid = 0;
    m.parent_task_cookie = 0;
    m.prior_pid = testing::kRootPid;
    m.prior_task_cookie = cookie;
    m.task_cookie = ++cookie;
    world.evaluator->EvaluateExec(m);
  }
  const WatchAppEntry* entry = world.watch.GetSnapshot()->Find(WatchKey(testing::kRootPid, cookie));
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(entry->ancestor_chain.size(), kMaxChainItems);
  EXPECT_LE(entry->argv_chain.size(), kMaxChainItems);
  EXPECT_EQ(entry->ancestor_chain.front(), tool);
  EXPECT_EQ(entry->ancestor_chain.back(), entry->canonical_name);
}

// Forks, execs and exits that arrive before the reseed has installed the
// live set are written down and replayed over it in order; nothing is
// muted meanwhile.
TEST(Evaluator, StartJournalIsReplayedOverTheReseededList) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, kEmptyPolicy);
  InitAppList tools(GetBundledInitAppList());
  WatchAppList watch;
  AppListEvaluator ev(&tools, &watch, store.get());
  auto fork = [](uint32_t pid, uint32_t cookie, uint32_t parent, uint32_t parent_cookie, const char* exe) {
    FakeEsMessage m;
    m.pid = pid;
    m.task_cookie = cookie;
    m.parent_pid = m.ppid = parent;
    m.parent_task_cookie = parent_cookie;
    m.exe_path = exe;
    return m;
  };
  // Under the root the reseed is about to find: a child that execs node, its
  // own child, and a child that comes and goes; elsewhere a tool starting.
  EXPECT_FALSE(ev.HandleFork(fork(301, 31, 300, 30, "/usr/local/bin/claude")));
  FakeEsMessage node = fork(301, 31, 300, 30, "/usr/local/bin/claude");
  node.target_path = "/usr/local/bin/node";
  node.argv = "node x.js";
  EXPECT_EQ("inert_boot_reseed", ExecReasonText(ev.EvaluateExec(node).reason));
  EXPECT_FALSE(ev.HandleFork(fork(302, 32, 301, 31, "/usr/local/bin/node")));
  EXPECT_FALSE(ev.HandleFork(fork(303, 33, 300, 30, "/usr/local/bin/claude")));
  ev.HandleExit(fork(303, 33, 0, 0, ""));
  FakeEsMessage tool = ClaudeExec(testing::kConsoleUid);
  tool.pid = 400;
  tool.task_cookie = 40;
  EXPECT_EQ("promoted_root", ExecReasonText(ev.EvaluateExec(tool).reason));  // on the list at once
  FakeEsMessage stranger = fork(800, 8, 1, 1, "/usr/bin/vim");
  stranger.target_path = "/etc/hosts";
  stranger.open_flags = 1;
  EXPECT_FALSE(ev.EvaluateOpen(stranger).mute_caller);
  EXPECT_EQ(1u, watch.epoch());

  WatchAppMap live;
  WatchAppEntry root;
  root.pid = 300;
  root.task_cookie = 30;
  root.process_path = "/usr/local/bin/claude";
  root.ancestor_root = root.canonical_name = "claude-code";
  root.ancestor_chain = {"claude-code"};
  root.is_root = true;
  root.root_pid = 300;
  root.root_task_cookie = 30;
  live[WatchKey(300, 30)] = root;
  live[WatchKey(400, 40)] = *watch.GetSnapshot()->Find(WatchKey(400, 40));  // carried by the reseed
  watch.Replace(std::move(live));
  EXPECT_EQ(0u, ev.MarkBootReseedComplete());

  EXPECT_TRUE(ev.armed());
  auto snap = watch.GetSnapshot();
  const WatchAppEntry* child = snap->Find(WatchKey(301, 31));
  ASSERT_NE(nullptr, child);
  EXPECT_EQ("/usr/local/bin/node", child->process_path);
  const WatchAppEntry* grandchild = snap->Find(WatchKey(302, 32));
  ASSERT_NE(nullptr, grandchild);
  EXPECT_EQ((std::vector<std::string>{"claude-code", "node"}), grandchild->ancestor_chain);
  EXPECT_EQ(nullptr, snap->Find(WatchKey(303, 33)));
  const WatchAppEntry* started = snap->Find(WatchKey(400, 40));
  ASSERT_NE(nullptr, started);
  EXPECT_TRUE(started->is_root);
  EXPECT_EQ(4u, snap->size());
  // Armed: an untracked caller is muted again, and new forks are followed at once.
  EXPECT_TRUE(ev.EvaluateOpen(stranger).mute_caller);
  EXPECT_TRUE(ev.HandleFork(fork(304, 34, 302, 32, "/usr/local/bin/node")));

  // A journal with no room left says how much it missed.
  AppListEvaluator flooded(&tools, &watch, store.get());
  for (size_t i = 0; i <= AppListEvaluator::kMaxStartJournal; ++i) flooded.HandleExit(fork(900, 1, 0, 0, ""));
  EXPECT_EQ(1u, flooded.MarkBootReseedComplete());
  EXPECT_NE(nullptr, watch.GetSnapshot()->Find(WatchKey(304, 34)));
}

// The watched root on the list before the evaluator is armed (where the
// daemon puts the processes kept from its previous run and a first read of
// the table, before subscribing).
WatchAppMap ListBeforeArming() {
  return {{WatchKey(testing::kRootPid, testing::kRootCookie), testing::RootEntry()}};
}

// Before the evaluator is armed, an exec by a process already on the list
// is judged against it: one the policy denies is denied (it never ran, so
// the replay does not follow it), one it allows runs untracked and is
// followed by the replay.
TEST(Evaluator, BeforeArmingAnExecTheListDeniesIsDenied) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(
      dir, R"({"version":1,"process_rules":[{"id":"no-force","app":"git","argv_pattern":"push --force",)"
           R"("action":"deny"}],"file_rules":[],"network_rules":[]})");
  InitAppList tools(testing::TestTools());
  WatchAppList watch;
  watch.Replace(ListBeforeArming());
  AppListEvaluator ev(&tools, &watch, store.get());

  FakeEsMessage push = EvalWorld::ChildExec("/usr/bin/git", {"git", "push", "--force"});
  AppListExecResult denied = ev.EvaluateExec(push);
  EXPECT_EQ(EsfDecision::kDeny, denied.decision);
  EXPECT_EQ("process_denied", denied.event.event_type);
  FakeEsMessage status = EvalWorld::ChildExec("/usr/bin/git", {"git", "status"});
  status.pid = 302;
  status.task_cookie = 22;
  AppListExecResult allowed = ev.EvaluateExec(status);
  EXPECT_EQ(EsfDecision::kAllow, allowed.decision);
  EXPECT_EQ("inert_boot_reseed", ExecReasonText(allowed.reason));
  EXPECT_EQ(1u, watch.GetSnapshot()->size());  // nothing followed yet

  EXPECT_EQ(0u, ev.MarkBootReseedComplete());
  auto snap = watch.GetSnapshot();
  EXPECT_EQ(nullptr, snap->Find(WatchKey(push.pid, static_cast<uint32_t>(push.task_cookie))));
  EXPECT_NE(nullptr, snap->Find(WatchKey(302, 22)));
}

// Before arming, a watched process's fork is on the list at once and the
// child's exec keeps it there under its new image, so a child its tool
// leaves behind inside the start stays watched; the replay over the
// reseeded list keeps both entries once each.
TEST(Evaluator, BeforeArmingAForkOfAWatchedProcessIsWatchedAtOnce) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, kEmptyPolicy);
  InitAppList tools(testing::TestTools());
  WatchAppList watch;
  watch.Replace(ListBeforeArming());
  AppListEvaluator ev(&tools, &watch, store.get());

  FakeEsMessage fork = EvalWorld::ChildExec("", {});
  ev.HandleFork(fork);
  EXPECT_NE(nullptr, watch.GetSnapshot()->Find(WatchKey(301, 21)));
  FakeEsMessage sleep = EvalWorld::ChildExec("/bin/sleep", {"sleep", "600"});
  sleep.task_cookie = 22;
  sleep.prior_pid = 301;
  sleep.prior_task_cookie = 21;
  EXPECT_EQ("descendant_inherited", ExecReasonText(ev.EvaluateExec(sleep).reason));
  const WatchAppEntry* child = watch.GetSnapshot()->Find(WatchKey(301, 22));
  ASSERT_NE(nullptr, child);
  EXPECT_EQ("/bin/sleep", child->process_path);
  const size_t before = watch.GetSnapshot()->size();

  watch.Replace(ListBeforeArming());  // the reseed's live set, read before the fork
  EXPECT_EQ(0u, ev.MarkBootReseedComplete());
  auto snap = watch.GetSnapshot();
  EXPECT_NE(nullptr, snap->Find(WatchKey(301, 21)));
  EXPECT_NE(nullptr, snap->Find(WatchKey(301, 22)));
  EXPECT_EQ(before, snap->size());
}

// Processes starting all through the replay of the start's journal: each
// one the replay follows has another start written down before the replay
// looks at the journal again, so it is never found empty. The replay still
// ends, and what comes after is followed at once.
TEST(Evaluator, AStreamOfStartsDoesNotKeepTheReplayGoing) {
  testing::TempDir dir;
  auto store = testing::StorePolicy(dir, kEmptyPolicy);
  InitAppList tools(testing::TestTools());
  WatchAppList watch;
  watch.Replace(ListBeforeArming());
  AppListEvaluator ev(&tools, &watch, store.get());
  auto child = [](uint32_t pid) {
    FakeEsMessage m = EvalWorld::ChildExec("/usr/local/bin/claude", {});
    m.pid = pid;
    m.task_cookie = 7;
    return m;
  };
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t asked = 0, told = 0;
  bool done = false;
  // The stream: one fork per request, told on the handler's side.
  std::thread stream([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (uint32_t n = 1;; ++n) {
      changed.wait(lock, [&] { return done || asked >= n; });
      if (done) return;
      lock.unlock();
      ev.HandleFork(child(1000 + n));
      lock.lock();
      told = n;
      changed.notify_all();
    }
  });
  // Each change the replay makes asks for the next fork and waits until it
  // is told (a stream held back by the replay's last round never is).
  SubscriptionHandle feed = watch.Subscribe([&](uint64_t) {
    std::unique_lock<std::mutex> lock(mutex);
    const uint32_t wanted = ++asked;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return told >= wanted; });
  });
  ev.HandleFork(child(1000));
  ev.MarkBootReseedComplete();
  EXPECT_TRUE(ev.armed());
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  stream.join();
  feed.Unsubscribe();
  EXPECT_TRUE(ev.HandleFork(child(999)));
  EXPECT_NE(nullptr, watch.GetSnapshot()->Find(WatchKey(999, 7)));
}

// A file operation of a process whose fork went unseen: its entry comes
// from its watched parent, named after its own executable.
TEST(Evaluator, FileCallerOfAWatchedParentGetsTheParentsWatch) {
  EvalWorld world(kEmptyPolicy);
  FakeEsMessage open = EvalWorld::RootFileOp(Kind::kOpen, "/tmp/a");
  open.open_flags = 1;
  open.pid = 700;
  open.task_cookie = 70;
  open.parent_pid = testing::kRootPid;
  open.parent_task_cookie = testing::kRootCookie;
  open.exe_path = "/usr/bin/python3";
  EsfResult r = world.evaluator->EvaluateOpen(open);
  EXPECT_EQ("file_log", r.event.event_type);
  EXPECT_EQ(std::string("claude-code\x01python3"), r.event.ancestor_chain);
  const WatchAppEntry* e = world.watch.GetSnapshot()->Find(WatchKey(700, 70));
  ASSERT_NE(nullptr, e);
  EXPECT_FALSE(e->is_root);
  EXPECT_EQ(testing::kRootPid, e->ppid);
  EXPECT_EQ("python3", e->canonical_name);
  EXPECT_EQ((std::vector<std::string>{"claude --resume"}), e->argv_chain);

  // Still the parent's image (a fork that did not exec): the parent's entry.
  open.pid = 701;
  open.exe_path = "/usr/local/bin/claude";
  world.evaluator->EvaluateOpen(open);
  e = world.watch.GetSnapshot()->Find(WatchKey(701, 70));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ("claude-code", e->canonical_name);
  EXPECT_EQ("claude --resume", e->argv);
}

// A caller whose parent is not watched but whose nearer ancestor is (the
// parent's own start went unseen) gets that ancestor's watch, for its file
// operations and its execs alike, and is never muted; the walk up the live
// table stops at a pid taken by another process, at the top and in a loop.
TEST(Evaluator, CallerInheritsFromTheNearestWatchedAncestor) {
  EvalWorld world(R"({"version":1,"process_rules":[],"file_rules":[)"
                  R"({"id":"keys","path":"/keys/**","operation":"any","action":"deny"}],"network_rules":[]})");
  // pid -> (parent, own cookie) as the live table says now.
  const std::map<uint32_t, AncestryStep> table = {
      {801, {802, 81}}, {802, {testing::kRootPid, 82}}, {testing::kRootPid, {1, testing::kRootCookie}},
      {811, {1, 91}},   {821, {822, 3}},                 {822, {821, 4}},
      {831, {500, 7}},  {500, {1, 9}},
  };
  world.evaluator->SetAncestryLookup([&](uint32_t pid) -> std::optional<AncestryStep> {
    auto it = table.find(pid);
    return it == table.end() ? std::nullopt : std::optional<AncestryStep>(it->second);
  });
  struct Case {
    const char* what;
    uint32_t parent_pid, parent_cookie;
    bool watched;
  };
  const Case cases[] = {
      {"two generations below the root", 801, 81, true},
      {"beneath a process the reseed left as a sentinel", 831, 7, true},
      {"the parent's pid now another process", 801, 99, false},
      {"no watched process up to the top", 811, 91, false},
      {"a loop in the table", 821, 3, false},
  };
  uint32_t pid = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)world.evaluator->TakeLateWatch();
    FakeEsMessage open = EvalWorld::RootFileOp(Kind::kOpen, "/keys/id");
    open.open_flags = 1;
    open.working_mode = 1;
    open.pid = ++pid;
    open.task_cookie = 5;
    open.parent_pid = open.ppid = c.parent_pid;
    open.parent_task_cookie = c.parent_cookie;
    open.exe_path = "/usr/bin/python3";
    const EsfResult r = world.evaluator->EvaluateOpen(open);
    EXPECT_EQ(r.decision == EsfDecision::kDeny, c.watched);
    EXPECT_EQ(r.mute_caller, !c.watched);
    EXPECT_EQ(world.evaluator->TakeLateWatch(), c.watched);

    FakeEsMessage exec = EvalWorld::ChildExec("/usr/bin/git", {"git", "status"});
    exec.pid = exec.prior_pid = ++pid;
    exec.task_cookie = exec.prior_task_cookie = 6;
    exec.parent_pid = exec.ppid = c.parent_pid;
    exec.parent_task_cookie = c.parent_cookie;
    const AppListExecResult e = world.evaluator->EvaluateExec(exec);
    EXPECT_EQ(e.reason == ExecReason::kDescendantInherited, c.watched) << ExecReasonText(e.reason);
    EXPECT_EQ(e.mute_hint == 2, !c.watched);
    EXPECT_EQ(world.watch.GetSnapshot()->Contains(WatchKey(pid, 6)), c.watched);
  }
}

// An exit that leaves watched processes behind (a root, or a watched
// process with a watched child) calls the orphans hook before the exit
// shows in the list; a leaf's exit does not.
TEST(Evaluator, AnExitThatOrphansWatchedProcessesCallsTheHook) {
  EvalWorld world(kEmptyPolicy);
  std::vector<bool> root_listed_at_call;
  world.evaluator->SetOrphansHook([&] {
    root_listed_at_call.push_back(world.watch.GetSnapshot()->Contains(WatchKey(testing::kRootPid, testing::kRootCookie)));
  });
  auto message = [](uint32_t pid, uint32_t cookie, uint32_t parent, uint32_t parent_cookie) {
    FakeEsMessage m;
    m.pid = pid;
    m.task_cookie = cookie;
    m.parent_pid = m.ppid = parent;
    m.parent_task_cookie = parent_cookie;
    m.exe_path = "/usr/local/bin/claude";
    return m;
  };
  ASSERT_TRUE(world.evaluator->HandleFork(message(310, 31, testing::kRootPid, testing::kRootCookie)));
  ASSERT_TRUE(world.evaluator->HandleFork(message(320, 32, 310, 31)));
  world.evaluator->HandleExit(message(320, 32, 0, 0));  // a leaf
  EXPECT_TRUE(root_listed_at_call.empty());
  ASSERT_TRUE(world.evaluator->HandleFork(message(321, 33, 310, 31)));
  world.evaluator->HandleExit(message(310, 31, 0, 0));  // leaves 321 behind
  EXPECT_EQ(root_listed_at_call.size(), 1u);
  world.evaluator->HandleExit(message(testing::kRootPid, testing::kRootCookie, 0, 0));  // its tree lives on
  ASSERT_EQ(root_listed_at_call.size(), 2u);
  EXPECT_TRUE(root_listed_at_call[1]);
  EXPECT_FALSE(world.watch.GetSnapshot()->Contains(WatchKey(testing::kRootPid, testing::kRootCookie)));
}

// A fork told after its parent was gone carries the parent's cookie as 0:
// the child inherits whatever the list holds under the parent's pid, and
// the list is marked as having gained a process late.
TEST(Evaluator, ForkOfAParentWhoseCookieIsNotKnown) {
  EvalWorld world(kEmptyPolicy);
  FakeEsMessage fork;
  fork.pid = 330;
  fork.task_cookie = 0;
  fork.parent_pid = fork.ppid = testing::kRootPid;
  fork.parent_task_cookie = testing::kRootCookie;
  ASSERT_TRUE(world.evaluator->HandleFork(fork));  // the child gone too: kept as its pid's sentinel
  EXPECT_TRUE(world.evaluator->TakeLateWatch());
  fork.pid = 331;
  fork.task_cookie = 41;
  fork.parent_pid = 330;
  fork.parent_task_cookie = 0;
  fork.exe_path = "/usr/bin/sleep";
  ASSERT_TRUE(world.evaluator->HandleFork(fork));
  const WatchAppEntry* e = world.watch.GetSnapshot()->Find(WatchKey(331, 41));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ("claude-code", e->ancestor_root);
  // Under a real cookie too.
  fork.pid = 332;
  fork.parent_pid = 331;
  EXPECT_TRUE(world.evaluator->HandleFork(fork));
}

TEST(Evaluator, EmptyAppMatchesEveryExecutable) {
  // Stored policies always carry an app; the evaluator still treats an
  // empty one as matching everything.
  ProcessRule rule;
  rule.app = "";
  const RuleMatchForms never = CompileRuleForms("/nothing", false, false);
  for (const char* path : {"/usr/bin/true", "relative"}) {
    SubjectBuilder subject(path, VolumeKind::kCs);
    EXPECT_TRUE(helpers::AppMatch(rule, never, subject.get())) << path;
  }
  rule.app = "/usr/bin/true";
  SubjectBuilder subject("/usr/bin/true", VolumeKind::kCs);
  EXPECT_FALSE(helpers::AppMatch(rule, never, subject.get()));
  EXPECT_TRUE(helpers::AppMatch(rule, CompileRuleForms("/usr/bin/true", true, false), subject.get()));
}

TEST(Evaluator, RecentlySeenOnlyForTrackablePrograms) {
  EvalWorld world(kEmptyPolicy);
  RecentlySeenBuffer recent(64, RecentlySeenBuffer::kDefaultWindowNs);
  world.evaluator->SetRecentlySeen(&recent);
  FakeEsMessage m = EvalWorld::ChildExec("/usr/bin/vim.exe", {"vim"});
  m.parent_pid = 1;
  world.evaluator->EvaluateExec(m);
  m.target_path = "/usr/bin/emacs";
  m.target_euid = 0;  // refused as a root: not recorded
  world.evaluator->EvaluateExec(m);
  auto seen = recent.Snapshot(WallClockNs());
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("vim", seen[0].name);
  EXPECT_EQ(testing::kConsoleUid, seen[0].uid);
}

TEST(Evaluator, CoverageCandidates) {
  PolicyDocument doc;
  auto deny = [](std::string path, bool enabled = true) {
    FileRule r;
    r.id = path;
    r.path = std::move(path);
    r.action = RuleAction::kDeny;
    r.enabled = enabled;
    return r;
  };
  FileRule allow = deny("/Users/*/allowed/**");
  allow.action = RuleAction::kAllow;
  doc.file_rules = {deny("/Users/*/.ssh/**"), PolicyDocument::FileSlot{}, allow, deny("/Users/*/off/**", false),
                    deny("/Users/b?b/**cache*/x"), deny("/Users")};
  EXPECT_EQ((std::vector<std::string>{"/Users/alice/_", "/Users/alice/.ssh/_"}),
            helpers::DirCoverageCandidates("/Users/alice//", doc.file_rules, VolumeKind::kCs));
  EXPECT_EQ((std::vector<std::string>{"/Users/bob/_", "/Users/bob/.ssh/_", "/Users/bob/_cache_/x"}),
            helpers::DirCoverageCandidates("/Users/bob", doc.file_rules, VolumeKind::kCs));
  // Case folding on case-insensitive volumes.
  EXPECT_EQ(3u, helpers::DirCoverageCandidates("/USERS/BOB", doc.file_rules, VolumeKind::kCiApfs).size());
  EXPECT_EQ(1u, helpers::DirCoverageCandidates("/USERS/BOB", doc.file_rules, VolumeKind::kCs).size());
  // The root folder: every longer deny rule yields a candidate.
  EXPECT_EQ(4u, helpers::DirCoverageCandidates("/", doc.file_rules, VolumeKind::kCs).size());
}

}  // namespace
}  // namespace vantorell::applist
