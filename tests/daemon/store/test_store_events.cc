#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store_test_util.h"

using namespace store_test;

TEST(EventRecord, DefaultsLocalSourceAndTruncation) {
  EventRecord r;
  EXPECT_EQ(r.id, 0);
  EXPECT_EQ(r.repeat_count, 1);

  struct Case {
    const char* source;
    bool local;
  };
  for (const Case& c : {Case{"local", false}, Case{"Local_deny", false}, Case{"org_deny", false}, Case{"local_", true},
                        Case{"local_deny", true}}) {
    EXPECT_EQ(IsLocalSource(c.source), c.local) << c.source;
  }

  EventRecord t;
  t.parent_path = std::string(4096, 'a');
  t.target_path = std::string(4097, 'b');
  // Bytes 4083..4085 are one three-byte character: it is dropped whole.
  t.argv_chain = std::string(4083, 'c') + "\xE2\x82\xAC" + std::string(100, 'd');
  t.matched_rule_id = std::string(10240, 'r');
  EXPECT_TRUE(EventNeedsTruncation(t));
  TruncateEventFields(t);
  EXPECT_EQ(t.matched_rule_id, std::string(4085, 'r') + "[TRUNCATED]");
  EXPECT_EQ(t.parent_path.size(), 4096u);
  EXPECT_EQ(t.target_path, std::string(4085, 'b') + "[TRUNCATED]");
  EXPECT_EQ(t.argv_chain, std::string(4083, 'c') + "[TRUNCATED]");
}

TEST_F(StoreTest, DefaultRecordStoresGeneratedUidAndNulls) {
  int64_t id = 0;
  bool inserted = false;
  EventRecord r;
  r.event_type = "agent_started";
  r.timestamp = "2026-01-01T00:00:00Z";
  r.action = "logged";
  r.repeat_count = -3;
  ASSERT_EQ(store_.InsertEvent(r, &inserted, &id), 0);
  EXPECT_TRUE(inserted);
  EXPECT_GT(id, 0);
  EXPECT_TRUE(r.event_uid.empty());  // caller's record untouched
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE target_sha256 IS NULL AND access_mode IS NULL AND "
                             "sysext_event_uuid IS NULL AND repeat_count = 1"),
            1);
  std::vector<EventRecord> rows;
  ASSERT_EQ(store_.GetRecentEvents(10, rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].event_uid.size(), 36u);
  EXPECT_EQ(rows[0].id, id);
}

TEST_F(StoreTest, SysextUuidDedupeReportsFirstId) {
  EventRecord r = MakeEvent("network_deny", "denied");
  r.sysext_event_uuid = "F1";
  int64_t first = 0, second = 0;
  bool inserted = false;
  ASSERT_EQ(store_.InsertEvent(r, &inserted, &first), 0);
  EXPECT_TRUE(inserted);
  ASSERT_EQ(store_.InsertEvent(r, &inserted, &second), 0);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(second, first);

  // A batch with two copies of a new uuid stores one row and reports equal ids.
  EventRecord b = r;
  b.sysext_event_uuid = "F2";
  int count = 0;
  std::vector<int64_t> ids;
  ASSERT_EQ(store_.InsertEventBatch({b, b}, &count, &ids), 0);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);

  // Empty uuids are not deduplicated.
  ASSERT_EQ(store_.InsertEvent(MakeEvent()), 0);
  ASSERT_EQ(store_.InsertEvent(MakeEvent()), 0);
  int64_t total = 0;
  ASSERT_EQ(store_.TotalEventCount(total), 0);
  EXPECT_EQ(total, 4);
}

// Records that can neither collide nor need cutting are stored several to
// a statement; the rest one by one. Each record's id must still name its
// own row, in the order given, whichever way it went.
TEST_F(StoreTest, BatchIdsNameEachRecordsRow) {
  std::vector<EventRecord> batch;
  for (int i = 0; i < 150; ++i) {
    EventRecord r = MakeEvent();
    r.target_path = "/p/" + std::to_string(i);
    if (i % 3 == 0) r.event_uid = "uid-" + std::to_string(i);
    if (i % 40 == 0) r.sysext_event_uuid = "S" + std::to_string(i);
    batch.push_back(r);
  }
  batch[100].sysext_event_uuid = "S40";            // a copy of record 40
  batch[77].target_path = std::string(5000, 'x');  // cut to fit
  int count = 0;
  std::vector<int64_t> ids;
  ASSERT_EQ(store_.InsertEventBatch(batch, &count, &ids), 0);
  EXPECT_EQ(count, 149);
  ASSERT_EQ(ids.size(), batch.size());
  EXPECT_EQ(ids[100], ids[40]);
  int64_t previous = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i == 100) continue;
    EXPECT_GT(ids[i], previous) << i;
    previous = ids[i];
    const std::string path = QueryText(store_, "SELECT target_path FROM event WHERE id = " + std::to_string(ids[i]));
    EventRecord stored = batch[i];
    TruncateEventFields(stored);
    EXPECT_EQ(path, stored.target_path) << i;
    const std::string uid = QueryText(store_, "SELECT event_uid FROM event WHERE id = " + std::to_string(ids[i]));
    if (i % 3 == 0) {
      EXPECT_EQ(uid, batch[i].event_uid) << i;
    } else {
      EXPECT_EQ(uid.size(), 36u) << i;
    }
  }
  // Every generated uid is the row's own.
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(DISTINCT event_uid) FROM event"), 149);
}

TEST_F(StoreTest, FailingBatchStoresNothing) {
  ASSERT_EQ(Exec(store_, "CREATE TRIGGER refuse BEFORE INSERT ON event WHEN NEW.event_type = 'bad'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            SQLITE_OK);
  std::vector<EventRecord> batch(5, MakeEvent());
  batch[3].event_type = "bad";
  int count = 9;
  std::vector<int64_t> ids = {1};
  EXPECT_NE(store_.InsertEventBatch(batch, &count, &ids), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(ids.empty());
  int64_t total = -1;
  ASSERT_EQ(store_.TotalEventCount(total), 0);
  EXPECT_EQ(total, 0);
  // The connection is usable afterwards (no open transaction left).
  EXPECT_EQ(store_.InsertEvent(MakeEvent()), 0);
}

// A page and its total come from one read: with events stored all the
// while, a total within the page's limit is exactly the rows listed (two
// reads would count rows stored between them, and say more follow). Each
// kind of count answers as the two single reads do on a quiet store.
TEST_F(StoreTest, APageAndItsTotalAreOneRead) {
  for (int i = 0; i < 6; ++i) ASSERT_EQ(store_.InsertEvent(MakeEvent(i % 2 ? "file_denied" : "file_logged",
                                                                     i % 2 ? "denied" : "logged")),
                                        0);
  DidizodeConfig::EventFilter plain, denied, search;
  denied.action = "denied";  // read from the kept counts
  search.search = "file_denied";
  for (const auto& [filter, offset] : {std::pair{plain, 0}, std::pair{denied, 1}, std::pair{search, 0},
                                       std::pair{plain, 50}}) {
    std::vector<EventRecord> rows, one_by_one;
    int32_t total = -1;
    ASSERT_EQ(store_.QueryEventsCounted(4, offset, filter, rows, total), 0);
    ASSERT_EQ(store_.QueryEvents(4, offset, filter, one_by_one), 0);
    EXPECT_EQ(total, store_.CountEvents(filter));
    ASSERT_EQ(rows.size(), one_by_one.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, one_by_one[i].id);
  }

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) store_.InsertEvent(MakeEvent());
  });
  for (int i = 0; i < 300; ++i) {
    std::vector<EventRecord> rows;
    int32_t total = -1;
    ASSERT_EQ(store_.QueryEventsCounted(500, 0, plain, rows, total), 0);
    if (total > 500) break;
    ASSERT_EQ(static_cast<size_t>(total), rows.size()) << "read " << i;
  }
  stop.store(true);
  writer.join();
  // No transaction is left open.
  EXPECT_EQ(store_.InsertEvent(MakeEvent()), 0);
}

TEST_F(StoreTest, QueryFiltersSearchEscapingAndCounts) {
  auto add = [&](const std::string& type, const std::string& action, const std::string& path, const std::string& source,
                 int32_t rule_id, const std::string& ts) {
    EventRecord r = MakeEvent(type, action, ts);
    r.target_path = path;
    r.source = source;
    r.rule_id = rule_id;
    ASSERT_EQ(store_.InsertEvent(r), 0);
  };
  add("file_denied", "denied", "/tmp/100%_sure", "local_deny", 5, "2026-01-01T00:00:01Z");
  add("file_logged", "logged", "/tmp/100xxsure", "org_allow", 0, "2026-01-01T00:00:02Z");
  add("file_logged", "logged", "/TMP/100%_SURE/b", "org_allow", 7, "2026-01-02T00:00:00Z");
  add("agent_started", "logged", "/x", "", 0, "2026-01-03T00:00:00Z");

  DidizodeConfig::EventFilter search;
  search.search = "100%_sure";
  std::vector<EventRecord> rows;
  ASSERT_EQ(store_.QueryEvents(10, 0, search, rows), 0);
  ASSERT_EQ(rows.size(), 2u);  // exact text, any ASCII case; "%" and "_" are literal
  EXPECT_EQ(rows[0].target_path, "/TMP/100%_SURE/b");  // newest first
  EXPECT_EQ(store_.CountEvents(search), 2);

  DidizodeConfig::EventFilter org;
  org.source_prefix = "org_";
  EXPECT_EQ(store_.CountEvents(org), 2);
  DidizodeConfig::EventFilter since;
  since.since = "2026-01-02T00:00:00Z";
  EXPECT_EQ(store_.CountEvents(since), 2);
  DidizodeConfig::EventFilter significant;
  significant.significant = true;
  EXPECT_EQ(store_.CountEvents(significant), 2);  // denied + matched rule; not the agent start
  DidizodeConfig::EventFilter before;
  before.before_id = 3;
  ASSERT_EQ(store_.QueryEvents(10, 0, before, rows), 0);
  EXPECT_EQ(rows.size(), 2u);
}

TEST_F(StoreTest, CursorEnvelopeClampsAndSurvivesClear) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(store_.InsertEvent(MakeEvent()), 0);
  std::vector<EventRecord> rows;
  DidizodeConfig::EventSyncEnvelope env;
  ASSERT_EQ(store_.QueryEventsAfterId(0, 0, rows, env), 0);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(env.min_available_id, 1);
  EXPECT_EQ(env.max_allocated_id, 3);
  EXPECT_EQ(env.db_generation, store_.db_generation());
  int64_t deleted = 0;
  ASSERT_EQ(store_.DeleteAllEvents(deleted), 0);
  EXPECT_EQ(deleted, 3);
  ASSERT_EQ(store_.QueryEventsAfterId(0, 10000, rows, env), 0);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(env.min_available_id, 0);
  EXPECT_EQ(env.max_allocated_id, 3);
  int64_t id = 0;
  ASSERT_EQ(store_.InsertEvent(MakeEvent(), nullptr, &id), 0);
  EXPECT_EQ(id, 4);
}

TEST_F(StoreTest, PendingSelectionRollupHoldAndMarks) {
  const int64_t now = 1767225600;  // 2026-01-01T00:00:00Z
  auto add = [&](const std::string& action, const std::string& ts) {
    int64_t id = 0;
    EXPECT_EQ(store_.InsertEvent(MakeEvent("file_logged", action, ts), nullptr, &id), 0);
    return id;
  };
  const int64_t held = add("logged", "2025-12-31T23:59:30Z");     // now - 30 s
  const int64_t old = add("logged", "2025-12-31T23:58:50Z");      // now - 70 s
  const int64_t denied = add("denied", "2026-01-01T00:00:00Z");   // never held
  const int64_t future = add("logged", "2026-01-04T00:00:00Z");   // beyond 48 h
  std::vector<EventRecord> rows;
  ASSERT_EQ(store_.GetPendingEventsWithRollupHold(100, now, rows), 0);
  std::vector<int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{old, denied, future}));
  (void)held;

  ASSERT_EQ(store_.MarkEventsUploaded({old}), 0);
  EXPECT_EQ(store_.MarkEventTerminal(denied), 0);
  EXPECT_EQ(store_.PendingEventCount(), 2);
  ASSERT_EQ(store_.GetPendingEvents(100, rows), 0);
  EXPECT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_EQ(r.uploaded, 0);  // never read back
}

TEST_F(StoreTest, RollupFlushExemplarHoldTerminalAndRawPull) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    int64_t id = 0;
    ASSERT_EQ(store_.InsertEvent(MakeEvent("file_logged", "logged", "2026-01-01T00:00:1" + std::to_string(i) + "Z"),
                                 nullptr, &id),
              0);
    ids.push_back(id);
  }
  RollupPlan plan;
  plan.rollup.rollup_uid = "R1";
  plan.rollup.window_start = "2026-01-01T00:00:00Z";
  plan.rollup.window_end = "2026-01-01T00:01:00Z";
  plan.rollup.event_type = "file_logged";
  plan.rollup.action = "logged";
  plan.rollup.count = 4;
  plan.rollup.first_seen = plan.rollup.last_seen = "2026-01-01T00:00:10Z";
  plan.exemplar_ids = {ids[0]};
  plan.covered_ids = {ids[1], ids[2], ids[3]};
  ASSERT_EQ(store_.FlushRollupPlan(plan), 0);

  std::vector<EventRecord> rows;
  ASSERT_EQ(store_.GetPendingEvents(100, rows), 0);
  ASSERT_EQ(rows.size(), 1u);  // the exemplar waits for its roll-up
  EXPECT_EQ(rows[0].id, ids[4]);
  std::vector<RollupRecord> rollups;
  ASSERT_EQ(store_.GetPendingRollups(10, rollups), 0);
  ASSERT_EQ(rollups.size(), 1u);
  EXPECT_EQ(store_.PendingRollupCount(), 1);

  // Raw pull marks covered rows for replay, once.
  bool accepted = false;
  int64_t marked = 0;
  ASSERT_EQ(store_.AcceptRawPull("P1", "2026-01-01T00:00:00Z", "2026-01-01T00:00:11Z", 99, accepted, marked, 10), 0);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(marked, 1);
  ASSERT_EQ(store_.AcceptRawPull("P1", "2026-01-01T00:00:00Z", "2026-01-01T00:01:00Z", 99, accepted, marked, 10), 0);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(marked, 0);

  // Rejected for good: rows back to plain pending, replay rows keep replay.
  ASSERT_EQ(store_.MarkRollupTerminal("R1"), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT uploaded FROM rollup WHERE rollup_uid='R1'"), 4);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE uploaded=0 AND rollup_uid=''"), 4);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE uploaded=5 AND rollup_uid=''"), 1);

  // A plan one of whose rows was purged is stored not at all.
  RollupPlan stale = plan;
  stale.rollup.rollup_uid = "R2";
  stale.covered_ids = {ids[2], 999999};
  EXPECT_EQ(store_.FlushRollupPlan(stale), 1);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM rollup WHERE rollup_uid='R2'"), 0);
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM event WHERE rollup_uid='R2'"), 0);

  int64_t changed = 0;
  ASSERT_EQ(store_.RevertReplayRows(changed), 0);
  EXPECT_EQ(changed, 1);
  std::vector<DidizodeConfig::RawPullRecord> pulls;
  ASSERT_EQ(store_.SetRawPullStatus("P1", "done"), 0);
  ASSERT_EQ(store_.GetRawPulls(pulls), 0);
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0].status, "done");
  int64_t purged = 0;
  ASSERT_EQ(store_.PurgeStaleRawPulls(pulls[0].expires_at + 604801, purged), 0);
  EXPECT_EQ(purged, 1);
}

// Pending rows are walked by id from a floor that only moves up as rows
// leave the pending state. Every way a row can become pending again below
// it (our own updates, an outside sqlite3, an older daemon's file) must
// still put the row in front of the uploader, the roll-ups and the row cap.
TEST(StorePendingFloor, RowsPendingAgainBelowTheFloorAreFound) {
  struct Case {
    const char* name;
    std::function<void(DidizodeConfig&)> set_back;  // leaves row 3 pending
  };
  const auto raw = [](const char* sql) { return [sql](DidizodeConfig& s) { ASSERT_EQ(Exec(s, sql), SQLITE_OK); }; };
  const Case cases[] = {
      {"roll-up rejected for good",
       [](DidizodeConfig& s) {
         ASSERT_EQ(Exec(s, "UPDATE event SET uploaded = 3, rollup_uid = 'R1' WHERE id = 3"), SQLITE_OK);
         ASSERT_EQ(Exec(s, "INSERT INTO rollup (rollup_uid, window_start, window_end, event_type, action, count,"
                           " first_seen, last_seen) VALUES ('R1', 'a', 'b', 'file_logged', 'logged', 1, 'a', 'b')"),
                   SQLITE_OK);
         ASSERT_EQ(s.MarkRollupTerminal("R1"), 0);
       }},
      {"replay reverted",
       [](DidizodeConfig& s) {
         ASSERT_EQ(Exec(s, "UPDATE event SET uploaded = 5 WHERE id = 3"), SQLITE_OK);
         int64_t changed = 0;
         ASSERT_EQ(s.RevertReplayRows(changed), 0);
         ASSERT_EQ(changed, 1);
       }},
      {"outside update", raw("UPDATE event SET uploaded = 0 WHERE id = 3")},
      {"outside insert with a chosen id",
       raw("DELETE FROM event WHERE id = 3;"
           "INSERT INTO event (id, event_type, timestamp, action, working_mode) VALUES"
           " (3, 'file_logged', '2026-01-01T00:00:00Z', 'logged', 1)")},
      {"outside update of the id", raw("DELETE FROM event WHERE id = 3; UPDATE event SET id = 3 WHERE id = 10")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DidizodeConfig store;
    ASSERT_EQ(store.Init(dir.path() + "/s.db"), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(store.InsertEvent(MakeEvent(), nullptr, nullptr), 0);
    // Everything but row 10 is sent; the floor moves up to row 10.
    ASSERT_EQ(store.MarkEventsUploaded({1, 2, 3, 4, 5, 6, 7, 8, 9}), 0);
    std::vector<EventRecord> rows;
    ASSERT_EQ(store.GetPendingEvents(100, rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(QueryInt(store, "SELECT lo FROM event_scan_floor WHERE state = 0"), 10);

    c.set_back(store);
    ASSERT_EQ(QueryInt(store, "SELECT uploaded FROM event WHERE id = 3"), 0);
    ASSERT_EQ(store.GetPendingEvents(100, rows), 0);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().id, 3);
    ASSERT_EQ(store.GetRollupEligibleEvents(1767225600 + 60, 100, rows), 0);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().id, 3);
    EXPECT_EQ(store.PendingEventCount(), QueryInt(store, "SELECT COUNT(*) FROM event WHERE uploaded IN (0, 5)"));
    // The row cap takes sent rows first, then the oldest pending one.
    const int64_t sent = QueryInt(store, "SELECT COUNT(*) FROM event WHERE uploaded = 1");
    const int64_t total = QueryInt(store, "SELECT COUNT(*) FROM event");
    int64_t deleted = 0;
    ASSERT_EQ(store.PurgeOldestEvents(total - sent - 1, 0, 0, deleted), 0);
    EXPECT_EQ(deleted, sent + 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event WHERE id = 3"), 0);
  }
}

// Local-only rows are walked from their own floor by the row cap, which
// takes them before sent rows. A row that becomes local-only below the floor
// behind the store's back is still taken first.
TEST(StorePendingFloor, LocalOnlyRowsBelowTheFloorGoBeforeSentOnes) {
  const char* set_back[] = {
      "UPDATE event SET uploaded = 2 WHERE id = 3",
      "DELETE FROM event WHERE id = 3;"
      "INSERT INTO event (id, event_type, timestamp, action, working_mode, uploaded) VALUES"
      " (3, 'file_logged', '2026-01-01T00:00:00Z', 'logged', 1, 2)",
      "DELETE FROM event WHERE id = 3; UPDATE event SET id = 3, uploaded = 2 WHERE id = 9",
  };
  for (const char* sql : set_back) {
    SCOPED_TRACE(sql);
    TempDir dir;
    DidizodeConfig store;
    ASSERT_EQ(store.Init(dir.path() + "/s.db"), 0);
    EventRecord local = MakeEvent();
    local.uploaded = kEventLocalOnly;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(store.InsertEvent(local, nullptr, nullptr), 0);
    ASSERT_EQ(Exec(store, "UPDATE event SET uploaded = 1 WHERE id < 10"), SQLITE_OK);
    // The one local-only row goes first; the floor passes it.
    int64_t deleted = 0;
    ASSERT_EQ(store.PurgeOldestEvents(9, 0, 0, deleted), 0);
    ASSERT_EQ(deleted, 1);
    ASSERT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event WHERE id = 10"), 0);
    EXPECT_EQ(QueryInt(store, "SELECT lo FROM event_scan_floor WHERE state = 2"), 10);

    ASSERT_EQ(Exec(store, sql), SQLITE_OK);
    const int64_t total = QueryInt(store, "SELECT COUNT(*) FROM event");
    ASSERT_EQ(store.PurgeOldestEvents(total - 1, 0, 0, deleted), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event WHERE id = 3"), 0);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event WHERE id = 1"), 1);
  }
}

// A store an older daemon kept: pending and local-only rows indexed, no
// floors. Opening it trades the indexes for floors and keeps every row in
// reach.
TEST(StorePendingFloor, OlderStoreLosesItsPendingIndexAndKeepsItsRows) {
  TempDir dir;
  const std::string path = dir.path() + "/old.db";
  {
    DidizodeConfig store;
    ASSERT_EQ(store.Init(path), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(store.InsertEvent(MakeEvent(), nullptr, nullptr), 0);
    ASSERT_EQ(Exec(store, "DROP TRIGGER event_scan_floor_insert; DROP TRIGGER event_scan_floor_update;"
                          "DROP TABLE event_scan_floor; DROP INDEX idx_event_upload_moved;"
                          "CREATE INDEX idx_event_uploaded ON event(uploaded) WHERE uploaded = 0;"
                          "CREATE INDEX idx_event_upload_state ON event(uploaded DESC) WHERE uploaded <> 0;"
                          "UPDATE event SET uploaded = 1 WHERE id IN (1, 3)"),
              SQLITE_OK);
    store.Close();
  }
  DidizodeConfig store;
  ASSERT_EQ(store.Init(path), 0);
  EXPECT_EQ(QueryText(store, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index'"
                             " AND name LIKE 'idx_event_upload%' ORDER BY name)"),
            "idx_event_upload_moved");
  std::vector<EventRecord> rows;
  ASSERT_EQ(store.GetPendingEvents(100, rows), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 2);
  EXPECT_EQ(rows[1].id, 4);
}

// Ids come from the table's sequence: one set back behind the store's back
// (while it was closed) would put new rows under the floors.
TEST(StorePendingFloor, SequenceSetBackWhileClosedStartsTheFloorsOver) {
  TempDir dir;
  const std::string path = dir.path() + "/seq.db";
  {
    DidizodeConfig store;
    ASSERT_EQ(store.Init(path), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(store.InsertEvent(MakeEvent(), nullptr, nullptr), 0);
    ASSERT_EQ(store.MarkEventsUploaded({1, 2, 3, 4, 5}), 0);
    std::vector<EventRecord> rows;
    ASSERT_EQ(store.GetPendingEvents(100, rows), 0);
    ASSERT_EQ(QueryInt(store, "SELECT lo FROM event_scan_floor WHERE state = 0"), 6);
    ASSERT_EQ(Exec(store, "DELETE FROM event; UPDATE sqlite_sequence SET seq = 0 WHERE name = 'event'"), SQLITE_OK);
  }
  DidizodeConfig store;
  ASSERT_EQ(store.Init(path), 0);
  int inserted = 0;
  ASSERT_EQ(store.InsertEventBatch({MakeEvent(), MakeEvent()}, &inserted), 0);
  std::vector<EventRecord> rows;
  ASSERT_EQ(store.GetPendingEvents(100, rows), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 1);
}

TEST(StoreFlood, Thresholds) {
  EXPECT_TRUE(vantorell::DbFloodDetected(90000, 100000, 3600));
  EXPECT_FALSE(vantorell::DbFloodDetected(89999, 100000, 3600));
  EXPECT_FALSE(vantorell::DbFloodDetected(95000, 100000, 21600));
  EXPECT_FALSE(vantorell::DbFloodDetected(95000, 100000, -1));
  EXPECT_FALSE(vantorell::DbFloodDetected(0, 0, 0));
}

TEST_F(StoreTest, NoiseAggregationWeightsAndFilters) {
  for (int i = 0; i < 3; ++i) {
    EventRecord r = MakeEvent("file_logged");
    r.target_path = i < 2 ? "/a" : "/b";
    r.repeat_count = 4;
    ASSERT_EQ(store_.InsertEvent(r), 0);
  }
  EventRecord attributed = MakeEvent("network_default");
  attributed.target_path = "/c";
  attributed.attribution_source = "walk_incomplete";
  ASSERT_EQ(store_.InsertEvent(attributed), 0);
  std::vector<std::pair<std::string, int64_t>> paths;
  int64_t total = 0;
  DidizodeConfig::NoiseAggregateOptions weighted;
  weighted.weight_by_repeat_count = true;
  ASSERT_EQ(store_.AggregateNoisePaths({"file_logged", "network_default"}, paths, total, true, weighted), 0);
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_EQ(total, 12);
}
