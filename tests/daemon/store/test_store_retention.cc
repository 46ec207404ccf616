#include "store_test_util.h"

using namespace store_test;

TEST_F(StoreTest, RowCapOnOrdinaryRowsLeavesCapMinusSlack) {
  BulkInsert(store_, 101001);
  int64_t deleted = 0;
  ASSERT_EQ(store_.PurgeOldestEvents(100000, 1000, 5000, deleted), 0);
  EXPECT_EQ(deleted, 2001);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 99000);
  EXPECT_EQ(QueryInt(store_, "SELECT MIN(id) FROM event"), 2002);  // oldest went first
}

TEST_F(StoreTest, RowCapThinsDenialsBeyondTheReserveFirst) {
  BulkInsert(store_, 20000, "denied");
  BulkInsert(store_, 90000, "logged");
  int64_t deleted = 0;
  ASSERT_EQ(store_.PurgeOldestEvents(100000, 1000, 5000, deleted), 0);
  EXPECT_EQ(deleted, 15000);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 95000);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE action='denied'"), 5000);
  EXPECT_EQ(QueryInt(store_, "SELECT MIN(id) FROM event"), 15001);
}

TEST_F(StoreTest, RowCapOrderAndLimits) {
  // Ordinary rows go by upload state (highest first), oldest first within a state.
  BulkInsert(store_, 3, "logged", 0);  // ids 1-3 pending
  BulkInsert(store_, 3, "logged", 1);  // ids 4-6 sent
  BulkInsert(store_, 2, "logged", 4);  // ids 7-8 terminal
  int64_t deleted = 0;
  // No reserve: the ordinary rows' share is the whole cap, so 3 go.
  ASSERT_EQ(store_.PurgeOldestEvents(5, 1, 0, deleted), 0);
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(QueryText(store_, "SELECT group_concat(id) FROM (SELECT id FROM event ORDER BY id)"), "1,2,3,5,6");

  // At or under the cap, and a negative cap: nothing.
  ASSERT_EQ(store_.PurgeOldestEvents(5, 1000, 0, deleted), 0);
  EXPECT_EQ(deleted, 0);
  ASSERT_EQ(store_.PurgeOldestEvents(-1, 0, 0, deleted), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 5);
}

TEST_F(StoreTest, RowCapOnReplayRowsOnlyKeepsTheReserve) {
  BulkInsert(store_, 11000, "logged", 5);
  int64_t deleted = 0;
  ASSERT_EQ(store_.PurgeOldestEvents(10000, 100, 500, deleted), 0);
  EXPECT_EQ(deleted, 10500);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 500);
}

TEST_F(StoreTest, AgePurgeKeepsReplayRowsAndShippedRollupsWithPendingRows) {
  BulkInsert(store_, 1, "logged", 0, "-8 days");
  BulkInsert(store_, 1, "denied", 0, "-8 days");
  BulkInsert(store_, 1, "logged", 5, "-8 days");
  BulkInsert(store_, 1, "logged", 0);
  int64_t deleted = 0;
  ASSERT_EQ(store_.PurgeEventsOlderThan(7, deleted), 0);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE uploaded=5"), 1);

  ASSERT_EQ(Exec(store_,
                 "INSERT INTO rollup (rollup_uid, window_start, window_end, event_type, action, count, first_seen,"
                 " last_seen, uploaded, created_at) VALUES"
                 " ('keep','a','b','t','logged',1,'a','b',1,datetime('now','-30 days')),"
                 " ('drop','a','b','t','logged',1,'a','b',1,datetime('now','-30 days')),"
                 " ('young','a','b','t','logged',1,'a','b',1,datetime('now'));"
                 "UPDATE event SET rollup_uid='keep' WHERE uploaded=0;"),
            SQLITE_OK);
  ASSERT_EQ(store_.PurgeShippedRollups(7, deleted), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(QueryText(store_, "SELECT group_concat(rollup_uid) FROM (SELECT rollup_uid FROM rollup ORDER BY id)"),
            "keep,young");
  EXPECT_EQ(store_.IncrementalVacuum(), 0);
}
