// The daemon object in-process, with an in-memory store: start-up order
// outcomes, thread-start failure and the event intake's upload states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "daemon/core/diverori_deduve.h"
#include "daemon/core/base/logger.h"
#include "scripted_backend.h"
#include "tests/support/files.h"

namespace vantorell {
namespace {

struct StoredEvent {
  EnforcementEvent event;
  int uploaded;
};

class MemoryStore : public IDaemonEventStore {
 public:
  explicit MemoryStore(std::vector<StoredEvent>* sink) : sink_(sink) {}
  int Open(const std::string&) override { return open_rc; }
  void Close() override {}
  int GetConfig(const std::string& key, std::string& value) override {
    auto it = config_.find(key);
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
  void EnqueueEvent(const EnforcementEvent& e, int uploaded) override { sink_->push_back({e, uploaded}); }
  int64_t InsertEventNow(const EnforcementEvent& e, int uploaded) override {
    sink_->push_back({e, uploaded});
    return static_cast<int64_t>(sink_->size());
  }

  int open_rc = 0;
  int writer_rc = 0;

 private:
  std::map<std::string, std::string> config_;
  std::vector<StoredEvent>* sink_;
};

struct Harness {
  testsupport::TempDir scratch{testsupport::ScratchPath("orvane_core_obj")};
  std::vector<StoredEvent> events;
  MemoryStore* store = nullptr;
  std::unique_ptr<DiveroriDeduve> daemon;
  DaemonConfig config;

  explicit Harness(DaemonDeps deps = DaemonDeps{}) {
    auto s = std::make_unique<MemoryStore>(&events);
    store = s.get();
    deps.event_store = std::move(s);
    deps.console_uid = [] { return std::optional<uint32_t>(); };
    daemon = std::make_unique<DiveroriDeduve>(std::move(deps));
    config.db_path = scratch.path() + "/orvane.db";
    config.socket_path = "";
    config.offline_mode = true;
  }
};

TEST(DaemonObject, InitFailsWhenANeededThreadCannotStart) {
  DaemonDeps deps;
  deps.start_thread = [](std::thread&, std::function<void()>) { return false; };
  Harness h(std::move(deps));
  EXPECT_EQ(h.daemon->Init(h.config), -1);
}

TEST(DaemonObject, StoreAndWriterFailuresAndDeviceUid) {
  {
    Harness h;
    h.store->open_rc = 14;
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
  const Case cases[] = {
      {nullptr, 0, true, false},
      {"ok", 0, true, true},
      {"init_fails", 0, false, false},
      {"client_refused_then_start_fails", 0, true, true},  // setup blocked
      {"start_fails", -1, false, true},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.script) h.daemon->SetBackend(std::make_unique<testing_support::ScriptedBackend>(c.script));
    EXPECT_EQ(h.daemon->Init(h.config), c.init_rc) << (c.script ? c.script : "none");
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
  h.daemon->Stop();
  // What this checks: Run returns at all (a heartbeat's sleep would hold it a
  // minute and the suite's time-out would end the test).
  h.daemon->Run();
}

}  // namespace
}  // namespace vantorell
