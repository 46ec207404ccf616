// Runs the AI-tools scan once per interval after the daemon's first
// successful sync, and uploads the report when its content changed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "daemon/aitools/result_model.h"
#include "daemon/aitools/scan_thread.h"

namespace vantorell::aitools {

struct SchedulerDeps {
  std::string instance_id;
  std::function<bool()> reporting_allowed;
  std::function<bool()> scanning_enabled;
  std::function<ScanResult(const StopPredicate& stop)> scan;
  std::function<int32_t(const std::string& body, const StopPredicate& stop, std::string* response)> post;
  std::function<void(const std::string& line)> log;
  int64_t interval = 3600000;  // milliseconds
};

enum class TickOutcome : int32_t {
  not_allowed = 0,
  unchanged = 1,
  accepted = 2,
  rejected = 3,
  uploads_off = 4,
  stopping = 5
};

std::string LogExcerpt(const std::string& text);

class ScanScheduler {
 public:
  explicit ScanScheduler(SchedulerDeps deps = {});
  ScanScheduler(const ScanScheduler&) = delete;
  ScanScheduler& operator=(const ScanScheduler&) = delete;
  ~ScanScheduler();

  bool Start(SchedulerDeps deps);
  void NotifySynced();
  // Must not be called from the scan thread (it joins it).
  void Stop();
  bool WaitFor(int64_t ms, bool until_synced);

  // One tick; the scan thread's unit of work, open for tests.
  TickOutcome RunTick();
  int64_t scan_seq() const { return scan_seq_; }

 private:
  void Loop();
  bool StopRequested();
  void Log(const std::string& line);

  SchedulerDeps deps_;
  ScanThread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool synced_ = false;
  std::string last_hash_;
  int64_t scan_seq_ = 0;
  bool uploads_off_ = false;
};

}  // namespace vantorell::aitools
