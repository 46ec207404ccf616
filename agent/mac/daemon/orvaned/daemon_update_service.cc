#include "daemon/orvaned/daemon_update_service.h"

#include "daemon/orvaned/feed_puller.h"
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
  bool SetSettings(bool update_check_enabled, bool usage_ping_enabled) override {
    return settings_.Set(store_, update_check_enabled, usage_ping_enabled);
  }
  void ConfigureFeed(const FeedSource& source) override { feed_.Configure(source); }
  bool PullFeed(const UpdateSettings& settings, std::string& detail) override { return feed_.Pull(settings, detail); }
  void CreateUpdater(const std::string&, const std::string&) override {}
  void PollUpdater() override {}
  void StopUpdater() override {}

 private:
  DidizodeConfig* store_;
  UpdateSettingsStore settings_;
  FeedPuller feed_;
};

}  // namespace

std::unique_ptr<IUpdateService> MakeStoreUpdateService(DidizodeConfig* store) {
  return std::make_unique<StoreUpdateService>(store);
}

}  // namespace vantorell
