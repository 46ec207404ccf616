// Fixtures shared by the store tests: a private temporary folder, an open
// store inside it, and quick record builders.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "daemon/store/didizode_config.h"
#include "daemon/store/event_record.h"
#include "tests/support/files.h"

namespace store_test {

using TempDir = testsupport::TempDir;

inline EventRecord MakeEvent(const std::string& type = "file_logged", const std::string& action = "logged",
                             const std::string& ts = "2026-01-01T00:00:00Z") {
  EventRecord r;
  r.event_type = type;
  r.action = action;
  r.timestamp = ts;
  r.pid = 42;
  r.target_path = "/Users/a/file.txt";
  r.source = "local_deny";
  return r;
}

// Runs one statement on the store's connection and returns the first
// column of the first row as text ("" when none).
inline std::string QueryText(DidizodeConfig& store, const std::string& sql) {
  return store.WithRawHandleForTest([&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  });
}

inline int64_t QueryInt(DidizodeConfig& store, const std::string& sql) {
  const std::string t = QueryText(store, sql);
  return t.empty() ? -1 : std::stoll(t);
}

inline int Exec(DidizodeConfig& store, const std::string& sql) {
  return store.WithRawHandleForTest(
      [&](sqlite3* db) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); });
}

// Inserts `n` rows quickly in one transaction with plain SQL (fixtures for
// purges and benchmarks); `extra` is appended to the column list and values.
inline void BulkInsert(DidizodeConfig& store, int64_t n, const std::string& action = "logged", int uploaded = 0,
                       const std::string& created_at_modifier = "") {
  store.WithRawHandleForTest([&](sqlite3* db) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::string created =
        created_at_modifier.empty() ? "datetime('now')" : "datetime('now','" + created_at_modifier + "')";
    const std::string sql =
        "INSERT INTO event (event_type, timestamp, action, working_mode, uploaded, created_at, event_uid) VALUES "
        "('file_logged', '2026-01-01T00:00:00Z', ?, 1, ?, " +
        created + ", 'u')";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    for (int64_t i = 0; i < n; ++i) {
      sqlite3_bind_text(st, 1, action.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, uploaded);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  });
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = dir_.path() + "/orvane.db";
    ASSERT_EQ(store_.Init(db_path_), 0);
  }
  TempDir dir_;
  std::string db_path_;
  DidizodeConfig store_;
};

}  // namespace store_test
