// EsfManager through the simulated kernel with the real evaluator: start-up
// subscription and muting, answers for every AUTH type, the fallback,
// statistics, ACL syncs, health and client-creation failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "daemon/applist/init_app_list.h"
#include "daemon/applist/local_policy_store.h"
#include "daemon/applist/watch_app_list.h"
#include "daemon/core/base/logger.h"
#include "daemon/es/es_config.h"
#include "daemon/es/esf_manager.h"
#include "platform/endpoint_security/simulated_kernel.h"
#include "platform/syslog/system_log.h"
#include "tests/support/files.h"
#include "tests/support/fakes/capturing_system_log.h"

namespace vantorell::mac {
namespace {

using applist::AppListEntry;
using applist::InitAppList;
using applist::LocalPolicyStore;
using applist::WatchAppEntry;
using applist::WatchAppList;

constexpr int32_t kAgentPid = 500;
constexpr uint32_t kAgentCookie = 9;
constexpr char kAgentExe[] = "/opt/agent/bin/agent";

const char kPolicy[] =
    R"({"version":1,"default_action":"log","process_rules":[],"file_rules":[)"
    R"({"id":"no-secrets","path":"/secret/**","operation":"any","action":"deny"}],"network_rules":[],"agents":[]})";

const char kFileAcl[] =
    R"({"rules":[{"id":5,"process":{"path":"/opt/agent/*"},"allowed_paths":[{"path":"/work/*","access":"r"}]}]})";

// The listed table with something that happens while it is read, as a
// fork notice arriving before the read returns.
class TableReadWith final : public IProcessTable {
 public:
  explicit TableReadWith(std::shared_ptr<const IProcessTable> table) : table_(std::move(table)) {}
  std::vector<ProcessFacts> Snapshot() const override {
    std::vector<ProcessFacts> rows = table_->Snapshot();
    if (during_read) during_read();
    return rows;
  }
  std::optional<ProcessFacts> Lookup(int32_t pid) const override { return table_->Lookup(pid); }
  std::function<void()> during_read;

 private:
  std::shared_ptr<const IProcessTable> table_;
};

std::string MakeTempDir() {
  return testsupport::MakeTempDir(testsupport::ScratchPath("es-mgr-"));
}

class EsfManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    std::ofstream(dir_ + "/policy.json") << kPolicy;
    store_ = std::make_unique<LocalPolicyStore>(dir_ + "/policy.json");
    AppListEntry blocked;
    blocked.name = "blockme";
    blocked.block = true;
    blocked.macos = applist::MacosBlock{};
    init_ = std::make_unique<InitAppList>(std::vector<AppListEntry>{blocked});
    table_ = std::make_shared<ListedProcessTable>();
    AddProcess(kAgentPid, kAgentExe);
    AddProcess(getpid(), "/self");
    log_ = std::make_shared<CapturingSystemLog>();
    SetProcessSystemLog(log_);
    EsSimulator::Instance().SetNewClientResult(0);
    reading_ = std::make_shared<TableReadWith>(table_);
    mgr_ = std::make_unique<EsfManager>(process_acl_, file_acl_, reading_);
    mgr_->SetAppListDependencies(init_.get(), &watch_, store_.get());
    mgr_->GetAppListEvaluator()->MarkBootReseedComplete();
    mgr_->SyncAgentSettings(1, false);
    mgr_->SetEventSink([this](const EnforcementEvent& e) {
      std::lock_guard<std::mutex> lock(events_mu_);
      events_.push_back(e);
    });
    WatchAppEntry agent;
    agent.pid = kAgentPid;
    agent.task_cookie = kAgentCookie;
    agent.process_path = kAgentExe;
    agent.ancestor_root = "agent";
    agent.canonical_name = "agent";
    agent.ancestor_chain = {"agent"};
    agent.is_root = true;
    agent.root_pid = kAgentPid;
    agent.root_task_cookie = kAgentCookie;
    watch_.Add(agent);
  }

  void TearDown() override {
    mgr_.reset();
    SetProcessSystemLog(nullptr);
    std::filesystem::remove_all(dir_);
  }

  void AddProcess(int32_t pid, const std::string& exe) {
    ProcessFacts f;
    f.pid = pid;
    f.exe_path = exe;
    table_->Add(f);
  }

  std::string Log() const {
    std::string out;
    for (const auto& l : log_->Messages()) out += l + "\n";
    return out;
  }

  std::vector<EnforcementEvent> Events() {
    Drain();
    std::lock_guard<std::mutex> lock(events_mu_);
    return events_;
  }

  // A NOTIFY message is waited for until handled; on the serial queue that
  // means every earlier message has finished too.
  void Drain() {
    EsMessageSpec s;
    s.type = ES_EVENT_TYPE_NOTIFY_EXIT;
    s.action = ES_ACTION_TYPE_NOTIFY;
    s.process.pid = 999999;
    s.process.pidversion = 1;
    EsSimulator::Instance().Deliver(s);
  }

  static EsMessageSpec Msg(es_event_type_t type, int32_t pid = kAgentPid, uint32_t cookie = kAgentCookie) {
    EsMessageSpec s;
    s.type = type;
    s.action = DefaultActionFor(type);
    s.process.pid = pid;
    s.process.pidversion = cookie;
    s.process.ppid = 1;
    s.process.exe = kAgentExe;
    s.process.parent_pid = 1;
    s.process.parent_pidversion = 1;
    return s;
  }

  static EsAnswer Deliver(const EsMessageSpec& s) { return EsSimulator::Instance().Deliver(s); }

  // The agent's fork of a child running its own executable.
  static EsMessageSpec AgentFork(int32_t child_pid, uint32_t child_cookie) {
    EsMessageSpec fork = Msg(ES_EVENT_TYPE_NOTIFY_FORK);
    fork.child = EsProcessSpec{};
    fork.child->pid = child_pid;
    fork.child->pidversion = child_cookie;
    fork.child->exe = kAgentExe;
    return fork;
  }

  std::string dir_;
  std::unique_ptr<LocalPolicyStore> store_;
  // Installs a list the way the daemon does: into the one copy the manager
  // reads (empty text clears it), then tells the manager.
  bool LoadFileAcl(const std::string& text) {
    if (text.empty()) file_acl_.Clear();
    else if (!file_acl_.LoadFromJSON(text)) return false;
    mgr_->FileAclChanged();
    return true;
  }
  bool LoadProcessAcl(const std::string& text) {
    if (text.empty()) process_acl_.Clear();
    else if (!process_acl_.LoadFromJSON(text)) return false;
    mgr_->ProcessAclChanged();
    return true;
  }

  std::unique_ptr<InitAppList> init_;
  WatchAppList watch_;
  std::shared_ptr<ListedProcessTable> table_;
  std::shared_ptr<TableReadWith> reading_;
  std::shared_ptr<CapturingSystemLog> log_;
  CProcessACL process_acl_;
  CFileACL file_acl_;
  std::unique_ptr<EsfManager> mgr_;
  std::mutex events_mu_;
  std::vector<EnforcementEvent> events_;
};

TEST_F(EsfManagerTest, StartSubscribesMutesItselfAndFlushesTheCache) {
  EXPECT_TRUE(mgr_->IsHealthy());
  const EnforcementState initial = mgr_->GetEnforcementState();
  EXPECT_EQ(initial.state, 1);
  EXPECT_EQ(initial.kind, 2);
  EXPECT_EQ(initial.reason, "not_started");

  ASSERT_EQ(mgr_->Start(), 0);
  es_client_t* client = mgr_->client_for_test();
  EsSimulator& sim = EsSimulator::Instance();
  const auto subs = sim.Subscriptions(client);
  const auto& want = ProductionEsEventTypes();
  EXPECT_EQ(std::set<es_event_type_t>(subs.begin(), subs.end()), std::set<es_event_type_t>(want.begin(), want.end()));
  audit_token_t self{};
  ASSERT_EQ(task_self_audit_token(&self), 0);
  EXPECT_TRUE(sim.IsMuted(client, getpid(), audit_token_to_pidversion(self), ES_EVENT_TYPE_AUTH_EXEC));
  EXPECT_EQ(sim.CacheClears(client), 1u);
  EXPECT_NE(Log().find("esf_manager: subscribed to AUTH_EXEC, AUTH_OPEN, AUTH_UNLINK, AUTH_RENAME, AUTH_TRUNCATE, "
                       "AUTH_MMAP, AUTH_EXCHANGEDATA, AUTH_LINK, AUTH_CLONE, AUTH_CREATE, NOTIFY_EXIT, NOTIFY_FORK\n"
                       "esf_manager: startup es_clear_cache issued (poison flush)\n"),
            std::string::npos)
      << Log();

  EXPECT_EQ(mgr_->Start(), 0);  // already started: no second flush
  EXPECT_EQ(sim.CacheClears(client), 1u);
  mgr_->Stop();
  EXPECT_TRUE(sim.Subscriptions(client).empty());
  ASSERT_EQ(mgr_->Start(), 0);  // the same client again
  EXPECT_EQ(mgr_->client_for_test(), client);
  EXPECT_EQ(sim.CacheClears(client), 2u);
  mgr_->MarkEnforcing();
  EXPECT_EQ(mgr_->GetEnforcementState().state, 0);
  mgr_->Close();
  EXPECT_EQ(mgr_->client_for_test(), nullptr);
  EXPECT_TRUE(sim.Clients().empty());
}

TEST_F(EsfManagerTest, AnswersEveryAuthTypeWithTheEvaluatorsVerdict) {
  ASSERT_EQ(mgr_->Start(), 0);
  struct Case {
    const char* what;
    EsMessageSpec spec;
    EsAnswer::Kind kind;
    bool deny;
    uint32_t flags;
  };
  auto with = [](EsMessageSpec s, auto&& fn) {
    fn(s);
    return s;
  };
  const EsFileSpec secret{"/secret/key"};
  const EsFileSpec open_file{"/tmp/notes"};
  const EsFileSpec dir{"/secret", false, 040755};
  const std::vector<Case> cases = {
      {"open allowed", with(Msg(1), [&](auto& s) { s.file = open_file; s.fflag = 3; }), EsAnswer::Kind::kFlags, false, 3},
      {"open denied", with(Msg(1), [&](auto& s) { s.file = secret; s.fflag = 3; }), EsAnswer::Kind::kFlags, false, 0},
      {"unlink denied", with(Msg(8), [&](auto& s) { s.file = secret; }), EsAnswer::Kind::kAuth, true, 0},
      {"unlink allowed", with(Msg(8), [&](auto& s) { s.file = open_file; }), EsAnswer::Kind::kAuth, false, 0},
      {"truncate denied", with(Msg(40), [&](auto& s) { s.file = secret; }), EsAnswer::Kind::kAuth, true, 0},
      {"rename denied", with(Msg(6), [&](auto& s) { s.file = secret; s.file2 = EsFileSpec{"/tmp/x"}; }),
       EsAnswer::Kind::kAuth, true, 0},
      {"rename allowed", with(Msg(6), [&](auto& s) { s.file = open_file; s.file2 = EsFileSpec{"/tmp/y"}; }),
       EsAnswer::Kind::kAuth, false, 0},
      {"mmap shared write denied",
       with(Msg(3), [&](auto& s) { s.file = secret; s.protection = 2; s.mmap_flags = 1; }), EsAnswer::Kind::kAuth,
       true, 0},
      {"mmap private allowed",
       with(Msg(3), [&](auto& s) { s.file = secret; s.protection = 2; s.mmap_flags = 2; }), EsAnswer::Kind::kAuth,
       false, 0},
      {"link denied", with(Msg(42), [&](auto& s) { s.file = open_file; s.file2 = dir; s.name = "l"; }),
       EsAnswer::Kind::kAuth, true, 0},
      {"clone denied", with(Msg(60), [&](auto& s) { s.file = secret; s.file2 = EsFileSpec{"/tmp", false, 040755}; s.name = "c"; }),
       EsAnswer::Kind::kAuth, true, 0},
      {"create denied",
       with(Msg(44), [&](auto& s) { s.dest_type = ES_DESTINATION_TYPE_NEW_PATH; s.file2 = dir; s.name = "n"; }),
       EsAnswer::Kind::kAuth, true, 0},
      {"exchangedata denied", with(Msg(80), [&](auto& s) { s.file = open_file; s.file2 = secret; }),
       EsAnswer::Kind::kAuth, true, 0},
  };
  for (const auto& c : cases) {
    const EsAnswer a = Deliver(c.spec);
    ASSERT_EQ(a.kind, c.kind) << c.what << " " << a.reason;
    if (c.kind == EsAnswer::Kind::kFlags) {
      EXPECT_EQ(a.flags, c.flags) << c.what;
    } else {
      EXPECT_EQ(a.result == ES_AUTH_RESULT_DENY, c.deny) << c.what;
    }
    if (c.spec.type != ES_EVENT_TYPE_AUTH_OPEN) {
      EXPECT_FALSE(a.cache) << c.what;  // only exec/open may cache
    }
  }
  const auto events = Events();
  int denied = 0;
  for (const auto& e : events) denied += e.action == "denied";
  EXPECT_GE(denied, 8);
  EXPECT_EQ(mgr_->counters().Get(EsfCounters::kAuthLinkSeen), 1u);
  EXPECT_EQ(mgr_->counters().Get(EsfCounters::kAuthLinkDenied), 1u);
  EXPECT_EQ(mgr_->counters().Get(EsfCounters::kAuthCloneDenied), 1u);
  EXPECT_EQ(mgr_->counters().Get(EsfCounters::kAuthCreateSeen), 1u);
  EXPECT_EQ(EsSimulator::Instance().Stats().duplicate_answers, 0u);
}

TEST_F(EsfManagerTest, ExecVerdictsAndTheUntrackedMute) {
  ASSERT_EQ(mgr_->Start(), 0);
  EsMessageSpec blocked = Msg(ES_EVENT_TYPE_AUTH_EXEC, 600, 1);
  blocked.process.exe = "/bin/sh";
  blocked.target = EsProcessSpec{};
  blocked.target->pid = 600;
  blocked.target->pidversion = 2;
  blocked.target->exe = "/opt/blockme";
  blocked.args = {"blockme", "--go"};
  EsAnswer a = Deliver(blocked);
  ASSERT_EQ(a.kind, EsAnswer::Kind::kAuth);
  EXPECT_EQ(a.result, ES_AUTH_RESULT_DENY);

  // An exec that matches nothing stays untracked: the new image is muted
  // for everything but exec, the caller is not.
  EsMessageSpec plain = blocked;
  plain.process.pid = 601;
  plain.target->pid = 601;
  plain.target->pidversion = 3;
  plain.target->exe = "/usr/bin/ls";
  a = Deliver(plain);
  EXPECT_EQ(a.result, ES_AUTH_RESULT_ALLOW);
  EXPECT_FALSE(a.cache);
  es_client_t* client = mgr_->client_for_test();
  EXPECT_TRUE(EsSimulator::Instance().IsMuted(client, 601, 3, ES_EVENT_TYPE_AUTH_OPEN));
  EXPECT_FALSE(EsSimulator::Instance().IsMuted(client, 601, 3, ES_EVENT_TYPE_AUTH_EXEC));
  EXPECT_FALSE(EsSimulator::Instance().IsMuted(client, 601, 1, ES_EVENT_TYPE_AUTH_OPEN));

  // A file operation by an unwatched caller whose parent is unwatched mutes
  // the caller; the next open of that process never reaches the handler.
  EsMessageSpec stranger = Msg(ES_EVENT_TYPE_AUTH_OPEN, 700, 4);
  stranger.file = EsFileSpec{"/secret/key"};
  stranger.fflag = 1;
  EXPECT_EQ(Deliver(stranger).flags, 1u);
  EXPECT_EQ(Deliver(stranger).reason, "muted");
  const auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().action, "denied");
}

TEST_F(EsfManagerTest, UnhandledAuthTypeIsAllowedByTheFallback) {
  ASSERT_EQ(mgr_->Start(), 0);
  const es_event_type_t signal = ES_EVENT_TYPE_AUTH_SIGNAL;
  ASSERT_EQ(es_subscribe(mgr_->client_for_test(), &signal, 1), ES_RETURN_SUCCESS);
  const EsAnswer a = Deliver(Msg(ES_EVENT_TYPE_AUTH_SIGNAL));
  ASSERT_EQ(a.kind, EsAnswer::Kind::kAuth);
  EXPECT_EQ(a.result, ES_AUTH_RESULT_ALLOW);
  EXPECT_FALSE(a.cache);
  Drain();
  EXPECT_NE(Log().find("esf_manager: AUTH response fallback (allow) event_type=7 \xE2\x80\x94 handler did not respond"),
            std::string::npos)
      << Log();

  // Mismatched action types never reach a row that cannot answer them.
  EsMessageSpec auth_fork = Msg(ES_EVENT_TYPE_NOTIFY_FORK);
  auth_fork.action = ES_ACTION_TYPE_AUTH;
  EXPECT_EQ(Deliver(auth_fork).result, ES_AUTH_RESULT_ALLOW);
  EsMessageSpec notify_exec = Msg(ES_EVENT_TYPE_AUTH_EXEC);
  notify_exec.action = ES_ACTION_TYPE_NOTIFY;
  EXPECT_EQ(Deliver(notify_exec).reason, "notify");
}

TEST_F(EsfManagerTest, WithoutAnEvaluatorEveryAuthIsAllowed) {
  EsfManager bare(process_acl_, file_acl_, table_);
  ASSERT_EQ(bare.Start(), 0);
  EsMessageSpec open = Msg(ES_EVENT_TYPE_AUTH_OPEN);
  open.file = EsFileSpec{"/secret/key"};
  open.fflag = 3;
  const EsAnswer a = Deliver(open);
  EXPECT_EQ(a.kind, EsAnswer::Kind::kAuth);
  EXPECT_EQ(a.result, ES_AUTH_RESULT_ALLOW);
  EXPECT_EQ(Deliver(Msg(ES_EVENT_TYPE_NOTIFY_EXIT)).reason, "notify");
}

TEST_F(EsfManagerTest, StatisticsCountForksGapsAndLatency) {
  EXPECT_EQ(mgr_->PerfStatsJSON().rfind(
                R"({"es_callback":{"samples":0,"total_recorded":0,"p50":0,"p95":0,"p99":0,"max":0},)"
                R"("file_acl_writer":{"count":0,"slow_count":0,"max_wait_ms":0},)",
                0),
            0u);
  ASSERT_EQ(mgr_->Start(), 0);
  EsMessageSpec fork = Msg(ES_EVENT_TYPE_NOTIFY_FORK);
  Deliver(fork);  // no child: counted as a bug, nothing else
  fork.child = EsProcessSpec{};
  fork.child->pid = 501;
  fork.child->pidversion = 1;
  fork.child->exe = kAgentExe;
  Deliver(fork);
  for (uint64_t seq : {0, 1, 4}) {
    EsMessageSpec open = Msg(ES_EVENT_TYPE_AUTH_OPEN);
    open.file = EsFileSpec{"/tmp/a"};
    open.seq = seq;
    Deliver(open);
  }
  Drain();
  EXPECT_EQ(mgr_->counters().Get(EsfCounters::kNotifyForkSeen), 2u);
  EXPECT_EQ(mgr_->counters().Get(EsfCounters::kBugNotifyForkChildNull), 1u);
  EXPECT_EQ(mgr_->EventSeqJSON(), R"({"AUTH_OPEN":2})");
  const std::string perf = mgr_->PerfStatsJSON();
  EXPECT_NE(perf.find(R"("total_recorded":6)"), std::string::npos) << perf;  // 2 forks, 3 opens, 1 drain
  EXPECT_NE(perf.find(R"("event_seq_gaps":{"AUTH_OPEN":2}})"), std::string::npos) << perf;
  EXPECT_NE(perf.find(R"("notify_fork_seen":2,)"), std::string::npos) << perf;
  // The forked child of a watched root is watched now.
  EXPECT_TRUE(watch_.GetSnapshot()->Contains(applist::WatchKey(501, 1)));
}

TEST_F(EsfManagerTest, NewClientFailuresMapToSetupBlocked) {
  const struct {
    uint32_t result;
    int32_t kind;
  } cases[] = {{4, 1}, {5, 2}};
  for (const auto& c : cases) {
    EsSimulator::Instance().SetNewClientResult(c.result);
    EXPECT_EQ(mgr_->Start(), -1);
    const EnforcementState s = mgr_->GetEnforcementState();
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.reason, "es_new_client=" + std::to_string(c.result));
    EXPECT_FALSE(mgr_->IsHealthy());
    EXPECT_FALSE(mgr_->subscribed());
    EXPECT_NE(Log().find("esf_manager: es_new_client failed: " + std::to_string(c.result)), std::string::npos);
  }
  EsSimulator::Instance().SetNewClientResult(0);
  EXPECT_EQ(mgr_->CreateClient(), 0);
  EXPECT_TRUE(mgr_->IsHealthy());
  EXPECT_EQ(mgr_->Start(), 0);
  mgr_->MuteAuditToken(FromEsAuditToken(MakeEsAuditToken(800, 8)));
  EXPECT_TRUE(EsSimulator::Instance().IsMuted(mgr_->client_for_test(), 800, 8, ES_EVENT_TYPE_AUTH_OPEN));
}

uint64_t g_fake_now = 0;
uint64_t FakeNow() { return g_fake_now; }

TEST_F(EsfManagerTest, HealthFollowsCallbacksAndWakes) {
  mgr_->SetClockForTest(FakeNow);
  g_fake_now = 1'000'000'000'000ull;
  ASSERT_EQ(mgr_->Start(), 0);
  const uint64_t s = 1'000'000'000ull;
  const uint64_t start = g_fake_now;
  g_fake_now = start + 59 * s;
  EXPECT_TRUE(mgr_->IsHealthy());
  g_fake_now = start + 61 * s;
  EXPECT_FALSE(mgr_->IsHealthy());
  mgr_->NotifyWake();
  g_fake_now += 89 * s;
  EXPECT_TRUE(mgr_->IsHealthy());
  g_fake_now += 2 * s;
  EXPECT_FALSE(mgr_->IsHealthy());
  Drain();  // a message stamps the callback time
  const uint64_t cb = g_fake_now;
  g_fake_now = cb + 299 * s;
  EXPECT_TRUE(mgr_->IsHealthy());
  g_fake_now = cb + 301 * s;
  EXPECT_FALSE(mgr_->IsHealthy());
}

TEST_F(EsfManagerTest, AgentSettingsClearTheCacheOnlyOnAChange) {
  mgr_->SyncAgentSettings(0, true);  // not subscribed: stored, no clear
  ASSERT_EQ(mgr_->Start(), 0);
  es_client_t* client = mgr_->client_for_test();
  const uint64_t base = EsSimulator::Instance().CacheClears(client);
  mgr_->SyncAgentSettings(1, false);
  mgr_->SyncAgentSettings(1, false);
  EXPECT_EQ(EsSimulator::Instance().CacheClears(client), base + 1);
  mgr_->SyncAgentSettings(1, true);
  EXPECT_EQ(EsSimulator::Instance().CacheClears(client), base + 2);
}

TEST_F(EsfManagerTest, FileAclSyncReseedsTheTrackerAcrossPidReuse) {
  AddProcess(77, "/opt/agent/helper");
  AddProcess(78, "/usr/bin/other");
  // Before the client starts only the list is loaded.
  ASSERT_TRUE(LoadFileAcl(kFileAcl));
  EXPECT_EQ(mgr_->tracker().Size(), 0u);
  ASSERT_EQ(mgr_->Start(), 0);  // start reseeds from the live table
  EXPECT_EQ(mgr_->tracker().Size(), 2u);  // 77 and the agent itself
  PidState st;
  ASSERT_TRUE(mgr_->tracker().Lookup({77, 0}, st));
  EXPECT_EQ(st.rule_id, 5u);
  EXPECT_EQ(st.default_action, 1);
  EXPECT_NE(Log().find("esf_manager: pre-seeded 2 live pids into tracker"), std::string::npos);

  // The sentinel becomes the real identity once seen with the same program;
  // a reused pid running another program drops it.
  ASSERT_TRUE(mgr_->tracker().LookupOrPromote({77, 1234}, "/opt/agent/helper", st));
  EXPECT_FALSE(mgr_->tracker().LookupOrPromote({kAgentPid, 4321}, "/usr/bin/reused", st));
  EXPECT_EQ(mgr_->tracker().Size(), 1u);

  // Processes that are gone are swept.
  table_->Remove(77);
  EXPECT_EQ(mgr_->PeriodicGCCount(), 1u);
  EXPECT_EQ(mgr_->tracker().Size(), 0u);

  // Malformed text: refused, tracker and list untouched; empty text clears both.
  ASSERT_TRUE(LoadFileAcl(kFileAcl));
  EXPECT_EQ(mgr_->tracker().Size(), 1u);
  EXPECT_FALSE(LoadFileAcl("{"));
  EXPECT_EQ(mgr_->tracker().Size(), 1u);
  EXPECT_TRUE(LoadFileAcl(""));
  EXPECT_EQ(mgr_->tracker().Size(), 0u);
  EXPECT_EQ(mgr_->file_acl().RuleCount(), 0u);
  EXPECT_EQ(mgr_->FileAclWriterStats().writes.load(), 2u);  // accepted loads only
}

// The sweep reads the whole table, which takes a while: a watched process
// forked meanwhile is missing from the read though alive. It stays watched
// (its reads still judged as a watched process's) until a sweep whose read
// began after it was written finds it gone; an entry older than the read
// whose process is gone goes once it has been gone for the sweep's delay.
TEST_F(EsfManagerTest, TheSweepKeepsWhatWasForkedWhileTheTableWasRead) {
  mgr_->SetClockForTest(FakeNow);
  g_fake_now = 1'000'000'000'000ull;
  const uint64_t delay = 30'000'000'000ull;
  ASSERT_EQ(mgr_->Start(), 0);
  WatchAppEntry gone;
  gone.pid = 600;
  gone.process_path = kAgentExe;
  watch_.Add(gone);
  auto watches = [&](uint32_t pid) {
    const auto snapshot = watch_.GetSnapshot();
    for (const auto& [key, e] : *snapshot)
      if (e.pid == pid) return true;
    return false;
  };
  EXPECT_EQ(mgr_->PeriodicGCCount(), 0u);
  g_fake_now += delay;
  reading_->during_read = [&] {
    Deliver(AgentFork(502, 3));
    Drain();
  };
  EXPECT_EQ(mgr_->PeriodicGCCount(), 1u);
  reading_->during_read = nullptr;
  ASSERT_TRUE(watches(502));
  EXPECT_FALSE(watches(600));
  EsMessageSpec open = Msg(ES_EVENT_TYPE_AUTH_OPEN, 502, 3);
  open.file = EsFileSpec{"/secret/key"};
  open.fflag = 3;
  EXPECT_EQ(Deliver(open).flags, 0u);

  g_fake_now += delay;
  EXPECT_EQ(mgr_->PeriodicGCCount(), 1u);  // its exit went unseen: gone from the reads since
  EXPECT_FALSE(watches(502));
  EXPECT_TRUE(watches(kAgentPid));
}

// A subshell that detaches a job and exits at once is gone from the table
// before its fork of the job is handled. A sweep in between must leave the
// subshell watched, or the job finds no watched parent and reads what the
// tool may not. Only after the sweep's delay, its exit unseen, does it go.
TEST_F(EsfManagerTest, ASweepBeforeAGoneProcessForkIsHandledKeepsItsJobWatched) {
  mgr_->SetClockForTest(FakeNow);
  g_fake_now = 1'000'000'000'000ull;
  ASSERT_EQ(mgr_->Start(), 0);
  auto watches = [&](uint32_t pid) {
    const auto snapshot = watch_.GetSnapshot();
    for (const auto& [key, e] : *snapshot)
      if (e.pid == pid) return true;
    return false;
  };
  Deliver(AgentFork(510, 5));  // the subshell, already gone from the table
  ASSERT_TRUE(watches(510));
  AddProcess(511, "/bin/sleep");  // its job, alive
  EXPECT_EQ(mgr_->PeriodicGCCount(), 0u);
  g_fake_now += 29'000'000'000ull;
  EXPECT_EQ(mgr_->PeriodicGCCount(), 0u);

  EsMessageSpec fork = Msg(ES_EVENT_TYPE_NOTIFY_FORK, 510, 5);
  fork.child = EsProcessSpec{};
  fork.child->pid = 511;
  fork.child->pidversion = 6;
  fork.child->exe = kAgentExe;
  Deliver(fork);
  EsMessageSpec open = Msg(ES_EVENT_TYPE_AUTH_OPEN, 511, 6);
  open.file = EsFileSpec{"/secret/key"};
  open.fflag = 3;
  EXPECT_EQ(Deliver(open).flags, 0u);

  g_fake_now += 1'000'000'000ull;
  EXPECT_EQ(mgr_->PeriodicGCCount(), 1u);
  EXPECT_FALSE(watches(510));
  EXPECT_TRUE(watches(511));
}

// The sweep walks the watched list while processes are watched beside it
// (a tool's burst of execs): every change publishes a new list, and the one
// the sweep walks stays whole until it is done.
TEST_F(EsfManagerTest, TheSweepWalksTheListItReadWhileOthersChangeIt) {
  ASSERT_EQ(mgr_->Start(), 0);
  WatchAppEntry gone;
  gone.process_path = kAgentExe;
  gone.ancestor_root = "agent";
  for (uint32_t pid = 3000000; pid < 3004000; ++pid) {
    gone.pid = pid;
    gone.task_cookie = 5;
    watch_.Add(gone);
  }
  std::atomic<bool> done{false};
  std::thread burst([&] {
    WatchAppEntry added = gone;
    for (uint32_t pid = 3100000; pid < 3120000; ++pid) {
      added.pid = pid;
      watch_.Add(added);
    }
    done.store(true);
  });
  for (int sweeps = 0; !done.load() || sweeps < 3; ++sweeps) (void)mgr_->PeriodicGCCount();
  burst.join();
  EXPECT_TRUE(watch_.GetSnapshot()->entries().Contains(applist::WatchKey(3000000, 5)));  // within its grace
}

TEST_F(EsfManagerTest, ProcessAclSyncAndDependencies) {
  EXPECT_TRUE(LoadProcessAcl(R"({"rules":[]})"));
  EXPECT_FALSE(LoadProcessAcl("{}"));
  EXPECT_TRUE(LoadProcessAcl(""));
  EXPECT_EQ(mgr_->process_acl().RuleCount(), 0u);
  EXPECT_EQ(mgr_->GetEsMessageVersion(), 4);
  const BackendCapabilities caps = mgr_->Capabilities();
  EXPECT_TRUE(caps.exec_authorization && caps.file_authorization && caps.process_tracking);
  EXPECT_FALSE(caps.network_filtering);

  EsfManager bare(process_acl_, file_acl_, table_);
  bare.SetAppListDependencies(init_.get(), &watch_, nullptr);
  EXPECT_EQ(bare.GetAppListEvaluator(), nullptr);
  bare.MuteAuditToken(AuditToken{});  // no client: nothing happens
  EXPECT_TRUE(bare.IsHealthy());
}

TEST_F(EsfManagerTest, DecisionLinesFollowTheLogLevel) {
  const std::string log_path = dir_ + "/daemon.log";
  LoggerConfig cfg;
  cfg.level = LogLevel::kDebug;
  cfg.file_path = log_path;
  Logger::Instance().Configure(cfg);
  ASSERT_EQ(mgr_->Start(), 0);
  EsMessageSpec deny = Msg(ES_EVENT_TYPE_AUTH_OPEN);
  deny.file = EsFileSpec{"/secret/\xff-key"};
  deny.fflag = 1;
  Deliver(deny);
  EsMessageSpec allow = Msg(ES_EVENT_TYPE_AUTH_OPEN);
  allow.file = EsFileSpec{"/tmp/fine"};
  allow.fflag = 1;
  Deliver(allow);
  Drain();
  Logger::Instance().Shutdown();
  std::ifstream in(log_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("AUTH_OPEN DENY pid=500 path=/secret/\xEF\xBF\xBD-key mode=r"), std::string::npos) << text;
  EXPECT_EQ(text.find("AUTH_OPEN ALLOW"), std::string::npos) << text;
}

TEST_F(EsfManagerTest, SlowHandlersAreReportedAgainstHalfTheDeadline) {
  ASSERT_EQ(mgr_->Start(), 0);
  mgr_->SetEventSink([](const EnforcementEvent&) { std::this_thread::sleep_for(std::chrono::milliseconds(120)); });
  EsMessageSpec open = Msg(ES_EVENT_TYPE_AUTH_OPEN);
  open.file = EsFileSpec{"/secret/key"};  // denied: the event reaches the slow sink
  open.fflag = 1;
  // 200 ms: room for a starved machine to start the handler in time, which
  // then overruns half of what is left.
  open.deadline_ns = 200'000'000;
  Deliver(open);
  open.deadline_ns = 10'000'000'000;  // plenty of room: no line
  Deliver(open);
  Drain();
  const std::string log = Log();
  const size_t at = log.find("esf handler slow: elapsed=");
  ASSERT_NE(at, std::string::npos) << log;
  // Half of what was left of the 200 ms when the handler started.
  unsigned long long elapsed = 0, half = 0;
  unsigned type = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "esf handler slow: elapsed=%llu ns half_deadline=%llu ns event_type=%u",
                        &elapsed, &half, &type),
            3);
  // How much of the 200 ms was left at the start depends on the scheduler, so
  // only the bounds that hold on any machine are checked: at most half of
  // 200 ms, and the handler took longer than that half.
  EXPECT_GE(elapsed, 120'000'000u);
  EXPECT_LE(half, 100'000'000u);
  EXPECT_GT(elapsed, half);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(log.find("esf handler slow", at + 1), std::string::npos) << log;
}

TEST_F(EsfManagerTest, TraceLevelWritesEveryDecisionAndTraceLine) {
  const std::string log_path = dir_ + "/trace.log";
  LoggerConfig cfg;
  cfg.level = LogLevel::kTrace;
  cfg.file_path = log_path;
  Logger::Instance().Configure(cfg);
  ASSERT_EQ(mgr_->Start(), 0);
  EsMessageSpec rename = Msg(ES_EVENT_TYPE_AUTH_RENAME);
  rename.file = EsFileSpec{"/tmp/a", false, 0100644};
  rename.file2 = EsFileSpec{"/tmp/b", false, 0100600};
  Deliver(rename);
  Deliver(AgentFork(502, 3));
  Drain();
  Logger::Instance().Shutdown();
  std::ifstream in(log_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("AUTH_RENAME ALLOW pid=500 path=/tmp/a dest=/tmp/b mode=rename"), std::string::npos) << text;
  EXPECT_NE(text.find("AUTH_RENAME pid=500 src_mode=0100644 dest_mode=0100600"), std::string::npos) << text;
  EXPECT_NE(text.find("NOTIFY_FORK pid=502 ppid=500 inherited=1"), std::string::npos) << text;
  EXPECT_NE(text.find("NOTIFY_EXIT pid=999999"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantorell::mac
