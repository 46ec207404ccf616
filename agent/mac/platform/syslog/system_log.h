// System log stand-in.
//
// On the Mac the daemon's general log call also writes every message to the
// unified system log, which never makes the caller wait. Here the same text
// goes to the system's log socket as syslog(3) would send it, but without
// waiting: a line the socket cannot take at once (a logger that stopped
// reading) is dropped and counted, so no thread of the daemon ever stalls on
// the system log. Tests swap in a capturing fake to see what reached it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantorell::mac {

class ISystemLog {
 public:
  virtual ~ISystemLog() = default;
  // True when messages at the default level are recorded at all.
  virtual bool DefaultLevelEnabled() = 0;
  // Records one already formatted message at the default level.
  virtual void WriteDefault(const char* text) = 0;
  // Messages that did not reach the system log since the start.
  virtual uint64_t Dropped() const { return 0; }
};

// As syslog(3) sends it (ident "orvaned", facility daemon, priority info, the
// sender's pid), one datagram per message to `socket_path`, never waiting.
class SyslogSystemLog : public ISystemLog {
 public:
  explicit SyslogSystemLog(const std::string& socket_path = "/dev/log");
  ~SyslogSystemLog() override;
  SyslogSystemLog(const SyslogSystemLog&) = delete;
  SyslogSystemLog& operator=(const SyslogSystemLog&) = delete;
  bool DefaultLevelEnabled() override;
  void WriteDefault(const char* text) override;
  // Messages the socket did not take (none there, or full).
  uint64_t Dropped() const override { return dropped_.load(std::memory_order_relaxed); }

 private:
  int fd_ = -1;
  sockaddr_un addr_{};
  socklen_t addr_len_ = 0;
  std::atomic<uint64_t> dropped_{0};
};

// The process-wide system log. Created on first use (syslog by default).
ISystemLog& ProcessSystemLog();
// Replaces the process-wide system log (tests). Passing null restores syslog.
void SetProcessSystemLog(std::shared_ptr<ISystemLog> log);

}  // namespace vantorell::mac
