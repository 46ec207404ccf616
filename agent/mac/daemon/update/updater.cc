#include "daemon/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/package_signature/package_archive.h"
#include "shared/fs/root_only.h"

namespace vantorell::update {

namespace {

constexpr size_t kHashChunk = 65536;

// The package's SHA-256 as 64 lower-case hex characters; false with `error`
// when it cannot be read whole.
bool HashPackage(const std::string& path, std::string* digest, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  pkg::Sha256 sha;
  std::vector<char> buffer(kHashChunk);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    sha.Update(buffer.data(), static_cast<size_t>(n));
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    *error = "read error on " + path;
    return false;
  }
  *digest = sha.FinishHex();
  return true;
}

// Empty when only root may change `dir` and what lies above it (now mode
// 0700); otherwise why packages must not go there. A link would send the
// download wherever it points, and a folder someone else may write, there or
// above it, lets them swap the package between its check and its install.
std::string PendingFolderRefusal(const std::string& dir) {
  using Problem = fs::RootOnlyFinding::Problem;
  fs::RootOnlyOptions folder;
  folder.folder = true;
  const fs::RootOnlyFinding found = fs::CheckRootOnly(dir, folder);
  // A folder of root's that others may write is made private below.
  if (!found.ok() && !(found.is_target && found.problem == Problem::writable_by_others)) {
    if (!found.is_target) return "lies where others than root may change it: " + fs::DescribeRootOnly(found, dir);
    switch (found.problem) {
      case Problem::cannot_inspect:
        return "cannot be inspected: " + std::string(std::strerror(found.error));
      case Problem::link:
        return "is a symbolic link";
      case Problem::wrong_type:
        return "is not a folder";
      default:
        return "is owned by uid " + std::to_string(found.st.st_uid) + ", not by uid 0";
    }
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "cannot be opened: " + std::string(std::strerror(errno));
  std::string refusal;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    refusal = "cannot be inspected: " + std::string(std::strerror(errno));
  } else if (st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino || st.st_uid != 0) {
    refusal = "was replaced while it was checked";
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    refusal = "cannot be made private: " + std::string(std::strerror(errno));
  }
  ::close(fd);
  return refusal;
}

}  // namespace

Updater::Updater(UpdaterConfig config, std::unique_ptr<HttpDownloader> downloader,
                 std::unique_ptr<pkg::PackageVerifier> verifier)
    : config_(std::move(config)),
      downloader_(std::move(downloader)),
      verifier_(std::move(verifier)),
      random_(config_.jitter_seed) {
  if (config_.pending_dir.empty()) return;
  // Only root reads the packages waiting here; a failure shows later as a
  // download that cannot create its file, which is retried. The folder's
  // owner and mode are checked before each download.
  (void)::mkdir(config_.pending_dir.c_str(), 0700);
}

Updater::~Updater() { Stop(); }

void Updater::Stop() {
  stop_.store(true);
  std::unique_lock<std::mutex> lock(mutex_);
  JoinWorker(lock);
}

void Updater::JoinWorker(std::unique_lock<std::mutex>& lock) {
  if (!worker_.joinable()) return;
  std::thread worker = std::move(worker_);
  lock.unlock();
  worker.join();
  lock.lock();
}

AnnouncementOutcome Updater::OnAnnouncement(const std::string& version, const std::string& url,
                                            const std::string& sha256, uint64_t size_bytes, int jitter_seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const UpdateState state = state_.load();
  bool retry = false;
  if (state != UpdateState::kIdle && version == target_version_) {
    if (state != UpdateState::kFailed) return AnnouncementOutcome::kIgnored;
    if (retry_.final || retry_.next_attempt_at > Now()) return AnnouncementOutcome::kIgnored;
    retry = true;
  }
  // Checked before the token goes anywhere near a path.
  if (!IsSafeVersionToken(version)) return AnnouncementOutcome::kUnsafeVersion;
  if (size_bytes == 0) return AnnouncementOutcome::kNoSize;

  if (worker_.joinable()) {
    stop_.store(true);
    JoinWorker(lock);
  }
  stop_.store(false);
  target_version_ = version;
  url_ = url;
  sha256_ = sha256;
  size_bytes_ = size_bytes;
  if (retry) {
    rollout_delay_ = 0;
  } else {
    retry_ = RetryState{};
    rollout_delay_ = PickRolloutDelaySeconds(jitter_seconds, static_cast<uint32_t>(random_()));
  }
  announced_at_ = Now();
  package_path_ = config_.pending_dir + "/" + version + ".pkg";
  last_error_.clear();
  stages_.store(0);
  state_.store(UpdateState::kAnnounced);
  return retry ? AnnouncementOutcome::kRetry : AnnouncementOutcome::kAccepted;
}

void Updater::Tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  const UpdateState state = state_.load();
  if (state == UpdateState::kInstalling || state == UpdateState::kFailed) {
    JoinWorker(lock);
    return;
  }
  if (state == UpdateState::kAnnounced && Now() - announced_at_ >= rollout_delay_) StartWorker(lock);
}

void Updater::StartWorker(std::unique_lock<std::mutex>& lock) {
  JoinWorker(lock);
  stop_.store(false);
  ++attempts_;
  stages_.store(0);
  Enter(UpdateState::kDownloading);
  worker_ = std::thread([this] { WorkerMain(); });
}

void Updater::WorkerMain() {
  std::string url, path, sha256;
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    url = url_;
    path = package_path_;
    sha256 = sha256_;
    size = size_bytes_;
  }
  const uint64_t limit = size > 0 && size < config_.max_package_bytes ? size : config_.max_package_bytes;

  const std::string refusal = PendingFolderRefusal(config_.pending_dir);
  if (!refusal.empty()) {
    FailAttempt(FailureClass::kRetryable, "pending folder " + config_.pending_dir + " " + refusal + "; not downloading", 0);
    return;
  }
  uint64_t written = 0;
  std::string error;
  DownloadResult download = downloader_->Download(url, path, limit, &stop_, &written, &error);
  if (download.kind != DownloadKind::kOk) {
    FailAttempt(ClassifyDownloadFailure(download), "download: " + error, download.retry_after_seconds);
    return;
  }

  Enter(UpdateState::kVerifying);
  std::string digest;
  if (!HashPackage(path, &digest, &error)) {
    ::unlink(path.c_str());
    FailAttempt(FailureClass::kRetryable, "sha256 read: " + error, 0);
    return;
  }
  if (digest != sha256) {
    ::unlink(path.c_str());
    FailAttempt(FailureClass::kFinal, "sha256 mismatch: got " + digest + " expected " + sha256, 0);
    return;
  }
  pkg::PackageSignatureInfo info = verifier_ ? verifier_->Verify(path, config_.expected_team_id)
                                             : pkg::PackageSignatureInfo{};
  if (!info.valid || !info.team_matches) {
    ::unlink(path.c_str());
    FailAttempt(FailureClass::kFinal,
                "pkg signature: " + (info.error.empty() ? std::string("unknown verify failure") : info.error), 0);
    return;
  }
  Enter(UpdateState::kInstalling);
}

void Updater::FailAttempt(FailureClass failure, const std::string& message, int64_t server_minimum) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t random = static_cast<uint32_t>(random_());
  last_error_ = message + retry_.Record(failure, target_version_, Now(), random, server_minimum);
  Enter(UpdateState::kFailed);
}

void Updater::Enter(UpdateState state) {
  stages_.fetch_or(1u << static_cast<int>(state));
  state_.store(state);
}

void Updater::ResetToIdle() {
  stop_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  target_version_.clear();
  url_.clear();
  sha256_.clear();
  size_bytes_ = 0;
  package_path_.clear();
  last_error_.clear();
  stages_.store(0);
  state_.store(UpdateState::kIdle);
}

uint64_t Updater::AttemptCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attempts_;
}
std::string Updater::TargetVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_version_;
}
std::string Updater::PendingPkgPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return package_path_;
}
std::string Updater::Sha256Expected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sha256_;
}
std::string Updater::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

}  // namespace vantorell::update
