/*
 * Puts three separate parts behind one service interface: settings read and written through the
 * event store, the feed pull, and the self-updater. Settings and feed calls work from construction
 * on, while the updater exists only after CreateUpdater, so the updater calls check for it first.
 * PullFeed takes its settings from the caller, not from the ones held here.
 */
#include "daemon/orvaned/daemon_update_service.h"

#include "daemon/server_link/sync_timing.h"
#include "daemon/orvaned/feed_puller.h"
#include "daemon/store/update_settings_store.h"
#include "daemon/update/curl_downloader.h"
#include "daemon/update/updater.h"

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
  // A second call replaces the updater, and with it the state the status calls report. The seed
  // comes from the device uid, so the same uid gives the same jitter seed after a restart.
  void CreateUpdater(const UpdaterSetup& setup) override {
    update::UpdaterConfig config;
    config.pending_dir = setup.pending_dir;
    config.expected_team_id = setup.expected_team_id;
    config.jitter_seed = JitterSeed(setup.device_uid);
    updater_ = std::make_unique<update::Updater>(std::move(config),
                                                 std::make_unique<update::CurlDownloader>(setup.ca_file),
                                                 std::make_unique<pkg::PackageVerifier>(setup.package_keys_dir));
  }
  int OnAnnouncement(const std::string& version, const std::string& url, const std::string& sha256,
                     uint64_t size_bytes, int jitter_seconds) override {
    // Callers get a plain int: the updater's own result cast unchanged, or 2 when no updater was
    // created.
    if (!updater_) return 2;
    return static_cast<int>(updater_->OnAnnouncement(version, url, sha256, size_bytes, jitter_seconds));
  }
  void PollUpdater() override {
    if (updater_) updater_->Tick();
  }
  UpdaterStatus GetUpdaterStatus() override {
    UpdaterStatus status;
    // Before CreateUpdater the caller gets a default-constructed status, not an error.
    if (!updater_) return status;
    status.state = static_cast<int>(updater_->GetState());
    status.stages = updater_->StagesThisAttempt();
    status.attempts = updater_->AttemptCount();
    status.target_version = updater_->TargetVersion();
    status.package_path = updater_->PendingPkgPath();
    status.sha256 = updater_->Sha256Expected();
    status.last_error = updater_->LastError();
    return status;
  }
  void ResetUpdaterToIdle() override {
    if (updater_) updater_->ResetToIdle();
  }
  void StopUpdater() override {
    if (updater_) updater_->Stop();
  }

 private:
  // Not owned: the event store object holds it and must outlive this service, since loading and
  // saving settings pass this pointer on.
  DidizodeConfig* store_;
  UpdateSettingsStore settings_;
  std::unique_ptr<update::Updater> updater_;
  FeedPuller feed_;
};

}  // namespace

std::unique_ptr<IUpdateService> MakeStoreUpdateService(DidizodeConfig* store) {
  return std::make_unique<StoreUpdateService>(store);
}

}  // namespace vantorell
