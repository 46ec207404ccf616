// The user's update-check and usage-ping choices, persisted in the store's
// config table ("1"/"0") and overridable by the daemon configuration.
#pragma once

#include <mutex>

#include "daemon/core/base/daemon_seams.h"  // vantorell::UpdateSettings

class DidizodeConfig;

namespace vantorell {

class UpdateSettingsStore {
 public:
  void Load(DidizodeConfig* store, bool update_check_permitted, bool usage_ping_permitted);
  UpdateSettings Get() const;
  // False when there is no store or a write failed (settings unchanged).
  bool Set(DidizodeConfig* store, bool update_check_enabled, bool usage_ping_enabled);

 private:
  void RecomputeLocked(DidizodeConfig* store);

  mutable std::mutex mutex_;
  UpdateSettings current_;
  bool update_check_permitted_ = true;
  bool usage_ping_permitted_ = true;
};

}  // namespace vantorell
