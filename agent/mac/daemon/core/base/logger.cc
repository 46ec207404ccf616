#include "daemon/core/base/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/syslog/system_log.h"
#include "shared/fs/append_line.h"

namespace vantorell {

namespace {

constexpr size_t kMessageBufferSize = 4096;

// The log file is opened without following a symbolic link (the log folder
// may be writable by someone else) and always ends up 0600, whether it was
// just created or already existed with a wider mode. Lines are appended
// whole (fs::AppendLine), so a full disk never leaves half a line for the
// next one, or the next start's first one, to be glued to.
int OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The logger cannot log its own failure: it goes to standard error, once per
// failure (file logging has stopped, so it cannot recur until the next
// Configure).
void ReportFileFailure(const char* what, const std::string& path, int error) {
  std::fprintf(stderr, "logger: %s %s failed (%s); file logging stops until the logger is configured again\n", what,
               path.c_str(), std::strerror(error));
}

}  // namespace

const char* LogLevelName(LogLevel level) {
  switch (static_cast<int>(level)) {
    case 0: return "ERROR";
    case 1: return "WARN";
    case 2: return "INFO";
    case 3: return "DEBUG";
    case 4: return "TRACE";
    default: return "INFO";
  }
}

LogLevel ParseLogLevel(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string word;
  word.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
  }
  if (word == "error") return LogLevel::kError;
  if (word == "warn" || word == "warning") return LogLevel::kWarn;
  if (word == "info") return LogLevel::kInfo;
  if (word == "debug") return LogLevel::kDebug;
  if (word == "trace") return LogLevel::kTrace;
  return LogLevel::kInfo;
}

Logger& Logger::Instance() {
  static Logger instance;
  return instance;
}

Logger::Logger() = default;

Logger::~Logger() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  StopWriterLocked();
}

void Logger::Configure(const LoggerConfig& config) {
  std::lock_guard<std::mutex> lock(config_mutex_);
  StopWriterLocked();
  level_.store(config.level, std::memory_order_relaxed);
  file_path_ = config.file_path;
  max_bytes_ = config.max_bytes == 0 ? kDefaultMaxBytes : config.max_bytes;
  keep_files_ = config.keep_files < 0 ? 0 : config.keep_files;
  queue_capacity_ = config.queue_capacity == 0 ? kDefaultQueueCapacity : config.queue_capacity;
  say_system_log_drops_ = config.say_system_log_drops;
  if (!file_path_.empty()) StartWriterLocked();
}

void Logger::Shutdown() {
  std::lock_guard<std::mutex> lock(config_mutex_);
  StopWriterLocked();
}

void Logger::StartWriterLocked() {
  // The file is opened here, before the writer runs, so that a Configure
  // that returns has already tried it (a missing folder fails now, not at a
  // moment that depends on thread scheduling).
  const int file = OpenLogFile(file_path_);
  if (file < 0) ReportFileFailure("opening", file_path_, errno);
  writer_failed_.store(file < 0, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_requested_ = false;
    running_ = true;
  }
  try {
    writer_ = std::thread(&Logger::WriterLoop, this, file);
  } catch (...) {
    if (file >= 0) ::close(file);
    std::lock_guard<std::mutex> lock(queue_mutex_);
    running_ = false;
    queue_.clear();
    throw;
  }
}

void Logger::StopWriterLocked() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!running_) return;
    stop_requested_ = true;
  }
  queue_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> lock(queue_mutex_);
  running_ = false;
  queue_.clear();
}

void Logger::Emit(LogLevel level, const char* format, ...) {
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) return;
  Enqueue(FormatLine(level, buffer));
}

std::string Logger::FormatLine(LogLevel level, const char* message) {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char prefix[64];
  int prefix_len = std::snprintf(prefix, sizeof(prefix), "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ %-5s ",
                                 utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                 utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec / 1000000),
                                 LogLevelName(level));
  if (prefix_len < 0) prefix_len = 0;
  if (static_cast<size_t>(prefix_len) >= sizeof(prefix)) prefix_len = sizeof(prefix) - 1;
  std::string line;
  size_t message_len = message ? std::char_traits<char>::length(message) : 0;
  if (message_len > 0 && message[message_len - 1] == '\n') --message_len;
  line.reserve(static_cast<size_t>(prefix_len) + message_len + 1);
  line.append(prefix, static_cast<size_t>(prefix_len));
  // One message, one line: a control character in it (a rule's host name,
  // a file's name, a peer's text) is written escaped, so nothing a message
  // quotes can start a line that reads as the daemon's own.
  for (size_t i = 0; i < message_len; ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c != 0x7f) {
      line.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      line.push_back('\t');
    } else if (c == '\n') {
      line.append("\\n");
    } else if (c == '\r') {
      line.append("\\r");
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      line.append(escaped);
    }
  }
  line.push_back('\n');
  return line;
}

void Logger::Enqueue(std::string line) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!running_) return;
    if (queue_.size() >= queue_capacity_) return;
    queue_.push_back(std::move(line));
  }
  queue_cv_.notify_one();
}

void Logger::WriterLoop(int file) {
  const std::string path = file_path_;
  const uint64_t max_bytes = max_bytes_;
  const int32_t keep = keep_files_;

  bool failed = false;
  auto fail = [&](const char* what) {
    const int e = errno;
    failed = true;
    writer_failed_.store(true, std::memory_order_release);
    ReportFileFailure(what, path, e);
  };
  uint64_t size = 0;
  if (file >= 0) {
    // Appends always land at the end, so the end is the current size.
    struct stat st{};
    size = (::fstat(file, &st) == 0 && st.st_size > 0) ? static_cast<uint64_t>(st.st_size) : 0;
  } else {
    failed = true;
  }

  auto rotate = [&]() {
    ::close(file);
    file = -1;
    if (keep == 0) {
      ::unlink(path.c_str());
    } else {
      ::unlink((path + "." + std::to_string(keep)).c_str());
      for (int32_t n = keep; n >= 2; --n) {
        ::rename((path + "." + std::to_string(n - 1)).c_str(),
                 (path + "." + std::to_string(n)).c_str());
      }
      ::rename(path.c_str(), (path + ".1").c_str());
    }
    file = OpenLogFile(path);
    size = 0;
    return file >= 0;
  };

  // Lines the system log did not take are said here, in the file that
  // still holds them: at the first loss, then at most once every ten
  // minutes while more are lost.
  auto say_system_log_drops = [&](std::deque<std::string>& lines) {
    if (!say_system_log_drops_) return;
    const uint64_t dropped = vantorell::mac::ProcessSystemLog().Dropped();
    if (dropped <= system_log_drops_said_) return;
    const auto now = std::chrono::steady_clock::now();
    if (system_log_drops_said_ > 0 && now - system_log_drops_said_at_ < std::chrono::minutes(10)) return;
    char note[200];
    std::snprintf(note, sizeof note,
                  "system log: %llu log line(s) since the start did not reach it (its socket full or missing); "
                  "they are kept in this file only",
                  static_cast<unsigned long long>(dropped));
    lines.push_back(FormatLine(LogLevel::kWarn, note));
    system_log_drops_said_ = dropped;
    system_log_drops_said_at_ = now;
  };

  std::deque<std::string> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_cv_.wait(lock, [this] { return !queue_.empty() || stop_requested_; });
      if (stop_requested_ && queue_.empty()) break;
      batch.swap(queue_);
    }
    say_system_log_drops(batch);
    if (!failed) {
      for (const std::string& line : batch) {
        if (size > 0 && size + line.size() > max_bytes) {
          if (!rotate()) {
            fail("reopening");
            break;
          }
        }
        // A line that does not fit (a full disk, a size limit) is cut back
        // whole; file logging stops until the logger is configured again.
        if (!fs::AppendLine(file, line)) {
          fail("writing");
          break;
        }
        size += line.size();
      }
    }
    batch.clear();
  }
  if (file >= 0) ::close(file);
}

}  // namespace vantorell

extern "C" void vantorell_log_sink_emit_raw(int level, const char* text) {
  if (!text) return;
  if (level < 0) level = 0;
  if (level > 4) level = 4;
  vantorell::Logger& logger = vantorell::Logger::Instance();
  if (level > static_cast<int>(logger.level())) return;
  logger.Enqueue(vantorell::Logger::FormatLine(static_cast<vantorell::LogLevel>(level), text));
}

namespace {

void LogFormatted(int level, const char* format, va_list args) {
  char buffer[4096];
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  if (n < 1) return;
  size_t len = static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer) - 1;
  if (buffer[len - 1] == '\n') buffer[len - 1] = '\0';
  vantorell::mac::ISystemLog& system_log = vantorell::mac::ProcessSystemLog();
  if (system_log.DefaultLevelEnabled()) system_log.WriteDefault(buffer);
  vantorell_log_sink_emit_raw(level, buffer);
}

}  // namespace

void log_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(2, format, args);
  va_end(args);
}

void log_warnf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(1, format, args);
  va_end(args);
}

void log_warn_line(const std::string& line) { log_warnf("%s", line.c_str()); }
