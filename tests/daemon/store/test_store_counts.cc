// The counts the database keeps for the row cap and the status reply: they
// must equal the SQL counts whatever changed the table, and the row-cap
// purge that reads them must leave exactly the rows the sorted purge did.
#include <memory>
#include <random>
#include <set>

#include "daemon/store/event_writer.h"
#include "store_test_util.h"

using namespace store_test;

namespace {

constexpr const char* kPriority =
    "(uploaded = 5 OR action = 'denied' OR event_type = 'break_glass' OR source IN ('break_glass_activated',"
    "'break_glass_expired','break_glass_disabled','event_history_deleted'))";

// Timestamps around one minute's edges, with odd shapes a producer or an
// outside tool could store: fractional seconds, short and non-ASCII texts.
const char* const kTimestamps[] = {
    "2026-03-01T11:59:59Z", "2026-03-01T12:00:00Z", "2026-03-01T12:00:00.5Z", "2026-03-01T12:00:29Z",
    "2026-03-01T12:00:30Z", "2026-03-01T12:00:59Z", "2026-03-01T12:01:00Z",   "2026-03-02T00:00:00Z",
    "2026",                 "2026-03-01T12:0\xC3\xA9", "",                      "zzz"};

// Every count the store keeps against the SQL that defines it.
void ExpectCountsMatchTable(DidizodeConfig& store) {
  int64_t total = -1;
  ASSERT_EQ(store.TotalEventCount(total), 0);
  EXPECT_EQ(total, QueryInt(store, "SELECT COUNT(*) FROM event"));
  EXPECT_EQ(QueryInt(store, "SELECT priority FROM event_tally"),
            QueryInt(store, std::string("SELECT COUNT(*) FROM event WHERE ") + kPriority));
  EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event_minute_count WHERE n <= 0"), 0);
  EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event_time_count WHERE n <= 0"), 0);
  // Each creation second counts its rows and its span holds their ids; no
  // span outlives its rows.
  EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM (SELECT created_at, COUNT(*) c, MIN(id) a, MAX(id) b FROM event"
                            " GROUP BY created_at) g LEFT JOIN event_created_span s ON s.created_at = g.created_at"
                            " WHERE s.n IS NOT g.c OR s.lo > g.a OR s.hi < g.b"),
            0);
  EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event_created_span s WHERE NOT EXISTS (SELECT 1 FROM event e"
                            " WHERE e.created_at = s.created_at)"),
            0);
  // The oldest ordinary row's age, as MIN() over the rows gives it (the two
  // reads may fall either side of a second's turn).
  int64_t window = -1;
  if (!store.DbInsertionWindowSeconds(window)) window = -1;
  const int64_t oldest = QueryInt(store, "SELECT max(0, CAST(strftime('%s','now') - strftime('%s', MIN(created_at))"
                                         " AS INTEGER)) FROM event WHERE NOT (action = 'denied' OR event_type ="
                                         " 'break_glass' OR source IN ('break_glass_activated','break_glass_expired',"
                                         "'break_glass_disabled','event_history_deleted'))");
  EXPECT_NEAR(window, oldest, oldest < 0 ? 0 : 1);
  for (const char* action : {"denied", "logged", "allowed"}) {
    for (const char* since : {"2026-03-01T12:00:00Z", "2026-03-01T12:00:30Z", "2026-03-01T12:00:59Z",
                              "2026-03-01T11:00:00Z", "2026-03-01T12:0", "2026-03-01T12:0\xC3\xA9", "0", ""}) {
      DidizodeConfig::EventFilter f;
      f.action = action;
      f.since = since;
      const int32_t by_sql = QueryInt(store, std::string("SELECT COUNT(*) FROM event WHERE action='") + action +
                                                 "' AND timestamp >= '" + since + "'");
      EXPECT_EQ(store.CountActionSince(action, since), by_sql) << action << " since " << since;
      EXPECT_EQ(store.CountEvents(f), by_sql) << action << " since " << since;
    }
  }
}

// Rows of every priority class, upload state and timestamp shape, in a
// shuffled order; each row's pid records its position for comparisons.
// `ascii_minutes`: no timestamp whose minute SQL cuts by characters, not
// bytes (the batch insert then counts its rows from their values rather
// than reading them back).
void InsertMix(DidizodeConfig& store, int n, unsigned seed, bool ascii_minutes = false) {
  std::mt19937 rng(seed);
  const char* actions[] = {"denied", "logged", "logged", "logged", "allowed"};
  const int states[] = {0, 0, 0, 1, 3, 4, 5, 2, 7, -1};
  std::vector<EventRecord> batch;
  for (int i = 0; i < n; ++i) {
    std::string timestamp = kTimestamps[rng() % std::size(kTimestamps)];
    if (ascii_minutes && timestamp.find('\xC3') != std::string::npos) timestamp = "2026-03-01T12:0e";
    EventRecord r = MakeEvent("file_logged", actions[rng() % 5], timestamp);
    r.pid = i;
    r.uploaded = states[rng() % std::size(states)];
    if (rng() % 40 == 0) r.event_type = "break_glass";
    if (rng() % 40 == 0) r.source = "break_glass_expired";
    if (rng() % 7 == 0) r.rule_id = 3;
    batch.push_back(r);
  }
  int inserted = 0;
  ASSERT_EQ(store.InsertEventBatch(batch, &inserted), 0);
  ASSERT_EQ(inserted, n);
}

std::string SurvivingPids(DidizodeConfig& store) {
  return QueryText(store, "SELECT group_concat(pid) FROM (SELECT pid FROM event ORDER BY id)");
}

// The row cap as one sorted statement per step, over COUNT(*): the
// reference the walking purge must agree with, row for row.
int64_t SortedPurge(DidizodeConfig& store, int64_t cap, int64_t slack, int64_t reserve) {
  const std::string class_order =
      "CASE WHEN uploaded = 5 THEN 2 WHEN event_type = 'break_glass' OR source IN ('break_glass_activated',"
      "'break_glass_expired','break_glass_disabled','event_history_deleted') THEN 1 ELSE 0 END";
  auto del = [&](const std::string& where_order, int64_t n) {
    if (n < 1) return int64_t{0};
    const int64_t before = QueryInt(store, "SELECT COUNT(*) FROM event");
    Exec(store, "DELETE FROM event WHERE id IN (SELECT id FROM event WHERE " + where_order + " LIMIT " +
                    std::to_string(n) + ")");
    return before - QueryInt(store, "SELECT COUNT(*) FROM event");
  };
  const std::string prio_order = std::string(kPriority) + " ORDER BY " + class_order + ", id ASC";
  const int64_t total = QueryInt(store, "SELECT COUNT(*) FROM event");
  if (total <= cap) return 0;
  const int64_t want = total - cap + std::max<int64_t>(slack, 0);
  int64_t first = 0, ordinary = want;
  if (static_cast<uint64_t>(reserve) < static_cast<uint64_t>(cap)) {
    const int64_t prio = QueryInt(store, std::string("SELECT COUNT(*) FROM event WHERE ") + kPriority);
    if (prio > reserve) first = del(prio_order, prio - reserve);
    ordinary = std::min(want - first, std::max<int64_t>(0, total + reserve - prio - cap));
  }
  const int64_t second = del(std::string("NOT ") + kPriority + " ORDER BY uploaded DESC, id ASC", ordinary);
  const int64_t third = del(prio_order, total - first - second - cap);
  return first + second + third;
}

}  // namespace

TEST_F(StoreTest, CountsFollowEveryWayRowsChange) {
  InsertMix(store_, 600, 1);
  InsertMix(store_, 600, 2, /*ascii_minutes=*/true);
  ExpectCountsMatchTable(store_);

  // Rows arriving behind the store's back, and the column updates of upload
  // bookkeeping, raw pulls and an outside edit of action and timestamp.
  BulkInsert(store_, 40, "denied", 0, "-30 days");
  BulkInsert(store_, 40, "logged", 1);
  ASSERT_EQ(store_.MarkEventsUploaded({1, 2, 3, 4, 5}), 0);
  ASSERT_EQ(Exec(store_, "UPDATE event SET uploaded = 3 WHERE id % 9 = 0"), SQLITE_OK);
  bool accepted = false;
  int64_t marked = 0, changed = 0;
  ASSERT_EQ(store_.AcceptRawPull("P", "2026", "2026-03-02T00:00:00Z", 99, accepted, marked, 50), 0);
  ASSERT_TRUE(accepted);
  ExpectCountsMatchTable(store_);
  ASSERT_EQ(store_.RevertReplayRows(changed), 0);
  ASSERT_EQ(Exec(store_, "UPDATE event SET action = 'denied', timestamp = '2026-03-01T12:00:45Z' WHERE id % 11 = 0"),
            SQLITE_OK);
  ExpectCountsMatchTable(store_);
  // Creation times out of id order, some kept from the time sweep (replay
  // rows), and ids moved: each row stays inside its second's span.
  ASSERT_EQ(Exec(store_, "UPDATE event SET created_at = datetime('now', '-' || (id % 5) || ' days', '-1 hour')"
                         " WHERE id % 13 = 0;"
                         "UPDATE event SET uploaded = 5 WHERE id % 26 = 0;"
                         "UPDATE event SET id = id + 100000 WHERE id % 17 = 0;"
                         "UPDATE event SET created_at = datetime('now', '-40 days') WHERE id > 100000 AND id % 2 = 0;"),
            SQLITE_OK);
  ExpectCountsMatchTable(store_);

  // Every purge; the time sweep takes exactly the rows older than its days.
  const std::string older = "SELECT COUNT(*) FROM event WHERE created_at < datetime('now', '-3 days')";
  const int64_t old_rows = QueryInt(store_, older + " AND uploaded <> 5");
  const int64_t old_kept = QueryInt(store_, older + " AND uploaded = 5");
  ASSERT_GT(old_rows, 40);
  ASSERT_GT(old_kept, 0);
  int64_t deleted = 0;
  ASSERT_EQ(store_.PurgeEventsOlderThan(3, deleted), 0);
  EXPECT_EQ(deleted, old_rows);
  EXPECT_EQ(QueryInt(store_, older), old_kept);
  ExpectCountsMatchTable(store_);
  ASSERT_EQ(store_.PurgeOldestEvents(300, 20, 15, deleted), 0);
  EXPECT_GT(deleted, 0);
  ExpectCountsMatchTable(store_);
  ASSERT_EQ(store_.DeleteAllEvents(deleted), 0);
  ExpectCountsMatchTable(store_);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event_minute_count"), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event_time_count"), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event_created_span"), 0);
}

// A batch counts its own rows, once, with the connection's triggers off
// while it inserts: duplicates it skips and a batch that adds nothing are
// not counted, and the triggers are back afterwards for every other change
// on the same connection (raw inserts, upload marks, raw pulls, deletes).
TEST_F(StoreTest, BatchInsertCountsItsRowsOnceAndLeavesTriggersOn) {
  auto uuid_event = [](const char* action, const char* ts, const char* uuid) {
    EventRecord r = MakeEvent("network_flow", action, ts);
    r.sysext_event_uuid = uuid;
    return r;
  };
  int inserted = -1;
  ASSERT_EQ(store_.InsertEventBatch({uuid_event("denied", "2026-03-01T12:00:00Z", "A"),
                                     uuid_event("logged", "2026-03-01T12:00:30Z", "B"),
                                     uuid_event("denied", "2026-03-01T12:00:40Z", "A"),
                                     uuid_event("logged", "2026-03-01T12:01:00Z", "C")},
                                    &inserted),
            0);
  EXPECT_EQ(inserted, 3);
  ExpectCountsMatchTable(store_);
  ASSERT_EQ(store_.InsertEventBatch({uuid_event("logged", "2026-03-01T12:00:00Z", "B")}, &inserted), 0);
  EXPECT_EQ(inserted, 0);
  ExpectCountsMatchTable(store_);

  // Every other writer still goes through the triggers.
  BulkInsert(store_, 5, "denied");
  ASSERT_EQ(store_.MarkEventsUploaded({1, 2}), 0);
  ASSERT_EQ(store_.MarkEventTerminal(4), 0);
  ExpectCountsMatchTable(store_);
  bool accepted = false;
  int64_t marked = 0;
  ASSERT_EQ(Exec(store_, "UPDATE event SET uploaded = 3"), SQLITE_OK);
  ASSERT_EQ(store_.AcceptRawPull("P", "2026", "2027", 99, accepted, marked, 3), 0);
  EXPECT_EQ(marked, 3);
  ExpectCountsMatchTable(store_);
  ASSERT_EQ(Exec(store_, "DELETE FROM event WHERE id % 2 = 0"), SQLITE_OK);
  ExpectCountsMatchTable(store_);
}

// The batch insert keeps its statements from batch to batch and leaves the
// triggers off between batches: someone else's trigger added meanwhile
// still fires on its rows (here refusing one, which fails the batch), the
// kept statements serve the batches after the failure, and once the trigger
// is gone the batches count their own rows again.
TEST_F(StoreTest, BatchInsertKeepsItsStatementsAcrossFailuresAndOthersTriggers) {
  const auto batch = [](const char* first_path, int n) {
    std::vector<EventRecord> rows;
    for (int i = 0; i < n; ++i) {
      EventRecord r = MakeEvent("file_logged", i % 3 ? "logged" : "denied", "2026-03-01T12:00:30Z");
      r.target_path = i == 0 ? first_path : "/ok/" + std::to_string(i);
      rows.push_back(r);
    }
    return rows;
  };
  int inserted = -1;
  ASSERT_EQ(store_.InsertEventBatch(batch("/ok", 40), &inserted), 0);  // 32 to one statement, 8 one by one
  ASSERT_EQ(inserted, 40);
  ASSERT_EQ(Exec(store_, "CREATE TRIGGER refuse_bad BEFORE INSERT ON event WHEN NEW.target_path = '/bad'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  EXPECT_NE(store_.InsertEventBatch(batch("/bad", 40), &inserted), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 40);
  ASSERT_EQ(store_.InsertEventBatch(batch("/ok", 40), &inserted), 0);
  EXPECT_EQ(inserted, 40);
  ExpectCountsMatchTable(store_);
  ASSERT_EQ(Exec(store_, "DROP TRIGGER refuse_bad"), SQLITE_OK);
  ASSERT_EQ(store_.InsertEventBatch(batch("/bad", 40), &inserted), 0);
  EXPECT_EQ(inserted, 40);
  ASSERT_EQ(store_.InsertEventBatch(batch("/ok", 5), &inserted), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event"), 125);
  ExpectCountsMatchTable(store_);
}

TEST_F(StoreTest, WalkingRowCapLeavesTheRowsTheSortedOneLeft) {
  struct Case {
    int64_t cap, slack, reserve;
  };
  // Default-like shares, a reserve above the priority rows, no reserve, a
  // reserve at the cap, a cap of 0 and one the table is already under.
  const Case cases[] = {{400, 50, 20}, {400, 50, 300}, {300, 0, 0}, {200, 10, 200}, {0, 0, 0}, {900, 10, 5}};
  unsigned seed = 7;
  for (const Case& c : cases) {
    TempDir dir;
    DidizodeConfig walked, sorted;
    ASSERT_EQ(walked.Init(dir.path() + "/walked.db"), 0);
    ASSERT_EQ(sorted.Init(dir.path() + "/sorted.db"), 0);
    InsertMix(walked, 800, seed);
    InsertMix(sorted, 800, seed);
    ++seed;
    int64_t deleted = -1;
    ASSERT_EQ(walked.PurgeOldestEvents(c.cap, c.slack, c.reserve, deleted), 0);
    EXPECT_EQ(deleted, SortedPurge(sorted, c.cap, c.slack, c.reserve)) << c.cap << "/" << c.slack << "/" << c.reserve;
    EXPECT_EQ(SurvivingPids(walked), SurvivingPids(sorted)) << c.cap << "/" << c.slack << "/" << c.reserve;
    ExpectCountsMatchTable(walked);
  }
}

// A count kept beside the table is never trusted to delete: whoever made
// it wrong (another process while the store is open, anyone while it is
// closed, even this connection), the row cap removes nothing on its word,
// and every count is rebuilt from the rows.
TEST(StoreCounts, AWrongCountRemovesNothingAndIsCountedAgain) {
  const char* const edits[] = {
      "UPDATE event_tally SET total = total + 1000000000",
      "UPDATE event_tally SET priority = priority + 50000",
      "DELETE FROM event_tally",
      "UPDATE event_minute_count SET n = n + 5000 WHERE action = 'denied'",
      "UPDATE event_time_count SET n = n + 7 WHERE action = 'logged'",
  };
  // Over the cap, with more denials than their reserve: the purge thins
  // the denials and must do exactly what it does on counts no one touched.
  const auto fill = [](DidizodeConfig& store) {
    BulkInsert(store, 300, "denied");
    BulkInsert(store, 200, "logged");
  };
  const auto purge = [](DidizodeConfig& store, int64_t& deleted) {
    return store.PurgeOldestEvents(450, 10, 200, deleted);
  };
  int64_t untouched_deleted = 0, untouched_denied = 0;
  {
    TempDir dir;
    DidizodeConfig untouched;
    ASSERT_EQ(untouched.Init(dir.path() + "/untouched.db"), 0);
    fill(untouched);
    ASSERT_EQ(purge(untouched, untouched_deleted), 0);
    untouched_denied = QueryInt(untouched, "SELECT COUNT(*) FROM event WHERE action = 'denied'");
    ASSERT_GT(untouched_deleted, 0);
    ASSERT_GT(untouched_denied, 0);
  }
  enum class Who { kOtherProcessWhileOpen, kAnyoneWhileClosed, kThisConnection };
  for (const Who who : {Who::kOtherProcessWhileOpen, Who::kAnyoneWhileClosed, Who::kThisConnection}) {
    for (const char* edit : edits) {
      SCOPED_TRACE(std::string(edit) + " by " + std::to_string(static_cast<int>(who)));
      TempDir dir;
      const std::string path = dir.path() + "/orvane.db";
      auto store = std::make_unique<DidizodeConfig>();
      ASSERT_EQ(store->Init(path), 0);
      fill(*store);
      const auto outside = [&] {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);
        EXPECT_EQ(sqlite3_exec(other, edit, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
      };
      if (who == Who::kOtherProcessWhileOpen) {
        outside();
      } else if (who == Who::kAnyoneWhileClosed) {
        store.reset();
        outside();
        store = std::make_unique<DidizodeConfig>();
        ASSERT_EQ(store->Init(path), 0);
      } else if (std::string(edit).find("event_tally") == std::string::npos) {
        continue;  // on its own connection only the tally's plausibility shows
      } else {
        ASSERT_EQ(Exec(*store, edit), SQLITE_OK);
      }
      int64_t deleted = -1;
      ASSERT_EQ(purge(*store, deleted), 0);
      EXPECT_EQ(deleted, untouched_deleted);
      EXPECT_EQ(QueryInt(*store, "SELECT COUNT(*) FROM event"), 500 - untouched_deleted);
      EXPECT_EQ(store->CountActionSince("denied", ""), untouched_denied);
      ExpectCountsMatchTable(*store);
    }
  }
}

TEST(StoreCounts, ExistingStoreGainsCountsOnceAndKeepsThemAcrossRestarts) {
  TempDir dir;
  const std::string path = dir.path() + "/existing.db";
  {
    // A store written before the counts existed: its rows are counted when
    // it is next opened.
    DidizodeConfig before;
    ASSERT_EQ(before.Init(path), 0);
    ASSERT_EQ(Exec(before, "DROP TRIGGER event_counts_insert; DROP TRIGGER event_counts_delete;"
                           "DROP TRIGGER event_counts_move; DROP TRIGGER event_counts_priority;"
                           "DROP TRIGGER event_counts_created; DROP TABLE event_created_span;"
                           "DROP TABLE event_minute_count; DROP TABLE event_time_count; DROP TABLE event_tally;"),
              SQLITE_OK);
    InsertMix(before, 300, 3);
  }
  {
    DidizodeConfig reopened;
    ASSERT_EQ(reopened.Init(path), 0);
    ExpectCountsMatchTable(reopened);
    // A lost trigger (an outside edit) is noticed: everything is rebuilt.
    ASSERT_EQ(Exec(reopened, "DROP TRIGGER event_counts_delete; DELETE FROM event WHERE id % 3 = 0;"), SQLITE_OK);
  }
  {
    DidizodeConfig reopened;
    ASSERT_EQ(reopened.Init(path), 0);
    ExpectCountsMatchTable(reopened);
  }
  // An older daemon counted the edge minute, or found old rows, with an
  // index and kept no per-timestamp counts or creation spans: what it wrote
  // is counted afresh on the next open, and its index goes.
  for (const char* index : {"idx_event_action_timestamp ON event(action, timestamp)",
                            "idx_event_created_at ON event(created_at)"}) {
    {
      DidizodeConfig older;
      ASSERT_EQ(older.Init(path), 0);
      ASSERT_EQ(Exec(older, std::string("CREATE INDEX ") + index +
                                ";"
                                "DELETE FROM event_time_count WHERE length(timestamp) % 2 = 0 OR action = 'denied';"
                                "UPDATE event_created_span SET n = n + 1, lo = hi;"),
                SQLITE_OK);
    }
    DidizodeConfig reopened;
    ASSERT_EQ(reopened.Init(path), 0);
    ExpectCountsMatchTable(reopened);
    EXPECT_EQ(QueryInt(reopened, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN"
                                 " ('idx_event_action_timestamp', 'idx_event_created_at')"),
              0)
        << index;
  }
  DidizodeConfig store;
  ASSERT_EQ(store.Init(path), 0);
  ExpectCountsMatchTable(store);

  // The writer starts from the kept total and holds the cap with it.
  EventWriter writer(&store);
  RetentionConfig cfg;
  cfg.max_rows = 250;
  cfg.row_slack = 5;
  writer.SetRetentionConfig(cfg);
  ASSERT_EQ(writer.Start(), 0);
  EXPECT_EQ(writer.StoredRowCount(), 200);
  for (int i = 0; i < 100; ++i) writer.Enqueue(MakeEvent("file_logged", i % 4 ? "logged" : "denied"));
  writer.Flush();
  EXPECT_LE(QueryInt(store, "SELECT COUNT(*) FROM event"), 255);
  EXPECT_EQ(writer.StoredRowCount(), QueryInt(store, "SELECT COUNT(*) FROM event"));
  ExpectCountsMatchTable(store);
}
