/*
 * Formats a printf-style message into one line and delivers it to the sink or standard error. One
 * mutex covers both delivery and replacing the sink, and it is held while the sink runs, so a sink
 * must not call back into this log.
 */
#include "VantorellMenu/Utilities/AppLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vantorell::menu {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

AppLogSink& Sink() {
  static AppLogSink sink;
  return sink;
}

}  // namespace

void AppLog(const char* format, ...) {
  char stack[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up `args`; a second pass over a long message needs its own copy.
  va_copy(copy, args);
  int n = vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  std::string line;
  if (n < 0) {
    line = format;
  } else if (static_cast<size_t>(n) < sizeof stack) {
    line.assign(stack, static_cast<size_t>(n));
  } else {
    // `n` leaves out the terminating zero: 1024 characters need 1025 bytes, and the second resize
    // drops the extra one.
    line.resize(static_cast<size_t>(n) + 1);
    vsnprintf(line.data(), line.size(), format, copy);
    line.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  while (!line.empty() && line.back() == '\n') line.pop_back();

  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
  } else {
    fprintf(stderr, "%s\n", line.c_str());
  }
}

AppLogSink SetAppLogSink(AppLogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  AppLogSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace vantorell::menu
