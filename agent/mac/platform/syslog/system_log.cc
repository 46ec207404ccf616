#include "platform/syslog/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vantorell::mac {

SyslogSystemLog::SyslogSystemLog(const std::string& socket_path) {
  addr_.sun_family = AF_UNIX;
  if (socket_path.size() < sizeof addr_.sun_path) {
    socket_path.copy(addr_.sun_path, socket_path.size());
    addr_len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size() + 1);
  }
  // Not connected: each message names the socket, so a logger that restarts
  // (a new socket at the same path) is reached again without reopening.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

SyslogSystemLog::~SyslogSystemLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool SyslogSystemLog::DefaultLevelEnabled() { return fd_ >= 0 && addr_len_ != 0; }

void SyslogSystemLog::WriteDefault(const char* text) {
  if (fd_ < 0 || addr_len_ == 0) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // <30>: facility daemon (3 << 3) and priority info (6); the time as
  // syslog(3) writes it; the ident with the pid; the text.
  char line[4200];
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char when[32];
  if (std::strftime(when, sizeof when, "%b %e %T", &local) == 0) when[0] = '\0';
  int n = std::snprintf(line, sizeof line, "<30>%s orvaned[%d]: %s", when, static_cast<int>(::getpid()),
                        text ? text : "");
  if (n < 0) return;
  const size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (::sendto(fd_, line, len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr_), addr_len_) < 0) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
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
