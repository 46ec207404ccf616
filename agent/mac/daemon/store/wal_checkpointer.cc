#include "daemon/store/wal_checkpointer.h"

#include <sqlite3.h>

WalCheckpointer::~WalCheckpointer() { Stop(); }

int WalCheckpointer::Start(sqlite3* writer, const std::string& path) {
  if (thread_.joinable()) return SQLITE_MISUSE;
  sqlite3* own = nullptr;
  // Like the store itself, never through a symbolic link.
  int rc =
      sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(own, "PRAGMA cache_size=-64;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    if (own) sqlite3_close(own);
    return rc;
  }
  own_ = own;
  writer_ = writer;
  stop_ = wanted_ = false;
  thread_ = std::thread([this] { Run(); });
  sqlite3_wal_hook(writer_, &WalCheckpointer::OnCommit, this);
  return SQLITE_OK;
}

void WalCheckpointer::Stop() {
  if (!thread_.joinable()) return;
  // The writer's own checkpoint again before the thread goes, so no commit
  // can reach a hook whose thread is gone.
  sqlite3_wal_autocheckpoint(writer_, kWakePages);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(own_);
  own_ = nullptr;
  writer_ = nullptr;
}

int WalCheckpointer::OnCommit(void* self, sqlite3* db, const char* schema, int pages) {
  auto* me = static_cast<WalCheckpointer*>(self);
  if (pages >= kInlinePages) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  if (pages >= kWakePages) {
    {
      std::lock_guard<std::mutex> lock(me->mutex_);
      if (me->wanted_) return SQLITE_OK;
      me->wanted_ = true;
    }
    me->wake_.notify_one();
  }
  return SQLITE_OK;
}

void WalCheckpointer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stop_; });
    if (stop_) return;
    lock.unlock();
    // Passive: copies what is committed, never waits for the writer and
    // never makes it wait. A busy answer (another checkpoint under way)
    // leaves the work to the next commit's request.
    sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    background_runs_.fetch_add(1);
    lock.lock();
    wanted_ = false;
  }
}
