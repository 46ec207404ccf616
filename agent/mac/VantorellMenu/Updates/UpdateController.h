// The personal edition's self-update: decides whether the cached feed offers
// an update (automatic and manual checks), downloads the offered package,
// proves it is the offered one (size, SHA-256, Gatekeeper with the maker's
// team, the version in its Distribution file) and stages it, then hands it to
// the system installer after checking it once more. Downloads, hashing and
// tools run on the controller's own worker; the checks read one small file
// and the preferences and run on the GUI thread.
#pragma once

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantorellMenu/Models/Announcement.h"
#include "VantorellMenu/Models/PopoverContentModel.h"
#include "VantorellMenu/Updates/PersonalUpdateInfo.h"
#include "VantorellMenu/Updates/PkgDownloadSession.h"
#include "VantorellMenu/Updates/PkgSignatureVerifier.h"
#include "VantorellMenu/Utilities/BundledTool.h"
#include "VantorellMenu/Utilities/ChildProcess.h"
#include "VantorellMenu/ViewModels/ManualUpdateCheck.h"

namespace vantorell::menu {

class UpdateSnoozeStore;

class UpdateController {
 public:
  static constexpr int64_t kSizeCap = 209'715'200;  // 200 MiB
  static constexpr std::string_view kPackageRefID = "com.brantova.orvane.personal";
  static constexpr std::string_view kMacOSVersion = "14.0.0";  // this platform's stand-in

  // The automatic check's result: the popover's offer plus the descriptor
  // that Install Now hands back.
  struct PendingUpdate {
    PendingUpdateOffer offer;
    PersonalUpdateInfo info;
    friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
  };

  struct Deps {
    std::string stagingDir;
    std::shared_ptr<PkgDownloadSession> session;
    // The daemon's announcements switch; none when it gave no answer.
    std::function<std::optional<bool>()> statusFetcher;
    std::shared_ptr<PkgSignatureVerifierProtocol> signatureVerifier;
    std::string cachePath = AnnouncementCache::defaultPath();
    std::optional<std::string> runningAppVersionOverride;
    std::optional<std::string> runningMacOSVersionOverride;  // the checks only
    // The running system's major.minor.patch (download refuses on it).
    std::function<std::string()> systemMacOSVersion = [] { return std::string(kMacOSVersion); };
    // The platform's package utility and `open`: the shipped stand-ins.
    std::string pkgutilPath = BundledToolPath("orvane-pkgutil");
    std::string openPath = BundledToolPath("orvane-open");
    // Where the private version-check folders are made; empty: $TMPDIR or /tmp.
    std::string tempDir;
    // Reads the version inside a package; empty: the Distribution file via pkgutil.
    std::function<std::optional<std::string>(const std::string& pkgPath)> versionExtractor;
    // Runs the installer and returns how it ended; empty: run and wait.
    std::function<ChildProcessRun(const std::vector<std::string>& argv)> processRunner;
  };

  // The user's cache folder for staging, libcurl, the spctl verifier and the
  // daemon's `announcementsEnabled` from `status` on `socketPath`.
  static Deps productionDeps(const std::string& socketPath);

  explicit UpdateController(Deps deps);
  ~UpdateController();

  std::optional<PendingUpdate> checkForUpdate(const UpdateSnoozeStore& snoozeStore, bool updateCheckEnabled,
                                              double nowSince2001) const;
  ManualCheckResult manualCheckResult() const;

  // Throws UpdateDownloadError, PkgTransportError or std::filesystem errors;
  // returns the staged package's path.
  std::string downloadAndVerify(const PersonalUpdateInfo& info, const std::string& advertisedVersion);
  // Checks the staged package once more and opens the installer. Returns
  // why nothing was installed when a check or the hand-off failed (logged
  // too); none when the installer ran.
  std::optional<std::string> triggerInstall(const std::string& stagedPkg, const std::string& advertisedVersion);

  // Download, verify and install on the worker; `failed` gets the sentence
  // for the user (`failureSentence`) when the download, a check or the
  // hand-off to the installer failed (on the worker), or at once when an
  // earlier install is still queued or running (alreadyDownloading).
  void installInBackground(PersonalUpdateInfo info, std::string advertisedVersion,
                           std::function<void(const std::string& sentence)> failed = {});
  // What the user reads where they pressed Install Now: what failed, and what to do.
  static std::string failureSentence(const std::exception& error);
  static std::string installerFailureSentence(bool stagedPackageChanged);
  // Whether an install task is queued or running (a press now is refused).
  bool installUnderWay() const { return installPending_; }

  std::optional<std::string> extractDistributionVersion(const std::string& pkgPath) const;
  static std::optional<std::string> parseDistributionVersion(const std::string& xml);
  static std::string stagedFileName(const std::string& sha256);

 private:
  std::optional<AnnouncementSnapshot> effectiveSnapshot() const;
  std::string effectiveRunningAppVersion() const;
  std::string effectiveRunningMacOSVersion() const;

  Deps deps_;
  std::atomic<bool> isDownloading_{false};
  // An install task is queued or running; set on the caller's thread.
  std::atomic<bool> installPending_{false};
  QThreadPool worker_;
};

}  // namespace vantorell::menu
