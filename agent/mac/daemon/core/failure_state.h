// Recent enforcement failures, kept across restarts in a small JSON file
// ({"count":N,"last_failure_at":EPOCH}, fs::KeptFile: a file that does not
// read is set aside and said at warning level, never written over),
// forgotten after a quiet window and turned into a back-off time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shared/fs/kept_file.h"

namespace vantorell {

class FailureState {
 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970

  FailureState(std::string path, uint32_t window_seconds);
  // Tests inject the clock.
  FailureState(std::string path, uint32_t window_seconds, Clock clock);

  void Load();
  void RecordFailure();
  void RecordSuccess();
  // 0, 30, 120, 600 or 1800 seconds by the count of failures in the window.
  uint32_t BackoffSeconds() const;
  void Save();

  int32_t count() const { return count_; }
  int64_t last_failure_at() const { return last_failure_at_; }
  const std::string& path() const { return file_.path(); }

  // "<db folder>/failure-state.json" ("failure-state.json" without a "/").
  static std::string PathForDatabase(const std::string& db_path);

 private:
  int64_t Now() const;

  fs::KeptFile file_;
  uint32_t window_seconds_;
  int32_t count_ = 0;
  int64_t last_failure_at_ = 0;
  // The file holds what count_ and last_failure_at_ say (no file: none).
  bool on_disk_ = true;
  Clock clock_;
};

}  // namespace vantorell
