#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "daemon/store/event_writer.h"
#include "platform/syslog/system_log.h"
#include "store_test_util.h"
#include "tests/support/fakes/capturing_system_log.h"

using namespace store_test;

namespace {

class WriterTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    log_ = std::make_shared<vantorell::mac::CapturingSystemLog>();
    vantorell::mac::SetProcessSystemLog(log_);
  }
  void TearDown() override { vantorell::mac::SetProcessSystemLog(nullptr); }

  bool Logged(const std::string& needle) const {
    for (const auto& m : log_->Messages())
      if (m.find(needle) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<vantorell::mac::CapturingSystemLog> log_;
};

template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace

TEST_F(WriterTest, OverflowCountsDropsAndKeepsQueuedOrder) {
  EventWriter writer(&store_, 4096);
  int accepted = 0;
  for (int i = 0; i < 5000; ++i) {
    EventRecord r = MakeEvent();
    r.pid = i;
    accepted += writer.Enqueue(r) ? 1 : 0;
  }
  EXPECT_EQ(accepted, 4096);
  EXPECT_EQ(writer.DropCount(), 904u);
  ASSERT_EQ(writer.Start(), 0);
  writer.Flush();
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 4096);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event e1 JOIN event e2 ON e2.id = e1.id + 1 WHERE e2.pid != e1.pid + 1"),
            0);
  EXPECT_EQ(writer.StoredRowCount(), 4096);
}

TEST_F(WriterTest, BadRecordCostsOnlyItself) {
  ASSERT_EQ(Exec(store_, "CREATE TRIGGER refuse BEFORE INSERT ON event WHEN NEW.event_type = 'bad'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            SQLITE_OK);
  EventWriter writer(&store_);
  std::mutex mu;
  std::vector<int64_t> published;
  writer.SetStoredRowHook([&](const EventRecord& r) {
    std::lock_guard<std::mutex> lock(mu);
    published.push_back(r.id);
  });
  for (int i = 0; i < 10; ++i) writer.Enqueue(MakeEvent(i == 4 ? "bad" : "file_logged"));
  ASSERT_EQ(writer.Start(), 0);
  writer.Flush();
  EXPECT_TRUE(Logged("event_writer: InsertEventBatch failed rc=19 for 10 records; retrying per row"));
  EXPECT_TRUE(Logged("event_writer: InsertEvent failed for bad rc=19"));
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 9);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(published.size(), 9u);
  for (int64_t id : published) EXPECT_GT(id, 0);
  EXPECT_EQ(writer.StoredRowCount(), 9);
  EXPECT_EQ(writer.StoreFailureCount(), 1u);
}

TEST_F(WriterTest, StopDrainsQueueThenRefuses) {
  EventWriter never_started(&store_);
  never_started.Flush();  // returns at once

  EventWriter writer(&store_);
  for (int i = 0; i < 300; ++i) writer.Enqueue(MakeEvent());
  ASSERT_EQ(writer.Start(), 0);
  writer.Stop();
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 300);
  EXPECT_FALSE(writer.Enqueue(MakeEvent()));
  EXPECT_EQ(writer.DropCount(), 1u);
  EXPECT_EQ(writer.Start(), -1);  // not started again
  EXPECT_EQ(EventWriter(nullptr).Start(), -1);
}

TEST_F(WriterTest, RowCapSweepAfterInsertsAndStartupCount) {
  BulkInsert(store_, 50);
  EventWriter writer(&store_);
  RetentionConfig cfg;
  cfg.max_rows = 100;
  cfg.row_slack = 10;
  writer.SetRetentionConfig(cfg);
  ASSERT_EQ(writer.Start(), 0);
  EXPECT_EQ(writer.StoredRowCount(), 50);
  for (int i = 0; i < 60; ++i) writer.Enqueue(MakeEvent());  // 110: within cap + slack
  writer.Flush();
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 110);
  // 111: above cap + slack. Ordinary rows keep their 95 % share of the cap
  // (the 5 % reserve is held for priority rows), so 16 go.
  writer.Enqueue(MakeEvent());
  writer.Flush();
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 95);
  EXPECT_EQ(writer.StoredRowCount(), 95);
  EXPECT_TRUE(Logged("event_writer: row cap 100 exceeded (was 111); purged 16 oldest events"));
}

TEST_F(WriterTest, TimeSweepRunsWhenInsertsCrossAMultiple) {
  EventWriter writer(&store_);
  RetentionConfig cfg;
  cfg.time_sweep_every_n = 10;
  writer.SetRetentionConfig(cfg);
  ASSERT_EQ(writer.Start(), 0);
  BulkInsert(store_, 2, "logged", 0, "-30 days");  // arrives behind the writer's back
  for (int i = 0; i < 9; ++i) writer.Enqueue(MakeEvent());
  writer.Flush();
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 11);  // 0 -> 9: no multiple crossed
  writer.Enqueue(MakeEvent());
  writer.Flush();
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 10);  // 9 -> 10: swept
  EXPECT_TRUE(Logged("event_writer: purged 2 events older than 7 days"));
  EXPECT_EQ(writer.StoredRowCount(), 10);  // reconciled from the table
}

TEST_F(WriterTest, RetentionChangeSweepsOnNextPass) {
  BulkInsert(store_, 3, "logged", 0, "-2 days");
  BulkInsert(store_, 1, "logged", 5, "-2 days");
  BulkInsert(store_, 2, "logged", 0);
  EventWriter writer(&store_);
  ASSERT_EQ(writer.Start(), 0);
  writer.SetLocalRetentionDays(1);
  writer.RequestRetentionSweep();
  EXPECT_TRUE(WaitFor([&] { return QueryInt(store_, "SELECT COUNT(*) FROM event") == 3; }));
  EXPECT_TRUE(WaitFor([&] { return !writer.retention_change_pending() && writer.StoredRowCount() == 3; }));
  EXPECT_EQ(writer.EffectiveRetentionDays(), 1);
  writer.SetOrgRetention(30, 20000);
  EXPECT_EQ(writer.EffectiveRetentionDays(), 30);
  EXPECT_EQ(writer.EffectiveRowCap(), 20000);
  EXPECT_EQ(writer.PriorityReserve(), 1000);
}

// The retention the user set lives in the store: a writer started later
// sweeps with it, and without one (never set, or unreadable) nothing is
// removed by age at start, whatever the default.
TEST_F(WriterTest, StoredRetentionGovernsTheStartupSweep) {
  struct Case {
    const char* stored;  // nullptr: none
    vantorell::LocalRetention::State state;
    int32_t days;
    int64_t left;  // of 2 rows 60 days old and 2 rows 100 days old
  } cases[] = {
      {"90", vantorell::LocalRetention::State::kSet, 90, 2},
      {nullptr, vantorell::LocalRetention::State::kNone, 0, 4},
      {"ninety", vantorell::LocalRetention::State::kUnreadable, 0, 4},
      {"0", vantorell::LocalRetention::State::kUnreadable, 0, 4},
      {"366", vantorell::LocalRetention::State::kUnreadable, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "none");
    ASSERT_EQ(Exec(store_, "DELETE FROM event; DELETE FROM config WHERE key='event_retention_days'"), SQLITE_OK);
    if (c.stored) {
      ASSERT_EQ(store_.SetConfig("event_retention_days", c.stored), 0);
    }
    BulkInsert(store_, 2, "logged", 0, "-60 days");
    BulkInsert(store_, 2, "logged", 0, "-100 days");
    EventWriter writer(&store_);
    const vantorell::LocalRetention loaded = writer.LoadLocalRetention();
    EXPECT_EQ(loaded.state, c.state);
    EXPECT_EQ(writer.EffectiveRetentionDays(), c.days);
    ASSERT_EQ(writer.Start(), 0);
    writer.Stop();
    EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), c.left);
  }
  EXPECT_TRUE(Logged("event_writer: no event retention set yet; nothing is removed by age until one is"));
}

TEST_F(WriterTest, AcceptedRetentionIsStoredBeforeItApplies) {
  BulkInsert(store_, 2, "logged", 0, "-60 days");
  EventWriter writer(&store_);
  writer.LoadLocalRetention();
  ASSERT_EQ(writer.Start(), 0);
  ASSERT_EQ(writer.AcceptLocalRetentionDays(30), 0);
  EXPECT_TRUE(WaitFor([&] { return QueryInt(store_, "SELECT COUNT(*) FROM event") == 0; }));
  EXPECT_EQ(vantorell::ReadLocalRetention(store_).days, 30);

  // A store that refuses the value: nothing changes, nothing is swept.
  ASSERT_EQ(Exec(store_, "CREATE TRIGGER keep BEFORE UPDATE ON config WHEN NEW.key = 'event_retention_days'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            SQLITE_OK);
  BulkInsert(store_, 2, "logged", 0, "-10 days");
  EXPECT_NE(writer.AcceptLocalRetentionDays(1), 0);
  EXPECT_EQ(writer.LocalRetentionDays(), 30);
  EXPECT_FALSE(writer.retention_change_pending());
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 2);
  EXPECT_EQ(vantorell::ReadLocalRetention(store_).days, 30);
}

// Going idle after writing, the writer gives back what the burst left (the
// spare records it had recycled) before its release hook runs, after every
// burst.
TEST_F(WriterTest, GoingIdleAfterABurstReleasesItsMemory) {
  EXPECT_EQ(kEventWriterIdleAfter, std::chrono::milliseconds(200));  // the shipped quiet time
  EventWriter writer(&store_);
  writer.SetIdleAfter(std::chrono::milliseconds(20));
  std::atomic<int> releases{0};
  std::atomic<size_t> spares_at_release{SIZE_MAX};
  writer.SetIdleMemoryRelease([&] {
    spares_at_release.store(writer.SpareRecords());
    releases.fetch_add(1);
  });
  ASSERT_EQ(writer.Start(), 0);
  for (int burst = 1; burst <= 2; ++burst) {
    spares_at_release.store(SIZE_MAX);
    for (int i = 0; i < 100; ++i) writer.Enqueue(MakeEvent());
    writer.Flush();
    EXPECT_TRUE(WaitFor([&] { return releases.load() >= burst; })) << "burst " << burst;
    EXPECT_EQ(spares_at_release.load(), 0u) << "burst " << burst;
  }
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 200);
}

