// The daemon hands enforcement events to the store through its adapter:
// they must land in the real writer, be stored with the upload state the
// daemon chose, and come back as event rows on the live stream.
#include <rapidjson/document.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/core/base/daemon_store_seam.h"
#include "daemon/orvaned/daemon_store_adapter.h"
#include "store_test_util.h"

using namespace store_test;

TEST(DaemonIntake, EnforcementEventReachesStoreAndStream) {
  TempDir dir;
  auto store = vantorell::MakeDaemonEventStore();
  ASSERT_EQ(store->Open(dir.path() + "/orvane.db"), 0);
  std::mutex mu;
  std::vector<std::string> rows;
  store->SetStoredRowSink([&](const std::string& json) {
    std::lock_guard<std::mutex> lock(mu);
    rows.push_back(json);
  });
  ASSERT_TRUE(store->CreateWriter(4096));
  ASSERT_EQ(store->StartWriter(), 0);
  ASSERT_TRUE(store->HasWriter());

  vantorell::EnforcementEvent e;
  e.event_type = "file_denied";
  e.timestamp = "2026-01-01T00:00:00Z";
  e.pid = -1;
  e.action = "denied";
  e.source = "local_deny";
  e.target_path = "/Users/a/.ssh/id_rsa";
  e.argv_chain = std::string("cat\x01") + "id_rsa";
  store->EnqueueEvent(e, 2);

  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!rows.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  store->StopWriter();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(rows.size(), 1u);
  rapidjson::Document d;
  d.Parse(rows[0].c_str());
  ASSERT_FALSE(d.HasParseError()) << rows[0];
  EXPECT_GT(d["id"].GetInt64(), 0);
  EXPECT_EQ(d["pid"].GetUint64(), 4294967295u);
  EXPECT_STREQ(d["target_path"].GetString(), "/Users/a/.ssh/id_rsa");
  store->Close();

  DidizodeConfig check;
  ASSERT_EQ(check.Init(dir.path() + "/orvane.db"), 0);
  EXPECT_EQ(QueryInt(check, "SELECT uploaded FROM event WHERE event_type='file_denied'"), 2);
  EXPECT_EQ(QueryText(check, "SELECT source FROM event"), "local_deny");
}
