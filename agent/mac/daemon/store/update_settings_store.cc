#include "daemon/store/update_settings_store.h"

#include "daemon/core/base/logger.h"
#include "daemon/store/didizode_config.h"

namespace vantorell {

namespace {

// A store that replaced a damaged one (or an emptied one), or one kept in
// memory because the file could not be used, may lack the user's choices.
bool ChoicesMayBeLost(DidizodeConfig* store) {
  std::string replaced;
  return store->in_memory() || store->GetConfig(DidizodeConfig::kReplacedAtKey, replaced) != 0 || !replaced.empty();
}

// Off only for exactly "0"; a failed read counts as `on_failure`, and no
// choice stored as `when_none`.
bool ReadChoice(DidizodeConfig* store, const char* key, bool on_failure, bool when_none) {
  std::string value;
  bool found = false;
  if (store->GetConfig(key, value, &found) != 0) return on_failure;
  return found ? value != "0" : when_none;
}

}  // namespace

void UpdateSettingsStore::RecomputeLocked(DidizodeConfig* store) {
  const bool update_choice = store ? ReadChoice(store, "update_check_enabled", true, true) : true;
  // A usage ping the user may have turned off with the store that was lost
  // stays off until chosen again; a new store's default is on.
  const bool ping_choice = store ? ReadChoice(store, "usage_ping_enabled", false, !ChoicesMayBeLost(store)) : true;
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
  std::string ping;
  bool chosen = true;
  if (usage_ping_permitted_ && store && store->GetConfig("usage_ping_enabled", ping, &chosen) == 0 && !chosen &&
      ChoicesMayBeLost(store)) {
    log_warnf("event database: the usage-ping choice is not in the store in use (it replaced a damaged one, or the database could not be used); the usage ping stays off "
              "until it is chosen again\n");
  }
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
