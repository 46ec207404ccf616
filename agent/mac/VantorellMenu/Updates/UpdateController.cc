/*
 * Decides whether a newer package is on offer, then downloads, checks, stages and opens it. The
 * two check methods read the cached announcement and decode its offer without changing anything.
 * An install runs on a single worker thread: downloadAndVerify yields a staged path, and
 * triggerInstall checks that file again before opening it. Two atomic flags guard against overlap,
 * one for the download alone and one for the whole queued install. Failures travel as exceptions
 * or refusal texts and end as sentences for the user.
 */
#include "VantorellMenu/Updates/UpdateController.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QRunnable>
#include <QUuid>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/DaemonStatus.h"
#include "VantorellMenu/Models/VersionCompat.h"
#include "VantorellMenu/Utilities/ChildProcess.h"
#include "VantorellMenu/Updates/SemverCompare.h"
#include "VantorellMenu/Updates/UpdateSnoozeStore.h"
#include "VantorellMenu/Utilities/AppLog.h"
#include "VantorellMenu/Utilities/UnicodeText.h"
#include "platform/fsroot/root_path.h"

namespace vantorell::menu {
namespace fs = std::filesystem;
namespace {

// Strict: equal versions are not newer, and since missing pieces count as 0, "1.2.0" is not newer
// than "1.2".
bool isNewer(const std::string& left, const std::string& right) { return semverCompare(left, right) > 0; }

// Gives the complete file or nothing, never a shortened one. O_NOFOLLOW makes the open fail when
// the last part of the path is a symbolic link.
std::optional<std::string> readWhole(const std::string& path, size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before appending: with cap 10, a file of 10 bytes passes and one of 11
    // gives none.
    if (n < 0 || bytes.size() + static_cast<size_t>(std::max<ssize_t>(n, 0)) > cap) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Errors are dropped on purpose: the file may not exist, and a failed removal must not replace the
// refusal the caller is about to throw.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Removes a folder tree when the scope ends, on every path.
struct TreeRemover {
  std::string path;
  ~TreeRemover() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

UpdateController::Deps UpdateController::productionDeps(const std::string& socketPath) {
  Deps d;
  const std::string cacheDir = vantorell::mac::UserHomeFolder() + "/Library/Caches/com.brantova.orvane.menu";
  // Staging and download folders share one parent, which normally puts them on the same file
  // system, as the rename in downloadAndVerify requires.
  d.stagingDir = cacheDir + "/updates";
  std::error_code ec;
  fs::create_directories(d.stagingDir, ec);
  d.session = std::make_shared<CurlPkgDownloader>(cacheDir + "/downloads");
  d.signatureVerifier = std::make_shared<RealPkgSignatureVerifier>();
  // No value means that no usable answer came. downloadAndVerify reports that as an unreachable
  // daemon, apart from a clear "false", which means switched off.
  d.statusFetcher = [socketPath]() -> std::optional<bool> {
    try {
      CtlClient client(socketPath);
      return DaemonStatus::decodeReply(client.send(CtlRequest{"status", {}})).announcementsEnabled;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  return d;
}

// One thread, so queued installs can never run side by side.
UpdateController::UpdateController(Deps deps) : deps_(std::move(deps)) { worker_.setMaxThreadCount(1); }

// Tasks capture this, so the destructor drops those not yet started and waits for the running one.
// That wait can last as long as the installer stays open.
UpdateController::~UpdateController() {
  worker_.clear();
  worker_.waitForDone();
}

std::optional<AnnouncementSnapshot> UpdateController::effectiveSnapshot() const {
  return AnnouncementCache(deps_.cachePath).load();
}

// When the bundle has no readable version, "0.0.0" makes any release with a number above zero
// count as newer.
std::string UpdateController::effectiveRunningAppVersion() const {
  if (deps_.runningAppVersionOverride) return *deps_.runningAppVersionOverride;
  return VersionCompat::menuBundleVersionRaw().value_or("0.0.0");
}

// The override affects only what the two check methods offer. downloadAndVerify asks for the
// system version directly.
std::string UpdateController::effectiveRunningMacOSVersion() const {
  if (deps_.runningMacOSVersionOverride) return *deps_.runningMacOSVersionOverride;
  return deps_.systemMacOSVersion();
}

// Gives none for every reason not to show an offer. A macOS that is too old is no such reason: the
// offer is still returned, marked macOSRequired and carrying the version needed.
std::optional<UpdateController::PendingUpdate> UpdateController::checkForUpdate(const UpdateSnoozeStore& snoozeStore,
                                                                                 bool updateCheckEnabled,
                                                                                 double nowSince2001) const {
  if (!updateCheckEnabled) return std::nullopt;
  const auto snapshot = effectiveSnapshot();
  if (!snapshot || !snapshot->personalUpdateRaw || snapshot->personalUpdateRaw->empty()) return std::nullopt;
  PersonalUpdateInfo info;
  try {
    info = PersonalUpdateInfo::decode(*snapshot->personalUpdateRaw);
  } catch (const PersonalUpdateInfo::DecodeError&) {
    AppLog("UpdateController: malformed personal_update — ignoring");
    return std::nullopt;
  }
  if (!isNewer(snapshot->latestVersion, effectiveRunningAppVersion())) return std::nullopt;
  // Snoozing goes by the package digest, so a package with another digest is looked up separately.
  if (snoozeStore.isSnoozedOrSkipped(info.pkgSHA256, nowSince2001)) return std::nullopt;
  PendingUpdate pending{{PendingUpdateOffer::Kind::actionable, snapshot->latestVersion, {}}, info};
  if (isNewer(info.minMacOSVersion, effectiveRunningMacOSVersion())) {
    pending.offer.kind = PendingUpdateOffer::Kind::macOSRequired;
    pending.offer.requiresMacOS = info.minMacOSVersion;
  }
  return pending;
}

// Takes no account of snoozes or the update-check setting. The version is compared before the
// offer is decoded, so a malformed offer does not matter to someone already up to date.
ManualCheckResult UpdateController::manualCheckResult() const {
  const auto snapshot = effectiveSnapshot();
  if (!snapshot) return ManualCheckResult{};
  const std::string running = effectiveRunningAppVersion();
  if (!isNewer(snapshot->latestVersion, running)) return ManualCheckResult::upToDate(running);
  if (!snapshot->personalUpdateRaw || snapshot->personalUpdateRaw->empty()) return ManualCheckResult{};
  PersonalUpdateInfo info;
  try {
    info = PersonalUpdateInfo::decode(*snapshot->personalUpdateRaw);
  } catch (const PersonalUpdateInfo::DecodeError&) {
    return ManualCheckResult{};
  }
  if (isNewer(info.minMacOSVersion, effectiveRunningMacOSVersion()))
    return ManualCheckResult{ManualCheckResult::Kind::needsMacOS, snapshot->latestVersion, info.minMacOSVersion, {}};
  return ManualCheckResult{ManualCheckResult::Kind::available, snapshot->latestVersion, {}, info.pkgSHA256};
}

// Blocks through the whole transfer and all checks, and returns the staged path or throws. The
// cheap refusals come first, before any network traffic.
std::string UpdateController::downloadAndVerify(const PersonalUpdateInfo& info, const std::string& advertisedVersion) {
  using Kind = UpdateDownloadError::Kind;
  // A missing fetcher counts as an unreachable daemon, so nothing is downloaded without an
  // explicit yes.
  const std::optional<bool> allowed = deps_.statusFetcher ? deps_.statusFetcher() : std::nullopt;
  if (!allowed) throw UpdateDownloadError(Kind::daemonUnreachable, "daemon unreachable");
  if (!*allowed) throw UpdateDownloadError(Kind::killSwitchOff, "updates switched off by the daemon");
  const std::string running = deps_.systemMacOSVersion();
  // Pieces compare as numbers: running 14.2 against a minimum of 14.10 is refused, since 2 is less
  // than 10.
  if (semverCompare(running, info.minMacOSVersion) < 0) throw UpdateDownloadError::macOSTooOld(info.minMacOSVersion, running);

  bool expected = false;
  if (!isDownloading_.compare_exchange_strong(expected, true))
    throw UpdateDownloadError(Kind::alreadyDownloading, "a download is already running");
  // Created only after the flag was won. A refused caller must not clear the flag of the download
  // that is still running.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{isDownloading_};

  if (!deps_.session) throw PkgTransportError("no download session");
  // The address fetched is the one re-serialised from the validated parse.
  const DownloadedPkg downloaded = deps_.session->downloadPkg(info.pkgURL, kSizeCap);
  const auto bytes = readWhole(downloaded.path, static_cast<size_t>(kSizeCap) + 1);
  if (!bytes) throw UpdateDownloadError(Kind::ioError, "could not read downloaded pkg");
  const std::string digest =
      QCryptographicHash::hash(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())),
                               QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  // toHex writes lower-case digits and decode has lowered the offer's digest, so a plain text
  // comparison is enough.
  if (digest != info.pkgSHA256) {
    removeQuietly(downloaded.path);
    throw UpdateDownloadError(Kind::sha256Mismatch, "package digest differs from the offer");
  }
  // Having no verifier is a refusal here, not a pass.
  if (!deps_.signatureVerifier) {
    removeQuietly(downloaded.path);
    throw UpdateDownloadError(Kind::signatureInvalid, "no signature verifier");
  }
  if (auto refusal = deps_.signatureVerifier->verify(downloaded.path)) {
    removeQuietly(downloaded.path);
    throw UpdateDownloadError(Kind::signatureInvalid, *refusal);
  }
  const auto version = deps_.versionExtractor ? deps_.versionExtractor(downloaded.path)
                                              : extractDistributionVersion(downloaded.path);
  if (!version) {
    removeQuietly(downloaded.path);
    throw UpdateDownloadError(Kind::signatureInvalid, "could not extract pkg Distribution.xml version");
  }
  // Compared as text, not as versions: "1.2" against "1.2.0" is refused although semverCompare
  // calls them equal.
  if (*version != advertisedVersion) {
    removeQuietly(downloaded.path);
    throw UpdateDownloadError(Kind::signatureInvalid, "advertised version mismatch with pkg: advertised=" +
                                                          advertisedVersion + ", pkg=" + *version);
  }
  std::error_code ec;
  // The error code is not examined, because a missing folder makes the rename below throw.
  fs::create_directories(deps_.stagingDir, ec);
  const std::string target = deps_.stagingDir + "/" + stagedFileName(info.pkgSHA256);
  removeQuietly(target);
  fs::rename(downloaded.path, target);  // throws the file system's error; the download stays
  return target;
}

// Repeats the signature and version checks because the file has been lying on disk since
// downloadAndVerify passed it. Returns a sentence for the user on failure, or none once the
// opening tool has ended with status 0.
std::optional<std::string> UpdateController::triggerInstall(const std::string& stagedPkg,
                                                           const std::string& advertisedVersion) {
  if (deps_.signatureVerifier) {
    if (auto refusal = deps_.signatureVerifier->verify(stagedPkg)) {
      AppLog("UpdateController: pre-install signature re-verify FAILED: %s", refusal->c_str());
      return installerFailureSentence(true);
    }
  }
  const auto version =
      deps_.versionExtractor ? deps_.versionExtractor(stagedPkg) : extractDistributionVersion(stagedPkg);
  if (!version || *version != advertisedVersion) {
    AppLog("UpdateController: pre-install version re-check FAILED");
    return installerFailureSentence(true);
  }
  // With -W, open returns only when the opened application has quit, so this call holds the worker
  // until then.
  const std::vector<std::string> argv{deps_.openPath, "-W", stagedPkg};
  const ChildProcessRun run =
      deps_.processRunner ? deps_.processRunner(argv) : RunChildProcess(argv[0], {argv.begin() + 1, argv.end()});
  if (!run.started) {
    AppLog("UpdateController: open -W failed to launch: %s", run.startError.c_str());
    return installerFailureSentence(false);
  }
  // A failed hand-off never reached the installer: it is no cancellation,
  // and the tool's own words are all a user has to go on.
  if (run.exitStatus != 0) {
    AppLog("UpdateController: open -W exited with status %d: %s", run.exitStatus,
           TrimmedWhitespace(run.standardError).c_str());
    return installerFailureSentence(false);
  }
  AppLog("UpdateController: Installer.app returned but menu still alive — assuming user cancelled");
  return std::nullopt;
}

// An immediate refusal calls failed on the caller's thread, while later failures call it on the
// worker thread. The offer and version are taken by value because the task outlives this call.
void UpdateController::installInBackground(PersonalUpdateInfo info, std::string advertisedVersion,
                                           std::function<void(const std::string&)> failed) {
  // Decided here, before queueing: the worker runs one task at a time, so a
  // second press queued behind a running one would find the download flag
  // already cleared and download and install a second time.
  if (installPending_.exchange(true)) {
    const UpdateDownloadError refusal(UpdateDownloadError::Kind::alreadyDownloading, "a download is already running");
    AppLog("UpdateBanner onInstall: download/verify failed: %s", refusal.what());
    if (failed) failed(failureSentence(refusal));
    return;
  }
  worker_.start(QRunnable::create([this, info = std::move(info), version = std::move(advertisedVersion),
                                   failed = std::move(failed)] {
    // Held until the installer step is over too, whereas isDownloading_ is already cleared when
    // downloadAndVerify returns.
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = false; }
    } release{installPending_};
    try {
      const std::string staged = downloadAndVerify(info, version);
      if (auto why = triggerInstall(staged, version); why && failed) failed(*why);
    } catch (const std::exception& e) {
      AppLog("UpdateBanner onInstall: download/verify failed: %s", e.what());
      if (failed) failed(failureSentence(e));
    }
  }));
}

std::string UpdateController::failureSentence(const std::exception& error) {
  using Kind = UpdateDownloadError::Kind;
  const std::string nothing = "The update was not installed. ";
  // Transport and file system errors are not of this type, so the cast gives null and they share
  // the download sentence.
  const auto* refusal = dynamic_cast<const UpdateDownloadError*>(&error);
  if (!refusal) {
    // The transfer, or the staging folder, failed.
    return nothing + "It could not be downloaded: check the internet connection and press Install Now again.";
  }
  switch (refusal->kind) {
    case Kind::daemonUnreachable:
      return nothing + "The Orvane service did not answer: make sure it is running, then press Install Now again.";
    case Kind::killSwitchOff:
      return nothing + "Updates are switched off for this Mac. Ask whoever manages Orvane here to switch them on.";
    case Kind::macOSTooOld:
      return nothing + "It needs macOS " + refusal->required + " or later and this Mac runs " + refusal->running +
             ". Update macOS first.";
    case Kind::alreadyDownloading:
      return "An update is already downloading. Wait for it to finish before pressing Install Now again.";
    // The sentence says the package was deleted, which holds for all three: the downloader's guard
    // removes an oversized file and downloadAndVerify removes the others before throwing.
    case Kind::sizeExceeded:
    case Kind::sha256Mismatch:
    case Kind::signatureInvalid:
      return nothing + "The downloaded package failed its checks and was deleted. Press Install Now to try again; "
                       "if this keeps happening, get the update from brantova.com.";
    case Kind::ioError: break;
  }
  return nothing + "The downloaded package could not be read. Press Install Now to try again.";
}

// True stands for a failed check just before opening, false for an opening tool that did not start
// or reported an error.
std::string UpdateController::installerFailureSentence(bool stagedPackageChanged) {
  if (stagedPackageChanged) {
    return "The update was not installed: the downloaded package changed before the installer opened. Press "
           "Install Now to download it again.";
  }
  return "The update was not installed: the installer could not be opened. Press Install Now to try again.";
}

// Takes the first 12 digits of the digest, so "0123456789abcdef…" gives
// "vantorell-personal-0123456789ab.pkg". Fetching the same package again replaces its staged file.
std::string UpdateController::stagedFileName(const std::string& sha256) {
  return "vantorell-personal-" + sha256.substr(0, 12) + ".pkg";
}

std::optional<std::string> UpdateController::extractDistributionVersion(const std::string& pkgPath) const {
  // The expansion lands in a fresh private folder, so nobody else can plant
  // or read anything at the "ver-<UUID>" path; the folder goes on every path.
  std::string base = deps_.tempDir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string privateDir = base + "/vantorell-ver.XXXXXX";
  // mkdtemp replaces the X characters in place and creates the folder with mode 0700. The remover
  // is set up only after that, so it holds the real name.
  if (!::mkdtemp(privateDir.data())) return std::nullopt;
  TreeRemover remover{privateDir};
  // pkgutil expects to create its target folder itself, so this names a path that does not exist
  // yet inside the private one.
  const std::string expanded =
      privateDir + "/ver-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  const ChildProcessRun run = RunChildProcess(deps_.pkgutilPath, {"--expand", pkgPath, expanded});
  if (!run.started || run.exitStatus != 0) return std::nullopt;
  // The limit is 1,048,576 bytes. A package that expands without this file has no version, and
  // both callers treat that as a refusal.
  const auto xml = readWhole(expanded + "/Distribution", 1u << 20);
  if (!xml) return std::nullopt;
  return parseDistributionVersion(*xml);
}

// Takes the version of the first pkg-ref that has the expected id and a version attribute. A
// matching element without a version is passed over, so one that follows with version "2.1" still
// gives "2.1".
std::optional<std::string> UpdateController::parseDistributionVersion(const std::string& xml) {
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  reader.setNamespaceProcessing(false);  // names are compared as written
  std::optional<std::string> found;
  while (!reader.atEnd()) {
    reader.readNext();
    // Reading goes on after a match, so that broken XML further down is still noticed.
    if (!reader.isStartElement() || found) continue;
    if (reader.qualifiedName() != QLatin1String("pkg-ref")) continue;
    const auto attrs = reader.attributes();
    if (!attrs.hasAttribute(QLatin1String("id")) ||
        attrs.value(QLatin1String("id")) != QLatin1String(kPackageRefID.data(), kPackageRefID.size()))
      continue;
    if (attrs.hasAttribute(QLatin1String("version"))) found = attrs.value(QLatin1String("version")).toString().toStdString();
  }
  // A parse error discards a version already found.
  if (reader.hasError()) return std::nullopt;
  return found;
}

}  // namespace vantorell::menu
