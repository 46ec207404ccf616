// Opening the event database at daemon start: a file SQLite can no longer
// use is moved aside whole (with its -wal and -shm) and kept byte for byte, a
// fresh store takes its place, and what the damaged copy still yields of the
// settings is carried over; damage met later while the store is in use is
// handled the same way. Anything else that stops the open is refused as
// before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <vector>

#include "daemon/store/database_files.h"
#include "daemon/store/event_store_opening.h"
#include "store_test_util.h"

using namespace store_test;
using testsupport::ReadFileText;
using testsupport::WriteFileText;

namespace {

constexpr int64_t kNow = 1700000000;  // 2023-11-14T22:13:20Z
constexpr const char* kKeptSuffix = ".damaged-20231114T221320Z";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A store as the daemon leaves it: a device id, a retention, a few thousand
// events (so the file spans many pages), closed cleanly.
void MakeStore(const std::string& path) {
  DidizodeConfig store;
  ASSERT_EQ(store.Init(path), 0);
  ASSERT_EQ(store.SetConfig("device_uid", "11111111-2222-4333-8444-555555555555"), 0);
  ASSERT_EQ(store.SetConfig("event_retention_days", "90"), 0);
  BulkInsert(store, 3000);
  store.Close();
}

void Damage(const std::string& path, const std::string& how) {
  std::string bytes = ReadFileText(path);
  if (how == "cut to half") bytes.resize(bytes.size() / 2);
  if (how == "cut to 6000 bytes") bytes.resize(6000);
  if (how == "zeroed header") std::fill(bytes.begin(), bytes.begin() + 100, '\0');
  if (how == "random bytes") {
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
  }
  WriteFileText(path, bytes);
}

}  // namespace

TEST(StoreOpening, DamagedFileIsKeptAsideAndAFreshStoreOpens) {
  for (const char* how : {"cut to half", "cut to 6000 bytes", "zeroed header", "random bytes"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    const std::string path = dir / "orvane.db";
    MakeStore(path);
    Damage(path, how);
    const std::string damaged = ReadFileText(path);

    DidizodeConfig store;
    const vantorell::EventStoreOpening opened = vantorell::OpenEventStore(store, path, kNow);
    ASSERT_EQ(opened.rc, 0) << opened.damage;
    const std::string kept = path + kKeptSuffix;
    EXPECT_EQ(opened.set_aside, kept);
    EXPECT_FALSE(opened.damage.empty());
    EXPECT_FALSE(opened.created);
    EXPECT_EQ(ReadFileText(kept), damaged);

    // The fresh store works and holds none of the old events.
    EXPECT_EQ(QueryText(store, "PRAGMA quick_check"), "ok");
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM event"), 0);
    ASSERT_EQ(store.InsertEvent(MakeEvent()), 0);
    // What the kept copy still yields of the settings comes along; a copy
    // whose pages are gone yields nothing, never a half-read value.
    std::string device;
    ASSERT_EQ(store.GetConfig("device_uid", device), 0);
    if (opened.settings_carried > 0) {
      EXPECT_EQ(device, "11111111-2222-4333-8444-555555555555");
    } else {
      EXPECT_EQ(device, "");
    }
  }
}

// Damage met by an operation while the store is in use (pages written over
// behind its back), whether it reads, writes or deletes: that operation
// fails, the file goes aside whole before the next one runs, and the store
// goes on fresh with the settings the damaged file still yields.
TEST(StoreOpening, DamageMetInUseIsSetAsideAndTheStoreGoesOn) {
  struct Case {
    const char* name;
    std::function<int(DidizodeConfig&)> meet;
  };
  const Case cases[] = {
      {"read", [](DidizodeConfig& store) {
         std::vector<EventRecord> rows;
         return store.QueryEvents(100, 0, {}, rows);
       }},
      {"write", [](DidizodeConfig& store) {
         std::vector<EventRecord> batch(50, MakeEvent());
         return store.InsertEventBatch(batch);
       }},
      {"delete", [](DidizodeConfig& store) {
         int64_t deleted = 0;
         return store.DeleteAllEvents(deleted);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "orvane.db";
    MakeStore(path);
    DidizodeConfig store;
    ASSERT_EQ(vantorell::OpenEventStore(store, path, kNow).rc, 0);
    const std::string generation = store.db_generation();
    // The second half of the file's pages (the newest events and index
    // entries) written over with noise, and the store's cached copies
    // dropped.
    std::string bytes = ReadFileText(path);
    ASSERT_GT(bytes.size(), 64u * 4096);
    std::mt19937 random(5);
    const size_t from = bytes.size() / 2;
    for (size_t i = from; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data() + from, bytes.size() - from, static_cast<off_t>(from)),
              static_cast<ssize_t>(bytes.size() - from));
    ::close(fd);
    store.ReleaseMemory();

    EXPECT_NE(c.meet(store), 0);
    const std::string kept = store.set_aside();
    ASSERT_EQ(kept.rfind(path + ".damaged-", 0), 0u) << kept;
    EXPECT_TRUE(ReadFileText(kept) == bytes) << "the damaged bytes were not kept as they were";
    EXPECT_FALSE(store.damage().empty());
    EXPECT_FALSE(store.in_memory());

    // The next operations find a fresh store that works.
    EXPECT_EQ(c.meet(store), 0);
    std::vector<EventRecord> rows;
    EXPECT_EQ(store.QueryEvents(100, 0, {}, rows), 0);
    ASSERT_EQ(store.InsertEvent(MakeEvent()), 0);
    int64_t deleted = 0;
    EXPECT_EQ(store.DeleteAllEvents(deleted), 0);
    EXPECT_GE(deleted, 1);
    EXPECT_NE(store.db_generation(), generation);
    std::string device, replaced;
    ASSERT_EQ(store.GetConfig("device_uid", device), 0);
    EXPECT_EQ(device, "11111111-2222-4333-8444-555555555555");
    // Later starts know the store replaced a damaged one.
    ASSERT_EQ(store.GetConfig(DidizodeConfig::kReplacedAtKey, replaced), 0);
    EXPECT_FALSE(replaced.empty());
    EXPECT_EQ(QueryText(store, "PRAGMA quick_check"), "ok");
  }
}

// The database and its companions move together, each keeping its bytes:
// a -wal left behind would be replayed into the next store at the path. A
// name already taken (an earlier damage) gets the next number.
TEST(StoreOpening, SetAsideMovesTheDatabaseWithItsCompanions) {
  TempDir dir;
  const std::string path = dir / "orvane.db";
  for (const std::string round : {"1", "2"}) {
    WriteFileText(path, "database " + round);
    WriteFileText(path + "-wal", "log " + round);
    WriteFileText(path + "-shm", "index " + round);
    std::string error;
    const std::string kept = store_files::SetAsideDamaged(path, kNow, &error);
    EXPECT_EQ(kept, path + kKeptSuffix + (round == "1" ? "" : "-2")) << error;
    EXPECT_EQ(ReadFileText(kept), "database " + round);
    EXPECT_EQ(ReadFileText(kept + "-wal"), "log " + round);
    EXPECT_EQ(ReadFileText(kept + "-shm"), "index " + round);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(Exists(path + suffix)) << suffix;
  }
  EXPECT_EQ(ReadFileText(path + kKeptSuffix), "database 1");
}

// What is not damage is left exactly as it is, and the events are kept in
// memory: enforcement never waits for the disk.
TEST(StoreOpening, WhatIsNotDamageIsLeftAloneAndEventsAreKeptInMemory) {
  TempDir dir;
  // A symbolic link at the database: the file may be fine, nothing moves.
  const std::string linked = dir / "linked.db";
  ASSERT_EQ(::symlink((dir / "elsewhere.db").c_str(), linked.c_str()), 0);
  DidizodeConfig store;
  vantorell::EventStoreOpening opened = vantorell::OpenEventStore(store, linked, kNow);
  EXPECT_EQ(opened.rc, 0);
  EXPECT_TRUE(opened.in_memory);
  EXPECT_TRUE(opened.set_aside.empty());
  EXPECT_EQ(opened.settings_carried, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(linked.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(dir / "elsewhere.db"));
  store.Close();
  // A folder that cannot be reached.
  opened = vantorell::OpenEventStore(store, dir / "missing/orvane.db", kNow);
  EXPECT_EQ(opened.rc, 0);
  EXPECT_TRUE(opened.in_memory);
  EXPECT_TRUE(opened.set_aside.empty());
  EXPECT_FALSE(Exists(dir / "missing"));
  store.Close();

  // A new installation, then the same store opened again.
  opened = vantorell::OpenEventStore(store, dir / "new.db", kNow);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_TRUE(opened.created);
  store.Close();
  opened = vantorell::OpenEventStore(store, dir / "new.db", kNow);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_FALSE(opened.created);
}

// An empty database file is a store emptied where an earlier run shows it
// kept one there (a copy set aside, its log or shared-memory file, a file
// the daemon names), set aside and replaced like a damaged one; with none
// of them it is what a first start cut short left, and a new store.
TEST(StoreOpening, AnEmptyFileIsANewStoreOnlyWhereNoEarlierRunShows) {
  struct Case {
    const char* mark;  // beside the database; empty: nothing
    bool damaged;
  };
  const Case cases[] = {
      {"", false},
      {"orvane.db.damaged-20230101T000000Z", true},
      {"orvane.db-wal", true},
      {"orvane.db-shm", true},
      {"event_store_failures.json", true},
      {"unrelated.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    TempDir dir;
    const std::string path = dir / "orvane.db";
    WriteFileText(path, "");
    if (*c.mark) WriteFileText(dir / c.mark, "");
    DidizodeConfig store;
    const vantorell::EventStoreOpening opened =
        vantorell::OpenEventStore(store, path, kNow, {dir / "event_store_failures.json"});
    ASSERT_EQ(opened.rc, 0);
    EXPECT_EQ(opened.existed, c.damaged);
    EXPECT_EQ(opened.created, !c.damaged);
    EXPECT_EQ(!opened.set_aside.empty(), c.damaged) << opened.set_aside;
    EXPECT_EQ(opened.damage.find("empty") != std::string::npos, c.damaged) << opened.damage;
    std::string replaced;
    ASSERT_EQ(store.GetConfig(DidizodeConfig::kReplacedAtKey, replaced), 0);
    EXPECT_EQ(!replaced.empty(), c.damaged);
    EXPECT_EQ(QueryText(store, "PRAGMA quick_check"), "ok");
    ASSERT_EQ(store.InsertEvent(MakeEvent()), 0);
  }
}

// A long or unusual database name gives way to a plain one for the kept
// copy, so the status can carry the name whole.
TEST(StoreOpening, KeptCopyOfAnUnusualNameIsNamedPlainly) {
  TempDir dir;
  const std::string path = dir / (std::string(70, 'n') + ".db");
  WriteFileText(path, std::string(8192, 'x'));
  DidizodeConfig store;
  const vantorell::EventStoreOpening opened = vantorell::OpenEventStore(store, path, kNow);
  ASSERT_EQ(opened.rc, 0);
  EXPECT_EQ(opened.set_aside, dir / (std::string("event-store") + kKeptSuffix));
  EXPECT_TRUE(Exists(opened.set_aside));
}
