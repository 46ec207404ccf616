// The daemon object in-process, with an in-memory store: start-up order
// outcomes, thread-start failure and the event intake's upload states.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <map>
#include <mutex>
#include <vector>

#include "daemon/core/diverori_deduve.h"
#include "daemon/core/base/logger.h"
#include "platform/power/wake_source.h"
#include "scripted_backend.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_https_server.h"
#include "tests/support/files.h"
#include "tests/support/fakes/injected_wake_source.h"

namespace vantorell {
namespace {

struct StoredEvent {
  EnforcementEvent event;
  int uploaded;
};

// Replaces the database with plain members. Events go to a vector owned by the test, and open_rc
// and writer_rc let a test make start-up fail at a chosen step; both must be set before Init.
class MemoryStore : public IDaemonEventStore {
 public:
  // The vector is only borrowed and must outlive the store.
  explicit MemoryStore(std::vector<StoredEvent>* sink) : sink_(sink) {}
  int Open(const std::string&) override { return open_rc; }
  void Close() override {}
  int GetConfig(const std::string& key, std::string& value) override {
    auto it = config_.find(key);
    // A missing key is not an error: the result is 0 as for a found one, and the caller's value is
    // left untouched.
    if (it == config_.end()) return 0;
    value = it->second;
    return 0;
  }
  int SetConfig(const std::string& key, const std::string& value) override {
    config_[key] = value;
    return 0;
  }
  int LoadCachedPolicy(CachedPolicyTexts&) override { return 0; }
  int LoadCachedOverride(std::string&, int32_t&) override { return 0; }
  int CountLegacyAmbiguousLocalRows(long long& n) override {
    n = 0;
    return 0;
  }
  void SetStoredRowSink(std::function<void(const std::string&)>) override {}
  bool CreateWriter(size_t) override { return true; }
  void SetWriterRetentionOverride(int32_t, int64_t) override {}
  int StartWriter() override { return writer_rc; }
  void StopWriter() override {}
  bool HasWriter() const override { return true; }
  // Stores at once on the caller's thread, with no queue between, so a test may look at the vector
  // as soon as the daemon's call returns.
  void EnqueueEvent(const EnforcementEvent& e, int uploaded) override { sink_->push_back({e, uploaded}); }
  int64_t InsertEventNow(const EnforcementEvent& e, int uploaded) override {
    sink_->push_back({e, uploaded});
    // Row ids count from 1, as the size is taken after the new row was added.
    return static_cast<int64_t>(sink_->size());
  }
  int64_t InsertEventOffStream(const EnforcementEvent& e, int uploaded) override { return InsertEventNow(e, uploaded); }

  int GetRawPulls(std::vector<RawPullRow>& out) override {
    out = pulls;
    return 0;
  }
  int SetRawPullStatus(const std::string& uid, const std::string& status) override {
    for (auto& p : pulls)
      if (p.request_uid == uid) p.status = status;
    return 0;
  }
  int RevertReplayRows(int64_t& changed) override {
    // Hands over the number of marked rows and clears it, so a test can tell from replay_rows
    // being 0 that the daemon asked for the revert.
    changed = replay_rows;
    replay_rows = 0;
    return 0;
  }
  int PurgeStaleRawPulls(int64_t now, int64_t& deleted) override {
    const size_t before = pulls.size();
    // An active pull is kept however old it is. Others go once their expiry lies more than 604800
    // seconds back: 604801 is removed, 604799 stays.
    std::erase_if(pulls, [&](const RawPullRow& p) { return p.status != "active" && p.expires_at < now - 604800; });
    deleted = static_cast<int64_t>(before - pulls.size());
    return 0;
  }

  int open_rc = 0;
  int writer_rc = 0;
  std::vector<RawPullRow> pulls;
  int64_t replay_rows = 0;  // rows marked for replay

 private:
  std::map<std::string, std::string> config_;
  std::vector<StoredEvent>* sink_;
};

// Builds a daemon around a MemoryStore in a scratch folder. The folder and the event vector are
// declared before the daemon and so are destroyed after it, which keeps the store's borrowed
// vector valid to the end.
struct Harness {
  testsupport::TempDir scratch{testsupport::ScratchPath("orvane_core_obj")};
  std::vector<StoredEvent> events;
  MemoryStore* store = nullptr;
  std::unique_ptr<DiveroriDeduve> daemon;
  DaemonConfig config;

  explicit Harness(DaemonDeps deps = DaemonDeps{}) {
    auto s = std::make_unique<MemoryStore>(&events);
    // Taken before ownership moves on, so tests can still reach the store; the pointer is good
    // only while the daemon lives.
    store = s.get();
    deps.event_store = std::move(s);
    // Reports nobody at the console, so the results do not depend on who is logged in on the
    // machine running the tests.
    deps.console_uid = [] { return std::optional<uint32_t>(); };
    daemon = std::make_unique<DiveroriDeduve>(std::move(deps));
    config.db_path = scratch.path() + "/orvane.db";
    config.socket_path = "";
    // No test talks to a server unless it turns this off again before Init.
    config.offline_mode = true;
  }
};

TEST(DaemonObject, RawPullsFollowWhatTheLatestReplySays) {
  using View = DiveroriDeduve::RawPullSyncView;
  constexpr int64_t kNow = 1'800'000'000;
  struct Case {
    const char* name;
    View view;
    const char* uid;
    int64_t expires_at;
    const char* status_after;
    bool replay_reverted;
  };
  // An expiry equal to the current time already counts as past. The views differ while the pull
  // still lasts: a reply without a request ends it, whereas no reply yet leaves it alone.
  const Case cases[] = {
      {"the same request stays active", View::kPresent, "rp-1", kNow + 60, "active", false},
      {"another request supersedes it", View::kPresent, "rp-2", kNow + 60, "expired", true},
      {"a reply without one withdraws it", View::kAbsent, "", kNow + 60, "expired", true},
      {"past its expiry it ends whatever the reply", View::kPresent, "rp-1", kNow, "expired", true},
      {"before any reply it stays while it lasts", View::kNoReply, "", kNow + 60, "active", false},
      {"before any reply it ends past its expiry", View::kNoReply, "", kNow, "expired", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.store->pulls = {RawPullRow{"rp-1", "2026-01-01T00:00:00Z", "2026-01-01T01:00:00Z", c.expires_at, "active", 3},
                      RawPullRow{"old", "", "", kNow - 604801, "done", 9},
                      RawPullRow{"recent", "", "", kNow - 604799, "expired", 0}};
    h.store->replay_rows = 5;
    h.daemon->ReconcileRawPullState(kNow, c.view, c.uid);
    // Finished requests a week past their expiry are purged; younger ones stay.
    ASSERT_EQ(h.store->pulls.size(), 2u);
    EXPECT_EQ(h.store->pulls[0].status, c.status_after);
    EXPECT_EQ(h.store->pulls[1].request_uid, "recent");
    EXPECT_EQ(h.store->replay_rows, c.replay_reverted ? 0 : 5);
  }
}

// A pull that expired while the daemon was down ends at start-up, before any
// sync: its rows go back to the queue instead of being replayed; a pull still
// within its lifetime waits for the server's word.
TEST(DaemonObject, StartUpEndsPullsThatExpiredWhileTheDaemonWasDown) {
  constexpr int64_t kNow = 1'800'000'000;
  for (const int64_t expires_at : {kNow - 1, kNow + 60}) {
    SCOPED_TRACE(expires_at);
    // The dependencies are moved into the daemon when the harness is built, so the clock has to be
    // set before that.
    DaemonDeps deps;
    deps.wall_clock = [] { return kNow; };
    Harness h(std::move(deps));
    h.store->pulls = {RawPullRow{"rp-1", "2026-01-01T00:00:00Z", "2026-01-01T01:00:00Z", expires_at, "active", 3}};
    h.store->replay_rows = 5;
    // The harness is offline, so no reply can have caused the change checked below; it must come
    // from Init itself.
    ASSERT_EQ(h.daemon->Init(h.config), 0);
    const bool expired = expires_at <= kNow;
    EXPECT_EQ(h.store->pulls.at(0).status, expired ? "expired" : "active");
    EXPECT_EQ(h.store->replay_rows, expired ? 0 : 5);
  }
}

TEST(DaemonObject, InitFailsWhenANeededThreadCannotStart) {
  DaemonDeps deps;
  // Reports failure without running the function, as when the system has no thread to give. Init
  // must then fail instead of going on with part of its work missing.
  deps.start_thread = [](std::thread&, std::function<void()>) { return false; };
  Harness h(std::move(deps));
  EXPECT_EQ(h.daemon->Init(h.config), -1);
}

TEST(DaemonObject, StoreAndWriterFailuresAndDeviceUid) {
  {
    Harness h;
    h.store->open_rc = 14;
    // The store's own code does not come through: 14 from opening and -1 from the writer both end
    // as -1.
    EXPECT_EQ(h.daemon->Init(h.config), -1);
  }
  {
    Harness h;
    h.store->writer_rc = -1;
    EXPECT_EQ(h.daemon->Init(h.config), -1);
  }
  {
    Harness h;
    ASSERT_EQ(h.daemon->Init(h.config), 0);
    EXPECT_EQ(h.daemon->device_uid().size(), 36u);
    // Asking again returns the id settled during Init and does not make a new one, so the device
    // keeps one identity.
    EXPECT_EQ(h.daemon->GetOrCreateDeviceUID(), h.daemon->device_uid());
    EXPECT_EQ(h.daemon->instance_id().size(), 36u);
  }
}

TEST(DaemonObject, HealthyFlagByHowEnforcementCameUp) {
  struct Case {
    const char* script;  // null: no backend at all
    int init_rc;
    bool healthy;
    bool backend_left;
  };
  // A backend whose init fails is dropped and leaves the daemon running but unhealthy. One that
  // was refused as a client stays in place and does not make the daemon unhealthy, even though its
  // start fails. A plain start failure ends Init with -1.
  const Case cases[] = {
      {nullptr, 0, true, false},
      {"ok", 0, true, true},
      {"init_fails", 0, false, false},
      {"client_refused_then_start_fails", 0, true, true},  // setup blocked
      {"start_fails", -1, false, true},
  };
  for (const auto& c : cases) {
    Harness h;
    // The backend must be in place before Init, which is where it is brought up.
    if (c.script) h.daemon->SetBackend(std::make_unique<testing_support::ScriptedBackend>(c.script));
    EXPECT_EQ(h.daemon->Init(h.config), c.init_rc) << (c.script ? c.script : "none");
    // After a failed Init the flag and the backend are not looked at, so the last two values of
    // such a row have no effect.
    if (c.init_rc != 0) continue;
    EXPECT_EQ(h.daemon->healthy_flag(), c.healthy) << (c.script ? c.script : "none");
    EXPECT_EQ(h.daemon->backend() != nullptr, c.backend_left) << (c.script ? c.script : "none");
  }
}

TEST(DaemonObject, EventIntakeUploadStates) {
  struct Case {
    Edition edition;
    bool audit_upload;
    const char* source;
    int uploaded;
  };
  // State 2 marks a row kept from upload and 0 one that is still to go. In the team edition only
  // local_deny is held back, and only while audit upload is off; the personal edition holds back
  // even org_deny.
  const Case cases[] = {
      {kEditionTeam, false, "local_deny", 2}, {kEditionTeam, false, "org_deny", 0},
      {kEditionTeam, false, "", 0},           {kEditionTeam, false, "local", 0},
      {kEditionTeam, true, "local_deny", 0},  {kEditionPersonal, true, "org_deny", 2},
  };
  for (const auto& c : cases) {
    Harness h;
    h.config.edition = c.edition;
    AgentSettings settings;
    settings.local_policy_audit_upload = c.audit_upload;
    // Set before Init because start-up may change the settings again, as the personal row shows.
    h.daemon->SetAgentSettings(settings);
    ASSERT_EQ(h.daemon->Init(h.config), 0);
    if (c.edition == kEditionPersonal) {
      // Personal start-up turns local audit upload off again.
      EXPECT_FALSE(h.daemon->GetAgentSettings().local_policy_audit_upload);
    }
    EnforcementEvent e;
    e.event_type = "file_log";
    e.source = c.source;
    h.daemon->OnBackendEvent(e);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].uploaded, c.uploaded) << c.source;
  }
}

TEST(DaemonObject, StopBeforeRunEndsRunAtOnce) {
  Harness h;
  ASSERT_EQ(h.daemon->Init(h.config), 0);
  // The stop arrives before the loop exists, so Run has to find it on entry; a wake-up alone would
  // be lost, with nobody waiting for it yet.
  h.daemon->Stop();
  // What this checks: Run returns at all (a heartbeat's sleep would hold it a
  // minute and the suite's time-out would end the test).
  h.daemon->Run();
}

TEST(DaemonObject, HealthyStampOnlyInARootOwnedRegularFile) {
  Harness h;
  testsupport::TempDir dir("/tmp/ostamp.");
  // Eleven bytes are a ten-digit time in seconds and its line end, such as 1800000000 and a
  // newline.
  auto stamp_text = [](const std::string& text) { return !text.empty() && text.back() == '\n' && text.size() >= 11; };

  // Missing: created 0600 with the time.
  h.daemon->MarkHealthy(dir / "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(stamp_text(testsupport::ReadFileText(dir / "new")));

  // A longer old stamp is replaced whole.
  testsupport::WriteFileText(dir / "old", std::string(100, '9') + "\n");
  h.daemon->MarkHealthy(dir / "old");
  EXPECT_TRUE(stamp_text(testsupport::ReadFileText(dir / "old")));
  EXPECT_LT(testsupport::ReadFileText(dir / "old").size(), 30u);

  // Not root's: left untouched, not even truncated.
  testsupport::WriteFileText(dir / "theirs", "keep me\n");
  // Giving a file to another user needs root, so this test has to run as root; otherwise it ends
  // here.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  h.daemon->MarkHealthy(dir / "theirs");
  EXPECT_EQ(testsupport::ReadFileText(dir / "theirs"), "keep me\n");

  // A symbolic link is not followed.
  testsupport::WriteFileText(dir / "target", "target\n");
  // The target is a regular file of the test's own user, so ownership does not explain why it
  // stays unchanged: the link itself must be what stops the write.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  h.daemon->MarkHealthy(dir / "link");
  EXPECT_EQ(testsupport::ReadFileText(dir / "target"), "target\n");

  // A FIFO with nobody reading cannot block the caller, and one with a
  // reader gets nothing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits for a reader, so the check here is that the call
  // returns at all.
  h.daemon->MarkHealthy(dir / "fifo");
  // Opened without blocking, as there is no writer to wait for. From here on a writer could open
  // the FIFO, so the next call must be stopped by the file's type.
  int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  h.daemon->MarkHealthy(dir / "fifo");
  char byte;
  // A read of 0 means that the pipe is empty and no writer holds it open: nothing was sent and no
  // descriptor was left behind. Stray data would give 1.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);

  h.daemon->MarkHealthy("");  // nothing configured: nothing done
}

// Counts the loop's health checks.
class CountingBackend : public testing_support::ScriptedBackend {
 public:
  CountingBackend() : ScriptedBackend("ok") {}
  bool IsHealthy() override {
    ++checks;
    return ScriptedBackend::IsHealthy();
  }
  // Atomic because the loop's thread counts while the test's thread reads.
  std::atomic<int> checks{0};
};

TEST(DaemonObject, WakeRunsTheHealthCheckAtOnce) {
  mac::InjectedWakeSource* wakes = nullptr;
  DaemonDeps deps;
  // The daemon owns the source it gets from here; the test keeps a plain pointer to fire it, which
  // is valid only while the daemon holds the source.
  deps.make_wake_source = [&wakes] {
    auto source = std::make_unique<mac::InjectedWakeSource>();
    wakes = source.get();
    return source;
  };
  Harness h(std::move(deps));
  auto backend = std::make_unique<CountingBackend>();
  CountingBackend* counting = backend.get();
  h.daemon->SetBackend(std::move(backend));
  ASSERT_EQ(h.daemon->Init(h.config), 0);
  ASSERT_NE(wakes, nullptr);
  std::thread loop([&] { h.daemon->Run(); });
  // A wake fired before the loop has started the source could go unheard, so the test waits until
  // it is running.
  ASSERT_TRUE(testsupport::PollUntil([&] { return wakes->running(); }, std::chrono::seconds(10)));
  // Start-up or the first round may already have checked the backend, so only a rise above this
  // count is evidence.
  int before = counting->checks.load();
  wakes->Fire();
  // The heartbeat is far longer than this wait: only the wake explains a check.
  EXPECT_TRUE(testsupport::PollUntil([&] { return counting->checks.load() > before; }, std::chrono::seconds(10)));
  h.daemon->Stop();
  // The stop comes first and the wake second, so that the loop, once awake, finds the stop already
  // requested; the join below would otherwise risk waiting out a heartbeat.
  h.daemon->WakeMainLoop();
  loop.join();
}

// Stands in for the application of synced policy: records what it is
// handed and reports the outcome the test sets.
class RecordingSink : public SyncedPolicySink {
 public:
  void ApplySyncedPolicy(const SyncPolicyResponse& reply, SyncedPolicyOutcome& outcome) override {
    versions.push_back(reply.policy_version);
    file_acls.push_back(reply.file_acl);
    // The outcome is how the sink tells the daemon whether it may keep and acknowledge the policy;
    // the test changes these members between syncs.
    outcome.applied_cleanly = clean;
    outcome.network_policy_in_effect = network;
  }
  std::vector<int32_t> versions;
  std::vector<std::string> file_acls;
  bool clean = true;
  std::string network;
};

TEST(DaemonObject, SyncCarriesTheAcknowledgedPolicyVersionAndHandsPoliciesToTheSink) {
  std::string error;
  auto server = testsupport::FakeHttpsServer::Start(&error);
  ASSERT_NE(server, nullptr) << error;
  const char* kSync = "/api/agent/sync-policy";
  // The replies are used in order, one for each sync below: a clean policy, a reply without one, a
  // policy that will not apply, a broken body and an error status.
  server->Script(kSync, {
                            {200, R"({"policy":{"version":7,"file_acl":{"rules":[]}}})"},
                            {200, R"({"status":200})"},
                            {200, R"({"policy":{"version":8}})"},
                            {200, "this is not json"},
                            {500, R"({"policy":{"version":9}})"},
                        });
  Harness h;
  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* recorded = sink.get();
  sink->network = R"({"rules":[]})";
  h.daemon->SetSyncedPolicySink(std::move(sink));
  // Has to be off, with the server's address, certificate and token in place, before Init prepares
  // the sync client.
  h.config.offline_mode = false;
  h.config.server_url = server->base_url();
  h.config.tls_ca_file = server->ca_file();
  h.config.token_path = h.config.db_path + ".token";
  testsupport::WriteFileText(h.config.token_path, "A\n");
  ASSERT_EQ(h.daemon->Init(h.config), 0);
  ASSERT_TRUE(h.daemon->sync_client_ready());

  // Cuts the field out of the recorded body, from its name up to the next comma. If it is missing
  // the result is empty, so a comparison fails instead of passing by chance.
  auto policy_version_sent = [&](size_t index) {
    const std::string body = server->Requests(kSync).at(index).body;
    const size_t at = body.find("\"policy_version\":");
    return at == std::string::npos ? std::string() : body.substr(at, body.find(',', at) - at);
  };

  // A clean policy: applied, cached with the sink's network policy, and
  // acknowledged in the next request.
  EXPECT_EQ(h.daemon->DoSync(0, DiveroriDeduve::SyncCaller::kMainLoop), 0);
  EXPECT_EQ(recorded->versions, std::vector<int32_t>{7});
  EXPECT_EQ(recorded->file_acls, std::vector<std::string>{R"({"rules":[]})"});
  EXPECT_EQ(h.daemon->policy_version(), 7);
  // Kept in its own file beside the database, every part held.
  const auto kept = [&] {
    OrgPolicyCopy copy;
    std::string why;
    ReadOrgPolicyCopy(testsupport::ReadFileText(h.scratch.path() + "/org_policy.json"), nullptr, copy, why);
    return copy;
  };
  EXPECT_EQ(kept().version, 7);
  EXPECT_TRUE(kept().HoldsAll());
  // The reply carried no network policy; this text is what the sink reported as in effect, so the
  // copy holds the outcome and not just the reply.
  EXPECT_EQ(kept().parts[kOrgNetworkAcl].value_or(""), R"({"rules":[]})");
  // The first request was built before any policy had arrived, so it carries 0; version 7 can
  // appear only from the second on.
  EXPECT_EQ(policy_version_sent(0), "\"policy_version\":0");
  // The token file ends with a newline, which must not reach the header.
  EXPECT_EQ(server->Requests(kSync)[0].Header("authorization"), "Bearer A");

  // No policy in the reply: the sink is not called; the version is carried.
  EXPECT_EQ(h.daemon->DoSync(0, DiveroriDeduve::SyncCaller::kMainLoop), 0);
  EXPECT_EQ(policy_version_sent(1), "\"policy_version\":7");
  EXPECT_EQ(recorded->versions.size(), 1u);

  // A policy that did not apply cleanly is neither cached nor acknowledged.
  recorded->clean = false;
  EXPECT_EQ(h.daemon->DoSync(0, DiveroriDeduve::SyncCaller::kMainLoop), 0);
  // The sink did receive version 8, but its outcome was not clean, so both the daemon and the file
  // stay at 7.
  EXPECT_EQ(recorded->versions.size(), 2u);
  EXPECT_EQ(h.daemon->policy_version(), 7);
  EXPECT_EQ(kept().version, 7);

  // A reply that is not JSON, and an error status with a policy in its
  // body, change nothing.
  EXPECT_EQ(h.daemon->DoSync(0, DiveroriDeduve::SyncCaller::kMainLoop), -3);
  EXPECT_EQ(h.daemon->DoSync(0, DiveroriDeduve::SyncCaller::kMainLoop), -3);
  // The fifth request still names 7: neither the unclean version 8 nor the 9 inside the error
  // reply moved it, so the server can tell that the device still runs on 7.
  EXPECT_EQ(policy_version_sent(4), "\"policy_version\":7");
  EXPECT_EQ(recorded->versions.size(), 2u);
  EXPECT_EQ(h.daemon->policy_version(), 7);
  EXPECT_EQ(kept().version, 7);
}

}  // namespace
}  // namespace vantorell
