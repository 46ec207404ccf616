// Moves WAL checkpoints off the connection that writes events. After every
// commit SQLite tells the writing connection how long its write-ahead log
// has grown; by default that connection then copies the log back into the
// database itself, inside the commit of the batch that crossed the limit,
// while events queue up behind it. Here the commit only wakes a thread with
// a connection of its own, which runs a passive checkpoint: it copies what
// is committed without holding up new commits.
//
// The log starts over from its beginning only when a transaction begins
// with every frame already copied back. A writer that never pauses always
// begins its next batch before the thread is done, so past a hard limit
// the writing connection checkpoints inline once: by then the thread has
// copied all but the last few batches, and the log restarts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

class WalCheckpointer {
 public:
  // Log sizes, in pages, at which a checkpoint is asked of the thread, and
  // at which the writing connection finishes it itself.
  static constexpr int kWakePages = 1000;
  static constexpr int kInlinePages = 4000;

  WalCheckpointer() = default;
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Opens a second connection on `path` (an existing WAL database), starts
  // the thread and takes over `writer`'s WAL hook. On failure the writer
  // keeps SQLite's own automatic checkpoint and the SQLite code is returned.
  int Start(sqlite3* writer, const std::string& path);

  // Stops the thread, closes its connection and gives `writer` back the
  // automatic checkpoint. Call before closing the writer.
  void Stop();

  // Checkpoints run by the thread (for tests).
  int64_t background_runs() const { return background_runs_.load(); }

 private:
  static int OnCommit(void* self, sqlite3* db, const char* schema, int pages);
  void Run();

  sqlite3* writer_ = nullptr;
  sqlite3* own_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stop_ = false;
  std::atomic<int64_t> background_runs_{0};
};
