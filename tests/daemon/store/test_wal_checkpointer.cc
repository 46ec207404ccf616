// The event database's write-ahead log is copied back by a thread of its
// own: commits keep going while it works, the log stays bounded, and what
// was committed is all there after the store is closed and opened again.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "daemon/store/wal_checkpointer.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

namespace {

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t CountRows(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

class WalCheckpointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/events.db";
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    if (db_) sqlite3_close(db_);
  }

  // `commits` transactions of 100 rows of about 1 KiB each (~25 pages).
  void Write(int commits) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO t (body) VALUES (printf('%.1000c', 'x'))", -1, &st, nullptr),
              SQLITE_OK);
    for (int c = 0; c < commits; ++c) {
      sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
      for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
      }
      ASSERT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_finalize(st);
  }

  testsupport::TempDir dir_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

TEST_F(WalCheckpointerTest, CopiesTheLogBackOnItsOwnThreadAndKeepsItBounded) {
  WalCheckpointer checkpointer;
  ASSERT_EQ(checkpointer.Start(db_, path_), SQLITE_OK);
  // ~60 MB through a log that is asked back every 1,000 pages (~4 MB).
  Write(600);
  // Asked for at least once; on a starved machine the thread may only get
  // to it after the last commit.
  EXPECT_TRUE(testsupport::PollUntil([&] { return checkpointer.background_runs() > 0; }, std::chrono::seconds(10)));
  // The connection's own automatic checkpoint is off while the thread has
  // the hook: had nothing copied the log back, it would hold all ~15,200
  // pages. A thread starved in the middle of its copy keeps the writer's
  // inline one from running for a while, so the log may run past the
  // inline limit, but never to anything near the whole.
  EXPECT_LT(FileSize(path_ + "-wal"), int64_t{2 * WalCheckpointer::kInlinePages} * 4096);
  checkpointer.Stop();
  sqlite3_close(db_);
  db_ = nullptr;

  sqlite3* again = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &again, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(CountRows(again), 60000);
  sqlite3_close(again);
}

TEST_F(WalCheckpointerTest, StoppingHandsTheCheckpointBackToTheWritingConnection) {
  WalCheckpointer checkpointer;
  ASSERT_EQ(checkpointer.Start(db_, path_), SQLITE_OK);
  checkpointer.Stop();
  checkpointer.Stop();  // a second stop is harmless
  const int64_t runs = checkpointer.background_runs();
  Write(300);
  EXPECT_EQ(checkpointer.background_runs(), runs);
  // SQLite's own checkpoint every 1,000 pages: the log restarts instead of
  // holding all 30 MB.
  EXPECT_LT(FileSize(path_ + "-wal"), int64_t{3000} * 4096);
}

TEST_F(WalCheckpointerTest, AStoreItCannotOpenLeavesTheWriterAsItWas) {
  WalCheckpointer checkpointer;
  EXPECT_NE(checkpointer.Start(db_, dir_.path() + "/missing/events.db"), SQLITE_OK);
  Write(50);
  EXPECT_EQ(checkpointer.background_runs(), 0);
  EXPECT_EQ(CountRows(db_), 5000);
}

}  // namespace
