/*
 * Delivers log lines from the channels to one process-wide sink, or to standard error while no
 * sink is set. One mutex guards the sink and is held during delivery, so lines from different
 * threads do not mix and a sink is not replaced while it runs.
 */
#include "netfilter/filter_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vantorell::netfilter {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}
LogSink& Sink() {
  static LogSink sink;
  return sink;
}
std::atomic<int> g_stderr_level{static_cast<int>(LogLevel::kInfo)};

void WriteStderr(const LogLine& line) {
  // The level is tested here and not in Write, so an installed sink receives debug lines too.
  if (static_cast<int>(line.level) < g_stderr_level.load()) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm utc{};
  ::gmtime_r(&ts.tv_sec, &utc);
  // Indexed by the number of the LogLevel, so the order must match that enum.
  static const char* kLevel[] = {"DEBUG", "INFO", "ERROR"};
  std::fprintf(stderr, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ %s com.brantova.orvane.netfilter[%s] %s\n",
               utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
               ts.tv_nsec / 1000000, kLevel[static_cast<int>(line.level)], line.category.c_str(),
               line.message.c_str());
}

}  // namespace

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  LogSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

void SetStderrLogLevel(LogLevel level) { g_stderr_level = static_cast<int>(level); }

std::string FormatLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first pass only measures, but it uses up its argument list; the second pass needs the
  // untouched one.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One byte more for the ending zero that vsnprintf writes: "pid 42" measures 6, is written
    // into 7 and cut back to 6. An empty result or a format error gives an empty text.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

void LogChannel::Write(LogLevel level, std::string message) const {
  LogLine line{level, category_, std::move(message)};
  // The mutex is not recursive, so a sink must neither log through a channel nor call SetLogSink.
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
  } else {
    WriteStderr(line);
  }
}

}  // namespace vantorell::netfilter
