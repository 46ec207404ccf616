// A system log that keeps every message, for tests of what reached it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/syslog/system_log.h"

namespace vantorell::mac {

// Keeps every message in memory.
class CapturingSystemLog : public ISystemLog {
 public:
  bool DefaultLevelEnabled() override { return enabled_; }
  void WriteDefault(const char* text) override;
  std::vector<std::string> Messages() const;
  void SetEnabled(bool enabled) { enabled_ = enabled; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  bool enabled_ = true;
};

}  // namespace vantorell::mac
