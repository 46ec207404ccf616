#include "daemon/store/update_settings_store.h"

#include "daemon/store/didizode_config.h"

namespace vantorell {

namespace {

// Off only for exactly "0"; a failed read counts as `on_failure`.
bool ReadChoice(DidizodeConfig* store, const char* key, bool on_failure) {
  std::string value;
  if (store->GetConfig(key, value) != 0) return on_failure;
  return value != "0";
}

}  // namespace

void UpdateSettingsStore::RecomputeLocked(DidizodeConfig* store) {
  const bool update_choice = store ? ReadChoice(store, "update_check_enabled", true) : true;
  const bool ping_choice = store ? ReadChoice(store, "usage_ping_enabled", false) : true;
  current_.update_check_enabled = update_check_permitted_ && update_choice;
  current_.usage_ping_enabled = usage_ping_permitted_ && ping_choice;
  current_.update_check_managed = !update_check_permitted_;
  current_.usage_ping_managed = !usage_ping_permitted_;
}

void UpdateSettingsStore::Load(DidizodeConfig* store, bool update_check_permitted, bool usage_ping_permitted) {
  std::lock_guard<std::mutex> lock(mutex_);
  update_check_permitted_ = update_check_permitted;
  usage_ping_permitted_ = usage_ping_permitted;
  RecomputeLocked(store);
}

UpdateSettings UpdateSettingsStore::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

bool UpdateSettingsStore::Set(DidizodeConfig* store, bool update_check_enabled, bool usage_ping_enabled) {
  if (!store) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (update_check_permitted_ && store->SetConfig("update_check_enabled", update_check_enabled ? "1" : "0") != 0)
    return false;
  if (usage_ping_permitted_ && store->SetConfig("usage_ping_enabled", usage_ping_enabled ? "1" : "0") != 0)
    return false;
  RecomputeLocked(store);
  return true;
}

}  // namespace vantorell
