// Small RAII helpers over the SQLite C interface used by the store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace store_sql {

// Whether a statement run on this thread met a damaged file
// (SQLITE_CORRUPT or SQLITE_NOTADB) since the flag was last cleared: the
// store looks once an operation has ended, so the operation itself never
// has to tell damage from other failures.
inline bool& DamageMetOnThisThread() {
  thread_local bool met = false;
  return met;
}

// `rc`, noted when it says the file is damaged.
inline int Noted(int rc) {
  if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) DamageMetOnThisThread() = true;
  return rc;
}

// Statements run on another connection than the store's own (a kept copy
// read for its settings) leave the flag as they found it while this lives.
class OtherConnection {
 public:
  OtherConnection() : saved_(DamageMetOnThisThread()) {}
  ~OtherConnection() { DamageMetOnThisThread() = saved_; }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

 private:
  bool saved_;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, std::string_view sql) {
    rc_ = Noted(sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
  }
  ~Stmt() { Finalize(); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  int prepare_rc() const { return rc_ == SQLITE_OK && stmt_ == nullptr ? SQLITE_ERROR : rc_; }
  sqlite3_stmt* get() const { return stmt_; }

  void BindText(int i, std::string_view s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void BindTextOrNull(int i, std::string_view s) {
    if (s.empty()) sqlite3_bind_null(stmt_, i);
    else BindText(i, s);
  }
  // Binds without copying: the text must stay unchanged until the statement
  // is reset or finalised.
  void BindTextInPlace(int i, std::string_view s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  }
  void BindInt(int i, int32_t v) { sqlite3_bind_int(stmt_, i, v); }
  void BindInt64(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  int Step() { return Noted(sqlite3_step(stmt_)); }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  void Finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }

  std::string ColumnText(int i) const {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    if (!p) return std::string();
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
  }
  int64_t ColumnInt64(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool ColumnIsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Statements prepared once and kept while the connection is open, for the
// writer, which runs the same few on every batch. A statement is handed out
// reset (after its last use) with no bindings; the user resets it after
// stepping, as with any Stmt. Clear finalises them all, before the
// connection closes.
class StmtCache {
 public:
  // The statement for `sql`, prepared on first use; one that did not
  // prepare (check ok()) is tried again at the next Get.
  Stmt& Get(sqlite3* db, std::string_view sql) {
    auto it = stmts_.find(sql);
    if (it == stmts_.end() || !it->second->ok()) {
      it = stmts_.insert_or_assign(std::string(sql), std::make_unique<Stmt>(db, sql)).first;
    }
    return *it->second;
  }
  void Clear() { stmts_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<Stmt>, Hash, std::equal_to<>> stmts_;
};

// Executes statements that take no parameters.
inline int Exec(sqlite3* db, const char* sql, std::string* error = nullptr) {
  char* msg = nullptr;
  const int rc = Noted(sqlite3_exec(db, sql, nullptr, nullptr, &msg));
  if (error) *error = msg ? msg : "";
  if (msg) sqlite3_free(msg);
  return rc;
}

// Prepares `sql`, lets `bind` bind its parameters and runs it to the end:
// 0, with the number of rows it changed in `*changes` when asked, or the
// SQLite result code that stopped it.
inline int RunOne(sqlite3* db, std::string_view sql, const std::function<void(Stmt&)>& bind,
                  int64_t* changes = nullptr) {
  Stmt s(db, sql);
  if (!s.ok()) return s.prepare_rc();
  if (bind) bind(s);
  const int rc = s.Step();
  if (rc != SQLITE_DONE) return rc;
  if (changes) *changes = sqlite3_changes(db);
  return 0;
}

// Runs a query of one number (such as a COUNT): 0 with the first column of
// its row in `value` (0 when there is no row), or the SQLite result code.
inline int QueryInt64(sqlite3* db, std::string_view sql, int64_t& value) {
  value = 0;
  Stmt s(db, sql);
  if (!s.ok()) return s.prepare_rc();
  const int rc = s.Step();
  if (rc == SQLITE_ROW) {
    value = s.ColumnInt64(0);
    return 0;
  }
  return rc == SQLITE_DONE ? 0 : rc;
}

}  // namespace store_sql
