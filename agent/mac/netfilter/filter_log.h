// The filter's log: one process-wide sink (standard error by default, the
// unified system log's place on Linux), channels named by category.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantorell::netfilter {

enum class LogLevel { kDebug = 0, kInfo = 1, kError = 2 };

struct LogLine {
  LogLevel level;
  std::string category;
  std::string message;
};

using LogSink = std::function<void(const LogLine&)>;

// Replaces the sink; an empty sink restores standard error. Returns the
// previous sink.
LogSink SetLogSink(LogSink sink);
// Lines below this level are not written to standard error (default info).
void SetStderrLogLevel(LogLevel level);

std::string FormatLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

class LogChannel {
 public:
  explicit LogChannel(std::string category) : category_(std::move(category)) {}
  void Debug(std::string message) const { Write(LogLevel::kDebug, std::move(message)); }
  void Info(std::string message) const { Write(LogLevel::kInfo, std::move(message)); }
  void Error(std::string message) const { Write(LogLevel::kError, std::move(message)); }
  void Write(LogLevel level, std::string message) const;

 private:
  std::string category_;
};

}  // namespace vantorell::netfilter
