#include <sys/stat.h>

#include "store_test_util.h"

using namespace store_test;

namespace {

// Yields only the permission bits, without the file type. A file that cannot be read by stat gives
// 0, so a missing -wal or -shm fails a comparison with 0600 instead of being passed over.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace

TEST_F(StoreTest, NewFileHasPragmasModesIndexesSeedRowsAndGeneration) {
  EXPECT_EQ(QueryText(store_, "PRAGMA journal_mode"), "wal");
  // SQLite reports 2 for incremental auto-vacuum, the mode in which free pages stay in the file
  // until a vacuum step is asked for.
  EXPECT_EQ(QueryInt(store_, "PRAGMA auto_vacuum"), 2);
  // Force the -wal and -shm files into existence with a write.
  ASSERT_EQ(store_.SetConfig("device_uid", "dev-1"), 0);
  EXPECT_EQ(ModeOf(db_path_), 0600u);
  EXPECT_EQ(ModeOf(db_path_ + "-wal"), 0600u);
  EXPECT_EQ(ModeOf(db_path_ + "-shm"), 0600u);
  for (const char* index : {"idx_event_upload_moved", "idx_event_owner", "idx_event_significant",
                            "idx_event_sysext_uuid", "idx_event_rollup_uid", "idx_rollup_uploaded"}) {
    EXPECT_EQ(QueryInt(store_, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='") +
                                   index + "'"),
              1)
        << index;
  }
  // The creation spans, the per-timestamp counts and the floors of pending
  // and local-only rows stand in for these.
  EXPECT_EQ(QueryInt(store_, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_event_created_at',"
                             " 'idx_event_action_timestamp', 'idx_event_uploaded', 'idx_event_upload_state')"),
            0);
  EXPECT_EQ(QueryText(store_, "SELECT active FROM break_glass WHERE id=1"), "0");
  EXPECT_EQ(QueryInt(store_, "SELECT version FROM schema_version"), 1);
  std::string gen;
  ASSERT_EQ(store_.GetConfig("db_generation", gen), 0);
  EXPECT_EQ(gen.size(), 36u);
  EXPECT_EQ(store_.db_generation(), gen);
}

// With a umask of 0 nothing is masked off, so 0600 can only come from the store itself. The write
// happens before the umask is put back, so that the companions are also created under it.
TEST(StoreSchema, FileIsPrivateEvenUnderPermissiveUmask) {
  TempDir dir;
  const mode_t old = umask(0);
  DidizodeConfig store;
  const int rc = store.Init(dir.path() + "/x.db");
  store.SetConfig("k", "v");
  // The umask belongs to the whole process and a failed ASSERT returns at once, so it is restored
  // before the first one; otherwise later tests would run with it still at 0.
  umask(old);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ModeOf(dir.path() + "/x.db"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() + "/x.db-wal"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() + "/x.db-shm"), 0600u);
}

TEST(StoreSchema, WiderFilesOfAnOlderInstallationAreNarrowed) {
  TempDir dir;
  const std::string path = dir.path() + "/wide.db";
  {
    DidizodeConfig first;
    ASSERT_EQ(first.Init(path), 0);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    testsupport::WriteFileText(path + suffix, testsupport::ReadFileText(path + suffix));  // an empty companion when absent
    // The mode is set explicitly because the one a rewritten file ends up with could depend on the
    // umask.
    ASSERT_EQ(chmod((path + suffix).c_str(), 0644), 0) << suffix;
  }
  DidizodeConfig store;
  ASSERT_EQ(store.Init(path), 0);
  EXPECT_EQ(store.SetConfig("k", "v"), 0);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(ModeOf(path + suffix), 0600u) << suffix;
}

TEST(StoreSchema, OldFileGainsMissingColumnsInOrderAndKeepsRowsAndGeneration) {
  TempDir dir;
  const std::string path = dir.path() + "/old.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // This event table ends at source, and break_glass has neither a minutes column nor a row, so
    // whatever the checks below find of these was added by Init.
    const char* old_schema =
        "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO config VALUES ('db_generation', 'gen-kept-0000000000000000000000000000');"
        "CREATE TABLE event (id INTEGER PRIMARY KEY AUTOINCREMENT, event_type TEXT NOT NULL, timestamp TEXT NOT NULL,"
        " pid INTEGER, ppid INTEGER, uid INTEGER, parent_path TEXT, target_path TEXT, target_sha256 TEXT,"
        " access_mode TEXT, rule_id INTEGER, action TEXT NOT NULL, working_mode INTEGER NOT NULL,"
        " uploaded INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')),"
        " source TEXT NOT NULL DEFAULT '');"
        "INSERT INTO event (event_type, timestamp, action, working_mode) VALUES ('file_logged','t','logged',1);"
        "CREATE TABLE break_glass (id INTEGER PRIMARY KEY CHECK (id = 1), active INTEGER NOT NULL DEFAULT 0,"
        " activated_at TEXT, activated_by TEXT);";
    ASSERT_EQ(sqlite3_exec(db, old_schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  DidizodeConfig store;
  ASSERT_EQ(store.Init(path), 0);
  EXPECT_EQ(store.db_generation(), "gen-kept-0000000000000000000000000000");
  // Columns added after `source`, in the documented order.
  std::vector<std::string> cols;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(store.RawHandleForTest(), "SELECT name FROM pragma_table_info('event')", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) cols.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  // Starts with source, the last column of the old table, so the match also shows that the 13 new
  // columns follow it directly.
  const std::vector<std::string> tail = {"source",         "secondary_path",    "argv_chain",         "matched_rule_id",
                                         "ancestor_chain", "event_uid",         "rollup_uid",         "owner_sid",
                                         "repeat_count",   "last_seen",         "remote_host",        "sysext_event_uuid",
                                         "attribution_source", "flow_identifier"};
  // Without enough columns, cols.end() - tail.size() would point before the start of the vector.
  ASSERT_GE(cols.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(cols.end() - tail.size(), cols.end()), tail);
  EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event"), 1);
  // The old row was inserted without a repeat_count; it must read as one occurrence, not as zero
  // or null.
  EXPECT_EQ(QueryInt(store, "SELECT repeat_count FROM event"), 1);
  EXPECT_EQ(QueryInt(store, "SELECT minutes FROM break_glass WHERE id=1"), 0);
}

// Counts answer -1 when closed, so that a closed store cannot be taken for one with nothing
// pending.
TEST(StoreSchema, MemoryDatabaseWorksAndClosedStoreRefuses) {
  DidizodeConfig store;
  ASSERT_EQ(store.Init(":memory:"), 0);
  EXPECT_EQ(store.SetConfig("a", "1"), 0);
  store.Close();
  std::string value = "unchanged";
  EXPECT_EQ(store.GetConfig("a", value), DidizodeConfig::kNotOpen);
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(store.InsertEvent(MakeEvent()), DidizodeConfig::kNotOpen);
  EXPECT_EQ(store.MarkEventTerminal(1), -1);
  EXPECT_EQ(store.PendingEventCount(), -1);
  EXPECT_EQ(store.PendingRollupCount(), -1);
  EXPECT_EQ(store.CountEvents({}), -1);
  std::vector<std::pair<std::string, int64_t>> paths;
  // Starts at a value other than 0 to show that the call resets the total even though the store is
  // closed.
  int64_t total = 7;
  EXPECT_EQ(store.AggregateNoisePaths({}, paths, total, false, {}), 0);
  EXPECT_EQ(total, 0);
}

TEST_F(StoreTest, ConfigAndCachedPolicyRoundTrip) {
  std::string value = "keep";
  // A missing key is no error: the call returns 0 and leaves the caller's value alone, so a
  // default can be set beforehand.
  EXPECT_EQ(store_.GetConfig("missing", value), 0);
  EXPECT_EQ(value, "keep");
  ASSERT_EQ(store_.SetConfig("device_uid", "a"), 0);
  ASSERT_EQ(store_.SetConfig("device_uid", "b"), 0);
  ASSERT_EQ(store_.GetConfig("device_uid", value), 0);
  EXPECT_EQ(value, "b");

  std::string p, f, s, n;
  // Both start out wrong, so the checks below pass only if the load writes them when no policy has
  // been saved.
  bool present = true;
  int32_t version = 9;
  ASSERT_EQ(store_.LoadCachedPolicy(p, f, s, n, present, version), 0);
  EXPECT_FALSE(present);
  EXPECT_EQ(version, 0);

  ASSERT_EQ(store_.SaveCachedPolicy("{\"p\":1}", "{\"f\":1}", "{\"s\":1}", "{\"n\":1}", 3), 0);
  // Empty process and file parts keep the stored ones; network is replaced.
  ASSERT_EQ(store_.SaveCachedPolicy("", "", "{\"s\":2}", "", 4), 0);
  // The result mixes two saves: p and f come from version 3, s and n from version 4, and the
  // version is that of the last save.
  ASSERT_EQ(store_.LoadCachedPolicy(p, f, s, n, present, version), 0);
  EXPECT_EQ(p, "{\"p\":1}");
  EXPECT_EQ(f, "{\"f\":1}");
  EXPECT_EQ(s, "{\"s\":2}");
  EXPECT_EQ(n, "");
  EXPECT_TRUE(present);
  EXPECT_EQ(version, 4);

  std::string json;
  // The version still holds 4 from the policy, so reading 0 shows that the override keeps its own.
  ASSERT_EQ(store_.LoadCachedOverride(json, version), 0);
  EXPECT_EQ(version, 0);
  ASSERT_EQ(store_.SaveCachedOverride("{\"o\":1}", 5), 0);
  ASSERT_EQ(store_.LoadCachedOverride(json, version), 0);
  EXPECT_EQ(json, "{\"o\":1}");
  EXPECT_EQ(version, 5);
}

// Init alone only reports such a file; moving it aside is left to OpenEventStore. The bytes must
// therefore survive the refusal, or there would be nothing intact to keep.
TEST(StoreSchema, NotADatabaseIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.path() + "/garbage.db";
  const std::string junk(8192, 'x');
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
  }
  DidizodeConfig store;
  EXPECT_EQ(store.Init(path), SQLITE_NOTADB);
  EXPECT_FALSE(store.IsOpen());
  FILE* f = fopen(path.c_str(), "rb");
  std::string back(8192, '\0');
  ASSERT_EQ(fread(back.data(), 1, back.size(), f), back.size());
  fclose(f);
  EXPECT_EQ(back, junk);
  EXPECT_NE(store.Init(dir.path() + "/missing/dir/x.db"), 0);
}
