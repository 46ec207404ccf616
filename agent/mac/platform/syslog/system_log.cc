#include "platform/syslog/system_log.h"

#include <syslog.h>

#include <atomic>

namespace vantorell::mac {

SyslogSystemLog::SyslogSystemLog() {
  // glibc opens its socket close-on-exec; LOG_NDELAY is left out so nothing
  // is opened until the first message.
  openlog("orvaned", LOG_PID, LOG_DAEMON);
}

bool SyslogSystemLog::DefaultLevelEnabled() {
  int mask = setlogmask(0);
  return (mask & LOG_MASK(LOG_INFO)) != 0;
}

void SyslogSystemLog::WriteDefault(const char* text) {
  syslog(LOG_INFO, "%s", text ? text : "");
}

namespace {
std::mutex g_log_mutex;
std::shared_ptr<ISystemLog> g_log;  // guarded by g_log_mutex
std::atomic<ISystemLog*> g_current{nullptr};
}  // namespace

ISystemLog& ProcessSystemLog() {
  ISystemLog* current = g_current.load(std::memory_order_acquire);
  if (current) return *current;
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (!g_log) g_log = std::make_shared<SyslogSystemLog>();
  g_current.store(g_log.get(), std::memory_order_release);
  return *g_log;
}

void SetProcessSystemLog(std::shared_ptr<ISystemLog> log) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  // The previous object is kept alive for the life of the process: a logging
  // thread may still hold a reference to it.
  static std::vector<std::shared_ptr<ISystemLog>> retired;
  if (g_log) retired.push_back(g_log);
  g_log = log ? std::move(log) : std::make_shared<SyslogSystemLog>();
  g_current.store(g_log.get(), std::memory_order_release);
}

}  // namespace vantorell::mac
