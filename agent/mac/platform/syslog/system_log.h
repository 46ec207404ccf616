// System log stand-in.
//
// On the Mac the daemon's general log call also writes every message to the
// unified system log. Here the same text goes to syslog(3). Tests swap in a
// capturing fake to see what reached the system log.
#pragma once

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
};

// syslog(3): ident "orvaned", facility LOG_DAEMON, priority LOG_INFO.
class SyslogSystemLog : public ISystemLog {
 public:
  SyslogSystemLog();
  bool DefaultLevelEnabled() override;
  void WriteDefault(const char* text) override;
};

// The process-wide system log. Created on first use (syslog by default).
ISystemLog& ProcessSystemLog();
// Replaces the process-wide system log (tests). Passing null restores syslog.
void SetProcessSystemLog(std::shared_ptr<ISystemLog> log);

}  // namespace vantorell::mac
