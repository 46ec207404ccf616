// Process-wide diagnostic logger.
//
// Logging threads format and timestamp the line and push it on a bounded
// queue; one writer thread drains the queue into the log file and rotates it.
// A logging call never touches the disk and never blocks on it.
//
//   log_printf("Enforcement backend started");             // INFO + system log
//   auto& log = vantorell::Logger::Instance();
//   if (log.level() >= vantorell::LogLevel::kDebug)
//     log.Emit(vantorell::LogLevel::kDebug, "pid=%d", pid);  // file only
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vantorell {

// Higher is more verbose. Values outside 0..4 print as INFO.
enum class LogLevel : int {
  kError = 0,
  kWarn = 1,
  kInfo = 2,
  kDebug = 3,
  kTrace = 4,
};

// The level's name as printed in a line ("ERROR", "WARN", ...).
const char* LogLevelName(LogLevel level);

// "error" 0, "warn"/"warning" 1, "info" 2, "debug" 3, "trace" 4 after trimming
// and lower-casing; anything else (empty included) is INFO.
LogLevel ParseLogLevel(std::string_view text);

struct LoggerConfig {
  LogLevel level = LogLevel::kInfo;
  std::string file_path;            // empty: no log file
  uint64_t max_bytes = 10485760;    // 0 means 10485760
  int32_t keep_files = 5;           // negative counts as 0
  uint64_t queue_capacity = 8192;   // 0 means 8192
  // The file also says when lines did not reach the process's system log
  // (the daemon's own log; not for a logger of a part under test).
  bool say_system_log_drops = false;
};

class Logger {
 public:
  static constexpr uint64_t kDefaultMaxBytes = 10485760;
  static constexpr int32_t kDefaultKeepFiles = 5;
  static constexpr uint64_t kDefaultQueueCapacity = 8192;

  static Logger& Instance();

  // Stops the writer (draining into the old file), takes the settings and
  // starts a writer when a file is named. Throws std::system_error when the
  // writer thread cannot be started.
  void Configure(const LoggerConfig& config);
  // Writes everything queued, closes the file; later lines are discarded.
  void Shutdown();

  // Formats and queues a line at `level`. The caller compares with level().
  void Emit(LogLevel level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // "YYYY-MM-DDTHH:MM:SS.mmmZ LEVEL message\n" (one trailing newline of the
  // message is dropped).
  static std::string FormatLine(LogLevel level, const char* message);
  void Enqueue(std::string line);

  // Read without a lock by callers deciding whether to format at all.
  LogLevel level() const { return level_.load(std::memory_order_relaxed); }
  // True once the file could not be opened or written (a full disk, say):
  // file logging has stopped until the next Configure.
  bool WriterFailed() const { return writer_failed_.load(std::memory_order_acquire); }

  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  void StartWriterLocked();
  void StopWriterLocked();
  void WriterLoop(int file);

  std::atomic<LogLevel> level_{LogLevel::kInfo};
  std::string file_path_;
  uint64_t max_bytes_ = kDefaultMaxBytes;
  int32_t keep_files_ = kDefaultKeepFiles;
  uint64_t queue_capacity_ = kDefaultQueueCapacity;
  bool say_system_log_drops_ = false;
  // The system log's lost lines as last said in the file, and when (read
  // and written by the writer thread only; writers run one after another).
  uint64_t system_log_drops_said_ = 0;
  std::chrono::steady_clock::time_point system_log_drops_said_at_{};

  std::mutex config_mutex_;
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_;  // guarded by queue_mutex_
  bool stop_requested_ = false;    // guarded by queue_mutex_
  bool running_ = false;           // guarded by queue_mutex_
  std::atomic<bool> writer_failed_{false};
  std::thread writer_;
};

}  // namespace vantorell

// Already formatted message at `level` (clamped to 0..4); dropped when above
// the configured level or null.
extern "C" void vantorell_log_sink_emit_raw(int level, const char* text);

// The daemon's general log call: the system log and an INFO line in the file.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same at WARN: something the daemon keeps or needs did not hold (a kept
// file that did not read, a write that failed) and what stands in for it.
void log_warnf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warn_line(const std::string& line);
