// The self-updater: takes a version the management server announces, waits
// its roll-out delay, downloads the package into the private pending folder
// on a worker thread, checks its SHA-256 and signature, and then holds it
// ready (Installing) for the daemon to launch the installer helper. Failures
// are classified, backed off and kept as text for the daemon's event.
//
// The daemon's main loop calls every member; one worker thread at a time
// downloads and verifies, taking the mutex only to copy its inputs and to
// record its outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "daemon/update/http_downloader.h"
#include "daemon/update/update_retry.h"
#include "platform/package_signature/package_verifier.h"

namespace vantorell::update {

// The hard cap on any package, whatever the announcement says (500 MiB).
inline constexpr uint64_t kMaxPackageBytes = 524288000;

struct UpdaterConfig {
  std::string pending_dir;
  uint64_t max_package_bytes = kMaxPackageBytes;
  std::string expected_team_id;
  uint32_t jitter_seed = 0;
  // Monotonic seconds; null: UpdaterNowSeconds (tests give a fake clock).
  std::function<int64_t()> now;
};

enum class UpdateState : int { kIdle = 0, kAnnounced, kDownloading, kVerifying, kInstalling, kFailed };

enum class AnnouncementOutcome : int {
  kAccepted = 0,       // a new announcement
  kRetry = 1,          // the failed version again, its back-off over
  kIgnored = 2,        // already in hand, or failed for good, or backing off
  kUnsafeVersion = 3,  // the version token could become a path: refused
  kNoSize = 4,         // size 0: refused
};

class Updater {
 public:
  Updater(UpdaterConfig config, std::unique_ptr<HttpDownloader> downloader,
          std::unique_ptr<pkg::PackageVerifier> verifier);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  AnnouncementOutcome OnAnnouncement(const std::string& version, const std::string& url, const std::string& sha256,
                                     uint64_t size_bytes, int jitter_seconds);
  // Advances the state machine; the daemon calls it once per loop pass.
  void Tick();
  // Stops a running worker and forgets the version; the back-off stays.
  void ResetToIdle();
  // Stops and joins the worker.
  void Stop();

  UpdateState GetState() const { return state_.load(); }
  // The states entered during the current attempt, bit n for state n, so a
  // poll that comes after the worker went through several still sees each.
  uint32_t StagesThisAttempt() const { return stages_.load(); }
  uint64_t AttemptCount() const;
  std::string TargetVersion() const;
  std::string PendingPkgPath() const;
  std::string Sha256Expected() const;
  std::string LastError() const;

 private:
  int64_t Now() const { return config_.now ? config_.now() : UpdaterNowSeconds(); }
  void JoinWorker(std::unique_lock<std::mutex>& lock);
  void StartWorker(std::unique_lock<std::mutex>& lock);
  void WorkerMain();
  void FailAttempt(FailureClass failure, const std::string& message, int64_t server_minimum);
  void Enter(UpdateState state);

  const UpdaterConfig config_;
  const std::unique_ptr<HttpDownloader> downloader_;
  const std::unique_ptr<pkg::PackageVerifier> verifier_;

  mutable std::mutex mutex_;
  std::atomic<UpdateState> state_{UpdateState::kIdle};
  std::atomic<uint32_t> stages_{0};
  std::string target_version_;
  std::string url_;
  std::string sha256_;
  uint64_t size_bytes_ = 0;
  int rollout_delay_ = 0;
  int64_t announced_at_ = 0;
  std::string package_path_;
  std::string last_error_;
  std::mt19937 random_;
  RetryState retry_;
  uint64_t attempts_ = 0;
  std::thread worker_;
  std::atomic<bool> stop_{false};
};

}  // namespace vantorell::update
