// The store adapter's live-row gate: a stored row is turned into its JSON
// and handed to the sink only while the live stream wants rows; what the
// sink receives is unchanged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/orvaned/daemon_store_adapter.h"
#include "daemon/store/didizode_config.h"

namespace vantorell {
namespace {

EnforcementEvent Denied(const std::string& target) {
  EnforcementEvent e;
  e.event_type = "file_denied";
  e.timestamp = "2026-12-14T09:00:00Z";
  e.pid = 4242;
  e.target_path = target;
  e.action = "denied";
  e.source = "local_file_deny";
  return e;
}

TEST(StoredRowDemand, RowsReachTheSinkOnlyWhileWanted) {
  char tmpl[] = "/tmp/core-rows-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::unique_ptr<DaemonEventStore> store = MakeDaemonEventStore();
  DidizodeConfig* raw = &store->db();
  ASSERT_EQ(store->Open(dir + "/orvane.db"), 0);
  std::mutex mu;
  std::vector<std::string> sent;
  std::atomic<bool> wanted{false};
  std::atomic<int> asked{0};  // times the store asked whether rows are wanted
  store->SetStoredRowSink([&](const std::string& json) {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back(json);
  });
  store->SetStoredRowDemand([&] {
    ++asked;
    return wanted.load();
  });

  // Direct inserts (no writer yet).
  EXPECT_GT(store->InsertEventNow(Denied("/secret/a"), 2), 0);
  wanted = true;
  const int64_t b = store->InsertEventNow(Denied("/secret/b"), 2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("{\"id\":" + std::to_string(b) + ",", 0), 0u) << sent[0];
  EXPECT_NE(sent[0].find("\"target_path\":\"/secret/b\""), std::string::npos);

  // Rows stored by the writer thread.
  ASSERT_TRUE(store->CreateWriter(64));
  ASSERT_EQ(store->StartWriter(), 0);
  wanted = false;
  const int asked_before_c = asked.load();
  store->EnqueueEvent(Denied("/secret/c"), 2);
  // The writer asks about a row after storing it: once it has asked about
  // this one, the demand may change without reaching it.
  for (int i = 0; i < 500 && asked.load() == asked_before_c; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(asked.load(), asked_before_c);
  std::vector<EventRecord> rows;
  raw->QueryEvents(10, 0, {}, rows);
  ASSERT_EQ(rows.size(), 3u);  // stored all the same
  wanted = true;
  store->EnqueueEvent(Denied("/secret/d"), 2);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (sent.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  store->StopWriter();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find("\"target_path\":\"/secret/d\""), std::string::npos);
  store->Close();
  std::filesystem::remove_all(dir);
}

TEST(StoredRowDemand, OffStreamInsertsAreStoredButNeverStreamed) {
  char tmpl[] = "/tmp/core-rows-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::unique_ptr<DaemonEventStore> store = MakeDaemonEventStore();
  ASSERT_EQ(store->Open(dir + "/orvane.db"), 0);
  std::vector<std::string> sent;
  store->SetStoredRowSink([&](const std::string& json) { sent.push_back(json); });
  store->SetStoredRowDemand([] { return true; });

  EnforcementEvent rejected;
  rejected.event_type = "network_policy_rejected";
  rejected.timestamp = "2026-12-14T09:00:00Z";
  rejected.source = "org_network_policy_rejected";
  rejected.action = "over_cap";
  const int64_t id = store->InsertEventOffStream(rejected, 0);
  EXPECT_GT(id, 0);
  EXPECT_TRUE(sent.empty());
  std::vector<EventRecord> rows;
  store->db().QueryEvents(10, 0, {}, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].source, "org_network_policy_rejected");
  EXPECT_EQ(rows[0].uploaded, 0);

  // The streamed insert beside it still streams.
  EXPECT_GT(store->InsertEventNow(Denied("/secret/a"), 2), id);
  EXPECT_EQ(sent.size(), 1u);
  store->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorell
