#include "store_test_util.h"

using namespace store_test;

// Row cap: rows of slack below the cap and a reserve of denials (or replay
// rows) the cap never touches. The purge has no size-dependent path, so the
// cases use a cap of 1000; the shipped 100,000-row scale is timed in
// bench_store. Ids grow across cases, so "oldest first" is checked against
// the first id of the case.
TEST_F(StoreTest, RowCapTrimsTheOldestDownToCapMinusSlack) {
  struct Rows {
    int64_t count;
    const char* action;
    int uploaded;
  };
  struct Case {
    const char* name;
    std::vector<Rows> rows;
    int64_t cap, slack, reserve;
    int64_t deleted, left;
    int64_t denied_left;     // -1: not checked
    bool oldest_first;       // the deleted rows are the lowest ids
  };
  const Case cases[] = {
      {"ordinary rows leave cap minus slack", {{1011, "logged", 0}}, 1000, 10, 50, 21, 990, -1, true},
      {"denials beyond the reserve are thinned first",
       {{200, "denied", 0}, {900, "logged", 0}}, 1000, 10, 50, 150, 950, 50, true},
      {"replay rows keep only the reserve", {{1100, "logged", 5}}, 1000, 10, 50, 1050, 50, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Exec(store_, "DELETE FROM event"), SQLITE_OK);
    const int64_t first = QueryInt(store_, "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name='event'), 0)") + 1;
    for (const Rows& r : c.rows) BulkInsert(store_, r.count, r.action, r.uploaded);
    int64_t deleted = 0;
    ASSERT_EQ(store_.PurgeOldestEvents(c.cap, c.slack, c.reserve, deleted), 0);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), c.left);
    if (c.denied_left >= 0) {
      EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE action='denied'"), c.denied_left);
    }
    if (c.oldest_first) {
      EXPECT_EQ(QueryInt(store_, "SELECT MIN(id) FROM event"), first + c.deleted);
    }
  }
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

// The writer's vacuum after a purge: free pages up to the share stay in the
// file for the next inserts; past it they all go back.
TEST_F(StoreTest, VacuumAfterPurgeKeepsFreePagesUpToTheShare) {
  BulkInsert(store_, 4000);
  const auto free_pages = [&] { return QueryInt(store_, "PRAGMA freelist_count"); };
  const auto pages = [&] { return QueryInt(store_, "PRAGMA page_count"); };
  ASSERT_EQ(free_pages(), 0);
  // About a tenth of the rows gone: under a quarter of the file is free.
  ASSERT_EQ(Exec(store_, "DELETE FROM event WHERE id <= 400"), SQLITE_OK);
  const int64_t some_free = free_pages();
  ASSERT_GT(some_free, 0);
  ASSERT_LT(some_free * 100, pages() * 25);
  EXPECT_EQ(store_.IncrementalVacuumAboveFreeShare(25), 0);
  EXPECT_EQ(free_pages(), some_free);
  // Most of them gone: everything free goes back and the file shrinks.
  ASSERT_EQ(Exec(store_, "DELETE FROM event WHERE id <= 3000"), SQLITE_OK);
  const int64_t before = pages();
  ASSERT_GT(free_pages() * 100, before * 25);
  EXPECT_EQ(store_.IncrementalVacuumAboveFreeShare(25), 0);
  EXPECT_EQ(free_pages(), 0);
  EXPECT_LT(pages(), before);
}
