#include "daemon/orvaned/daemon_update_service.h"

#include "daemon/store/update_settings_store.h"

namespace vantorell {

namespace {

class StoreUpdateService : public IUpdateService {
 public:
  explicit StoreUpdateService(DidizodeConfig* store) : store_(store) {}
  void LoadSettings(bool announcements_check_enabled, bool usage_ping_enabled) override {
    settings_.Load(store_, announcements_check_enabled, usage_ping_enabled);
  }
  UpdateSettings GetSettings() override { return settings_.Get(); }
  bool PullFeed(const UpdateSettings&, std::string& detail) override {
    detail = "announcements client not built into this daemon";
    return false;
  }
  void CreateUpdater(const std::string&, const std::string&) override {}
  void PollUpdater() override {}
  void StopUpdater() override {}

 private:
  DidizodeConfig* store_;
  UpdateSettingsStore settings_;
};

}  // namespace

std::unique_ptr<IUpdateService> MakeStoreUpdateService(DidizodeConfig* store) {
  return std::make_unique<StoreUpdateService>(store);
}

}  // namespace vantorell
